#pragma once

#include <QByteArray>
#include <QList>

namespace ozmarel {

// Bethesda's archives (BSA) as Fallout 3 and New Vegas read them: version 104,
// names kept, nothing compressed. Nothing in Debian writes them; this is the
// small part of the format the program needs.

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

} // namespace ozmarel
