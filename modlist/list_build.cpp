/*
 * Walks a parsed list's directives and writes the files they describe under the setup folder.
 * run() first settles the spelling of paths and finds the BSAs already built, then writes inline
 * files at once and groups the rest by source archive. Each group with entries to find goes
 * through from_file(), which picks the BSA or the general reader and is called again for an
 * archive held inside another. Files other than BSAs are written through CheckedFile, which
 * renames them into place as its last step. BSAs come last, because they are packed from files the
 * earlier steps staged.
 */
#include "modlist/list_build.h"

#include "archive/archive_reader.h"
#include "core/temporary_file.h"
#include "game/bsa_reader.h"
#include "modlist/list_bsa.h"
#include "modlist/list_hash.h"
#include "modlist/list_path.h"
#include "modlist/octodiff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QMultiHash>
#include <QSet>

#include <unistd.h>

namespace ozmarel {

namespace {

// 1,048,576 bytes. Copies and hashes go through one buffer of this size, so they need no more
// memory for a larger file.
constexpr qint64 kBuffer = 1 << 20;
// Compared with Job::depth, which is 0 for an archive the list names. An archive_path of 5 parts
// is still followed, its last part matched at depth 4; one of 6 parts reaches from_file() at depth
// 5 and is refused.
constexpr int kDeepestNesting = 4;

// A directive still to build from an archive, and how far into its path the
// archive being read stands.
struct Job {
    // Points into the list's own document, so a Job is cheap to copy and must not outlive the
    // list.
    const Directive *directive = nullptr;
    int depth = 0; // the archive_path part the current archive's entries are matched with
};

// Both sides of a lookup, the archive's entry names and the parts of archive_path, must pass
// through here to meet: Textures\A.dds and textures/a.dds both give textures/a.dds.
QString entry_key(const QString &name)
{
    return QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).toLower();
}

QString errno_text()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// A file written beside target, hashed as it grows, renamed into place once
// its hash is the one expected.
class CheckedFile {
public:
    explicit CheckedFile(QString target) : target_(std::move(target)) {}
    // Runs after success and failure alike, and the members tell what is left to do: a descriptor
    // of 0 or more is still open, and a name in temporary_ is a file not yet renamed. After a
    // successful finish() neither holds, so the target is left alone.
    ~CheckedFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        if (!temporary_.isEmpty())
            ::unlink(temporary_.constData());
    }
    // Must succeed before write() or finish(). The temporary file goes in the target's own folder
    // because a rename can replace a file in one step only within one file system.
    Status open()
    {
        // A folder that cannot be made shows up as a failure of the next call, which then has
        // nowhere to create its file.
        QDir().mkpath(QFileInfo(target_).absolutePath());
        descriptor_ = create_temporary_file(QFileInfo(target_).absolutePath(), &temporary_);
        if (descriptor_ < 0) {
            // No file was created, so the destructor must find no name to unlink.
            temporary_.clear();
            return Failure{QStringLiteral("Cannot write %1: %2").arg(target_, errno_text())};
        }
        return success();
    }
    // Feeds the hash and the file the same bytes in the same order, so finish() can judge the
    // whole content without reading it back.
    Status write(const char *bytes, qint64 count)
    {
        hasher_.add(bytes, count);
        // write_whole() hands back the error code itself, so the message is made from that and not
        // from errno.
        if (const int code = write_whole(descriptor_, bytes, count))
            return Failure{QStringLiteral("Cannot write %1: %2").arg(target_, QString::fromLocal8Bit(strerror(code)))};
        return success();
    }
    // Called once, after the last write. Without an expected hash the content is accepted as it
    // is.
    Status finish(std::optional<quint64> expected, const QString &shown)
    {
        // Tested before the rename: on a mismatch an older target stays as it was, and the
        // destructor deletes the temporary file.
        if (expected && hasher_.value() != *expected)
            return Failure{QStringLiteral("%1 is not the file the list names: its hash differs").arg(shown)};
        const int closed = close_whole(descriptor_);
        // Forgotten whether or not closing worked. Otherwise the destructor would close the number
        // a second time, when it may already belong to another file.
        descriptor_ = -1;
        if (closed || rename_over(temporary_, QFile::encodeName(target_)) != 0)
            return Failure{QStringLiteral("Cannot write %1: %2").arg(target_, errno_text())};
        // The file now has the target's name, so there is nothing left for the destructor to
        // unlink.
        temporary_.clear();
        return success();
    }

private:
    QString target_;
    QByteArray temporary_;
    int descriptor_ = -1;
    // ListHasher cannot be copied, so neither can CheckedFile, and the descriptor and temporary
    // file keep a single owner.
    ListHasher hasher_;
};

// The whole open, write, finish sequence for content already in memory. A failure returns at once
// and leaves the temporary file to the destructor.
Status write_bytes(const QString &target, const QByteArray &bytes, std::optional<quint64> expected,
                   const QString &shown)
{
    CheckedFile file(target);
    if (Status opened = file.open(); !opened)
        return opened;
    if (Status written = file.write(bytes.constData(), bytes.size()); !written)
        return written;
    return file.finish(expected, shown);
}

// Copies until a read yields 0 bytes, which marks the end. The caller opens and finishes the file,
// and so decides which hash to expect.
Status copy_reader(MemberReader &reader, CheckedFile &file)
{
    QByteArray buffer(int(kBuffer), Qt::Uninitialized);
    for (;;) {
        const auto count = reader.read(buffer.data(), buffer.size());
        if (!count)
            return count.failure();
        if (count.value() == 0)
            return success();
        if (Status written = file.write(buffer.constData(), count.value()); !written)
            return written;
    }
}

// The counterpart of copy_reader() for a QIODevice, where a negative count means an error and must
// be told apart from 0, the end.
Status copy_device(QIODevice &device, CheckedFile &file)
{
    QByteArray buffer(int(kBuffer), Qt::Uninitialized);
    for (;;) {
        const qint64 count = device.read(buffer.data(), buffer.size());
        if (count < 0)
            return Failure{QStringLiteral("Cannot read: %1").arg(device.errorString())};
        if (count == 0)
            return success();
        if (Status written = file.write(buffer.constData(), count); !written)
            return written;
    }
}

// Holds the state of one build. The constructor's arguments are kept as references and must
// outlive the object. run() is for a single call, since the counts, staged_ and built_bsas_ are
// not reset.
class Builder {
public:
    Builder(const ModlistFile &list, const QHash<quint64, QString> &archives, const BuildPlaces &places,
            const BuildHooks &hooks)
        : list_(list), archives_(archives), places_(places), hooks_(hooks),
          scratch_(places.setup + QStringLiteral("/.ozmarel-scratch"))
    {
    }
    // Runs after a failure too, and so removes the scratch files an early return left behind.
    ~Builder() { QDir(scratch_).removeRecursively(); }

    Result<BuildReport> run();

private:
    // spelled_ holds only paths whose spelling changed, so the others fall back to directive.to.
    // Before spell_paths() has run, every path does.
    QString target_of(const Directive &directive) const
    {
        return places_.setup + QLatin1Char('/') + spelled_.value(&directive, directive.to);
    }
    void spell_paths();
    bool in_place(const Directive &directive) const;
    void tell(const QString &line) const
    {
        // A hook left unset is an empty std::function, and calling that would throw.
        if (hooks_.progress)
            hooks_.progress(line);
    }
    Status from_file(const QString &path, const QList<Job> &jobs);
    Status from_archive(const QString &path, const QList<Job> &jobs);
    Status from_bsa(const QString &path, const QList<Job> &jobs);
    Status build_whole_file(const QString &path, const Directive &directive);
    Status build_from_bytes(const QByteArray &bytes, const Directive &directive);
    Status build_from_reader(MemberReader &reader, const Directive &directive);
    Status patch(QIODevice &basis, const Directive &directive);
    Status inline_file(const Directive &directive);
    void find_built_bsas(const QList<const Directive *> &bsas);
    Status build_bsas(const QList<const Directive *> &bsas);
    QHash<QString, StagedFile> staged_for(const Directive &bsa) const;
    Result<QString> to_scratch(MemberReader &reader);

    const ModlistFile &list_;
    const QHash<quint64, QString> &archives_;
    const BuildPlaces &places_;
    const BuildHooks &hooks_;
    QString scratch_;
    BuildReport report_;
    // Counts up and is not reset, so an archive nested in another gets its own scratch file while
    // the outer one is still being read.
    int scratch_count_ = 0;
    // The files staged for each BSA, by the BSA's id in lower case.
    QHash<QString, QList<const Directive *>> staged_;
    QSet<QString> built_bsas_; // ids of BSAs in place already
    // Each directive's path with the spelling its folders were first given:
    // lists name one file or folder in several cases, as Windows allows.
    QHash<const Directive *, QString> spelled_;
};

// Walks each path part by part and gives each prefix the spelling it had when first seen. With
// mods/Foo/a.esp first and Mods/foo/b.esp second, the second becomes mods/Foo/b.esp; on a
// case-sensitive file system they would otherwise land in two folders. The order of the directives
// decides the result, so the same list gives the same paths on each build.
void Builder::spell_paths()
{
    QHash<QString, QString> spellings; // a path in lower case -> its first spelling
    for (const Directive &directive : list_.document().directives) {
        const QStringList parts = directive.to.split(QLatin1Char('/'));
        QString spelled;
        QString lower;
        for (const QString &part : parts) {
            lower += (lower.isEmpty() ? QString() : QStringLiteral("/")) + part.toLower();
            // Built on the spelling already settled for the parent folders, not on the way this
            // path wrote them.
            const QString joined = (spelled.isEmpty() ? QString() : spelled + QLatin1Char('/')) + part;
            spelled = spellings.value(lower, joined);
            // For a prefix already known this stores the same value again, so the first spelling
            // stays.
            spellings.insert(lower, spelled);
        }
        // The key is the directive's address, so a lookup works only with the list's own object
        // and not with a copy of it.
        if (spelled != directive.to)
            spelled_.insert(&directive, spelled);
    }
}

// The staging id of a path under the BSA staging folder, lower case, and the rest of the path.
std::optional<std::pair<QString, QString>> staged_part(const QString &to)
{
    // TEMP_BSA_FILES/Ab1/Meshes/x.nif gives ab1 and Meshes/x.nif. With fewer than three parts, no
    // file below an id's folder is named.
    const QStringList parts = to.split(QLatin1Char('/'));
    if (parts.size() < 3 || parts[0].compare(bsa_staging_folder(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return std::make_pair(parts[1].toLower(), parts.mid(2).join(QLatin1Char('/')));
}

// Maps each member, by staged_key() of its path below the id, to its file on disk and its hash.
// run() puts a directive in staged_ only when staged_part() accepted it, which is why the result
// is used here without a test.
QHash<QString, StagedFile> Builder::staged_for(const Directive &bsa) const
{
    QHash<QString, StagedFile> staged;
    for (const Directive *file : staged_.value(bsa.temp_id.toLower()))
        staged.insert(staged_key(staged_part(file->to)->second), StagedFile{target_of(*file), file->hash});
    return staged;
}

// Needs spelled_ and staged_ complete, and has to run before anything is built: the ids found here
// let run() skip the staged files of a finished BSA, which were deleted after the build that
// packed them.
void Builder::find_built_bsas(const QList<const Directive *> &bsas)
{
    for (const Directive *bsa : bsas)
        if (QFileInfo(target_of(*bsa)).isFile() && check_list_bsa(*bsa, staged_for(*bsa), target_of(*bsa)))
            built_bsas_.insert(bsa->temp_id.toLower());
}

// Runs once the staged files are written. A failure returns with the staging folder still there,
// so the next build finds those files in place and goes on to the packing.
Status Builder::build_bsas(const QList<const Directive *> &bsas)
{
    for (const Directive *bsa : bsas) {
        if (built_bsas_.contains(bsa->temp_id.toLower())) {
            // Counts the BSA as one kept file; run() skipped its staged files without counting
            // them.
            ++report_.kept;
            continue;
        }
        tell(QStringLiteral("Building %1").arg(bsa->to));
        if (Status built = build_list_bsa(*bsa, staged_for(*bsa), target_of(*bsa)); !built)
            return built;
        ++report_.built;
    }
    // The staged files were only the BSAs' makings.
    QDir(places_.setup + QLatin1Char('/') + bsa_staging_folder()).removeRecursively();
    return success();
}

// The size is compared first, as hashing means reading the whole file. A file that cannot be read
// counts as not in place and is built again.
bool Builder::in_place(const Directive &directive) const
{
    const QFileInfo info(target_of(directive));
    // isFile() follows links, so a link to a fitting file has to be turned down by a test of its
    // own.
    if (!info.isFile() || info.isSymLink() || info.size() != directive.size)
        return false;
    const auto hash = list_hash_of_file(info.filePath());
    return hash && hash.value() == directive.hash;
}

// Whether a file's hash is checked: the list's modlist.txt is stored cleaned,
// with the hash of the author's file; a remapped file holds our folders.
bool hash_checked(const Directive &directive)
{
    // Only the last part matters, in any case: profiles/Main/Modlist.TXT gives modlist.txt. A
    // false result makes run() write the file on every build. Files out of archives have their
    // hash checked when written, whatever their name.
    const QString name = directive.to.section(QLatin1Char('/'), -1).toLower();
    return directive.kind != DirectiveKind::RemappedInlineFile && name != QLatin1String("modlist.txt")
           && name != QLatin1String("skyrimprefs.ini");
}

Status Builder::build_from_reader(MemberReader &reader, const Directive &directive)
{
    // patch() reads its basis more than once, first to hash it and then to apply the delta, while
    // a MemberReader is read straight through. The entry therefore goes to a scratch file first.
    if (directive.kind == DirectiveKind::PatchedFromArchive) {
        const auto basis = to_scratch(reader);
        if (!basis)
            return basis.failure();
        QFile file(basis.value());
        if (!file.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(basis.value(), file.errorString())};
        // The result is held so that the scratch file goes whether or not the patch worked.
        const Status patched = patch(file, directive);
        QFile::remove(basis.value());
        return patched;
    }
    CheckedFile file(target_of(directive));
    if (Status opened = file.open(); !opened)
        return opened;
    if (Status copied = copy_reader(reader, file); !copied)
        return copied;
    // Counting before finish() does no harm: on a failure run() returns that failure and no
    // report.
    ++report_.built;
    return file.finish(directive.hash, directive.to);
}

// For BSA members, which arrive whole in memory. A QBuffer gives patch() a device it can seek in,
// with no scratch file.
Status Builder::build_from_bytes(const QByteArray &bytes, const Directive &directive)
{
    if (directive.kind == DirectiveKind::PatchedFromArchive) {
        QBuffer basis;
        basis.setData(bytes);
        basis.open(QIODevice::ReadOnly);
        return patch(basis, directive);
    }
    ++report_.built;
    return write_bytes(target_of(directive), bytes, directive.hash, directive.to);
}

// The source is an archive wanted as it is, or an entry copied to scratch. It is opened afresh on
// each call, so from_archive() can build several files from one entry.
Status Builder::build_whole_file(const QString &path, const Directive &directive)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, source.errorString())};
    if (directive.kind == DirectiveKind::PatchedFromArchive)
        return patch(source, directive);
    CheckedFile file(target_of(directive));
    if (Status opened = file.open(); !opened)
        return opened;
    if (Status copied = copy_device(source, file); !copied)
        return copied;
    ++report_.built;
    return file.finish(directive.hash, directive.to);
}

Status Builder::patch(QIODevice &basis, const Directive &directive)
{
    // The source first: a patch applied to another file than its own makes nothing of worth.
    ListHasher source;
    QByteArray buffer(int(kBuffer), Qt::Uninitialized);
    basis.seek(0);
    // A read error ends this loop just as the end of the data does; the hash comparison after it
    // is what catches that.
    for (qint64 count; (count = basis.read(buffer.data(), buffer.size())) > 0;)
        source.add(buffer.constData(), count);
    if (source.value() != directive.from_hash)
        return Failure{QStringLiteral("The source of the patch for %1 is not the file the patch was made from")
                           .arg(directive.to)};
    const auto delta = list_.entry(directive.data_id);
    if (!delta)
        return delta.failure();
    // The target is opened only once the basis has proved right and the delta is loaded, so those
    // failures touch nothing in the setup.
    CheckedFile file(target_of(directive));
    if (Status opened = file.open(); !opened)
        return opened;
    // Each piece the callback receives goes through file.write(), so the result is hashed as it is
    // written.
    const Status applied = apply_octodiff(basis, delta.value(), directive.size,
                                          [&](const char *bytes, qint64 count) { return file.write(bytes, count); });
    if (!applied)
        return Failure{QStringLiteral("%1: %2").arg(directive.to, applied.error())};
    ++report_.built;
    // from_hash was for the basis; this second hash is for the patched result.
    return file.finish(directive.hash, directive.to);
}

// Returns the path of a new file holding the entry. The caller removes it after use.
Result<QString> Builder::to_scratch(MemberReader &reader)
{
    QDir().mkpath(scratch_);
    const QString path = scratch_ + QStringLiteral("/%1").arg(++scratch_count_);
    CheckedFile file(path);
    if (Status opened = file.open(); !opened)
        return opened.failure();
    if (Status copied = copy_reader(reader, file); !copied)
        return copied.failure();
    // The list gives no hash for the entry itself, so none is expected; what is built from it is
    // checked later.
    if (Status done = file.finish(std::nullopt, path); !done)
        return done.failure();
    return path;
}

// jobs must not be empty and must share one depth, which is why testing the first is enough. run()
// starts them all at 0, and from_archive() passes on jobs that matched the same entry, each one
// step deeper.
Status Builder::from_file(const QString &path, const QList<Job> &jobs)
{
    if (jobs.first().depth > kDeepestNesting)
        return Failure{QStringLiteral("%1 nests archives deeper than Ozmarel reads").arg(jobs.first().directive->to)};
    // Scratch files are named by a number without a suffix, so a BSA taken out of an archive is
    // known by its first four bytes. A .bsa file that lacks them goes to the general reader.
    if (path.endsWith(QLatin1String(".bsa"), Qt::CaseInsensitive) || QFileInfo(path).suffix().isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("BSA\0", 4))
            return from_bsa(path, jobs);
    }
    return from_archive(path, jobs);
}

// Jobs waiting for the entry of that name, at their depth.
QMultiHash<QString, Job> by_entry(const QList<Job> &jobs)
{
    // Several files may come from one entry, hence a multi-hash. Each archive_path must be longer
    // than its job's depth: run() keeps empty paths out, and from_archive() tests before going
    // deeper.
    QMultiHash<QString, Job> waiting;
    for (const Job &job : jobs)
        waiting.insert(entry_key(job.directive->archive_path[job.depth]), job);
    return waiting;
}

// Jobs leave waiting when their entry turns up, so whatever remains had no match. One of them, in
// no fixed order, stands for all in the message.
Status missing_entries(const QMultiHash<QString, Job> &waiting, const QString &archive)
{
    if (waiting.isEmpty())
        return success();
    const Job &job = *waiting.begin();
    return Failure{QStringLiteral("%1 holds no %2 for %3")
                       .arg(QFileInfo(archive).fileName(), job.directive->archive_path[job.depth], job.directive->to)};
}

// Goes through the entries once, in the archive's own order, and builds what waits for each. The
// loop stops when nothing waits any more, so the rest of a long archive is not read.
Status Builder::from_archive(const QString &path, const QList<Job> &jobs)
{
    auto reader = open_archive_reader(path);
    if (!reader)
        return reader.failure();
    QMultiHash<QString, Job> waiting = by_entry(jobs);
    while (!waiting.isEmpty()) {
        const auto entry = reader.value()->next_entry();
        if (!entry)
            return entry.failure();
        if (!entry.value())
            break;
        if (entry->value().kind != EntryKind::File)
            continue;
        const QString key = entry_key(entry->value().name);
        QList<Job> here = waiting.values(key);
        if (here.isEmpty())
            continue;
        // Taken out before building, so the first entry with this key is the one used and a later
        // one is passed over.
        waiting.remove(key);
        QList<Job> deeper;
        QList<const Directive *> now;
        for (const Job &job : here) {
            // With the archive_path inner.7z, a.esp, depth 0 matches inner.7z, and 1 < 2 sends the
            // job deeper. At depth 1 a.esp matches, 2 < 2 is false, and the file is built from
            // that entry.
            if (job.depth + 1 < job.directive->archive_path.size())
                deeper.append(Job{job.directive, job.depth + 1});
            else
                now.append(job.directive);
        }
        auto member = reader.value()->open_entry();
        if (!member)
            return member.failure();
        // One entry that several files come from, or that holds an archive, is read once into scratch.
        if (now.size() == 1 && deeper.isEmpty()) {
            if (Status built = build_from_reader(*member.value(), *now.first()); !built)
                return built;
            continue;
        }
        const auto scratch = to_scratch(*member.value());
        if (!scratch)
            return scratch.failure();
        for (const Directive *directive : now)
            if (Status built = build_whole_file(scratch.value(), *directive); !built)
                return built;
        // Back through from_file(), which tests the new depth and chooses the reader for the
        // nested archive.
        if (!deeper.isEmpty())
            if (Status built = from_file(scratch.value(), deeper); !built)
                return built;
        QFile::remove(scratch.value());
    }
    return missing_entries(waiting, path);
}

// The members are pushed to the callback, so those nobody waits for come through as well and
// simply find no jobs.
Status Builder::from_bsa(const QString &path, const QList<Job> &jobs)
{
    QMultiHash<QString, Job> waiting = by_entry(jobs);
    const Status read = read_bsa_members(path, [&](const QString &name, const QByteArray &data) -> Status {
        const QString key = entry_key(name);
        const QList<Job> here = waiting.values(key);
        waiting.remove(key);
        for (const Job &job : here) {
            // Members arrive as bytes and are not opened as archives here, so a longer path is
            // refused with its own message.
            if (job.depth + 1 < job.directive->archive_path.size())
                return Failure{QStringLiteral("%1 asks for an archive inside a BSA").arg(job.directive->to)};
            if (Status built = build_from_bytes(data, *job.directive); !built)
                return built;
        }
        return success();
    });
    if (!read)
        return read;
    return missing_entries(waiting, path);
}

Status Builder::inline_file(const Directive &directive)
{
    const auto data = list_.entry(directive.data_id);
    if (!data)
        return data.failure();
    // Remapping changes the bytes, so the list's hash cannot be expected to match; hash_checked()
    // is false for this kind.
    const QByteArray bytes = directive.kind == DirectiveKind::RemappedInlineFile
                                 ? remap_placeholders(data.value(), places_)
                                 : data.value();
    ++report_.built;
    return write_bytes(target_of(directive), bytes,
                       hash_checked(directive) ? std::optional<quint64>(directive.hash) : std::nullopt, directive.to);
}

// Takes two passes over the directives: staged_ must be complete before find_built_bsas() uses it,
// and the second pass needs its answer.
Result<BuildReport> Builder::run()
{
    const ModlistDocument &document = list_.document();
    QHash<quint64, QList<Job>> by_archive;
    QList<const Directive *> bsas;
    // Comes first because target_of() depends on it.
    spell_paths();
    for (const Directive &directive : document.directives) {
        if (directive.kind == DirectiveKind::CreateBSA)
            bsas.append(&directive);
        else if (const auto staged = staged_part(directive.to))
            staged_[staged->first].append(&directive);
    }
    find_built_bsas(bsas);
    for (const Directive &directive : document.directives) {
        switch (directive.kind) {
        case DirectiveKind::Unsupported:
            return Failure{QStringLiteral("%1 is of a kind Ozmarel cannot build (%2)").arg(directive.to, directive.kind_name)};
        // In these cases continue moves on to the next directive. No file is written for an
        // ArchiveMeta, and BSAs wait for build_bsas().
        case DirectiveKind::ArchiveMeta:
            continue;
        case DirectiveKind::CreateBSA:
            continue;
        default:
            break;
        }
        if (const auto staged = staged_part(directive.to); staged && built_bsas_.contains(staged->first))
            continue;
        // hash_checked() is asked first: for the files it rules out, the list's hash says nothing
        // about what was written here.
        if (hash_checked(directive) && in_place(directive)) {
            ++report_.kept;
            continue;
        }
        if (directive.kind == DirectiveKind::InlineFile || directive.kind == DirectiveKind::RemappedInlineFile) {
            if (Status written = inline_file(directive); !written)
                return written.failure();
            continue;
        }
        // Only FromArchive and PatchedFromArchive get this far, the kinds for which the parser
        // fills archive and archive_path.
        by_archive[directive.archive].append(Job{&directive, 0});
    }
    for (const ListArchive &archive : document.archives) {
        const auto jobs = by_archive.constFind(archive.hash);
        if (jobs == by_archive.constEnd())
            continue;
        // Archives no remaining directive needs were passed over above, so one that is absent
        // fails the build only when it is needed.
        const QString path = archives_.value(archive.hash);
        if (path.isEmpty())
            return Failure{QStringLiteral("The archive %1 is missing").arg(archive.name)};
        tell(QStringLiteral("Building from %1").arg(archive.name));
        // An empty archive_path means the archive file is itself the wanted file. Those jobs must
        // be kept from from_file(), since by_entry() reads archive_path[0].
        QList<Job> whole, inside;
        for (const Job &job : jobs.value())
            (job.directive->archive_path.isEmpty() ? whole : inside).append(job);
        for (const Job &job : whole)
            if (Status built = build_whole_file(path, *job.directive); !built)
                return built.failure();
        if (!inside.isEmpty())
            if (Status built = from_file(path, inside); !built)
                return built.failure();
    }
    if (Status built = build_bsas(bsas); !built)
        return built.failure();
    return report_;
}

} // namespace

QByteArray remap_placeholders(const QByteArray &text, const BuildPlaces &places)
{
    auto windows = [](const QString &path) {
        // cleanPath() drops doubled and trailing slashes: /games/fnv/ gives Z:\games\fnv.
        QString windows_path = QStringLiteral("Z:") + QDir::cleanPath(path);
        return windows_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    };
    QString remapped = QString::fromUtf8(text);
    const std::pair<const char *, QString> folders[] = {
        {"GAME_PATH", windows(places.game_folder)},
        {"MO2_PATH", windows(places.setup)},
        {"DOWNLOAD_PATH", windows(places.downloads_folder)},
    };
    // For /games/fnv, BACK gives Z:\games\fnv, DOUBLE_BACK gives Z:\\games\\fnv and FORWARD gives
    // Z:/games/fnv.
    for (const auto &[name, folder] : folders) {
        const QString back = folder;
        QString doubled = folder;
        doubled.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        QString forward = folder;
        forward.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The marks at both ends are part of the search, so looking for BACK cannot match inside a
        // DOUBLE_BACK placeholder.
        const QString magic = QStringLiteral("{--||%1_MAGIC_%2||--}");
        remapped.replace(magic.arg(QLatin1String(name), QStringLiteral("BACK")), back);
        remapped.replace(magic.arg(QLatin1String(name), QStringLiteral("DOUBLE_BACK")), doubled);
        remapped.replace(magic.arg(QLatin1String(name), QStringLiteral("FORWARD")), forward);
    }
    return remapped.toUtf8();
}

Result<BuildReport> build_modlist(const ModlistFile &list, const QHash<quint64, QString> &archives,
                                  const BuildPlaces &places, const BuildHooks &hooks)
{
    // Destroyed on return, once the result has been taken, which removes the scratch folder.
    Builder builder(list, archives, places, hooks);
    return builder.run();
}

} // namespace ozmarel
