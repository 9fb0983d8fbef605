#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QList>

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

class JournalRequestGate;

// The places a link gives its journals' long record requests. The server answers a connection's
// requests and pushes in order and holds all of them while it sends one history, so a live
// alarm's count and the alarm request it brings wait behind every history asked before them:
// only `places` histories are out at a time, more only while the records they ask for stay
// within `records`; the other journals wait here in the order they asked, and whatever takes no
// place (alarm records, columns, configuration parts) goes at once.
class RequestPlaces : public QObject
{
    Q_OBJECT

public:
    // Two keep the server busy with long histories: the next one is already there when one
    // ends. Short ones go more at a time, so that a window held a moment does not leave the
    // server idle, as many as the link brings in `followMs`: the records are measured from
    // the histories that end, and never more than `maxRecords`.
    static constexpr int defaultPlaces = 2;
    static constexpr qint64 maxRecords = 100000;
    static constexpr int followMs = 300;
    // A budget below 0 follows the link's measured pace.
    static constexpr qint64 measured = -1;

    explicit RequestPlaces(int places = defaultPlaces, qint64 records = measured,
                           QObject *parent = nullptr)
        : QObject(parent), limit(qMax(1, places)), budget(records)
    {
        clock.start();
    }
    // The gates still holding or waiting end their waits.
    ~RequestPlaces() override;

    // The records that may be out beyond the places.
    qint64 records() const;
    // Records per second of the histories that ended, 0 before the first.
    qint64 pace() const { return recordsPerSecond; }
    int taken() const { return int(holders.size()); }
    int queued() const { return int(waiting.size()); }
    // The link dropped: every place is free and nobody waits; the gates' waits end. A hold
    // ends with it.
    void dropAll();
    // While held, no place is given: requests wait their turn. The server answers nothing else
    // on a link while a history goes, so the link holds the places while its consoles make
    // their first requests (configuration, identity, counts); release gives the free places.
    void hold() { held = true; }
    void release();
    bool isHeld() const { return held; }

private:
    friend class JournalRequestGate;
    // A place for the gate now (true) or a turn in the queue (false).
    bool take(JournalRequestGate *gate);
    // The gate's place or turn is given up; the next gates in turn get the free places.
    void giveBack(JournalRequestGate *gate);
    // Whether a request of that many records may go beside those out.
    bool fits(qint64 asked) const;
    // A history of that many records reached its end.
    void ended(qint64 records);
    // Gives the free places to the gates in turn.
    void grant();

    int limit;
    qint64 budget;
    qint64 recordsPerSecond = 0;
    QElapsedTimer clock;
    qint64 lastEnd = -1; // when the last history ended while others were out
    QList<JournalRequestGate *> holders;
    QList<JournalRequestGate *> waiting;
    bool granting = false;
    bool held = false;
};

// Holds back a journal's record request: at most one is outstanding. Count messages meanwhile
// only record the newest count; the wait ends when the journal reaches the count the request
// was sent for, when the time-out fires, or when the link drops. A gate given places asks them
// first (claim) and waits its turn there; every end of a wait gives the place back.
class JournalRequestGate : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 30000;

    explicit JournalRequestGate(QObject *parent = nullptr);
    ~JournalRequestGate() override;

    void setTimeout(int ms) { timer.setInterval(ms); }
    int timeout() const { return timer.interval(); }
    // The link's places for this journal's requests (null: none needed).
    void setPlaces(RequestPlaces *places);
    bool isWaiting() const { return waiting; }
    // Waiting for a place, nothing sent yet.
    bool isQueued() const { return place == Place::Queued; }
    qint64 target() const { return wanted; }
    qint64 newest() const { return latest; }

    // Before a request for count goes out, `records` of them missing: true when it may go now;
    // false when it waits for a place (the count is kept, and `granted` follows with the place).
    bool claim(qint64 count, qint64 records);
    // A request for count target went out.
    void begin(qint64 target);
    // A count message: kept for later while a request is out or waits for its place (true);
    // otherwise the caller syncs to it at once.
    bool holdCount(qint64 count)
    {
        const bool hold = waiting || place == Place::Queued;
        if (hold)
            latest = count;
        return hold;
    }
    // A block brought the cache to `reached`: ends the wait once that covers the target.
    bool releaseIfReached(qint64 reached)
    {
        if (!waiting || reached < wanted)
            return false;
        if (places && place == Place::Held)
            places->ended(asked);
        release();
        return true;
    }
    // Ends the wait (and the turn for a place); the newest count stays readable.
    void release();

signals:
    void timedOut();
    // The place asked for is this gate's: the request for the newest count may go.
    void granted();

private:
    friend class RequestPlaces;
    enum class Place { None, Queued, Held };
    void givePlaceBack();
    // Called by the places: this gate's turn came.
    void placeGranted();
    // Called by the places as they go or drop every place: nothing more to give back.
    void placeDropped();

    QTimer timer;
    bool waiting = false;
    qint64 wanted = 0;
    qint64 latest = 0;
    QPointer<RequestPlaces> places;
    Place place = Place::None;
    qint64 asked = 0; // records of the request that holds or waits for the place
};
