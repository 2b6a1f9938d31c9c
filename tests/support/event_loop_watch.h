#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Ticks a timer on the thread that makes it and keeps the longest time the
// event loop took between two ticks. The time the thread only waited for a
// processor (a busy machine running other programs) is left out, as the
// kernel counts it: what remains is the time the loop spent working or
// waiting on its own, which is what a test of responsiveness is about.
class EventLoopWatch : public QObject {
public:
    explicit EventLoopWatch(int interval_ms);
    void start();
    void stop();
    // The longest time between two ticks so far, in milliseconds.
    qint64 longest_ms() const { return longest_ns_ / 1000000; }

private:
    void tick();

    QTimer timer_;
    QElapsedTimer since_;
    qint64 waited_ns_ = 0;
    qint64 longest_ns_ = 0;
};
