#pragma once

#include "core/result.h"

#include <QList>
#include <QString>

namespace ozmarel {

// A rule of the player's own: plugin loads after after. Sorting the load order
// keeps it; a rule naming a plugin that is not in Data is kept, and waits for it.
struct LoadAfterRule {
    QString plugin;
    QString after;

    // Plugin names match without regard to case, like the game's under Proton.
    bool same_as(const LoadAfterRule &other) const;
};

// Each game folder's rules, in the program's data folder:
// load-order-rules.json in $XDG_DATA_HOME/ozmarel (~/.local/share/ozmarel).
QString load_after_rules_file();

// The rules kept for game_folder, in the order they were added. No file reads
// as no rules; a file that cannot be read or understood is a failure.
Result<QList<LoadAfterRule>> read_load_after_rules(const QString &game_folder);

// Keeps rules as game_folder's, leaving other game folders' as they are.
Status write_load_after_rules(const QString &game_folder, const QList<LoadAfterRule> &rules);

} // namespace ozmarel
