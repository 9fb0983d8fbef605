#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

// A control message on canal 0 of the canal link: an 8-bit type, then for type 3 the set of
// canal numbers a side serves or wants. Written and read with stream version 18 by every peer.
class CanalControl
{
public:
    static constexpr qint8 typePing = 0;
    static constexpr qint8 typeCanals = 3;
    static constexpr int streamVersion = 18;

    qint8 type = typeCanals;
    QSet<quint8> canals;
    // A TCP peer of the key tool appends its keep-alive period to the canal set; absent on the
    // local socket, so reading it is optional.
    bool hasKeepAlive = false;
    qint32 keepAliveMs = 0;

    QByteArray toBytes() const;
    // False when the payload is too short for its type or its count cannot be satisfied by
    // the bytes left; the message is then empty. Bytes after the set are ignored unless they
    // hold the keep-alive period.
    static bool fromBytes(const QByteArray &payload, CanalControl *message);
};
