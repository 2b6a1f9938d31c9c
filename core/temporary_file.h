#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <fcntl.h>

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

} // namespace ozmarel
