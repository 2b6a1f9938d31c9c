#include "install/profile_ini.h"

#include "core/temporary_file.h"
#include "game/game_ini_location.h"
#include "install/game_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ozmarel {

namespace {

const QStringList kIniFiles{QStringLiteral("Fallout.ini"), QStringLiteral("FalloutPrefs.ini")};
// Far above any real INI file: the copies live in profiles.json.
constexpr qint64 kLargestIni = 1 << 20;

// The folder of the prefix that holds the game's INI files.
Result<QString> ini_folder(const QString &game_folder)
{
    const auto ini = find_game_ini(game_folder);
    if (!ini)
        return Failure{QStringLiteral("Fallout.ini was not found, because ") + ini.error()};
    return QFileInfo(ini.value()).absolutePath();
}

} // namespace

Status take_ini_copies(const QString &game_folder, ModProfile &profile)
{
    const auto folder = ini_folder(game_folder);
    if (!folder)
        return folder.failure();
    QMap<QString, QByteArray> copies;
    for (const QString &name : kIniFiles) {
        QFile file(QDir(folder.value()).filePath(name));
        if (!file.exists())
            continue;
        if (file.size() > kLargestIni)
            return Failure{QStringLiteral("%1 is too large to keep a copy of (%2 bytes)").arg(file.fileName()).arg(file.size())};
        if (!file.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1 (%2)").arg(file.fileName(), file.errorString())};
        copies.insert(name, file.readAll());
    }
    profile.ini_copies = copies;
    return success();
}

QString put_back_ini_copies(const QString &game_folder, const ModProfile &profile)
{
    if (!profile.keeps_ini || profile.ini_copies.isEmpty())
        return QString();
    const auto folder = ini_folder(game_folder);
    if (!folder)
        return folder.error();
    for (auto copy = profile.ini_copies.cbegin(); copy != profile.ini_copies.cend(); ++copy) {
        if (!kIniFiles.contains(copy.key()))
            continue; // only the two files are ever written, whatever profiles.json says
        const QString path = QDir(folder.value()).filePath(copy.key());
        QFile standing(path);
        if (standing.open(QIODevice::ReadOnly) && standing.readAll() == copy.value())
            continue;
        if (const int error = replace_file_itself(path, copy.value()); error != 0)
            return QStringLiteral("Cannot write %1 (%2)").arg(path, QString::fromLocal8Bit(strerror(error)));
    }
    return QString();
}

Status set_keeps_ini(const QString &game_folder, bool keep)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    ModProfile &current = set->current_profile();
    if (keep) {
        if (const Status taken = take_ini_copies(game_folder, current); !taken)
            return taken;
    } else {
        current.ini_copies.clear();
    }
    current.keeps_ini = keep;
    return save_profiles(tree, set.value());
}

QString own_ini_done(const QString &name, bool keep)
{
    return (keep ? QStringLiteral("Profile %1 keeps its own INI files") : QStringLiteral("Profile %1 shares the INI files"))
        .arg(name);
}

Result<bool> keeps_ini(const QString &game_folder)
{
    GameTree tree(game_folder);
    const auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    return set->find(set->current) && set->find(set->current)->keeps_ini;
}

} // namespace ozmarel
