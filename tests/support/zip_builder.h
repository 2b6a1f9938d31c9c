#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// Writes ZIP archives byte by byte for tests, so a test can make exactly the
// archive that shows a fault: any method, flag, name bytes or CRC.
struct ZipMember {
    QByteArray name;            // raw name bytes as stored
    QByteArray data;            // uncompressed contents
    quint16 method = 8;         // 0 stored, 8 deflate, 12 bzip2, 14 LZMA; others are stored raw
    bool utf8_name = false;     // general-purpose flag bit 11
    bool encrypted = false;     // flag bit 0 (the data is left as is)
    bool symlink = false;       // Unix mode S_IFLNK in the external attributes
    bool msdos_folder = false;  // the MS-DOS folder attribute, whatever the name
    std::optional<quint32> crc; // the CRC-32 to store instead of the real one
    std::optional<quint32> size; // the uncompressed size to record instead of the real one
    QByteArray extra;           // extra fields as stored, in both headers
};
// Declared here, not in the suites that use it as test data: a type's
// metatype may be declared only once in a file that compiles several suites.
Q_DECLARE_METATYPE(ZipMember)

// A member of that name and contents, packed with method.
ZipMember zip_member(const QByteArray &name, const QByteArray &data, quint16 method = 8);

QByteArray build_zip(const QList<ZipMember> &members);
bool write_zip(const QString &path, const QList<ZipMember> &members); // creates parent folders
