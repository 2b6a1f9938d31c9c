#pragma once

#include "install/installer.h"

namespace ozmarel {

// Installs the archive at archive_path as the new version of the mod on row of
// mod_list: the old version's files go out as its uninstallation takes them
// (files that changed since stay, and the files it replaced come back unless
// the new version writes them again), the new version's come in, and its
// record, named mod_name, takes the old one's place in the list and the
// settings file (saved through save). Its plugins keep their place and state
// in the load order; new ones are activated as an installation does.
//
// Whatever fails before the new version stands whole in the game folder with
// its manifest (the mod on row cannot be uninstalled, the archive cannot be
// read or is damaged, its FOMOD installer is cancelled, a file cannot be
// written, the extraction is cancelled) leaves the old version installed and
// whole, on its line, and the game folder as it was: every file written is
// deleted again and every file replaced comes back. A failure after that
// point (the settings file cannot be saved, the old version's removal fails)
// leaves both versions installed, the new one over the old, with the removal
// planned as Uninstall plans it, so that uninstalling the old line finishes it.
InstallResult replace_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                    const QString &mod_name, const QString &archive_path,
                                    const std::function<Status()> &save, const InstallHooks &hooks);

} // namespace ozmarel
