#include "archive/extract.h"

#include "archive/free_space.h"
#include "archive/member_writer.h"
#include "archive/target_folder.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <climits>
#include <limits>

namespace ozmarel {

namespace {

// Few system calls per member, yet small enough that a buffer just decoded is
// still in the processor's cache when the kernel copies it into the file. Not
// 256 KiB or 1 MiB: on Linux 6 writes of exactly those sizes took the kernel
// several times longer to copy into the page cache than writes of 192 KiB.
constexpr int kBufferSize = 192 * 1024;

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

std::optional<QStringList> place_by_name(const ArchiveEntry &entry)
{
    return member_path_components(entry.name);
}

// What a look at every entry before the first write learns.
struct Plan {
    quint64 declared_total = 0; // of all members, for progress
    SpaceNeeded space;
};

Result<Plan> plan_extraction(const QString &archive_path, const TargetFolder &target,
                             const EntryPlacement &placement)
{
    auto reader = open_archive_reader(archive_path);
    if (!reader)
        return reader.failure();
    Plan plan;
    for (;;) {
        const auto entry = reader.value()->next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            return plan;
        const auto components = placement(*entry.value());
        if (!components || components->isEmpty())
            continue;
        const QString path = target.path_of(*components);
        const Status fits = check_name_fits(*components, path, entry.value()->name);
        if (!fits)
            return fits.failure();
        if (entry.value()->kind != EntryKind::File)
            continue;
        plan.declared_total = add_capped(plan.declared_total, entry.value()->size);
        plan.space.add_file(path, entry.value()->size);
    }
}

struct Extraction {
    ArchiveReader &reader;
    TargetFolder target;
    const EntryPlacement &placement;
    QByteArray buffer;
    const ExtractHooks &hooks;
    qint64 written = 0;
    qint64 total = 0; // what every member declares, for progress only
    ExtractionReport report;
    QSet<QString> written_paths;
};

bool stands_as_file(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

Status extract_file(Extraction &run, const ArchiveEntry &entry, const QStringList &components)
{
    if (components.isEmpty())
        return Failure{member_label(entry.name) + QStringLiteral(" names no file inside the Data folder")};
    auto reader = run.reader.open_entry();
    if (!reader)
        return reader.failure();
    const Status folder = run.target.prepare(components, components.size() - 1, entry.name);
    if (!folder)
        return folder;
    const QString path = run.target.path_of(components);
    const QString relative = components.join(QLatin1Char('/'));
    const bool seen = run.written_paths.contains(relative);
    const bool replaces = !seen && run.target.may_hold_older_file(components) && stands_as_file(path);
    std::function<Status()> before_rename;
    if (replaces && run.hooks.before_replace)
        before_rename = [&] { return run.hooks.before_replace(path); };
    const Status written = write_member_file(*reader.value(), entry.size, path, run.buffer, entry.name,
                                             {run.hooks.progress, run.written, run.total}, before_rename);
    if (!written)
        return written;
    if (seen)
        return success();
    run.written_paths.insert(relative);
    run.report.files_written << relative;
    if (replaces)
        run.report.files_replaced << relative;
    return success();
}

Status extract_entry(Extraction &run, const ArchiveEntry &entry)
{
    if (run.hooks.progress.stop_requested())
        return cancelled_by_user();
    if (run.hooks.member_started)
        run.hooks.member_started(entry.name);
    const auto components = run.placement(entry);
    if (!components)
        return success();
    switch (entry.kind) {
    case EntryKind::Folder:
        return run.target.prepare(*components, components->size(), entry.name);
    case EntryKind::Skipped:
        run.report.entries_skipped << entry.name;
        return success();
    case EntryKind::File:
        break;
    }
    return extract_file(run, entry, *components);
}

Status extract_entries(Extraction &run)
{
    for (;;) {
        const auto entry = run.reader.next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            return success();
        const Status extracted = extract_entry(run, *entry.value());
        if (!extracted)
            return extracted;
    }
}

} // namespace

Result<ExtractionReport> extract_archive(const QString &archive_path, const QString &target,
                                         const ExtractHooks &hooks, const EntryPlacement &placement)
{
    const EntryPlacement &place = placement ? placement : EntryPlacement(place_by_name);
    TargetFolder folder(target);
    const auto plan = plan_extraction(archive_path, folder, place);
    if (!plan)
        return plan.failure();
    const Status fits = check_free_space(plan->space.bytes(), archive_path, target);
    if (!fits)
        return fits.failure();
    auto reader = open_archive_reader(archive_path);
    if (!reader)
        return reader.failure();
    Extraction run{*reader.value(), std::move(folder), place, QByteArray(kBufferSize, Qt::Uninitialized), hooks};
    run.total = qint64(qMin<quint64>(plan->declared_total, quint64(std::numeric_limits<qint64>::max())));
    const Status extracted = extract_entries(run);
    if (!extracted)
        return extracted.failure();
    run.report.folders_created = run.target.folders_created();
    return run.report;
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

} // namespace ozmarel
