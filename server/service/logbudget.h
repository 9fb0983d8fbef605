#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

// Each client's share of a log: within a window (a minute) the lines written for one source (a
// client's address) may take at most a set number of bytes; the lines beyond are not written
// but counted, and the count is handed out once the window has passed, to be logged as one
// line. With a share well below the log's limit, no single client can push the log past its
// limit, and so wipe its earlier lines, within a window. Times are milliseconds of a steady
// clock; one thread.
class LogBudget
{
public:
    static constexpr qint64 defaultWindowMs = 60 * 1000;

    explicit LogBudget(qint64 bytesPerWindow, qint64 windowMs = defaultWindowMs)
        : bytesPerWindow(bytesPerWindow), windowMs(windowMs)
    {
    }

    // Whether a line of the source, of that many bytes, may be written now; a refused line is
    // counted.
    bool admit(const QString &source, qint64 bytes, qint64 nowMs);

    struct Dropped
    {
        QString source;
        qint64 lines = 0;
    };
    // The sources whose window has passed with lines refused, with their counts; the windows
    // that have passed are forgotten.
    QList<Dropped> takeDropped(qint64 nowMs);

    qsizetype trackedSources() const { return windows.size() + pending.size(); }
    // Forgets every window and count (their times are of a clock no longer used).
    void clear()
    {
        windows.clear();
        pending.clear();
    }

    const qint64 bytesPerWindow;
    const qint64 windowMs;

private:
    struct Window
    {
        qint64 start = 0;
        qint64 bytes = 0;
        qint64 dropped = 0;
    };
    QHash<QString, Window> windows;
    // Counts of windows that a new one replaced before they were handed out.
    QHash<QString, qint64> pending;
};
