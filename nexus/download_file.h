#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

namespace ozmarel {

// An archive on its way: a temporary file beside its final name, renamed over
// it once whole, so that a broken transfer leaves nothing behind and an older
// archive of that name untouched. Like the files an extraction writes, it is not
// forced to the disk before the rename: the installation that follows reads it
// from memory, and waiting for a GiB to reach a hard disk would take seconds.
class DownloadFile {
public:
    explicit DownloadFile(QString path);
    // Removes the temporary file unless it was committed.
    ~DownloadFile();
    DownloadFile(const DownloadFile &) = delete;
    DownloadFile &operator=(const DownloadFile &) = delete;

    Status open();
    // Appends piece; false once anything failed, and failure() says what.
    bool write(const QByteArray &piece);
    Status failure() const;
    // Renames the file over its final name.
    Status commit();

private:
    Failure failed(int code) const;

    QString path_;
    QByteArray temporary_path_;
    int descriptor_ = -1;
    QString error_;
};

} // namespace ozmarel
