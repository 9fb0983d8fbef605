#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// An application that times every event its thread handles from the event loop. What counts is
// the thread's own hold: the event's time less the time the scheduler kept the thread waiting
// for a core, so that a machine busy with other programs (the server and the console emulators
// of a test, other tests) does not pass for the window's own work, while a wait for the disk
// still counts. Events held longer than reportMs are named: receiver class and name, event type.
class TimedApplication : public QApplication
{
public:
    TimedApplication(int &argc, char **argv)
        : QApplication(argc, argv), schedstat(::open("/proc/thread-self/schedstat", O_RDONLY))
    {
    }
    ~TimedApplication() override
    {
        if (schedstat >= 0)
            ::close(schedstat);
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        const qint64 waitedBefore = runQueueNs();
        // The event may delete its receiver (a single-shot timer's object, a closed window):
        // what names it is taken first.
        const QMetaObject *meta = receiver->metaObject();
        const QPointer<QObject> alive(receiver);
        const int type = int(event->type());
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const qint64 elapsedNs = clock.nsecsElapsed();
        --depth;
        const qint64 ms = qMax<qint64>(0, elapsedNs - (runQueueNs() - waitedBefore)) / 1000000;
        if (ms > reportMs && slowest.size() < 40)
            slowest.append(QStringLiteral("%1 ms: %2 \"%3\", event %4")
                               .arg(ms)
                               .arg(QString::fromLatin1(meta->className()),
                                    alive ? alive->objectName() : QString())
                               .arg(type));
        return result;
    }

    // Events held longer than reportMs, the first 40.
    qint64 reportMs = 100;
    QStringList slowest;

    // Time this thread spent runnable but not running, in ns (0 without scheduler statistics).
    qint64 runQueueNs() const
    {
        if (schedstat < 0)
            return 0;
        char text[96];
        const ssize_t n = ::pread(schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = '\0';
        char *rest = nullptr;
        std::strtoll(text, &rest, 10); // time on a core
        return std::strtoll(rest, nullptr, 10);
    }

private:
    int depth = 0;
    int schedstat = -1;
};

// How late a 100 ms timer of the window thread runs, as a script of the window would see it,
// less the time the scheduler kept the thread waiting for a core meanwhile: a run of events
// handled one after the other counts whole, a machine busy with other programs does not.
// The application must be a TimedApplication.
class HoldMeter : public QObject
{
public:
    HoldMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 gap = clock.restart();
            const qint64 waited = app()->runQueueNs();
            const qint64 own = gap - (waited - waitedBefore) / 1000000;
            waitedBefore = waited;
            late = qMax(late, gap - 100);
            longest = qMax(longest, own - 100);
        });
    }
    void start()
    {
        longest = 0;
        late = 0;
        waitedBefore = app()->runQueueNs();
        clock.start();
        timer.start();
    }
    void stop() { timer.stop(); }
    static TimedApplication *app() { return static_cast<TimedApplication *>(qApp); }
    qint64 longest = 0; // the window's own hold
    qint64 late = 0;    // how late the timer ran, the machine's share included

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 waitedBefore = 0;
};

// This process's CPU time so far, user and system, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
