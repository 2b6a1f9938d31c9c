#pragma once

#include "core/result.h"
#include "game/game_plugins.h"
#include "game/load_after_rules.h"
#include "game/load_order_sort.h"

namespace ozmarel {

// The whole-order changes the Plugins tab and the plugins command share. Each
// saves what it changed, and only when something changed; on a failure
// nothing is saved and plugins stays as it was.

// Sorts the plugins of game_folder with the player's rules for it.
Result<SortOutcome> sort_game_plugins(GamePlugins &plugins, const QString &game_folder);

// Keeps a rule for game_folder, unless it would make plugins in order each
// load before the other. A rule kept already is not added twice.
Status add_load_after_rule(const QString &game_folder, const LoadOrder &order, const LoadAfterRule &rule);

// The plugins a rule could load the plugin at index after, in load order: not
// itself, and none that loads before it anyway: the official masters, its
// masters and theirs, and, for a plugin without the master flag, every plugin
// with it.
QStringList worth_loading_after(const LoadOrder &order, int index);

// Forgets a rule of game_folder's; fails when there is none such.
Status remove_load_after_rule(const QString &game_folder, const LoadAfterRule &rule);

} // namespace ozmarel
