#pragma once

#include <functional>
#include "core/result.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/setup_files.h"

#include <QStringList>

#include <vector>

namespace ozmarel {

class GameTree;

// How a switch tells how far it got, in files, and learns that the user wants
// it stopped. Either may be left empty.
struct SwitchProgress {
    std::function<void(qint64 done, qint64 total)> report;
    std::function<bool()> cancelled;

    void tell(qint64 done, qint64 total) const
    {
        if (report)
            report(done, total);
    }
    bool stop_requested() const { return cancelled && cancelled(); }
};

// One installation with kept files, in mod order, and whether it is on.
struct OrderedMod {
    const Manifest *manifest = nullptr;
    bool enabled = true;
};

struct DeployReport {
    QStringList changed;         // "path (why)" of each file left alone because it changed since it was put there
    QStringList plugins_removed; // plugin file names ("x.esp") whose file left Data
    QStringList plugins_placed;  // plugin file names whose file came into Data
    int files_placed = 0;
    int files_removed = 0;
    bool copied = false; // some file could not be linked and was copied
};

// Makes the game folder hold, for every path of kept_mods (every installation
// with kept files, oldest first), the kept file of the last enabled mod of
// order that has it, or else the file that stood there before any of them
// (the backup of the oldest installation that wrote it), or nothing. Only the
// paths that must change are touched; a file changed since it was put there
// (another inode, size, or for a file that is no plugin another modification
// time) is never replaced or deleted, only reported. placed is updated as it
// goes. progress may stop it between two files: what was done stays done and
// is recorded, and the failure's kind is Cancelled. A kept file or backup that
// is missing leaves its path alone, reported.
Result<DeployReport> deploy(GameTree &tree, const std::vector<const Manifest *> &kept_mods,
                            const std::vector<OrderedMod> &order, PlacedFiles &placed,
                            const SwitchProgress &progress = {});

// Whether entry is still the file that was put at path: the same inode and
// size, and for a file that is no plugin the same modification time. The load
// order sets the plugins' times, so a plugin whose time moved is read (from
// tree) and told by its CRC-32, where the record has one.
bool still_placed(const PlacedFile &placed, const TreeEntry &entry, const QString &path, GameTree &tree);

// What a switch records of the file it put at path: its identity, and for a
// plugin its CRC-32, read from tree.
PlacedFile placed_as(const QString &id, const TreeEntry &entry, const QString &path, GameTree &tree);

// Whether path is a plugin straight in Data: "Data/x.esp" or "Data/x.esm".
bool is_data_plugin(const QString &path);

} // namespace ozmarel
