#pragma once

#include <QByteArray>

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
    // Sequence number carried by a datagram's head (0 when it is too short).
    static quint16 sequence(const QByteArray &datagram);
};
