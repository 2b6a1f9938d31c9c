#pragma once

#include "game/game_plugins.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace ozmarel {

// The load order as text, for a tool without a window. First "plugins file:
// PATH" or "plugins file: not found", then a line per plugin in load order:
// "* " when active or two spaces when not, the name, " (master)" when it has
// the master flag, then as they apply " (missing masters: A.esm, B.esm)",
// " (inactive masters: ...)", " (masters loading after it: ...)" and
// " (unreadable: why)".
void print_load_order(const GamePlugins &plugins, QTextStream &out);

// The "plugins" command of ozmarel-bench, on the game in game_folder:
//   (no arguments)          prints the load order
//   --activate NAME         activates a plugin
//   --deactivate NAME       deactivates a plugin
//   --move NAME POSITION    moves a plugin to POSITION, counted from 0
// A change is saved at once and prints nothing. Returns 0 on success; on a
// failure prints its description and returns 1; 2 for arguments it does not know.
// The options that sort, import, export and keep rules are load_order_command's;
// their notes go to notes when it is given.
int run_plugins_command(const QString &game_folder, const QStringList &args, QTextStream &out,
                        QTextStream *notes = nullptr);

} // namespace ozmarel
