#pragma once

#include <QString>

#include <optional>

namespace ozmarel {

// Steam's default place for the game under the given home folder.
QString default_game_folder(const QString &home);

// The game folder found for this home folder, or nothing. Only looks; never saves.
std::optional<QString> detect_game_folder(const QString &home);

// Whether folder holds the game's FalloutNV.exe (in any case of its letters):
// the sign that it is the game's folder.
bool holds_game_executable(const QString &folder);

} // namespace ozmarel
