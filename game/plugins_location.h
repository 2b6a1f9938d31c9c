#pragma once

#include "core/result.h"

#include <QString>

#include <optional>

namespace ozmarel {

// Where the game keeps plugins.txt. Under Proton that is the game's folder in
// its Wine prefix, inside the Steam library that holds the game:
//   <library>/steamapps/compatdata/22380/pfx/drive_c/users/steamuser/AppData/Local/FalloutNV
// The game creates that folder the first time it runs. The user may instead
// choose a folder by hand; that choice is kept in the program's data folder.
//
// "Not found" means the FalloutNV folder does not exist. When the folder exists
// but plugins.txt does not, the location is found: saving creates the file.

enum class LocationSource { Proton, ChosenByHand };

struct PluginsLocation {
    QString folder; // the FalloutNV folder
    LocationSource source = LocationSource::Proton;

    QString plugins_file() const;    // plugins.txt in folder
    QString load_order_file() const; // loadorder.txt beside it
};

// The Steam library holding game_folder, when it is <library>/steamapps/common/<name>.
std::optional<QString> steam_library_of(const QString &game_folder);

// The game's FalloutNV folder inside a library's Proton prefix, whether it exists or not.
QString proton_plugins_folder(const QString &library);

// The folder chosen by hand when it still exists, else the Proton prefix's one.
// Fails when neither exists, with not_found_description(why).
Result<PluginsLocation> find_plugins_location(const QString &game_folder);

// The description of a plugins file that was not found, from why it was not:
// a clause such as "the game's Proton prefix has no folder ...".
QString not_found_description(const QString &why);

// Why find_plugins_location found nothing for game_folder, as that clause.
QString why_not_found(const QString &game_folder);

// The FalloutNV folder in what the user picked: the FalloutNV folder itself (or
// any folder holding plugins.txt), a Wine prefix, or the compatdata folder
// above a Proton prefix.
Result<QString> plugins_folder_in(const QString &picked);

// Works out the FalloutNV folder in picked and keeps it for game_folder.
Result<QString> choose_plugins_folder(const QString &game_folder, const QString &picked);

// The file keeping the choices by hand: plugins-location.json in the program's
// data folder ($XDG_DATA_HOME/ozmarel, ~/.local/share/ozmarel by default).
QString chosen_locations_file();

// The folder chosen by hand for game_folder, if any, whether it still exists or not.
std::optional<QString> chosen_plugins_folder(const QString &game_folder);

} // namespace ozmarel
