#pragma once

#include "core/result.h"
#include "game/game_plugins.h"
#include "game/load_order_files.h"

#include <QStringList>
#include <QTextStream>

namespace ozmarel {

// Makes the active set what a save was made with: the plugins it names become
// active, in its order as far as the masters allow; every other plugin is
// switched off and keeps its place after the plugin it followed. Names that
// Data lacks are in not_installed. Saved when something changed; nothing else
// (mods, files, INI) is touched.
Result<ImportOutcome> activate_save_plugins(GamePlugins &plugins, const QStringList &save_plugins);

// The "saves" command of ozmarel-bench on the game in game_folder:
//   (no arguments)   a line per save, newest first, "FILE: NAME, level N,
//                    LOCATION, PLAYTIME" or "FILE: unreadable (REASON)", then
//                    "  missing: ..." and "  inactive: ..." where they apply
//   activate FILE    activates the plugins of that save (a file name in the
//                    saves folder, or a path), then prints the load order
//                    as the plugins command does; what the player is told
//                    besides (names not installed) goes to notes
// Returns 0 on success, 1 with "Status: Error - ..." on a failure, 2 for
// arguments it does not know.
int run_saves_command(const QString &game_folder, const QStringList &args, QTextStream &out, QTextStream &notes);

} // namespace ozmarel
