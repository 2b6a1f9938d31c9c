#pragma once

#include "game/archive_invalidation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ozmarel {

// What the game folder and its prefix say about the game's readiness, read
// afresh from disk each time: what the Game tab lists and `game` prints.
struct GameReport {
    QString game_folder;
    bool has_executable = false; // FalloutNV.exe

    std::optional<QString> ini_file;
    QString ini_problem; // why there is none, as a clause after "because"
    InvalidationState invalidation;

    bool extender_loader = false;       // nvse_loader.exe
    bool extender_library = false;      // nvse_1_4.dll
    bool extender_steam_loader = false; // nvse_steam_loader.dll
    std::optional<QString> extender_version;
    QString extender_problem; // why the version could not be read
    int extender_plugins = -1; // DLLs in Data/NVSE/Plugins; -1 when the folder is not there

    bool large_address_aware = false;
    QString executable_problem; // why FalloutNV.exe could not be read
    bool backup_executable = false; // FalloutNV_backup.exe, left by the 4 GB patcher
    bool launcher_replaced = false; // FalloutNVLauncher.exe is a copy of nvse_loader.exe

    bool language_plugin = false; // FalloutNV_lang.esp in Data
    int active_plugins = 0;
};

GameReport read_game_report(const QString &game_folder);

// Whether an extender version is the old one most current mods do not work with (below 0.6).
bool is_old_extender(const QString &version);

// The five lines `ozmarel-bench game` prints: game folder, game ini, archive
// invalidation, script extender, large address aware.
QStringList game_summary(const GameReport &report);

enum class Mark { Good, Bad, Note };

// One line of the Game tab: a mark, what was found, and advice when something is wrong.
struct ReportLine {
    Mark mark = Mark::Note;
    QString text;
    QString advice;
};

// The Game tab's lines, in order: game folder, game INI, archive invalidation,
// script extender, its plugins, 4 GB and start, language plugin, active plugins.
QList<ReportLine> report_lines(const GameReport &report);

} // namespace ozmarel
