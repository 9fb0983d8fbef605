#include "server/polling/keywriteblock.h"

#include "server/polling/boundedread.h"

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
    if (in.status() != QDataStream::Ok)
        return Read::Truncated;
    const bool ok = boundedread::readList(in, &positions) && boundedread::readList(in, &codes) &&
                    boundedread::readList(in, &types) && boundedread::readList(in, &levels) &&
                    boundedread::readList(in, &validFrom) && boundedread::readList(in, &validTo);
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
    return block->read(in) == Read::Complete;
}
