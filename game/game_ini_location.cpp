#include "game/game_ini_location.h"

#include "core/case_match.h"
#include "game/plugins_location.h"

#include <QFileInfo>

namespace ozmarel {

namespace {

const QString kUsers = QStringLiteral("/drive_c/users/");

// The user's profile folder in the prefix the plugins are found in.
Result<QString> profile_folder(const QString &game_folder)
{
    if (const auto chosen = chosen_plugins_folder(game_folder)) {
        const int users = chosen->indexOf(kUsers);
        const int user_end = users < 0 ? -1 : chosen->indexOf(QLatin1Char('/'), users + kUsers.size());
        if (user_end < 0)
            return Failure{QStringLiteral("the plugins folder chosen for the game, %1, is not inside a Wine "
                                          "prefix's users folder, so its Documents folder is unknown")
                               .arg(*chosen)};
        return chosen->left(user_end);
    }
    const auto library = steam_library_of(game_folder);
    if (!library)
        return Failure{QStringLiteral("the game folder %1 is not in a Steam library's steamapps/common folder, "
                                      "so its Proton prefix is unknown")
                           .arg(game_folder)};
    return case_matched_path(*library, QStringLiteral("steamapps/compatdata/22380/pfx/drive_c/users/steamuser"));
}

} // namespace

Result<QString> find_game_ini(const QString &game_folder)
{
    const auto profile = profile_folder(game_folder);
    if (!profile)
        return profile;
    // The game finds its folders in any case, and so must we.
    const QString in_documents = case_matched_path(profile.value(), QStringLiteral("Documents/My Games/FalloutNV/Fallout.ini"));
    for (const QString &path :
         {in_documents, case_matched_path(profile.value(), QStringLiteral("My Documents/My Games/FalloutNV/Fallout.ini"))})
        if (QFileInfo(path).isFile())
            return path;
    return Failure{QStringLiteral("the game has never been started in this prefix (there is no %1)").arg(in_documents)};
}

Result<QString> find_my_games_folder(const QString &game_folder)
{
    const auto profile = profile_folder(game_folder);
    if (!profile)
        return profile;
    const QString in_documents = profile.value() + QStringLiteral("/Documents/My Games/FalloutNV");
    for (const QString &path : {in_documents, profile.value() + QStringLiteral("/My Documents/My Games/FalloutNV")})
        if (QFileInfo(path).isDir())
            return path;
    return Failure{QStringLiteral("the game has never been started in this prefix (there is no %1)").arg(in_documents)};
}

} // namespace ozmarel
