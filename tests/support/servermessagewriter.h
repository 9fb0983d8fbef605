#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QString>

// Builds what a server sends an operator client, from values and without the client's own
// code: client-link frames (also damaged ones) and client-protocol messages.
//
//   peer.write(ServerMessageWriter::frame(ServerMessageWriter::challenge(0x01020304), true));
//   peer.write(ServerMessageWriter::rawFrame(0xF2, 0, {}));   // a bad marker
struct ServerMessageWriter
{
    using Rights = QMap<quint8, QMap<quint16, quint8>>;

    // Marker 0xF0 or 0xF1, unsigned little-endian body length, body (qCompress'd when asked).
    static QByteArray frame(const QByteArray &message, bool compress = false);
    // Any marker and announced length in front of a body taken as it is.
    static QByteArray rawFrame(quint8 marker, quint32 length, const QByteArray &body);
    static QByteArray keepAlive(bool compressedMarker = false);

    // A message: the qint8 code, then the items at stream version 12.
    template <class... Items>
    static QByteArray message(quint8 code, const Items &...items)
    {
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream.setVersion(12);
        stream << qint8(code);
        ((stream << items), ...);
        return out;
    }

    // Login replies: 2 (challenge), 4 (logged in), 6 (protocol version).
    static QByteArray challenge(qint32 value) { return message(2, value); }
    static QByteArray loggedIn() { return message(4); }
    static QByteArray version(qint16 value = 525) { return message(6, value); }
    // Reply 81: the operator's name, the all-rights flag and the three rights maps.
    static QByteArray access(const QString &name, bool all, const Rights &zones = {},
                             const Rights &relays = {}, const Rights &readers = {});
};
