/*
 * Writes a download to a temporary file in the target's own folder and renames it over the target
 * at the end. The first write error is kept in error_, after which write() and commit() refuse to
 * go on. Callers run open(), write() for each piece, then commit().
 */
#include "nexus/download_file.h"

#include "core/temporary_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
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
    // Told before the transfer, since a directory could not be replaced by the rename afterwards.
    if (QFileInfo(path_).isDir())
        return failed(EISDIR);
    descriptor_ = create_temporary_file(QFileInfo(path_).path(), &temporary_path_);
    if (descriptor_ < 0)
        return failed(errno);
    return success();
}

bool DownloadFile::write(const QByteArray &piece)
{
    if (!error_.isEmpty())
        return false;
    if (const int code = write_whole(descriptor_, piece.constData(), piece.size()))
        error_ = failed(code).description;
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
    int code = close_whole(descriptor_);
    // Keeps the destructor from closing the descriptor a second time.
    descriptor_ = -1;
    if (code)
        ::unlink(temporary_path_.constData());
    else
        code = rename_over(temporary_path_, QFile::encodeName(path_));
    return code ? failed(code) : success();
}

} // namespace ozmarel
