#include "client/link/zuvivcevents.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

using namespace mergedjournal;

ZuvivCEvents::ZuvivCEvents(QObject *parent) : ZuvivIEvents(parent)
{
    reorderTimer.setSingleShot(true);
    reorderTimer.setInterval(1000);
    connect(&reorderTimer, &QTimer::timeout, this, &ZuvivCEvents::reorder);
    const QString folder = programFolder() + QLatin1Char('/') + pathCacheEvents;
    makeCacheFolder(pathCacheEvents);
    // Without its index the merged journal cannot work at all: a failure here ends the program.
    indexKeys.openFile(folder + QStringLiteral("/NumPKU.bin"), true);
    indexRecords.openFile(folder + QStringLiteral("/NumData.bin"), true);
    countsPath = folder + QStringLiteral("/NumDPKU.bin");
    loadCounts(countsPath, mergedCounts);
    // A crash between appending and saving the counts, or a damaged counts file, leaves an index
    // the counts do not describe: merging onto it would mix up records.
    if (!indexConsistent(indexKeys, indexRecords, mergedCounts, false))
        scheduleReorder();
}

ZuvivCEvents::~ZuvivCEvents()
{
    for (ZuvivIEvents *journal : std::as_const(journals))
        disconnect(journal, nullptr, this, nullptr);
}

void ZuvivCEvents::setReorderDelay(int ms)
{
    reorderTimer.setInterval(ms);
}

void ZuvivCEvents::scheduleReorder()
{
    if (reorderPending)
        return;
    reorderPending = true;
    reorderTimer.start();
}

void ZuvivCEvents::addJournal(quint16 key, ZuvivIEvents *journal)
{
    if (!journal || journals.contains(key))
        return;
    journals.insert(key, journal);
    connect(journal, &ZuvivIEvents::signalUpdateEvents, this, &ZuvivCEvents::updateEvents);
    // A journal deleted without being removed must not stay reachable.
    connect(journal, &QObject::destroyed, this, [this, key, journal] {
        if (journals.value(key) == journal)
            removeJournal(key);
    });
    if (!mergedCounts.contains(key))
        scheduleReorder();
}

void ZuvivCEvents::removeJournal(quint16 key)
{
    const auto it = journals.constFind(key);
    if (it != journals.cend()) {
        disconnect(*it, nullptr, this, nullptr);
        journals.remove(key);
    }
    if (mergedCounts.contains(key))
        scheduleReorder();
}

void ZuvivCEvents::updateEvents(ushort pkuAddr)
{
    if (!reorderPending)
        slotUpdateEvents(pkuAddr);
}

void ZuvivCEvents::slotUpdateEvents(ushort pkuAddr)
{
    if (reorderPending || journals.isEmpty())
        return;
    // A copy: the receivers of the signals below may register or remove consoles.
    const QMap<quint16, ZuvivIEvents *> scan = journals;
    QList<Pending> pending;
    for (auto it = scan.cbegin(); it != scan.cend(); ++it) {
        const quint32 merged = mergedCounts.value(it.key());
        const qint32 n = qint32((*it)->getCount() - merged);
        if (n > 0) {
            pending.append(Pending{it.key(), *it, merged, n});
        } else if (n < 0) {
            scheduleReorder();
            break;
        } else {
            emit signalUpdateEvents(pkuAddr);
        }
    }
    if (pending.isEmpty() || reorderPending)
        return;
    // The counts must never run ahead of the index: without the whole index they stay unsaved
    // and the next start rebuilds. A failed save is reported by the container itself.
    if (!appendPending(pending, mergedCounts, indexKeys, indexRecords, false))
        qCritical("[ZuvivCEvents::slotUpdateEvents] %s",
                  qUtf8Printable(QStringLiteral("Не удалось записать индекс журнала событий")));
    else
        saveCounts(countsPath, mergedCounts);
    emit signalUpdateEvents(pkuAddr);
}

void ZuvivCEvents::reorder()
{
    reorderTimer.stop();
    mergedCounts.clear();
    indexKeys.truncate();
    indexRecords.truncate();
    reorderPending = false;
    slotUpdateEvents(0);
}

ZuvivIEvents *ZuvivCEvents::journalAt(int n)
{
    return journals.value(indexKeys.readRecord16(n), nullptr);
}

template <class R, class F>
R ZuvivCEvents::forward(int n, R empty, F f)
{
    ZuvivIEvents *journal = journalAt(n);
    if (!journal)
        return empty;
    return f(journal, int(indexRecords.readRecord32(n)));
}

#define MERGED_FORWARD(R, name, empty)                                                           \
    R ZuvivCEvents::name(int n)                                                                  \
    {                                                                                            \
        return forward<R>(n, empty, [](ZuvivIEvents *j, int i) { return j->name(i); });         \
    }

MERGED_FORWARD(QString, getUser, QString())
MERGED_FORWARD(QString, getZoneName, QString())
MERGED_FORWARD(bool, isClassBit0, false)
MERGED_FORWARD(bool, hasZone, false)
MERGED_FORWARD(bool, isClassBit3Off, false)
MERGED_FORWARD(bool, isClassBit3On, false)
MERGED_FORWARD(bool, isClassBit5, false)
MERGED_FORWARD(bool, hasPart, false)
MERGED_FORWARD(bool, isFlagBit3, false)
MERGED_FORWARD(bool, isFlagBit4, false)
MERGED_FORWARD(bool, isFlagBit3or4, false)
MERGED_FORWARD(bool, isFlagBit5, false)
MERGED_FORWARD(bool, isFlagBit7, false)
MERGED_FORWARD(bool, isFlagBit6, false)
MERGED_FORWARD(quint8, getKind, quint8(0))
MERGED_FORWARD(quint32, getCDate, 0u)
MERGED_FORWARD(quint32, getDate, 0u)
MERGED_FORWARD(quint8, getEvent, quint8(0))
MERGED_FORWARD(quint8, getKindValue, quint8(0))
MERGED_FORWARD(quint8, getEventClass, quint8(0))
MERGED_FORWARD(quint8, getDev, quint8(0))
MERGED_FORWARD(quint8, getUnit, quint8(0))
MERGED_FORWARD(quint16, getDevUnit, quint16(0))
MERGED_FORWARD(quint16, getPart, quint16(0))
MERGED_FORWARD(quint16, getOther1, quint16(0))
MERGED_FORWARD(quint16, getOther2, quint16(0))
MERGED_FORWARD(QString, getCDateText, QString())
MERGED_FORWARD(QString, getCTimeText, QString())
MERGED_FORWARD(QString, getDateText, QString())
MERGED_FORWARD(QString, getTimeText, QString())
MERGED_FORWARD(QString, getEventText, QString())
MERGED_FORWARD(QString, getPartText, QString())
MERGED_FORWARD(QString, getDescr, QString())
MERGED_FORWARD(QString, getAddr, QString())

#undef MERGED_FORWARD

quint16 ZuvivCEvents::getNumPKU(int n)
{
    // A console journal answers its own key whatever record it is asked about.
    ZuvivIEvents *journal = journalAt(n);
    return journal ? journal->getNumPKU() : quint16(0);
}

QString ZuvivCEvents::getPath(int n)
{
    ZuvivIEvents *journal = journalAt(n);
    return journal ? journal->getPath() : QString();
}

quint32 ZuvivCEvents::getCount()
{
    return quint32(indexKeys.count());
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
