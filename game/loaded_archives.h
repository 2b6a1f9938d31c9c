#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace ozmarel {

// Which archives (BSA) in Data the game loads, and in which order: first those
// Fallout.ini's SArchiveList names, in that order; then, for each active
// plugin in load order, its own archives beside it in Data: NAME.bsa, then
// "NAME - *.bsa" by name, matched without regard to case as the game finds
// them under Proton. An archive that is not in Data is not loaded; one named
// twice loads in its first place. Between two archives that hold the same
// file, the one loaded later wins.
struct LoadedArchives {
    QStringList archives;      // file names in Data, spelled as on disk, in load order
    bool invalidation = false; // archive invalidation is on: loose files win over every archive
};

// The order for a list from SArchiveList, the active plugins in load order and
// the file names in Data.
QStringList loaded_archives(const QStringList &archive_list, const QStringList &active_plugins,
                            const QStringList &data_files);

// The same for the game folder: its Fallout.ini in the prefix (found as the
// Game tab finds it; without one, the game's default list and no
// invalidation), its plugins and its Data folder.
Result<LoadedArchives> read_loaded_archives(const QString &game_folder);

} // namespace ozmarel
