#include "archive/extract.h"

#include "core/case_match.h"
#include "archive/free_space.h"
#include "archive/member_writer.h"
#include "archive/target_folder.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

#include <climits>
#include <limits>
#include <vector>

namespace ozmarel {

namespace {

// No encoding of file names takes more than four bytes for one UTF-16 unit:
// a name this short fits without being encoded to find out.
constexpr int kMostBytesPerUnit = 4;

// A name the file system would refuse fails before anything is written, rather
// than after the folders above it were made.
Status check_name_fits(const QStringList &components, const QString &target, const QString &name)
{
    for (const QString &component : components) {
        // With Linux's NAME_MAX of 255, a part of 63 units passes here (252), while one of 64
        // (256) is encoded and measured.
        if (component.size() * kMostBytesPerUnit <= NAME_MAX)
            continue;
        const int bytes = QFile::encodeName(component).size();
        if (bytes > NAME_MAX)
            return Failure{member_label(name)
                           + QStringLiteral(" cannot be written: one part of its name is %1 bytes long, "
                                            "more than the %2 a file name may have")
                                 .arg(bytes)
                                 .arg(NAME_MAX)};
    }
    // PATH_MAX counts the closing null byte, hence the strict comparison: with 4096, a path may
    // have 4095 bytes.
    if (target.size() * kMostBytesPerUnit < PATH_MAX)
        return success();
    const int bytes = QFile::encodeName(target).size();
    if (bytes >= PATH_MAX)
        return Failure{member_label(name)
                       + QStringLiteral(" cannot be written: its path would be %1 bytes long, "
                                        "more than the %2 a path may have")
                             .arg(bytes)
                             .arg(PATH_MAX - 1)};
    return success();
}

// The single place is always in target 0. A name made only of dots and slashes gives no
// components, which write_file_at() refuses for a file.
QList<EntryPlace> place_by_name(const ArchiveEntry &entry)
{
    return {EntryPlace{0, member_path_components(entry.name)}};
}

// What a look at every entry before the first write learns.
struct Plan {
    quint64 declared_total = 0; // of all members, for progress
    SpaceNeeded space;
};

// One folder the extraction fills, as the writer sees it.
struct Target {
    // The folder and the matcher share one root. A Target's position in the vector is the number
    // that EntryPlace::target refers to.
    TargetFolder folder;
    CaseMatcher spelling;
    QString prefix;

    explicit Target(const ExtractionTarget &target)
        : folder(target.folder), spelling(target.folder), prefix(target.prefix)
    {
    }

    // With the prefix "Data", the components "textures" and "a.dds" give "Data/textures/a.dds";
    // without one, "textures/a.dds". written_paths is keyed by this string, so targets need
    // different prefixes for equal relative paths to stay apart.
    QString reported(const QStringList &components) const
    {
        const QString relative = components.join(QLatin1Char('/'));
        return prefix.isEmpty() ? relative : prefix + QLatin1Char('/') + relative;
    }
};

// A member staged already (ListedArchive::stage_in) moves into place: its room is taken.
Result<Plan> plan_extraction(const ListedArchive &archive, const std::vector<Target> &targets,
                             const EntryPlacement &placement)
{
    Plan plan;
    for (int index = 0; index < archive.entries().size(); ++index) {
        const ArchiveEntry &entry = archive.entries()[index];
        for (const EntryPlace &place : placement(entry)) {
            if (place.components.isEmpty())
                continue;
            const QString path = targets[std::size_t(place.target)].folder.path_of(place.components);
            const Status fits = check_name_fits(place.components, path, entry.name);
            if (!fits)
                return fits.failure();
            if (entry.kind != EntryKind::File)
                continue;
            plan.declared_total = add_capped(plan.declared_total, entry.size);
            if (!archive.staged(index))
                plan.space.add_file(path, entry.size);
        }
    }
    return plan;
}

// Every file the extraction will write, once, as reported. The spelling is
// the one the writing will take: the matcher answers the same again.
QStringList planned_files(const QList<ArchiveEntry> &entries, std::vector<Target> &targets,
                          const EntryPlacement &placement)
{
    QStringList files;
    QSet<QString> seen;
    for (const ArchiveEntry &entry : entries) {
        if (entry.kind != EntryKind::File)
            continue;
        for (const EntryPlace &place : placement(entry)) {
            if (place.components.isEmpty())
                continue;
            Target &target = targets[std::size_t(place.target)];
            const QString reported = target.reported(target.spelling.resolve(place.components));
            if (!seen.contains(reported)) {
                seen.insert(reported);
                files << reported;
            }
        }
    }
    return files;
}

// State shared by the functions of the writing pass. It mostly holds references, so it must not
// outlive the locals of extract_archive(). In the report, files_written and crcs_written run in
// parallel, and written_paths gives the index into both.
struct Extraction {
    ArchiveReader &reader;
    std::vector<Target> &targets;
    const EntryPlacement &placement;
    BackgroundFileWriter &writer;
    const ExtractHooks &hooks;
    qint64 written = 0;
    qint64 total = 0; // what every member declares, for progress only
    ExtractionReport report;
    QHash<QString, int> written_paths; // as reported -> place in the report
};

// lstat does not follow links, so a symbolic link counts as a file even when it points to a
// folder. A missing path, or one that cannot be examined, counts as no file.
bool stands_as_file(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// A copy of a file this extraction wrote, for an entry placed twice.
class WrittenFileReader : public MemberReader {
public:
    explicit WrittenFileReader(const QString &path) : file_(path) {}

    // The file is opened on the first read, so a failure to open reaches the caller as a failed
    // read, like any later one.
    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString())};
        const qint64 got = file_.read(buffer, capacity);
        if (got < 0)
            return Failure{QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString())};
        return got;
    }

private:
    QFile file_;
};

// Writes reader's bytes where place says; gives the path written.
Result<QString> write_file_at(Extraction &run, const ArchiveEntry &entry, const EntryPlace &place,
                              const std::shared_ptr<MemberReader> &reader)
{
    Target &target = run.targets[std::size_t(place.target)];
    if (place.components.isEmpty())
        return Failure{member_label(entry.name) + QStringLiteral(" names no file inside the Data folder")};
    // The spelling is settled first, because the folders made, the path written and the path
    // reported must all agree on it.
    const QStringList components = target.spelling.resolve(place.components);
    const Status folder = target.folder.prepare(components, components.size() - 1, entry.name);
    if (!folder)
        return folder.failure();
    const QString path = target.folder.path_of(components);
    const QString reported = target.reported(components);
    // Looked up before this write is recorded. A path this run already wrote is not an older file,
    // so it neither calls before_replace nor counts as replaced.
    const bool seen = run.written_paths.contains(reported);
    const bool replaces = !seen && target.folder.may_hold_older_file(components) && stands_as_file(path);
    std::function<Status()> before_rename;
    // Hook and path are captured by value, so the callback does not depend on this function's
    // locals.
    if (replaces && run.hooks.before_replace)
        before_rename = [hook = run.hooks.before_replace, path] { return hook(path); };
    const Status written = write_member_file(reader, entry.size, path, run.writer, entry.name,
                                             {run.hooks.progress, run.written, run.total}, before_rename);
    if (!written)
        return written.failure();
    if (seen) {
        // If "A.dds" is followed by "a.dds", both resolve to "A.dds": the report keeps one path,
        // and its CRC becomes that of the later member.
        run.report.crcs_written[run.written_paths.value(reported)] = entry.crc;
    } else {
        // The size is taken before the append, so it is the index the new path is about to get: 0
        // for the first file.
        run.written_paths.insert(reported, run.report.files_written.size());
        run.report.files_written << reported;
        run.report.crcs_written << entry.crc;
        if (replaces)
            run.report.files_replaced << reported;
    }
    return path;
}

// The entry is opened once, however many places it has. The first place takes the bytes from the
// archive, and the others take them from the file written there.
Status extract_file(Extraction &run, const ArchiveEntry &entry, const QList<EntryPlace> &places)
{
    auto reader = run.reader.open_entry();
    if (!reader)
        return reader.failure();
    const std::shared_ptr<MemberReader> member = std::move(reader.value());
    const auto first = write_file_at(run, entry, places.first(), member);
    if (!first)
        return first.failure();
    // The copies read the first file back.
    if (places.size() > 1) {
        // The first file may still be with the background writer, so this must come before a copy
        // opens it.
        const Status written = run.writer.before_looking_at(first.value());
        if (!written)
            return written;
    }
    for (int i = 1; i < places.size(); ++i) {
        // Each copy needs a reader of its own, since a reader that was read to its end has nothing
        // left to give.
        const auto copy = std::make_shared<WrittenFileReader>(first.value());
        const Status copied = write_file_at(run, entry, places[i], copy);
        if (!copied)
            return copied;
    }
    return success();
}

// All components are folders here, so prepare() gets the full count, where write_file_at() leaves
// out the last one. Resolving them also fixes the spelling for members that come later.
Status extract_folder(Extraction &run, const ArchiveEntry &entry, const QList<EntryPlace> &places)
{
    for (const EntryPlace &place : places) {
        Target &target = run.targets[std::size_t(place.target)];
        const QStringList components = target.spelling.resolve(place.components);
        const Status made = target.folder.prepare(components, components.size(), entry.name);
        if (!made)
            return made;
    }
    return success();
}

Status extract_entry(Extraction &run, const ArchiveEntry &entry)
{
    // Asked once per entry, before the entry is announced or opened.
    if (run.hooks.progress.stop_requested())
        return cancelled_by_user();
    if (run.hooks.member_started)
        run.hooks.member_started(entry.name);
    const QList<EntryPlace> places = run.placement(entry);
    // An entry without a place is neither opened nor reported, not even as skipped.
    if (places.isEmpty())
        return success();
    switch (entry.kind) {
    case EntryKind::Folder:
        return extract_folder(run, entry, places);
    case EntryKind::Skipped:
        run.report.entries_skipped << entry.name;
        return success();
    case EntryKind::File:
        break;
    }
    return extract_file(run, entry, places);
}

// Each entry is dealt with in full before the next is asked for, because the reader from
// open_entry() is good only until then. An empty entry ends the pass with success.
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

Result<ExtractionReport> extract_archive(ListedArchive &archive, const QList<ExtractionTarget> &targets,
                                         const EntryPlacement &placement, const ExtractHooks &hooks)
{
    std::vector<Target> folders(targets.begin(), targets.end());
    const auto plan = plan_extraction(archive, folders, placement);
    if (!plan)
        return plan.failure();
    const Status fits = check_free_space(plan->space.bytes(), archive.path(), targets.first().folder);
    if (!fits)
        return fits.failure();
    if (hooks.planned)
        if (const Status told = hooks.planned(planned_files(archive.entries(), folders, placement)); !told)
            return told.failure();
    const auto reader = archive.start_pass();
    if (!reader)
        return reader.failure();
    BackgroundFileWriter writer;
    Extraction run{*reader.value(), folders, placement, writer, hooks};
    // A folder about to be looked at may be a file still on its way, found in
    // the way as it would be in order; and no folder is made for a member
    // after a damaged one.
    for (Target &target : folders)
        target.folder.set_before_look([&writer, &target](const QStringList &components) {
            return writer.before_looking_at(target.folder.path_of(components));
        });
    run.total = qint64(qMin<quint64>(plan->declared_total, quint64(std::numeric_limits<qint64>::max())));
    const Status extracted = extract_entries(run);
    // Every file handed over so far lands (or, after a failure of its own, none
    // after it); a failure of the writer came first in the archive's order.
    const Status written = writer.drain();
    for (const Target &target : folders)
        for (const QString &folder : target.folder.folders_created())
            run.report.folders_created << target.reported({folder});
    if (extracted && written)
        return run.report;
    if (hooks.stopped)
        hooks.stopped(run.report);
    for (const Target &target : folders)
        target.folder.remove_empty_folders_made();
    if (!extracted && (extracted.failure().kind == FailureKind::Cancelled || written))
        return extracted.failure();
    return written.failure();
}

Result<ExtractionReport> extract_archive(const QString &archive_path, const QString &target,
                                         const ExtractHooks &hooks)
{
    auto archive = ListedArchive::list(archive_path);
    if (!archive)
        return archive.failure();
    // With an empty prefix, the report names paths relative to the target itself.
    return extract_archive(archive.value(), {ExtractionTarget{target, QString()}}, place_by_name, hooks);
}

// Kept beside the writer above: together they decide where a member may land.
QStringList member_path_components(const QString &member_name)
{
    // Parts are dropped, not worked out: "a/../b.txt" gives "a" and "b.txt", and "../../x.txt"
    // gives just "x.txt", so no ".." is left to climb above the target.
    QStringList kept;
    for (const QString &part : member_name.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            kept << part;
    return kept;
}

} // namespace ozmarel
