#include "game/plugins_location.h"

#include "core/case_match.h"
#include "core/data_files.h"
#include "game/plugins_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace ozmarel {

namespace {

const QString kAppId = QStringLiteral("22380");
const QString kGameFolderInUserProfile = QStringLiteral("AppData/Local/FalloutNV");
const QString kChoicesKey = QStringLiteral("chosen plugins folders");

bool is_dir(const QString &path) { return QFileInfo(path).isDir(); }

QString game_key(const QString &game_folder) { return QDir::cleanPath(game_folder); }

// Every user's FalloutNV folder in a Wine prefix, Proton's "steamuser" first.
std::optional<QString> folder_in_prefix(const QString &prefix)
{
    // Each name in any case, as the game under Proton finds it.
    const QString users = case_matched_path(prefix, QStringLiteral("drive_c/users"));
    QStringList names{QStringLiteral("steamuser")};
    names += QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &user : names) {
        const QString folder = case_matched_path(users, user + QLatin1Char('/') + kGameFolderInUserProfile);
        if (is_dir(folder))
            return folder;
    }
    return std::nullopt;
}

QJsonObject read_choices()
{
    return read_json_object(chosen_locations_file()).value(kChoicesKey).toObject();
}

Status keep_choice(const QString &game_folder, const QString &folder)
{
    QJsonObject choices = read_choices();
    choices.insert(game_key(game_folder), folder);
    QJsonObject root;
    root.insert(kChoicesKey, choices);
    const QString path = chosen_locations_file();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot create the folder %1").arg(QFileInfo(path).path())};
    return replace_file(path, QJsonDocument(root).toJson());
}

} // namespace

QString PluginsLocation::plugins_file() const { return case_matched_path(folder, QStringLiteral("plugins.txt")); }
QString PluginsLocation::load_order_file() const
{
    return case_matched_path(folder, QStringLiteral("loadorder.txt"));
}

std::optional<QString> steam_library_of(const QString &game_folder)
{
    const QFileInfo common(QFileInfo(QDir::cleanPath(game_folder)).path());
    const QFileInfo steamapps(common.path());
    if (common.fileName().compare(QLatin1String("common"), Qt::CaseInsensitive) != 0
        || steamapps.fileName().compare(QLatin1String("steamapps"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return steamapps.path();
}

QString proton_plugins_folder(const QString &library)
{
    return case_matched_path(library, QStringLiteral("steamapps/compatdata/") + kAppId
                                          + QStringLiteral("/pfx/drive_c/users/steamuser/") + kGameFolderInUserProfile);
}

Result<PluginsLocation> find_plugins_location(const QString &game_folder)
{
    const auto chosen = chosen_plugins_folder(game_folder);
    if (chosen && is_dir(*chosen))
        return PluginsLocation{*chosen, LocationSource::ChosenByHand};
    const auto library = steam_library_of(game_folder);
    if (library && is_dir(proton_plugins_folder(*library)))
        return PluginsLocation{proton_plugins_folder(*library), LocationSource::Proton};
    return Failure{not_found_description(why_not_found(game_folder))};
}

QString not_found_description(const QString &why)
{
    return QStringLiteral("Plugins file not found: ") + why;
}

QString why_not_found(const QString &game_folder)
{
    if (const auto chosen = chosen_plugins_folder(game_folder))
        return QStringLiteral("the folder chosen for it, %1, no longer exists").arg(*chosen);
    const auto library = steam_library_of(game_folder);
    if (!library)
        return QStringLiteral("the game folder %1 is not in a Steam library's steamapps/common folder, "
                              "so its Proton prefix is unknown")
            .arg(game_folder);
    return QStringLiteral("the game's Proton prefix has no folder %1 (the game creates it when it first runs)")
        .arg(proton_plugins_folder(*library));
}

Result<QString> plugins_folder_in(const QString &picked)
{
    const QString folder = QDir::cleanPath(picked);
    if (!is_dir(folder))
        return Failure{QStringLiteral("The folder %1 does not exist").arg(folder)};
    if (QFileInfo::exists(folder + QStringLiteral("/plugins.txt"))
        || QFileInfo(folder).fileName().compare(QLatin1String("FalloutNV"), Qt::CaseInsensitive) == 0)
        return folder;
    if (is_dir(folder + QStringLiteral("/FalloutNV")))
        return folder + QStringLiteral("/FalloutNV");
    for (const QString &prefix : {folder, folder + QStringLiteral("/pfx")})
        if (const auto found = folder_in_prefix(prefix))
            return *found;
    return Failure{QStringLiteral("%1 holds neither plugins.txt nor a Wine prefix with the game's "
                                  "FalloutNV folder")
                       .arg(folder)};
}

Result<QString> choose_plugins_folder(const QString &game_folder, const QString &picked)
{
    const auto folder = plugins_folder_in(picked);
    if (!folder)
        return folder;
    const Status kept = keep_choice(game_folder, folder.value());
    if (!kept)
        return kept.failure();
    return folder;
}

QString chosen_locations_file()
{
    return data_file(QStringLiteral("plugins-location.json"));
}

std::optional<QString> chosen_plugins_folder(const QString &game_folder)
{
    const QString folder = read_choices().value(game_key(game_folder)).toString();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace ozmarel
