#include "game/archive_invalidation.h"

#include "core/case_match.h"
#include "core/shown_text.h"
#include "game/windows_1252.h"
#include "game/bsa_file.h"
#include "game/game_ini.h"
#include "game/game_ini_location.h"
#include "game/game_plugins.h"
#include "game/invalidation_record.h"
#include "game/plugins_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmarel {

namespace {

const QByteArray kSection("Archive");
const QByteArray kInvalidate("bInvalidateOlderFiles");
const QByteArray kInvalidationFile("SInvalidationFile");
const QByteArray kUseArchives("bUseArchives");
const QByteArray kArchiveList("SArchiveList");
const QByteArray kDefaultArchives("Fallout - Textures.bsa, Fallout - Textures2.bsa, Fallout - Meshes.bsa, "
                                  "Fallout - Voices1.bsa, Fallout - Sound.bsa, Fallout - Misc.bsa");
// 2006-02-01 00:00 UTC: older than any loose file a mod brings.
constexpr qint64 kArchiveTime = 1138752000;

QByteArray digest(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

QList<QByteArray> archive_list(const QByteArray &ini)
{
    QList<QByteArray> names;
    for (const QByteArray &name : ini_value(ini, kSection, kArchiveList).value_or(kDefaultArchives).split(','))
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    return names;
}

bool is_ours(const QByteArray &name) { return name.compare(invalidation_archive_name().toLatin1(), Qt::CaseInsensitive) == 0; }

// Other managers name theirs "ArchiveInvalidationInvalidated!.bsa", "Fallout - AI!.bsa", "... Invalidation.bsa".
bool is_invalidation_archive(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower.contains("invalidat") || lower.contains("ai!");
}

QByteArray without_ours(const QList<QByteArray> &names)
{
    QList<QByteArray> kept;
    for (const QByteArray &name : names)
        if (!is_ours(name))
            kept << name;
    return kept.join(", ");
}

// The game's own archives, and the DLC's, in Data.
bool is_game_archive(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(Fallout|DeadMoney|HonestHearts|OldWorldBlues|LonesomeRoad|GunRunnersArsenal|CaravanPack|"
                       "ClassicPack|MercenaryPack|TribalPack) - .*\\.bsa$|^Update\\.bsa$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

// What stands at name in folder itself, a link not followed.
std::optional<struct stat> look_in(const QString &folder, const QString &name)
{
    const int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return std::nullopt;
    struct stat info {};
    const bool found = ::fstatat(at, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(at);
    return found ? std::optional<struct stat>(info) : std::nullopt;
}

// Only a regular file: a link's time, and what it points to, are never ours.
std::optional<KeptTime> modified_time(const QString &folder, const QString &name)
{
    const auto info = look_in(folder, name);
    if (!info || !S_ISREG(info->st_mode))
        return std::nullopt;
    return KeptTime{name, qint64(info->st_mtim.tv_sec), qint64(info->st_mtim.tv_nsec)};
}

// Relative to the folder's descriptor, never through a link.
Status set_modified_time(const QString &folder, const KeptTime &time)
{
    const QString path = folder + QLatin1Char('/') + time.file;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    const int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int set = at < 0 ? -1 : ::utimensat(at, QFile::encodeName(time.file).constData(), times, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    if (at >= 0)
        ::close(at);
    if (set != 0)
        return Failure{QStringLiteral("Cannot set the time of %1: %2").arg(path, QString::fromLocal8Bit(strerror(error)))};
    return success();
}

// Whether our archive's name in Data holds something other than a regular
// file: a link (perhaps to a file outside the game folder) is never written
// over, nor deleted, since it is not ours.
bool archive_name_taken_by_other(const QString &data_folder)
{
    const auto info = look_in(data_folder, invalidation_archive_name());
    return info && !S_ISREG(info->st_mode);
}

// The change that turns it on, from the text of Fallout.ini.
struct Change {
    QByteArray ini;
    QList<KeptKey> keys;
    bool section_added = false;
    QByteArray other_archive; // another manager's archive left first in the list
};

Change change_to_on(const QByteArray &ini)
{
    Change change{ini, {}, !ini_has_section(ini, kSection), {}};
    const auto set = [&](const QByteArray &key, const QByteArray &value) {
        const auto before = ini_value(change.ini, kSection, key);
        if (before == value)
            return;
        change.keys.append({key, before, value});
        change.ini = ini_with_value(change.ini, kSection, key, value);
    };
    set(kInvalidate, "1");
    set(kInvalidationFile, "");
    set(kUseArchives, "1");
    const QList<QByteArray> names = archive_list(ini);
    if (!names.isEmpty() && !is_ours(names.first()) && is_invalidation_archive(names.first()))
        change.other_archive = names.first();
    else if (names.isEmpty() || !is_ours(names.first()) || names.count(names.first()) > 1)
        set(kArchiveList, invalidation_archive_name().toLatin1() + (names.isEmpty() ? "" : ", ") + without_ours(names));
    return change;
}

// The text with the keys given back where nothing else changed them.
QByteArray keys_given_back(QByteArray ini, const InvalidationRecord &record)
{
    for (const KeptKey &key : record.keys) {
        const auto now = ini_value(ini, kSection, key.name);
        if (now && *now == key.set)
            ini = key.before ? ini_with_value(ini, kSection, key.name, *key.before)
                             : ini_without_key(ini, kSection, key.name);
        else if (key.name == kArchiveList && now)
            ini = ini_with_value(ini, kSection, key.name, without_ours(archive_list(ini)));
    }
    return record.section_added ? ini_without_empty_section(ini, kSection) : ini;
}

QByteArray given_back(const QByteArray &ini, const std::optional<InvalidationRecord> &record)
{
    if (record && record->ini_before && digest(ini) == record->ini_written)
        return *record->ini_before;
    if (record)
        return keys_given_back(ini, *record);
    const auto list = ini_value(ini, kSection, kArchiveList);
    if (list && !archive_list(ini).isEmpty() && is_ours(archive_list(ini).first()))
        return ini_with_value(ini, kSection, kArchiveList, without_ours(archive_list(ini)));
    return ini;
}

Result<QByteArray> read_whole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    return file.readAll();
}

struct GameIni {
    QString path;
    QByteArray text;
};

// Fallout.ini for the game folder; a file not found is told with advice after the reason.
Result<GameIni> read_game_ini(const QString &game_folder, const QString &advice = {})
{
    if (game_folder.isEmpty())
        return Failure{QStringLiteral("No FNV path set!")};
    const auto path = find_game_ini(game_folder);
    if (!path)
        return Failure{QStringLiteral("Fallout.ini not found, because ") + path.error() + advice};
    const auto text = read_whole(path.value());
    if (!text)
        return text.failure();
    return GameIni{path.value(), text.value()};
}

// Fallout.ini as read_game_ini reads it, for a change: refused, with nothing
// written, when its lines cannot be changed byte for byte.
Result<GameIni> read_game_ini_to_change(const QString &game_folder, const QString &advice = {})
{
    auto ini = read_game_ini(game_folder, advice);
    if (!ini)
        return ini;
    if (const auto why = why_ini_not_editable(ini->text))
        return Failure{QStringLiteral("%1 cannot be changed line by line: %2. Save it as ANSI or UTF-8 text "
                                      "(the game reads those) and try again")
                           .arg(ini->path, *why)};
    return ini;
}

// Keeps in the record what this change will change, unless an earlier one kept it already.
InvalidationRecord record_of(std::optional<InvalidationRecord> record, const QByteArray &ini, const Change &change,
                             const QList<KeptTime> &times)
{
    if (!record) {
        record = InvalidationRecord{};
        record->ini_before = ini;
        record->section_added = change.section_added;
    } else if (digest(ini) != record->ini_written) {
        record->ini_before.reset(); // something else changed it since: give back key by key
    }
    for (const KeptKey &key : change.keys)
        if (!record->key(key.name))
            record->keys.append(key);
    for (const KeptTime &time : times)
        if (!record->time(time.file))
            record->times.append(time);
    return *record;
}

QList<KeptTime> times_to_change(const QString &data_folder)
{
    QList<KeptTime> times;
    for (const QString &name : QDir(data_folder).entryList({QStringLiteral("*.bsa")}, QDir::Files | QDir::NoSymLinks))
        if (is_game_archive(name))
            if (const auto time = modified_time(data_folder, name); time && time->seconds >= kArchiveTime
                                                                     && (time->seconds > kArchiveTime || time->nanoseconds > 0))
                times.append(*time);
    return times;
}

Status apply(const GameIni &ini, const QString &data_folder, const Change &change, const QList<KeptTime> &times,
             InvalidationRecord &record)
{
    if (change.other_archive.isEmpty())
        if (const Status written = replace_file(data_folder + QLatin1Char('/') + invalidation_archive_name(),
                                                invalidation_archive_bytes());
            !written)
            return written;
    for (const KeptTime &time : times)
        if (const Status set = set_modified_time(data_folder, {time.file, kArchiveTime, 0}); !set)
            return set;
    if (change.ini != ini.text)
        if (const Status written = replace_file(ini.path, change.ini); !written)
            return written;
    record.ini_written = digest(change.ini);
    return save_invalidation_record(ini.path, record);
}

} // namespace

QString invalidation_archive_name() { return QStringLiteral("Ozmarel - Invalidation.bsa"); }

QByteArray invalidation_archive_bytes()
{
    return bsa_bytes({BsaFolder{"ozmarel", {BsaFile{"invalidation.txt", {}}}}});
}

QStringList archive_list_in(const QByteArray &ini)
{
    QStringList names;
    for (const QByteArray &name : archive_list(ini))
        names << from_windows_1252(name);
    return names;
}

InvalidationState invalidation_in(const QByteArray &ini, const QString &data_folder)
{
    const QList<QByteArray> names = archive_list(ini);
    if (ini_value(ini, kSection, kInvalidate) != QByteArray("1") || names.isEmpty()
        || !is_invalidation_archive(names.first())
        || !QFileInfo(case_matched_path(data_folder, QString::fromLatin1(names.first()))).isFile())
        return {};
    return {is_ours(names.first()) ? Invalidation::On : Invalidation::OnByOther,
            shown_text(QString::fromLatin1(names.first()))};
}

Result<InvalidationState> read_invalidation(const QString &game_folder)
{
    const auto ini = read_game_ini(game_folder);
    if (!ini)
        return ini.failure();
    return invalidation_in(ini->text, data_folder_of(game_folder));
}

Result<QString> turn_invalidation_on(const QString &game_folder)
{
    const auto ini =
        read_game_ini_to_change(game_folder, QStringLiteral(": start the game once, then turn archive invalidation on"));
    if (!ini)
        return ini.failure();
    const QString data_folder = data_folder_of(game_folder);
    if (!QFileInfo(data_folder).isDir())
        return Failure{QStringLiteral("The game folder has no Data folder: %1").arg(data_folder)};
    const Change change = change_to_on(ini->text);
    if (change.other_archive.isEmpty() && archive_name_taken_by_other(data_folder))
        return Failure{QStringLiteral("%1 is not a file of Ozmarel's (a link or a folder stands there); move it "
                                      "away to turn archive invalidation on")
                           .arg(data_folder + QLatin1Char('/') + invalidation_archive_name())};
    const QList<KeptTime> times = times_to_change(data_folder);
    InvalidationRecord record = record_of(load_invalidation_record(ini->path), ini->text, change, times);
    if (const Status kept = save_invalidation_record(ini->path, record); !kept)
        return kept.failure();
    if (const Status applied = apply(ini.value(), data_folder, change, times, record); !applied) {
        // Undoes what was done; the first failure is the one to tell.
        static_cast<void>(turn_invalidation_off(game_folder));
        return applied.failure();
    }
    if (change.other_archive.isEmpty())
        return QString();
    return QStringLiteral("%1, another mod manager's invalidation archive, is already first in the archive list; "
                          "the list was left as it is")
        .arg(shown_text(QString::fromLatin1(change.other_archive)));
}

Status turn_invalidation_off(const QString &game_folder)
{
    const auto ini = read_game_ini_to_change(game_folder);
    if (!ini)
        return ini.failure();
    const auto record = load_invalidation_record(ini->path);
    const QByteArray back = given_back(ini->text, record);
    if (back != ini->text)
        if (const Status written = replace_file(ini->path, back); !written)
            return written;
    const QString data_folder = data_folder_of(game_folder);
    for (const KeptTime &time : record ? record->times : QList<KeptTime>()) {
        const auto now = modified_time(data_folder, time.file);
        if (now && now->seconds == kArchiveTime && now->nanoseconds == 0)
            if (const Status set = set_modified_time(data_folder, time); !set)
                return set;
    }
    QFile ours(data_folder + QLatin1Char('/') + invalidation_archive_name());
    const auto standing = look_in(data_folder, invalidation_archive_name());
    if (standing && S_ISREG(standing->st_mode) && !ours.remove())
        return Failure{QStringLiteral("Cannot delete %1: %2").arg(ours.fileName(), ours.errorString())};
    return save_invalidation_record(ini->path, std::nullopt);
}

} // namespace ozmarel
