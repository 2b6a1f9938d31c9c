#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ozmarel {

// Where Steam keeps its games under a home folder. Everything here only reads;
// a Steam file that cannot be read or parsed counts as holding nothing.

// The Steam installation folders that exist under home, in search order:
// ~/.steam/steam, ~/.local/share/Steam, ~/.steam/debian-installation, then Flatpak's.
QStringList steam_roots(const QString &home);

// The absolute library paths a root's steamapps/libraryfolders.vdf lists, as written there.
QStringList listed_libraries(const QString &root);

// Every existing library once, in search order: each root, then the libraries it
// lists. A library reached again (another root's list, a symlink) keeps its first place.
QStringList steam_libraries(const QString &home);

// The folder under library/steamapps/common that the library's manifest for
// this app names, when that folder exists and the name stays inside "common".
std::optional<QString> installed_app_folder(const QString &library, const QString &app_id);

} // namespace ozmarel
