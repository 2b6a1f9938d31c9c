#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ozmarel {

// plugins.txt: the plugins the game loads, one name a line, in Windows-1252
// with CRLF line ends. The game ignores lines starting with "#"; other tools
// leave notes there, so they are kept.
struct PluginsFile {
    QList<QByteArray> comments; // the "#" lines, byte for byte, without their line ends
    QStringList active;         // the listed names, in the order listed
};

// A plugin's name as names are compared: the game ignores case.
inline QString folded(const QString &name)
{
    return name.toCaseFolded();
}

// The game loads no more than this many plugins.
constexpr int kMostActivePlugins = 255;

// Reads the text of plugins.txt: LF or CRLF line ends, blank lines skipped,
// names trimmed, a UTF-8 byte-order mark at the start ignored.
PluginsFile parse_plugins_file(const QByteArray &bytes);

// A file that does not exist reads as an empty list: the game has not written one yet.
Result<PluginsFile> read_plugins_file(const QString &path);

// The comments first, then the names, each line ending in CRLF. Fails on a name
// that has no Windows-1252 form and on more than kMostActivePlugins names.
Result<QByteArray> plugins_file_bytes(const PluginsFile &file);
Status write_plugins_file(const QString &path, const PluginsFile &file);

// loadorder.txt, for other tools: every plugin in load order, UTF-8, CRLF line ends.
QByteArray load_order_file_bytes(const QStringList &names);
Status write_load_order_file(const QString &path, const QStringList &names);

// Writes a temporary file beside path and renames it into place, so a reader
// sees either the old file or the new one, never part of one. A symbolic link
// at path is replaced, never written through.
Status replace_file(const QString &path, const QByteArray &bytes);

} // namespace ozmarel
