#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

// Where the journals' synchronisation steps put their follow-up requests: one whole client
// message (version-12 stream, first item the code), to be sent uncompressed. The link supplies
// it; a request made while the link is down is dropped there.
using RequestSender = std::function<void(const QByteArray &request)>;

namespace journalrequest {

constexpr qint8 rqPkuConfig = 13;
constexpr qint8 rqJournal = 19;

// Request 13 for one part of a console's data (1 user names, 2 operators, 3 reasons, 4 measures).
QByteArray pkuConfig(quint8 console, quint8 part);
// Request 19 kind 1: event records from the server position, written from destination.
QByteArray events(quint8 console, qint32 destination, qint32 position);
// Request 19 kind 2: alarm records from the cached count.
QByteArray alarms(quint8 console, qint32 count);
// Request 19 kind 3: a zone's analog history from record first.
QByteArray adcHistory(quint8 console, qint32 first, quint16 zone);
// Request 19 kinds 4, 5, 6: every reason, every measure, the treated marks.
QByteArray columns(quint8 console, quint8 kind);

} // namespace journalrequest

// Holds back a journal's record request: at most one is outstanding. Count messages meanwhile
// only record the newest count; the wait ends when the journal reaches the count the request
// was sent for, when the time-out fires, or when the link drops.
class JournalRequestGate : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 30000;

    explicit JournalRequestGate(QObject *parent = nullptr);

    void setTimeout(int ms) { timer.setInterval(ms); }
    int timeout() const { return timer.interval(); }
    bool isWaiting() const { return waiting; }
    qint64 target() const { return wanted; }
    qint64 newest() const { return latest; }

    // A request for count target went out.
    void begin(qint64 target);
    // A count message: kept for later while a request is out (true); otherwise the caller
    // syncs to it at once.
    bool holdCount(qint64 count)
    {
        if (waiting)
            latest = count;
        return waiting;
    }
    // A block brought the cache to `reached`: ends the wait once that covers the target.
    bool releaseIfReached(qint64 reached)
    {
        if (!waiting || reached < wanted)
            return false;
        release();
        return true;
    }
    // Ends the wait; the newest count stays readable.
    void release();

signals:
    void timedOut();

private:
    QTimer timer;
    bool waiting = false;
    qint64 wanted = 0;
    qint64 latest = 0;
};
