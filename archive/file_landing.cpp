/*
 * Each landing owns at most one open descriptor and one file name to remove, and both are given up
 * as soon as they are no longer its own. Data goes from begin() through write() and close() to
 * land(), while adopt() skips straight to land() with a finished file. A failing write, close or
 * before_rename goes through fail(), which cleans up before the error is returned. abandon()
 * resets that state and can be called repeatedly, so begin(), adopt(), move assignment and the
 * destructor all start with it.
 */
#include "archive/file_landing.h"

#include "archive/member_reader.h"
#include "core/temporary_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ozmarel {

namespace {

QString system_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Failure cannot_write(const QString &target, int code)
{
    return Failure{QStringLiteral("Cannot write %1: %2").arg(target, system_error(code))};
}

} // namespace

FileLanding::FileLanding(FileLanding &&other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)), member_name_(std::move(other.member_name_)), crc_(std::move(other.crc_)),
      adopted_(std::exchange(other.adopted_, false))
{
    // A name left in the moved-from object would let its destructor unlink the file this one now
    // owns.
    other.temporary_.clear();
}

FileLanding &FileLanding::operator=(FileLanding &&other) noexcept
{
    if (this != &other) {
        // Whatever this object still held is closed and removed first, since the assignments below
        // overwrite the only record of it.
        abandon();
        descriptor_ = std::exchange(other.descriptor_, -1);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
        target_ = std::move(other.target_);
        member_name_ = std::move(other.member_name_);
        crc_ = std::move(other.crc_);
        adopted_ = std::exchange(other.adopted_, false);
    }
    return *this;
}

Status FileLanding::begin(const QString &target, const QString &member_name, std::optional<quint32> expected_crc)
{
    abandon();
    target_ = target;
    member_name_ = member_name;
    crc_.reset();
    adopted_ = false;
    if (expected_crc)
        crc_.emplace(*expected_crc);
    const QString folder = QFileInfo(target).path();
    descriptor_ = create_temporary_file(folder, &temporary_);
    if (descriptor_ >= 0)
        return success();
    // errno is saved before any other call can change it.
    const int code = errno;
    temporary_.clear();
    return Failure{QStringLiteral("Cannot write member '%1' into %2: %3")
                       .arg(shown_member_name(member_name), folder, system_error(code))};
}

void FileLanding::adopt(const QString &staged, const QString &target, const QString &member_name)
{
    abandon();
    target_ = target;
    member_name_ = member_name;
    crc_.reset();
    // From here the staged file is owned: abandon() deletes it. descriptor_ stays -1, so land()
    // skips close() and its CRC check.
    temporary_ = QFile::encodeName(staged);
    adopted_ = true;
}

Status FileLanding::write(const char *bytes, qint64 count)
{
    if (crc_)
        crc_->add(bytes, count);
    if (const int code = write_whole(descriptor_, bytes, count))
        return fail(cannot_write(target_, code));
    return success();
}

Status FileLanding::close()
{
    // On a mismatch the descriptor is still open; fail() closes it and removes the file.
    if (crc_ && !crc_->matches())
        return fail(crc_mismatch(member_name_));
    // descriptor_ becomes -1 before the result is known, so a failed close is not repeated by
    // abandon() on a number another thread may have been given since.
    const int closed = close_whole(std::exchange(descriptor_, -1));
    if (closed != 0)
        return fail(cannot_write(target_, closed));
    return success();
}

Status FileLanding::land(const std::function<Status()> &before_rename)
{
    if (descriptor_ >= 0) {
        const Status closed = close();
        if (!closed)
            return closed;
    }
    if (before_rename) {
        const Status ready = before_rename();
        if (!ready)
            return fail(ready.failure());
    }
    const int rename_error = adopted_ ? move_adopted() : rename_over(temporary_, QFile::encodeName(target_));
    // After a successful rename the name no longer belongs to this landing; keeping it would make
    // the next abandon() unlink that path.
    temporary_.clear();
    adopted_ = false;
    if (rename_error == 0)
        return success();
    if (rename_error == EISDIR)
        return Failure{member_label(member_name_)
                       + QStringLiteral(" is a file, but a folder stands at %1").arg(target_)};
    return cannot_write(target_, rename_error);
}

void FileLanding::abandon()
{
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    if (!temporary_.isEmpty())
        ::unlink(temporary_.constData());
    temporary_.clear();
    adopted_ = false;
}

namespace {

// Copies the file at from into a temporary file beside target and renames it
// over target. Returns 0, or the errno of the failure, which left target as
// it was and nothing beside it.
int copy_over(const QByteArray &from, const QByteArray &target)
{
    const int source = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return errno;
    QByteArray temporary;
    // The folder keeps its slash: "/d/a/x" gives "/d/a/", and a bare "x" gives an empty folder,
    // relative to the working directory through AT_FDCWD.
    const int copy = create_temporary_file_at(AT_FDCWD, target.left(target.lastIndexOf('/') + 1), &temporary);
    if (copy < 0) {
        const int code = errno;
        ::close(source);
        return code;
    }
    int code = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            code = got < 0 ? errno : 0;
            break;
        }
        // A write error ends the loop with its code kept.
        if ((code = write_whole(copy, buffer, got)) != 0)
            break;
    }
    ::close(source);
    // The copy is closed even after a failed read or write, but a close error counts only if
    // nothing failed earlier.
    const int closed = close_whole(copy);
    if (!code)
        code = closed;
    if (code) {
        ::unlink(temporary.constData());
        return code;
    }
    return rename_over(temporary, target);
}

} // namespace

// A staged file lies on the game folder's file system, like the targets, so
// it is renamed there; a target folder on another file system (a Data folder
// linked to another disk) gets a copy.
int FileLanding::move_adopted()
{
    const QByteArray target = QFile::encodeName(target_);
    if (std::rename(temporary_.constData(), target.constData()) == 0)
        return 0;
    int code = errno;
    // EXDEV is rename's answer for two file systems. Any other error is kept, and the staged file
    // is removed below whether or not the move succeeded.
    if (code == EXDEV)
        code = copy_over(temporary_, target);
    ::unlink(temporary_.constData());
    return code;
}

Status FileLanding::fail(Failure failure)
{
    abandon();
    return failure;
}

} // namespace ozmarel
