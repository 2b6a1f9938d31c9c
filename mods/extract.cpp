#include "mods/extract.h"

#include "mods/zip_file_writer.h"
#include "mods/zip_free_space.h"
#include "mods/zip_member_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <limits>

namespace {

// Few system calls per member, yet small enough that a buffer just decoded is
// still in the processor's cache when the kernel copies it into the file. Not
// 256 KiB or 1 MiB: on Linux 6 writes of exactly those sizes took the kernel
// several times longer to copy into the page cache than writes of 192 KiB.
constexpr int kBufferSize = 192 * 1024;

// libzip reads the archive through stdio: by default 4 KiB per system call,
// each after a seek. This buffer makes it one call per MiB.
constexpr std::size_t kArchiveReadBuffer = 1 << 20;

struct ZipArchiveDiscarder {
    std::unique_ptr<char[]> read_buffer; // outlives the FILE that zip_discard closes
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscarder>;

QString os_cause()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes path a folder, with any missing parents, and says why when it cannot.
Status make_folder_chain(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    if (::stat(encoded.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? success() : Failure{path + QStringLiteral(" is not a folder")};
    if (errno != ENOENT)
        return Failure{QStringLiteral("Cannot use the folder %1: %2").arg(path, os_cause())};
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        const Status made = make_folder_chain(parent);
        if (!made)
            return made;
    }
    if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
        return Failure{QStringLiteral("Cannot create the folder %1: %2").arg(path, os_cause())};
    return success();
}

bool is_inside(const QString &canonical_path, const QString &canonical_root)
{
    const QString prefix = canonical_root.endsWith(QLatin1Char('/'))
                               ? canonical_root
                               : canonical_root + QLatin1Char('/');
    return canonical_path == canonical_root || canonical_path.startsWith(prefix);
}

// The Data folder as members fill it. Creates the folders they need, and never
// lets a write pass through a link that leads outside it.
class DataFolder {
public:
    explicit DataFolder(const QString &root) : root_(QDir::cleanPath(root)) {}

    // Makes root/components[0..count) stand as folders.
    Status prepare(const QStringList &components, int count, const QString &member_name)
    {
        if (!root_ready_) {
            const Status made = make_folder_chain(root_);
            if (!made)
                return made;
            root_ready_ = true;
        }
        QString path = root_;
        for (int i = 0; i < count; ++i) {
            path += QLatin1Char('/') + components[i];
            if (ready_.contains(path))
                continue;
            const Status prepared = prepare_component(path, member_name);
            if (!prepared)
                return prepared;
            ready_.insert(path);
        }
        return success();
    }

    QString path_of(const QStringList &components) const
    {
        return root_ + QLatin1Char('/') + components.join(QLatin1Char('/'));
    }

private:
    Status prepare_component(const QString &path, const QString &member_name)
    {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0) {
            if (errno == ENOENT && ::mkdir(encoded.constData(), 0777) == 0)
                return success();
            return Failure{QStringLiteral("Cannot create the folder %1 for member '%2': %3")
                               .arg(path, shown_member_name(member_name), os_cause())};
        }
        if (S_ISLNK(info.st_mode))
            return check_link(path, member_name);
        if (S_ISDIR(info.st_mode))
            return success();
        return file_in_the_way(path, member_name);
    }

    Status check_link(const QString &path, const QString &member_name)
    {
        if (canonical_root_.isEmpty())
            canonical_root_ = QFileInfo(root_).canonicalFilePath();
        const QFileInfo link(path);
        const QString target = link.canonicalFilePath();
        if (target.isEmpty() || !is_inside(target, canonical_root_))
            return Failure{member_label(member_name)
                           + QStringLiteral(" would be written outside the Data folder: %1 is a link to %2")
                                 .arg(path, link.symLinkTarget())};
        return link.isDir() ? success() : file_in_the_way(path, member_name);
    }

    static Failure file_in_the_way(const QString &path, const QString &member_name)
    {
        return Failure{member_label(member_name)
                       + QStringLiteral(" needs a folder at %1, where a file stands").arg(path)};
    }

    QString root_;
    QString canonical_root_;
    bool root_ready_ = false;
    QSet<QString> ready_; // folders made or checked during this extraction
};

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

Failure open_failure(const QString &path, int code);

Failure open_failure(const QString &path, zip_error_t &error)
{
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return open_failure(path, code);
}

Failure open_failure(const QString &path, int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString cause = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    switch (code) {
    case ZIP_ER_NOZIP:
        return Failure{path + QStringLiteral(" is not a ZIP archive")};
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

Result<ZipArchive> open_archive(const QString &path)
{
    const Status usable = check_archive_file(path);
    if (!usable)
        return Failure{usable.error()};
    std::unique_ptr<char[]> read_buffer(new char[kArchiveReadBuffer]);
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file)
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, os_cause())};
    std::setvbuf(file, read_buffer.get(), _IOFBF, kArchiveReadBuffer);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        std::fclose(file);
        return open_failure(path, error);
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source); // closes the file
        return open_failure(path, error);
    }
    zip_error_fini(&error);
    return ZipArchive(archive, ZipArchiveDiscarder{std::move(read_buffer)});
}

Result<QString> member_name(zip_t *archive, zip_uint64_t index)
{
    const char *name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!name)
        return Failure{QStringLiteral("Cannot read the name of member %1: %2")
                           .arg(index + 1)
                           .arg(QString::fromLocal8Bit(zip_strerror(archive)))};
    return QString::fromUtf8(name);
}

// A name the file system would refuse fails before anything is written, rather
// than after the folders above it were made.
Status check_name_fits(const QStringList &components, const QString &target, const QString &name)
{
    for (const QString &component : components) {
        const int bytes = QFile::encodeName(component).size();
        if (bytes > NAME_MAX)
            return Failure{member_label(name)
                           + QStringLiteral(" cannot be written: one part of its name is %1 bytes long, "
                                            "more than the %2 a file name may have")
                                 .arg(bytes)
                                 .arg(NAME_MAX)};
    }
    const int bytes = QFile::encodeName(target).size();
    if (bytes >= PATH_MAX)
        return Failure{member_label(name)
                       + QStringLiteral(" cannot be written: its path would be %1 bytes long, "
                                        "more than the %2 a path may have")
                             .arg(bytes)
                             .arg(PATH_MAX - 1)};
    return success();
}

// What a look at every member before the first write learns.
struct Plan {
    quint64 declared_total = 0; // of all members, for progress
    SpaceNeeded space;
};

Result<Plan> plan_extraction(zip_t *archive, zip_int64_t count, const DataFolder &data)
{
    Plan plan;
    zip_stat_t stat;
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto name = member_name(archive, zip_uint64_t(index));
        if (!name)
            return Failure{name.error()};
        const QStringList components = member_path_components(name.value());
        if (components.isEmpty())
            continue;
        const QString target = data.path_of(components);
        const Status fits = check_name_fits(components, target, name.value());
        if (!fits)
            return Failure{fits.error()};
        if (name->endsWith(QLatin1Char('/')) || zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        plan.declared_total = add_capped(plan.declared_total, stat.size);
        plan.space.add_file(target, stat.size);
    }
    return plan;
}

struct Extraction {
    zip_t *archive;
    DataFolder data;
    QByteArray buffer;
    const ExtractHooks &hooks;
    qint64 written = 0;
    qint64 total = 0; // what every member declares, for progress only
};

Status extract_folder_member(Extraction &run, const QStringList &components, const QString &name)
{
    return run.data.prepare(components, components.size(), name);
}

Status extract_file_member(Extraction &run, zip_uint64_t index, const QStringList &components,
                           const QString &name)
{
    if (components.isEmpty())
        return Failure{member_label(name) + QStringLiteral(" names no file inside the Data folder")};
    zip_stat_t stat;
    if (zip_stat_index(run.archive, index, 0, &stat) != 0)
        return member_read_failure(name, zip_get_error(run.archive));
    auto reader = open_member_reader(run.archive, index, stat, name);
    if (!reader)
        return Failure{reader.error()};
    const Status folder = run.data.prepare(components, components.size() - 1, name);
    if (!folder)
        return folder;
    return write_member_file(*reader.value(), stat.size, run.data.path_of(components), run.buffer, name,
                             {run.hooks.progress, run.written, run.total});
}

Status extract_member(Extraction &run, zip_uint64_t index)
{
    if (run.hooks.progress.stop_requested())
        return Failure{cancelled_by_user()};
    const auto name = member_name(run.archive, index);
    if (!name)
        return Failure{name.error()};
    if (run.hooks.member_started)
        run.hooks.member_started(name.value());
    const QStringList components = member_path_components(name.value());
    if (name->endsWith(QLatin1Char('/')))
        return extract_folder_member(run, components, name.value());
    return extract_file_member(run, index, components, name.value());
}

} // namespace

Status extract_archive(const QString &archive_path, const QString &data_dir, const ExtractHooks &hooks)
{
    const auto archive = open_archive(archive_path);
    if (!archive)
        return Failure{archive.error()};
    Extraction run{archive->get(), DataFolder(data_dir), QByteArray(), hooks};
    const zip_int64_t count = zip_get_num_entries(run.archive, 0);
    const auto plan = plan_extraction(run.archive, count, run.data);
    if (!plan)
        return Failure{plan.error()};
    const Status fits = check_free_space(plan->space.bytes(), archive_path, data_dir);
    if (!fits)
        return fits;
    run.total = qint64(qMin<quint64>(plan->declared_total, quint64(std::numeric_limits<qint64>::max())));
    run.buffer = QByteArray(kBufferSize, Qt::Uninitialized);
    for (zip_int64_t index = 0; index < count; ++index) {
        const Status extracted = extract_member(run, zip_uint64_t(index));
        if (!extracted)
            return extracted;
    }
    return success();
}

// Kept beside the writer above: together they decide where a member may land.
QStringList member_path_components(const QString &member_name)
{
    QStringList kept;
    for (const QString &part : member_name.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            kept << part;
    return kept;
}
