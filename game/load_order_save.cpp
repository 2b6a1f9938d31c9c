#include "game/load_order_save.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmarel {

namespace {

constexpr qint64 kSecondsApart = 60;

qint64 load_order_start()
{
    static const qint64 start =
        QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    return start;
}

Failure time_not_set(const QString &path, int error)
{
    return Failure{QStringLiteral("Cannot set the modification time of %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error)))};
}

// Relative to the Data folder's descriptor, which spares a lookup of the whole
// path for each of a thousand plugins.
bool set_time(int folder, const QString &name, qint64 seconds)
{
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    // A plugin that is a link gets the time itself: what it points to may lie
    // outside the game folder.
    return ::utimensat(folder, QFile::encodeName(name).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

qint64 load_order_time(int position)
{
    return load_order_start() + kSecondsApart * position;
}

Result<QStringList> set_load_order_times(LoadOrder &order, const QString &data_folder)
{
    QStringList touched;
    const int folder = ::open(QFile::encodeName(data_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return time_not_set(data_folder, errno);
    for (int i = 0; i < int(order.plugins.size()); ++i) {
        Plugin &plugin = order.plugins[size_t(i)];
        const qint64 wanted = load_order_time(i);
        if (plugin.modified_seconds == wanted && plugin.modified_nanoseconds == 0)
            continue;
        if (!set_time(folder, plugin.name, wanted)) {
            const int error = errno;
            ::close(folder);
            return time_not_set(data_folder + QLatin1Char('/') + plugin.name, error);
        }
        plugin.modified_seconds = wanted;
        plugin.modified_nanoseconds = 0;
        touched << plugin.name;
    }
    ::close(folder);
    return touched;
}

Status save_load_order(LoadOrder &order, const QString &data_folder, const PluginsLocation &location)
{
    const auto plugins_text = plugins_file_bytes(PluginsFile{order.comments, order.active_names()});
    if (!plugins_text)
        return plugins_text.failure();
    const auto timed = set_load_order_times(order, data_folder);
    if (!timed)
        return timed.failure();
    const Status listed = replace_file(location.plugins_file(), plugins_text.value());
    if (!listed)
        return listed;
    return write_load_order_file(location.load_order_file(), order.names());
}

} // namespace ozmarel
