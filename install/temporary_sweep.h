#pragma once

#include <QString>

namespace ozmarel {

// Removes the temporary files of ours (core/temporary_file.h) that writes cut
// short by a kill or a crash left behind, in every folder the program writes
// to: the settings file's folder, our data folder and its FOMOD choices, the
// prefix's FalloutNV folder and the folder of Fallout.ini, and in the game
// folder (empty: none) its Data folder and our own folders. One listing per
// folder, never a walk of the game's tree: the folders below Data that an
// installation writes are swept when the installation is settled. Gives how
// many it removed.
int remove_left_temporary_files(const QString &game_folder);

} // namespace ozmarel
