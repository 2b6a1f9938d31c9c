#pragma once

#include "core/result.h"
#include "game/load_order.h"
#include "game/plugins_location.h"

#include <QString>

#include <optional>

namespace ozmarel {

// A game folder's plugins: where its plugins file is, and the load order of
// what stands in its Data folder.
struct GamePlugins {
    QString data_folder;
    std::optional<PluginsLocation> location;
    QString not_found; // why location is empty, as why_not_found gives it
    LoadOrder order;
};

QString data_folder_of(const QString &game_folder);

// Finds the plugins file and reads Data. Without a plugins file only
// FalloutNV.esm is active. Fails only when the plugins file exists but cannot be read.
Result<GamePlugins> open_game_plugins(const QString &game_folder);

// Saves the order (see save_load_order); fails when the plugins file was not found.
Status save_game_plugins(GamePlugins &plugins);

} // namespace ozmarel
