#include "server/journal/zuvivalarms.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/packeddatetime.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

ZuvivAlarms::ZuvivAlarms(QObject *parent) : ZuvivIAlarms(parent)
{
    tOperator.type = tOperatorType;
    tReasons.type = tReasonsType;
    tMeasures.type = tMeasuresType;
}

ZuvivAlarms::~ZuvivAlarms()
{
    QMutexLocker lock(&journalMutex);
    treated.clear();
}

ZuvivAlarms::Table &ZuvivAlarms::table(NameTable t)
{
    switch (t) {
    case Operators:
        return tOperator;
    case Reasons:
        return tReasons;
    case Measures:
        break;
    }
    return tMeasures;
}

// Alarm indexes come from operator programs: a negative one would address bytes before
// record 0 (or the stamp of a treated file), a large one would stretch every alarm file.
// A refusal is logged once per operation until that operation is accepted again, so a client
// repeating a bad request cannot flood the log. Caller holds journalMutex.
bool ZuvivAlarms::indexAccepted(int n, IndexCheck operation)
{
    const quint8 bit = quint8(1u << int(operation));
    if (n >= 0 && n < fEvent.count()) {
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

void ZuvivAlarms::record(int n, quint16 number, quint16 op, quint8 level, qint64 moment,
                         bool measure)
{
    QMutexLocker lock(&journalMutex);
    if (op == 0)
        return;
    if (!indexAccepted(n, measure ? CheckSetMeasure : CheckSetReason))
        return;
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    const quint32 packed = dateTimeToPacked(QDateTime::fromMSecsSinceEpoch(moment));

    (measure ? fOperatorM : fOperatorR).writeRecord(n, op);
    fLevel.writeRecord(n, level);
    (measure ? fMeasures : fReasons).writeRecord(n, number);
    (measure ? fDateM : fDateR).writeRecord(n, packed);
    {
        QMutexLocker markLock(&fMark.mutex);
        quint8 mark = fMark.readLocked(n);
        if (measure)
            mark |= markMeasureOperator | (number ? markMeasure : 0);
        else
            mark |= markReasonOperator | (number ? markReason : 0);
        fMark.writeLocked(n, mark);
    }
    // Slots 1 and 2 of "TimeStamp.bin": the moment of the last reason and measure.
    fTimeStamp.writeRecord(measure ? 2 : 1, moment);
}

void ZuvivAlarms::setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment)
{
    record(n, reason, op, level, moment, false);
}

void ZuvivAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    record(n, measure, op, level, moment, true);
}

bool ZuvivAlarms::hasReason(int n)
{
    return fMark.readRecord(n) & markReason;
}

bool ZuvivAlarms::hasMeasure(int n)
{
    return fMark.readRecord(n) & markMeasure;
}

bool ZuvivAlarms::hasReasonOperator(int n)
{
    return fMark.readRecord(n) & markReasonOperator;
}

bool ZuvivAlarms::hasMeasureOperator(int n)
{
    return fMark.readRecord(n) & markMeasureOperator;
}

bool ZuvivAlarms::findAlarm(int n, const QString &opName, quint8 level)
{
    QMutexLocker lock(&journalMutex);
    // Refused here too, so that the caller does not add texts for an alarm that is not there.
    if (!indexAccepted(n, CheckFindAlarm))
        return false;
    const quint8 mark = fMark.readRecord(n);
    const bool reasonRecorded = mark & markReasonOperator;
    const bool measureRecorded = mark & markMeasureOperator;
    if (!reasonRecorded && !measureRecorded)
        return true;
    const quint8 stored = fLevel.readRecord(n);
    if (stored > level)
        return false;
    if (stored < level)
        return true;
    quint16 op = 0;
    for (auto it = tOperator.names.cbegin(); it != tOperator.names.cend(); ++it) {
        if (it.value() == opName) {
            op = it.key();
            break;
        }
    }
    if (op == 0)
        return false;
    if (reasonRecorded && fOperatorR.readRecord(n) == op)
        return true;
    if (measureRecorded)
        return fOperatorM.readRecord(n) == op;
    return false;
}

QString ZuvivAlarms::lookUp(const QMap<quint16, QString> &names, quint16 number)
{
    return names.value(number);
}

QString ZuvivAlarms::getReasonText(int n)
{
    if (!(fMark.readRecord(n) & markReason))
        return {};
    const quint16 number = fReasons.readRecord(n);
    QMutexLocker lock(&journalMutex);
    return lookUp(tReasons.names, number);
}

QString ZuvivAlarms::getMeasureText(int n)
{
    if (!(fMark.readRecord(n) & markMeasure))
        return {};
    const quint16 number = fMeasures.readRecord(n);
    QMutexLocker lock(&journalMutex);
    return lookUp(tMeasures.names, number);
}

QString ZuvivAlarms::getOperatorRText(int n)
{
    if (!(fMark.readRecord(n) & markReasonOperator))
        return {};
    const quint16 number = fOperatorR.readRecord(n);
    QMutexLocker lock(&journalMutex);
    return lookUp(tOperator.names, number);
}

QString ZuvivAlarms::getOperatorMText(int n)
{
    if (!(fMark.readRecord(n) & markMeasureOperator))
        return {};
    const quint16 number = fOperatorM.readRecord(n);
    QMutexLocker lock(&journalMutex);
    return lookUp(tOperator.names, number);
}

quint32 ZuvivAlarms::getDateR(int n)
{
    return (fMark.readRecord(n) & markReasonOperator) ? fDateR.readRecord(n) : 0;
}

quint32 ZuvivAlarms::getDateM(int n)
{
    return (fMark.readRecord(n) & markMeasureOperator) ? fDateM.readRecord(n) : 0;
}

FileBase<quint8> *ZuvivAlarms::treatedLocked(quint8 client)
{
    auto it = treated.find(client);
    if (it != treated.end())
        return it->second.get();
    if (prefix.isEmpty())
        return nullptr; // journal not opened: no folder to put the file in
    auto holder = std::make_unique<FileBase<quint8>>();
    holder->openFile(prefix + QStringLiteral("Treated-%1.bin").arg(client, 3, 10, QLatin1Char('0')),
                     true);
    if (!holder->isOpen())
        return nullptr;
    FileBase<quint8> *result = holder.get();
    treated.emplace(client, std::move(holder));
    return result;
}

bool ZuvivAlarms::openTreated(quint8 client)
{
    QMutexLocker lock(&journalMutex);
    return treatedLocked(client) != nullptr;
}

void ZuvivAlarms::setTreated(quint8 client, int n, qint64 moment)
{
    QMutexLocker lock(&journalMutex);
    if (!indexAccepted(n, CheckSetTreated))
        return;
    FileBase<quint8> *file = treatedLocked(client);
    if (!file)
        return;
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    QByteArray stamp(8, '\0');
    qToLittleEndian<qint64>(moment, stamp.data());
    file->writeRaw(0, stamp);
    const qint32 byte = 8 + n / 8;
    const quint8 bits = file->readRecord(byte) | quint8(1u << (n % 8));
    file->writeRecord(byte, bits);
}

bool ZuvivAlarms::isTreated(quint8 client, int n)
{
    if (n < 0)
        return false;
    QMutexLocker lock(&journalMutex);
    FileBase<quint8> *file = treatedLocked(client);
    if (!file)
        return false;
    return file->readRecord(8 + n / 8) & (1u << (n % 8));
}

qint64 ZuvivAlarms::readTreated(quint8 client)
{
    QMutexLocker lock(&journalMutex);
    FileBase<quint8> *file = treatedLocked(client);
    if (!file)
        return 0;
    const QByteArray stamp = file->readBlock(0, 8);
    return qFromLittleEndian<qint64>(stamp.constData());
}

quint16 ZuvivAlarms::getNameNumber(NameTable which, const QString &name)
{
    QMutexLocker lock(&journalMutex);
    Table &t = table(which);
    for (auto it = t.names.cbegin(); it != t.names.cend(); ++it) {
        if (it.key() != 0 && it.value() == name)
            return it.key();
    }
    quint32 number = 1;
    for (auto it = t.names.cbegin(); it != t.names.cend() && number <= maxNameNumber; ++it) {
        if (it.key() < number)
            continue;
        if (it.key() > number)
            break;
        ++number;
    }
    if (number > maxNameNumber) {
        qCritical("[ZuvivAlarms] Закончились свободные номера уникальных имен (>65534)");
        return 0;
    }
    t.names.insert(quint16(number), name);
    // A client asks whether a table changed by its stamp: it must move even within a
    // millisecond.
    qint64 stamp = qMax(QDateTime::currentMSecsSinceEpoch(), t.stamp + 1);
    if (!saveNameTable(t.path, t.type, t.names, stamp)) {
        t.names.remove(quint16(number));
        return 0;
    }
    t.stamp = stamp;
    return quint16(number);
}

bool ZuvivAlarms::saveNameTable(const QString &fileName, quint8 type,
                                const QMap<quint16, QString> &table, qint64 &stamp)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12) << table;
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();
    return bindata::saveBinFile(fileName, type, payload, stamp) != 0;
}

QMap<quint16, QString> ZuvivAlarms::loadNameTable(const QString &fileName, quint8 type,
                                                  qint64 &stamp)
{
    stamp = 0;
    QMap<quint16, QString> table;
    if (!QFile::exists(fileName))
        return table;
    QByteArray payload;
    if (bindata::loadBinFile(fileName, type, payload, stamp) == 0)
        return table;
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in) || !checkedstream::read(in, table))
        table.clear();
    return table;
}

QByteArray ZuvivAlarms::readAlarmBlock(int n)
{
    QMutexLocker lock(&journalMutex);
    QByteArray block;
    block.reserve(alarmBlockSize);
    block += fMark.readBlock(n, 1);
    block += fLevel.readBlock(n, 1);
    block += fReasons.readBlock(n, 1);
    block += fDateR.readBlock(n, 1);
    block += fOperatorR.readBlock(n, 1);
    return block;
}

QByteArray ZuvivAlarms::readAlarmBlock2(int n)
{
    QMutexLocker lock(&journalMutex);
    QByteArray block;
    block.reserve(alarmBlockSize);
    block += fMark.readBlock(n, 1);
    block += fLevel.readBlock(n, 1);
    block += fMeasures.readBlock(n, 1);
    block += fDateM.readBlock(n, 1);
    block += fOperatorM.readBlock(n, 1);
    return block;
}

QString ZuvivAlarms::openJournal(ZuvivData *console, bool alarm, quint16 number)
{
    const QString path = ZuvivEvent::openJournal(console, alarm, number);
    QMutexLocker lock(&journalMutex);
    prefix = path;
    fMark.openFile(prefix + QStringLiteral("Mark.bin"), true);
    fLevel.openFile(prefix + QStringLiteral("Level.bin"), true);
    fReasons.openFile(prefix + QStringLiteral("Reasons.bin"), true);
    fMeasures.openFile(prefix + QStringLiteral("Measures.bin"), true);
    fDateR.openFile(prefix + QStringLiteral("DateR.bin"), true);
    fDateM.openFile(prefix + QStringLiteral("DateM.bin"), true);
    fOperatorR.openFile(prefix + QStringLiteral("OperatorR.bin"), true);
    fOperatorM.openFile(prefix + QStringLiteral("OperatorM.bin"), true);

    tOperator.path = prefix + QStringLiteral("tOperator.bin");
    tReasons.path = prefix + QStringLiteral("tReasons.bin");
    tMeasures.path = prefix + QStringLiteral("tMeasures.bin");
    for (Table *t : {&tOperator, &tReasons, &tMeasures})
        t->names = loadNameTable(t->path, t->type, t->stamp);
    return prefix;
}

quint32 ZuvivAlarms::addEvent(const JournalRecord &record)
{
    const quint32 idx = ZuvivEvent::addEvent(record);
    emit signalUpdateEvents(getNumPKU());
    return idx;
}

QByteArray ZuvivAlarms::readBlock(int n)
{
    QByteArray block = ZuvivEvent::readBlock(n);
    QMutexLocker lock(&journalMutex);
    block += fMark.readBlock(n, 1);
    block += fLevel.readBlock(n, 1);
    block += fReasons.readBlock(n, 1);
    block += fMeasures.readBlock(n, 1);
    block += fDateR.readBlock(n, 1);
    block += fDateM.readBlock(n, 1);
    block += fOperatorR.readBlock(n, 1);
    block += fOperatorM.readBlock(n, 1);
    return block;
}

bool ZuvivAlarms::writeBlock(int n, const QByteArray &block)
{
    if (!ZuvivEvent::writeBlock(n, block.left(16)))
        return false;
    QMutexLocker lock(&journalMutex);
    auto put = [&](auto &file, int offset) {
        const QByteArray piece = block.mid(offset, file.width);
        if (!piece.isEmpty())
            file.writeRaw(n, piece);
    };
    put(fMark, 16);
    put(fLevel, 17);
    put(fReasons, 18);
    put(fMeasures, 20);
    put(fDateR, 22);
    put(fDateM, 26);
    put(fOperatorR, 30);
    put(fOperatorM, 32);
    return true;
}

void ZuvivAlarms::flush()
{
    ZuvivEvent::flush();
    QMutexLocker lock(&journalMutex);
    fMark.flush();
    fLevel.flush();
    fReasons.flush();
    fMeasures.flush();
    fDateR.flush();
    fDateM.flush();
    fOperatorR.flush();
    fOperatorM.flush();
}

void ZuvivAlarms::truncate()
{
    ZuvivEvent::truncate();
    {
        QMutexLocker lock(&journalMutex);
        fMark.truncate();
        fLevel.truncate();
        fReasons.truncate();
        fMeasures.truncate();
        fDateR.truncate();
        fDateM.truncate();
        fOperatorR.truncate();
        fOperatorM.truncate();
    }
    emit signalUpdateEvents(getNumPKU());
}

QMap<quint16, QString> ZuvivAlarms::nameTable(NameTable which, qint64 *stamp)
{
    QMutexLocker lock(&journalMutex);
    const Table &t = table(which);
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
