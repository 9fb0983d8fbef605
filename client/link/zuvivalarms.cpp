/*
 * Keeps a copy of one console's alarm journal and brings it into line with the server's. The
 * journal, the reason and measure columns, the treated bits and the name tables each have a stamp;
 * identityReceived compares them and requests what differs. Missing records are requested by
 * syncCount and stored by recordsReceived, while column data arrives in pieces closed by
 * transferEnded. A fetched column's new stamp is written only at that end, so an interrupted
 * transfer still differs at the next identity. Single changes carry the previous stamp and are
 * applied only if it matches the copy's.
 */
#include "client/link/zuvivalarms.h"

#include <cerrno>
#include <cstring>

namespace {

// The treated bit map of alarms 0 ... 2^31 - 1: a piece beyond it could only stretch the file.
constexpr qint64 treatedMapBytes = (qint64(1) << 31) / 8;

} // namespace

ZuvivAlarms::ZuvivAlarms(QObject *parent) : ZuvivIAlarms(parent) {}

ZuvivAlarms::~ZuvivAlarms() = default;

// A returned path does not prove that the journal is open: it also comes back when opening the
// files failed. Only a failed prepareFolder gives an empty one.
QString ZuvivAlarms::openJournal(ZuvivData *owner, bool alarm, quint16 number)
{
    if (!prepareFolder(owner, number))
        return {};
    const QString path = ZuvivEvent::openJournal(owner, alarm, number);
    if (!journalOpen)
        return path;
    if (QFile *failed = openColumns(path, false)) {
        // Reported before closeColumns, because the report takes the failed file itself.
        reportOpenFailure(*failed);
        closeColumns();
        return path;
    }
    keepHeadroom();
    return path;
}

// Called again after a block is stored or taken back and after truncate, since the record count
// passed here has then changed.
void ZuvivAlarms::keepHeadroom()
{
    if (!journalOpen)
        return;
    headroom.keep(getCount(), fCDate, fDate, fFlags, fEvent, fDevice, fUnit, fOther1, fOther2, fMark,
                  fLevel, fReasons, fMeasures, fOperatorR, fOperatorM, fDateR, fDateM);
}

// Reasons and measures share recordEntry; the flag false selects the reason, true the measure.
// entryChanged uses the same call for changes from the server.
void ZuvivAlarms::setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment)
{
    recordEntry(n, reason, op, level, moment, false, fTimeStamp);
}

void ZuvivAlarms::setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment)
{
    recordEntry(n, measure, op, level, moment, true, fTimeStamp);
}

// This and the next three methods each test one flag of the same mark value.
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

// Searches for nothing: alarm n is already given, and mayChange decides for this operator name and
// level.
bool ZuvivAlarms::findAlarm(int n, const QString &opName, quint8 level)
{
    return mayChange(n, opName, level);
}

QString ZuvivAlarms::getReasonText(int n)
{
    return reasonText(n);
}

QString ZuvivAlarms::getMeasureText(int n)
{
    return measureText(n);
}

QString ZuvivAlarms::getOperatorRText(int n)
{
    return operatorRText(n);
}

QString ZuvivAlarms::getOperatorMText(int n)
{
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

// Does nothing when treatedFile gives no file. Map 0 is the one synchronised with the server;
// treatedChanged sets its bits through here.
void ZuvivAlarms::setTreated(quint8 number, int n, qint64 moment)
{
    if (!journalOpen)
        return;
    if (FileBase<quint8> *file = treatedFile(number, false))
        setTreatedBit(*file, n, moment);
}

bool ZuvivAlarms::isTreated(quint8 number, int n)
{
    if (!journalOpen)
        return false;
    FileBase<quint8> *file = treatedFile(number, false);
    return file && treatedBit(*file, n);
}

quint32 ZuvivAlarms::addEvent(const JournalRecord &record)
{
    const quint32 idx = ZuvivEvent::addEvent(record);
    // Sent after the append, so a receiver reading the journal finds the record.
    emit signalUpdateEvents(getNumPKU());
    return idx;
}

QByteArray ZuvivAlarms::readBlock(int n)
{
    return ZuvivEvent::readBlock(n) + readColumns(n);
}

// A block is the 16 bytes of the event record followed by columnsSize bytes of alarm columns, as
// readBlock joins them. The result speaks for the first part only, which is why recordsReceived
// also asks flushFiles.
bool ZuvivAlarms::writeBlock(int n, const QByteArray &block)
{
    if (!ZuvivEvent::writeBlock(n, block.left(16)))
        return false;
    writeColumns(n, block.mid(16, columnsSize));
    return true;
}

bool ZuvivAlarms::flushFiles()
{
    bool ok = flushRecordFiles();
    // flush stands before ok, so a failure in one file does not keep the rest from being flushed.
    // The lists are split by element type, as one braced list cannot mix pointer types.
    for (auto *holder : {&fMark, &fLevel})
        ok = holder->flush() && ok;
    for (auto *holder : {&fReasons, &fMeasures, &fOperatorR, &fOperatorM})
        ok = holder->flush() && ok;
    for (auto *holder : {&fDateR, &fDateM})
        ok = holder->flush() && ok;
    return ok;
}

// Returns the journal to the length it had before record first, in every column. If a block
// starting at 200 is refused, the count falls back to 200 and the next syncCount asks from there.
// Records the block was rewriting go as well.
void ZuvivAlarms::takeBack(qint32 first)
{
    // A column's cut the disk refuses leaves entries that the records asked for again rewrite
    // whole; the records themselves stay uncounted past first whatever was cut.
    cutRecordsTo(first);
    for (auto *holder : {&fMark, &fLevel})
        holder->cutTo(first);
    for (auto *holder : {&fReasons, &fMeasures, &fOperatorR, &fOperatorM})
        holder->cutTo(first);
    for (auto *holder : {&fDateR, &fDateM})
        holder->cutTo(first);
    // The file that refused the block, or its cut, names the episode.
    QString file;
    int error = 0;
    // Keeps only the first error found; it runs after the cuts so that a failed cut can be named
    // too.
    const auto note = [&](auto &holder) {
        if (error == 0 && holder.lastErrno != 0) {
            error = holder.lastErrno;
            file = holder.file.fileName();
        }
    };
    for (auto *holder : {&fCDate, &fDate, &fDateR, &fDateM})
        note(*holder);
    for (auto *holder : {&fFlags, &fEvent, &fDevice, &fUnit, &fMark, &fLevel})
        note(*holder);
    for (auto *holder : {&fOther1, &fOther2, &fReasons, &fMeasures, &fOperatorR, &fOperatorM})
        note(*holder);
    // EIO stands in when no file recorded an error number.
    blockRefused("ZuvivAlarms::recordsReceived", file, error == 0 ? EIO : error);
}

void ZuvivAlarms::flush()
{
    flushFiles();
}

void ZuvivAlarms::truncate()
{
    ZuvivEvent::truncate();
    truncateColumns();
    headroom.forget();
    keepHeadroom();
    // Sent last, when the records and their columns are already gone.
    emit signalUpdateEvents(getNumPKU());
}

// Number 0 asks for a free number for a new text; any other number sets or replaces that entry. A
// text already present ends the call with neither the file nor the stamp touched.
void ZuvivAlarms::setName(NameTable which, const QString &text, quint16 number, qint64 stamp)
{
    if (!journalOpen)
        return;
    TableFile &t = table(which);
    if (number != 0) {
        const auto it = t.names.constFind(number);
        if (it != t.names.constEnd() && *it == text)
            return;
    } else {
        if (numberOf(t.names, text) != 0)
            return;
        number = getNameNumber(t.names);
        // No number to give: the table stays as it is.
        if (number == 0)
            return;
    }
    // Inserted before saving, because saveNameTable writes the whole map.
    t.names.insert(number, text);
    if (saveNameTable(t.path, t.type, t.names, stamp))
        t.stamp = stamp;
    else
        t.names.remove(number); // the old stamp makes the next identity check fetch the table
}

void ZuvivAlarms::setOperatorName(const QString &text, quint16 number, qint64 stamp)
{
    setName(Operators, text, number, stamp);
}

void ZuvivAlarms::setReasonName(const QString &text, quint16 number, qint64 stamp)
{
    setName(Reasons, text, number, stamp);
}

void ZuvivAlarms::setMeasureName(const QString &text, quint16 number, qint64 stamp)
{
    setName(Measures, text, number, stamp);
}

void ZuvivAlarms::setTable(NameTable which, const QMap<quint16, QString> &names, qint64 stamp)
{
    if (!journalOpen)
        return;
    TableFile &t = table(which);
    // The file comes first: if it cannot be saved, the old names and the old stamp both stay, and
    // the next identity requests the table again.
    if (!saveNameTable(t.path, t.type, names, stamp))
        return;
    t.names = names;
    t.stamp = stamp;
}

void ZuvivAlarms::setOperatorTable(const QMap<quint16, QString> &names, qint64 stamp)
{
    setTable(Operators, names, stamp);
}

void ZuvivAlarms::setReasonTable(const QMap<quint16, QString> &names, qint64 stamp)
{
    setTable(Reasons, names, stamp);
}

void ZuvivAlarms::setMeasureTable(const QMap<quint16, QString> &names, qint64 stamp)
{
    setTable(Measures, names, stamp);
}

void ZuvivAlarms::clearTreated()
{
    // Clears map 0 only if it is already among the open files; none is opened for this.
    const auto it = treated.find(0);
    if (it != treated.end())
        it->second->clear();
}

// A closed journal or a missing file counts as stamp 0.
qint64 ZuvivAlarms::treatedStamp()
{
    if (!journalOpen)
        return 0;
    FileBase<quint8> *file = treatedFile(0, false);
    return file ? treatedStampOf(*file) : 0;
}

void ZuvivAlarms::setTreatedStamp(qint64 stamp)
{
    if (!journalOpen)
        return;
    if (FileBase<quint8> *file = treatedFile(0, false))
        writeTreatedStamp(*file, stamp);
}

void ZuvivAlarms::identityReceived(qint64 journalStamp, qint64 operatorStamp, qint64 reasonStamp,
                                   qint64 measureStamp, qint64 reasonsStamp,
                                   qint64 measuresStamp, qint64 treatedStampNow)
{
    if (!journalOpen)
        return;
    if (journalStamp != fTimeStamp.readRecord64(0)) {
        // Emptied before the new stamp is written: if the program stops in between, the old stamp
        // still differs and the emptying is repeated.
        truncate();
        fTimeStamp.writeRecord64(0, journalStamp, true);
        gate.release(); // an answer on its way belongs to the journal copied before
    }
    const std::pair<NameTable, qint64> tables[] = {
        {Operators, operatorStamp}, {Reasons, reasonStamp}, {Measures, measureStamp}};
    for (const auto &[which, stamp] : tables) {
        // Table parts 2 to 4 are the NameTable value plus 2, which tableEntryReceived and
        // tableReceived undo. The old names stay in use until the new table arrives.
        if (stamp != table(which).stamp)
            send(journalrequest::pkuConfig(consoleNumber(), quint8(2 + int(which))));
    }
    // Read after the possible truncate above. An empty copy needs no column transfer, because
    // records bring their columns along, so the server's stamp is taken over at once.
    const bool hasRecords = getCount() > 0;
    if (reasonsStamp != fTimeStamp.readRecord64(1)) {
        if (hasRecords) {
            clearReasons();
            send(journalrequest::columns(consoleNumber(), 4));
        } else {
            fTimeStamp.writeRecord64(1, reasonsStamp, false);
        }
    }
    if (measuresStamp != fTimeStamp.readRecord64(2)) {
        if (hasRecords) {
            clearMeasures();
            send(journalrequest::columns(consoleNumber(), 5));
        } else {
            fTimeStamp.writeRecord64(2, measuresStamp, false);
        }
    }
    // Requested whatever the record count, unlike the two columns above.
    if (treatedStampNow != treatedStamp()) {
        clearTreated();
        send(journalrequest::columns(consoleNumber(), 6));
    }
}

// With 120 records cached and 150 announced, asks from 120 and has the gate wait for 150. A
// smaller count means the copy is no longer a beginning of the server's journal, so it is emptied
// and fetched from 0.
void ZuvivAlarms::syncCount(qint64 count)
{
    qint64 cached = getCount();
    if (count < cached) {
        truncate();
        cached = 0;
    }
    if (count == cached)
        return;
    send(journalrequest::alarms(consoleNumber(), qint32(cached)));
    gate.begin(count);
}

void ZuvivAlarms::recordsReceived(qint32 first, const QList<QByteArray> &records)
{
    if (!journalOpen)
        return;
    // A block may rewrite records the cache holds, never leave a gap after them.
    if (first < 0 || quint32(first) > getCount())
        return;
    // All sizes are checked before the first write, so a short record cannot leave half a block
    // stored.
    for (const QByteArray &record : records) {
        if (record.size() < blockSize)
            return; // a damaged block is dropped whole; the request is repeated
    }
    bool anyEvent = false;
    bool stored = true;
    for (qsizetype k = 0; k < records.size() && stored; ++k) {
        const int n = int(first + k);
        stored = writeBlock(n, records.at(k).left(blockSize));
        // A block whose records all have 0 in byte 9 is stored without a signal.
        anyEvent = anyEvent || records.at(k).at(9) != 0;
    }
    // The record count is the length of one file: every file must have taken the block.
    stored = flushFiles() && stored;
    if (!stored) {
        takeBack(first);
        headroom.forget();
        keepHeadroom();
        return;
    }
    blockStored();
    keepHeadroom();
    if (anyEvent)
        emit signalUpdateEvents(getNumPKU());
    // The gate opens only when the announced count is reached: waiting for 150, a block ending at
    // 140 leaves it closed.
    if (gate.releaseIfReached(qint64(getCount())))
        requestReleased();
}

// Kind 4 fills the reasons, kind 5 the measures, from alarm first on. A refused block does not
// stop the ones after it; the refusal is remembered until transferEnded.
void ZuvivAlarms::columnBlocksReceived(quint8 kind, qint32 first, const QList<QByteArray> &blocks)
{
    if (!journalOpen || (kind != 4 && kind != 5) || first < 0)
        return;
    // Alarms not in the cache yet come whole with their records.
    const qint64 count = getCount();
    refusal = {}; // told for this transfer's own refusal, not an earlier one's
    bool ok = true;
    for (qsizetype k = 0; k < blocks.size() && first + k < count; ++k) {
        if (kind == 4)
            ok = writeReasonBlock(int(first + k), blocks.at(k)) && ok;
        else
            ok = writeMeasureBlock(int(first + k), blocks.at(k)) && ok;
    }
    if (!flushFiles() || !ok)
        columnRefused(kind, "ZuvivAlarms::columnBlocksReceived");
}

void ZuvivAlarms::columnRefused(quint8 kind, const char *source)
{
    // Kinds 4, 5 and 6 map to bits 1, 2 and 4. A bit already set keeps further refusals of the
    // same transfer silent.
    const quint8 bit = quint8(1u << (kind - 4));
    if (refusedColumns & bit)
        return;
    refusedColumns |= bit;
    // No file was named by the failed write, so the column's main file stands in. Kind 6 names its
    // own file before calling.
    if (refusal.file.isEmpty())
        refusal = {(kind == 4 ? fReasons : fMeasures).file.fileName(), EIO};
    qCritical("[%s] %s: %s", source, qUtf8Printable(refusal.file),
              std::strerror(refusal.error != 0 ? refusal.error : EIO));
}

void ZuvivAlarms::treatedReceived(qint32 firstByte, const QByteArray &bits)
{
    // The sum is made in 64 bits, so a large firstByte cannot wrap past the limit. A piece
    // reaching beyond it is dropped whole.
    if (!journalOpen || firstByte < 0 || qint64(firstByte) + bits.size() > treatedMapBytes)
        return;
    const auto it = treated.find(0);
    if (it == treated.end())
        return;
    FileBase<quint8> &file = *it->second;
    // The bits start after the first 8 bytes of the file: firstByte 2 is written at offset 10 and
    // covers alarms 16 to 23.
    if (!file.writeBytes(8 + qint64(firstByte), bits) || !file.flush()) {
        refusal = {file.file.fileName(), file.lastErrno};
        columnRefused(6, "ZuvivAlarms::treatedReceived");
    }
}

// True means that the kind is one of the three columns, not that the stamp was taken.
bool ZuvivAlarms::transferEnded(quint8 kind, qint64 stamp)
{
    if (!journalOpen)
        return false;
    // A column the disk did not take whole keeps its old stamp: the next identity sees it
    // differ from the server's and asks for the column again.
    if (kind >= 4 && kind <= 6 && (refusedColumns & (1u << (kind - 4)))) {
        // Cleared so that the next transfer of this column is judged, and reported, anew.
        refusedColumns &= quint8(~(1u << (kind - 4)));
        return true;
    }
    switch (kind) {
    case 4:
        fTimeStamp.writeRecord64(1, stamp, false);
        return true;
    case 5:
        fTimeStamp.writeRecord64(2, stamp, false);
        return true;
    case 6:
        setTreatedStamp(stamp);
        return true;
    default:
        return false;
    }
}

bool ZuvivAlarms::entryChanged(bool measure, qint64 previousStamp, qint64 stamp, qint32 n,
                               quint16 number, quint16 op, quint8 level)
{
    if (!journalOpen)
        return false;
    // Stamps form a chain. With 100 stored, a change from 100 to 105 is applied; if the next one
    // starts from 110, a change was missed, so the column is cleared and fetched whole.
    if (previousStamp != fTimeStamp.readRecord64(measure ? 2 : 1)) {
        if (measure)
            clearMeasures();
        else
            clearReasons();
        send(journalrequest::columns(consoleNumber(), measure ? 5 : 4));
        return false;
    }
    // An alarm the cache does not hold yet: nothing, not even the stamp, so the column is
    // fetched again at the next change.
    if (n < 0 || quint32(n) >= getCount())
        return false;
    // The new stamp also serves as the moment of the entry.
    recordEntry(n, number, op, level, stamp, measure, fTimeStamp);
    return true;
}

bool ZuvivAlarms::reasonChanged(qint64 previousStamp, qint64 stamp, qint32 n, quint16 reason,
                                quint16 op, quint8 level)
{
    return entryChanged(false, previousStamp, stamp, n, reason, op, level);
}

bool ZuvivAlarms::measureChanged(qint64 previousStamp, qint64 stamp, qint32 n, quint16 measure,
                                 quint16 op, quint8 level)
{
    return entryChanged(true, previousStamp, stamp, n, measure, op, level);
}

// Follows the same chain of stamps as entryChanged, but for map 0 and without comparing n to the
// record count.
bool ZuvivAlarms::treatedChanged(qint64 previousStamp, qint64 stamp, qint32 n)
{
    if (!journalOpen)
        return false;
    if (previousStamp != treatedStamp()) {
        clearTreated();
        send(journalrequest::columns(consoleNumber(), 6));
        return false;
    }
    if (n < 0)
        return false;
    setTreated(0, n, stamp);
    return true;
}

void ZuvivAlarms::tableEntryReceived(quint8 part, qint64 previousStamp, qint64 stamp,
                                     quint16 number, const QString &text)
{
    if (!journalOpen || part < 2 || part > 4)
        return;
    const NameTable which = NameTable(part - 2);
    // A missed change leads to a request for the whole table; this entry is not applied, since the
    // table will contain the current names.
    if (previousStamp != table(which).stamp) {
        send(journalrequest::pkuConfig(consoleNumber(), part));
        return;
    }
    setName(which, text, number, stamp);
}

// Replaces a whole table with no look at the earlier stamp, which is how a broken chain is mended.
void ZuvivAlarms::tableReceived(quint8 part, qint64 stamp, const QMap<quint16, QString> &names)
{
    if (part < 2 || part > 4)
        return;
    setTable(NameTable(part - 2), names, stamp);
}
