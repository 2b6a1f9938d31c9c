#include "install/backup.h"

#include "install/game_tree.h"
#include "install/manifest.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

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

} // namespace ozmarel
