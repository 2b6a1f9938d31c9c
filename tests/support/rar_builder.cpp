/*
 * Turns a list of entries into RAR 4 or RAR 5 archives, in memory or on disk. A plan first cuts
 * the entries' data into pieces and deals them out to volumes; the writer for the chosen format
 * then emits signature, main header, a header with data for each piece, and an end header. Both
 * writers take their data from the same function as the plan, which keeps the planned offsets
 * valid. Header fields are gathered before they are framed, since the frame holds their size and
 * checksum.
 */
#include "support/rar_builder.h"
#include "support/little_endian.h"

#include "support/folder_tree.h"

#include <zlib.h>

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

// The explicit lengths keep the zero byte that ends each signature.
const QByteArray kRar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

constexpr quint32 kUnixTime = 1704110400; // 2024-01-01 12:00:00 UTC
// The same clock reading as kUnixTime in packed DOS form: years since 1980 from bit 25, month from
// bit 21, day from bit 16, hour from bit 11.
constexpr quint32 kDosTime = (quint32(2024 - 1980) << 25) | (1u << 21) | (1u << 16) | (12u << 11);

constexpr quint32 kUnixFileMode = 0100644;
constexpr quint32 kUnixFolderMode = 040755;
constexpr quint32 kUnixLinkMode = 0120777;
constexpr quint32 kDosFileAttribute = 0x20;
constexpr quint32 kDosFolderAttribute = 0x10;

// RAR 4 block types and flags.
constexpr quint8 kRar4MainHeader = 0x73;
constexpr quint8 kRar4FileHeader = 0x74;
constexpr quint8 kRar4EndHeader = 0x7B;
// Flag values repeat because their meaning depends on the block type: 0x0001 is a volume in the
// main header, data continued from before in a file header, and a following volume in the end
// header.
constexpr quint16 kRar4Volume = 0x0001;
constexpr quint16 kRar4NewNumbering = 0x0010;
constexpr quint16 kRar4FirstVolume = 0x0100;
constexpr quint16 kRar4EncryptedHeaders = 0x0080;
constexpr quint16 kRar4Encrypted = 0x0004;
constexpr quint16 kRar4Large = 0x0100;
constexpr quint16 kRar4SplitBefore = 0x0001;
constexpr quint16 kRar4SplitAfter = 0x0002;
// All three bits of the field that otherwise gives the dictionary size; together they mark a
// folder.
constexpr quint16 kRar4Folder = 0x00E0;
constexpr quint16 kRar4Unicode = 0x0200;
constexpr quint16 kRar4LongBlock = 0x8000;
constexpr quint16 kRar4NextVolume = 0x0001;
constexpr quint16 kRar4VolumeNumber = 0x0008;
constexpr quint16 kRar4SkipIfUnknown = 0x4000;
constexpr quint8 kRar4HostWin32 = 2;
constexpr quint8 kRar4HostUnix = 3;
constexpr quint8 kRar4Version = 20;
constexpr quint8 kRar4Store = 0x30;

// RAR 5 header types and flags.
constexpr quint64 kRar5MainHeader = 1;
constexpr quint64 kRar5FileHeader = 2;
constexpr quint64 kRar5EndHeader = 5;
constexpr quint64 kRar5EncryptionHeader = 4;
// This and kRar5Redirection are record types inside a file header's extra area, numbered apart
// from the header types above.
constexpr quint64 kRar5FileEncryption = 1;
constexpr quint64 kRar5ExtraArea = 0x0001;
constexpr quint64 kRar5DataArea = 0x0002;
constexpr quint64 kRar5SplitBefore = 0x0008;
constexpr quint64 kRar5SplitAfter = 0x0010;
constexpr quint64 kRar5Volume = 0x0001;
constexpr quint64 kRar5VolumeNumber = 0x0002;
constexpr quint64 kRar5NotLastVolume = 0x0001;
constexpr quint64 kRar5Folder = 0x0001;
constexpr quint64 kRar5HasTime = 0x0002;
constexpr quint64 kRar5HasCrc = 0x0004;
constexpr quint64 kRar5Redirection = 5;
constexpr quint64 kRar5UnixSymlink = 1;
constexpr quint64 kRar5HostWindows = 0;
constexpr quint64 kRar5HostUnix = 1;

void put8(QByteArray &out, quint8 value)
{
    out.append(char(value));
}

// RAR 5's variable-length integer: 7 bits a byte, lowest first, the high bit
// set on every byte but the last.
void put_vint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.append(char(value));
}

QByteArray vint(quint64 value)
{
    QByteArray out;
    put_vint(out, value);
    return out;
}

quint32 crc_of(const QByteArray &bytes)
{
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()),
                         uInt(bytes.size())));
}

// The folder flag in the header already tells folders apart, so one trailing slash is dropped; a
// file's name is left untouched.
QByteArray stored_name(const RarEntry &entry)
{
    return entry.folder && entry.name.endsWith('/') ? entry.name.chopped(1) : entry.name;
}

// The bytes an entry keeps in the data area.
QByteArray data_area(const RarEntry &entry, RarFormat format)
{
    // The contents given for a folder are ignored. A RAR 5 link has no data here because its
    // target goes into the header's extra area.
    if (entry.folder || (entry.symlink && format == RarFormat::Rar5))
        return QByteArray();
    return entry.data;
}

// One entry's header in one volume, with the part of its data stored there.
struct Piece {
    // Index into the entry list the plan was made from; offset and size refer to what data_area
    // returns for that entry.
    int entry = 0;
    int offset = 0;
    int size = 0;
    bool split_before = false; // the data began in an earlier volume
    bool split_after = false;  // the data runs on into the next volume
};
using Volume = QList<Piece>;

// Fills volumes in entry order. With 10 bytes a volume and entries of 6 and 8 bytes, the first
// volume gets all 6 and the first 4 of the second entry, and the next volume gets the other 4 from
// offset 4. The result holds at least one volume, even for an empty list.
QList<Volume> plan_volumes(const QList<RarEntry> &entries, const RarLayout &layout)
{
    QList<Volume> volumes{Volume()};
    const qint64 capacity =
        layout.data_per_volume > 0 ? layout.data_per_volume : std::numeric_limits<qint64>::max();
    qint64 room = capacity;
    for (int index = 0; index < entries.size(); ++index) {
        const int size = data_area(entries[index], layout.format).size();
        // An entry without data still needs a header. It takes no room, so it joins the current
        // volume even when that is full.
        if (size == 0) {
            volumes.last() << Piece{index, 0, 0, false, false};
            continue;
        }
        for (int offset = 0; offset < size;) {
            // A volume is opened only once there are bytes to put in it, so data that exactly
            // fills the last volume leaves no empty one behind.
            if (room == 0) {
                volumes << Volume();
                room = capacity;
            }
            const int taken = int(std::min<qint64>(room, size - offset));
            volumes.last() << Piece{index, offset, taken, offset > 0, offset + taken < size};
            offset += taken;
            room -= taken;
        }
    }
    return volumes;
}

// What the data CRC-32 field holds: for a piece the data runs on from, the CRC
// of that piece, as RAR checks each volume; otherwise the CRC of the whole data.
quint32 recorded_crc(const RarEntry &entry, const Piece &piece, const QByteArray &data)
{
    if (piece.split_after)
        return crc_of(data.mid(piece.offset, piece.size));
    const quint32 crc = crc_of(data);
    // The wrong checksum goes to the piece that ends the data; pieces that run on keep their
    // correct one.
    return entry.bad_crc ? ~crc : crc;
}

quint32 attributes(const RarEntry &entry, const RarLayout &layout)
{
    // Links are tested first because they stay Unix entries even with windows_host, and the file
    // type bits of this mode are what mark a RAR 4 link.
    if (entry.symlink)
        return kUnixLinkMode;
    if (layout.windows_host)
        return entry.folder ? kDosFolderAttribute : kDosFileAttribute;
    return entry.folder ? kUnixFolderMode : kUnixFileMode;
}

// ---- RAR 4

bool is_ascii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
}

// RAR's compact UTF-16 name: a high byte, then groups of up to four characters,
// each group led by a byte of four 2-bit codes. Code 0 is a character below
// 0x100 in one byte, code 2 any UTF-16 unit in two bytes, low byte first.
QByteArray encoded_unicode_name(const QString &name)
{
    QByteArray out;
    put8(out, 0); // the high byte code 1 would use
    for (int start = 0; start < name.size(); start += 4) {
        quint8 codes = 0;
        QByteArray group;
        for (int i = 0; i < 4; ++i) {
            // Shifting comes before the end check so that a short last group still has its first
            // character's code in the top two bits.
            codes <<= 2;
            if (start + i >= name.size())
                continue;
            const ushort unit = name[start + i].unicode();
            if (unit < 0x100) {
                put8(group, quint8(unit));
            } else {
                codes |= 2;
                put16(group, unit);
            }
        }
        put8(out, codes);
        out.append(group);
    }
    return out;
}

// Returns the bytes for the name field and tells through unicode whether the header needs the
// Unicode flag. The Utf8 form returns the same bytes as Plain; the flag alone makes the
// difference.
QByteArray rar4_name_field(const RarEntry &entry, bool *unicode)
{
    const QByteArray name = stored_name(entry);
    Rar4Name form = entry.rar4_name;
    if (form == Rar4Name::Auto)
        form = is_ascii(name) ? Rar4Name::Plain : Rar4Name::Encoded;
    *unicode = form != Rar4Name::Plain;
    if (form != Rar4Name::Encoded)
        return name;
    const QString text = QString::fromUtf8(name);
    QByteArray stand_in;
    for (const QChar c : text)
        stand_in.append(c.unicode() < 0x80 ? char(c.unicode()) : '_');
    return stand_in + '\0' + encoded_unicode_name(text);
}

// A block: CRC-16 (the low half of the CRC-32 of the rest of the header),
// type, flags, header size, then the type's own fields.
QByteArray rar4_block(quint8 type, quint16 flags, const QByteArray &fields)
{
    QByteArray header;
    put8(header, type);
    put16(header, flags);
    // The 7 counts CRC (2), type (1), flags (2) and this size (2). Data behind the header is not
    // included.
    put16(header, quint16(7 + fields.size()));
    header.append(fields);
    QByteArray block;
    put16(block, quint16(crc_of(header) & 0xFFFF));
    return block + header;
}

// Writes one piece as a file block followed by its bytes. The flags are settled before the fields,
// because kRar4Large decides whether the two high size halves are present.
QByteArray rar4_file(const RarEntry &entry, const Piece &piece, const RarLayout &layout)
{
    const QByteArray data = data_area(entry, RarFormat::Rar4);
    bool unicode = false;
    const QByteArray name = rar4_name_field(entry, &unicode);
    // Marks a block with data behind it, whose length is the first field after the common header;
    // a reader needs it to find the next block.
    quint16 flags = kRar4LongBlock;
    if (piece.split_before)
        flags |= kRar4SplitBefore;
    if (piece.split_after)
        flags |= kRar4SplitAfter;
    if (entry.folder)
        flags |= kRar4Folder;
    if (unicode)
        flags |= kRar4Unicode;
    if (entry.encrypted)
        flags |= kRar4Encrypted;
    // An override changes just the recorded size, not the data. A size of 0x100000005 sets
    // kRar4Large and is stored as low half 5 and high half 1.
    const quint64 size = entry.size.value_or(quint64(data.size()));
    if (size > 0xFFFFFFFFu)
        flags |= kRar4Large;
    QByteArray fields;
    // The packed size is that of this piece, while the unpacked size next to it is that of the
    // whole entry and repeats in each volume.
    put32(fields, quint32(piece.size));
    put32(fields, quint32(size));
    // The host system tells a reader how to take the attributes, so a link with its Unix mode has
    // to name Unix.
    put8(fields, layout.windows_host && !entry.symlink ? kRar4HostWin32 : kRar4HostUnix);
    put32(fields, entry.folder ? 0 : recorded_crc(entry, piece, data));
    put32(fields, kDosTime);
    put8(fields, kRar4Version);
    put8(fields, kRar4Store);
    put16(fields, quint16(name.size()));
    put32(fields, attributes(entry, layout));
    if (flags & kRar4Large) {
        put32(fields, 0); // high half of the packed size
        put32(fields, quint32(size >> 32));
    }
    fields.append(name);
    return rar4_block(kRar4FileHeader, flags, fields) + data.mid(piece.offset, piece.size);
}

QByteArray rar4_volume(const QList<RarEntry> &entries, const Volume &volume, int index, int count,
                       const RarLayout &layout)
{
    // Set membership follows from the layout, not from the count: a set whose data fits one volume
    // still carries the volume flags.
    const bool in_set = layout.data_per_volume > 0;
    quint16 main_flags = layout.encrypted_headers ? kRar4EncryptedHeaders : 0;
    if (in_set) {
        main_flags |= kRar4Volume;
        if (index == 0)
            main_flags |= kRar4FirstVolume;
        // Has to agree with the naming scheme in rar_volume_names, since readers use this flag to
        // work out the next file's name.
        if (!layout.old_style_names)
            main_flags |= kRar4NewNumbering;
    }
    QByteArray out = kRar4Signature;
    out += rar4_block(kRar4MainHeader, main_flags, QByteArray(6, '\0'));
    for (const Piece &piece : volume)
        out += rar4_file(entries[piece.entry], piece, layout);
    quint16 end_flags = kRar4SkipIfUnknown;
    QByteArray end_fields;
    if (in_set) {
        end_flags |= kRar4VolumeNumber;
        // Volume numbers count from 0 here, while the part numbers in file names count from 1.
        put16(end_fields, quint16(index));
        if (index + 1 < count)
            end_flags |= kRar4NextVolume;
    }
    return out + rar4_block(kRar4EndHeader, end_flags, end_fields);
}

// ---- RAR 5

// A header: CRC-32 of everything after it, the size of what follows the size
// field, then type, flags and the type's own fields (body starts at the type).
QByteArray rar5_header(const QByteArray &body)
{
    const QByteArray sized = vint(quint64(body.size())) + body;
    QByteArray header;
    put32(header, crc_of(sized));
    return header + sized;
}

// A record for the extra area. Its size counts type and data but not itself: type 5 with 4 bytes
// of data is led by the size 5.
QByteArray rar5_record(quint64 type, const QByteArray &data)
{
    const QByteArray typed = vint(type) + data;
    return vint(quint64(typed.size())) + typed;
}

QByteArray rar5_symlink_record(const RarEntry &entry)
{
    QByteArray data;
    put_vint(data, kRar5UnixSymlink);
    put_vint(data, 0); // flags: the target is no folder
    put_vint(data, quint64(entry.data.size()));
    data.append(entry.data);
    return rar5_record(kRar5Redirection, data);
}

// Encryption version 0 (AES-256), no flags, 2^15 key rounds, then salt and
// initialization vector.
QByteArray rar5_encryption_fields()
{
    QByteArray data;
    put_vint(data, 0);
    put_vint(data, 0);
    put8(data, 15);
    // A fixed 16-byte salt ends the shared fields. A file's encryption record has its 16-byte
    // initialization vector added by rar5_file; the archive encryption header goes without one.
    data.append(QByteArray(16, '\x5a'));
    return data;
}

QByteArray rar5_file(const RarEntry &entry, const Piece &piece, const RarLayout &layout)
{
    const QByteArray data = data_area(entry, RarFormat::Rar5);
    QByteArray extra = entry.symlink ? rar5_symlink_record(entry) : QByteArray();
    if (entry.encrypted)
        extra += rar5_record(kRar5FileEncryption, rar5_encryption_fields() + QByteArray(16, '\x17'));
    const QByteArray name = stored_name(entry);
    // Set even when the piece is empty, so the data size field below is written in every case,
    // with 0 for folders and links.
    quint64 flags = kRar5DataArea;
    if (!extra.isEmpty())
        flags |= kRar5ExtraArea;
    if (piece.split_before)
        flags |= kRar5SplitBefore;
    if (piece.split_after)
        flags |= kRar5SplitAfter;
    QByteArray body;
    put_vint(body, kRar5FileHeader);
    put_vint(body, flags);
    // Must follow the same condition as kRar5ExtraArea, and come before the data size; otherwise a
    // reader takes one size for the other.
    if (!extra.isEmpty())
        put_vint(body, quint64(extra.size()));
    put_vint(body, quint64(piece.size));
    // These two flags announce the time and CRC fields written below, so folders have a CRC field
    // too, holding 0.
    put_vint(body, (entry.folder ? kRar5Folder : 0) | kRar5HasTime | kRar5HasCrc);
    // A link records the length of its target as unpacked size, although its data area is empty.
    put_vint(body, entry.size.value_or(quint64(entry.symlink ? entry.data.size() : data.size())));
    put_vint(body, attributes(entry, layout));
    put32(body, kUnixTime);
    put32(body, entry.folder ? 0 : recorded_crc(entry, piece, data));
    put_vint(body, 0); // compression: version 0, stored
    put_vint(body, layout.windows_host && !entry.symlink ? kRar5HostWindows : kRar5HostUnix);
    put_vint(body, quint64(name.size()));
    body.append(name);
    // The extra area closes the header and is covered by its size and CRC; the piece's data is
    // added outside both.
    body.append(extra);
    return rar5_header(body) + data.mid(piece.offset, piece.size);
}

QByteArray rar5_volume(const QList<RarEntry> &entries, const Volume &volume, int index, int count,
                       const RarLayout &layout)
{
    const bool in_set = layout.data_per_volume > 0;
    QByteArray main;
    put_vint(main, kRar5MainHeader);
    put_vint(main, 0); // header flags
    // The first volume leaves its number out. Later ones set kRar5VolumeNumber and write the
    // index, so the second volume says 1; flag and field must go together.
    put_vint(main, in_set ? kRar5Volume | (index > 0 ? kRar5VolumeNumber : 0) : 0);
    if (in_set && index > 0)
        put_vint(main, quint64(index));
    QByteArray out = kRar5Signature;
    // Stands before the main header because it announces that the headers after it are encrypted.
    if (layout.encrypted_headers) {
        QByteArray encryption;
        put_vint(encryption, kRar5EncryptionHeader);
        put_vint(encryption, 0); // header flags
        out += rar5_header(encryption + rar5_encryption_fields());
    }
    out += rar5_header(main);
    for (const Piece &piece : volume)
        out += rar5_file(entries[piece.entry], piece, layout);
    QByteArray end;
    put_vint(end, kRar5EndHeader);
    put_vint(end, 0); // header flags
    put_vint(end, index + 1 < count ? kRar5NotLastVolume : 0);
    return out + rar5_header(end);
}

} // namespace

QByteArray build_rar(const QList<RarEntry> &entries, RarFormat format)
{
    RarLayout layout;
    layout.format = format;
    // The default layout asks for a single archive, and the plan holds one volume even without
    // entries, so there is a first element to take.
    return build_rar_volumes(entries, layout).constFirst();
}

QList<QByteArray> build_rar_volumes(const QList<RarEntry> &entries, const RarLayout &layout)
{
    const QList<Volume> volumes = plan_volumes(entries, layout);
    QList<QByteArray> built;
    for (int index = 0; index < volumes.size(); ++index)
        built << (layout.format == RarFormat::Rar4
                      ? rar4_volume(entries, volumes[index], index, volumes.size(), layout)
                      : rar5_volume(entries, volumes[index], index, volumes.size(), layout));
    return built;
}

QStringList rar_volume_names(const QString &base, int count, const RarLayout &layout)
{
    QStringList names;
    if (layout.data_per_volume <= 0)
        return QStringList{base + QStringLiteral(".rar")};
    const bool old_style = layout.old_style_names && layout.format == RarFormat::Rar4;
    // Part numbers are padded to the width of the highest one, so 12 volumes run from part01 to
    // part12 and sort in order by name.
    const int digits = QString::number(count).size();
    for (int index = 0; index < count; ++index) {
        if (!old_style)
            names << QStringLiteral("%1.part%2.rar").arg(base).arg(index + 1, digits, 10, QLatin1Char('0'));
        else if (index == 0)
            names << base + QStringLiteral(".rar");
        else // .r00 to .r99, then .s00 to .s99 ...
            names << QStringLiteral("%1.%2%3")
                         .arg(base)
                         .arg(QChar('r' + (index - 1) / 100))
                         .arg((index - 1) % 100, 2, 10, QLatin1Char('0'));
    }
    return names;
}

QStringList write_rar(const QString &folder, const QString &base, const QList<RarEntry> &entries,
                      const RarLayout &layout)
{
    const QList<QByteArray> volumes = build_rar_volumes(entries, layout);
    const QStringList names = rar_volume_names(base, volumes.size(), layout);
    QStringList paths;
    for (int index = 0; index < volumes.size(); ++index) {
        const QString path = QDir(folder).filePath(names[index]);
        // Volumes written before a failure stay on disk; the empty list is the sole sign of it.
        if (!write_file(path, volumes[index]))
            return QStringList();
        paths << path;
    }
    return paths;
}
