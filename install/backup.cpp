#include "install/backup.h"

#include "archive/extract.h"
#include "install/game_tree.h"
#include "install/manifest.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

#include <algorithm>

namespace ozmarel {

QString new_installation_id()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-"))
           + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0'));
}

std::optional<QString> path_inside(const QString &folder, const QString &path)
{
    const QString root = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!cleaned.startsWith(prefix) || cleaned.size() == prefix.size())
        return std::nullopt;
    const QString inside = cleaned.mid(prefix.size());
    if (!is_tree_path(inside))
        return std::nullopt;
    return inside;
}

InstallBackups::InstallBackups(const QString &game_folder)
    : game_(game_folder), id_(new_installation_id()), tree_(std::make_unique<GameTree>(game_folder))
{
}

InstallBackups::~InstallBackups() = default;

Status InstallBackups::take(const QString &absolute_path)
{
    const auto path = path_inside(game_, absolute_path);
    if (!path)
        return Failure{QStringLiteral("Cannot keep a copy of %1: it lies outside the game folder %2")
                           .arg(absolute_path, game_)};
    const Status moved = tree_->move_in(absolute_path, backup_path(id_, *path));
    if (!moved)
        return Failure{QStringLiteral("Cannot keep the file it replaces: ") + moved.error()};
    taken_.insert(*path);
    return success();
}

std::function<Status(const QString &)> InstallBackups::hook()
{
    return [this](const QString &absolute_path) { return take(absolute_path); };
}

Status InstallBackups::undo(const ExtractionReport &done)
{
    QString first_failure;
    const auto note = [&first_failure](const Status &step) {
        if (!step && first_failure.isEmpty())
            first_failure = step.error();
    };
    QSet<QString> backup_folders;
    for (const QString &path : done.files_written) {
        if (taken_.contains(path)) {
            note(tree_->move(backup_path(id_, path), path, true));
            for (QString folder = path.section(QLatin1Char('/'), 0, -2); !folder.isEmpty();
                 folder = folder.section(QLatin1Char('/'), 0, -2))
                backup_folders.insert(backup_path(id_, folder));
        } else if (!done.files_replaced.contains(path)) {
            note(tree_->remove_file(path));
        }
    }
    // A folder left standing holds something, or is only untidy.
    for (auto folder = done.folders_created.crbegin(); folder != done.folders_created.crend(); ++folder)
        (void)tree_->remove_folder_if_empty(*folder);
    // Deepest first: a longer path never lies above a shorter one.
    QStringList folders(backup_folders.begin(), backup_folders.end());
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    folders << backup_folder(id_) << backup_folder(id_).section(QLatin1Char('/'), 0, -2);
    for (const QString &folder : folders)
        (void)tree_->remove_folder_if_empty(folder);
    taken_.clear();
    if (!first_failure.isEmpty())
        return Failure{QStringLiteral("The files of the stopped installation could not all be taken back: ")
                       + first_failure};
    return success();
}

} // namespace ozmarel
