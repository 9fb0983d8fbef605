#include "client/link/mergedjournal.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <vector>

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

namespace {

// Without records to pass over, each pass is the smallest of the consoles' next records: a heap
// of the consoles gives the same order as the scan of every console per record, at log(consoles)
// instead of consoles per record.
bool appendByHeap(QList<Pending> &pending, Counts &counts, IndexWriter &writer)
{
    // Ordered so that the front is the winner: smaller time, then larger key.
    const auto later = [&](qsizetype a, qsizetype b) {
        const Pending &x = pending.at(a);
        const Pending &y = pending.at(b);
        return x.time != y.time ? x.time > y.time : x.key < y.key;
    };
    std::vector<qsizetype> heap;
    heap.reserve(size_t(pending.size()));
    for (qsizetype k = 0; k < pending.size(); ++k) {
        if (pending.at(k).left > 0) {
            readNext(pending[k], false);
            heap.push_back(k);
        } else {
            counts[pending.at(k).key] = pending.at(k).next;
        }
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Pending &w = pending[heap.back()];
        writer.append(w.key, w.next);
        ++w.next;
        if (--w.left > 0) {
            readNext(w, false);
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            counts[w.key] = w.next;
            heap.pop_back();
        }
    }
    pending.clear();
    return writer.finish();
}

} // namespace

bool appendPending(QList<Pending> &pending, Counts &counts, FileBase<quint16> &keys,
                   FileBase<quint32> &records, bool skipZero)
{
    IndexWriter writer(keys, records);
    if (!skipZero)
        return appendByHeap(pending, counts, writer);
    for (Pending &p : pending)
        readNext(p, skipZero);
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
