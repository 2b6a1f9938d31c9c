#pragma once

#include "install/installer.h"
#include "install/record_installation.h"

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
//
// Its FOMOD installer, if it has one, is offered the choices the old version
// was installed with; without hooks.choose_fomod those choices are taken as
// far as they still fit the installer.
InstallReport replace_installed_mod(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                                    const QString &mod_name, const QString &archive_path,
                                    const std::function<Status()> &save, const InstallHooks &hooks,
                                    const InstalledFrom &from = {});

// The version that takes an installed mod's place.
struct NewVersion {
    QString mod_name;
    QString archive_path;
    InstalledFrom from; // an empty MD5 is hashed from the archive as it is read
};

// replace_installed_mod's work, with the same contract, for callers that tell
// its end in their own words: no last status text, and details only of what
// went beyond the usual.
InstallReport replace_in_place(const QString &game_folder, std::vector<ModRecord> &mod_list, std::size_t row,
                               const NewVersion &version, const std::function<Status()> &save,
                               const InstallHooks &hooks);

} // namespace ozmarel
