#pragma once

#include "core/result.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ozmarel {

class GameTree;
struct ExtractionReport;

// A new installation's id: its start time and a random part, so that no two
// installations of one game folder share one.
QString new_installation_id();

// The files one installation replaces, each moved aside just before a member
// takes its place, into "<game>/.ozmarel/backup/<id>/<path>". The move is a
// rename inside the game folder, so the file keeps its bytes and is never
// copied; the backup folder is reached without following links, so a backup
// never lands outside the game folder.
class InstallBackups {
public:
    explicit InstallBackups(const QString &game_folder);
    ~InstallBackups();

    const QString &id() const { return id_; }

    // Moves the file at absolute_path (inside the game folder) into the backup.
    Status take(const QString &absolute_path);
    // take() as ExtractHooks::before_replace wants it; lives as long as this.
    std::function<Status(const QString &)> hook();

    // Whether the file that stood at path (relative to the game folder) was taken.
    bool holds(const QString &path) const { return taken_.contains(path); }

    // Takes back an extraction that stopped (done, its paths relative to the
    // game folder): each file it wrote is deleted, each file it replaced comes
    // back from the backup, and the folders it made, then the backup's own, go
    // once empty. A file it was about to replace but did not is left alone.
    // Goes on past a failure, and tells the first.
    Status undo(const ExtractionReport &done);

private:
    QString game_;
    QString id_;
    std::unique_ptr<GameTree> tree_;
    QSet<QString> taken_;
};

// Where path (absolute) lies inside folder, "/" between components; nothing when
// it lies outside or is folder itself.
std::optional<QString> path_inside(const QString &folder, const QString &path);

} // namespace ozmarel
