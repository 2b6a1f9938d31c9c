#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace ozmarel {

// Steam's KeyValues text files (libraryfolders.vdf, appmanifest_*.acf).

// One entry: a key with either a text value or a block of entries. Entries keep
// the order and the duplicates of the file.
struct VdfEntry {
    QString key;
    QString text;
    std::vector<VdfEntry> block;
    bool is_block = false;

    // The first entry of this block with that key. Steam itself ignores the case
    // of keys, and its files are not consistent about it ("path"/"Path").
    const VdfEntry *find(const QString &wanted) const;
};

// Files larger than this are refused rather than read: real ones are a few KiB.
constexpr qint64 kVdfMaxFileBytes = 4 * 1024 * 1024;

// Parses KeyValues text into a block holding its top-level entries. Refuses
// binary data, unbalanced braces, keys without values, and nesting or entry
// counts far beyond anything Steam writes.
Result<VdfEntry> parse_vdf(const QByteArray &text);

// Reads and parses the regular file at path (never a pipe or a device).
Result<VdfEntry> read_vdf_file(const QString &path);

} // namespace ozmarel
