#pragma once

#include "core/result.h"
#include "install/manifest.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace ozmarel {

class FileHolders;
class GameTree;

// One archive the game loads.
struct LoadedArchive {
    QString name;                    // in Data, spelled as there
    const Manifest *owner = nullptr; // the mod whose file it is now, when one's is
    QStringList files;               // "textures\\x.dds", as the archive stores them
};

// The archives the game loads, in its order, and which of them hold each
// file; with what decides between them and loose files: archive invalidation.
// While it is on, a loose file wins over every archive; while it is off, an
// archive's copy is the one shown. Between archives the later one wins.
class ArchiveFiles {
public:
    ArchiveFiles() = default; // no archives
    // Only the files that matter for a conflict are indexed: those inside
    // the mods' own archives, and those the loose holders have too.
    ArchiveFiles(std::vector<LoadedArchive> archives, bool invalidation, const FileHolders &loose);

    // Reads which archives the game loads and their file lists (through the
    // lists kept in the game folder, which it brings up to date). An archive
    // that cannot be read is left out and named in unreadable.
    static Result<ArchiveFiles> read(GameTree &tree, const FileHolders &loose);

    bool invalidation() const { return invalidation_; }
    const std::vector<LoadedArchive> &archives() const { return archives_; }
    // The archives (indices into archives()) that hold the file at path
    // ("Data/textures/x.dds", any case), in load order.
    const std::vector<int> &holding(const QString &path) const;
    // The name of whoever brought archive index: its mod, or the archive itself.
    QString brought_by(int index) const;

    QStringList unreadable; // "NAME (why)"

private:
    std::vector<LoadedArchive> archives_;
    bool invalidation_ = false;
    QHash<QString, std::vector<int>> holding_; // by the name as archives store it, folded

};

// The archives the game loads for game_folder, in its order, one line each:
// "NAME: N files" ("1 file"), or "NAME: unreadable (REASON)".
Result<QStringList> loaded_archive_lines(const QString &game_folder);

// Where a file inside an archive lands for the game: "Data/textures/x.dds"
// for "textures\\x.dds" (a folder named "." is the archive's root).
QString data_path_of_archived(const QString &stored);

} // namespace ozmarel
