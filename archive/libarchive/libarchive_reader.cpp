#include "archive/libarchive/libarchive_reader.h"

#include "archive/libarchive/libarchive_member_reader.h"
#include "archive/libarchive/rar_volumes.h"
#include "archive/libarchive/utf8_ctype.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QTextCodec>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <vector>

namespace ozmarel {

namespace {

// libarchive reads the file in blocks of this size: few system calls, and
// room for the largest headers it looks ahead over.
constexpr size_t kReadBlock = 1 << 20;
constexpr int kSevenZipStartHeaderSize = 32; // signature, version, CRC, next header's offset, size, CRC
constexpr quint64 kLongestSevenZip = quint64(1) << 56;

struct ArchiveFree {
    void operator()(struct archive *reader) const { archive_read_free(reader); }
};
using Archive = std::unique_ptr<struct archive, ArchiveFree>;

QString format_name(LibarchiveFormat format)
{
    return format == LibarchiveFormat::SevenZip ? QStringLiteral("7z") : QStringLiteral("RAR");
}

QString libarchive_message(struct archive *reader)
{
    const char *message = archive_error_string(reader);
    return message ? QString::fromLocal8Bit(message) : QStringLiteral("unreadable");
}

Failure damaged_archive(const QString &path, LibarchiveFormat format, const QString &cause)
{
    return Failure{path + QStringLiteral(" is a damaged %1 archive (%2)").arg(format_name(format), cause)};
}

// Why libarchive could not open or go on reading the archive.
Failure archive_failure(struct archive *reader, const QString &path, LibarchiveFormat format)
{
    if (archive_read_has_encrypted_entries(reader) > 0)
        return encrypted_archive(path);
    switch (archive_errno(reader)) {
    case ENOMEM:
        return Failure{QStringLiteral("Not enough memory to read %1").arg(path)};
    case ENOENT:
    case EACCES:
    case EPERM:
    case EIO:
    case EISDIR:
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, libarchive_message(reader))};
    default:
        return damaged_archive(path, format, libarchive_message(reader));
    }
}

Result<Archive> open_volumes(const QStringList &volumes, const QString &path, LibarchiveFormat format)
{
    Utf8Ctype ctype;
    Archive reader(archive_read_new());
    if (!reader)
        return Failure{QStringLiteral("Not enough memory to read %1").arg(path)};
    // Only the format the signature named: no other reader bids, and no
    // compression filter is enabled around the archive.
    switch (format) {
    case LibarchiveFormat::SevenZip:
        archive_read_support_format_7zip(reader.get());
        break;
    case LibarchiveFormat::Rar4:
        archive_read_support_format_rar(reader.get());
        break;
    case LibarchiveFormat::Rar5:
        archive_read_support_format_rar5(reader.get());
        break;
    }
    std::vector<QByteArray> encoded;
    for (const QString &volume : volumes)
        encoded.push_back(QFile::encodeName(volume));
    std::vector<const char *> names;
    for (const QByteArray &name : encoded)
        names.push_back(name.constData());
    names.push_back(nullptr);
    if (archive_read_open_filenames(reader.get(), names.data(), kReadBlock) != ARCHIVE_OK)
        return archive_failure(reader.get(), path, format);
    return reader;
}

// A name libarchive could not turn into UTF-8: a RAR 4 name kept in the DOS
// code page of the computer that made it, read as code page 437, as ZIP does.
QString name_from_bytes(const char *bytes)
{
    static QTextCodec *const dos = QTextCodec::codecForName("IBM437");
    return dos ? dos->toUnicode(bytes) : QString::fromLatin1(bytes);
}

std::optional<QString> entry_name(struct archive_entry *entry)
{
    QString name;
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        name = QString::fromUtf8(utf8);
    else if (const char *bytes = archive_entry_pathname(entry))
        name = name_from_bytes(bytes);
    else if (const wchar_t *wide = archive_entry_pathname_w(entry))
        name = QString::fromWCharArray(wide);
    else
        return std::nullopt;
    // 7z and RAR archives made on Windows may join names with "\".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

// A link's target as its bytes, whichever form libarchive could give.
QByteArray link_target(struct archive_entry *entry)
{
    if (const char *utf8 = archive_entry_symlink_utf8(entry))
        return QByteArray(utf8);
    if (const char *bytes = archive_entry_symlink(entry))
        return QByteArray(bytes);
    if (const wchar_t *wide = archive_entry_symlink_w(entry))
        return QString::fromWCharArray(wide).toUtf8();
    return QByteArray("");
}

bool is_hard_link(struct archive_entry *entry)
{
    return archive_entry_hardlink_utf8(entry) || archive_entry_hardlink(entry) || archive_entry_hardlink_w(entry);
}

EntryKind kind_of(struct archive_entry *entry)
{
    if (is_hard_link(entry))
        return EntryKind::Skipped;
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return EntryKind::Folder;
    case AE_IFREG:
    case AE_IFLNK:
    case 0: // no type recorded: a plain file
        return EntryKind::File;
    default: // devices, FIFOs, sockets
        return EntryKind::Skipped;
    }
}

// What the reader reads: for a RAR archive, its volumes in the runs
// libarchive reads in one go, and its entries as its headers list them.
struct Contents {
    QList<QStringList> runs;
    QList<RarFileHeader> rar_entries;
};

class LibarchiveReader : public ArchiveReader {
public:
    LibarchiveReader(Archive reader, QString path, LibarchiveFormat format, Contents contents)
        : reader_(std::move(reader)), path_(std::move(path)), format_(format), contents_(std::move(contents))
    {
    }

    Result<std::optional<ArchiveEntry>> next_entry() override
    {
        Utf8Ctype ctype;
        struct archive_entry *entry = nullptr;
        int status = archive_read_next_header(reader_.get(), &entry);
        while (status == ARCHIVE_EOF && run_ + 1 < contents_.runs.size()) {
            auto next = open_volumes(contents_.runs[++run_], path_, format_);
            if (!next)
                return next.failure();
            reader_ = std::move(next.value());
            status = archive_read_next_header(reader_.get(), &entry);
        }
        if (status == ARCHIVE_EOF)
            return end_of_entries();
        if (status < ARCHIVE_WARN)
            return archive_failure(reader_.get(), path_, format_);
        if (archive_entry_is_encrypted(entry))
            return encrypted_archive(path_);
        ++index_;
        const std::optional<QString> name = entry_name(entry);
        if (!name)
            return damaged_archive(path_, format_, QStringLiteral("the name of entry %1 cannot be read").arg(index_));
        current_ = ArchiveEntry{*name, kind_of(entry), 0};
        link_.clear();
        if (current_.kind == EntryKind::Folder && !current_.name.endsWith(QLatin1Char('/')))
            current_.name += QLatin1Char('/');
        if (current_.kind != EntryKind::File)
            return std::optional<ArchiveEntry>(current_);
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            link_ = link_target(entry);
            current_.size = quint64(link_.size());
            return std::optional<ArchiveEntry>(current_);
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            current_.size = quint64(archive_entry_size(entry));
        const Status agrees = check_rar_header(archive_entry_size_is_set(entry));
        if (!agrees)
            return agrees.failure();
        return std::optional<ArchiveEntry>(current_);
    }

    Result<std::unique_ptr<MemberReader>> open_entry() override
    {
        if (index_ == 0 || current_.kind != EntryKind::File)
            return Failure{member_label(current_.name) + QStringLiteral(" holds no data to read")};
        if (!link_.isNull())
            return open_bytes_member(link_);
        return open_libarchive_member(reader_.get(), current_.name, expected_crc());
    }

private:
    Result<std::optional<ArchiveEntry>> end_of_entries() const
    {
        if (index_ < contents_.rar_entries.size())
            return damaged_archive(path_, format_,
                                   QStringLiteral("only %1 of its %2 entries can be read")
                                       .arg(index_)
                                       .arg(contents_.rar_entries.size()));
        return std::optional<ArchiveEntry>();
    }

    // The RAR headers read beforehand must describe the entry libarchive
    // reached, or their CRC-32 would be checked against the wrong data.
    Status check_rar_header(bool size_known) const
    {
        if (format_ == LibarchiveFormat::SevenZip)
            return success();
        if (index_ > contents_.rar_entries.size())
            return damaged_archive(path_, format_, QStringLiteral("it holds more entries than its headers list"));
        const RarFileHeader &header = contents_.rar_entries[index_ - 1];
        if (size_known && header.size != current_.size)
            return damaged_member(current_.name, QStringLiteral("its headers disagree on its size"));
        return success();
    }

    std::optional<quint32> expected_crc() const
    {
        if (format_ == LibarchiveFormat::SevenZip)
            return std::nullopt;
        const RarFileHeader &header = contents_.rar_entries[index_ - 1];
        return header.stored && !header.folder ? header.crc : std::nullopt;
    }

    Archive reader_;
    QString path_;
    LibarchiveFormat format_;
    Contents contents_;
    int run_ = 0;   // of contents_.runs, being read
    int index_ = 0; // of the entry last handed out, from 1
    ArchiveEntry current_;
    QByteArray link_; // the current entry's target text when it is a symbolic link
};

// libarchive 3.6's RAR 5 reader looks for the next volume's signature in the
// 512 bytes after a volume's end header, and misreads the set when the rest
// of it is shorter: when its last volume is.
constexpr qint64 kShortestRar5LastVolume = 512;

Status check_last_volume(const RarArchive &archive, const QString &path)
{
    const QFileInfo last(archive.volumes.last());
    if (archive.version != RarVersion::Rar5 || archive.volumes.size() == 1 || last.size() >= kShortestRar5LastVolume)
        return success();
    return Failure{QStringLiteral("The multi-volume RAR archive %1 cannot be read: its last volume, %2, "
                                  "holds only %3 bytes, fewer than the %4 its reader needs")
                       .arg(path, last.fileName())
                       .arg(last.size())
                       .arg(kShortestRar5LastVolume)};
}

// Before libarchive reads a byte: the RAR features it would misread.
Status check_rar_archive(const RarArchive &archive, const QString &path)
{
    for (const RarFileHeader &entry : archive.entries) {
        if (entry.encrypted)
            return encrypted_archive(path);
        if (entry.solid && archive.version == RarVersion::Rar4)
            return Failure{path + QStringLiteral(" is a solid RAR 4 archive, which Ozmarel cannot unpack; "
                                                 "solid RAR 5 and 7z archives can be installed")};
    }
    if (archive.headers_encrypted)
        return encrypted_archive(path);
    return check_last_volume(archive, path);
}

// A 7z archive's start header says where its header stands, at its end; a
// file shorter than that was cut short, most often a download.
Status check_seven_zip_length(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray start = file.read(kSevenZipStartHeaderSize);
    if (start.size() < kSevenZipStartHeaderSize)
        return Failure{path + QStringLiteral(" is a damaged 7z archive (incomplete: it ends within its start header)")};
    const quint64 offset = qFromLittleEndian<quint64>(start.constData() + 12);
    const quint64 size = qFromLittleEndian<quint64>(start.constData() + 20);
    const quint64 actual = quint64(file.size());
    const quint64 needed = quint64(kSevenZipStartHeaderSize) + offset;
    // Lengths beyond any disk are a damaged header, which libarchive tells.
    if (offset < kLongestSevenZip && size < kLongestSevenZip && needed + size > actual)
        return Failure{path + QStringLiteral(" is a damaged 7z archive (incomplete: it should be %1 bytes long but "
                                             "ends after %2, as a download cut short does)")
                                  .arg(needed + size)
                                  .arg(actual)};
    return success();
}

} // namespace

Failure encrypted_archive(const QString &path)
{
    return Failure{path + QStringLiteral(" is encrypted; Ozmarel cannot install encrypted archives")};
}

Result<std::unique_ptr<ArchiveReader>> open_libarchive_reader(const QString &path, LibarchiveFormat format)
{
    Contents contents{{{path}}, {}};
    if (format == LibarchiveFormat::SevenZip) {
        if (const Status whole = check_seven_zip_length(path); !whole)
            return whole.failure();
    } else {
        const auto rar = read_rar_archive(path);
        if (!rar)
            return rar.failure();
        const Status readable = check_rar_archive(rar.value(), path);
        if (!readable)
            return readable.failure();
        contents = Contents{rar->runs, rar->entries};
    }
    auto reader = open_volumes(contents.runs.first(), path, format);
    if (!reader)
        return reader.failure();
    return std::unique_ptr<ArchiveReader>(
        new LibarchiveReader(std::move(reader.value()), path, format, std::move(contents)));
}

} // namespace ozmarel
