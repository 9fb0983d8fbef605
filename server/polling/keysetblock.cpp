/*
 * Carries a controller's key list through a data stream as five parallel lists written and read in
 * the same order. The byte-array reader works on a temporary block and hands it over only once it
 * is complete and the list lengths and code sizes have been checked.
 */
#include "server/polling/keysetblock.h"

#include "server/model/checkedstream.h"

#include <QDataStream>

bool KeySetBlock::isConsistent() const
{
    const qsizetype n = codes.size();
    return types.size() == n && levels.size() == n && validFrom.size() == n && validTo.size() == n;
}

bool KeySetBlock::isSound() const
{
    if (!isConsistent())
        return false;
    for (const QByteArray &code : codes) {
        if (code.size() != 8)
            return false;
    }
    return true;
}

void KeySetBlock::write(QDataStream &out) const
{
    out << codes << types << levels << validFrom << validTo;
}

KeySetBlock::Read KeySetBlock::read(QDataStream &in)
{
    *this = KeySetBlock();
    // The order must match write(), as the stream carries no field names. The chain stops at the
    // first refused list, so the lists after it stay empty.
    const bool ok = checkedstream::readShortAsEmpty(in, codes) &&
                    checkedstream::readShortAsEmpty(in, types) &&
                    checkedstream::readShortAsEmpty(in, levels) &&
                    checkedstream::readShortAsEmpty(in, validFrom) &&
                    checkedstream::readShortAsEmpty(in, validTo);
    if (!ok)
        return Read::Refused;
    // Data that ends early does not break the chain above; only the stream status tells it from a
    // full read.
    return in.status() == QDataStream::Ok ? Read::Complete : Read::Truncated;
}

QByteArray KeySetBlock::toBytes() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    write(out);
    return data;
}

bool KeySetBlock::fromBytes(const QByteArray &data, KeySetBlock *block)
{
    QDataStream in(data);
    KeySetBlock read;
    if (read.read(in) != Read::Complete || !read.isSound())
        return false;
    *block = std::move(read);
    return true;
}
