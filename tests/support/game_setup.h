#pragma once

#include "support/game_fixture.h"

#include <QByteArray>
#include <QString>

// What a game folder and its prefix hold besides plugins, made by the tests:
// Fallout.ini, the game's programs and the script extender's files.

// The prefix's Documents/My Games/FalloutNV folder for the game.
QString game_ini_folder(const FakeGame &game);

// Writes Fallout.ini there and returns its path.
QString write_game_ini(const FakeGame &game, const QByteArray &text);

// A Fallout.ini as the game writes it, in short: a few sections around [Archive].
QByteArray typical_game_ini(const QByteArray &line_end = "\r\n");

// FalloutNV.exe, marked large address aware or not; FalloutNV_backup.exe beside it when backup is set.
bool write_game_executable(const FakeGame &game, bool large_address_aware, bool backup);

// nvse_loader.exe, nvse_1_4.dll (with this FileVersion) and nvse_steam_loader.dll.
bool write_script_extender(const FakeGame &game, const QString &version);
