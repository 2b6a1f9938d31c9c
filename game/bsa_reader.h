#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace ozmarel {

// The names inside a Bethesda archive (BSA) of version 103 (Oblivion's, which
// many New Vegas mods still carry) or 104 (Fallout 3's and New Vegas's): what
// it holds, not the contents. Every offset and count is checked against the
// bytes there are, so a damaged or foreign archive is refused with the reason.
struct BsaNames {
    quint32 version = 0;
    // "folder\\name" as the archive stores them (lower case, backslashes),
    // folder by folder in the order of its records; "name" for a file at its root.
    QStringList files;
    quint32 flags = 0; // the archive flags
    // Each file's record, in the order of files: its size field as stored
    // (bit 30 turns the default compression around) and its data's offset.
    struct Record {
        quint32 size = 0;
        quint32 offset = 0;
    };
    QVector<Record> records;
};

// How many bytes from the start of an archive hold its names, read from its
// header (its first 36 bytes at least); a failure when it is not an archive
// of version 103 or 104. shown names it in the description.
Result<qint64> bsa_names_length(const QByteArray &header, const QString &shown);

// The names in bytes, the start of an archive up to bsa_names_length() at least.
Result<BsaNames> read_bsa_names(const QByteArray &bytes, const QString &shown);

// The names in the archive at path, reading only the part of it that holds them.
Result<BsaNames> read_bsa_names_file(const QString &path);

// Reads every file of the archive at path, in record order, its compressed
// ones inflated, and gives each with its path ("folder\\name") to each,
// stopping at the first failure each gives. A record that points outside the
// file, a zlib stream that is damaged or inflates to another size than it
// says, and an Xbox archive are refused.
Status read_bsa_members(const QString &path, const std::function<Status(const QString &, const QByteArray &)> &each);

} // namespace ozmarel
