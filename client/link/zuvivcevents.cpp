#include "client/link/zuvivcevents.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace mergedjournal {

bool loadCounts(const QString &path, Counts &counts)
{
    counts.clear();
    if (!QFile::exists(path))
        return false;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::TypeMergedState, payload, stamp) == 0)
        return false;
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in))
        return false;
    Counts read;
    if (!checkedstream::read(in, read))
        return false;
    counts = read;
    return true;
}

bool saveCounts(const QString &path, const Counts &counts)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12) << counts;
    return bindata::saveBinFile(path, bindata::TypeMergedState, payload, 0) > 0;
}

bool indexConsistent(FileBase<quint16> &keys, FileBase<quint32> &records, const Counts &counts,
                     bool alarms)
{
    qint64 keyBytes = 0;
    qint64 recordBytes = 0;
    {
        QMutexLocker lock(&keys.mutex);
        keyBytes = keys.size;
    }
    {
        QMutexLocker lock(&records.mutex);
        recordBytes = records.size;
    }
    // A piece of an entry is what a crash in the middle of a write leaves.
    if (keyBytes % 2 != 0 || recordBytes % 4 != 0 || keyBytes / 2 != recordBytes / 4)
        return false;
    const qint32 entries = keys.count();
    if (qint64(entries) != keyBytes / 2)
        return false;
    const QByteArray k = keys.readBlock(0, entries);
    const QByteArray r = records.readBlock(0, entries);
    struct Seen
    {
        quint32 entries = 0;
        quint32 last = 0;
    };
    QMap<quint16, Seen> seen;
    const auto *kp = reinterpret_cast<const uchar *>(k.constData());
    const auto *rp = reinterpret_cast<const uchar *>(r.constData());
    for (qint32 i = 0; i < entries; ++i) {
        Seen &s = seen[qFromLittleEndian<quint16>(kp + 2 * qint64(i))];
        ++s.entries;
        s.last = qFromLittleEndian<quint32>(rp + 4 * qint64(i));
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const auto count = counts.constFind(it.key());
        if (count == counts.cend())
            return false;
        if (alarms) {
            if (it->entries > *count || it->last >= *count)
                return false;
        } else if (it->entries != *count || it->last != *count - 1) {
            return false;
        }
    }
    if (!alarms) {
        // A console merged but without entries must have merged nothing.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (*it != 0 && !seen.contains(it.key()))
                return false;
    }
    return true;
}

namespace {

void readNext(Pending &p, bool skipZero)
{
    p.time = p.journal->getCDate(int(p.next));
    p.event = skipZero ? p.journal->getEvent(int(p.next)) : 1;
}

// One piece of the index: entries buffered and written without a flush.
class IndexWriter
{
public:
    IndexWriter(FileBase<quint16> &keys, FileBase<quint32> &records)
        : keys(keys), records(records), first(keys.count())
    {
        keyBuf.reserve(piece * 2);
        recordBuf.reserve(piece * 4);
    }

    void append(quint16 key, quint32 record)
    {
        uchar raw[4];
        qToLittleEndian<quint16>(key, raw);
        keyBuf.append(reinterpret_cast<const char *>(raw), 2);
        qToLittleEndian<quint32>(record, raw);
        recordBuf.append(reinterpret_cast<const char *>(raw), 4);
        if (keyBuf.size() >= piece * 2)
            write();
    }

    bool finish()
    {
        write();
        ok = keys.flush() && ok;
        ok = records.flush() && ok;
        return ok;
    }

private:
    static constexpr qsizetype piece = 65536;

    void write()
    {
        if (keyBuf.isEmpty())
            return;
        ok = keys.writeBytes(qint64(first) * 2, keyBuf) && ok;
        ok = records.writeBytes(qint64(first) * 4, recordBuf) && ok;
        first += qint64(keyBuf.size() / 2);
        keyBuf.clear();
        recordBuf.clear();
    }

    FileBase<quint16> &keys;
    FileBase<quint32> &records;
    qint64 first;
    QByteArray keyBuf;
    QByteArray recordBuf;
    bool ok = true;
};

} // namespace

bool appendPending(QList<Pending> &pending, Counts &counts, FileBase<quint16> &keys,
                   FileBase<quint32> &records, bool skipZero)
{
    for (Pending &p : pending)
        readNext(p, skipZero);
    IndexWriter writer(keys, records);
    auto advance = [&](Pending &p) {
        ++p.next;
        if (--p.left > 0)
            readNext(p, skipZero);
    };
    while (!pending.isEmpty()) {
        qsizetype best = -1;
        for (qsizetype k = 0; k < pending.size(); ++k) {
            Pending &p = pending[k];
            if (skipZero && p.event == 0) {
                advance(p);
                continue;
            }
            // Ascending keys and <=: on equal times the larger key wins.
            if (best < 0 || p.time <= pending.at(best).time)
                best = k;
        }
        if (best >= 0) {
            Pending &w = pending[best];
            writer.append(w.key, w.next);
            advance(w);
        }
        pending.removeIf([&](const Pending &p) {
            if (p.left > 0)
                return false;
            counts[p.key] = p.next;
            return true;
        });
    }
    return writer.finish();
}

} // namespace mergedjournal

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
