#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>

class QDataStream;

// The whole key list of one controller in the controller's order: entry i of every list
// belongs to key record i + 1. Travels as a data stream of the library's default version.
class KeySetBlock
{
public:
    enum class Read {
        Complete,  // every list read
        Truncated, // the data ended early; the lists read so far are kept
        Refused,   // a count or length exceeded the bytes left
    };

    QList<QByteArray> codes; // 8 bytes each, in the key tool's byte order
    QList<qint8> types;
    QList<qint8> levels;
    QList<QDate> validFrom; // invalid when the record has no validity period
    QList<QDate> validTo;

    qsizetype count() const { return codes.size(); }
    bool isEmpty() const { return codes.isEmpty(); }
    // All five lists have the same length.
    bool isConsistent() const;
    // Consistent, and every code has exactly 8 bytes (the text of a code reads its byte 7).
    bool isSound() const;

    void write(QDataStream &out) const;
    Read read(QDataStream &in);

    QByteArray toBytes() const;
    // A key set from outside (a canal answer, a key file) is taken whole or not at all: true
    // only for a complete, sound block; otherwise *block is left as it was.
    static bool fromBytes(const QByteArray &data, KeySetBlock *block);

    bool operator==(const KeySetBlock &other) const = default;
};
