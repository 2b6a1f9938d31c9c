/*
 * Keeps the mod names a player chose in a table in memory, filled from a JSON file and written
 * back to it whole. Each entry pairs a text key made from a record with the name to show. A lookup
 * tests the record's own name against a set first and makes the key only on a hit. A change is
 * made on a copy of the table, which replaces the member only once the file is written, so a
 * failed save leaves the shown names as they were.
 */
#include "install/display_names.h"

#include "core/data_files.h"
#include "core/temporary_file.h"
#include "install/manifest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace ozmarel {

namespace {

// One text for a record's name, file and date, as RecordKey compares them.
QString record_key(const ModRecord &record)
{
    const RecordKey key = RecordKey::of(record);
    // Dumping a JSON array quotes and escapes the parts, so they cannot run into each other. This
    // text is also what the file stores: another form or order here would leave saved names
    // unmatched.
    return QString::fromStdString(nlohmann::ordered_json::array({key.name, key.file, key.date}).dump());
}

} // namespace

QString display_names_file()
{
    return data_file(QStringLiteral("display-names.json"));
}

DisplayNames DisplayNames::read()
{
    DisplayNames names;
    if (!QFileInfo::exists(display_names_file()))
        return names;
    const QJsonArray entries = read_json_object(display_names_file()).value(QStringLiteral("names")).toArray();
    for (const QJsonValue &entry : entries) {
        const QString key = entry.toObject().value(QStringLiteral("record")).toString();
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        // The key is itself JSON, and its first part is the record's own name, which refills
        // renamed_. An entry whose key does not parse so, or whose name is empty, is skipped
        // alone.
        const QJsonArray parts = QJsonDocument::fromJson(key.toUtf8()).array();
        if (!parts.isEmpty() && parts.first().isString() && !name.isEmpty()) {
            names.names_.insert(key, name);
            names.renamed_.insert(parts.first().toString());
        }
    }
    return names;
}

QString DisplayNames::of(const ModRecord &record) const
{
    // A hit in renamed_ is only a hint: another record of the same name may be the renamed one,
    // and then names_ gives an empty string.
    return renamed_.contains(record.name()) ? names_.value(record_key(record)) : QString();
}

Status DisplayNames::set(const ModRecord &record, const QString &name)
{
    const QString shown = name.simplified();
    QHash<QString, QString> names = names_;
    if (shown.isEmpty() || shown == record.name()) {
        // The name stays in renamed_, as another record may share it; a leftover costs only a
        // needless key.
        names.remove(record_key(record));
    } else {
        names.insert(record_key(record), shown);
        renamed_.insert(record.name());
    }
    QJsonArray entries;
    QStringList keys = names.keys();
    keys.sort(); // the same names, the same file
    for (const QString &key : keys)
        entries.append(QJsonObject{{QStringLiteral("record"), key}, {QStringLiteral("name"), names.value(key)}});
    const QString path = display_names_file();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot create the folder %1 for the mods' names").arg(QFileInfo(path).path())};
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("names"), entries}}).toJson();
    if (const int code = replace_whole_file(path, text))
        return Failure{QStringLiteral("Cannot save the mods' names in %1: %2").arg(path, qt_error_string(code))};
    names_ = std::move(names);
    return success();
}

} // namespace ozmarel
