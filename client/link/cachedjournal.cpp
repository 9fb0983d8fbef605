#include "client/link/cachedjournal.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

CachedJournal::CachedJournal()
{
    setSyncOnAdd(false);
    setFatalOpen(false);
    setJournalLock(false);
    QObject::connect(&gate, &JournalRequestGate::timedOut, &gate, [this] { requestReleased(); });
}

CachedJournal::~CachedJournal() = default;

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
