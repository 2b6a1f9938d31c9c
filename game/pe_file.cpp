#include "game/pe_file.h"

#include "core/shown_text.h"

#include <QFile>
#include <QtEndian>

namespace ozmarel {

namespace {

constexpr quint16 kLargeAddressAware = 0x20;
constexpr quint32 kVersionResourceType = 16;
constexpr quint32 kSubdirectory = 0x80000000u;
constexpr quint32 kFixedInfoSignature = 0xfeef04bdu;
constexpr int kMostSections = 96; // the PE format's own limit

// The file's bytes, read only through checked offsets.
class Bytes {
public:
    Bytes(const char *data, qint64 size) : data_(data), size_(size) {}

    bool has(qint64 offset, qint64 count) const { return offset >= 0 && count >= 0 && offset <= size_ - count; }
    std::optional<quint16> u16(qint64 offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return qFromLittleEndian<quint16>(data_ + offset);
    }
    std::optional<quint32> u32(qint64 offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        return qFromLittleEndian<quint32>(data_ + offset);
    }
    // UTF-16 text from offset up to a NUL or limit; after is set past it.
    QString text(qint64 offset, qint64 limit, qint64 *after) const
    {
        QString out;
        qint64 at = offset;
        for (; at + 2 <= limit && has(at, 2); at += 2) {
            const quint16 unit = *u16(at);
            if (unit == 0) {
                at += 2;
                break;
            }
            out.append(QChar(unit));
        }
        *after = at;
        return out;
    }

private:
    const char *data_;
    qint64 size_;
};

struct Section {
    quint32 address = 0;
    quint32 virtual_size = 0;
    quint32 raw_size = 0;
    quint32 raw_offset = 0;
};

struct Header {
    bool large_address_aware = false;
    quint32 resources = 0; // the resource directory's address, 0 when there is none
    QList<Section> sections;
};

Failure not_pe(const QString &why)
{
    return Failure{QStringLiteral("not a Windows program: ") + why};
}

Result<Header> read_header(const Bytes &bytes)
{
    if (bytes.u16(0) != quint16(0x5a4d))
        return not_pe(QStringLiteral("it does not start with \"MZ\""));
    const auto pe = bytes.u32(0x3c);
    if (!pe || bytes.u32(*pe) != quint32(0x00004550))
        return not_pe(QStringLiteral("it has no PE header"));
    const qint64 file_header = qint64(*pe) + 4;
    const auto section_count = bytes.u16(file_header + 2);
    const auto optional_size = bytes.u16(file_header + 16);
    const auto characteristics = bytes.u16(file_header + 18);
    if (!section_count || !optional_size || !characteristics || *section_count > kMostSections)
        return not_pe(QStringLiteral("its file header is cut short or damaged"));
    Header header;
    header.large_address_aware = (*characteristics & kLargeAddressAware) != 0;

    const qint64 optional = file_header + 20;
    const auto magic = bytes.u16(optional);
    const qint64 directories = optional + (magic == quint16(0x20b) ? 112 : 96);
    const auto directory_count = bytes.u32(directories - 4);
    if (directory_count && *directory_count > 2 && directories + 24 <= optional + *optional_size)
        header.resources = bytes.u32(directories + 16).value_or(0);

    const qint64 table = optional + *optional_size;
    for (int i = 0; i < *section_count; ++i) {
        const qint64 at = table + 40 * qint64(i);
        const auto virtual_size = bytes.u32(at + 8), address = bytes.u32(at + 12);
        const auto raw_size = bytes.u32(at + 16), raw_offset = bytes.u32(at + 20);
        if (!virtual_size || !address || !raw_size || !raw_offset)
            return not_pe(QStringLiteral("its section table is cut short"));
        header.sections.append({*address, *virtual_size, *raw_size, *raw_offset});
    }
    return header;
}

// Where a relative virtual address lies in the file, and how many bytes of its section follow it.
struct Place {
    qint64 offset = -1;
    qint64 room = 0;
};

Place place_of(const Header &header, const Bytes &bytes, quint32 address)
{
    for (const Section &section : header.sections) {
        const quint64 from = section.address;
        if (address < from || address - from >= section.raw_size)
            continue;
        const qint64 offset = qint64(section.raw_offset) + (address - from);
        const qint64 room = qint64(section.raw_size) - qint64(address - from);
        if (bytes.has(offset, 1))
            return {offset, room};
    }
    return {};
}

// The first entry of a resource directory, or the one with the given id; its
// target relative to the resource section, with the subdirectory bit.
std::optional<quint32> directory_entry(const Bytes &bytes, qint64 directory, std::optional<quint32> id)
{
    const auto named = bytes.u16(directory + 12), ids = bytes.u16(directory + 14);
    if (!named || !ids)
        return std::nullopt;
    for (int i = 0; i < *named + *ids; ++i) {
        const qint64 entry = directory + 16 + 8 * qint64(i);
        const auto name = bytes.u32(entry), target = bytes.u32(entry + 4);
        if (!name || !target)
            return std::nullopt;
        if (!id || (i >= *named && *name == *id))
            return target;
    }
    return std::nullopt;
}

// One block of VS_VERSIONINFO: its key, where its value lies and where its children start.
struct Block {
    qint64 end = 0;
    QString key;
    qint64 value = 0;
    qint64 value_words = 0;
    qint64 children = 0;
};

qint64 aligned(qint64 offset, qint64 base) { return base + ((offset - base + 3) & ~qint64(3)); }

std::optional<Block> block_at(const Bytes &bytes, qint64 at, qint64 limit, qint64 base)
{
    const auto length = bytes.u16(at), value_length = bytes.u16(at + 2), type = bytes.u16(at + 4);
    if (!length || !value_length || !type || *length < 6 || at + *length > limit)
        return std::nullopt;
    Block block;
    block.end = at + *length;
    qint64 after = 0;
    block.key = bytes.text(at + 6, block.end, &after);
    block.value = aligned(after, base);
    block.value_words = *value_length;
    const qint64 value_bytes = *type == 1 ? 2 * qint64(*value_length) : *value_length;
    block.children = std::min(aligned(block.value + value_bytes, base), block.end);
    return block;
}

// The FileVersion text among the StringFileInfo's tables, if any.
std::optional<QString> version_text(const Bytes &bytes, const Block &root, qint64 base)
{
    for (qint64 at = root.children; at < root.end;) {
        const auto info = block_at(bytes, at, root.end, base);
        if (!info)
            return std::nullopt;
        for (qint64 t = info->children; info->key == QLatin1String("StringFileInfo") && t < info->end;) {
            const auto table = block_at(bytes, t, info->end, base);
            if (!table)
                break;
            for (qint64 s = table->children; s < table->end;) {
                const auto string = block_at(bytes, s, table->end, base);
                if (!string)
                    break;
                qint64 after = 0;
                if (string->key == QLatin1String("FileVersion") && string->value_words > 0)
                    return bytes.text(string->value, string->end, &after).trimmed();
                s = aligned(string->end, base);
            }
            t = aligned(table->end, base);
        }
        at = aligned(info->end, base);
    }
    return std::nullopt;
}

std::optional<QString> fixed_version(const Bytes &bytes, const Block &root)
{
    if (root.key != QLatin1String("VS_VERSION_INFO") || bytes.u32(root.value) != kFixedInfoSignature)
        return std::nullopt;
    const auto high = bytes.u32(root.value + 8), low = bytes.u32(root.value + 12);
    if (!high || !low)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg(*high >> 16).arg(*high & 0xffff).arg(*low >> 16).arg(*low & 0xffff);
}

// The version resource's text; nothing when there is none; a failure when it is damaged.
Result<std::optional<QString>> read_version(const Header &header, const Bytes &bytes)
{
    using Found = std::optional<QString>;
    if (header.resources == 0)
        return Found();
    const Place resources = place_of(header, bytes, header.resources);
    if (resources.offset < 0)
        return Failure{QStringLiteral("its resource directory lies outside the file")};
    qint64 directory = resources.offset;
    std::optional<quint32> id = kVersionResourceType;
    for (int level = 0; level < 3; ++level, id.reset()) {
        const auto target = directory_entry(bytes, directory, id);
        if (!target)
            return level == 0 ? Result<Found>(Found()) : Failure{QStringLiteral("its version resource is damaged")};
        const qint64 next = resources.offset + (*target & ~kSubdirectory);
        if (((*target & kSubdirectory) != 0) != (level < 2) || !bytes.has(next, 16))
            return Failure{QStringLiteral("its version resource points outside the file")};
        directory = next;
    }
    const auto address = bytes.u32(directory), size = bytes.u32(directory + 4);
    const Place data = place_of(header, bytes, address.value_or(0));
    if (data.offset < 0 || !bytes.has(data.offset, *size) || *size > data.room)
        return Failure{QStringLiteral("its version resource points outside the file")};
    const auto root = block_at(bytes, data.offset, data.offset + *size, data.offset);
    if (!root)
        return Failure{QStringLiteral("its version resource is damaged")};
    if (auto text = version_text(bytes, *root, data.offset); text && !text->isEmpty())
        return Found(text);
    return Found(fixed_version(bytes, *root));
}

} // namespace

Result<PeFacts> read_pe_facts(const char *data, qint64 size)
{
    const Bytes bytes(data, size);
    const auto header = read_header(bytes);
    if (!header)
        return header.failure();
    PeFacts facts;
    facts.large_address_aware = header->large_address_aware;
    const auto version = read_version(header.value(), bytes);
    if (version && version.value())
        facts.file_version = shown_text(*version.value());
    else
        facts.version_problem = version.error();
    return facts;
}

Result<PeFacts> read_pe_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const qint64 size = file.size();
    const uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray read = mapped ? QByteArray() : file.readAll();
    const auto facts = mapped ? read_pe_facts(reinterpret_cast<const char *>(mapped), size)
                              : read_pe_facts(read.constData(), read.size());
    if (!facts)
        return Failure{QStringLiteral("%1 is %2").arg(path, facts.error())};
    return facts;
}

} // namespace ozmarel
