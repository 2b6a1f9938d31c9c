#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// New Vegas saves written by the tests: the header, a screenshot and the
// plugin list, then a few bytes standing for the game's state.
struct SaveContent {
    QByteArray player_name = "Courier"; // Windows-1252 bytes, as the game writes them
    QByteArray karma_title = "Wanderer";
    quint32 level = 5;
    QByteArray location = "Goodsprings";
    QByteArray play_time = "001.45.28";
    quint32 width = 4;
    quint32 height = 2;
    quint32 save_number = 1;
    QStringList plugins{QStringLiteral("FalloutNV.esm")};
    bool fallout_3 = false; // Fallout 3's layout: no language field, form version 0x15
};

// The screenshot's bytes for a width and height: a gradient, so rows can be told apart.
QByteArray save_screenshot_bytes(quint32 width, quint32 height);

QByteArray save_bytes(const SaveContent &content);

// Writes the save into folder (made when missing), with its modification time
// in seconds since the epoch when modified is not 0; returns its path.
QString write_save(const QString &folder, const QString &file_name, const SaveContent &content, qint64 modified = 0);
