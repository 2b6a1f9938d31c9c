#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>

namespace ozmarel {

// A file of ours in the user's data folder (~/.local/share/ozmarel/NAME). Not
// the application's own data location, which goes by the program's name: the
// window and the tools share one folder.
inline QString data_file(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ozmarel/")
           + name;
}

// The JSON object a file of ours holds. One that is missing, unreadable or
// damaged holds nothing: these files only spare the user a question.
inline QJsonObject read_json_object(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace ozmarel
