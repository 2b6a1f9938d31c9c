#include "archive/free_space.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>
#include <optional>

namespace ozmarel {

namespace {

constexpr quint64 kLargest = std::numeric_limits<quint64>::max();

// Data may not exist yet; the folder that will hold it decides the disk.
QString nearest_existing(const QString &path)
{
    QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(candidate)) {
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            break;
        candidate = parent;
    }
    return candidate;
}

std::optional<quint64> free_bytes_at(const QString &path)
{
    struct statvfs disk;
    if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0)
        return std::nullopt;
    const quint64 unit = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
    if (unit != 0 && quint64(disk.f_bavail) > kLargest / unit)
        return kLargest;
    return quint64(disk.f_bavail) * unit;
}

QString human_size(quint64 bytes)
{
    const qint64 shown = bytes > quint64(std::numeric_limits<qint64>::max())
                             ? std::numeric_limits<qint64>::max()
                             : qint64(bytes);
    return QLocale::c().formattedDataSize(shown, 1, QLocale::DataSizeIecFormat);
}

} // namespace

quint64 add_capped(quint64 a, quint64 b)
{
    return a > kLargest - b ? kLargest : a + b;
}

void SpaceNeeded::add_file(const QString &target, quint64 declared_size)
{
    declared_ = add_capped(declared_, declared_size);
    // target is a clean path to a file, so its folder is all before the last '/'.
    if (!folder_exists(target.left(qMax(1, target.lastIndexOf(QLatin1Char('/'))))))
        return; // nothing can stand in a folder that does not exist: no look at each file
    // Only files that may stand are remembered, so that one replaced twice
    // counts once: a fresh installation keeps no list of its files here.
    const int seen = seen_targets_.size();
    seen_targets_.insert(target);
    if (seen_targets_.size() == seen)
        return;
    struct stat standing;
    if (::lstat(QFile::encodeName(target).constData(), &standing) == 0 && S_ISREG(standing.st_mode))
        replaced_ = add_capped(replaced_, quint64(standing.st_size));
}

bool SpaceNeeded::folder_exists(const QString &folder)
{
    const auto known = folders_.constFind(folder);
    if (known != folders_.constEnd())
        return known.value();
    struct stat standing;
    const bool exists = ::stat(QFile::encodeName(folder).constData(), &standing) == 0 && S_ISDIR(standing.st_mode);
    folders_.insert(folder, exists);
    return exists;
}

quint64 SpaceNeeded::bytes() const
{
    return declared_ > replaced_ ? declared_ - replaced_ : 0;
}

Status check_free_space(quint64 needed, const QString &archive_path, const QString &data_dir)
{
    if (needed == 0)
        return success();
    const auto free = free_bytes_at(nearest_existing(data_dir));
    if (!free || needed <= *free)
        return success();
    QString need_text = human_size(needed);
    QString free_text = human_size(*free);
    if (need_text == free_text) {
        need_text += QStringLiteral(" (%1 bytes)").arg(needed);
        free_text += QStringLiteral(" (%1 bytes)").arg(*free);
    }
    return Failure{QStringLiteral("%1 needs %2 but only %3 is free on the disk of %4")
                       .arg(archive_path, need_text, free_text, QDir::cleanPath(data_dir))};
}

} // namespace ozmarel
