#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// Writes RAR archives of stored (uncompressed) entries byte by byte for tests,
// from the public notes on the two formats: RAR 4 (the format of RAR 2.9 to
// 4.x, "Rar!\x1A\x07\x00") and RAR 5 ("Rar!\x1A\x07\x01\x00"). Single archives
// and sets of volumes, where an entry's data may run on from one volume into
// the next.

enum class RarFormat { Rar4, Rar5 };
// Declared here, not in the suites that use it as test data: a type's
// metatype may be declared only once in a file that compiles several suites.
Q_DECLARE_METATYPE(RarFormat)

// How a RAR 4 header stores a name. RAR 5 names are always UTF-8.
enum class Rar4Name {
    Auto,    // Plain for an all-ASCII name, else Encoded: what RAR itself writes
    Plain,   // the bytes as given, without the Unicode flag
    Utf8,    // the Unicode flag, and the name as UTF-8 with no zero byte in it
    Encoded, // the Unicode flag, an ASCII stand-in, a zero byte, then the name
             // in RAR's compact UTF-16 encoding
};
Q_DECLARE_METATYPE(Rar4Name)

struct RarEntry {
    QByteArray name;       // UTF-8; components joined by "/" (or "\" in RAR 4, as Windows writes)
    QByteArray data;       // the file's contents, or the link's target
    bool folder = false;   // a trailing "/" on the name is dropped
    bool symlink = false;  // a Unix symbolic link to data: RAR 5 keeps the target in a
                           // redirection record, RAR 4 as the data of a Unix S_IFLNK entry
    bool bad_crc = false;  // records a data CRC-32 that the contents do not have
    bool encrypted = false; // marked encrypted (the data is left as is)
    std::optional<quint64> size; // the unpacked size to record instead of the real one
    Rar4Name rar4_name = Rar4Name::Auto;
};
Q_DECLARE_METATYPE(RarEntry)

struct RarLayout {
    RarFormat format = RarFormat::Rar5;
    // 0 for one archive. Otherwise a set of volumes, each holding at most this
    // many bytes of entry data (headers not counted); an entry that does not fit
    // the room left is split, its data running on into the next volume.
    int data_per_volume = 0;
    // RAR 4 volumes named name.rar, name.r00, name.r01 ... rather than
    // name.part1.rar, name.part2.rar ...; RAR 5 has only the latter.
    bool old_style_names = false;
    // Made on Windows: DOS attributes and host system Windows. Symbolic links
    // are always Unix entries.
    bool windows_host = false;
    // Headers marked encrypted: the main header's flag in RAR 4, an archive
    // encryption header before the main header in RAR 5 (nothing is encrypted).
    bool encrypted_headers = false;
};
Q_DECLARE_METATYPE(RarLayout)

// One archive holding every entry.
QByteArray build_rar(const QList<RarEntry> &entries, RarFormat format = RarFormat::Rar5);

// The volumes, in order; one when layout.data_per_volume is 0.
QList<QByteArray> build_rar_volumes(const QList<RarEntry> &entries, const RarLayout &layout);

// The file names of count volumes of the set called base (e.g. "mod" gives
// "mod.part1.rar", "mod.part2.rar"; with old-style names "mod.rar", "mod.r00").
// A single archive (data_per_volume 0) is "mod.rar".
QStringList rar_volume_names(const QString &base, int count, const RarLayout &layout);

// Writes the archive or volumes as folder/base...: returns their paths in
// order, or an empty list when one could not be written. Creates folder.
QStringList write_rar(const QString &folder, const QString &base, const QList<RarEntry> &entries,
                      const RarLayout &layout = {});
