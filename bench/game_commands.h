#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

// The verbs that check and set up the game, on the game folder the window would use.

// "game": the five lines of the game's state; exit 0.
int run_game_command(const QString &game_folder, const QStringList &args, QTextStream &out);

// "invalidation on|off": does what the Game tab's button does and prints one
// status line; exit 0 on success, 1 on failure, 2 for other arguments.
int run_invalidation_command(const QString &game_folder, const QStringList &args, QTextStream &out);
