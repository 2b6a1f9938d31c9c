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
