/*
 * Puts a five-byte header, the marker and then the body length, in front of message bytes; access
 * returns a bare message that still needs framing.
 */
#include "tests/support/servermessagewriter.h"

#include <QtEndian>

QByteArray ServerMessageWriter::rawFrame(quint8 marker, quint32 length, const QByteArray &body)
{
    // The length is written unchecked: marker 0xF0 with length 258 gives F0 02 01 00 00.
    QByteArray out(5, Qt::Uninitialized);
    out[0] = char(marker);
    qToLittleEndian<quint32>(length, out.data() + 1);
    return out + body;
}

QByteArray ServerMessageWriter::frame(const QByteArray &message, bool compress)
{
    const QByteArray body = compress ? qCompress(message) : message;
    return rawFrame(compress ? 0xF1 : 0xF0, quint32(body.size()), body);
}

QByteArray ServerMessageWriter::keepAlive(bool compressedMarker)
{
    return rawFrame(compressedMarker ? 0xF1 : 0xF0, 0, {});
}

QByteArray ServerMessageWriter::access(const QString &name, bool all, const Rights &zones,
                                       const Rights &relays, const Rights &readers)
{
    return message(81, name, qint8(all ? 1 : 0), zones, relays, readers);
}
