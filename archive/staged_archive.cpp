#include "archive/staged_archive.h"

#include "archive/file_writer.h"
#include "archive/free_space.h"
#include "archive/member_writer.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace ozmarel {

namespace {

// A staged member's bytes, read from its file; the file itself may be moved
// into place instead.
class StagedFileReader : public MemberReader {
public:
    explicit StagedFileReader(QString path) : path_(std::move(path)), file_(path_) {}

    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(path_, file_.errorString())};
        const qint64 got = file_.read(buffer, capacity);
        if (got < 0)
            return Failure{QStringLiteral("Cannot read %1: %2").arg(path_, file_.errorString())};
        return got;
    }

    QString staged_file() const override { return path_; }

private:
    QString path_;
    QFile file_;
};

// The entries before staged_end come from the listing and their staged files,
// the rest from the archive itself, opened anew when a pass went past them.
class StagedReader : public ArchiveReader {
public:
    StagedReader(QString archive_path, QList<ArchiveEntry> entries, std::shared_ptr<StagedMembers> staged,
                 int staged_end, std::unique_ptr<ArchiveReader> live, int live_position)
        : archive_path_(std::move(archive_path)), entries_(std::move(entries)), staged_(std::move(staged)),
          staged_end_(staged_end), live_(std::move(live)), live_position_(live_position)
    {
    }

    Result<std::optional<ArchiveEntry>> next_entry() override
    {
        ++index_;
        if (index_ < staged_end_)
            return std::optional<ArchiveEntry>(entries_[index_]);
        if (!live_) {
            auto opened = open_archive_reader(archive_path_);
            if (!opened)
                return opened.failure();
            live_ = std::move(opened.value());
            live_position_ = 0;
        }
        // The live reader's entries are the listing's: it made it.
        while (live_position_ < index_) {
            const auto skipped = live_->next_entry();
            if (!skipped)
                return skipped.failure();
            ++live_position_;
        }
        ++live_position_;
        return live_->next_entry();
    }

    Result<std::unique_ptr<MemberReader>> open_entry() override
    {
        if (index_ >= staged_end_)
            return live_->open_entry();
        if (index_ < 0 || !staged_->holds(index_))
            return Failure{member_label(entries_.value(index_).name) + QStringLiteral(" is no file")};
        return std::unique_ptr<MemberReader>(std::make_unique<StagedFileReader>(staged_->path_of(index_)));
    }

    // The staged entries are there again; the live reader, once past them, is
    // opened anew when a pass reaches it.
    bool rewind() override
    {
        index_ = -1;
        if (live_position_ > staged_end_)
            live_.reset();
        return true;
    }

private:
    QString archive_path_;
    QList<ArchiveEntry> entries_;
    std::shared_ptr<StagedMembers> staged_;
    int staged_end_;
    std::unique_ptr<ArchiveReader> live_;
    int live_position_;
    int index_ = -1;
};

quint64 declared_file_bytes(const QList<ArchiveEntry> &entries)
{
    quint64 total = 0;
    for (const ArchiveEntry &entry : entries)
        if (entry.kind == EntryKind::File)
            total = add_capped(total, entry.size);
    return total;
}

// One pass's writing, and how far it got.
struct StagingRun {
    ArchiveReader &reader;
    StagedMembers &staged;
    const StagingHooks &hooks;
    BackgroundFileWriter writer;
    qint64 written = 0;
    qint64 total = 0;
};

// Lands the entry the reader gave last at index.
Status stage_entry(StagingRun &run, int index, const ArchiveEntry &entry)
{
    if (run.hooks.progress.stop_requested())
        return cancelled_by_user();
    if (run.hooks.member_started)
        run.hooks.member_started(entry.name);
    auto member = run.reader.open_entry();
    if (!member)
        return member.failure();
    const Status written = write_member_file(std::move(member.value()), entry.size, run.staged.path_of(index),
                                             run.writer, entry.name, {run.hooks.progress, run.written, run.total});
    if (written)
        run.staged.add(index);
    return written;
}

} // namespace

StagedMembers::~StagedMembers()
{
    // Flat, and only ever holding files this program made: each goes by name.
    const QByteArray folder = QFile::encodeName(folder_);
    const int at = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0)
        return;
    if (DIR *listing = ::fdopendir(::dup(at))) {
        while (const dirent *item = ::readdir(listing))
            if (item->d_type != DT_DIR)
                ::unlinkat(at, item->d_name, 0);
        ::closedir(listing);
    }
    ::close(at);
    // The folder above, which the staging made, goes too once no other uses it.
    if (::rmdir(folder.constData()) == 0)
        ::rmdir(QFile::encodeName(folder_.section(QLatin1Char('/'), 0, -2)).constData());
}

QString StagedMembers::path_of(int index) const
{
    return folder_ + QLatin1Char('/') + QString::number(index);
}

Result<int> stage_entries(ArchiveReader &reader, const QList<ArchiveEntry> &entries, StagedMembers &staged,
                          const QString &archive_path, const StagingHooks &hooks, const EntryPick &pick,
                          const EntryTake &take)
{
    // Room for every member, as it cannot be known beforehand where the pass ends.
    const quint64 declared = declared_file_bytes(entries);
    if (const Status fits = check_free_space(declared, archive_path, staged.folder()); !fits)
        return fits.failure();
    StagingRun run{reader, staged, hooks};
    run.total = qint64(qMin<quint64>(declared, quint64(std::numeric_limits<qint64>::max())));
    int index = 0;
    Status passed = success();
    for (;; ++index) {
        const auto entry = reader.next_entry();
        if (!entry) {
            passed = entry.failure();
            break;
        }
        if (!entry.value())
            break;
        if (entry.value()->kind != EntryKind::File)
            continue;
        if (passed = stage_entry(run, index, *entry.value()); !passed)
            break;
        const std::optional<qint64> most = pick(*entry.value());
        if (!most)
            continue;
        const QString path = staged.path_of(index);
        if (passed = run.writer.before_looking_at(path); !passed)
            break;
        // One that cannot be read ends the pass, as in read_picked_entries().
        auto bytes = read_staged_entry(path, *entry.value(), *most);
        if (!bytes || !take(*entry.value(), std::move(bytes.value()))) {
            ++index;
            break;
        }
    }
    // Every file handed over lands before the next pass looks for it.
    const Status written = run.writer.drain();
    if (!passed)
        return passed.failure();
    if (!written)
        return written.failure();
    return index;
}

std::unique_ptr<ArchiveReader> staged_reader(const QString &archive_path, const QList<ArchiveEntry> &entries,
                                             std::shared_ptr<StagedMembers> staged, int staged_end,
                                             std::unique_ptr<ArchiveReader> live, int live_position)
{
    return std::make_unique<StagedReader>(archive_path, entries, std::move(staged), staged_end, std::move(live),
                                          live_position);
}

Result<QByteArray> read_staged_entry(const QString &path, const ArchiveEntry &entry, qint64 max_bytes)
{
    if (entry.size > quint64(max_bytes))
        return Failure{QStringLiteral("%1 is %2 bytes long, more than the %3 Ozmarel reads of it")
                           .arg(member_label(entry.name)).arg(entry.size).arg(max_bytes)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.read(max_bytes + 1);
    if (bytes.size() > max_bytes)
        return Failure{QStringLiteral("%1 holds more than the %2 bytes Ozmarel reads of it")
                           .arg(member_label(entry.name)).arg(max_bytes)};
    return bytes;
}

} // namespace ozmarel
