#include "client/link/journalrequests.h"

#include <QDataStream>
#include <QIODevice>

#include <utility>

namespace journalrequest {

namespace {

QByteArray message(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    write(out);
    return bytes;
}

} // namespace

QByteArray pkuConfig(quint8 console, quint8 part)
{
    return message([&](QDataStream &out) { out << rqPkuConfig << qint8(console) << qint8(part); });
}

QByteArray events(quint8 console, qint32 destination, qint32 position)
{
    return message([&](QDataStream &out) {
        out << rqJournal << qint8(console) << qint8(1) << destination << position;
    });
}

QByteArray alarms(quint8 console, qint32 count)
{
    return message(
        [&](QDataStream &out) { out << rqJournal << qint8(console) << qint8(2) << count; });
}

QByteArray adcHistory(quint8 console, qint32 first, quint16 zone)
{
    return message([&](QDataStream &out) {
        out << rqJournal << qint8(console) << qint8(3) << first << qint16(zone);
    });
}

QByteArray columns(quint8 console, quint8 kind)
{
    return message([&](QDataStream &out) { out << rqJournal << qint8(console) << qint8(kind); });
}

} // namespace journalrequest

RequestPlaces::~RequestPlaces()
{
    dropAll();
}

void RequestPlaces::dropAll()
{
    held = false;
    // The queue goes first, so no waiting gate is granted a place on the dropped link.
    const QList<JournalRequestGate *> queued = std::exchange(waiting, {});
    const QList<JournalRequestGate *> held = std::exchange(holders, {});
    for (JournalRequestGate *gate : queued)
        gate->placeDropped();
    for (JournalRequestGate *gate : held)
        gate->placeDropped();
}

qint64 RequestPlaces::records() const
{
    if (budget >= 0)
        return budget;
    return qMin(maxRecords, recordsPerSecond * followMs / 1000);
}

bool RequestPlaces::fits(qint64 asked) const
{
    if (holders.size() < limit)
        return true;
    qint64 out = asked;
    for (const JournalRequestGate *gate : holders)
        out += gate->asked;
    return out <= records();
}

void RequestPlaces::ended(qint64 records)
{
    // The pace counts only while histories follow each other: a pause of the link between
    // them is not its speed.
    const qint64 now = clock.elapsed();
    if (lastEnd >= 0 && now > lastEnd) {
        // Two ends close together say little of the speed: one sample moves it a little.
        const qint64 sample = qMin(records * 1000 / (now - lastEnd), 10 * maxRecords);
        recordsPerSecond = recordsPerSecond == 0 ? sample : (3 * recordsPerSecond + sample) / 4;
    }
    lastEnd = holders.size() > 1 ? now : -1;
}

bool RequestPlaces::take(JournalRequestGate *gate)
{
    if (holders.contains(gate))
        return true;
    if (!held && waiting.isEmpty() && fits(gate->asked)) {
        holders.append(gate);
        return true;
    }
    if (!waiting.contains(gate))
        waiting.append(gate);
    return false;
}

void RequestPlaces::giveBack(JournalRequestGate *gate)
{
    holders.removeOne(gate);
    waiting.removeOne(gate);
    grant();
}

void RequestPlaces::release()
{
    if (!std::exchange(held, false))
        return;
    grant();
}

void RequestPlaces::grant()
{
    // A granted gate may give its place straight back (its journal is in step): the loop, not
    // a nested call, grants the next one.
    if (granting)
        return;
    granting = true;
    while (!held && !waiting.isEmpty() && fits(waiting.constFirst()->asked)) {
        JournalRequestGate *next = waiting.takeFirst();
        holders.append(next);
        next->placeGranted();
    }
    granting = false;
}

JournalRequestGate::JournalRequestGate(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setInterval(defaultTimeoutMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        waiting = false;
        givePlaceBack();
        emit timedOut();
    });
}

JournalRequestGate::~JournalRequestGate()
{
    // A console that goes while its history is out leaves its place to the next.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    givePlaceBack();
}

void JournalRequestGate::setPlaces(RequestPlaces *newPlaces)
{
    if (newPlaces == places)
        return;
    givePlaceBack();
    places = newPlaces;
}

bool JournalRequestGate::claim(qint64 count, qint64 records)
{
    asked = qMax<qint64>(0, records);
    if (!places || place == Place::Held)
        return true;
    latest = count;
    if (place == Place::Queued)
        return false;
    if (places->take(this)) {
        place = Place::Held;
        return true;
    }
    place = Place::Queued;
    return false;
}

void JournalRequestGate::begin(qint64 target)
{
    waiting = true;
    wanted = target;
    latest = target;
    timer.start();
}

void JournalRequestGate::release()
{
    waiting = false;
    timer.stop();
    givePlaceBack();
}

void JournalRequestGate::givePlaceBack()
{
    if (place == Place::None)
        return;
    place = Place::None;
    if (places)
        places->giveBack(this);
}

void JournalRequestGate::placeGranted()
{
    place = Place::Held;
    emit granted();
    // The journal found itself in step and asked nothing: the place is the next one's.
    if (!waiting)
        givePlaceBack();
}

void JournalRequestGate::placeDropped()
{
    place = Place::None;
    waiting = false;
    timer.stop();
}
