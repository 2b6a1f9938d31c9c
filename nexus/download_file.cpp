#include "nexus/download_file.h"

#include "core/temporary_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace ozmarel {

DownloadFile::DownloadFile(QString path) : path_(std::move(path)) {}

DownloadFile::~DownloadFile()
{
    if (descriptor_ < 0)
        return;
    ::close(descriptor_);
    ::unlink(temporary_path_.constData());
}

Failure DownloadFile::failed(int code) const
{
    return Failure{QStringLiteral("Could not write %1: %2").arg(path_, qt_error_string(code))};
}

Status DownloadFile::open()
{
    if (QFileInfo(path_).isDir())
        return failed(EISDIR);
    descriptor_ = create_temporary_file(QFileInfo(path_).path(), &temporary_path_);
    if (descriptor_ < 0)
        return failed(errno);
    return success();
}

bool DownloadFile::write(const QByteArray &piece)
{
    const char *bytes = piece.constData();
    qint64 count = piece.size();
    while (error_.isEmpty() && count > 0) {
        const ssize_t wrote = ::write(descriptor_, bytes, size_t(count));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error_ = failed(wrote < 0 ? errno : ENOSPC).description;
            break;
        }
        bytes += wrote;
        count -= wrote;
    }
    return error_.isEmpty();
}

Status DownloadFile::failure() const
{
    if (error_.isEmpty())
        return success();
    return Failure{error_};
}

Status DownloadFile::commit()
{
    if (!error_.isEmpty())
        return failure();
    const int closed = ::close(descriptor_);
    const int close_error = errno;
    descriptor_ = -1;
    if ((closed != 0 && close_error != EINTR)
        || std::rename(temporary_path_.constData(), QFile::encodeName(path_).constData()) != 0) {
        const int code = closed != 0 && close_error != EINTR ? close_error : errno;
        ::unlink(temporary_path_.constData());
        return failed(code);
    }
    return success();
}

} // namespace ozmarel
