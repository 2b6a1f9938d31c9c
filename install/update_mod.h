#pragma once

#include "install/installer.h"
#include "install/record_installation.h"
#include "install/update_state.h"
#include "nexus/nexus_client.h"
#include "nexus/nexus_origin.h"

#include <optional>

namespace ozmarel {

// How a version is named to the player: the file's version, else the mod's.
QString version_of(const std::optional<NexusOrigin> &origin);

// Installs the archive at archive_path as the new version of the mod on row,
// where it stands, as replace_in_place does (whatever fails before the new
// version has its manifest leaves the old one installed and whole). The line
// keeps its name and place, the plugins theirs, and the record's origin
// becomes from's. Ends with "Status: Updated NAME from OLD to NEW"; the
// report's headline says the same, or "Failed to update NAME: ".
InstallReport update_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                   const QString &archive_path, const InstalledFrom &from,
                                   const std::function<Status()> &save, const InstallHooks &hooks);

// The line a file downloaded from Nexus Mods is the update of: an installed mod
// identified as the same mod of the same game, from another file. Of several,
// the one whose last check found this very file, else the last on the list.
std::optional<std::size_t> row_updated_by(const QString &game_folder, const std::vector<ModRecord> &mod_list,
                                          const NexusOrigin &downloaded);

// The premium route: downloads the newer file that update names into the game
// folder and installs it as the update of the mod on row. A refused link or a
// broken download leaves everything as it was.
InstallReport update_from_nexus(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                const NexusConfig &config, const ModUpdate &update,
                                const std::function<Status()> &save, const InstallHooks &hooks);

} // namespace ozmarel
