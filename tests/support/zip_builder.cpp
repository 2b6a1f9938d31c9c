#include "support/zip_builder.h"
#include "support/little_endian.h"

#include "support/folder_tree.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <QtEndian>

namespace {

constexpr quint16 kStored = 0;
constexpr quint16 kDeflate = 8;
constexpr quint16 kBzip2 = 12;
constexpr quint16 kLzma = 14;

constexpr quint16 kFlagEncrypted = 1u << 0;
constexpr quint16 kFlagLzmaEndMarker = 1u << 1;
constexpr quint16 kFlagUtf8 = 1u << 11;

constexpr quint16 kHostMsDos = 0;
constexpr quint16 kHostUnix = 3;
constexpr quint32 kUnixSymlinkMode = 0120777;
constexpr quint32 kMsDosFolderAttribute = 0x10;

constexpr quint16 kDosDate1980 = (0 << 9) | (1 << 5) | 1; // 1980-01-01, 00:00:00

QByteArray deflate_raw(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("zip_builder: deflateInit2 failed");
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("zip_builder: deflate did not finish");
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray bzip2(const QByteArray &data)
{
    QByteArray out(data.size() + data.size() / 100 + 600, Qt::Uninitialized);
    unsigned int size = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(data.constData()),
                                 unsigned(data.size()), 9, 0, 0) != BZ_OK)
        qFatal("zip_builder: bzip2 compression failed");
    out.truncate(int(size));
    return out;
}

// ZIP's LZMA layout: LZMA SDK version (2 bytes), properties size (2 bytes),
// the properties, then a raw LZMA1 stream that ends with an end marker.
QByteArray lzma_zip(const QByteArray &data)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        qFatal("zip_builder: no LZMA preset 6");
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    uint8_t properties[5];
    if (lzma_properties_encode(filters, properties) != LZMA_OK)
        qFatal("zip_builder: LZMA properties not encodable");
    QByteArray out;
    out.append(char(9)).append(char(20)); // LZMA SDK 9.20
    put16(out, sizeof properties);
    out.append(reinterpret_cast<const char *>(properties), sizeof properties);

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        qFatal("zip_builder: lzma_raw_encoder failed");
    const int header = out.size();
    out.resize(header + data.size() + data.size() / 2 + 4096);
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data()) + header;
    stream.avail_out = size_t(out.size() - header);
    if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END)
        qFatal("zip_builder: LZMA encoding did not finish");
    out.truncate(header + int(stream.total_out));
    lzma_end(&stream);
    return out;
}

QByteArray compress(const ZipMember &member)
{
    switch (member.method) {
    case kDeflate:
        return deflate_raw(member.data);
    case kBzip2:
        return bzip2(member.data);
    case kLzma:
        return lzma_zip(member.data);
    default:
        return member.data;
    }
}

quint16 version_needed(quint16 method)
{
    switch (method) {
    case kStored:
        return 10;
    case kBzip2:
        return 46;
    case kLzma:
        return 63;
    default:
        return 20;
    }
}

quint16 flags_of(const ZipMember &member)
{
    quint16 flags = 0;
    if (member.encrypted)
        flags |= kFlagEncrypted;
    if (member.utf8_name)
        flags |= kFlagUtf8;
    if (member.method == kLzma)
        flags |= kFlagLzmaEndMarker;
    return flags;
}

quint32 crc_of(const ZipMember &member)
{
    if (member.crc)
        return *member.crc;
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(member.data.constData()),
                         uInt(member.data.size())));
}

quint32 external_attributes(const ZipMember &member)
{
    if (member.symlink)
        return kUnixSymlinkMode << 16;
    return member.name.endsWith('/') || member.msdos_folder ? kMsDosFolderAttribute : 0;
}

// The fields a local header and its central directory entry share, from
// "version needed" up to the extra field length.
void put_common_fields(QByteArray &out, const ZipMember &member, quint32 compressed_size)
{
    put16(out, version_needed(member.method));
    put16(out, flags_of(member));
    put16(out, member.method);
    put16(out, 0); // time
    put16(out, kDosDate1980);
    put32(out, crc_of(member));
    put32(out, compressed_size);
    put32(out, member.size.value_or(quint32(member.data.size())));
    put16(out, quint16(member.name.size()));
    put16(out, quint16(member.extra.size()));
}

void put_central_entry(QByteArray &out, const ZipMember &member, quint32 compressed_size,
                       quint32 local_offset)
{
    put32(out, 0x02014b50);
    const quint16 host = member.symlink ? kHostUnix : kHostMsDos;
    put16(out, quint16(host << 8 | 63));
    put_common_fields(out, member, compressed_size);
    put16(out, 0); // comment length
    put16(out, 0); // disk number
    put16(out, 0); // internal attributes
    put32(out, external_attributes(member));
    put32(out, local_offset);
    out.append(member.name);
    out.append(member.extra);
}

} // namespace

QByteArray build_zip(const QList<ZipMember> &members)
{
    QByteArray archive;
    QByteArray central;
    for (const ZipMember &member : members) {
        const QByteArray packed = compress(member);
        const quint32 local_offset = quint32(archive.size());
        put32(archive, 0x04034b50);
        put_common_fields(archive, member, quint32(packed.size()));
        archive.append(member.name);
        archive.append(member.extra);
        archive.append(packed);
        put_central_entry(central, member, quint32(packed.size()), local_offset);
    }
    const quint32 central_offset = quint32(archive.size());
    archive.append(central);
    put32(archive, 0x06054b50);
    put16(archive, 0); // this disk
    put16(archive, 0); // disk with the central directory
    put16(archive, quint16(members.size()));
    put16(archive, quint16(members.size()));
    put32(archive, quint32(central.size()));
    put32(archive, central_offset);
    put16(archive, 0); // comment length
    return archive;
}

bool write_zip(const QString &path, const QList<ZipMember> &members)
{
    return write_file(path, build_zip(members));
}

ZipMember zip_member(const QByteArray &name, const QByteArray &data, quint16 method)
{
    ZipMember made;
    made.name = name;
    made.data = data;
    made.method = method;
    return made;
}
