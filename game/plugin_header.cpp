#include "game/plugin_header.h"

#include "game/windows_1252.h"
#include "core/shown_text.h"

#include <QFile>
#include <QtEndian>

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ozmarel {

namespace {

constexpr quint32 kMasterFlag = 0x1;
constexpr quint32 kCompressedFlag = 0x40000;
// Real TES4 records hold a few hundred bytes; more than this is a damaged size.
constexpr quint32 kLargestHeaderData = 16 * 1024 * 1024;
constexpr int kSubrecordHeaderSize = 6;

quint32 u32_at(const char *at) { return qFromLittleEndian<quint32>(at); }
quint16 u16_at(const char *at) { return qFromLittleEndian<quint16>(at); }

Failure damaged(const QString &what)
{
    return Failure{QStringLiteral("the plugin's header is damaged: ") + what};
}

// A MAST subrecord holds a zero-terminated Windows-1252 name.
QString master_name(const char *data, int size)
{
    int length = 0;
    while (length < size && data[length] != '\0')
        ++length;
    return shown_text(from_windows_1252(QByteArray(data, length)));
}

// Walks the subrecords of the TES4 data. XXXX gives the 32-bit size of the
// subrecord after it, for sizes that do not fit in 16 bits.
Result<PluginHeader> parse_subrecords(const char *data, quint32 size, bool master)
{
    PluginHeader header;
    header.master = master;
    quint32 at = 0;
    std::optional<quint32> next_size;
    while (at < size) {
        if (size - at < kSubrecordHeaderSize)
            return damaged(QStringLiteral("a subrecord is cut short"));
        const QByteArray type(data + at, 4);
        quint32 length = u16_at(data + at + 4);
        if (next_size) {
            length = *next_size;
            next_size.reset();
        }
        at += kSubrecordHeaderSize;
        if (length > size - at)
            return damaged(QStringLiteral("the %1 subrecord runs past the end of the header")
                               .arg(QString::fromLatin1(type.toHex())));
        if (type == "XXXX") {
            if (length != 4)
                return damaged(QStringLiteral("an XXXX subrecord is not 4 bytes long"));
            next_size = u32_at(data + at);
        } else if (type == "MAST") {
            const QString name = master_name(data + at, int(length));
            if (name.isEmpty())
                return damaged(QStringLiteral("a master has no name"));
            header.masters << name;
        }
        at += length;
    }
    return header;
}

} // namespace

Result<PluginHeader> parse_plugin_header(const QByteArray &bytes)
{
    if (bytes.size() < kRecordHeaderSize)
        return damaged(QStringLiteral("the file is shorter than a record header"));
    const char *record = bytes.constData();
    if (QByteArray(record, 4) != "TES4")
        return damaged(QStringLiteral("it does not start with a TES4 record"));
    const quint32 data_size = u32_at(record + 4);
    const quint32 flags = u32_at(record + 8);
    if (data_size > kLargestHeaderData)
        return damaged(QStringLiteral("the TES4 record claims %1 bytes").arg(data_size));
    if (flags & kCompressedFlag)
        return damaged(QStringLiteral("the TES4 record is marked compressed"));
    if (quint64(bytes.size()) < quint64(kRecordHeaderSize) + data_size)
        return damaged(QStringLiteral("the file ends inside the TES4 record"));
    return parse_subrecords(record + kRecordHeaderSize, data_size, flags & kMasterFlag);
}

Failure plugin_read_failure(int error)
{
    return Failure{QStringLiteral("the plugin cannot be read: ") + QString::fromLocal8Bit(std::strerror(error))};
}

Result<PluginHeader> read_plugin_header(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return plugin_read_failure(errno);
    auto header = read_plugin_header(descriptor);
    ::close(descriptor);
    return header;
}

// One read takes the whole record of every real plugin, which holds a few
// hundred bytes: Sort reads a thousand headers, and each system call counts.
Result<PluginHeader> read_plugin_header(int descriptor)
{
    constexpr qint64 kFirstRead = 4096;
    char first[kFirstRead];
    const qint64 size = ::pread(descriptor, first, sizeof first, 0);
    if (size < 0)
        return plugin_read_failure(errno);
    const qint64 whole = size >= kRecordHeaderSize && std::memcmp(first, "TES4", 4) == 0
                             ? kRecordHeaderSize + qint64(u32_at(first + 4))
                             : size;
    if (size < kFirstRead || whole <= size || whole > kRecordHeaderSize + qint64(kLargestHeaderData))
        return parse_plugin_header(QByteArray::fromRawData(first, int(size)));
    QByteArray bytes(first, int(size));
    bytes.resize(int(whole));
    const qint64 rest = ::pread(descriptor, bytes.data() + size, size_t(whole - size), size);
    if (rest < 0)
        return plugin_read_failure(errno);
    bytes.truncate(int(size + rest));
    return parse_plugin_header(bytes);
}

} // namespace ozmarel
