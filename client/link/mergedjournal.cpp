#include "client/link/mergedjournal.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>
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

namespace {

// Calls f(entry, key, record) for the first `entries` index entries in order, both files read
// `piece` entries at a time. False when a piece reads short or f returns false.
template <class F>
bool forEachEntry(FileBase<quint16> &keys, FileBase<quint32> &records, qint32 entries,
                  qint32 piece, F &&f)
{
    for (qint32 at = 0; at < entries; at += piece) {
        const qint32 n = qMin(piece, entries - at);
        const QByteArray k = keys.readBlock(at, n);
        const QByteArray r = records.readBlock(at, n);
        if (k.size() != qsizetype(n) * 2 || r.size() != qsizetype(n) * 4)
            return false;
        const auto *kp = reinterpret_cast<const uchar *>(k.constData());
        const auto *rp = reinterpret_cast<const uchar *>(r.constData());
        for (qint32 i = 0; i < n; ++i) {
            if (!f(at + i, qFromLittleEndian<quint16>(kp + 2 * qsizetype(i)),
                   qFromLittleEndian<quint32>(rp + 4 * qsizetype(i))))
                return false;
        }
    }
    return true;
}

} // namespace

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
    struct Seen
    {
        quint32 entries = 0;
        quint32 last = 0;
    };
    // One slot per possible key: a start over millions of entries must not pay a tree look-up
    // for each of them.
    std::vector<Seen> seen(size_t(std::numeric_limits<quint16>::max()) + 1);
    // Read in pieces, so the check never holds the whole index in memory at once.
    const bool rising = forEachEntry(keys, records, entries, 1 << 20,
                                     [&](qint32, quint16 key, quint32 record) {
        Seen &s = seen[key];
        // A console's entries name its records in rising order: an index rewritten in part by
        // a crash names some twice.
        if (s.entries > 0 && record <= s.last)
            return false;
        ++s.entries;
        s.last = record;
        return true;
    });
    if (!rising)
        return false;
    for (size_t key = 0; key < seen.size(); ++key) {
        const Seen &s = seen[key];
        if (s.entries == 0)
            continue;
        const auto count = counts.constFind(quint16(key));
        if (count == counts.cend())
            return false;
        if (alarms) {
            if (s.entries > *count || s.last >= *count)
                return false;
        } else if (s.entries != *count || s.last != *count - 1) {
            return false;
        }
    }
    if (!alarms) {
        // A console merged but without entries must have merged nothing.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (*it != 0 && seen[it.key()].entries == 0)
                return false;
    }
    return true;
}

namespace {

// One piece of the index: entries buffered and written without a flush.
class IndexWriter
{
public:
    // Writes from entry `from` on, the end of the index by default.
    IndexWriter(FileBase<quint16> &keys, FileBase<quint32> &records, qint64 from = -1)
        : keys(keys), records(records), first(from < 0 ? keys.count() : from)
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

    qint64 end() const { return first + keyBuf.size() / 2; }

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

// The passes are simulated rather than run: a console standing on a run of z records with
// event code 0 at the start of pass P passes one of them in each of the next z passes and is a
// candidate again from pass P + z on. The candidates wait in a heap (smaller time, then larger
// key on top), the consoles inside such a run in a second heap by the pass they come back, and
// passes without a candidate are jumped over: log(consoles) per record instead of consoles.
bool appendPending(QList<Pending> &pending, Counts &counts, FileBase<quint16> &keys,
                   FileBase<quint32> &records, bool skipZero, quint64 &read)
{
    IndexWriter writer(keys, records);
    // Reads from record next on, past the records with event code 0 (skipZero): how many it
    // passed; false when the console has nothing left.
    const auto standOn = [&](Pending &p, quint64 &passed) {
        passed = 0;
        while (p.left > 0) {
            ++read;
            if (skipZero && p.journal->getEvent(int(p.next)) == 0) {
                ++passed;
                ++p.next;
                --p.left;
                continue;
            }
            p.time = p.journal->getCDate(int(p.next));
            return true;
        }
        counts[p.key] = p.next;
        return false;
    };
    const auto later = [&](qsizetype a, qsizetype b) {
        const Pending &x = pending.at(a);
        const Pending &y = pending.at(b);
        return x.time != y.time ? x.time > y.time : x.key < y.key;
    };
    struct Back
    {
        quint64 pass;
        qsizetype k;
    };
    const auto backLater = [](const Back &a, const Back &b) { return a.pass > b.pass; };
    std::vector<qsizetype> heap;
    std::vector<Back> away;
    heap.reserve(size_t(pending.size()));
    // The console stands on its next record at the start of pass.
    const auto place = [&](qsizetype k, quint64 pass) {
        quint64 passed = 0;
        if (!standOn(pending[k], passed))
            return;
        if (passed == 0) {
            heap.push_back(k);
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            away.push_back({pass + passed, k});
            std::push_heap(away.begin(), away.end(), backLater);
        }
    };
    for (qsizetype k = 0; k < pending.size(); ++k)
        place(k, 0);
    for (quint64 pass = 0; !heap.empty() || !away.empty(); ++pass) {
        if (heap.empty())
            pass = away.front().pass;
        while (!away.empty() && away.front().pass <= pass) {
            std::pop_heap(away.begin(), away.end(), backLater);
            heap.push_back(away.back().k);
            std::push_heap(heap.begin(), heap.end(), later);
            away.pop_back();
        }
        std::pop_heap(heap.begin(), heap.end(), later);
        const qsizetype k = heap.back();
        heap.pop_back();
        Pending &w = pending[k];
        writer.append(w.key, w.next);
        ++w.next;
        --w.left;
        place(k, pass + 1);
    }
    pending.clear();
    return writer.finish();
}

bool cutEntries(FileBase<quint16> &keys, FileBase<quint32> &records,
                const QMap<quint16, qint64> &cuts)
{
    const auto goes = [&](quint16 key, quint32 record) {
        const auto it = cuts.constFind(key);
        return it != cuts.cend() && (*it < 0 || qint64(record) >= *it);
    };
    std::optional<IndexWriter> writer;
    // Entries are read a piece ahead of where they are written back, never overwritten
    // before they are read.
    const bool read = forEachEntry(keys, records, keys.count(), 65536,
                                   [&](qint32 entry, quint16 key, quint32 record) {
        if (goes(key, record)) {
            if (!writer)
                writer.emplace(keys, records, entry);
        } else if (writer) {
            writer->append(key, record);
        }
        return true;
    });
    if (!read)
        return false;
    if (!writer)
        return true;
    const qint64 kept = writer->end();
    bool ok = writer->finish();
    ok = keys.cutTo(qint32(kept)) && ok;
    ok = records.cutTo(qint32(kept)) && ok;
    return ok;
}

} // namespace mergedjournal
