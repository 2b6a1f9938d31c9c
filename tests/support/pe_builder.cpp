/*
 * Builds a small PE program in memory, from MZ stub to resource data. The resource section is made
 * first because its size goes into the data directory and the section header; the headers are then
 * appended in file order and padded up to the section's offset. Offsets are fixed numbers that
 * match the sizes written here, so adding or removing a field means recomputing them.
 */
#include "support/pe_builder.h"
#include "support/little_endian.h"

#include <QList>

namespace {

void pad4(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

// Surrogate pairs pass through as two units, and an empty text still gives its two-byte
// terminator.
QByteArray utf16z(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        put16(out, c.unicode());
    put16(out, 0);
    return out;
}

// One block of a version resource: length, value length, type, key, value, children.
QByteArray version_block(const QString &key, const QByteArray &value, quint16 value_length, quint16 type,
                         const QList<QByteArray> &children)
{
    QByteArray body;
    body += utf16z(key);
    // The six bytes of length and type fields are put in front later, so alignment is counted with
    // them: the 32-byte key VS_VERSION_INFO makes 38, and two zeros bring the value to offset 40.
    while ((body.size() + 6) % 4)
        body.append('\0');
    body += value;
    for (const QByteArray &child : children) {
        while ((body.size() + 6) % 4)
            body.append('\0');
        body += child;
    }
    QByteArray out;
    put16(out, quint16(body.size() + 6));
    put16(out, value_length);
    put16(out, type);
    return out + body;
}

QByteArray version_info(const PeShape &shape)
{
    QByteArray fixed;
    put32(fixed, 0xfeef04bd);
    put32(fixed, 0x10000);
    put32(fixed, quint32(shape.fixed_version[0]) << 16 | shape.fixed_version[1]);
    put32(fixed, quint32(shape.fixed_version[2]) << 16 | shape.fixed_version[3]);
    fixed += QByteArray(36, '\0');
    QList<QByteArray> children;
    if (!shape.file_version.isEmpty()) {
        const QByteArray value = utf16z(shape.file_version);
        const QByteArray name = version_block(QStringLiteral("CompanyName"), utf16z(QStringLiteral("Tests")), 6, 1, {});
        // Text values give their length in UTF-16 units with the terminator, so "6.3.4" records 6
        // for 12 bytes; the fixed block records bytes.
        const QByteArray version =
            version_block(QStringLiteral("FileVersion"), value, quint16(value.size() / 2), 1, {});
        const QByteArray table = version_block(QStringLiteral("040904b0"), {}, 0, 1, {name, version});
        children << version_block(QStringLiteral("StringFileInfo"), {}, 0, 1, {table});
    }
    return version_block(QStringLiteral("VS_VERSION_INFO"), fixed, quint16(fixed.size()), 0, children);
}

// The resource section: three directory levels (type 16, name 1, language) and the data.
QByteArray resource_section(const PeShape &shape, quint32 section_address)
{
    QByteArray out;
    const auto directory = [&](quint32 id, quint32 target) {
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, 0);
        put16(out, 1);
        put32(out, id);
        put32(out, target);
    };
    // A directory with its single entry takes 24 bytes, so the levels start at 0, 0x18 and 0x30
    // and the data entry at 0x48. The high bit marks a target that is another directory. Without a
    // version resource the same data is filed under type 3, so a search for type 16 finds nothing.
    directory(shape.version_resource ? 16 : 3, 0x80000000u | 0x18);
    directory(1, 0x80000000u | 0x30);
    directory(0x409, 0x48);
    const QByteArray info = version_info(shape);
    // Unlike the directory offsets, this is an address in the loaded image: 0x58 is the data
    // entry's 0x48 plus its own 16 bytes.
    put32(out, section_address + 0x58);
    put32(out, quint32(info.size()));
    put32(out, 0);
    put32(out, 0);
    out += info;
    pad4(out);
    return out;
}

} // namespace

QByteArray build_pe(const PeShape &shape)
{
    const quint32 section_address = 0x1000;
    const quint32 section_offset = 0x200;
    const QByteArray resources = resource_section(shape, section_address);

    QByteArray out("MZ");
    out += QByteArray(0x3c - out.size(), '\0');
    put32(out, 0x40);
    out += QByteArray("PE\0\0", 4);
    const quint16 optional_size = shape.pe32_plus ? 240 : 224;
    put16(out, shape.pe32_plus ? 0x8664 : 0x14c);
    put16(out, 1);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, optional_size);
    put16(out, quint16(0x0102 | (shape.large_address_aware ? 0x20 : 0)));
    // The optional header: its magic, fields the reader skips, then 16 data directories.
    const int optional = out.size();
    put16(out, shape.pe32_plus ? 0x20b : 0x10b);
    out += QByteArray((shape.pe32_plus ? 108 : 92) - 2, '\0');
    put32(out, 16);
    for (int directory = 0; directory < 16; ++directory) {
        // Entry 2 is the resource directory. A resource_address other than 0x1000 moves this
        // pointer while the section itself stays where it is.
        put32(out, directory == 2 ? shape.resource_address : 0);
        put32(out, directory == 2 ? quint32(resources.size()) : 0);
    }
    // For PE32 the parts are 92 + 4 + 16 * 8 = 224 bytes, for PE32+ 108 + 4 + 128 = 240.
    if (out.size() != optional + optional_size)
        qFatal("the optional header has the wrong size");

    out += QByteArray(".rsrc\0\0\0", 8);
    put32(out, quint32(resources.size()));
    put32(out, section_address);
    put32(out, quint32(resources.size()));
    put32(out, section_offset);
    out += QByteArray(16, '\0');
    out.append(QByteArray(int(section_offset) - out.size(), '\0'));
    return out + resources;
}
