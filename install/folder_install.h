#pragma once

#include "core/result.h"
#include "nexus/nexus_origin.h"
#include "settings/mod_record.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ozmarel {

class GameTree;

// One file of a mod that comes as a folder of files rather than an archive.
struct FolderModFile {
    QString from; // relative to the source tree
    QString to;   // relative to the game folder: "Data/x.esp", or a file at its top
};

struct FolderMod {
    QString name;
    QString file; // what its record's "file" holds: where it came from
    std::vector<FolderModFile> files;
    std::optional<NexusOrigin> origin;
};

struct FolderInstalled {
    QString id;          // the installation's
    bool copied = false; // some file was copied where it could not be hard-linked
};

// Installs mod from a folder of files as an installation of an archive is
// installed: each file is hard-linked from source into the game folder (or
// copied where no link can be made; a plugin in Data always is, as the load
// order sets its time, and copied tells only of the others), taking the spelling of the folders that
// stand there, with a backup of any file it replaces; then its manifest and
// kept files, its record joining records and saved through save. Plugins are
// not activated: that is for whoever sets the load order. A failure, or a
// kill, takes it back whole, as for any installation (its journal). The source
// is only ever read.
Result<FolderInstalled> install_folder_mod(const QString &game_folder, GameTree &source, const FolderMod &mod,
                                           std::vector<ModRecord> &records, const std::function<Status()> &save);

} // namespace ozmarel
