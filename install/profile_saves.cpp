#include "install/profile_saves.h"

#include "core/temporary_file.h"
#include "game/game_ini.h"
#include "game/game_ini_location.h"
#include "game/save_list.h"
#include "game/windows_1252.h"
#include "install/game_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace ozmarel {

namespace {

const QByteArray kSavePathSection = QByteArrayLiteral("General");
const QByteArray kSavePathKey = QByteArrayLiteral("SLocalSavePath");
const QString kOwnSavesFolder = QStringLiteral("Saves\\Ozmarel\\");
const QString kNotInFolderNames = QStringLiteral("<>:\"/\\|?*");

// A profile's name as one folder name the game can write: Windows-1252, none
// of Windows' reserved characters, no dot or blank at its end.
QString saves_folder_name(const QString &name)
{
    QString folder;
    for (const QChar c : name)
        folder += kNotInFolderNames.contains(c) || c.category() == QChar::Other_Control || !to_windows_1252(QString(c))
                      ? QLatin1Char('_')
                      : c;
    while (folder.endsWith(QLatin1Char('.')) || folder.endsWith(QLatin1Char(' ')))
        folder.chop(1);
    return folder.isEmpty() ? QStringLiteral("Profile") : folder;
}

bool saves_path_taken(const ProfileSet &set, const QString &path)
{
    for (const ModProfile &profile : set.profiles)
        if (profile.saves_path.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A value of SLocalSavePath that one of our profiles put there.
bool names_our_saves_folder(const ProfileSet &set, const QByteArray &value)
{
    const QString text = from_windows_1252(value).trimmed();
    return text.startsWith(kOwnSavesFolder, Qt::CaseInsensitive) || saves_path_taken(set, text);
}

QString write_fallout_ini(const QString &path, const QByteArray &bytes)
{
    if (const int error = replace_whole_file(path, bytes); error != 0)
        return QStringLiteral("Cannot write %1 (%2)").arg(path, QString::fromLocal8Bit(strerror(error)));
    return QString();
}

QString use_own_folder(const QString &ini_path, const QByteArray &text, ProfileSet &set)
{
    ModProfile &profile = set.current_profile();
    if (profile.saves_path.isEmpty())
        profile.saves_path = new_saves_path(set, profile.name);
    const auto value = to_windows_1252(profile.saves_path);
    if (!value)
        return QStringLiteral("The saves folder %1 cannot be named in Fallout.ini").arg(profile.saves_path);
    const QString folder = saves_folder_from(QFileInfo(ini_path).absolutePath(), *value);
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot make the saves folder %1").arg(folder);
    const auto standing = ini_value(text, kSavePathSection, kSavePathKey);
    if (standing && standing->compare(*value, Qt::CaseInsensitive) == 0)
        return QString();
    if (!standing || !names_our_saves_folder(set, *standing)) {
        set.shared_saves_recorded = true;
        set.shared_saves_path = standing;
    }
    return write_fallout_ini(ini_path, ini_with_value(text, kSavePathSection, kSavePathKey, *value));
}

QString use_shared_folder(const QString &ini_path, const QByteArray &text, const ProfileSet &set)
{
    const auto standing = ini_value(text, kSavePathSection, kSavePathKey);
    if (!standing || !names_our_saves_folder(set, *standing))
        return QString(); // the player's own value, or the game's default
    const QByteArray back = set.shared_saves_path
                                ? ini_with_value(text, kSavePathSection, kSavePathKey, *set.shared_saves_path)
                                : ini_without_key(text, kSavePathSection, kSavePathKey);
    return write_fallout_ini(ini_path, back);
}

} // namespace

QString new_saves_path(const ProfileSet &set, const QString &name)
{
    const QString base = kOwnSavesFolder + saves_folder_name(name);
    QString path = base + QLatin1Char('\\');
    for (int number = 2; saves_path_taken(set, path); ++number)
        path = QStringLiteral("%1 (%2)\\").arg(base).arg(number);
    return path;
}

QString apply_saves_path(const QString &game_folder, ProfileSet &set)
{
    const bool own = set.current_profile().own_saves;
    const auto ini = find_game_ini(game_folder);
    if (!ini)
        return own ? QStringLiteral("Fallout.ini was not found, because ") + ini.error() : QString();
    QFile file(ini.value());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read %1 (%2)").arg(ini.value(), file.errorString());
    const QByteArray text = file.readAll();
    return own ? use_own_folder(ini.value(), text, set) : use_shared_folder(ini.value(), text, set);
}

Status set_own_saves(const QString &game_folder, bool own)
{
    GameTree tree(game_folder);
    auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    ModProfile &current = set->current_profile();
    if (own && !find_game_ini(game_folder))
        return Failure{QStringLiteral("Fallout.ini was not found, because ") + find_game_ini(game_folder).error()};
    const bool was = current.own_saves;
    current.own_saves = own;
    if (const QString applied = apply_saves_path(game_folder, set.value()); !applied.isEmpty()) {
        current.own_saves = was;
        return Failure{applied};
    }
    return save_profiles(tree, set.value());
}

QString own_saves_done(const QString &name, bool own)
{
    return (own ? QStringLiteral("Profile %1 keeps its own saves") : QStringLiteral("Profile %1 shares the saves"))
        .arg(name);
}

Result<bool> keeps_own_saves(const QString &game_folder)
{
    GameTree tree(game_folder);
    const auto set = load_profiles(tree);
    if (!set)
        return set.failure();
    return set->find(set->current) && set->find(set->current)->own_saves;
}

} // namespace ozmarel
