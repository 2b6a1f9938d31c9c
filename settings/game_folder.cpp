/*
 * Locates the game in Steam's usual Linux folder under the given home, testing only that the path
 * exists.
 */
#include "settings/game_folder.h"

#include <QFileInfo>

QString default_game_folder(const QString &home)
{
    return home + QStringLiteral("/.steam/steam/steamapps/common/Fallout New Vegas");
}

std::optional<QString> detect_game_folder(const QString &home)
{
    const QString folder = default_game_folder(home);
    if (QFileInfo::exists(folder))
        return folder;
    return std::nullopt;
}
