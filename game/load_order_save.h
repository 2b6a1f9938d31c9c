#pragma once

#include "core/result.h"
#include "game/load_order.h"
#include "game/plugins_location.h"

#include <QString>

namespace ozmarel {

// The game orders plugins by their files' modification times. The plugin at
// position i gets 2000-01-01 00:00 local time plus i minutes; a plugin whose
// time is that already is not touched.
qint64 load_order_time(int position); // seconds since the epoch

// Gives each plugin in data_folder its position's time, and records it in order.
// Returns the names of the plugins whose time it changed.
Result<QStringList> set_load_order_times(LoadOrder &order, const QString &data_folder);

// Saves a load order where the game and other tools read it: the times in
// data_folder, plugins.txt (its comments first, then the active plugins) and
// loadorder.txt (every plugin) in location. Checks plugins.txt can be written
// before anything is changed.
Status save_load_order(LoadOrder &order, const QString &data_folder, const PluginsLocation &location);

} // namespace ozmarel
