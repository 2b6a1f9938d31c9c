#include "install/archive_conflicts.h"

#include "game/loaded_archives.h"
#include "install/archive_lists.h"
#include "install/conflicts.h"
#include "install/game_tree.h"

#include <QSet>

namespace ozmarel {

QString data_path_of_archived(const QString &stored)
{
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    return QStringLiteral("Data/") + path;
}

Result<QStringList> loaded_archive_lines(const QString &game_folder)
{
    const auto loaded = read_loaded_archives(game_folder);
    if (!loaded)
        return loaded.failure();
    GameTree tree(game_folder);
    ArchiveLists lists(tree);
    QStringList lines;
    for (const QString &name : loaded->archives) {
        const auto files = lists.files_of(name);
        if (!files)
            lines << QStringLiteral("%1: unreadable (%2)").arg(name, files.error());
        else
            lines << QStringLiteral("%1: %2").arg(name, files->size() == 1 ? QStringLiteral("1 file")
                                                                          : QStringLiteral("%1 files").arg(files->size()));
    }
    (void)lists.save(); // only a quicker next look is lost when it cannot be kept
    return lines;
}

namespace {

// A name as an archive stores it, folded: "textures\\x.dds"; a folder named
// "." is the archive's root. Archives store their names in lower case, so this
// seldom has to copy anything.
QString stored_key(const QString &stored)
{
    QString key = stored.startsWith(QLatin1String(".\\")) ? stored.mid(2).toLower() : stored.toLower();
    if (key.contains(QLatin1Char('/'))) // not as the format writes them, but as data_path_of_archived reads them
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

// The same for a path in the game folder, "Data/textures/x.dds"; empty for
// a path outside Data, which no archive can hold.
QString data_key(const QString &path)
{
    if (!path.startsWith(QLatin1String("Data/"), Qt::CaseInsensitive))
        return QString();
    QString key = path.mid(5).toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

} // namespace

ArchiveFiles::ArchiveFiles(std::vector<LoadedArchive> archives, bool invalidation, const FileHolders &loose)
    : archives_(std::move(archives)), invalidation_(invalidation)
{
    // The game's own archives hold a great many files that no mod has: only
    // those a mod has, loose or in an archive of its own, can be in conflict.
    QSet<QString> wanted;
    for (const QString &path : loose.paths())
        if (const QString key = data_key(path); !key.isEmpty())
            wanted.insert(key);
    for (const LoadedArchive &archive : archives_)
        if (archive.owner)
            for (const QString &file : archive.files)
                wanted.insert(stored_key(file));
    for (int index = 0; index < int(archives_.size()); ++index)
        for (const QString &file : archives_[std::size_t(index)].files) {
            const QString key = stored_key(file);
            if (!wanted.contains(key))
                continue;
            std::vector<int> &holders = holding_[key];
            if (holders.empty() || holders.back() != index) // a name twice in one archive counts once
                holders.push_back(index);
        }
}

Result<ArchiveFiles> ArchiveFiles::read(GameTree &tree, const FileHolders &loose)
{
    const auto loaded = read_loaded_archives(tree.root());
    if (!loaded)
        return loaded.failure();
    ArchiveLists lists(tree);
    std::vector<LoadedArchive> archives;
    QStringList unreadable;
    for (const QString &name : loaded->archives) {
        const auto files = lists.files_of(name);
        if (!files) {
            unreadable << QStringLiteral("%1 (%2)").arg(name, files.error());
            continue;
        }
        archives.push_back({name, loose.winner(QStringLiteral("Data/") + name), files.value()});
    }
    (void)lists.save(); // only a quicker next look is lost when it cannot be kept
    ArchiveFiles read(std::move(archives), loaded->invalidation, loose);
    read.unreadable = unreadable;
    return read;
}

const std::vector<int> &ArchiveFiles::holding(const QString &path) const
{
    static const std::vector<int> none;
    const auto found = holding_.constFind(data_key(path));
    return found == holding_.constEnd() ? none : *found;
}

QString ArchiveFiles::brought_by(int index) const
{
    const LoadedArchive &archive = archives_[std::size_t(index)];
    return archive.owner ? archive.owner->name() : archive.name;
}

} // namespace ozmarel
