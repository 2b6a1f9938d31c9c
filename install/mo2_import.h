#pragma once

#include "core/result.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ozmarel {

// Importing a Mod Organizer 2 setup: each of its mods becomes one mod with
// kept files (its overwrite/ folder one more, "Overwrite", last), each of its
// profiles the profile of that name with its order, on/off states, plugins
// and, when it keeps its own, its INI files; its selected profile becomes the
// current one. The setup is only ever read.

struct Mo2ImportHooks {
    std::function<void(const QString &line)> progress; // one line per step
    std::function<bool()> cancelled;                   // asked between two mods
};

struct Mo2ImportReport {
    QString folder;
    QString current;   // the profile that became current
    int profiles = 0;
    QStringList linked; // the mods whose files were all hard-linked
    QStringList copied; // those with files copied (another file system)
    QStringList notes;  // what was left out
    int mods() const { return int(linked.size() + copied.size()); }
};

// Reads the whole setup first and refuses a bad one before anything changes.
// Each mod is installed whole or not at all; a cancel between two mods keeps
// those installed before it.
Result<Mo2ImportReport> import_mo2_setup(const QString &game_folder, const QString &setup_folder,
                                         std::vector<ModRecord> &records, const std::function<Status()> &save,
                                         const Mo2ImportHooks &hooks = {});

// "Imported N mods and M profiles from FOLDER"
QString mo2_import_done(const Mo2ImportReport &report);
// The Success box's text: the line above, then which mods were linked and
// which copied, and what was left out.
QString mo2_import_box_text(const Mo2ImportReport &report);

} // namespace ozmarel
