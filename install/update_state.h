#pragma once

#include "core/result.h"

#include <QString>

#include <map>

namespace ozmarel {

class GameTree;

enum class UpdateState {
    NotChecked,
    UpToDate,
    UpdateAvailable,
    NotFromNexus,    // it could not be identified
    NotFoundOnNexus, // identified, but the service no longer has the mod
};

// What the last check found for one installed mod.
struct ModUpdate {
    UpdateState state = UpdateState::NotChecked;
    QString mod_id;          // on Nexus Mods, once identified
    QString checked_file_id; // the installed file the finding is about
    QString file_id;         // the newer file, when there is one
    QString file_title;
    QString file_version;
    QString reason; // why the mod is not from Nexus Mods, for its line
};

// What checks for updates keep between runs, in "<game>/.ozmarel/updates.json":
// when the last check was made and, by installation (manifest ID), what it found.
struct UpdatesKept {
    qint64 last_check = 0; // seconds since the epoch; 0 for never
    std::map<QString, ModUpdate> mods;
};

// Nothing kept yet is an empty state; a damaged file, or one of a newer
// format, is a failure. The file's "format" is 1; the first form, without
// it, reads the same.
Result<UpdatesKept> load_updates_kept(GameTree &tree);
Status save_updates_kept(GameTree &tree, const UpdatesKept &kept);

} // namespace ozmarel
