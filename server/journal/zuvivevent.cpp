/*
 * Keeps the events of a console in parallel record files, one per field, and turns a record number
 * back into fields, packed blocks or display texts. openJournal has to come first: it opens the
 * files, cuts them to a common whole length and makes sure of a creation stamp. addEvent goes
 * through appendRecord, which writes the event byte last, because the event file's length gives
 * the count readers go by. Kinds and texts are computed from the fields on demand and pass through
 * bounded caches, whose generation number rises when records are taken away. Locks nest in this
 * order: append lock, journal lock, then a file's own mutex or the cache lock.
 */
#include "server/journal/zuvivevent.h"

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Stands in for the console's configuration in a journal opened without an owner: its look-ups
// then find nothing and the code falls to its defaults instead of following a null pointer.
const PkuConfig emptyConfig;

// Pads to at least three digits and cuts nothing: 7 gives "007", 255 gives "255".
QString threeDigits(int value)
{
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

// The texts of dateText and timeText ("05 мар 2024", "07:04:09"), behind "*" when marked,
// written straight into one string: the views ask for them for every row they show. Every
// field of a packed date-time has at most two digits, the year four.
void putTwoDigits(QChar *&out, int value)
{
    *out++ = QChar(char16_t(u'0' + value / 10));
    *out++ = QChar(char16_t(u'0' + value % 10));
}

// Takes the date half of a packed date-time: day in bits 17 to 21, month in bits 22 to 25, years
// since 2000 from bit 26 up. 5 March 2024 is (24 << 26) + (3 << 22) + (5 << 17). The fields are
// not checked, so a packed 0 comes out as "00", two spaces and "2000".
QString packedDateText(quint32 packed, bool marked)
{
    static constexpr char16_t months[12][3] = {
        {u'я', u'н', u'в'}, {u'ф', u'е', u'в'}, {u'м', u'а', u'р'}, {u'а', u'п', u'р'},
        {u'м', u'а', u'й'}, {u'и', u'ю', u'н'}, {u'и', u'ю', u'л'}, {u'а', u'в', u'г'},
        {u'с', u'е', u'н'}, {u'о', u'к', u'т'}, {u'н', u'о', u'я'}, {u'д', u'е', u'к'}};
    const int day = int((packed >> 17) & 0x1F);
    const int month = int((packed >> 22) & 0x0F);
    // Six bits are left for the year, so it runs from 2000 to 2063 and fits two pairs of digits.
    const int year = int(packed >> 26) + 2000;
    const bool named = month >= 1 && month <= 12; // no name for the months a console cannot have
    // The string starts uninitialized, so its length must match exactly what is written below: 2 +
    // 1 + 3 + 1 + 4 = 11 with a month name, 8 without one, and one more for the star.
    QString text((marked ? 1 : 0) + (named ? 11 : 8), Qt::Uninitialized);
    QChar *out = text.data();
    if (marked)
        *out++ = QLatin1Char('*');
    putTwoDigits(out, day);
    *out++ = QLatin1Char(' ');
    if (named) {
        for (const char16_t c : months[month - 1])
            *out++ = QChar(c);
    }
    *out++ = QLatin1Char(' ');
    putTwoDigits(out, year / 100);
    putTwoDigits(out, year % 100);
    return text;
}

// A short text of fixed parts and 8-bit numbers, built in place: one allocation, for the
// result only.
class ShortText
{
public:
    // There is no bounds check: whoever chains the parts has to keep their sum within the 32
    // characters of the buffer.
    ShortText &put(std::u16string_view part)
    {
        for (const char16_t c : part)
            buffer[length++] = c;
        return *this;
    }
    // Writes no leading zeros. The tens test looks at the whole value, not at the digit, so 105
    // keeps its middle zero while 7 stays a single character.
    ShortText &putNumber(quint8 value)
    {
        if (value >= 100)
            buffer[length++] = char16_t(u'0' + value / 100);
        if (value >= 10)
            buffer[length++] = char16_t(u'0' + value / 10 % 10);
        buffer[length++] = char16_t(u'0' + value % 10);
        return *this;
    }
    // Copies the characters out, so the result does not depend on this object, which is often a
    // temporary.
    QString text() const { return QString(reinterpret_cast<const QChar *>(buffer), length); }

private:
    char16_t buffer[32]; // the longest, "Неизвестное событие (255)", takes 25
    qsizetype length = 0;
};

// Takes the time half of a packed date-time: hours in bits 12 to 16, minutes in bits 6 to 11,
// seconds in bits 0 to 5. 07:04:09 is 7 * 4096 + 4 * 64 + 9 = 28937.
QString packedTimeText(quint32 packed, bool marked)
{
    QString text((marked ? 1 : 0) + 8, Qt::Uninitialized);
    QChar *out = text.data();
    if (marked)
        *out++ = QLatin1Char('*');
    // The masks allow at most 31 for the hour and 63 for minutes and seconds, so two digits are
    // enough even for a value that is no real time.
    putTwoDigits(out, int((packed >> 12) & 0x1F));
    *out++ = QLatin1Char(':');
    putTwoDigits(out, int((packed >> 6) & 0x3F));
    *out++ = QLatin1Char(':');
    putTwoDigits(out, int(packed & 0x3F));
    return text;
}

} // namespace

ZuvivEvent::ZuvivEvent() = default;

// Members close their files in reverse order of declaration: "TimeStamp.bin" first, then the
// record files.
ZuvivEvent::~ZuvivEvent() = default;

// Read by openJournal alone; files already open stay where they are.
void ZuvivEvent::setJournalRoot(const QString &folder)
{
    root = folder;
}

void ZuvivEvent::setSyncOnAdd(bool on)
{
    syncAdded = on;
}

void ZuvivEvent::setFatalOpen(bool fatal)
{
    fatalOpen = fatal;
}

// When off, the three lock helpers return null, and a QMutexLocker given null locks nothing. The
// code paths stay the same, and the mutexes inside the record files are still taken.
void ZuvivEvent::setJournalLock(bool on)
{
    lockJournal = on;
}

void ZuvivEvent::reportOpenFailure(const QFile &file)
{
    // The flag also tells whether the failure was already reported, which keeps the log to one
    // line per opening.
    if (!journalOpen)
        return;
    // With the flag down, openHolder refuses the files still to come, so none of them is opened
    // after the close below.
    journalOpen = false;
    qCritical("[FileBase::openFile]: %s: %s", file.errorString().toUtf8().constData(),
              file.fileName().toUtf8().constData());
    // Closed as a whole: no file of a half-open journal takes records.
    fCDate.close();
    fDate.close();
    fFlags.close();
    fEvent.close();
    fDevice.close();
    fUnit.close();
    fOther1.close();
    fOther2.close();
    fTimeStamp.close();
}

QMap<quint16, QString> ZuvivEvent::loadNameTable(const QString &fileName, quint8 type,
                                                 qint64 &stamp, bool damagedIsAbsent)
{
    // Set before the first return, so that a missing file gives 0 whatever the caller's variable
    // held.
    stamp = 0;
    QMap<quint16, QString> table;
    if (!QFile::exists(fileName))
        return table;
    QByteArray payload;
    qint64 loaded = 0;
    const qint64 size = bindata::loadBinFile(fileName, type, payload, loaded);
    QDataStream in(payload);
    // The checks run in this order and stop at the first failure: a file that loaded, the leading
    // format number, then the table itself.
    if (size == 0 || !checkedstream::readFormat12(in) || !checkedstream::read(in, table)) {
        // A read that broke off may have left entries behind; the caller gets either the whole
        // table or an empty one.
        table.clear();
        // The loader hands the stamp over before it fails on the payload.
        stamp = damagedIsAbsent ? 0 : loaded;
        return table;
    }
    stamp = loaded;
    return table;
}

bool ZuvivEvent::saveNameTable(const QString &fileName, quint8 type,
                               const QMap<quint16, QString> &table, qint64 &stamp)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Has to come before the first write: the version decides how the map and its strings are
    // encoded, and the loader expects this one.
    out.setVersion(12);
    out << qint8(12) << table;
    // The new stamp reaches the caller even when the save below fails, so the return value has to
    // be checked as well.
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();
    return bindata::saveBinFile(fileName, type, payload, stamp) != 0;
}

// Relies on QMap handing out its keys in ascending order: number climbs while the keys follow
// without a gap and stops at the first one. Keys 1, 2 and 4 give 3; an empty table gives 1.
quint16 ZuvivEvent::getNameNumber(const QMap<quint16, QString> &table)
{
    constexpr quint32 maxNumber = 65534;
    quint32 number = 1;
    for (auto it = table.cbegin(); it != table.cend() && number <= maxNumber; ++it) {
        // Passes over a key 0, which is below the range handed out.
        if (it.key() < number)
            continue;
        if (it.key() > number)
            break;
        ++number;
    }
    // Reached when all numbers from 1 to 65534 are held: number has then climbed to 65535. The
    // caller has to treat 0 as no number.
    if (number > maxNumber) {
        qCritical("[ZuvivAlarms] Закончились свободные номера уникальных имен (>65534)");
        return 0;
    }
    return quint16(number);
}

// Searches with constFind instead of value, so a number held with an empty name gives that empty
// name and not the text for a missing one.
QString ZuvivEvent::userNameText(const QMap<quint16, QString> &table, quint16 num)
{
    const auto it = table.constFind(num);
    return it != table.constEnd() ? *it : QStringLiteral("Пароля (№%1) нет в базе").arg(num);
}

QString ZuvivEvent::journalDir(quint16 number)
{
    return journalDir(QStringLiteral("%1/%2").arg(programFolder(), pathEvents), number);
}

// The high byte of the number appears only when it is not zero: 5 gives "P005/", while 261 = 256 +
// 5 gives "A001-P005/". Numbers up to 255 thus have no "A" part.
QString ZuvivEvent::journalDir(const QString &rootFolder, quint16 number)
{
    QString dir = rootFolder + QLatin1Char('/');
    if (number > 255)
        dir += QStringLiteral("A%1-").arg(threeDigits(number >> 8));
    dir += QStringLiteral("P%1/").arg(threeDigits(number & 255));
    return dir;
}

// Returns the path prefix on failure too, so success has to be asked from isJournalOpen. The
// journal lock is held throughout, as the helpers that cut and stamp the files require.
QString ZuvivEvent::openJournal(ZuvivData *owner, bool alarm, quint16 number)
{
    QMutexLocker lock(journalLock());
    console = owner;
    numPKU = number;
    const QString dir = root.isEmpty() ? journalDir(number) : journalDir(root, number);
    // The folders have to exist before the files in them can be created.
    QDir().mkpath(dir);
    const QString prefix = dir + (alarm ? QLatin1Char('a') : QLatin1Char('e'));
    journalPrefix = prefix;

    // Raised before the first file because openHolder does nothing while it is down; the first
    // failure lowers it again.
    journalOpen = true;
    openHolder(fCDate, prefix + QStringLiteral("CDate.bin"));
    openHolder(fDate, prefix + QStringLiteral("Date.bin"));
    openHolder(fFlags, prefix + QStringLiteral("Flags.bin"));
    openHolder(fEvent, prefix + QStringLiteral("Event.bin"));
    openHolder(fDevice, prefix + QStringLiteral("Device.bin"));
    openHolder(fUnit, prefix + QStringLiteral("Unit.bin"));
    openHolder(fOther1, prefix + QStringLiteral("Other1.bin"));
    openHolder(fOther2, prefix + QStringLiteral("Other2.bin"));
    openHolder(fTimeStamp, prefix + QStringLiteral("TimeStamp.bin"));
    // A journal that did not open whole is neither cut nor stamped.
    if (!journalOpen)
        return prefix;
    evenRecordFilesLocked();

    saveCreationStampLocked();
    return prefix;
}

// The creation stamp names the journal to the clients: one the disk refused is written again
// before the next record (and said once), so that it never stays 0.
void ZuvivEvent::saveCreationStampLocked()
{
    QMutexLocker stampLock(&fTimeStamp.mutex);
    // A stamp already there is kept, so a journal has the same stamp each time it is opened. The
    // check and the write share one hold of the file's mutex.
    if (fTimeStamp.readLocked(0) != 0) {
        creationUnsaved = false;
        return;
    }
    // The sync is tried only after a successful write, and a journal that does not sync is content
    // with the write alone.
    const bool saved = fTimeStamp.writeLocked(0, QDateTime::currentMSecsSinceEpoch()) &&
                       (!syncAdded || filebase::syncData(fTimeStamp.file));
    // creationUnsaved still holds the outcome of the previous try here, so repeated failures stay
    // silent; it is updated last for that reason.
    if (!saved && !creationUnsaved) {
        qCritical("[ZuvivEvent] Ошибка записи отметки создания журнала %s: %s; запись "
                  "повторяется с каждым событием",
                  fTimeStamp.file.fileName().toUtf8().constData(),
                  std::strerror(fTimeStamp.lastErrno != 0 ? fTimeStamp.lastErrno : EIO));
    }
    if (!saved)
        fTimeStamp.index = -1; // read from the file again: it may hold the refused stamp
    creationUnsaved = !saved;
}

// A record counts only when every record file holds it whole. A crash between the files'
// writes leaves field files longer, which is harmless; a take-back whose cut the disk refused
// leaves the event file longer, and that record would count after a restart with zeros in the
// fields whose cut went through. Every file is cut to the shortest whole record; while the disk
// refuses the event file's cut, the records past it stay uncounted and the next append takes
// their place.
void ZuvivEvent::evenRecordFilesLocked()
{
    const qint32 counts[] = {fCDate.count(), fDate.count(),   fFlags.count(),  fEvent.count(),
                             fDevice.count(), fUnit.count(), fOther1.count(), fOther2.count()};
    // With eleven records in the event file and twelve in the others, whole is 11 and the twelfth
    // entry of each field file goes.
    const qint32 whole = *std::min_element(std::begin(counts), std::end(counts));
    // Taken before the cuts, since the event file's count may be smaller afterwards and the
    // message needs the old one.
    const qint32 counted = fEvent.count();
    QByteArray cutError;
    // A refused cut does not stop the others; only the first refusal is kept for the message.
    auto cut = [&](auto &holder) {
        if (!holder.cutTo(whole) && cutError.isEmpty())
            cutError = holder.file.fileName().toUtf8() + ": " + std::strerror(holder.lastErrno);
    };
    // The event file is cut first, so that the count is settled before the fields behind it
    // disappear.
    cut(fEvent);
    {
        QMutexLocker eventLock(&fEvent.mutex);
        // If the event file keeps 12 records while whole is 10, unconfirmed becomes 10 and
        // countedLocked answers 10 in spite of the longer file.
        unconfirmed = fEvent.countLocked() > whole ? whole : -1;
    }
    cut(fCDate);
    cut(fDate);
    cut(fFlags);
    cut(fDevice);
    cut(fUnit);
    cut(fOther1);
    cut(fOther2);
    // Only records the event file had counted are reported: 12 counted and 10 whole names records
    // 10 to 11. Surplus entries in field files alone are cut without a word.
    if (counted > whole)
        qCritical("[ZuvivEvent] Журнал %s: записи с %d по %d записаны не целиком и не "
                  "учитываются%s%s",
                  journalPrefix.toUtf8().constData(), whole, counted - 1,
                  cutError.isEmpty() ? "" : "; не удалось укоротить ", cutError.constData());
}

quint32 ZuvivEvent::addEvent(const JournalRecord &record)
{
    // Held until the record is settled, so two threads adding at once get different indexes.
    QMutexLocker append(appendLock());
    const qint32 n = appendRecord(record, nullptr, 0);
    return n < 0 ? notAdded : quint32(n);
}

namespace {
template <typename T>
int descriptorOf(FileBase<T> &holder)
{
    // The mutex covers only the fetching of the descriptor, not the sync that uses it afterwards,
    // so readers of the file are not held up by the disk.
    QMutexLocker lock(&holder.mutex);
    return holder.file.isOpen() ? holder.file.handle() : -1;
}
} // namespace

// Works in steps: the fields under the journal lock, their sync without it, the event byte, the
// sync of the event file. A refusal at any step skips the rest and leads to the take-back at the
// end, which cuts every file to n.
qint32 ZuvivEvent::appendRecord(const JournalRecord &record, FileBase<quint16> *extra,
                                quint16 extraValue)
{
    qint32 n = 0;
    bool ok = true;
    int error = 0;
    QByteArray cutError; // the first file a take-back could not cut, and why
    // After the first refusal the remaining writes are skipped, so error keeps the cause and not a
    // later consequence.
    auto put = [&](auto &holder, auto v) {
        if (ok && !holder.writeRecord(n, v)) {
            ok = false;
            error = holder.lastErrno;
        }
    };
    {
        QMutexLocker lock(journalLock());
        if (creationUnsaved)
            saveCreationStampLocked();
        // The counted number, not the file's length: if a refused record 7 could not be cut off,
        // the count is still 7 and this record overwrites it.
        n = countedRecords();
        // The receipt time comes from this computer's clock, while record.date keeps the time the
        // record brought with it.
        const quint32 received = dateTimeToPacked(QDateTime::currentDateTime());
        // Each write reaches the system at once (the holders keep no buffer).
        if (extra)
            put(*extra, extraValue);
        put(fCDate, received);
        put(fDate, record.date);
        put(fFlags, record.flags);
        put(fDevice, record.device);
        put(fUnit, record.unit);
        put(fOther1, record.other1);
        put(fOther2, record.other2);
    }
    // The count is the length of the event file, so the event byte goes last: a record is
    // counted only once its other fields are written (and, in the server, on the disk). The
    // syncs hold no lock a reader takes; appendLock() keeps other writers out meanwhile.
    if (ok && syncAdded) {
        // Room for the seven field files and the extra one; the event file is synced separately,
        // after its byte is written.
        int fds[8];
        int count = 0;
        if (extra)
            fds[count++] = descriptorOf(*extra);
        fds[count++] = descriptorOf(fCDate);
        fds[count++] = descriptorOf(fDate);
        fds[count++] = descriptorOf(fFlags);
        fds[count++] = descriptorOf(fDevice);
        fds[count++] = descriptorOf(fUnit);
        fds[count++] = descriptorOf(fOther1);
        fds[count++] = descriptorOf(fOther2);
        if (!filebase::syncFields(fds, count)) {
            ok = false;
            // Read right after the failed sync, before another call can change errno.
            error = errno;
        }
    }
    if (ok) {
        QMutexLocker lock(journalLock());
        // The mark and the byte are set under one hold of this mutex, so a reader sees either the
        // old length or the new length together with the mark, and counts n records in both cases.
        QMutexLocker eventLock(&fEvent.mutex);
        // Readers do not count it before the event file's commit has taken it to the disk:
        // a record the disk refuses then is never seen, so never taken back from anyone.
        if (syncAdded)
            unconfirmed = n;
        if (!fEvent.writeLocked(n, record.event)) {
            ok = false;
            error = fEvent.lastErrno;
        }
    }
    // The sync waits outside the locks. If it fails, the byte is already in the file, so the
    // take-back has to cut the event file too.
    if (ok && syncAdded && !filebase::syncCount(descriptorOf(fEvent))) {
        ok = false;
        error = errno;
    }
    if (ok) {
        QMutexLocker eventLock(&fEvent.mutex);
        unconfirmed = -1;
    } else {
        // Not sure to be on the disk: the record is taken back whole, to come again with the
        // console's repeat of the event (written once, at the same index).
        QMutexLocker lock(journalLock());
        // cut tells about this take-back and cutFailing about the one before: a file that cannot
        // be cut is named only when the previous take-back went through.
        bool cut = true;
        auto cutBack = [&](auto &holder) {
            if (holder.cutTo(n))
                return;
            if (cut && !cutFailing)
                cutError = holder.file.fileName().toUtf8() + ": " + std::strerror(holder.lastErrno);
            cut = false;
        };
        // The event file again goes first: no index may stay counted while its fields are being
        // removed.
        cutBack(fEvent);
        {
            // A record the event file still holds stays uncounted; the next one overwrites it.
            QMutexLocker eventLock(&fEvent.mutex);
            unconfirmed = fEvent.countLocked() > n ? n : -1;
        }
        if (extra)
            cutBack(*extra);
        cutBack(fCDate);
        cutBack(fDate);
        cutBack(fFlags);
        cutBack(fDevice);
        cutBack(fUnit);
        cutBack(fOther1);
        cutBack(fOther2);
        // Only a take-back sets this, so a successful append in between leaves it as it is.
        cutFailing = !cut;
        // Nothing is kept of a record not counted; dropped all the same, with what the derived
        // journal keeps, so that no text of it can outlive it.
        recordsTakenBackLocked();
        // The cache lock is taken inside the journal lock. Raising the generation here also stops
        // a thread that is still computing a text from storing it.
        QMutexLocker cacheLocker(cacheLock());
        dropCachesLocked();
    }
    // Logging happens after the journal lock is released, so readers do not wait for it; the
    // caller's append lock still guards the episode's counters.
    noteAppend(ok, error, cutError);
    return ok ? n : -1;
}

// Three refusals in a row followed by a success give one critical line and then one info line with
// the number 3, after which the counter starts from 0 again.
void ZuvivEvent::noteAppend(bool ok, int error, const QByteArray &cutError)
{
    if (!ok) {
        ++refusedAppends;
        if (!appendFailing) {
            appendFailing = true;
            qCritical("[ZuvivEvent] Ошибка записи журнала %s: %s; события не подтверждаются пульту "
                      "до восстановления записи%s%s",
                      journalPrefix.toUtf8().constData(),
                      error != 0 ? std::strerror(error) : "запись отклонена",
                      cutError.isEmpty() ? "" : "; не удалось укоротить ", cutError.constData());
        } else if (!cutError.isEmpty()) {
            // Reached inside an episode already announced, when a cut starts to fail later than
            // the writes did.
            qCritical("[ZuvivEvent] Журнал %s: не удалось укоротить %s",
                      journalPrefix.toUtf8().constData(), cutError.constData());
        }
        return;
    }
    if (appendFailing) {
        appendFailing = false;
        qInfo("[ZuvivEvent] Запись журнала восстановлена (%s), отклонено записей: %u",
              journalPrefix.toUtf8().constData(), refusedAppends);
        refusedAppends = 0;
    }
}

// Takes the event file's mutex itself; code that already holds it calls countedLocked instead.
qint32 ZuvivEvent::countedRecords()
{
    QMutexLocker lock(&fEvent.mutex);
    return countedLocked();
}

quint16 ZuvivEvent::getNumPKU()
{
    return numPKU;
}

// Gives the description of the console, not a folder; it is empty for a journal without an owner.
QString ZuvivEvent::getPath()
{
    return console ? console->config.pkuDescription : QString();
}

quint32 ZuvivEvent::getCount()
{
    return quint32(countedRecords());
}

// Remembers the class of one record only. That is enough for the predicates below, which tend to
// be asked one after another about the same record.
quint8 ZuvivEvent::getEventClass(int n)
{
    quint32 generation = 0;
    {
        QMutexLocker lock(cacheLock());
        // An index of -1 matches the empty state and gives class 0 without reading the file.
        if (classIndex == n)
            return classValue;
        // Remembered for the store below: if records are taken away in between, say 4 becomes 5,
        // the class may belong to a record that is gone and is not kept.
        generation = cacheGeneration;
    }
    bool counted = false;
    quint8 event = 0;
    {
        // Counted before its byte is read: a record not there yet reads 0 and is not kept.
        QMutexLocker lock(&fEvent.mutex);
        counted = n >= 0 && n < countedLocked();
        event = fEvent.readLocked(n);
    }
    // An event code missing from the dictionary gets class 0, so all the class tests answer no for
    // it.
    const quint8 cls = EventClass.value(event, 0);
    if (!counted)
        return cls;
    QMutexLocker lock(cacheLock());
    if (generation == cacheGeneration) {
        classIndex = n;
        classValue = cls;
    }
    return cls;
}

bool ZuvivEvent::isClassBit0(int n)
{
    return getEventClass(n) & EventClassBit::Alarm;
}

bool ZuvivEvent::hasZone(int n)
{
    return getEventClass(n) & EventClassBit::HasZone;
}

// The record's own flag outweighs the class of its event: with UnitIsRelay set, an event of a zone
// class answers no here and yes in isClassBit3On.
bool ZuvivEvent::isClassBit3Off(int n)
{
    return (getEventClass(n) & EventClassBit::UnitIsZone) &&
           !(fFlags.readRecord(n) & JournalFlag::UnitIsRelay);
}

bool ZuvivEvent::isClassBit3On(int n)
{
    return (getEventClass(n) & EventClassBit::UnitIsRelay) ||
           (fFlags.readRecord(n) & JournalFlag::UnitIsRelay);
}

bool ZuvivEvent::isClassBit5(int n)
{
    return getEventClass(n) & EventClassBit::UnitIsReader;
}

bool ZuvivEvent::hasPart(int n)
{
    return fFlags.readRecord(n) & JournalFlag::Part;
}

bool ZuvivEvent::isFlagBit3(int n)
{
    return fFlags.readRecord(n) & 0x08;
}

bool ZuvivEvent::isFlagBit4(int n)
{
    return fFlags.readRecord(n) & 0x10;
}

// The mask 0x18 joins 0x08 and 0x10, so either bit is enough.
bool ZuvivEvent::isFlagBit3or4(int n)
{
    return fFlags.readRecord(n) & 0x18;
}

bool ZuvivEvent::isFlagBit5(int n)
{
    return fFlags.readRecord(n) & 0x20;
}

bool ZuvivEvent::isFlagBit7(int n)
{
    return fFlags.readRecord(n) & 0x80;
}

bool ZuvivEvent::isFlagBit6(int n)
{
    return fFlags.readRecord(n) & 0x40;
}

// Gives the key of the console's custom event text for this record, or 255 when there is none. The
// device and unit lead to a set number, and set and event code together lead to the key. Event 24
// in set 2 is looked for as 2 * 256 + 24 = 536.
quint8 ZuvivEvent::getKind(int n)
{
    quint8 kind = 255;
    CacheTicket ticket;
    if (cacheLookup(kindCache, n, kind, ticket))
        return kind;
    kind = 255;
    const PkuConfig &cfg = console ? console->config : emptyConfig;
    const quint8 e = fEvent.readRecord(n);
    bool named = false;
    // The low byte of each value is an event code. When no set names this event at all, the
    // device, unit and set look-ups below are spared.
    for (const quint16 key : cfg.customEventKeys) {
        if ((key & 0xFF) == e) {
            named = true;
            break;
        }
    }
    if (named) {
        const quint8 d = fDevice.readRecord(n);
        const quint8 u = fUnit.readRecord(n);
        quint8 set = 255;
        // Unit 0 has no entry of its own and takes the set of the whole device. Otherwise the key
        // is device * 256 + unit, so device 3 and unit 5 are looked up as 773.
        if (isClassBit3Off(n))
            set = u != 0 ? cfg.shEventSets.value(quint16(d * 256 + u), 255)
                         : cfg.deviceEventSets.value(d, 255);
        else if (isClassBit5(n))
            set = cfg.readerEventSets.value(quint16(d * 256 + u), 255);
        if (set != 255) {
            const quint16 wanted = quint16(set * 256 + e);
            // The map is searched by value, so it has to be walked; the first match in its order
            // wins.
            for (auto it = cfg.customEventKeys.cbegin(); it != cfg.customEventKeys.cend(); ++it) {
                if (it.value() == wanted) {
                    kind = it.key();
                    break;
                }
            }
        }
    }
    // The answer 255 is kept as well, which saves repeating the search for records without a
    // custom text.
    cacheStore(kindCache, n, kind, ticket);
    return kind;
}

quint32 ZuvivEvent::getCDate(int n)
{
    return fCDate.readRecord(n);
}

quint32 ZuvivEvent::getDate(int n)
{
    return fDate.readRecord(n);
}

quint8 ZuvivEvent::getEvent(int n)
{
    return fEvent.readRecord(n);
}

quint8 ZuvivEvent::getKindValue(int n)
{
    quint8 group = 0;
    CacheTicket ticket;
    if (cacheLookup(kindValueCache, n, group, ticket))
        return group;
    const quint8 k = getKind(n);
    if (k < 255) {
        const PkuConfig &cfg = console ? console->config : emptyConfig;
        const auto it = cfg.customEventGroups.constFind(k);
        // The stored number is shifted down by two bits and raised by one: 13 gives 3 + 1 = 4. A
        // custom event without a group counts as group 1, so 0 is left to ordinary events the
        // dictionary does not know.
        group = it == cfg.customEventGroups.constEnd() ? 1 : quint8((*it >> 2) + 1);
    } else {
        group = eventGroups.value(fEvent.readRecord(n), 0);
    }
    cacheStore(kindValueCache, n, group, ticket);
    return group;
}

quint8 ZuvivEvent::getDev(int n)
{
    return fDevice.readRecord(n);
}

quint8 ZuvivEvent::getUnit(int n)
{
    return fUnit.readRecord(n);
}

// Joins the two in the form the configuration's tables use as a key: device 3, unit 5 gives 773.
quint16 ZuvivEvent::getDevUnit(int n)
{
    return quint16(fDevice.readRecord(n) * 256 + fUnit.readRecord(n));
}

// The field means a part only when the flag says so; getOther1 gives the raw number in either
// case.
quint16 ZuvivEvent::getPart(int n)
{
    return hasPart(n) ? fOther1.readRecord(n) : 0;
}

quint16 ZuvivEvent::getOther1(int n)
{
    return fOther1.readRecord(n);
}

quint16 ZuvivEvent::getOther2(int n)
{
    return fOther2.readRecord(n);
}

QString ZuvivEvent::getCDateText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(cDateTextCache, n, text, ticket))
        return text;
    text = packedDateText(getCDate(n), false);
    cacheStore(cDateTextCache, n, text, ticket);
    return text;
}

QString ZuvivEvent::getCTimeText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(cTimeTextCache, n, text, ticket))
        return text;
    text = packedTimeText(getCDate(n), false);
    cacheStore(cTimeTextCache, n, text, ticket);
    return text;
}

// The star depends on flag bit 7 here and on bit 6 in getTimeText, so date and time can be marked
// independently. The receipt date and time are never marked.
QString ZuvivEvent::getDateText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(dateTextCache, n, text, ticket))
        return text;
    const quint32 date = getDate(n);
    text = packedDateText(date, isFlagBit7(n));
    cacheStore(dateTextCache, n, text, ticket);
    return text;
}

QString ZuvivEvent::getTimeText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(timeTextCache, n, text, ticket))
        return text;
    const quint32 date = getDate(n);
    text = packedTimeText(date, isFlagBit6(n));
    cacheStore(timeTextCache, n, text, ticket);
    return text;
}

QString ZuvivEvent::getEventText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(eventTextCache, n, text, ticket))
        return text;
    const quint8 k = getKind(n);
    // 255 stands for no custom text. The dictionary's name is then used, or the code itself when
    // it has none, as in "Неизвестное событие (200)".
    if (k == 255) {
        const quint8 e = getEvent(n);
        const auto it = eventNames.constFind(e);
        text = it != eventNames.constEnd()
                   ? *it
                   : ShortText().put(u"Неизвестное событие (").putNumber(e).put(u")").text();
    } else {
        const PkuConfig &cfg = console ? console->config : emptyConfig;
        // The star tells a custom text from a dictionary name; a kind without a text leaves just
        // the star.
        text = QStringLiteral("*") + cfg.customEventTexts.value(k);
    }
    cacheStore(eventTextCache, n, text, ticket);
    return text;
}

QString ZuvivEvent::getPartText(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(partTextCache, n, text, ticket))
        return text;
    // Returns before the store, so the empty text is not kept and the flag is read again at the
    // next call.
    if (!hasPart(n))
        return QString();
    text = QString::number(getOther1(n));
    cacheStore(partTextCache, n, text, ticket);
    return text;
}

// Builds the text from the part's description followed by that of the unit. A part "Склад" and a
// zone "Окно" give "Склад (Окно)"; relays stand in angle brackets and readers in square ones.
QString ZuvivEvent::getDescr(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(descrCache, n, text, ticket))
        return text;
    text.clear();
    const PkuConfig &cfg = console ? console->config : emptyConfig;
    if (hasPart(n)) {
        const quint16 p = getOther1(n);
        // Asks with contains, so an entry in the main table wins even when its description is
        // empty.
        if (cfg.partDescriptions.contains(p))
            text = cfg.partDescriptions.value(p);
        else
            text = cfg.partDescriptionsExtra.value(p);
        if (!text.isEmpty())
            text += QLatin1Char(' ');
    }
    const quint8 d = getDev(n);
    const quint8 u = getUnit(n);
    // Device 0 is the console itself; its own description is used only when no part has given a
    // text.
    if (d == 0) {
        if (text.isEmpty())
            text =
                QStringLiteral("Пульт %1: %2")
                    .arg(cfg.pkuVersion > 199 ? QStringLiteral("С2000М") : QStringLiteral("С2000"),
                         cfg.pkuDescription);
    } else if (u == 0) {
        if (text.isEmpty())
            text = cfg.deviceDescriptions.value(d);
    } else {
        const quint16 key = quint16(d * 256 + u);
        // The order of the tests matters: the first that holds decides the form, even if the
        // event's class has several of these bits.
        if (isClassBit3Off(n)) {
            const QString z = cfg.shDescriptions.value(key);
            if (!z.isEmpty())
                text += QStringLiteral("(%1)").arg(z);
        } else if (isClassBit3On(n)) {
            // Without a part text the device's description goes into the brackets, since the
            // relay's name alone would not say where it is.
            const QString r =
                text.isEmpty() ? cfg.deviceDescriptions.value(d) : cfg.relayDescriptions.value(key);
            if (!r.isEmpty())
                text += QStringLiteral("<%1> ").arg(r);
            // For a relay this field holds a program number, shown after the program's name; 0
            // means there is none.
            const quint16 q = getOther2(n);
            if (q != 0)
                text += QStringLiteral("%1 (%2)").arg(relayPrograms.value(q)).arg(q);
        } else if (isClassBit5(n)) {
            const QString rd = cfg.readerDescriptions.value(key);
            if (!rd.isEmpty())
                text += QStringLiteral("[%1]").arg(rd);
        }
        // Removes the blank left behind the part or the relay name and folds runs of blanks inside
        // the descriptions.
        text = text.simplified();
        if (text.isEmpty())
            text = cfg.deviceDescriptions.value(d);
    }
    cacheStore(descrCache, n, text, ticket);
    return text;
}

// Device 3 with unit 5 gives "ШС 3/5" for a zone and plain "3/5" when no class applies; unit 0
// gives "Пр 3", and device 0 with it "ПКУ".
QString ZuvivEvent::getAddr(int n)
{
    QString text;
    CacheTicket ticket;
    if (cacheLookup(addrCache, n, text, ticket))
        return text;
    const quint8 d = getDev(n);
    const quint8 u = getUnit(n);
    ShortText built;
    // The flag hides the unit number even when the record has one.
    if ((fFlags.readRecord(n) & JournalFlag::WholeDevice) || u == 0) {
        if (d == 0)
            built.put(u"ПКУ");
        else
            built.put(u"Пр ").putNumber(d);
    } else {
        if (isClassBit3Off(n))
            built.put(u"ШС ");
        else if (isClassBit3On(n))
            built.put(u"Рл ");
        else if (isClassBit5(n))
            built.put(u"Сч ");
        built.putNumber(d).put(u"/").putNumber(u);
    }
    text = built.text();
    cacheStore(addrCache, n, text, ticket);
    return text;
}

qint64 ZuvivEvent::readStamp(qint32 slot)
{
    return fTimeStamp.readRecord(slot);
}

qint64 ZuvivEvent::getTimeStamp()
{
    return readStamp(0);
}

qint64 ZuvivEvent::getStamp8()
{
    return readStamp(1);
}

qint64 ZuvivEvent::getStamp16()
{
    return readStamp(2);
}

namespace {
// Record n of one holder into out (zeros where the file has none), under the holder's lock.
template <typename T>
void copyRecord(FileBase<T> &holder, int n, char *out)
{
    QMutexLocker lock(&holder.mutex);
    if (holder.file.isOpen())
        holder.readBytesLocked(qint64(n) * holder.width, out, holder.width);
}
} // namespace

// Packs the fields at fixed offsets: two date-times of 4 bytes, four single bytes from 8 on, two
// 2-byte numbers at 12 and 14. writeBlock and readPacked use the same layout, so a change has to
// be made in all three.
QByteArray ZuvivEvent::readBlock(int n)
{
    QByteArray block(16, '\0');
    if (n < 0)
        return block;
    char *out = block.data();
    // Held over the count check and the eight reads, so the record cannot be emptied or rewritten
    // between two of its fields.
    QMutexLocker lock(journalLock());
    if (n >= countedRecords())
        return block;
    copyRecord(fCDate, n, out);
    copyRecord(fDate, n, out + 4);
    copyRecord(fFlags, n, out + 8);
    copyRecord(fEvent, n, out + 9);
    copyRecord(fDevice, n, out + 10);
    copyRecord(fUnit, n, out + 11);
    copyRecord(fOther1, n, out + 12);
    copyRecord(fOther2, n, out + 14);
    return block;
}

// Field i goes to byte i * stride + offset: with a stride of 16, the flags of record 2 land at
// byte 40. The field array has to hold at least count * width bytes, since nothing here checks it.
void ZuvivEvent::spread(char *out, int stride, int offset, const QByteArray &field, int width,
                        int count)
{
    const char *in = field.constData();
    for (int i = 0; i < count; ++i)
        std::memcpy(out + qint64(i) * stride + offset, in + qint64(i) * width, size_t(width));
}

// A journal whose records carry more than the 16 bytes reads them one by one unless it reads
// its own part of a range itself (as the server's event journal does).
QByteArray ZuvivEvent::readBlocks(int first, int count)
{
    const int stride = recordSize();
    if (stride == 16)
        return readPacked(first, count, stride);
    QByteArray out;
    if (count <= 0)
        return out;
    out.reserve(qint64(count) * stride);
    // Counts in 64 bits because first + count can pass the largest int; indexes outside the int
    // range give zero records, so the result keeps its full length.
    for (qint64 n = first; n < qint64(first) + count; ++n)
        out += n < 0 || n > std::numeric_limits<int>::max() ? QByteArray(stride, '\0')
                                                            : readBlock(int(n));
    return out;
}

// Records before 0 do not exist: they read as zero bytes, as readBlock gives them. Bytes
// 16 … stride - 1 of each record are left zero for the caller.
QByteArray ZuvivEvent::readPacked(int first, int count, int stride, qint32 *counted)
{
    // Set before the early returns, so the caller never reads an unset number.
    if (counted)
        *counted = 0;
    if (count <= 0)
        return {};
    QByteArray out(qint64(count) * stride, '\0');
    // From -3 with a count of 5, three records are skipped: they stay zero, and reading starts at
    // record 0 for the remaining two, three strides into the output.
    const int skip = negativePart(first, count);
    count -= skip;
    if (count <= 0)
        return out;
    first += skip;
    char *packed = out.data() + qint64(skip) * stride;
    // The limit and the eight reads fall under one lock, so the columns belong to the same
    // records.
    QMutexLocker lock(journalLock());
    const qint32 limit = countedRecords();
    if (counted)
        *counted = limit;
    if (first >= limit)
        return out;
    // With 10 records counted, a read of 5 from 8 is cut to 2; the remaining three stay zero.
    count = int(qMin<qint64>(count, qint64(limit) - first));
    spread(packed, stride, 0, fCDate.readBlock(first, count), 4, count);
    spread(packed, stride, 4, fDate.readBlock(first, count), 4, count);
    spread(packed, stride, 8, fFlags.readBlock(first, count), 1, count);
    spread(packed, stride, 9, fEvent.readBlock(first, count), 1, count);
    spread(packed, stride, 10, fDevice.readBlock(first, count), 1, count);
    spread(packed, stride, 11, fUnit.readBlock(first, count), 1, count);
    spread(packed, stride, 12, fOther1.readBlock(first, count), 2, count);
    spread(packed, stride, 14, fOther2.readBlock(first, count), 2, count);
    return out;
}

// Overwrites an existing record or adds the next one. Both locks are needed: the append lock keeps
// out an append that is between its steps, the journal lock keeps out block readers.
bool ZuvivEvent::writeBlock(int n, const QByteArray &block)
{
    QMutexLocker append(appendLock());
    QMutexLocker lock(journalLock());
    // n comes from a peer: only an existing record or the next one, never a hole.
    if (n < 0 || n > countedRecords())
        return false;
    bool ok = true;
    auto piece = [&](auto &holder, int offset) {
        // Past the end of a short block this is empty and the field is left alone: a block of 12
        // bytes does not touch the two numbers at 12 and 14.
        const QByteArray bytes = block.mid(offset, holder.width);
        if (!bytes.isEmpty())
            ok = holder.writeRaw(n, bytes) && ok;
    };
    piece(fCDate, 0);
    piece(fDate, 4);
    piece(fFlags, 8);
    piece(fDevice, 10);
    piece(fUnit, 11);
    piece(fOther1, 12);
    piece(fOther2, 14);
    piece(fEvent, 9); // last: the count follows the event file
    if (ok) {
        // A record past a cut the disk refused counts again once it is written anew.
        QMutexLocker eventLock(&fEvent.mutex);
        // Moves the boundary one record on: with 12 records in the event file and unconfirmed at
        // 10, writing record 10 makes it 11, and writing record 11 clears it.
        if (unconfirmed >= 0 && n == unconfirmed)
            unconfirmed = n + 1 < fEvent.countLocked() ? n + 1 : -1;
    }
    return ok;
}

// Covers the eight record files; the stamp file is not among them.
void ZuvivEvent::flush()
{
    QMutexLocker lock(journalLock());
    fCDate.flush();
    fDate.flush();
    fFlags.flush();
    fEvent.flush();
    fDevice.flush();
    fUnit.flush();
    fOther1.flush();
    fOther2.flush();
}

// The append lock comes first because an append lets go of the journal lock during its sync;
// without it the files could be emptied between a record's fields and its event byte. The stamp
// file is left alone, so the creation stamp outlives the records.
void ZuvivEvent::truncate()
{
    QMutexLocker append(appendLock());
    QMutexLocker lock(journalLock());
    fCDate.truncate();
    fDate.truncate();
    fFlags.truncate();
    fEvent.truncate();
    fDevice.truncate();
    fUnit.truncate();
    fOther1.truncate();
    fOther2.truncate();
    {
        QMutexLocker eventLock(&fEvent.mutex);
        // With the event file emptied, an old boundary would wrongly hide records added later.
        unconfirmed = -1;
    }
    QMutexLocker cacheLocker(cacheLock());
    dropCachesLocked();
}

// The look-ups would otherwise go on answering with the texts of removed records after their
// indexes are given out again.
void ZuvivEvent::dropCachesLocked()
{
    ++cacheGeneration; // a text being computed for a record now gone is not kept
    kindValueCache.clear();
    kindCache.clear();
    cDateTextCache.clear();
    cTimeTextCache.clear();
    dateTextCache.clear();
    timeTextCache.clear();
    eventTextCache.clear();
    partTextCache.clear();
    descrCache.clear();
    addrCache.clear();
    classIndex = -1;
    classValue = 0;
}

// The sum of the field widths, 4 + 4 + 1 + 1 + 1 + 1 + 2 + 2. readBlocks takes its fast path only
// for this size, so a derived journal with longer records has to override this together with its
// block reading.
int ZuvivEvent::recordSize()
{
    return 16;
}
