#pragma once

#include "core/result.h"
#include "game/load_order.h"

namespace ozmarel {

// Changes to a load order in memory, refused with a description when they break
// the game's rules: FalloutNV.esm first and active, masters before the rest, at
// most 255 active plugins, names the game can read. Nothing is saved here.

// Why the plugin at index cannot be active, or nothing when it can.
std::optional<QString> why_not_activatable(const LoadOrder &order, int index);

Status set_active(LoadOrder &order, int index, bool active);

// Moves the plugin at from so that it ends up at index to.
Status move_plugin(LoadOrder &order, int from, int to);

// Moves the plugins named (those in order, others skipped) to the end of their
// group, the masters after the last master and the rest after everything, in
// the order given.
void move_to_end_of_group(LoadOrder &order, const QStringList &names);

} // namespace ozmarel
