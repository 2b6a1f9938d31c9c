#pragma once

#include "archive/libarchive/rar_headers.h"
#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ozmarel {

// A RAR archive as libarchive is to read it: all its volumes, and its entries
// in the order libarchive hands them out, each split entry's pieces merged
// into one (its CRC-32 the whole file's, from the last piece).
struct RarArchive {
    RarVersion version = RarVersion::Rar5;
    QStringList volumes;          // paths, the first first; just path for a single archive
    // The volumes in runs libarchive reads in one go. Its RAR 4 reader stops at
    // the end of a volume that no entry runs on from, so a RAR 4 set is read
    // run by run, each ending there; a RAR 5 set is one run.
    QList<QStringList> runs;
    QList<RarFileHeader> entries;
    bool headers_encrypted = false; // then volumes and entries stop where that began
};

// Reads the headers of the RAR archive at path and, when path is the first
// volume of a set, of the volumes that follow it beside it under the names
// RAR gives them (NAME.part1.rar, NAME.part2.rar ... with any zero padding, or
// NAME.rar, NAME.r00, NAME.r01 ...; the letters' case may differ). Fails for
// a volume other than the first and for a set whose next volume is missing,
// naming the volume to look for.
Result<RarArchive> read_rar_archive(const QString &path);

// The file name of volume index (0 for the first) of the set one of whose
// volumes is called volume_name, counted as NAME.partN.rar (new_numbering) or
// NAME.rar, NAME.r00 ... NAME.r99, NAME.s00 ...; empty when volume_name does
// not fit that scheme.
QString rar_volume_name(const QString &volume_name, int index, bool new_numbering);

} // namespace ozmarel
