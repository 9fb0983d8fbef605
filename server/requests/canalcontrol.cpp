/*
 * Turns control messages into bytes and back. Both directions use the same stream version and item
 * order, so a change to one must be made in the other.
 */
#include "server/requests/canalcontrol.h"

#include "server/model/checkedstream.h"

#include <QDataStream>

QByteArray CanalControl::toBytes() const
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << type;
    if (type == typeCanals) {
        stream << quint32(canals.size());
        for (quint8 canal : canals)
            stream << canal;
        if (hasKeepAlive)
            stream << keepAliveMs;
    }
    return out;
}

bool CanalControl::fromBytes(const QByteArray &payload, CanalControl *message)
{
    *message = CanalControl();
    QDataStream in(payload);
    in.setVersion(streamVersion);
    qint8 type = 0;
    if (!checkedstream::read(in, type))
        return false;
    message->type = type;
    if (type != typeCanals)
        return true;
    quint32 count = 0;
    if (!checkedstream::readCount(in, count, 1))
        return false;
    QSet<quint8> canals;
    for (quint32 i = 0; i < count; ++i) {
        quint8 canal = 0;
        if (!checkedstream::read(in, canal))
            return false;
        canals.insert(canal);
    }
    // Assigned only after the last canal was read, so a truncated set leaves the message with its
    // default, empty set.
    message->canals = canals;
    qint32 keepAlive = 0;
    // Fewer than four bytes left is no error: the message simply has no keep-alive period.
    if (checkedstream::bytesLeft(in) >= 4 && checkedstream::read(in, keepAlive)) {
        message->hasKeepAlive = true;
        message->keepAliveMs = keepAlive;
    }
    return true;
}
