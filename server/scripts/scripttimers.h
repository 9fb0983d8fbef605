#pragma once

#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>

// The three timer tables that scripts fill through armMorv (schedules at a time of day,
// timeouts, intervals), shared by the server's and the operator program's script hosts. All
// scripts of a host share one space of ids; any script may clear any id it knows.
//
// Ids are numbers of this table's own, never handed out twice: the system reuses a freed timer
// id at once, so a script clearing a timeout that had already run could otherwise stop another
// script's new timer.
class ScriptTimers : public QObject
{
    Q_OBJECT

public:
    enum Kind { Sheduler, Timeout, Interval };
    using Clock = std::function<QDateTime()>;
    // Calls a stored function; a host wraps the call to guard its engines.
    using Caller = std::function<void(QJSValue &function)>;

    explicit ScriptTimers(QObject *parent = nullptr);
    ~ScriptTimers() override;

    // A timer of `delay` ms for a string or a callable; -1 (and nothing stored) for anything
    // else and for a negative delay.
    int set(Kind kind, const QJSValue &expression, int delay);
    // A one-shot timer at the time of day of `at` (its date is ignored), from the clock's now.
    int setSheduler(const QJSValue &expression, const QDateTime &at);
    // Stops and forgets the id when it is in that kind's table; otherwise nothing.
    void clear(Kind kind, int id);
    // Stops every timer whose function went with its script's engine (it reads as undefined).
    void clearBad();
    // Stops every timer: schedules, then timeouts, then intervals.
    void clearAll();

    bool contains(Kind kind, int id) const { return tables[kind].contains(id); }
    QList<int> ids(Kind kind) const { return tables[kind].keys(); }
    int count() const;
    // The interval a timer was started with, -1 for an id not in that table.
    qint64 intervalOf(Kind kind, int id) const;

    void setClock(Clock clock);
    void setCaller(Caller caller);

    // Milliseconds from `now` to the next `at` time of day: tomorrow's when less than 1.1 s
    // ahead or already passed.
    static qint64 shedulerDelay(const QTime &now, const QTime &at);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Entry
    {
        int objectTimer = 0;
        qint64 interval = 0;
        QJSValue expression;
    };
    struct Owner
    {
        Kind kind;
        int id;
    };

    int start(Kind kind, const QJSValue &expression, qint64 interval);
    int nextId();

    QMap<int, Entry> tables[3];
    QHash<int, Owner> owners; // object timer id -> table entry
    int lastId = 0;
    Clock clock;
    Caller caller;
};
