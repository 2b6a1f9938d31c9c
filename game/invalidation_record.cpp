#include "game/invalidation_record.h"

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

const QString kGames = QStringLiteral("archive invalidation");

QJsonObject read_all()
{
    return read_json_object(invalidation_records_file()).value(kGames).toObject();
}

QString key_of(const QString &ini_file) { return QDir::cleanPath(ini_file); }

QJsonValue text_or_null(const std::optional<QByteArray> &bytes)
{
    return bytes ? QJsonValue(QString::fromLatin1(*bytes)) : QJsonValue();
}

QJsonObject to_json(const InvalidationRecord &record)
{
    QJsonObject object;
    if (record.ini_before)
        object.insert(QStringLiteral("ini before"), QString::fromLatin1(record.ini_before->toBase64()));
    object.insert(QStringLiteral("ini written"), QString::fromLatin1(record.ini_written.toHex()));
    object.insert(QStringLiteral("section added"), record.section_added);
    QJsonArray keys;
    for (const KeptKey &key : record.keys)
        keys.append(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key.name)},
                                {QStringLiteral("before"), text_or_null(key.before)},
                                {QStringLiteral("set"), QString::fromLatin1(key.set)}});
    object.insert(QStringLiteral("keys"), keys);
    QJsonArray times;
    for (const KeptTime &time : record.times)
        times.append(QJsonObject{{QStringLiteral("file"), time.file},
                                 {QStringLiteral("seconds"), double(time.seconds)},
                                 {QStringLiteral("nanoseconds"), double(time.nanoseconds)}});
    object.insert(QStringLiteral("times"), times);
    return object;
}

InvalidationRecord from_json(const QJsonObject &object)
{
    InvalidationRecord record;
    if (object.contains(QStringLiteral("ini before")))
        record.ini_before = QByteArray::fromBase64(object.value(QStringLiteral("ini before")).toString().toLatin1());
    record.ini_written = QByteArray::fromHex(object.value(QStringLiteral("ini written")).toString().toLatin1());
    record.section_added = object.value(QStringLiteral("section added")).toBool();
    for (const QJsonValue &value : object.value(QStringLiteral("keys")).toArray()) {
        const QJsonObject key = value.toObject();
        const QJsonValue before = key.value(QStringLiteral("before"));
        record.keys.append({key.value(QStringLiteral("key")).toString().toLatin1(),
                            before.isString() ? std::optional<QByteArray>(before.toString().toLatin1()) : std::nullopt,
                            key.value(QStringLiteral("set")).toString().toLatin1()});
    }
    for (const QJsonValue &value : object.value(QStringLiteral("times")).toArray()) {
        const QJsonObject time = value.toObject();
        record.times.append({time.value(QStringLiteral("file")).toString(),
                             qint64(time.value(QStringLiteral("seconds")).toDouble()),
                             qint64(time.value(QStringLiteral("nanoseconds")).toDouble())});
    }
    return record;
}

} // namespace

const KeptKey *InvalidationRecord::key(const QByteArray &name) const
{
    for (const KeptKey &kept : keys)
        if (kept.name.compare(name, Qt::CaseInsensitive) == 0)
            return &kept;
    return nullptr;
}

const KeptTime *InvalidationRecord::time(const QString &file) const
{
    for (const KeptTime &kept : times)
        if (kept.file.compare(file, Qt::CaseInsensitive) == 0)
            return &kept;
    return nullptr;
}

QString invalidation_records_file()
{
    return data_file(QStringLiteral("archive-invalidation.json"));
}

std::optional<InvalidationRecord> load_invalidation_record(const QString &ini_file)
{
    const QJsonValue value = read_all().value(key_of(ini_file));
    if (!value.isObject())
        return std::nullopt;
    return from_json(value.toObject());
}

Status save_invalidation_record(const QString &ini_file, const std::optional<InvalidationRecord> &record)
{
    QJsonObject games = read_all();
    if (record)
        games.insert(key_of(ini_file), to_json(*record));
    else
        games.remove(key_of(ini_file));
    const QString path = invalidation_records_file();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot create the folder %1").arg(QFileInfo(path).path())};
    return replace_file(path, QJsonDocument(QJsonObject{{kGames, games}}).toJson());
}

} // namespace ozmarel
