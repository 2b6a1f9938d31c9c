#include "game/game_folder.h"

#include "game/steam_libraries.h"

#include <QDir>
#include <QFileInfo>

namespace ozmarel {

namespace {
const QString kFalloutNewVegasAppId = QStringLiteral("22380");
}

QString default_game_folder(const QString &home)
{
    return home + QStringLiteral("/.steam/steam/steamapps/common/Fallout New Vegas");
}

// The default folder is checked on its own first so that the common setup never
// reads a Steam file at all.
std::optional<QString> detect_game_folder(const QString &home)
{
    const QString folder = default_game_folder(home);
    if (QFileInfo::exists(folder))
        return folder;
    for (const QString &library : steam_libraries(home))
        if (auto found = installed_app_folder(library, kFalloutNewVegasAppId))
            return found;
    return std::nullopt;
}

bool holds_game_executable(const QString &folder)
{
    // Name filters match regardless of case; the game under Proton does too.
    return !folder.isEmpty()
           && !QDir(folder).entryList({QStringLiteral("FalloutNV.exe")}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace ozmarel
