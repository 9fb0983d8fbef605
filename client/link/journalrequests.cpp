#include "client/link/journalrequests.h"

#include <QDataStream>
#include <QIODevice>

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

JournalRequestGate::JournalRequestGate(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setInterval(defaultTimeoutMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        waiting = false;
        emit timedOut();
    });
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
}
