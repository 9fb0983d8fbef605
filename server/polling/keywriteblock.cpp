/*
 * Carries a set of record changes through a data stream: two counts, then six parallel lists, in
 * the same order for writing and reading. Reading reports how far it got, and comparing the list
 * lengths is a separate call.
 */
#include "server/polling/keywriteblock.h"

#include "server/model/checkedstream.h"

#include <QDataStream>

bool KeyWriteBlock::isConsistent() const
{
    const qsizetype n = positions.size();
    return codes.size() == n && types.size() == n && levels.size() == n && validFrom.size() == n &&
           validTo.size() == n;
}

void KeyWriteBlock::write(QDataStream &out) const
{
    out << oldCount << newCount << positions << codes << types << levels << validFrom << validTo;
}

KeyWriteBlock::Read KeyWriteBlock::read(QDataStream &in)
{
    *this = KeyWriteBlock();
    in >> oldCount >> newCount; // a count the data lacks reads as 0
    // The two counts take 4 bytes: data of 3 bytes gives oldCount, leaves newCount at 0 and ends
    // here with all lists empty.
    if (in.status() != QDataStream::Ok)
        return Read::Truncated;
    const bool ok = checkedstream::readShortAsEmpty(in, positions) &&
                    checkedstream::readShortAsEmpty(in, codes) &&
                    checkedstream::readShortAsEmpty(in, types) &&
                    checkedstream::readShortAsEmpty(in, levels) &&
                    checkedstream::readShortAsEmpty(in, validFrom) &&
                    checkedstream::readShortAsEmpty(in, validTo);
    if (!ok)
        return Read::Refused;
    return in.status() == QDataStream::Ok ? Read::Complete : Read::Truncated;
}

QByteArray KeyWriteBlock::toBytes() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    write(out);
    return data;
}

bool KeyWriteBlock::fromBytes(const QByteArray &data, KeyWriteBlock *block)
{
    QDataStream in(data);
    // Parses straight into *block, so its former contents are gone even when this returns false.
    return block->read(in) == Read::Complete;
}
