#pragma once

#include "core/result.h"
#include "install/setup_files.h"

#include <QString>

namespace ozmarel {

// A profile that keeps its own INI files holds copies of the game's
// Fallout.ini and FalloutPrefs.ini from its Wine prefix: they are taken when a
// switch leaves the profile and put back when a switch comes to it, so each
// setup keeps its own display and game settings.

// Takes the prefix's INI files into profile's copies (the files that exist).
Status take_ini_copies(const QString &game_folder, ModProfile &profile);

// Writes profile's copies into the prefix where they differ from what stands
// there, each file whole or not at all. "" or what went wrong.
QString put_back_ini_copies(const QString &game_folder, const ModProfile &profile);

// The INI files the profiles without their own share are kept in the profile
// set while a profile with its own is current: taken when a switch leaves a
// profile that shares them, put back when a switch comes to one.
Status take_shared_ini(const QString &game_folder, ProfileSet &set);
QString put_back_shared_ini(const QString &game_folder, const ProfileSet &set);

// At a switch: takes the current profile's INI files (its own, or the shared
// ones), and puts back those of the profile that became current. An INI file
// that cannot be read keeps the copy taken before.
void take_profile_ini(const QString &game_folder, ProfileSet &set);
QString put_back_profile_ini(const QString &game_folder, ProfileSet &set);

// Makes the current profile keep its own INI files (taking them now, and
// keeping the shared ones for the others), or stop (the shared ones come back).
Status set_keeps_ini(const QString &game_folder, bool keep);

// What set_keeps_ini did to the profile name, for the status line.
QString own_ini_done(const QString &name, bool keep);

// Whether the current profile keeps its own INI files.
Result<bool> keeps_ini(const QString &game_folder);

} // namespace ozmarel
