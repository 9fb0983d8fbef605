/*
 * Stores what operators recorded about alarms as parallel column files, where record n of each
 * file belongs to alarm n. The bits of the mark column tell which of the other columns hold a
 * value, so the text and date getters look there first and recordEntry writes it after the values.
 * Columns hold numbers, which the three name tables turn into text. The block methods move the
 * same columns as raw bytes at fixed offsets. Separate treated files keep one bit per alarm behind
 * an eight-byte time stamp.
 */
#include "server/journal/alarmcolumns.h"

#include "server/journal/zuvivevent.h"
#include "server/model/packeddatetime.h"

#include <QDateTime>
#include <QtEndian>

AlarmColumns::AlarmColumns()
{
    // The types must be set before openColumns, which passes them to loadNameTable.
    tOperator.type = tOperatorType;
    tReasons.type = tReasonsType;
    tMeasures.type = tMeasuresType;
}

AlarmColumns::~AlarmColumns()
{
    closeTreated();
}

// Returns the first file, in the order of the list, that did not open, or null when all did.
QFile *AlarmColumns::openColumns(const QString &path, bool fatal)
{
    // Kept for treatedFile, which builds its own names from it later.
    prefix = path;
    struct Entry
    {
        QFile *file;
        bool ok;
    };
    // Building the list attempts every file before any result is looked at, so one failure does
    // not keep the others closed.
    const Entry entries[] = {
        {&fMark.file, fMark.openFile(prefix + QStringLiteral("Mark.bin"), fatal)},
        {&fLevel.file, fLevel.openFile(prefix + QStringLiteral("Level.bin"), fatal)},
        {&fReasons.file, fReasons.openFile(prefix + QStringLiteral("Reasons.bin"), fatal)},
        {&fMeasures.file, fMeasures.openFile(prefix + QStringLiteral("Measures.bin"), fatal)},
        {&fDateR.file, fDateR.openFile(prefix + QStringLiteral("DateR.bin"), fatal)},
        {&fDateM.file, fDateM.openFile(prefix + QStringLiteral("DateM.bin"), fatal)},
        {&fOperatorR.file, fOperatorR.openFile(prefix + QStringLiteral("OperatorR.bin"), fatal)},
        {&fOperatorM.file, fOperatorM.openFile(prefix + QStringLiteral("OperatorM.bin"), fatal)},
    };
    tOperator.path = prefix + QStringLiteral("tOperator.bin");
    tReasons.path = prefix + QStringLiteral("tReasons.bin");
    tMeasures.path = prefix + QStringLiteral("tMeasures.bin");
    for (TableFile *t : {&tOperator, &tReasons, &tMeasures})
        t->names = ZuvivEvent::loadNameTable(t->path, t->type, t->stamp, !fatal);
    for (const Entry &e : entries) {
        if (!e.ok)
            return e.file;
    }
    return nullptr;
}

// Leaves the treated files open; closeTreated ends those.
void AlarmColumns::closeColumns()
{
    fMark.close();
    fLevel.close();
    fReasons.close();
    fMeasures.close();
    fDateR.close();
    fDateM.close();
    fOperatorR.close();
    fOperatorM.close();
}

AlarmColumns::TableFile &AlarmColumns::table(NameTable which)
{
    switch (which) {
    case Operators:
        return tOperator;
    case Reasons:
        return tReasons;
    case Measures:
        break;
    }
    return tMeasures;
}

// Searches by text in ascending key order, so of two equal names the lower number wins. Key 0 is
// skipped because 0 is the answer for "not found".
quint16 AlarmColumns::numberOf(const QMap<quint16, QString> &names, const QString &text)
{
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.key() != 0 && it.value() == text)
            return it.key();
    }
    return 0;
}

QString AlarmColumns::reasonText(int n)
{
    // Without the mark bit the stored number means nothing and is not read. A number missing from
    // the table gives an empty text as well.
    return (mark(n) & markReason) ? tReasons.names.value(fReasons.readRecord(n)) : QString();
}

QString AlarmColumns::measureText(int n)
{
    return (mark(n) & markMeasure) ? tMeasures.names.value(fMeasures.readRecord(n)) : QString();
}

QString AlarmColumns::operatorRText(int n)
{
    // The operator has a bit of its own, because an entry made with number 0 records who and when
    // without setting the reason bit.
    return (mark(n) & markReasonOperator) ? tOperator.names.value(fOperatorR.readRecord(n))
                                          : QString();
}

QString AlarmColumns::operatorMText(int n)
{
    return (mark(n) & markMeasureOperator) ? tOperator.names.value(fOperatorM.readRecord(n))
                                           : QString();
}

quint32 AlarmColumns::dateR(int n)
{
    return (mark(n) & markReasonOperator) ? fDateR.readRecord(n) : 0;
}

quint32 AlarmColumns::dateM(int n)
{
    return (mark(n) & markMeasureOperator) ? fDateM.readRecord(n) : 0;
}

// Decides by level first and by operator only on a tie. With level 2 stored, level 1 is refused,
// level 3 is allowed, and level 2 is allowed only to an operator who made one of the recorded
// entries. An alarm without entries is open to everyone.
bool AlarmColumns::mayChange(int n, const QString &opName, quint8 level)
{
    const quint8 m = mark(n);
    const bool reasonRecorded = m & markReasonOperator;
    const bool measureRecorded = m & markMeasureOperator;
    if (!reasonRecorded && !measureRecorded)
        return true;
    // There is one level per alarm, shared by reason and measure; recordEntry overwrites it with
    // each entry.
    const quint8 stored = fLevel.readRecord(n);
    if (stored > level)
        return false;
    if (stored < level)
        return true;
    // A name missing from the table cannot match a stored operator, so a tie is refused.
    const quint16 op = numberOf(tOperator.names, opName);
    if (op == 0)
        return false;
    // Either entry is enough: whoever recorded the reason may also change the measure.
    if (reasonRecorded && fOperatorR.readRecord(n) == op)
        return true;
    if (measureRecorded)
        return fOperatorM.readRecord(n) == op;
    return false;
}

// Writes one reason or measure entry in a fixed order: values, mark, durable on each column, and
// last the stamp. Any failure returns at once, so the stamp is not touched unless all the columns
// succeeded.
bool AlarmColumns::recordEntry(int n, quint16 number, quint16 op, quint8 level, qint64 moment,
                               bool measure, FileBase<qint64> &stamps)
{
    if (op == 0 || n < 0)
        return true; // records nothing, refuses nothing
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    const quint32 packed = dateTimeToPacked(QDateTime::fromMSecsSinceEpoch(moment));

    FileBase<quint16> &opFile = measure ? fOperatorM : fOperatorR;
    FileBase<quint16> &numberFile = measure ? fMeasures : fReasons;
    FileBase<quint32> &dateFile = measure ? fDateM : fDateR;
    if (!noted(opFile.writeRecord(n, op), opFile) || !noted(fLevel.writeRecord(n, level), fLevel) ||
        !noted(numberFile.writeRecord(n, number), numberFile) ||
        !noted(dateFile.writeRecord(n, packed), dateFile))
        return false;
    {
        // Reading and writing the mark under one lock keeps a simultaneous entry of the other kind
        // from losing its bit. Bits are only added here, and the lock ends with the block, before
        // durable is called on this file.
        QMutexLocker markLock(&fMark.mutex);
        quint8 m = fMark.readLocked(n);
        if (measure)
            m |= markMeasureOperator | (number ? markMeasure : 0);
        else
            m |= markReasonOperator | (number ? markReason : 0);
        if (!noted(fMark.writeLocked(n, m), fMark))
            return false;
    }
    if (!durable(opFile) || !durable(fLevel) || !durable(numberFile) || !durable(dateFile) ||
        !durable(fMark))
        return false;
    // Record 1 of the stamps belongs to reasons, record 2 to measures.
    return noted(stamps.writeRecord(measure ? 2 : 1, moment), stamps) && durable(stamps);
}

// The order here fixes the offsets used in writeColumns; change both together.
QByteArray AlarmColumns::readColumns(int n)
{
    QByteArray block;
    block.reserve(columnsSize);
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

// Every field is tried, so that a refusal of one does not hold back the others' bytes.
template <typename T>
void AlarmColumns::putColumn(bool &ok, FileBase<T> &file, int n, const QByteArray &source,
                             int offset)
{
    // A source that ends before the offset gives an empty piece, which is skipped and counts as
    // success. The write stands before "&& ok" because the other order would skip it after an
    // earlier failure.
    const QByteArray piece = source.mid(offset, FileBase<T>::width);
    ok = (piece.isEmpty() || noted(file.writeRaw(n, piece), file)) && ok;
}

bool AlarmColumns::writeColumns(int n, const QByteArray &columns)
{
    bool ok = true;
    // Offsets follow from the widths 1, 1, 2, 2, 4, 4, 2 and 2, 18 bytes in all.
    putColumn(ok, fMark, n, columns, 0);
    putColumn(ok, fLevel, n, columns, 1);
    putColumn(ok, fReasons, n, columns, 2);
    putColumn(ok, fMeasures, n, columns, 4);
    putColumn(ok, fDateR, n, columns, 6);
    putColumn(ok, fDateM, n, columns, 10);
    putColumn(ok, fOperatorR, n, columns, 14);
    putColumn(ok, fOperatorM, n, columns, 16);
    return ok;
}

// Mark, level, number, date and operator take 1 + 1 + 2 + 4 + 2 = 10 bytes, and readMeasureBlock
// uses the same layout, so writeBlockColumns can serve both.
QByteArray AlarmColumns::readReasonBlock(int n)
{
    QByteArray block;
    block.reserve(alarmBlockSize);
    block += fMark.readBlock(n, 1);
    block += fLevel.readBlock(n, 1);
    block += fReasons.readBlock(n, 1);
    block += fDateR.readBlock(n, 1);
    block += fOperatorR.readBlock(n, 1);
    return block;
}

QByteArray AlarmColumns::readMeasureBlock(int n)
{
    QByteArray block;
    block.reserve(alarmBlockSize);
    block += fMark.readBlock(n, 1);
    block += fLevel.readBlock(n, 1);
    block += fMeasures.readBlock(n, 1);
    block += fDateM.readBlock(n, 1);
    block += fOperatorM.readBlock(n, 1);
    return block;
}

bool AlarmColumns::writeBlockColumns(int n, const QByteArray &columns, bool measure)
{
    bool ok = true;
    // The mark is replaced whole, not merged, so the incoming byte also decides the bits of the
    // other kind of entry.
    putColumn(ok, fMark, n, columns, 0);
    putColumn(ok, fLevel, n, columns, 1);
    putColumn(ok, measure ? fMeasures : fReasons, n, columns, 2);
    putColumn(ok, measure ? fDateM : fDateR, n, columns, 4);
    putColumn(ok, measure ? fOperatorM : fOperatorR, n, columns, 8);
    return ok;
}

bool AlarmColumns::writeReasonBlock(int n, const QByteArray &block)
{
    return writeBlockColumns(n, block, false);
}

bool AlarmColumns::writeMeasureBlock(int n, const QByteArray &block)
{
    return writeBlockColumns(n, block, true);
}

bool AlarmColumns::flushColumns()
{
    bool ok = true;
    // The flush is called before "&& ok" is evaluated, so each column is flushed even after one
    // has failed.
    const auto flushed = [&](auto &holder) { ok = noted(holder.flush(), holder) && ok; };
    flushed(fMark);
    flushed(fLevel);
    flushed(fReasons);
    flushed(fMeasures);
    flushed(fDateR);
    flushed(fDateM);
    flushed(fOperatorR);
    flushed(fOperatorM);
    return ok;
}

void AlarmColumns::truncateColumns()
{
    fMark.truncate();
    fLevel.truncate();
    fReasons.truncate();
    fMeasures.truncate();
    fDateR.truncate();
    fDateM.truncate();
    fOperatorR.truncate();
    fOperatorM.truncate();
}

void AlarmColumns::clearReasons()
{
    fReasons.clear();
    fDateR.clear();
    fOperatorR.clear();
    // Mark and level are shared by both kinds of entry, so clearing the reasons reaches the marks
    // of the measures too.
    fMark.clear();
    fLevel.clear();
}

void AlarmColumns::clearMeasures()
{
    fMeasures.clear();
    fDateM.clear();
    fOperatorM.clear();
    fMark.clear();
    fLevel.clear();
}

// Opens each treated file on first use and keeps it; number 7 gives "Treated-007.bin". The map
// owns the file, so the pointer holds until closeTreated. A failed opening is not remembered, and
// the next call tries again.
FileBase<quint8> *AlarmColumns::treatedFile(quint8 number, bool fatal)
{
    auto it = treated.find(number);
    if (it != treated.end())
        return it->second.get();
    if (prefix.isEmpty())
        return nullptr; // not opened: no folder to put the file in
    auto holder = std::make_unique<FileBase<quint8>>();
    if (!holder->openFile(prefix + QStringLiteral("Treated-%1.bin").arg(number, 3, 10,
                                                                       QLatin1Char('0')),
                          fatal))
        return nullptr;
    // Taken before the move, which leaves the holder empty.
    FileBase<quint8> *result = holder.get();
    treated.emplace(number, std::move(holder));
    return result;
}

bool AlarmColumns::setTreatedBit(FileBase<quint8> &file, int n, qint64 moment)
{
    if (n < 0)
        return true; // would address the stamp bytes: changes nothing
    const int one[] = {n};
    return setTreatedBits(file, one, moment);
}

bool AlarmColumns::treatedBit(FileBase<quint8> &file, int n)
{
    // A negative number would reach into the stamp: -8 gives byte 8 - 1 = 7.
    if (n < 0)
        return false;
    // Eight alarms share a byte after the eight stamp bytes: alarm 13 is bit 5 of byte 9.
    return file.readRecord(8 + n / 8) & (1u << (n % 8));
}

qint64 AlarmColumns::treatedStampOf(FileBase<quint8> &file)
{
    const QByteArray stamp = file.readBlock(0, 8);
    return qFromLittleEndian<qint64>(stamp.constData());
}

bool AlarmColumns::writeTreatedStamp(FileBase<quint8> &file, qint64 moment)
{
    if (moment == 0)
        moment = QDateTime::currentMSecsSinceEpoch();
    QByteArray stamp(8, '\0');
    // Stored little-endian whatever the machine, as treatedStampOf reads it back.
    qToLittleEndian<qint64>(moment, stamp.data());
    return noted(file.writeRaw(0, stamp), file) && durable(file);
}

void AlarmColumns::closeTreated()
{
    // Destroys the files, so pointers obtained from treatedFile must not be used afterwards.
    treated.clear();
}
