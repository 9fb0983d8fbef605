/*
 * Stores analog values per zone in two parallel files, values and times, and catches up with the
 * server's history. A zone number holds the device in its high byte and the sh in its low byte.
 * File access goes through openHistory, which needs setPath and setConfiguration to have been
 * called. A count from the server either appends one record or sends a request from the first
 * missing index; the blocks that answer it are written and then flushed together.
 */
#include "client/link/zuvivadc.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "server/model/zuvivdata.h"

#include <QtEndian>

ZuvivADC::ZuvivADC(QObject *parent) : QObject(parent) {}

ZuvivADC::~ZuvivADC()
{
    qDeleteAll(mapFileA);
    qDeleteAll(mapFileD);
}

// Key 261 (server 1, console 5) gives "A001-P005"; key 5 gives "P005".
void ZuvivADC::setPath(ushort key)
{
    numPKU = key;
    QString relative = QString(pathCacheADC) + QLatin1Char('/');
    if (key > 255)
        relative += QStringLiteral("A%1-").arg(key >> 8, 3, 10, QLatin1Char('0'));
    relative += QStringLiteral("P%1").arg(key & 0xFF, 3, 10, QLatin1Char('0'));
    // makeCacheFolder reports a folder it cannot make; the zones then get no files.
    makeCacheFolder(relative);
    path = QStringLiteral("%1/%2").arg(programFolder(), relative);
}

void ZuvivADC::setConfiguration(const ZuvivData *owner)
{
    console = owner;
}

bool ZuvivADC::configured(ushort zone) const
{
    // Zone 0x0203 looks for 3 in the list of device 2; an unlisted device yields an empty list.
    return console && console->config.deviceShs.value(quint8(zone >> 8)).contains(quint8(zone));
}

bool ZuvivADC::openHistory(ushort zone, bool create)
{
    // Checked at each call, so a zone dropped from the configuration is refused even if its files
    // are open.
    if (path.isEmpty() || !configured(zone))
        return false;
    return adchistory::openHistory(path, zone, create, mapFileA, mapFileD);
}

int ZuvivADC::historyCount(ushort zone)
{
    if (!openHistory(zone, false))
        return 0;
    // The value file alone decides the count.
    return mapFileA.value(zone)->count();
}

void ZuvivADC::writeValue(ushort zone, uchar value, int time, int n)
{
    if (n < 0 || !openHistory(zone, true))
        return;
    mapFileA.value(zone)->writeRecord(n, value);
    mapFileD.value(zone)->writeRecord(n, quint32(time));
    emit signalUpdateADC(numPKU, zone);
}

void ZuvivADC::writeRecord(ushort zone, int n, const QByteArray &block)
{
    if (n < 0 || !openHistory(zone, true))
        return;
    const QByteArray value = block.left(1);
    const QByteArray time = block.mid(1, 4);
    if (!value.isEmpty())
        mapFileA.value(zone)->writeRaw(n, value);
    // Times take 4 bytes each, so record 3 starts at byte 12; widening n first keeps the product
    // from overflowing.
    if (!time.isEmpty())
        mapFileD.value(zone)->writeBytes(qint64(n) * 4, time);
}

void ZuvivADC::flushHistory(ushort zone)
{
    if (!openHistory(zone, false))
        return;
    mapFileA.value(zone)->flush();
    mapFileD.value(zone)->flush();
    emit signalUpdateADC(numPKU, zone);
}

void ZuvivADC::setRequestSender(const RequestSender &requestSender)
{
    sender = requestSender;
}

void ZuvivADC::historyCountReceived(ushort zone, qint32 count, uchar value, qint32 time)
{
    if (!configured(zone))
        return;
    qint64 cached = historyCount(zone);
    // A count equal to the cached one is also the index of the new record: with 10 cached, 10
    // writes record 10. A negative count never matches, and its absolute value is used below.
    if (count == cached) {
        writeValue(zone, value, time, count);
        return;
    }
    const qint64 serverCount = qAbs(qint64(count));
    if (cached > serverCount) {
        // The copy holds records the server no longer has; the time file is overwritten as
        // records arrive again.
        if (openHistory(zone, false)) {
            mapFileA.value(zone)->clear();
            emit signalUpdateADC(numPKU, zone);
        }
        cached = 0;
    }
    if (sender)
        sender(journalrequest::adcHistory(quint8(numPKU & 0xFF), qint32(cached), zone));
}

void ZuvivADC::historyBlockReceived(ushort zone, qint32 first, const QList<QByteArray> &records)
{
    // A block continues or rewrites the copy, never leaves a gap after it.
    if (!configured(zone) || first < 0 || first > historyCount(zone))
        return;
    for (qsizetype k = 0; k < records.size(); ++k)
        writeRecord(zone, int(first + k), records.at(k));
    // One flush and one signal serve the whole block.
    flushHistory(zone);
}
