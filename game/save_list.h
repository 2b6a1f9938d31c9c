#pragma once

#include "core/result.h"
#include "game/load_order.h"
#include "game/save_file.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ozmarel {

// The saves in the game's Saves folder, and how their plugins stand against
// the load order.

// The game's saves folder in its prefix: <My Games>/FalloutNV/ (the folder of
// Fallout.ini, found as the Game tab finds it) and the path [General]
// SLocalSavePath gives, in FalloutCustom.ini when it sets it, else in
// Fallout.ini, else "Saves\". Each part of the path is matched without regard to
// case, as the game under Proton finds it. The folder may not exist yet.
// Without Fallout.ini, the default folder in the My Games folder that stands.
// Fails with a clause saying why, to follow "not found, because ".
Result<QString> find_saves_folder(const QString &game_folder);

// The folder that the value of SLocalSavePath names under my_games_folder.
QString saves_folder_from(const QString &my_games_folder, const QByteArray &local_save_path);

struct SaveEntry {
    QString file_name;
    QString path;
    qint64 modified_ms = 0;           // the file's modification time
    std::optional<SaveHeader> header; // empty when unreadable
    QString unreadable;               // why it could not be read
    bool co_save = false;             // its .nvse file stands beside it
};

// Every .fos file in folder (any case), newest first (then by name), each
// read as far as its plugin list. A missing folder holds none.
std::vector<SaveEntry> list_saves(const QString &folder);

enum class SavePluginState {
    Active,    // active, at the place it had in the save
    Elsewhere, // active, but at another place among the active plugins
    Inactive,  // in Data, not active
    Missing,   // not in Data
};

struct SavePlugin {
    QString name;
    SavePluginState state = SavePluginState::Missing;
};

// The save's plugins in its order, each as it stands in order.
std::vector<SavePlugin> save_plugin_states(const QStringList &save_plugins, const LoadOrder &order);

// The names among states in that state.
QStringList names_in_state(const std::vector<SavePlugin> &states, SavePluginState state);

// Whether a plugin of the save is missing or inactive: the game would load it without it.
bool lacks_plugins(const std::vector<SavePlugin> &states);

// "unreadable (why)" or "NAME, level N, LOCATION, PLAYTIME", as the saves verb prints it.
QString save_summary(const SaveEntry &save);

} // namespace ozmarel
