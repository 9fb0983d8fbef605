/*
 * Runs script timers on QObject timers, under ids of its own. start() enters each timer twice, in
 * its kind's table by script id and in owners by object timer id, and clear() removes both, so the
 * two must always change together. timerEvent() goes from the object timer through owners to the
 * stored function and hands it to the caller.
 */
#include "server/scripts/scripttimers.h"

#include <QTimerEvent>

#include <limits>

namespace {

constexpr qint64 dayMs = 86400000;

bool acceptable(const QJSValue &expression)
{
    return expression.isString() || expression.isCallable();
}

} // namespace

ScriptTimers::ScriptTimers(QObject *parent)
    : QObject(parent), clock([] { return QDateTime::currentDateTime(); }),
      caller([](QJSValue &function) { function.call(); })
{
}

ScriptTimers::~ScriptTimers() = default;

void ScriptTimers::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void ScriptTimers::setCaller(Caller newCaller)
{
    caller = std::move(newCaller);
}

// The result lies between 1100 and 86401099 ms. From 10:00:00 to 10:00:01 is 1000 ms, too near, so
// it becomes 86401000; to 09:00:00 is -3600000, which becomes 82800000.
qint64 ScriptTimers::shedulerDelay(const QTime &now, const QTime &at)
{
    qint64 delay = qint64(now.msecsTo(at));
    if (delay < 1100)
        delay += dayMs;
    return delay;
}

int ScriptTimers::nextId()
{
    // Past two thousand million ids the count starts again, stepping over ids still in use.
    for (;;) {
        lastId = lastId == std::numeric_limits<int>::max() ? 1 : lastId + 1;
        if (!tables[Sheduler].contains(lastId) && !tables[Timeout].contains(lastId) &&
            !tables[Interval].contains(lastId))
            return lastId;
    }
}

int ScriptTimers::start(Kind kind, const QJSValue &expression, qint64 interval)
{
    // The upper bound protects the cast to int below, since startTimer() is given an int.
    if (!acceptable(expression) || interval < 0 || interval > std::numeric_limits<int>::max())
        return -1;
    const int objectTimer = startTimer(int(interval), Qt::CoarseTimer);
    if (objectTimer == 0)
        return -1;
    // Taken only once the object timer runs, so a failed start uses up no id.
    const int id = nextId();
    tables[kind].insert(id, Entry{objectTimer, interval, expression});
    owners.insert(objectTimer, Owner{kind, id});
    return id;
}

int ScriptTimers::set(Kind kind, const QJSValue &expression, int delay)
{
    return start(kind, expression, delay);
}

int ScriptTimers::setSheduler(const QJSValue &expression, const QDateTime &at)
{
    if (!acceptable(expression))
        return -1;
    return start(Sheduler, expression, shedulerDelay(clock().time(), at.time()));
}

void ScriptTimers::clear(Kind kind, int id)
{
    const auto it = tables[kind].constFind(id);
    if (it == tables[kind].cend())
        return;
    // The entry is erased last, because both calls before it read the object timer id through the
    // iterator.
    killTimer(it->objectTimer);
    owners.remove(it->objectTimer);
    tables[kind].erase(it);
}

void ScriptTimers::clearBad()
{
    for (Kind kind : {Sheduler, Timeout, Interval}) {
        // Loops over a copy of the keys, as clear() erases from the table itself.
        const QList<int> all = tables[kind].keys();
        for (int id : all) {
            if (tables[kind].value(id).expression.isUndefined())
                clear(kind, id);
        }
    }
}

void ScriptTimers::clearAll()
{
    for (Kind kind : {Sheduler, Timeout, Interval}) {
        const QList<int> all = tables[kind].keys();
        for (int id : all)
            clear(kind, id);
    }
}

int ScriptTimers::count() const
{
    return int(tables[Sheduler].size() + tables[Timeout].size() + tables[Interval].size());
}

qint64 ScriptTimers::intervalOf(Kind kind, int id) const
{
    const auto it = tables[kind].constFind(id);
    return it == tables[kind].cend() ? -1 : it->interval;
}

void ScriptTimers::timerEvent(QTimerEvent *event)
{
    const auto owner = owners.constFind(event->timerId());
    if (owner == owners.cend())
        return;
    // Kind, id and function are copied out because clear() destroys the entries they come from,
    // whether called below or by the running function on its own interval.
    const Kind kind = owner->kind;
    const int id = owner->id;
    QJSValue expression = tables[kind].value(id).expression;
    // A one-shot timer is gone before its function runs, so that the function may set it again.
    // A text is never evaluated (it would run code built from data): its timer just ends. An
    // interval whose script is gone ends without a call.
    if (kind != Interval || !expression.isCallable())
        clear(kind, id);
    if (expression.isCallable())
        caller(expression);
}
