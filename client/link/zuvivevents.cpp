#include "client/link/zuvivevents.h"

#include <QtEndian>

#include <cerrno>

ZuvivEvents::ZuvivEvents(QObject *parent) : ZuvivIEvents(parent) {}

ZuvivEvents::~ZuvivEvents() = default;

QString ZuvivEvents::openJournal(ZuvivData *owner, bool alarm, quint16 number)
{
    if (!prepareFolder(owner, number))
        return {};
    const QString prefix = ZuvivEvent::openJournal(owner, alarm, number);
    openHolder(fInfo, prefix + QStringLiteral("Info.bin"));
    openHolder(fPaswd, prefix + QStringLiteral("Paswd.bin"));
    if (!journalOpen) {
        fInfo.close();
        fPaswd.close();
        return prefix;
    }
    tNamePath = prefix + QStringLiteral("tName.bin");
    tName = loadNameTable(tNamePath, tNameType, tNameStamp, true);
    tNamePreviousStamp = tNameStamp;

    // "eInfo.bin" is written after the records it covers: records beyond the count it names
    // were flushed by a run that ended before it, and the server sends them again.
    if (fInfo.count() >= 2) {
        const quint32 kept = fInfo.readRecord32(1);
        const quint32 count = getCount();
        if (count > kept) {
            // A cut the disk refuses leaves those records uncounted, as a refused block does.
            cutRecordsTo(qint32(kept));
            fPaswd.cutTo(qint32(kept));
        } else if (count < kept) {
            // Records the position claims are gone: fetch everything again.
            emptyCache();
        }
    }
    return prefix;
}

quint32 ZuvivEvents::addEvent(const JournalRecord &record)
{
    const quint32 idx = ZuvivEvent::addEvent(record);
    emit signalUpdateEvents(getNumPKU());
    return idx;
}

QString ZuvivEvents::getUser(int n)
{
    if (const QString *cached = userCache.find(n))
        return *cached;
    QString text;
    if (isFlagBit3or4(n))
        text = userNameText(tName, fPaswd.readRecord16(n));
    // A record that is not there yet is answered but not remembered.
    if (n >= 0 && quint32(n) < getCount())
        cacheInsert(userCache, n, text);
    return text;
}

QString ZuvivEvents::getZoneName(int n)
{
    if (const QString *cached = zoneCache.find(n))
        return *cached;
    if (!hasZone(n))
        return {};
    const QString text = QString::number(getOther1(n));
    if (n >= 0 && quint32(n) < getCount())
        cacheInsert(zoneCache, n, text);
    return text;
}

QByteArray ZuvivEvents::readBlock(int n)
{
    return ZuvivEvent::readBlock(n) + fPaswd.readBlock(n, 1);
}

bool ZuvivEvents::writeBlock(int n, const QByteArray &block)
{
    if (!ZuvivEvent::writeBlock(n, block.left(16)))
        return false;
    const QByteArray number = block.mid(16, 2);
    if (!number.isEmpty())
        fPaswd.writeRaw(n, number);
    return true;
}

bool ZuvivEvents::flushFiles()
{
    const bool records = flushRecordFiles();
    return fPaswd.flush() && records;
}

void ZuvivEvents::flush()
{
    flushFiles();
    emit signalUpdateEvents(getNumPKU());
}

void ZuvivEvents::truncate()
{
    ZuvivEvent::truncate();
    fPaswd.truncate();
    userCache.clear();
    zoneCache.clear();
    emit signalUpdateEvents(getNumPKU());
}

bool ZuvivEvents::saveTableName(qint64 stamp)
{
    if (!saveNameTable(tNamePath, tNameType, tName, stamp))
        return false;
    tNamePreviousStamp = tNameStamp;
    tNameStamp = stamp;
    return true;
}

quint32 ZuvivEvents::serverPosition()
{
    return fInfo.readRecord32(0);
}

bool ZuvivEvents::writeInfo(quint32 position, quint32 count)
{
    // One write, so the position never goes without the count it belongs to.
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint32>(position, bytes.data());
    qToLittleEndian<quint32>(count, bytes.data() + 4);
    const bool written = fInfo.writeBytes(0, bytes);
    return fInfo.flush() && written;
}

void ZuvivEvents::takeBack(quint32 count, quint32 position)
{
    QString file;
    int error = 0;
    const auto note = [&](auto &holder) {
        if (error == 0 && holder.lastErrno != 0) {
            error = holder.lastErrno;
            file = holder.file.fileName();
        }
    };
    note(fCDate);
    note(fDate);
    note(fFlags);
    note(fEvent);
    note(fDevice);
    note(fUnit);
    note(fOther1);
    note(fOther2);
    note(fPaswd);
    note(fInfo);
    cutRecordsTo(qint32(count));
    fPaswd.cutTo(qint32(count));
    userCache.clear();
    zoneCache.clear();
    writeInfo(position, count);
    blockRefused("ZuvivEvents::blockReceived", file, error == 0 ? EIO : error);
}

void ZuvivEvents::emptyCache()
{
    truncate();
    writeInfo(0, 0);
}

void ZuvivEvents::identityReceived(qint64 journalStamp, qint64 tableStamp)
{
    if (!journalOpen)
        return;
    if (journalStamp != fTimeStamp.readRecord64(0)) {
        emptyCache();
        fTimeStamp.writeRecord64(0, journalStamp, true);
        // An answer still on its way belongs to the journal the cache copied before.
        gate.release();
    }
    if (tableStamp != tNameStamp)
        send(journalrequest::pkuConfig(consoleNumber(), 1));
}

void ZuvivEvents::syncCount(qint64 count)
{
    qint64 position = serverPosition();
    if (count < position) {
        // Not the journal the cache copies any more.
        emptyCache();
        position = 0;
    }
    if (position == count || !gate.claim(count, count - position))
        return;
    send(journalrequest::events(consoleNumber(), qint32(getCount()), qint32(position)));
    gate.begin(count);
}

void ZuvivEvents::blockReceived(qint32 first, const QList<QByteArray> &records, qint32 position)
{
    if (!journalOpen)
        return;
    // Only a block that continues the cache is kept: one below the count would move the
    // position back and fetch those records again at new indices, one above would leave a gap.
    const quint32 count = getCount();
    if (first < 0 || quint32(first) != count || position < 0 ||
        quint32(position) < serverPosition())
        return;
    for (const QByteArray &record : records) {
        if (record.size() < blockSize)
            return; // a damaged block is dropped whole; the request is repeated
    }
    const quint32 before = serverPosition();
    bool stored = true;
    for (qsizetype k = 0; k < records.size() && stored; ++k)
        stored = writeBlock(int(first + k), records.at(k).left(blockSize));
    // Records count by the length of one file: all files must have taken the block before
    // its position is stored, or records would count with fields that read 0.
    stored = flushFiles() && stored;
    stored = stored && getCount() == count + quint32(records.size()) &&
             writeInfo(quint32(position), getCount());
    if (!stored) {
        takeBack(count, before);
        return;
    }
    blockStored();
    emit signalUpdateEvents(getNumPKU());
    if (gate.releaseIfReached(position))
        requestReleased();
}

void ZuvivEvents::tableReceived(qint64 stamp, const QMap<quint16, QString> &table)
{
    if (!journalOpen)
        return;
    tName = table;
    saveTableName(stamp);
    userCache.clear();
    emit signalUpdateTableName(getNumPKU(), 0);
}

void ZuvivEvents::tableEntryReceived(qint64 previousStamp, qint64 stamp, quint16 number,
                                     const QString &name)
{
    if (!journalOpen)
        return;
    if (previousStamp != tNameStamp) {
        // An entry was missed: the whole table instead.
        send(journalrequest::pkuConfig(consoleNumber(), 1));
        return;
    }
    tName.insert(number, name);
    saveTableName(stamp);
    userCache.clear();
    emit signalUpdateTableName(getNumPKU(), number);
}
