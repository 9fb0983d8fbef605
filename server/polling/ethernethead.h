#pragma once

#include <QByteArray>

class QHostAddress;

// The five bytes in front of every frame in a datagram to or from a С2000-Ethernet converter:
// 0x10, the number of bytes after the head (low 8 bits), the sequence high and low byte, and
// 0x10 (a received head must have the low four bits of that byte clear).
class EthernetHead
{
public:
    static constexpr int size = 5;
    static constexpr char marker = 0x10;

    // Head for a body of `length` bytes with the given sequence.
    static QByteArray make(quint16 sequence, qsizetype length);
    // Head and body in one datagram.
    static QByteArray wrap(quint16 sequence, const QByteArray &body);
    // Whether a received datagram carries a sound head for its own length.
    static bool isValid(const QByteArray &datagram);
    // The body of a received datagram; empty when its head is damaged.
    static QByteArray unwrap(const QByteArray &datagram);
    // The key tool's reading of an answer: longer than the head, 0x10 first, its size byte 1
    // + 5 with byte 1 read as signed (so 128 or more never matches), low four bits of byte 4
    // clear. The sequence bytes are not looked at.
    static bool isDeviceAnswer(const QByteArray &datagram);
    // The frame bytes of a datagram the key tool takes from its converter, or empty when the
    // datagram is to be dropped: it must come from the converter's IPv4 address (the port is
    // not compared; a sender or converter that is no IPv4 address never matches) and pass
    // isDeviceAnswer.
    static QByteArray deviceAnswer(const QByteArray &datagram, const QHostAddress &sender,
                                   const QHostAddress &converter);
    // Sequence number carried by a datagram's head (0 when it is too short).
    static quint16 sequence(const QByteArray &datagram);
};
