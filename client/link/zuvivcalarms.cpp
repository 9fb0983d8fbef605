/*
 * Turns a position in the merged alarm list into a console's journal and the record number there,
 * then passes the alarm call on to that journal. Writes find the journal with journalAt and the
 * number with mergedIndex.recordAt. Reads go through mergedIndex.forward, which is also given the
 * answer for a position without a journal.
 */
#include "client/link/zuvivcalarms.h"

#include "client/app/clientconstants.h"

ZuvivCAlarms::ZuvivCAlarms(QObject *parent) : MergedJournalBase(parent)
{
    // The folder is the merged event journal's, constructed first.
    mergedIndex.open(programFolder() + QLatin1Char('/') + pathCacheEvents,
                     {.keysFile = QStringLiteral("NumPKUA.bin"),
                      .recordsFile = QStringLiteral("NumDataA.bin"),
                      .countsFile = QStringLiteral("NumDPKUA.bin"),
                      .alarms = true,
                      .signalIdle = false,
                      .source = "ZuvivCAlarms::slotUpdateEvents",
                      .writeFailure = QStringLiteral("Не удалось записать индекс журнала тревог")});
}

ZuvivCAlarms::~ZuvivCAlarms() = default;

// If merged alarm 7 is record 3 of its console, that console's journal is called with 3. A
// position that leads to no journal is ignored without a report to the caller.
void ZuvivCAlarms::setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setReason(mergedIndex.recordAt(n), reason, op, level, moment);
}

void ZuvivCAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setMeasure(mergedIndex.recordAt(n), measure, op, level, moment);
}

bool ZuvivCAlarms::findAlarm(int n, const QString &opName, quint8 level)
{
    const QString name = opName;
    return mergedIndex.forward<bool>(
        n, false, [&](ZuvivIAlarms *j, int i) { return j->findAlarm(i, name, level); });
}

// The alarm number is the second argument of these two.
void ZuvivCAlarms::setTreated(quint8 number, int n, qint64 moment)
{
    if (ZuvivIAlarms *journal = journalAt(n))
        journal->setTreated(number, mergedIndex.recordAt(n), moment);
}

bool ZuvivCAlarms::isTreated(quint8 number, int n)
{
    // The number goes on unchanged and only n is translated; false also stands for an alarm
    // without a journal.
    return mergedIndex.forward<bool>(
        n, false, [&](ZuvivIAlarms *j, int i) { return j->isTreated(number, i); });
}

int ZuvivCAlarms::getLevel(int n)
{
    // Not asked of the console journal: its own journal answers the number it is given.
    if (!journalAt(n))
        return -1;
    return mergedIndex.recordAt(n);
}
