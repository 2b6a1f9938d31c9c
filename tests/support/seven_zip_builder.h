#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <optional>

// Writes 7z archives byte by byte for tests that need what the 7z tool never
// writes: names that climb out of the target, sizes that the data does not
// have, links to anywhere. Every file with data is its own folder of the Copy
// coder (no compression) with the CRC-32 of its data; the header is not
// compressed. Archives
// from the 7z tool itself are made by running it.

struct SevenZipEntry {
    QByteArray name;              // UTF-8, stored as the format's UTF-16
    QByteArray data;              // a file's contents, or a link's target
    bool folder = false;
    quint32 unix_mode = 0;        // a Unix type and mode in the attributes' high half,
                                  // such as 0120777 for a symbolic link to data
    std::optional<quint64> size;  // the unpacked size to record instead of the real one
};
// Declared here, not in the suites that use it as test data: a type's
// metatype may be declared only once in a file that compiles several suites.
Q_DECLARE_METATYPE(SevenZipEntry)

QByteArray build_seven_zip(const QList<SevenZipEntry> &entries);
