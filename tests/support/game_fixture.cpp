/*
 * Builds small plugin files byte by byte and lays them out in a Steam-like folder tree, with
 * modification times set so that load order can be tested. The folder paths come from
 * make_fake_game, and the writers then fill them through write_file. Batch writing combines plugin
 * bytes, timestamps and the activation list in one pass. The last two functions use the program's
 * own code to produce the text that tests compare.
 */
#include "support/game_fixture.h"

#include "support/folder_tree.h"

#include "game/plugins_command.h"
#include "game/plugins_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray u16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray subrecord(const QByteArray &type, const QByteArray &data)
{
    // The length field has 16 bits, so the data must stay within 65535 bytes.
    return type + u16(quint16(data.size())) + data;
}

} // namespace

QByteArray plugin_bytes(bool master, const QStringList &masters)
{
    QByteArray data = subrecord("HEDR", QByteArray::fromHex("0000803f") + u32(0) + u32(0x800));
    data += subrecord("CNAM", QByteArray("Ozmarel tests") + '\0');
    for (const QString &name : masters) {
        data += subrecord("MAST", name.toLatin1() + '\0');
        data += subrecord("DATA", QByteArray(8, '\0'));
    }
    // The record's size counts its subrecords but not its own 24-byte header, so data must be
    // complete by now. Without masters it is 18 bytes of HEDR and 20 of CNAM, giving 38.
    QByteArray record = "TES4" + u32(quint32(data.size())) + u32(master ? 1u : 0u) + u32(0) + u32(0)
                        + u16(15) + u16(0);
    // Unlike a record, a group counts its own header in its size, so an empty one holds 24.
    const QByteArray group = "GRUP" + u32(24) + "GMST" + u32(0) + u32(0) + u32(0);
    return record + data + group;
}

FakeGame make_fake_game(const QString &root, bool with_prefix)
{
    FakeGame game;
    game.library = root + QStringLiteral("/SteamLibrary");
    game.game_folder = game.library + QStringLiteral("/steamapps/common/Fallout New Vegas");
    game.data_folder = game.game_folder + QStringLiteral("/Data");
    game.plugins_folder = game.library
                          + QStringLiteral("/steamapps/compatdata/22380/pfx/drive_c/users/steamuser/"
                                           "AppData/Local/FalloutNV");
    QDir().mkpath(game.data_folder);
    if (with_prefix)
        QDir().mkpath(game.plugins_folder);
    return game;
}

bool write_plugin(const QString &data_folder, const QString &name, bool master,
                  const QStringList &masters, qint64 modified)
{
    const QString path = data_folder + QLatin1Char('/') + name;
    if (!write_file(path, plugin_bytes(master, masters)))
        return false;
    return modified == 0 || set_modified(path, modified);
}

bool set_modified(const QString &path, qint64 seconds)
{
    struct timespec times[2] = {};
    // UTIME_OMIT keeps the access time as it is, and the zeroed nanoseconds put the modification
    // time on a whole second.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint64 modified_seconds(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mtim.tv_sec;
}

bool write_plugins(const FakeGame &game, const QStringList &described, const QByteArray &comments)
{
    const qint64 some_day = 1600000000;
    QByteArray listed = comments;
    for (const QString &description : described) {
        // The masters field is read without a length check, so its bar is required even with no
        // masters, as in "A.esm|ma|5|". That example gets the time 1600000300, five minutes after
        // the fixed day.
        const QStringList part = description.split(QLatin1Char('|'));
        const QString &name = part[0];
        const QString path = game.data_folder + QLatin1Char('/') + name;
        const QStringList masters = part[3].isEmpty() ? QStringList() : part[3].split(QLatin1Char(','));
        const QByteArray bytes = plugin_bytes(part[1].contains(QLatin1Char('m')), masters);
        // Thirty bytes keep the 24-byte record header and the type and length of HEDR, but none of
        // its data, while the header still declares the full size.
        if (!write_file(path, part[1].contains(QLatin1Char('d')) ? bytes.left(30) : bytes)
            || !set_modified(path, some_day + 60 * part[2].toLongLong()))
            return false;
        // Lines follow the order of the descriptions, not the modification times, so the two
        // orders can be made to differ.
        if (part[1].contains(QLatin1Char('a')))
            listed += name.toLatin1() + "\r\n";
    }
    // Without the prefix folder the list is skipped and the call still succeeds, because
    // write_file would otherwise create that folder.
    return !QFileInfo(game.plugins_folder).isDir() || write_file(game.plugins_file(), listed);
}

QString plugins_listing(const QString &game_folder)
{
    QString text;
    QTextStream out(&text);
    const int exit = ozmarel::run_plugins_command(game_folder, {}, out);
    if (exit != 0)
        return QStringLiteral("exit %1: %2").arg(exit).arg(text);
    return text;
}

QString plugins_not_activated_note(const QString &game_folder)
{
    return QStringLiteral("\n\nIts plugins could not be activated: %1.")
        .arg(ozmarel::not_found_description(ozmarel::why_not_found(game_folder)));
}
