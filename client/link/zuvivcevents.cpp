/*
 * Creates the cache folder and then opens the merged event index in it; the folder has to come
 * first, because the index files are opened by a path inside it.
 */
#include "client/link/zuvivcevents.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

ZuvivCEvents::ZuvivCEvents(QObject *parent) : MergedJournalBase(parent)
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
