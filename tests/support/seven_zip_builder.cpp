/*
 * Assembles a 7z archive of uncompressed entries in memory. The contents are joined into one
 * packed area, then a header describes the streams and the files, and a start header in front
 * gives the position, size and CRC of that header. Streams are matched to files purely by order,
 * so the parts of the code that walk the entries must agree on which of them have a stream.
 */
#include "support/seven_zip_builder.h"
#include "support/little_endian.h"

#include <zlib.h>

#include <QString>
#include <QtEndian>

namespace {

// Property IDs of the header.
constexpr quint8 kEnd = 0x00;
constexpr quint8 kHeader = 0x01;
constexpr quint8 kMainStreamsInfo = 0x04;
constexpr quint8 kFilesInfo = 0x05;
constexpr quint8 kPackInfo = 0x06;
constexpr quint8 kUnpackInfo = 0x07;
constexpr quint8 kSubStreamsInfo = 0x08;
constexpr quint8 kSize = 0x09;
constexpr quint8 kCrc = 0x0A;
constexpr quint8 kFolder = 0x0B;
constexpr quint8 kCodersUnpackSize = 0x0C;
constexpr quint8 kEmptyStream = 0x0E;
constexpr quint8 kEmptyFile = 0x0F;
constexpr quint8 kName = 0x11;
constexpr quint8 kWinAttributes = 0x15;

constexpr quint32 kDosFolder = 0x10;
constexpr quint32 kDosArchive = 0x20;
constexpr quint32 kUnixExtension = 0x8000; // the high 16 bits hold a Unix mode

// 7z's NUMBER: the count of leading one bits in the first byte tells how many
// little-endian bytes follow; the first byte's other bits are the highest.
void put_number(QByteArray &out, quint64 value)
{
    for (int extra = 0; extra < 8; ++extra) {
        const int high_bits = 7 - extra;
        if (value >> (8 * extra) < (quint64(1) << high_bits)) {
            const quint8 marker = quint8(0xFF << (8 - extra));
            out.append(char(marker | quint8(value >> (8 * extra))));
            for (int i = 0; i < extra; ++i)
                out.append(char(quint8(value >> (8 * i))));
            return;
        }
    }
    // Reached from 2^56 upwards, when the first byte is all marker and the eight bytes of the
    // value follow.
    out.append(char(0xFF));
    put64(out, value);
}

quint32 crc_of(const QByteArray &bytes)
{
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                         uInt(bytes.size())));
}

// Folders and empty files take no place in the packed area. They are described by the empty-stream
// bits in files_info instead.
bool has_stream(const SevenZipEntry &entry)
{
    return !entry.folder && !entry.data.isEmpty();
}

// A vector of bits, the first in the highest bit of the first byte.
QByteArray bits(const QList<bool> &values)
{
    QByteArray out((values.size() + 7) / 8, '\0');
    for (int i = 0; i < values.size(); ++i)
        if (values[i])
            out[i / 8] = char(quint8(out[i / 8]) | (0x80 >> (i % 8)));
    return out;
}

// The size in front lets a reader step over a property it does not know.
void put_property(QByteArray &out, quint8 id, const QByteArray &data)
{
    out.append(char(id));
    put_number(out, quint64(data.size()));
    out.append(data);
}

// Describes the packed area, with a 7z folder of its own for each entry that has a stream. Sizes,
// folders, unpacked sizes and digests are collected in one pass so that their order stays the
// same.
QByteArray streams_info(const QList<SevenZipEntry> &entries)
{
    QByteArray sizes;
    QByteArray folders;
    QByteArray unpacked;
    QByteArray digests(1, '\x01'); // all defined
    int count = 0;
    for (const SevenZipEntry &entry : entries) {
        if (!has_stream(entry))
            continue;
        ++count;
        put_number(sizes, quint64(entry.data.size()));
        folders.append("\x01\x01\x00", 3); // one coder; its ID is one byte long: 0, Copy
        // An override changes the unpacked size alone; the packed size and the CRC still match the
        // stored bytes.
        put_number(unpacked, entry.size.value_or(quint64(entry.data.size())));
        put32(digests, crc_of(entry.data));
    }
    QByteArray out;
    out.append(char(kMainStreamsInfo));
    out.append(char(kPackInfo));
    put_number(out, 0); // the packed streams start right after the signature header
    put_number(out, quint64(count));
    out.append(char(kSize));
    out.append(sizes);
    out.append(char(kEnd));
    out.append(char(kUnpackInfo));
    out.append(char(kFolder));
    put_number(out, quint64(count));
    out.append(char(0)); // not external
    out.append(folders);
    out.append(char(kCodersUnpackSize));
    out.append(unpacked);
    out.append(char(kEnd));
    // One file a folder, so just the CRC-32 of each.
    out.append(char(kSubStreamsInfo));
    out.append(char(kCrc));
    out.append(digests);
    out.append(char(kEnd));
    // The end mark before this closes the substreams part; this one closes the streams information
    // as a whole.
    out.append(char(kEnd));
    return out;
}

QByteArray files_info(const QList<SevenZipEntry> &entries)
{
    QList<bool> empty_stream;
    QList<bool> empty_file;
    QByteArray names(1, '\0'); // not external
    QByteArray attributes("\x01\x00", 2); // all defined, not external
    for (const SevenZipEntry &entry : entries) {
        empty_stream << !has_stream(entry);
        // This vector has a bit for each entry without a stream, not for each entry. A folder, a
        // file with contents and an empty file give the empty-stream bits 1 0 1 and the empty-file
        // bits 0 1.
        if (!has_stream(entry))
            empty_file << !entry.folder;
        const QString name = QString::fromUtf8(entry.name);
        names.append(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
        names.append(2, '\0');
        quint32 attribute = entry.folder ? kDosFolder : kDosArchive;
        // The mode goes into the high half, so 0100644 (0x81A4) on a file gives 0x81A48020. A mode
        // of 0 leaves plain DOS attributes.
        if (entry.unix_mode != 0)
            attribute |= kUnixExtension | (entry.unix_mode << 16);
        put32(attributes, attribute);
    }
    QByteArray out;
    out.append(char(kFilesInfo));
    put_number(out, quint64(entries.size()));
    // With contents in every entry both vectors are left out, and a reader then takes each file to
    // have a stream.
    if (empty_stream.contains(true)) {
        put_property(out, kEmptyStream, bits(empty_stream));
        put_property(out, kEmptyFile, bits(empty_file));
    }
    put_property(out, kName, names);
    put_property(out, kWinAttributes, attributes);
    out.append(char(kEnd));
    return out;
}

} // namespace

QByteArray build_seven_zip(const QList<SevenZipEntry> &entries)
{
    QByteArray packed;
    for (const SevenZipEntry &entry : entries)
        if (has_stream(entry))
            packed.append(entry.data);
    QByteArray header(1, char(kHeader));
    // Entries that are all folders or empty files have no packed streams, so that section is
    // skipped; an empty list leaves just the header's opening and end marks.
    if (!packed.isEmpty())
        header.append(streams_info(entries));
    if (!entries.isEmpty())
        header.append(files_info(entries));
    header.append(char(kEnd));

    // Built last because it needs the finished header's size and CRC. The signature header is 32
    // bytes: 8 of signature and version, 4 of CRC over these 20, and the 20 themselves. The
    // header's position is counted from its end.
    QByteArray start;
    put64(start, quint64(packed.size())); // where the header starts, after the signature header
    put64(start, quint64(header.size()));
    put32(start, crc_of(header));
    QByteArray archive("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    put32(archive, crc_of(start));
    return archive + start + packed + header;
}
