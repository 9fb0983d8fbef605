#pragma once

#include "journaltesthelpers.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QtEndian>

// Shared by the merged journal tests: console records with chosen reception times and event
// codes, and a plain model of the merge rule to compare the index files with.
namespace mergedtest {

// Reception times that tie often and cross the sign bit.
inline quint32 randomTime(QRandomGenerator &rng)
{
    static const quint32 pool[] = {0u, 1u, 5u, 5u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                                   0xFFFFFFFFu};
    if (rng.bounded(4) == 0)
        return rng.generate();
    return pool[rng.bounded(int(std::size(pool)))];
}

// 18-byte event record as the server sends it.
inline QByteArray eventWith(quint32 cdate, quint8 event, int i)
{
    return journaltest::eventRecord(cdate, 0x20000000u + quint32(i), quint8(i & 0x3F), event,
                                    quint8(i % 127 + 1), quint8(i % 63), quint16(1000 + i),
                                    quint16(2000 + i), quint16(i % 7));
}

// 34-byte alarm record: the packed record and the alarm columns.
inline QByteArray alarmWith(quint32 cdate, quint8 event, int i)
{
    QByteArray columns(18, '\0');
    columns[0] = char(0x0F);
    columns[1] = char(i + 1);
    qToLittleEndian<quint16>(quint16(10 + i), columns.data() + 2);
    qToLittleEndian<quint16>(quint16(20 + i), columns.data() + 4);
    qToLittleEndian<quint32>(0x30000000u + quint32(i), columns.data() + 6);
    qToLittleEndian<quint32>(0x40000000u + quint32(i), columns.data() + 10);
    qToLittleEndian<quint16>(1, columns.data() + 14);
    qToLittleEndian<quint16>(2, columns.data() + 16);
    return eventWith(cdate, event, i).left(16) + columns;
}

// What one console journal holds, as the reference sees it.
struct RefConsole
{
    QList<quint32> times;
    QList<quint8> events;
};

// The index as the merge rule builds it, pass by pass.
struct RefIndex
{
    QList<quint16> keys;
    QList<quint32> records;
    QMap<quint16, quint32> counts;
    bool saved = false; // the last run wrote the counts file

    // False when a console shrank (the implementation then reorders).
    bool merge(const QMap<quint16, RefConsole> &registered, bool alarms)
    {
        saved = false;
        QMap<quint16, qint64> pending;
        for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
            const qint64 n = qint64(it->times.size()) - qint64(counts.value(it.key()));
            if (n < 0)
                return false;
            if (n > 0)
                pending.insert(it.key(), n);
        }
        if (pending.isEmpty())
            return true;
        while (!pending.isEmpty()) {
            bool have = false;
            quint16 best = 0;
            quint32 bestTime = 0;
            for (quint16 key : pending.keys()) {
                const quint32 i = counts[key];
                if (alarms && registered[key].events.at(i) == 0) {
                    ++counts[key];
                    if (--pending[key] == 0)
                        pending.remove(key);
                    continue;
                }
                const quint32 t = registered[key].times.at(i);
                if (!have || t <= bestTime) {
                    have = true;
                    best = key;
                    bestTime = t;
                }
            }
            if (have) {
                keys << best;
                records << counts[best];
                ++counts[best];
                if (--pending[best] == 0)
                    pending.remove(best);
            }
        }
        saved = true;
        return true;
    }

    // Whether a console never merged joins without a rebuild: every record it holds (but
    // those with event code 0 of an alarm journal) comes after the last entry in merge order.
    bool follows(quint16 key, const RefConsole &joining,
                 const QMap<quint16, RefConsole> &registered, bool alarms) const
    {
        if (keys.isEmpty())
            return true;
        if (!registered.contains(keys.last()))
            return false;
        const quint32 lastTime = registered[keys.last()].times.at(records.last());
        for (qsizetype i = 0; i < joining.times.size(); ++i) {
            if (alarms && joining.events.at(i) == 0)
                continue;
            const quint32 t = joining.times.at(i);
            if (t < lastTime || (t == lastTime && key > keys.last()))
                return false;
        }
        return true;
    }

    // Registration of a console by the rule: known to the counts, or empty, or following the
    // index, it joins as it is (count 0); else the index is rebuilt. True when it rebuilds.
    bool join(quint16 key, const QMap<quint16, RefConsole> &registered, bool alarms)
    {
        if (counts.contains(key))
            return false;
        const RefConsole &joining = registered[key];
        if (!joining.times.isEmpty() && !follows(key, joining, registered, alarms))
            return true;
        counts.insert(key, 0);
        return false;
    }

    void reorder(const QMap<quint16, RefConsole> &registered, bool alarms)
    {
        keys.clear();
        records.clear();
        counts.clear();
        merge(registered, alarms);
    }

    QByteArray keyBytes() const
    {
        QByteArray b;
        for (quint16 k : keys) {
            char raw[2];
            qToLittleEndian<quint16>(k, raw);
            b.append(raw, 2);
        }
        return b;
    }

    QByteArray recordBytes() const
    {
        QByteArray b;
        for (quint32 r : records) {
            char raw[4];
            qToLittleEndian<quint32>(r, raw);
            b.append(raw, 4);
        }
        return b;
    }
};

// A counts file with arbitrary content: container 0x85 around the payload.
inline QByteArray countsPayload(qint8 mark, const QMap<quint16, quint32> &counts)
{
    return journaltest::message([&](QDataStream &o) { o << mark << counts; });
}

} // namespace mergedtest
