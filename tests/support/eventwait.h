#pragma once

// Waiting on the calling thread's event loop, for tests and benchmarks. Header-only.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace eventwait {

// Runs the event loop of the calling thread for `ms`. Unlike QTest::qWait, which sleeps 10 ms
// between rounds, it serves peers in this thread as soon as bytes arrive.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop in rounds of `pollMs` until `done` holds or `timeoutMs` has passed;
// whether it holds.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs, int pollMs = 5)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        runFor(pollMs);
    }
    return true;
}

} // namespace eventwait
