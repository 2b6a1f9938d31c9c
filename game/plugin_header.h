#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ozmarel {

// What the game needs to know about a plugin before loading it: the TES4 record
// at the start of every .esm and .esp file.
struct PluginHeader {
    bool master = false;  // the record's flag 0x1: the game loads it with the masters
    QStringList masters;  // the MAST subrecords, in the order the plugin lists them
};

// The TES4 record header is 24 bytes in this game (type, data size, flags, form
// ID, version control and two 16-bit fields); the subrecords follow it.
constexpr int kRecordHeaderSize = 24;

// Reads the header from the first bytes of a plugin. A header that is damaged
// or cut short gives a failure saying what is wrong with it.
Result<PluginHeader> parse_plugin_header(const QByteArray &bytes);

// Reads only the TES4 record from the start of the file at path.
Result<PluginHeader> read_plugin_header(const QString &path);

// The same from a file open for reading; it is read from its start, whatever its offset.
Result<PluginHeader> read_plugin_header(int descriptor);

// Why a plugin could not be opened or read, from errno.
Failure plugin_read_failure(int error);

} // namespace ozmarel
