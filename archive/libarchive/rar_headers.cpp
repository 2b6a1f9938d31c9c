#include "archive/libarchive/rar_headers.h"

#include "archive/member_crc.h"

#include <QFile>
#include <QtEndian>


namespace ozmarel {

namespace {

const QByteArray kRar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// RAR 4 block types and flags.
constexpr quint8 kRar4Main = 0x73;
constexpr quint8 kRar4File = 0x74;
constexpr quint8 kRar4Service = 0x7A;
constexpr quint8 kRar4End = 0x7B;
constexpr int kRar4BaseSize = 7;
constexpr quint16 kRar4LongBlock = 0x8000;
constexpr quint16 kRar4MainVolume = 0x0001;
constexpr quint16 kRar4MainNewNumbering = 0x0010;
constexpr quint16 kRar4MainEncryptedHeaders = 0x0080;
constexpr quint16 kRar4MainFirstVolume = 0x0100;
constexpr quint16 kRar4SplitBefore = 0x0001;
constexpr quint16 kRar4SplitAfter = 0x0002;
constexpr quint16 kRar4Encrypted = 0x0004;
constexpr quint16 kRar4Solid = 0x0010;
constexpr quint16 kRar4FolderBits = 0x00E0;
constexpr quint16 kRar4Large = 0x0100;
constexpr quint16 kRar4EndNextVolume = 0x0001;
constexpr quint16 kRar4EndDataCrc = 0x0002;
constexpr quint16 kRar4EndVolumeNumber = 0x0008;
constexpr quint8 kRar4Stored = 0x30;

// RAR 5 header types and flags.
constexpr quint64 kRar5Main = 1;
constexpr quint64 kRar5File = 2;
constexpr quint64 kRar5Encryption = 4;
constexpr quint64 kRar5End = 5;
constexpr quint64 kRar5ExtraArea = 0x0001;
constexpr quint64 kRar5DataArea = 0x0002;
constexpr quint64 kRar5SplitBefore = 0x0008;
constexpr quint64 kRar5SplitAfter = 0x0010;
constexpr quint64 kRar5MainVolume = 0x0001;
constexpr quint64 kRar5MainVolumeNumber = 0x0002;
constexpr quint64 kRar5FileFolder = 0x0001;
constexpr quint64 kRar5FileTime = 0x0002;
constexpr quint64 kRar5FileCrc = 0x0004;
constexpr quint64 kRar5EndNotLast = 0x0001;
constexpr quint64 kRar5EncryptionRecord = 1;
constexpr quint64 kRar5LargestHeader = 2 << 20; // what RAR itself writes at most

quint32 crc_of(const QByteArray &bytes, int from = 0)
{
    return crc32_update(0, bytes.constData() + from, bytes.size() - from);
}

// Reads little-endian fields from a header, remembering whether any read ran
// past its end: a hostile header may claim anything.
class Fields {
public:
    explicit Fields(const QByteArray &bytes, int at = 0) : bytes_(bytes), at_(at) {}

    quint8 u8() { return quint8(fixed(1)); }
    quint16 u16() { return quint16(fixed(2)); }
    quint32 u32() { return quint32(fixed(4)); }

    // RAR 5's integer: 7 bits a byte, lowest first, high bit set on all but the last.
    quint64 vint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!take(1))
                return 0;
            const quint8 byte = quint8(bytes_[at_ - 1]);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
        ok_ = false;
        return 0;
    }

    void skip(quint64 count)
    {
        if (count > quint64(bytes_.size()))
            ok_ = false;
        else
            take(int(count));
    }

    bool ok() const { return ok_; }
    int position() const { return at_; }

private:
    bool take(int count)
    {
        if (!ok_ || count > bytes_.size() - at_) {
            ok_ = false;
            return false;
        }
        at_ += count;
        return true;
    }

    quint64 fixed(int count)
    {
        if (!take(count))
            return 0;
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value |= quint64(quint8(bytes_[at_ - count + i])) << (8 * i);
        return value;
    }

    const QByteArray &bytes_;
    int at_;
    bool ok_ = true;
};

Failure damaged(const QString &path, const QString &cause)
{
    return Failure{path + QStringLiteral(" is a damaged RAR archive (%1)").arg(cause)};
}

Failure cut_off(const QString &path)
{
    return damaged(path, QStringLiteral("it is cut off"));
}

Failure bad_header(const QString &path, qint64 at)
{
    return damaged(path, QStringLiteral("the header at byte %1 is broken").arg(at));
}

class HeaderFile {
public:
    explicit HeaderFile(const QString &path) : file_(path) {}

    Status open()
    {
        if (!file_.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString())};
        return success();
    }

    qint64 size() const { return file_.size(); }

    // Fewer bytes than asked for where the file ends.
    QByteArray read_at(qint64 at, qint64 count)
    {
        if (at >= file_.size() || !file_.seek(at))
            return QByteArray();
        return file_.read(count);
    }

private:
    QFile file_;
};

// ---- RAR 4

RarFileHeader rar4_file(const QByteArray &header, quint16 flags, quint64 *packed, bool *ok)
{
    Fields fields(header, kRar4BaseSize);
    quint64 pack_size = fields.u32();
    quint64 size = fields.u32();
    fields.skip(1); // host system
    const quint32 crc = fields.u32();
    fields.skip(4 + 1); // time, version needed
    const quint8 method = fields.u8();
    const quint16 name_size = fields.u16();
    fields.skip(4); // attributes
    if (flags & kRar4Large) {
        pack_size |= quint64(fields.u32()) << 32;
        size |= quint64(fields.u32()) << 32;
    }
    fields.skip(name_size);
    *ok = fields.ok();
    *packed = pack_size;
    RarFileHeader file;
    file.split_before = flags & kRar4SplitBefore;
    file.split_after = flags & kRar4SplitAfter;
    file.encrypted = flags & kRar4Encrypted;
    file.solid = flags & kRar4Solid;
    file.folder = (flags & kRar4FolderBits) == kRar4FolderBits;
    file.stored = method == kRar4Stored;
    file.crc = crc;
    file.size = size;
    return file;
}

void rar4_end(const QByteArray &header, quint16 flags, RarHeaders &headers)
{
    headers.end_found = true;
    headers.more_volumes = flags & kRar4EndNextVolume;
    Fields fields(header, kRar4BaseSize);
    if (flags & kRar4EndDataCrc)
        fields.skip(4);
    if (flags & kRar4EndVolumeNumber) {
        const quint16 number = fields.u16();
        if (fields.ok())
            headers.volume_number = number;
    }
}

// The main header's flags, or where they are missing, what the volume's first
// file and its end header tell.
void rar4_settle_first_volume(RarHeaders &headers, quint16 main_flags)
{
    if (!headers.volume || (main_flags & kRar4MainFirstVolume)) {
        headers.first_volume = true;
        return;
    }
    const bool continues = !headers.files.isEmpty() && headers.files.first().split_before;
    headers.first_volume = !continues && headers.volume_number.value_or(0) == 0;
}

Result<RarHeaders> read_rar4(HeaderFile &file, const QString &path)
{
    RarHeaders headers;
    headers.version = RarVersion::Rar4;
    headers.new_numbering = false;
    quint16 main_flags = 0;
    qint64 at = kRar4Signature.size();
    // Fewer bytes than a header holds: RAR 2 and older may end without an end header.
    while (at + kRar4BaseSize <= file.size()) {
        const QByteArray base = file.read_at(at, kRar4BaseSize);
        Fields fields(base);
        const quint16 crc = fields.u16();
        const quint8 type = fields.u8();
        const quint16 flags = fields.u16();
        const quint16 size = fields.u16();
        if (size < kRar4BaseSize)
            return bad_header(path, at);
        const QByteArray header = file.read_at(at, size);
        if (header.size() < size)
            return cut_off(path);
        const bool checked = type == kRar4Main || type == kRar4File || type == kRar4End;
        if (checked && (crc_of(header, 2) & 0xFFFF) != crc)
            return bad_header(path, at);
        quint64 data = 0;
        if (type == kRar4Main) {
            main_flags = flags;
            headers.volume = flags & kRar4MainVolume;
            headers.new_numbering = flags & kRar4MainNewNumbering;
            if (flags & kRar4MainEncryptedHeaders) {
                headers.headers_encrypted = true;
                break;
            }
        } else if (type == kRar4File || type == kRar4Service) {
            bool ok = false;
            const RarFileHeader entry = rar4_file(header, flags, &data, &ok);
            if (!ok)
                return bad_header(path, at);
            if (type == kRar4File)
                headers.files << entry;
        } else if (type == kRar4End) {
            rar4_end(header, flags, headers);
            break;
        } else if ((flags & kRar4LongBlock) && size >= kRar4BaseSize + 4) {
            data = qFromLittleEndian<quint32>(header.constData() + kRar4BaseSize);
        }
        if (data > quint64(file.size() - at - size))
            return cut_off(path);
        at += size + qint64(data);
    }
    rar4_settle_first_volume(headers, main_flags);
    return headers;
}

// ---- RAR 5

bool rar5_encrypted(const QByteArray &header, int extra_start)
{
    Fields records(header, extra_start);
    while (records.ok() && records.position() < header.size()) {
        const quint64 size = records.vint();
        const int start = records.position();
        if (records.vint() == kRar5EncryptionRecord && records.ok())
            return true;
        records.skip(size - quint64(records.position() - start));
        if (size == 0)
            break;
    }
    return false;
}

// The file header's own fields, from after the header flags and sizes.
bool rar5_file(Fields &fields, const QByteArray &header, quint64 header_flags, quint64 extra_size,
               RarFileHeader &file)
{
    const quint64 file_flags = fields.vint();
    file.size = fields.vint();
    fields.vint(); // attributes
    if (file_flags & kRar5FileTime)
        fields.u32();
    if (file_flags & kRar5FileCrc)
        file.crc = fields.u32();
    const quint64 compression = fields.vint();
    fields.vint(); // host system
    fields.skip(fields.vint()); // the name
    if (!fields.ok() || extra_size > quint64(header.size() - fields.position()))
        return false;
    file.folder = file_flags & kRar5FileFolder;
    file.stored = ((compression >> 7) & 7) == 0;
    file.split_before = header_flags & kRar5SplitBefore;
    file.split_after = header_flags & kRar5SplitAfter;
    file.encrypted = extra_size > 0 && rar5_encrypted(header, header.size() - int(extra_size));
    return true;
}

// One header, from its size field on (what its CRC-32 covers): its type's
// fields go into headers. Returns the size of the data area after it, or a
// failure; *stop is set after the last header that can be read.
Result<quint64> rar5_header(const QByteArray &header, int fields_at, RarHeaders &headers, bool *stop)
{
    Fields fields(header, fields_at);
    const quint64 type = fields.vint();
    const quint64 flags = fields.vint();
    const quint64 extra_size = (flags & kRar5ExtraArea) ? fields.vint() : 0;
    const quint64 data_size = (flags & kRar5DataArea) ? fields.vint() : 0;
    if (type == kRar5Main) {
        const quint64 archive_flags = fields.vint();
        headers.volume = archive_flags & kRar5MainVolume;
        if (archive_flags & kRar5MainVolumeNumber)
            headers.volume_number = fields.vint();
    } else if (type == kRar5File) {
        RarFileHeader file;
        if (!rar5_file(fields, header, flags, extra_size, file))
            return Failure{};
        headers.files << file;
    } else if (type == kRar5Encryption) {
        headers.headers_encrypted = true;
        *stop = true;
    } else if (type == kRar5End) {
        headers.end_found = true;
        headers.more_volumes = fields.vint() & kRar5EndNotLast;
        *stop = true;
    }
    if (!fields.ok())
        return Failure{};
    return data_size;
}

Result<RarHeaders> read_rar5(HeaderFile &file, const QString &path)
{
    RarHeaders headers;
    qint64 at = kRar5Signature.size();
    while (at < file.size()) {
        // The CRC-32, then the header's size in at most three bytes (2 MiB).
        const QByteArray start = file.read_at(at, 4 + 3);
        Fields fields(start);
        const quint32 crc = fields.u32();
        const quint64 size = fields.vint();
        if (!fields.ok())
            return start.size() < 4 + 3 ? cut_off(path) : bad_header(path, at);
        if (size == 0 || size > kRar5LargestHeader)
            return bad_header(path, at);
        const int size_field = fields.position() - 4;
        const QByteArray header = file.read_at(at + 4, size_field + qint64(size));
        if (header.size() < size_field + qint64(size))
            return cut_off(path);
        if (crc_of(header) != crc)
            return bad_header(path, at);
        bool stop = false;
        const auto data = rar5_header(header, size_field, headers, &stop);
        if (!data)
            return bad_header(path, at);
        if (stop)
            break;
        at += 4 + header.size();
        if (data.value() > quint64(file.size() - at))
            return cut_off(path);
        at += qint64(data.value());
    }
    // Every RAR 5 archive and volume closes with an end header: without it, a
    // download was cut short between two headers.
    if (!headers.end_found && !headers.headers_encrypted)
        return cut_off(path);
    headers.first_volume = !headers.volume || headers.volume_number.value_or(0) == 0;
    return headers;
}

} // namespace

Result<RarHeaders> read_rar_headers(const QString &path)
{
    HeaderFile file(path);
    const Status opened = file.open();
    if (!opened)
        return opened.failure();
    const QByteArray signature = file.read_at(0, kRar5Signature.size());
    if (signature.startsWith(kRar4Signature))
        return read_rar4(file, path);
    if (signature == kRar5Signature)
        return read_rar5(file, path);
    return Failure{path + QStringLiteral(" is not a RAR archive")};
}

} // namespace ozmarel
