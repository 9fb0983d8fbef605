#include "client/link/zuvivcevents.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

ZuvivCEvents::ZuvivCEvents(QObject *parent) : ZuvivIEvents(parent), mergedIndex(this)
{
    makeCacheFolder(pathCacheEvents);
    mergedIndex.open(
        programFolder() + QLatin1Char('/') + pathCacheEvents,
        {.keysFile = QStringLiteral("NumPKU.bin"),
         .recordsFile = QStringLiteral("NumData.bin"),
         .countsFile = QStringLiteral("NumDPKU.bin"),
         .alarms = false,
         .signalIdle = true,
         .source = "ZuvivCEvents::slotUpdateEvents",
         .writeFailure = QStringLiteral("Не удалось записать индекс журнала событий")});
}

ZuvivCEvents::~ZuvivCEvents() = default;

void ZuvivCEvents::addJournal(quint16 key, ZuvivIEvents *journal)
{
    mergedIndex.addJournal(key, journal);
}

void ZuvivCEvents::removeJournal(quint16 key)
{
    mergedIndex.removeJournal(key);
}

void ZuvivCEvents::updateEvents(ushort pkuAddr)
{
    mergedIndex.updateEvents(pkuAddr);
}

void ZuvivCEvents::slotUpdateEvents(ushort pkuAddr)
{
    mergedIndex.slotUpdateEvents(pkuAddr);
}

void ZuvivCEvents::reorder()
{
    mergedIndex.reorder();
}

QString ZuvivCEvents::openJournal(ZuvivData *, bool, quint16)
{
    return {};
}

quint32 ZuvivCEvents::addEvent(const JournalRecord &)
{
    return 0;
}

qint64 ZuvivCEvents::getTimeStamp()
{
    return 0;
}
