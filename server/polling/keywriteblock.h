#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>

class QDataStream;

// The changes to write into one controller: the record slots (from 0, ascending) and their new
// contents, with the record count before and after. Entry i of the five content lists is the
// new content of slot positions[i]. Travels as a data stream of the library's default version.
class KeyWriteBlock
{
public:
    enum class Read {
        Complete,  // every field read
        Truncated, // the data ended early; the fields read so far are kept
        Refused,   // a count or length exceeded the bytes left
    };

    qint16 oldCount = 0; // records in the key set this block was computed from
    qint16 newCount = 0; // records after the write
    QList<quint16> positions;
    QList<QByteArray> codes; // 8 bytes each, in the key tool's byte order
    QList<qint8> types;
    QList<qint8> levels;
    QList<QDate> validFrom;
    QList<QDate> validTo;

    // All six lists have the same length.
    bool isConsistent() const;

    void write(QDataStream &out) const;
    Read read(QDataStream &in);

    QByteArray toBytes() const;
    // True only for a complete block.
    static bool fromBytes(const QByteArray &data, KeyWriteBlock *block);

    bool operator==(const KeyWriteBlock &other) const = default;
};
