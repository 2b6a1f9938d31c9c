#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>

#include <functional>

class QIODevice;

namespace ozmarel {

// Bethesda's archives (BSA) as Fallout 3 and New Vegas read them: version 104,
// with the flags a caller asks for, each file stored or compressed with zlib.
// Nothing in Debian writes them; this is the small part of the format the
// program needs.

// The hash the game finds a folder or a file by. name is lower case with
// backslashes; a file's extension (from its last dot) counts apart from the
// rest, and ".nif", ".kf", ".dds" and ".wav" set bits of their own.
quint64 bsa_folder_hash(const QByteArray &name);
quint64 bsa_file_hash(const QByteArray &name);

struct BsaFile {
    QByteArray name; // without its folder
    QByteArray data;
};

struct BsaFolder {
    QByteArray name; // "textures\\armor", without leading or trailing backslashes
    QList<BsaFile> files;
};

// The archive holding these folders and files, uncompressed, with folder and
// file names kept, each list sorted by hash as the game expects. Names are
// written in lower case with backslashes.
QByteArray bsa_bytes(QList<BsaFolder> folders);

// The archive's flags: the header's archive flags (names kept, compressed by
// default, names embedded before each file's data, ...) and its file flags,
// which say what kinds of files it holds.
struct BsaOptions {
    quint32 archive_flags = 0x1 | 0x2;
    quint16 file_flags = 0;
};

// One file to write: its path inside the archive ("textures\\a.dds", either
// separator, any case), whether its compression is the opposite of the
// archive's default, and where its bytes come from, read only when written.
struct BsaSource {
    QByteArray path;
    bool flip_compression = false;
    std::function<Result<QByteArray>()> read;
};

// Writes the archive of sources to out, which must be able to seek: the
// records first as room, each file's data in hash order, then the records.
// Only one file's bytes are held at a time. Fails for two files of one path,
// a name too long for the format, a file over 1 GiB or an archive over 4 GiB.
Status write_bsa(QIODevice &out, const QList<BsaSource> &sources, const BsaOptions &options);

// The largest file a BSA record can hold.
constexpr qint64 bsa_largest_member() { return qint64(1) << 30; }

} // namespace ozmarel
