/*
 * Builds a BSA archive from staged files and reads it back before it takes its final name.
 * build_list_bsa collects the sources, writes them to a temporary file, has check_members compare
 * the result with the staged hashes, and renames it. check_list_bsa runs the same comparison on an
 * archive that already stands. Members are looked up by staged_key, so the staged map must be
 * keyed the same way.
 */
#include "modlist/list_bsa.h"

#include "core/temporary_file.h"
#include "game/bsa_file.h"
#include "game/bsa_reader.h"
#include "modlist/list_hash.h"
#include "modlist/modlist_plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ozmarel {

namespace {

Result<QByteArray> read_whole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    // Tested before reading, so an oversized file is not loaded into memory; a size equal to the
    // limit is refused too.
    if (file.size() >= bsa_largest_member())
        return Failure{QStringLiteral("%1 is too large for a BSA archive").arg(path)};
    return file.readAll();
}

Status check_members(const QString &built, const Directive &directive, const QHash<QString, StagedFile> &staged)
{
    int members = 0;
    const Status read = read_bsa_members(built, [&](const QString &path, const QByteArray &data) -> Status {
        ++members;
        const auto file = staged.constFind(staged_key(path));
        if (file == staged.constEnd() || list_hash(data) != file->hash)
            return Failure{QStringLiteral("The BSA %1 holds %2, which is not the file the list staged for it")
                               .arg(directive.to, path)};
        return success();
    });
    if (!read)
        return read;
    // The hashes vouch only for members that are there. If the list names 3 files and the archive
    // holds 2 good ones, the count alone shows the gap.
    if (members != directive.bsa.files.size())
        return Failure{QStringLiteral("The BSA %1 holds %2 files instead of %3")
                           .arg(directive.to)
                           .arg(members)
                           .arg(directive.bsa.files.size())};
    return success();
}

} // namespace

Status check_list_bsa(const Directive &directive, const QHash<QString, StagedFile> &staged, const QString &path)
{
    return check_members(path, directive, staged);
}

// Turns "Textures\A.DDS" into "textures/a.dds", so case and the kind of slash do not matter in a
// lookup.
QString staged_key(const QString &path_in_archive)
{
    return QString(path_in_archive).replace(QLatin1Char('\\'), QLatin1Char('/')).toLower();
}

Status build_list_bsa(const Directive &directive, const QHash<QString, StagedFile> &staged, const QString &target)
{
    if (directive.bsa.version != kBuiltBsaVersion)
        return Failure{QStringLiteral("%1 is a BSA of version %2, which Ozmarel does not build")
                           .arg(directive.to)
                           .arg(directive.bsa.version)};
    QList<BsaSource> sources;
    sources.reserve(directive.bsa.files.size());
    for (const BsaFileState &file : directive.bsa.files) {
        const auto found = staged.constFind(staged_key(file.path));
        if (found == staged.constEnd())
            return Failure{QStringLiteral("The list stages no file %1 for the BSA %2").arg(file.path, directive.to)};
        const QString path = found->path;
        // Each source carries a function that reads its file when called, so the contents are not
        // all loaded here. The path is captured by value because it ends with this turn of the
        // loop. The archive gets the path as the list spells it, not the key.
        sources.append(BsaSource{file.path.toUtf8(), file.flip_compression, [path] { return read_whole(path); }});
    }
    const BsaOptions options{directive.bsa.archive_flags, quint16(directive.bsa.file_flags)};
    QDir().mkpath(QFileInfo(target).absolutePath());
    QByteArray temporary;
    // Created in the target's own folder, since a rename cannot cross file systems.
    const int descriptor = create_temporary_file(QFileInfo(target).absolutePath(), &temporary);
    if (descriptor < 0)
        return Failure{QStringLiteral("Cannot write %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno)))};
    QFile out;
    // Once open, the QFile closes the descriptor itself; when opening fails, that is still to be
    // done here.
    if (!out.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        ::unlink(temporary.constData());
        return Failure{QStringLiteral("Cannot write %1").arg(target)};
    }
    Status done = write_bsa(out, sources, options);
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (done && !out.flush())
        done = Failure{QStringLiteral("Cannot write %1: %2").arg(target, out.errorString())};
    out.close();
    // Checked after the close, through the file's name, so the comparison reads what was written
    // out.
    if (done)
        done = check_members(QFile::decodeName(temporary), directive, staged);
    // Comes last: until the check has passed, an archive already at target stays as it was.
    if (done && rename_over(temporary, QFile::encodeName(target)) != 0)
        done = Failure{QStringLiteral("Cannot write %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno)))};
    // Covers a failed write, check or rename alike, so no temporary file is left behind.
    if (!done)
        ::unlink(temporary.constData());
    return done;
}

} // namespace ozmarel
