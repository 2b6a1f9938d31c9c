#pragma once

#include "core/result.h"
#include "install/setup_files.h"

#include <QString>

namespace ozmarel {

// A profile with its own saves keeps them in a folder of its own under the
// game's My Games folder, "Saves\Ozmarel\NAME\": while it is current,
// Fallout.ini's [General] SLocalSavePath names that folder, so the game saves
// and loads there; a profile without them gets back the value the key had
// before (or its absence). Only that one line of Fallout.ini changes, byte for
// byte as the rest stays; no save is ever moved or deleted.

// The folder a profile named name would get, as SLocalSavePath names it: its
// name with what Windows or the game cannot take in a file name replaced, and
// a number added when another profile of set has that folder already.
QString new_saves_path(const ProfileSet &set, const QString &name);

// Sets SLocalSavePath in the prefix's Fallout.ini as set's current profile
// wants it, making its folder when it has its own. "" or what went wrong.
QString apply_saves_path(const QString &game_folder, ProfileSet &set);

// Makes the current profile keep its own saves, or share them again.
Status set_own_saves(const QString &game_folder, bool own);

// What set_own_saves did to the profile name, for the status line.
QString own_saves_done(const QString &name, bool own);

// Whether the current profile keeps its own saves.
Result<bool> keeps_own_saves(const QString &game_folder);

} // namespace ozmarel
