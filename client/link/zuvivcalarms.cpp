#include "client/link/zuvivcalarms.h"

#include "client/app/clientconstants.h"

using namespace mergedjournal;

ZuvivCAlarms::ZuvivCAlarms(QObject *parent) : ZuvivIAlarms(parent)
{
    reorderTimer.setSingleShot(true);
    reorderTimer.setInterval(1000);
    connect(&reorderTimer, &QTimer::timeout, this, &ZuvivCAlarms::reorder);
    // The folder is the merged event journal's, constructed first.
    const QString folder = programFolder() + QLatin1Char('/') + pathCacheEvents;
    indexKeys.openFile(folder + QStringLiteral("/NumPKUA.bin"), true);
    indexRecords.openFile(folder + QStringLiteral("/NumDataA.bin"), true);
    countsPath = folder + QStringLiteral("/NumDPKUA.bin");
    loadCounts(countsPath, mergedCounts);
    if (!indexConsistent(indexKeys, indexRecords, mergedCounts, true))
        scheduleReorder();
}

ZuvivCAlarms::~ZuvivCAlarms()
{
    for (ZuvivIAlarms *journal : std::as_const(journals))
        disconnect(journal, nullptr, this, nullptr);
}

void ZuvivCAlarms::setReorderDelay(int ms)
{
    reorderTimer.setInterval(ms);
}

void ZuvivCAlarms::scheduleReorder()
{
    if (reorderPending)
        return;
    reorderPending = true;
    reorderTimer.start();
}

void ZuvivCAlarms::addJournal(quint16 key, ZuvivIAlarms *journal)
{
    if (!journal || journals.contains(key))
        return;
    journals.insert(key, journal);
    connect(journal, &ZuvivIAlarms::signalUpdateEvents, this, &ZuvivCAlarms::updateEvents);
    // A journal deleted without being removed must not stay reachable.
    connect(journal, &QObject::destroyed, this, [this, key, journal] {
        if (journals.value(key) == journal)
            removeJournal(key);
    });
    if (!mergedCounts.contains(key))
        scheduleReorder();
}

void ZuvivCAlarms::removeJournal(quint16 key)
{
    const auto it = journals.constFind(key);
    if (it != journals.cend()) {
        disconnect(*it, nullptr, this, nullptr);
        journals.remove(key);
    }
    if (mergedCounts.contains(key))
        scheduleReorder();
}

void ZuvivCAlarms::updateEvents(ushort pkuAddr)
{
    if (!reorderPending)
        slotUpdateEvents(pkuAddr);
}

void ZuvivCAlarms::slotUpdateEvents(ushort pkuAddr)
{
    if (reorderPending || journals.isEmpty())
        return;
    // A copy: the receivers of the signals below may register or remove consoles.
    const QMap<quint16, ZuvivIAlarms *> scan = journals;
    QList<Pending> pending;
    for (auto it = scan.cbegin(); it != scan.cend(); ++it) {
        const quint32 merged = mergedCounts.value(it.key());
        const qint32 n = qint32((*it)->getCount() - merged);
        if (n > 0) {
            pending.append(Pending{it.key(), *it, merged, n});
        } else if (n < 0) {
            scheduleReorder();
            break;
        }
    }
    if (pending.isEmpty() || reorderPending)
        return;
    // The counts must never run ahead of the index: without the whole index they stay unsaved
    // and the next start rebuilds. A failed save is reported by the container itself.
    if (!appendPending(pending, mergedCounts, indexKeys, indexRecords, true))
        qCritical("[ZuvivCAlarms::slotUpdateEvents] %s",
                  qUtf8Printable(QStringLiteral("Не удалось записать индекс журнала тревог")));
    else
        saveCounts(countsPath, mergedCounts);
    emit signalUpdateEvents(pkuAddr);
}

void ZuvivCAlarms::reorder()
{
    reorderTimer.stop();
    mergedCounts.clear();
    indexKeys.truncate();
    indexRecords.truncate();
    reorderPending = false;
    slotUpdateEvents(0);
}

ZuvivIAlarms *ZuvivCAlarms::journalAt(int n)
{
    return journals.value(indexKeys.readRecord16(n), nullptr);
}

template <class R, class F>
R ZuvivCAlarms::forward(int n, R empty, F f)
{
    ZuvivIAlarms *journal = journalAt(n);
    if (!journal)
        return empty;
    return f(journal, int(indexRecords.readRecord32(n)));
}

#define MERGED_FORWARD(R, name, empty)                                                           \
    R ZuvivCAlarms::name(int n)                                                                  \
    {                                                                                            \
        return forward<R>(n, empty, [](ZuvivIAlarms *j, int i) { return j->name(i); });         \
    }

MERGED_FORWARD(bool, hasReason, false)
MERGED_FORWARD(bool, hasMeasure, false)
MERGED_FORWARD(bool, hasReasonOperator, false)
MERGED_FORWARD(bool, hasMeasureOperator, false)
MERGED_FORWARD(QString, getReasonText, QString())
MERGED_FORWARD(QString, getMeasureText, QString())
MERGED_FORWARD(QString, getOperatorRText, QString())
MERGED_FORWARD(QString, getOperatorMText, QString())
MERGED_FORWARD(quint32, getDateR, 0u)
MERGED_FORWARD(quint32, getDateM, 0u)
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

void ZuvivCAlarms::setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setReason(int(indexRecords.readRecord32(n)), reason, op, level, moment);
}

void ZuvivCAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setMeasure(int(indexRecords.readRecord32(n)), measure, op, level, moment);
}

bool ZuvivCAlarms::findAlarm(int n, const QString &opName, quint8 level)
{
    const QString name = opName;
    return forward<bool>(n, false,
                         [&](ZuvivIAlarms *j, int i) { return j->findAlarm(i, name, level); });
}

// The alarm number is the second argument of these two.
void ZuvivCAlarms::setTreated(quint8 number, int n, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setTreated(number, int(indexRecords.readRecord32(n)), moment);
}

bool ZuvivCAlarms::isTreated(quint8 number, int n)
{
    return forward<bool>(n, false,
                         [&](ZuvivIAlarms *j, int i) { return j->isTreated(number, i); });
}

int ZuvivCAlarms::getLevel(int n)
{
    // Not asked of the console journal: its own journal answers the number it is given.
    if (!journalAt(n))
        return -1;
    return int(indexRecords.readRecord32(n));
}

quint16 ZuvivCAlarms::getNumPKU(int n)
{
    // A console journal answers its own key whatever record it is asked about.
    ZuvivIAlarms *journal = journalAt(n);
    return journal ? journal->getNumPKU() : quint16(0);
}

QString ZuvivCAlarms::getPath(int n)
{
    ZuvivIAlarms *journal = journalAt(n);
    return journal ? journal->getPath() : QString();
}

quint32 ZuvivCAlarms::getCount()
{
    return quint32(indexKeys.count());
}

QString ZuvivCAlarms::openJournal(ZuvivData *, bool, quint16)
{
    return {};
}

quint32 ZuvivCAlarms::addEvent(const JournalRecord &)
{
    return 0;
}

qint64 ZuvivCAlarms::getTimeStamp()
{
    return 0;
}
