/*
 * Builds and checks the five-byte head in front of converter frames. wrap prepends what make
 * builds, unwrap strips it after isValid, and deviceAnswer strips it only after comparing the
 * sender and passing the narrower isDeviceAnswer.
 */
#include "server/polling/ethernethead.h"

#include <QHostAddress>

QByteArray EthernetHead::make(quint16 sequence, qsizetype length)
{
    QByteArray head(size, '\0');
    head[0] = marker;
    head[1] = char(length & 0xFF);
    head[2] = char(sequence >> 8);
    head[3] = char(sequence & 0xFF);
    head[4] = marker;
    return head;
}

QByteArray EthernetHead::wrap(quint16 sequence, const QByteArray &body)
{
    return make(sequence, body.size()) + body;
}

bool EthernetHead::isValid(const QByteArray &datagram)
{
    // Turning away five bytes or fewer first keeps the later at() calls in range.
    if (datagram.size() <= size || datagram.at(0) != marker)
        return false;
    if (quint8(datagram.at(1)) + size != datagram.size())
        return false;
    return (quint8(datagram.at(4)) & 0x0F) == 0;
}

QByteArray EthernetHead::unwrap(const QByteArray &datagram)
{
    return isValid(datagram) ? datagram.mid(size) : QByteArray();
}

quint16 EthernetHead::sequence(const QByteArray &datagram)
{
    // Bytes 2 and 3 suffice; the rest of the head goes unchecked.
    if (datagram.size() < 4)
        return 0;
    return quint16(quint8(datagram.at(2)) << 8 | quint8(datagram.at(3)));
}

bool EthernetHead::isDeviceAnswer(const QByteArray &datagram)
{
    if (datagram.size() <= size || datagram.at(0) != marker)
        return false;
    // A size byte of 200 reads as -56, and -56 + 5 is not 205; isValid accepts the same datagram.
    if (qint8(datagram.at(1)) + size != datagram.size())
        return false;
    return (quint8(datagram.at(4)) & 0x0F) == 0;
}

QByteArray EthernetHead::deviceAnswer(const QByteArray &datagram, const QHostAddress &sender,
                                      const QHostAddress &converter)
{
    bool senderIPv4 = false;
    bool converterIPv4 = false;
    const quint32 from = sender.toIPv4Address(&senderIPv4);
    const quint32 expected = converter.toIPv4Address(&converterIPv4);
    // The flags matter: a failed conversion yields 0, so two failures would otherwise compare
    // equal.
    if (!senderIPv4 || !converterIPv4 || from != expected)
        return {};
    return isDeviceAnswer(datagram) ? datagram.mid(size) : QByteArray();
}
