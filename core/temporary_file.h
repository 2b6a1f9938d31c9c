#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ozmarel {

// Creates a file of our own in folder, to be renamed over its target once
// whole, and sets path to it. Created with O_EXCL and the default mode, so the
// file gets the user's umask. Returns its descriptor, or -1 with errno set.
inline int create_temporary_file(const QString &folder, QByteArray *path)
{
    for (int attempt = 0;; ++attempt) {
        *path = QFile::encodeName(folder + QStringLiteral("/.ozmarel-%1.part")
                                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        const int descriptor = ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || attempt == 3 || errno != EEXIST)
            return descriptor;
    }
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

} // namespace ozmarel
