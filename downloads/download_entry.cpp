/*
 * Converts a line of the downloads list to JSON and back, and settles which file names are
 * acceptable and which name a line shows. Both directions share one table of state names. Reading
 * is lenient about missing fields, which get defaults, but gives nothing back for a line without a
 * numeric ID, a known state or an acceptable name.
 */
#include "downloads/download_entry.h"

#include <QJsonValue>

#include <array>

namespace ozmarel {

namespace {

// Indexed by the value of DownloadState, so the order must be that of the enum: Paused is 2 and
// gives "paused". The names are also what a saved list holds, so changing one makes older lines
// unreadable.
const std::array<QLatin1String, 6> kStateNames{QLatin1String("queued"),     QLatin1String("downloading"),
                                               QLatin1String("paused"),     QLatin1String("failed"),
                                               QLatin1String("downloaded"), QLatin1String("installed")};

} // namespace

QString state_name(DownloadState state)
{
    return kStateNames[std::size_t(state)];
}

std::optional<DownloadState> state_from_name(const QString &name)
{
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (name == kStateNames[i])
            return DownloadState(i);
    return std::nullopt;
}

QString DownloadEntry::shown_name() const
{
    if (!name.isEmpty())
        return name;
    if (!mod_id.isEmpty())
        return file_id.isEmpty() ? QStringLiteral("mod %1").arg(mod_id)
                                 : QStringLiteral("mod %1, file %2").arg(mod_id, file_id);
    // Never the link itself: its key is nobody's business.
    return source.startsWith(QLatin1String("nxm:"), Qt::CaseInsensitive) ? QStringLiteral("nxm link") : source;
}

QJsonObject entry_json(const DownloadEntry &entry)
{
    // The ID is written as text because a JSON number is read as a double, exact only up to 2^53.
    // The count of bytes done is left out: loading takes it from the disk.
    QJsonObject json{{QStringLiteral("id"), QString::number(entry.id)},
                     {QStringLiteral("source"), entry.source},
                     {QStringLiteral("name"), entry.name},
                     {QStringLiteral("path"), entry.path},
                     {QStringLiteral("mod_id"), entry.mod_id},
                     {QStringLiteral("file_id"), entry.file_id},
                     {QStringLiteral("mod_name"), entry.mod_name},
                     {QStringLiteral("size"), double(entry.size)},
                     {QStringLiteral("state"), state_name(entry.state)},
                     {QStringLiteral("reason"), entry.reason},
                     {QStringLiteral("waiting_for_link"), entry.waiting_for_link},
                     {QStringLiteral("install_when_downloaded"), entry.install_when_downloaded}};
    if (!entry.md5.isEmpty())
        json.insert(QStringLiteral("md5"), QString::fromLatin1(entry.md5));
    return json;
}

std::optional<DownloadEntry> entry_from_json(const QJsonObject &json)
{
    DownloadEntry entry;
    bool number = false;
    // A missing ID reads as empty text, which is no number, so the line is dropped below.
    entry.id = json.value(QStringLiteral("id")).toString().toULongLong(&number);
    const auto state = state_from_name(json.value(QStringLiteral("state")).toString());
    if (!number || !state)
        return std::nullopt;
    entry.state = *state;
    entry.source = json.value(QStringLiteral("source")).toString();
    entry.name = json.value(QStringLiteral("name")).toString();
    entry.path = json.value(QStringLiteral("path")).toString();
    entry.mod_id = json.value(QStringLiteral("mod_id")).toString();
    entry.file_id = json.value(QStringLiteral("file_id")).toString();
    entry.mod_name = json.value(QStringLiteral("mod_name")).toString();
    // A missing size becomes -1, the mark for unknown; 0 would pass for a known size.
    entry.size = qint64(json.value(QStringLiteral("size")).toDouble(-1));
    entry.reason = json.value(QStringLiteral("reason")).toString();
    entry.md5 = json.value(QStringLiteral("md5")).toString().toLatin1();
    entry.waiting_for_link = json.value(QStringLiteral("waiting_for_link")).toBool();
    entry.install_when_downloaded = json.value(QStringLiteral("install_when_downloaded")).toBool(true);
    // The list file may hold any text, so the name is checked again; an empty one is valid, as the
    // service may not have named the file yet.
    if (!entry.name.isEmpty() && !is_acceptable_file_name(entry.name))
        return std::nullopt;
    return entry;
}

bool is_acceptable_file_name(const QString &name)
{
    // The test for a leading dot also refuses "." itself, and the one for ".." refuses it
    // anywhere, so "a..b.7z" is turned down too.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

} // namespace ozmarel
