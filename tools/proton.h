#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ozmarel {

// Which Proton Steam starts the game with, and the game's prefix: found the way
// Steam picks them, from its own files. Everything here only reads.

// One Proton build that is installed: one of Valve's (a Steam app in some
// library's steamapps/common) or a custom one (in a compatibilitytools.d).
struct ProtonBuild {
    QString name;    // what config.vdf's CompatToolMapping stores: "proton_9", "GE-Proton9-20"
    QString shown;   // the folder's or the display name: "Proton 9.0 (Beta)"
    QString folder;  // holds the proton script and toolmanifest.vdf
    QString steam_root;   // the Steam installation it was found for
    QList<int> version;   // the numbers of its version, for "the newest"
};

// Every Proton build installed for the Steam installations under home: each
// library's Valve builds, then the compatibilitytools.d folders in Steam's
// order, a later build of a name replacing an earlier one.
std::vector<ProtonBuild> installed_protons(const QString &home);

// The tool name Steam's config.vdf under root maps the game to: the game's
// own entry, else the default "0" entry; nothing when neither names one.
struct ProtonChoice {
    QString name;
    bool for_the_game = false; // the game's own entry, not the default
};
std::optional<ProtonChoice> steam_proton_choice(const QString &root);

// What running a program in the game's prefix needs.
struct ProtonSetup {
    ProtonBuild build;
    QString script;      // <folder>/proton
    QString steam_root;  // STEAM_COMPAT_CLIENT_INSTALL_PATH
    QString compat_data; // STEAM_COMPAT_DATA_PATH: <library>/steamapps/compatdata/22380
    QString prefix;      // compat_data + "/pfx"
    bool prefix_exists = false;
    // The Steam Linux Runtime's entry point the build asks for, when installed.
    std::optional<QString> runtime_entry;
    QString missing_runtime; // the runtime's app id when the build asks for one that is not installed
};

// The Proton Steam would use for the game in game_folder, for the user whose
// home folder that is: the game's own CompatToolMapping entry, then the
// default one, then the newest build installed. Fails with the reason when
// there is none, a mapped build is not installed or its folder lacks the script.
Result<ProtonSetup> find_proton(const QString &home, const QString &game_folder);

// The game's compatdata folder: in the game's own library when it is there or
// no other library has one, else the first library that has it.
QString game_compat_data(const QString &home, const QString &game_folder);

// The Steam installations looked at, in Steam's search order, each once:
// $STEAM_DIR, then those under home.
QStringList proton_steam_roots(const QString &home);

} // namespace ozmarel
