#include "archive/archive_reader.h"

#include "archive/libarchive/libarchive_reader.h"
#include "archive/staged_archive.h"
#include "archive/zip/zip_archive.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace ozmarel {

namespace {

const QByteArray kSevenZipSignature("7z\xBC\xAF\x27\x1C", 6);
const QByteArray kRar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// The back end the first bytes call for; ZIP for anything else, whose own
// rules then decide (its directory stands at the end, not the start).
enum class Backend { Zip, SevenZip, Rar4, Rar5 };

Result<Backend> backend_for(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Failure{QStringLiteral("No file at ") + path};
    if (info.isDir())
        return Failure{path + QStringLiteral(" is a folder, not a ZIP, 7z or RAR archive")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray head = file.read(kRar5Signature.size());
    if (head.isEmpty())
        return Failure{path + QStringLiteral(" is empty, not a ZIP, 7z or RAR archive")};
    if (head.startsWith(kSevenZipSignature))
        return Backend::SevenZip;
    if (head.startsWith(kRar4Signature))
        return Backend::Rar4;
    if (head == kRar5Signature)
        return Backend::Rar5;
    return Backend::Zip;
}

std::atomic<quint64> opens{0};

} // namespace

quint64 archive_opens()
{
    return opens.load();
}

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const QString &path)
{
    ++opens;
    const auto backend = backend_for(path);
    if (!backend)
        return backend.failure();
    switch (backend.value()) {
    case Backend::SevenZip:
        return open_libarchive_reader(path, LibarchiveFormat::SevenZip);
    case Backend::Rar4:
        return open_libarchive_reader(path, LibarchiveFormat::Rar4);
    case Backend::Rar5:
        return open_libarchive_reader(path, LibarchiveFormat::Rar5);
    case Backend::Zip:
        break;
    }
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

Result<ListedArchive> ListedArchive::list(const QString &path)
{
    ListedArchive listed;
    listed.path_ = path;
    auto reader = open_archive_reader(path);
    if (!reader)
        return reader.failure();
    for (;;) {
        auto entry = reader.value()->next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            break;
        listed.entries_ << *entry.value();
    }
    listed.reader_ = std::move(reader.value());
    return listed;
}

Result<ArchiveReader *> ListedArchive::start_pass()
{
    if (reader_ && reader_->rewind())
        return reader_.get();
    auto reader = open_archive_reader(path_);
    if (!reader)
        return reader.failure();
    reader_ = std::move(reader.value());
    return reader_.get();
}

void ListedArchive::stage_in(const StagingHooks &hooks)
{
    staging_hooks_ = hooks;
}

Status ListedArchive::read_picked(const EntryPick &pick, const EntryTake &take)
{
    if (staging_hooks_.make_folder && !staged_ && reader_ && !reader_->rewind()) {
        // Staged in a pass of its own: the listing's reader stands at the end.
        auto reader = open_archive_reader(path_);
        if (!reader)
            return reader.failure();
        const auto folder = staging_hooks_.make_folder();
        auto staged = folder ? std::make_shared<StagedMembers>(folder.value()) : nullptr;
        const auto passed = staged ? stage_entries(*reader.value(), entries_, *staged, path_, staging_hooks_, pick, take)
                                   : Result<int>(folder.failure());
        if (passed) {
            staged_ = staged;
            staged_end_ = passed.value();
            reader_ = staged_reader(path_, entries_, staged, staged_end_, std::move(reader.value()), staged_end_);
            return success();
        }
        if (passed.failure().kind == FailureKind::Cancelled)
            return passed.failure();
        // Given up: the pass is made again as it would be without staging.
    }
    const auto reader = start_pass();
    if (!reader)
        return reader.failure();
    return read_picked_entries(*reader.value(), pick, take);
}

bool ListedArchive::staged(int index) const
{
    return staged_ && staged_->holds(index);
}

std::function<Result<QByteArray>(const QString &name, qint64 max_bytes)> ListedArchive::entry_reader() const
{
    QList<ArchiveEntry> entries = staged_ ? entries_ : QList<ArchiveEntry>();
    return [path = path_, entries, staged = staged_](const QString &name, qint64 max_bytes) {
        for (int index = 0; index < entries.size(); ++index) {
            const ArchiveEntry &entry = entries[index];
            if (entry.name != name || entry.kind != EntryKind::File)
                continue;
            if (staged->holds(index))
                return read_staged_entry(staged->path_of(index), entry, max_bytes);
            break;
        }
        return read_archive_entry(path, name, max_bytes);
    };
}

Result<QList<ArchiveEntry>> list_archive_entries(const QString &path)
{
    const auto listed = ListedArchive::list(path);
    if (!listed)
        return listed.failure();
    return listed->entries();
}

Status read_picked_entries(ArchiveReader &reader, const EntryPick &pick, const EntryTake &take)
{
    for (;;) {
        const auto entry = reader.next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            return success();
        if (entry.value()->kind != EntryKind::File)
            continue;
        const std::optional<qint64> most = pick(*entry.value());
        if (!most)
            continue;
        auto bytes = read_entry_bytes(reader, *entry.value(), *most);
        if (!bytes)
            return bytes.failure();
        if (!take(*entry.value(), std::move(bytes.value())))
            return success();
    }
}

} // namespace ozmarel
