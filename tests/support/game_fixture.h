#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Plugins and game folders made by the tests themselves.

// A plugin as the game's editor writes one: a TES4 record (flags, HEDR, CNAM,
// each master as MAST and DATA) followed by an empty GRUP. Names are written
// in Windows-1252 (Latin-1 in these tests).
QByteArray plugin_bytes(bool master, const QStringList &masters = {});

// A Steam library under root holding the game, and, when with_prefix is set,
// the game's FalloutNV folder in its Proton prefix.
struct FakeGame {
    QString library;
    QString game_folder;    // <library>/steamapps/common/Fallout New Vegas
    QString data_folder;    // <game folder>/Data
    QString plugins_folder; // the Proton prefix's FalloutNV folder, whether made or not

    QString plugins_file() const { return plugins_folder + QStringLiteral("/plugins.txt"); }
    QString load_order_file() const { return plugins_folder + QStringLiteral("/loadorder.txt"); }
};
FakeGame make_fake_game(const QString &root, bool with_prefix = true);

// Writes a plugin into data_folder with the given modification time (seconds
// since the epoch; 0 leaves it as written).
bool write_plugin(const QString &data_folder, const QString &name, bool master,
                  const QStringList &masters = {}, qint64 modified = 0);
bool set_modified(const QString &path, qint64 seconds);
qint64 modified_seconds(const QString &path);

// Writes plugins described as "NAME|FLAGS|MINUTE|MASTER,MASTER" into the game's
// Data, and plugins.txt (after comments) when its folder exists. FLAGS: m for
// the master flag, d for a damaged header, a for listed in plugins.txt. MINUTE
// sets the modification time, minutes after a fixed day.
bool write_plugins(const FakeGame &game, const QStringList &described, const QByteArray &comments = {});

// What the plugins command prints for the game, or its exit code and output
// when that is not 0.
QString plugins_listing(const QString &game_folder);

// What the Success box adds after an installation that wrote plugins into
// game_folder when the game's plugins file cannot be found.
QString plugins_not_activated_note(const QString &game_folder);
