#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmarel {

// Every file the program writes lands the same way: a temporary file of its
// own beside the target, written whole, then renamed over it, so no reader
// ever sees half a file. The helpers below are that one way.

// Creates a file of our own, .ozmarel-<random>.part, in the folder that prefix
// names ("folder/", or empty for the folder itself) relative to the folder
// open as at (AT_FDCWD: the working folder), and sets path to it (relative to
// at too). Created with O_EXCL and the default mode, so the file gets the
// user's umask. Returns its descriptor, or -1 with errno set.
inline int create_temporary_file_at(int at, const QByteArray &prefix, QByteArray *path)
{
    for (int attempt = 0;; ++attempt) {
        *path = prefix + ".ozmarel-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        const int descriptor = ::openat(at, path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor >= 0 || attempt == 3 || errno != EEXIST)
            return descriptor;
    }
}

// Whether a file name is one create_temporary_file_at gives: left behind by a
// write that was killed.
inline bool is_temporary_file_name(const QString &name)
{
    return name.startsWith(QLatin1String(".ozmarel-")) && name.endsWith(QLatin1String(".part"));
}

inline int create_temporary_file(const QString &folder, QByteArray *path)
{
    return create_temporary_file_at(AT_FDCWD, QFile::encodeName(folder) + '/', path);
}

// Writes all count bytes, again where a signal broke in. Returns 0, or the
// errno of the failure (ENOSPC for a write that took nothing).
inline int write_whole(int descriptor, const char *bytes, qint64 count)
{
    while (count > 0) {
        const ssize_t wrote = ::write(descriptor, bytes, size_t(count));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        bytes += wrote;
        count -= wrote;
    }
    return 0;
}

// Closes a file written whole. Returns 0, or the errno that says it may not be.
inline int close_whole(int descriptor)
{
    if (::close(descriptor) == 0 || errno == EINTR)
        return 0;
    return errno;
}

// Renames a whole temporary file over target. Returns 0, or the errno of the
// rename, which then removed the temporary file.
inline int rename_over(const QByteArray &temporary, const QByteArray &target)
{
    if (std::rename(temporary.constData(), target.constData()) == 0)
        return 0;
    const int code = errno;
    ::unlink(temporary.constData());
    return code;
}

// Replaces target, a path relative to the folder open as at, with a file
// holding bytes: written whole to a temporary file beside it, flushed to the
// disk, given the mode target had, and renamed over it. Returns 0, or the errno
// of the failure, which left target as it was and nothing beside it.
inline int replace_file_at(int at, const QByteArray &target, const QByteArray &bytes)
{
    QByteArray temporary;
    const int descriptor = create_temporary_file_at(at, target.left(target.lastIndexOf('/') + 1), &temporary);
    if (descriptor < 0)
        return errno;
    int code = write_whole(descriptor, bytes.constData(), bytes.size());
    struct stat before;
    if (!code && ::fstatat(at, target.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(before.st_mode)
        && ::fchmod(descriptor, before.st_mode & 07777) != 0)
        code = errno;
    if (!code && ::fsync(descriptor) != 0)
        code = errno;
    const int closed = close_whole(descriptor);
    if (!code)
        code = closed;
    if (!code && ::renameat(at, temporary.constData(), at, target.constData()) != 0)
        code = errno;
    if (code)
        ::unlinkat(at, temporary.constData(), 0);
    return code;
}

// replace_file_at for a path: a symbolic link at path is replaced itself by
// the new file, never written through (the game's and the prefix's files).
// Returns 0, or the errno.
inline int replace_file_itself(const QString &path, const QByteArray &bytes)
{
    return replace_file_at(AT_FDCWD, QFile::encodeName(path), bytes);
}

// replace_file_at for a path; where path is a symbolic link, the file it
// points to is replaced and the link kept (the user's own files, such as the
// settings file a dotfiles folder links). Returns 0, or the errno.
inline int replace_whole_file(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    return replace_file_at(AT_FDCWD, QFile::encodeName(info.isSymLink() ? info.symLinkTarget() : path), bytes);
}

} // namespace ozmarel
