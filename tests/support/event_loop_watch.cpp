#include "support/event_loop_watch.h"

#include <QFile>

#include <algorithm>

namespace {

// The time this thread has spent runnable but not running, in nanoseconds:
// the second field of the kernel's scheduler statistics. Zero where the
// kernel keeps none, which counts all of a gap as the loop's own.
qint64 runqueue_wait_ns()
{
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

} // namespace

EventLoopWatch::EventLoopWatch(int interval_ms)
{
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, &EventLoopWatch::tick);
}

void EventLoopWatch::start()
{
    waited_ns_ = runqueue_wait_ns();
    since_.start();
    timer_.start();
}

void EventLoopWatch::stop()
{
    timer_.stop();
}

void EventLoopWatch::tick()
{
    const qint64 gap = since_.nsecsElapsed();
    const qint64 waited = runqueue_wait_ns();
    since_.start();
    longest_ns_ = std::max(longest_ns_, gap - (waited - waited_ns_));
    waited_ns_ = waited;
}
