#include "archive/archive_reader.h"

#include "archive/zip/zip_archive.h"

#include <QFile>
#include <QFileInfo>

namespace ozmarel {

namespace {

Status check_archive_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Failure{QStringLiteral("No file at ") + path};
    if (info.isDir())
        return Failure{path + QStringLiteral(" is a folder, not a ZIP archive")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray head = file.read(6);
    if (head.isEmpty())
        return Failure{path + QStringLiteral(" is empty, not a ZIP archive")};
    if (head == QByteArray("Rar!\x1A\x07", 6))
        return Failure{path + QStringLiteral(" is a RAR archive; only ZIP archives can be installed")};
    if (head == QByteArray("7z\xBC\xAF\x27\x1C", 6))
        return Failure{path + QStringLiteral(" is a 7z archive; only ZIP archives can be installed")};
    return success();
}

} // namespace

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const QString &path)
{
    const Status usable = check_archive_file(path);
    if (!usable)
        return usable.failure();
    return open_zip_reader(path);
}

namespace {

Result<QByteArray> read_entry_bytes(ArchiveReader &reader, const ArchiveEntry &entry, qint64 max_bytes)
{
    if (entry.size > quint64(max_bytes))
        return Failure{QStringLiteral("%1 is %2 bytes long, more than the %3 Ozmarel reads of it")
                           .arg(member_label(entry.name)).arg(entry.size).arg(max_bytes)};
    auto member = reader.open_entry();
    if (!member)
        return member.failure();
    QByteArray bytes(qsizetype(entry.size), Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(int(qMin<qint64>(max_bytes + 1, filled + 65536)));
        const auto got = member.value()->read(bytes.data() + filled, bytes.size() - filled);
        if (!got)
            return got.failure();
        if (got.value() == 0)
            break;
        filled += got.value();
        if (filled > max_bytes)
            return Failure{QStringLiteral("%1 holds more than the %2 bytes Ozmarel reads of it")
                               .arg(member_label(entry.name)).arg(max_bytes)};
    }
    bytes.truncate(int(filled));
    return bytes;
}

} // namespace

Result<QByteArray> read_archive_entry(const QString &path, const QString &name, qint64 max_bytes)
{
    auto reader = open_archive_reader(path);
    if (!reader)
        return reader.failure();
    for (;;) {
        const auto entry = reader.value()->next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            return Failure{QStringLiteral("%1 holds no member '%2'").arg(path, shown_member_name(name))};
        if (entry.value()->name == name && entry.value()->kind == EntryKind::File)
            return read_entry_bytes(*reader.value(), *entry.value(), max_bytes);
    }
}

Result<QList<ArchiveEntry>> list_archive_entries(const QString &path)
{
    auto reader = open_archive_reader(path);
    if (!reader)
        return reader.failure();
    QList<ArchiveEntry> entries;
    for (;;) {
        auto entry = reader.value()->next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            return entries;
        entries << *entry.value();
    }
}

} // namespace ozmarel
