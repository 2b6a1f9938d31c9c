#include "game/load_after_rules.h"

#include "core/data_files.h"
#include "game/plugins_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ozmarel {

namespace {

const QString kGamesKey = QStringLiteral("load after");
const QString kPluginKey = QStringLiteral("plugin");
const QString kAfterKey = QStringLiteral("after");

QString game_key(const QString &game_folder) { return QDir::cleanPath(game_folder); }

Failure unreadable(const QString &why)
{
    return Failure{QStringLiteral("Cannot read the load order rules in %1: %2").arg(load_after_rules_file(), why)};
}

// Every game folder's rules; an empty object when there is no file yet.
Result<QJsonObject> read_all_rules()
{
    QFile file(load_after_rules_file());
    if (!file.exists())
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return unreadable(error.errorString());
    if (!document.isObject() || !document.object().value(kGamesKey).isObject())
        return unreadable(QStringLiteral("it does not hold an object \"%1\"").arg(kGamesKey));
    return document.object().value(kGamesKey).toObject();
}

} // namespace

bool LoadAfterRule::same_as(const LoadAfterRule &other) const
{
    return plugin.compare(other.plugin, Qt::CaseInsensitive) == 0
           && after.compare(other.after, Qt::CaseInsensitive) == 0;
}

QString load_after_rules_file()
{
    return data_file(QStringLiteral("load-order-rules.json"));
}

Result<QList<LoadAfterRule>> read_load_after_rules(const QString &game_folder)
{
    const auto all = read_all_rules();
    if (!all)
        return all.failure();
    QList<LoadAfterRule> rules;
    for (const QJsonValue &value : all->value(game_key(game_folder)).toArray()) {
        const QJsonObject rule = value.toObject();
        const QString plugin = rule.value(kPluginKey).toString();
        const QString after = rule.value(kAfterKey).toString();
        if (plugin.isEmpty() || after.isEmpty())
            return unreadable(QStringLiteral("a rule lacks \"%1\" or \"%2\"").arg(kPluginKey, kAfterKey));
        rules.append({plugin, after});
    }
    return rules;
}

Status write_load_after_rules(const QString &game_folder, const QList<LoadAfterRule> &rules)
{
    auto all = read_all_rules();
    if (!all)
        return all.failure();
    QJsonArray listed;
    for (const LoadAfterRule &rule : rules)
        listed.append(QJsonObject{{kPluginKey, rule.plugin}, {kAfterKey, rule.after}});
    if (listed.isEmpty())
        all->remove(game_key(game_folder));
    else
        all->insert(game_key(game_folder), listed);
    const QString path = load_after_rules_file();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot create the folder %1").arg(QFileInfo(path).path())};
    return replace_file(path, QJsonDocument(QJsonObject{{kGamesKey, all.value()}}).toJson());
}

} // namespace ozmarel
