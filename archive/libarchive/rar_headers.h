#pragma once

#include "core/result.h"

#include <QList>
#include <QString>

#include <optional>

namespace ozmarel {

enum class RarVersion {
    Rar4, // RAR 1.5 to 4.x: "Rar!\x1A\x07\x00"
    Rar5, // "Rar!\x1A\x07\x01\x00"
};

// One file header: an entry, or the piece of an entry's data one volume holds.
struct RarFileHeader {
    bool split_before = false; // the data began in the volume before
    bool split_after = false;  // the data runs on into the next volume
    bool encrypted = false;
    bool solid = false;        // RAR 4: packed on from the file before it
    bool stored = false;       // kept without compression
    bool folder = false;
    std::optional<quint32> crc; // of the data; of the whole file in its last piece
    quint64 size = 0;           // unpacked size of the whole file
};

// What the headers of one RAR file, an archive or one volume of a set, say.
// libarchive reads the data; these headers tell what it does not: whether a
// set is complete, whether an entry is encrypted, and the CRC-32 of stored
// entries, which libarchive 3.6 leaves unchecked.
struct RarHeaders {
    RarVersion version = RarVersion::Rar5;
    bool volume = false;            // one volume of a multi-volume set
    bool first_volume = true;       // as far as the headers tell
    bool new_numbering = true;      // volumes named NAME.partN.rar; always so in RAR 5
    std::optional<quint64> volume_number; // 0 for the first volume, when recorded
    bool headers_encrypted = false; // nothing after the main header can be read
    bool end_found = false;         // the end-of-archive header was reached
    bool more_volumes = false;      // ... and it says another volume follows
    QList<RarFileHeader> files;     // in the order they stand
};

// Reads every header of the RAR file at path, skipping the data. Fails when
// the file is no RAR archive, or its headers are damaged or cut off.
Result<RarHeaders> read_rar_headers(const QString &path);

} // namespace ozmarel
