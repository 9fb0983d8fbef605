#include "client/link/cachedjournal.h"

#include "client/app/cachedisk.h"
#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

#include <QTimer>

#include <cstring>
#include <utility>

CachedJournal::CachedJournal()
{
    setSyncOnAdd(false);
    setFatalOpen(false);
    setJournalLock(false);
    QObject::connect(&gate, &JournalRequestGate::timedOut, &gate, [this] { requestReleased(); });
    QObject::connect(&gate, &JournalRequestGate::granted, &gate, [this] { requestReleased(); });
}

CachedJournal::~CachedJournal()
{
    if (refusing)
        CacheDisk::shared().copyRefusing(this, false);
}

void CachedJournal::blockStored()
{
    if (std::exchange(refusing, false))
        CacheDisk::shared().copyRefusing(this, false);
}

bool CachedJournal::prepareFolder(ZuvivData *owner, quint16 number)
{
    // Folder below the program folder, without the trailing separator.
    QString dir = ZuvivEvent::journalDir(QString(pathCacheEvents), number);
    dir.chop(1);
    if (makeCacheFolder(dir).isEmpty()) {
        console = owner;
        numPKU = number;
        journalOpen = false;
        return false;
    }
    setJournalRoot(QStringLiteral("%1/%2").arg(programFolder(), pathCacheEvents));
    return true;
}

void CachedJournal::setRequestSender(const RequestSender &requestSender)
{
    sender = requestSender;
}

void CachedJournal::setRequestTimeout(int ms)
{
    gate.setTimeout(ms);
}

void CachedJournal::send(const QByteArray &request)
{
    if (sender)
        sender(request);
}

void CachedJournal::countReceived(qint32 serverCount)
{
    if (!journalOpen)
        return;
    const qint64 count = qAbs(qint64(serverCount));
    if (!gate.holdCount(count))
        syncCount(count);
}

void CachedJournal::requestReleased()
{
    syncCount(gate.newest());
}

void CachedJournal::linkDropped()
{
    gate.release();
}

bool CachedJournal::flushRecordFiles()
{
    bool ok = true;
    ok = fCDate.flush() && ok;
    ok = fDate.flush() && ok;
    ok = fFlags.flush() && ok;
    ok = fEvent.flush() && ok;
    ok = fDevice.flush() && ok;
    ok = fUnit.flush() && ok;
    ok = fOther1.flush() && ok;
    ok = fOther2.flush() && ok;
    return ok;
}

bool CachedJournal::cutRecordsTo(qint32 n)
{
    bool cut = fEvent.cutTo(n);
    {
        // The count is the event file's length: while the disk refuses its cut, the records
        // past n stay uncounted, and the block asked for again takes their place.
        QMutexLocker eventLock(&fEvent.mutex);
        unconfirmed = fEvent.countLocked() > n ? n : -1;
    }
    for (auto *holder : {&fCDate, &fDate})
        cut = holder->cutTo(n) && cut;
    for (auto *holder : {&fFlags, &fDevice, &fUnit})
        cut = holder->cutTo(n) && cut;
    for (auto *holder : {&fOther1, &fOther2})
        cut = holder->cutTo(n) && cut;
    for (auto *cache : {&kindValueCache, &kindCache})
        cache->clear();
    for (auto *cache : {&cDateTextCache, &cTimeTextCache, &dateTextCache, &timeTextCache,
                        &eventTextCache, &partTextCache, &descrCache, &addrCache})
        cache->clear();
    classIndex = -1;
    ++cacheGeneration;
    return cut;
}

void CachedJournal::blockRefused(const char *source, const QString &file, int error)
{
    if (!refusing) {
        refusing = true;
        CacheDisk::shared().copyRefusing(this, true);
        qCritical("[%s] %s: %s", source, qUtf8Printable(file), std::strerror(error));
    }
    // Blocks of the same answer still on their way no longer continue the copy and are
    // dropped; the one request made again brings them.
    gate.release();
    // Only a count the server gave is followed: without one the next count message asks.
    QTimer::singleShot(retryMs, &gate, [this] {
        if (!gate.isWaiting() && !gate.isQueued() && gate.newest() > 0)
            requestReleased();
    });
}
