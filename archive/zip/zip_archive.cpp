#include "archive/zip/zip_archive.h"

#include "archive/zip/zip_file_source.h"
#include "archive/zip/zip_member_reader.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace ozmarel {

namespace {

// zip_discard writes nothing back and also frees the source the handle owns, which closes the
// file.
struct ZipArchiveDiscarder {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscarder>;

// A ZIP archive's list of members stands at its end; a file that starts with a
// member's local header but has no list was cut short, most often a download.
bool starts_like_zip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x07\x08", 4);
}

Failure open_failure(const QString &path, int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString cause = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    switch (code) {
    case ZIP_ER_NOZIP:
        if (starts_like_zip(path))
            return Failure{path + QStringLiteral(" is an incomplete or damaged ZIP archive: it starts as one, but "
                                                 "the list of its members, at its end, is missing (as when a "
                                                 "download is cut short)")};
        return Failure{path + QStringLiteral(" is not a ZIP, 7z or RAR archive")};
    case ZIP_ER_INCONS:
        return Failure{path
                       + QStringLiteral(" is a damaged ZIP archive: its list of members does not fit the file")};
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, cause)};
    default:
        return Failure{QStringLiteral("Cannot open %1 as a ZIP archive: %2").arg(path, cause)};
    }
}

Failure open_failure(const QString &path, zip_error_t &error)
{
    // The code is taken out before the error is released; the caller must not use its error
    // afterwards.
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return open_failure(path, code);
}

Result<ZipArchive> open_archive(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    zip_error_t error;
    zip_error_init(&error);
    // From here the descriptor belongs to file_source, even when that fails, so nothing below
    // closes it directly.
    zip_source_t *source = file_source(descriptor, &error);
    if (!source)
        return open_failure(path, error);
    // libzip takes the source over only on success; after a failure it is still ours to free.
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source); // closes the file
        return open_failure(path, error);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

class ZipArchiveReader : public ArchiveReader {
public:
    explicit ZipArchiveReader(ZipArchive archive)
        : archive_(std::move(archive)), count_(zip_get_num_entries(archive_.get(), 0))
    {
    }

    Result<std::optional<ArchiveEntry>> next_entry() override
    {
        if (next_ >= count_)
            return std::optional<ArchiveEntry>();
        // index_ stays on the member being returned while next_ runs one ahead: after the first
        // call index_ is 0 and next_ is 1.
        index_ = zip_uint64_t(next_++);
        const auto name = member_name();
        if (!name)
            return name.failure();
        ArchiveEntry entry{name.value(), EntryKind::File, 0};
        if (name->endsWith(QLatin1Char('/')))
            entry.kind = EntryKind::Folder;
        else if (zip_stat_index(archive_.get(), index_, 0, &stat_) == 0) {
            // Without a known size the entry keeps 0, and then the attribute check below applies
            // to it too.
            if (stat_.valid & ZIP_STAT_SIZE)
                entry.size = stat_.size;
            if (stat_.valid & ZIP_STAT_CRC)
                entry.crc = stat_.crc;
        }
        // Only an entry of size 0 can become a folder by its attribute: one that is marked but
        // holds 12 bytes stays a file.
        if (entry.kind == EntryKind::File && entry.size == 0 && marked_as_folder())
            entry.kind = EntryKind::Folder;
        name_ = name.value();
        return std::optional<ArchiveEntry>(entry);
    }

    bool rewind() override
    {
        next_ = 0;
        return true;
    }

    Result<std::unique_ptr<MemberReader>> open_entry() override
    {
        // Asked again because next_entry skips this call for names ending in "/", which leaves
        // stat_ describing an earlier member.
        if (zip_stat_index(archive_.get(), index_, 0, &stat_) != 0)
            return member_read_failure(name_, zip_get_error(archive_.get()));
        // The member reader can go on using the archive pointer, so it must be gone before this
        // object is destroyed.
        return open_member_reader(archive_.get(), index_, stat_, name_);
    }

private:
    // Some tools mark a folder only by its MS-DOS attribute, without the "/"
    // at the end of its name.
    bool marked_as_folder() const
    {
        constexpr zip_uint32_t kMsDosDirectory = 0x10;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // When the attributes cannot be read, the member counts as unmarked and stays a file.
        return zip_file_get_external_attributes(archive_.get(), index_, 0, &system, &attributes) == 0
               && (attributes & kMsDosDirectory);
    }

    Result<QString> member_name()
    {
        // Without the UTF-8 flag libzip takes Info-ZIP's Unicode Path field
        // when its CRC-32 matches the stored name, then reads a name that is
        // valid UTF-8 as UTF-8 and any other as code page 437. Archives made
        // by zip on Linux store UTF-8 names without the flag, and unzip, bsdtar
        // and 7z all read them so; a code page 437 name with letters beyond
        // ASCII is almost never valid UTF-8.
        const char *name = zip_get_name(archive_.get(), index_, ZIP_FL_ENC_GUESS);
        // The message counts members from 1: index_ 0 is member 1.
        if (!name)
            return Failure{QStringLiteral("Cannot read the name of member %1: %2")
                               .arg(index_ + 1)
                               .arg(QString::fromLocal8Bit(zip_strerror(archive_.get())))};
        return QString::fromUtf8(name);
    }

    ZipArchive archive_;
    zip_int64_t count_;
    zip_int64_t next_ = 0;
    zip_uint64_t index_ = 0;
    zip_stat_t stat_{};
    QString name_;
};

} // namespace

Result<std::unique_ptr<ArchiveReader>> open_zip_reader(const QString &path)
{
    auto archive = open_archive(path);
    if (!archive)
        return archive.failure();
    return std::unique_ptr<ArchiveReader>(new ZipArchiveReader(std::move(archive.value())));
}

} // namespace ozmarel
