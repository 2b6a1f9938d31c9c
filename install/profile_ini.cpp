#include "install/profile_ini.h"

#include "core/temporary_file.h"
#include "game/game_ini_location.h"
#include "install/game_tree.h"
#include "install/profile_saves.h"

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

namespace {

Result<QMap<QString, QByteArray>> read_ini_files(const QString &game_folder)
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
    return copies;
}

QString write_ini_files(const QString &game_folder, const QMap<QString, QByteArray> &copies)
{
    if (copies.isEmpty())
        return QString();
    const auto folder = ini_folder(game_folder);
    if (!folder)
        return folder.error();
    for (auto copy = copies.cbegin(); copy != copies.cend(); ++copy) {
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

} // namespace

Status take_ini_copies(const QString &game_folder, ModProfile &profile)
{
    auto copies = read_ini_files(game_folder);
    if (!copies)
        return copies.failure();
    profile.ini_copies = std::move(copies.value());
    return success();
}

QString put_back_ini_copies(const QString &game_folder, const ModProfile &profile)
{
    if (!profile.keeps_ini)
        return QString();
    return write_ini_files(game_folder, profile.ini_copies);
}

Status take_shared_ini(const QString &game_folder, ProfileSet &set)
{
    auto copies = read_ini_files(game_folder);
    if (!copies)
        return copies.failure();
    set.shared_ini = std::move(copies.value());
    return success();
}

QString put_back_shared_ini(const QString &game_folder, const ProfileSet &set)
{
    return write_ini_files(game_folder, set.shared_ini);
}

QString put_back_profile_ini(const QString &game_folder, ProfileSet &set)
{
    const ModProfile &profile = set.current_profile();
    return profile.keeps_ini ? put_back_ini_copies(game_folder, profile) : put_back_shared_ini(game_folder, set);
}

void take_profile_ini(const QString &game_folder, ProfileSet &set)
{
    // An INI file that cannot be read now keeps the copy taken before.
    ModProfile &current = set.current_profile();
    if (current.keeps_ini)
        (void)take_ini_copies(game_folder, current);
    else
        (void)take_shared_ini(game_folder, set);
}

Status set_keeps_ini(const QString &game_folder, bool keep)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    ModProfile &current = set->current_profile();
    const bool changes = keep != current.keeps_ini;
    if (keep) {
        // The files standing are the shared ones until now: they are kept for
        // the profiles that go on sharing them.
        if (changes)
            if (const Status taken = take_shared_ini(game_folder, set.value()); !taken)
                return taken;
        if (const Status taken = take_ini_copies(game_folder, current); !taken)
            return taken;
    } else {
        // The profile shares the files again: the shared ones come back.
        if (changes) {
            if (const QString back = put_back_shared_ini(game_folder, set.value()); !back.isEmpty())
                return Failure{back};
            // The shared Fallout.ini names the shared saves folder; an own one stays the profile's.
            if (const QString saves = apply_saves_path(game_folder, set.value()); !saves.isEmpty())
                return Failure{saves};
        }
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
