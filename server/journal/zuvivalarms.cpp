#include "server/journal/zuvivalarms.h"

#include <QDateTime>
#include <QMutexLocker>

ZuvivAlarms::ZuvivAlarms(QObject *parent) : ZuvivIAlarms(parent) {}

ZuvivAlarms::~ZuvivAlarms()
{
    QMutexLocker lock(&journalMutex);
    closeTreated();
}

// Alarm indexes come from operator programs: a negative one would address bytes before
// record 0 (or the stamp of a treated file), a large one would stretch every alarm file.
// A refusal is logged once per operation until that operation is accepted again, so a client
// repeating a bad request cannot flood the log. Caller holds journalMutex.
bool ZuvivAlarms::indexAccepted(int n, IndexCheck operation)
{
    const quint8 bit = quint8(1u << int(operation));
    if (n >= 0 && n < countedRecords()) {
        refusalsLogged &= quint8(~bit);
        return true;
    }
    if (!(refusalsLogged & bit)) {
        refusalsLogged |= bit;
        static const char *const names[] = {"findAlarm", "setReason", "setMeasure", "setTreated"};
        qCritical("%s", qUtf8Printable(QStringLiteral("[ZuvivAlarms] %1: номер тревоги %2 вне "
                                                      "журнала %3")
                                           .arg(QLatin1String(names[int(operation)]))
                                           .arg(n)
                                           .arg(prefix)));
    }
    return false;
}

void ZuvivAlarms::setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment)
{
    QMutexLocker lock(&journalMutex);
    if (op == 0 || !indexAccepted(n, CheckSetReason))
        return;
    recordEntry(n, reason, op, level, moment, false, fTimeStamp);
}

void ZuvivAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    QMutexLocker lock(&journalMutex);
    if (op == 0 || !indexAccepted(n, CheckSetMeasure))
        return;
    recordEntry(n, measure, op, level, moment, true, fTimeStamp);
}

bool ZuvivAlarms::hasReason(int n)
{
    return mark(n) & markReason;
}

bool ZuvivAlarms::hasMeasure(int n)
{
    return mark(n) & markMeasure;
}

bool ZuvivAlarms::hasReasonOperator(int n)
{
    return mark(n) & markReasonOperator;
}

bool ZuvivAlarms::hasMeasureOperator(int n)
{
    return mark(n) & markMeasureOperator;
}

bool ZuvivAlarms::findAlarm(int n, const QString &opName, quint8 level)
{
    QMutexLocker lock(&journalMutex);
    // Refused here too, so that the caller does not add texts for an alarm that is not there.
    if (!indexAccepted(n, CheckFindAlarm))
        return false;
    return mayChange(n, opName, level);
}

QString ZuvivAlarms::getReasonText(int n)
{
    QMutexLocker lock(&journalMutex);
    return reasonText(n);
}

QString ZuvivAlarms::getMeasureText(int n)
{
    QMutexLocker lock(&journalMutex);
    return measureText(n);
}

QString ZuvivAlarms::getOperatorRText(int n)
{
    QMutexLocker lock(&journalMutex);
    return operatorRText(n);
}

QString ZuvivAlarms::getOperatorMText(int n)
{
    QMutexLocker lock(&journalMutex);
    return operatorMText(n);
}

quint32 ZuvivAlarms::getDateR(int n)
{
    return dateR(n);
}

quint32 ZuvivAlarms::getDateM(int n)
{
    return dateM(n);
}

bool ZuvivAlarms::openTreated(quint8 client)
{
    QMutexLocker lock(&journalMutex);
    return treatedFile(client, true) != nullptr;
}

void ZuvivAlarms::setTreated(quint8 client, int n, qint64 moment)
{
    QMutexLocker lock(&journalMutex);
    if (!indexAccepted(n, CheckSetTreated))
        return;
    if (FileBase<quint8> *file = treatedFile(client, true))
        setTreatedBit(*file, n, moment);
}

bool ZuvivAlarms::isTreated(quint8 client, int n)
{
    if (n < 0)
        return false;
    QMutexLocker lock(&journalMutex);
    FileBase<quint8> *file = treatedFile(client, true);
    return file && treatedBit(*file, n);
}

qint64 ZuvivAlarms::readTreated(quint8 client)
{
    QMutexLocker lock(&journalMutex);
    FileBase<quint8> *file = treatedFile(client, true);
    return file ? treatedStampOf(*file) : 0;
}

QByteArray ZuvivAlarms::readTreatedMarks(quint8 client, qint32 offset, qint32 length)
{
    QMutexLocker lock(&journalMutex);
    const auto it = treated.find(client);
    if (it == treated.end() || offset < 0 || length <= 0)
        return {};
    FileBase<quint8> &file = *it->second;
    const qint64 marks = qint64(file.count()) - 8;
    if (offset >= marks)
        return {};
    return file.readBlock(8 + offset, qint32(qMin<qint64>(length, marks - offset)));
}

quint16 ZuvivAlarms::getNameNumber(NameTable which, const QString &name)
{
    QMutexLocker lock(&journalMutex);
    TableFile &t = table(which);
    if (const quint16 known = numberOf(t.names, name))
        return known;
    const quint16 number = ZuvivEvent::getNameNumber(t.names);
    if (number == 0)
        return 0;
    t.names.insert(number, name);
    // A client asks whether a table changed by its stamp: it must move even within a
    // millisecond.
    qint64 stamp = qMax(QDateTime::currentMSecsSinceEpoch(), t.stamp + 1);
    if (!saveNameTable(t.path, t.type, t.names, stamp)) {
        t.names.remove(number);
        return 0;
    }
    t.stamp = stamp;
    return number;
}

QByteArray ZuvivAlarms::readAlarmBlock(int n)
{
    QMutexLocker lock(&journalMutex);
    return readReasonBlock(n);
}

QByteArray ZuvivAlarms::readAlarmBlock2(int n)
{
    QMutexLocker lock(&journalMutex);
    return readMeasureBlock(n);
}

QString ZuvivAlarms::openJournal(ZuvivData *console, bool alarm, quint16 number)
{
    const QString path = ZuvivEvent::openJournal(console, alarm, number);
    QMutexLocker lock(&journalMutex);
    openColumns(path, true);
    return path;
}

quint32 ZuvivAlarms::addEvent(const JournalRecord &record)
{
    const quint32 idx = ZuvivEvent::addEvent(record);
    if (idx != notAdded)
        emit signalUpdateEvents(getNumPKU());
    return idx;
}

QByteArray ZuvivAlarms::readBlock(int n)
{
    QByteArray block = ZuvivEvent::readBlock(n);
    QMutexLocker lock(&journalMutex);
    block += readColumns(n);
    return block;
}

bool ZuvivAlarms::writeBlock(int n, const QByteArray &block)
{
    if (!ZuvivEvent::writeBlock(n, block.left(16)))
        return false;
    QMutexLocker lock(&journalMutex);
    writeColumns(n, block.mid(16));
    return true;
}

void ZuvivAlarms::flush()
{
    ZuvivEvent::flush();
    QMutexLocker lock(&journalMutex);
    flushColumns();
}

void ZuvivAlarms::truncate()
{
    ZuvivEvent::truncate();
    {
        QMutexLocker lock(&journalMutex);
        truncateColumns();
    }
    emit signalUpdateEvents(getNumPKU());
}

QMap<quint16, QString> ZuvivAlarms::nameTable(NameTable which, qint64 *stamp)
{
    QMutexLocker lock(&journalMutex);
    const TableFile &t = table(which);
    if (stamp)
        *stamp = t.stamp;
    return t.names;
}

qint64 ZuvivAlarms::nameTableStamp(NameTable which)
{
    QMutexLocker lock(&journalMutex);
    return table(which).stamp;
}

QString ZuvivAlarms::prefixPath()
{
    QMutexLocker lock(&journalMutex);
    return prefix;
}
