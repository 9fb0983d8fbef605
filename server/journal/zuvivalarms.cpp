#include "server/journal/zuvivalarms.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

ZuvivAlarms::ZuvivAlarms(QObject *parent) : ZuvivIAlarms(parent)
{
    syncColumns = true;
    retryTimer.setInterval(1000);
    // The timer stays in the thread that built the journal (the service's main thread) and
    // runs the retry there: the console object, with its journals, moves to its poller's
    // thread, which has no event loop to run timers.
    connect(&retryTimer, &QTimer::timeout, &retryTimer, [this] { retryKept(); });
}

ZuvivAlarms::~ZuvivAlarms()
{
    QMutexLocker lock(&journalMutex);
    // A mark still kept gets its last chance before the files close.
    if (!keptEntries.empty() || !keptTreated.empty())
        reportMarks(writeKeptLocked());
    if (QThread::currentThread() == retryTimer.thread())
        retryTimer.stop();
    closeTreated();
}

void ZuvivAlarms::setMarkRetryInterval(int ms)
{
    retryTimer.setInterval(ms);
}

int ZuvivAlarms::keptMarks()
{
    QMutexLocker lock(&journalMutex);
    int count = int(keptEntries.size());
    for (const auto &[client, kept] : keptTreated)
        count += int(kept.alarms.size());
    return count;
}

void ZuvivAlarms::retryKept()
{
    QMutexLocker lock(&journalMutex);
    if (!keptEntries.empty() || !keptTreated.empty())
        noteMarks(writeKeptLocked());
}

void ZuvivAlarms::noteMarks(bool ok)
{
    reportMarks(ok);
    const bool run = !keptEntries.empty() || !keptTreated.empty();
    QMetaObject::invokeMethod(&retryTimer, [this, run] {
        if (run && !retryTimer.isActive())
            retryTimer.start();
        else if (!run)
            retryTimer.stop();
    });
}

void ZuvivAlarms::reportMarks(bool ok)
{
    const bool kept = !keptEntries.empty() || !keptTreated.empty();
    if (!ok) {
        if (!marksFailing) {
            marksFailing = true;
            qCritical("[ZuvivAlarms] Ошибка записи отметок журнала %s: %s: %s; отметки не "
                      "подтверждаются и записываются повторно до восстановления записи",
                      prefix.toUtf8().constData(), refusal.file.toUtf8().constData(),
                      refusal.error != 0 ? std::strerror(refusal.error) : "запись отклонена");
        }
    } else if (marksFailing && !kept) {
        marksFailing = false;
        qInfo("[ZuvivAlarms] Запись отметок журнала восстановлена (%s), отклонено отметок: %u",
              prefix.toUtf8().constData(), refusedMarks);
        refusedMarks = 0;
    }
}

namespace {

// A later moment than the stamp it replaces, so that a stamp never comes back to a value a
// client may hold.
qint64 laterThan(qint64 moment, qint64 stamp)
{
    return qMax(moment, stamp + 1);
}

} // namespace

bool ZuvivAlarms::writeKeptTreatedLocked(quint8 client)
{
    const auto it = keptTreated.find(client);
    if (it == keptTreated.end())
        return true;
    FileBase<quint8> *file = treatedFile(client, true);
    if (!file)
        return false;
    const qint64 moment = laterThan(it->second.moment, treatedStampOf(*file));
    if (!setTreatedBits(*file, it->second.alarms, moment))
        return false;
    keptTreated.erase(it);
    return true;
}

bool ZuvivAlarms::writeKeptLocked()
{
    bool ok = true;
    for (auto it = keptEntries.begin(); it != keptEntries.end();) {
        const qint64 stamp = fTimeStamp.readRecord(it->measure ? 2 : 1);
        if (recordEntry(it->n, it->number, it->op, it->level, laterThan(it->moment, stamp),
                        it->measure, fTimeStamp)) {
            it = keptEntries.erase(it);
        } else {
            ok = false;
            ++it;
        }
    }
    std::vector<quint8> clients;
    for (const auto &[client, kept] : keptTreated)
        clients.push_back(client);
    for (const quint8 client : clients)
        ok = writeKeptTreatedLocked(client) && ok;
    return ok;
}

void ZuvivAlarms::recordOrKeep(const KeptEntry &entry)
{
    // A newer recording of the same alarm and kind replaces a kept one.
    std::erase_if(keptEntries, [&](const KeptEntry &k) {
        return k.n == entry.n && k.measure == entry.measure;
    });
    bool ok = writeKeptLocked();
    if (!recordEntry(entry.n, entry.number, entry.op, entry.level, entry.moment, entry.measure,
                     fTimeStamp)) {
        keptEntries.push_back(entry);
        ++refusedMarks;
        ok = false;
    }
    noteMarks(ok);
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
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    recordOrKeep({n, reason, op, level, moment, false});
}

void ZuvivAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    QMutexLocker lock(&journalMutex);
    if (op == 0 || !indexAccepted(n, CheckSetMeasure))
        return;
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    recordOrKeep({n, measure, op, level, moment, true});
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
    if (!indexAccepted(n, CheckSetTreated) || !treatedFile(client, true))
        return;
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    // The mark joins those kept for its client: written together, a later mark never writes a
    // byte without a bit the disk refused before.
    KeptMarks &kept = keptTreated[client];
    kept.alarms.insert(n);
    kept.moment = qMax(kept.moment, moment);
    const bool ok = writeKeptLocked();
    if (keptTreated.count(client))
        ++refusedMarks;
    noteMarks(ok);
}

bool ZuvivAlarms::isTreated(quint8 client, int n)
{
    if (n < 0)
        return false;
    QMutexLocker lock(&journalMutex);
    FileBase<quint8> *file = treatedFile(client, true);
    if (!file)
        return false;
    const auto kept = keptTreated.find(client);
    return treatedBit(*file, n) || (kept != keptTreated.end() && kept->second.alarms.count(n));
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
    if (idx != notAdded) {
        {
            QMutexLocker lock(&journalMutex);
            if (!keptEntries.empty() || !keptTreated.empty())
                noteMarks(writeKeptLocked());
        }
        emit signalUpdateEvents(getNumPKU());
    }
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
    return writeColumns(n, block.mid(16));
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
        // A kept recording belongs to an alarm that is gone; treated files stay, with their
        // kept marks.
        keptEntries.clear();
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
