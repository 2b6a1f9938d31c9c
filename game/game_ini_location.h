#pragma once

#include "core/result.h"

#include <QString>

namespace ozmarel {

// Where the game keeps Fallout.ini: in its Wine prefix, under the user's
// Documents folder, <prefix>/drive_c/users/steamuser/Documents/My Games/FalloutNV
// ("My Documents" in older prefixes). The prefix is the one the Plugins tab
// uses: the one chosen by hand for the game folder, else the Proton prefix of
// the Steam library that holds the game.

// Fallout.ini's path when it exists. Fails with a clause saying why it was
// not found, to follow "not found, because ".
Result<QString> find_game_ini(const QString &game_folder);

// The prefix's My Games/FalloutNV folder, where Fallout.ini and the saves are,
// when it exists (in Documents or My Documents), even without Fallout.ini.
// Fails with the same kind of clause as find_game_ini.
Result<QString> find_my_games_folder(const QString &game_folder);

} // namespace ozmarel
