#pragma once

#include "install/mod_switch.h"
#include "install/uninstall.h"
#include "install/update_state.h"
#include "settings/mod_record.h"

#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

// Everything one line of the installed-mods list shows, worked out in one
// place from the list and the game folder as they stand now: which mods are
// on, their order, which mod wins each file, and what the last check for
// updates found. The window makes its lines from these and nothing else.
struct ModLine {
    QString text;         // list_line(), and " — not from Nexus Mods" where a check found so;
                          // the player's name for the mod in place of the record's, where there is one
    QString display_name; // the player's name for the mod (DisplayNames), or empty
    bool checkable = false; // its files are kept, so it can be switched off
    bool checked = true;    // switched on
    bool overwritten = false; // some of its files lose to another mod's now
    bool update_available = false;
    QString tooltip;      // its conflicts, its update, why it cannot be switched off: one per line
    UninstallAbility uninstall;
    ModSwitchState switching;
    ModUpdate update;
};

std::vector<ModLine> mod_lines(const std::optional<QString> &game_folder, const std::vector<ModRecord> &records);

} // namespace ozmarel
