#include "game/load_order_save.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace ozmarel {

namespace {

constexpr qint64 kSecondsApart = 60;

qint64 load_order_start()
{
    static const qint64 start =
        QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    return start;
}

Status set_time(const QString &path, qint64 seconds)
{
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        return Failure{QStringLiteral("Cannot set the modification time of %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    return success();
}

} // namespace

qint64 load_order_time(int position)
{
    return load_order_start() + kSecondsApart * position;
}

Result<QStringList> set_load_order_times(LoadOrder &order, const QString &data_folder)
{
    QStringList touched;
    for (int i = 0; i < int(order.plugins.size()); ++i) {
        Plugin &plugin = order.plugins[size_t(i)];
        const qint64 wanted = load_order_time(i);
        if (plugin.modified_seconds == wanted && plugin.modified_nanoseconds == 0)
            continue;
        const Status set = set_time(data_folder + QLatin1Char('/') + plugin.name, wanted);
        if (!set)
            return set.failure();
        plugin.modified_seconds = wanted;
        plugin.modified_nanoseconds = 0;
        touched << plugin.name;
    }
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
