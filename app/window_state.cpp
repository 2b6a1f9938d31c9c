#include "window_state.h"

#include "core/data_files.h"
#include "game/plugins_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace ozmarel {

namespace {

const QString kBrowseFolderKey = QStringLiteral("browse_folder");

QJsonObject read_state()
{
    return read_json_object(window_state_file());
}

} // namespace

QString window_state_file()
{
    return data_file(QStringLiteral("window-state.json"));
}

QString browse_start_folder()
{
    const QString last = read_state().value(kBrowseFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

void remember_browse_folder(const QString &picked_file)
{
    const QString folder = QFileInfo(picked_file).absolutePath();
    QJsonObject state = read_state();
    if (state.value(kBrowseFolderKey).toString() == folder)
        return;
    state.insert(kBrowseFolderKey, folder);
    const QString path = window_state_file();
    if (QDir().mkpath(QFileInfo(path).path()))
        (void)replace_file(path, QJsonDocument(state).toJson());
}

} // namespace ozmarel
