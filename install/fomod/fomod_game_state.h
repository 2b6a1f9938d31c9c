#pragma once

#include "install/fomod/fomod_conditions.h"

#include <QString>

namespace ozmarel::fomod {

// What an installer's conditions see of a game folder, read once: the files in
// its Data folder (names in any case); which plugins the game's plugins file
// lists active, when plugins_file names one that can be read; whether the
// script extender's loader (nvse_loader.exe) stands in the game folder.
// A plugin present in Data is Active when the plugins file lists it, Inactive
// when it does not; without a plugins file, and for any other file, being
// present counts as Active. The game's own master is always active.
ConditionContext game_condition_context(const QString &game_folder, const QString &plugins_file = {});

// Where the game keeps its plugins file when Steam runs it through Proton:
// in the prefix of Steam's library beside the game folder. Empty when there is
// none.
QString proton_plugins_file(const QString &game_folder);

} // namespace ozmarel::fomod
