#pragma once

#include "client/link/cachewriter.h"
#include "client/link/headroom.h"
#include "client/link/mergedjournal.h"
#include "server/journal/filebase.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

// The index of a merged journal and all that keeps it: the console journals registered by the
// console registry, the index files and counts, the merge on every console signal and the
// delayed reorder that rebuilds the index from nothing. Journal is the console journals'
// interface; Owner is the merged journal holding this: its signalUpdateEvents is emitted, its
// updateEvents receives the console journals' signals and its reorder the timer's.
template <class Journal, class Owner>
class MergedIndex
{
public:
    // What differs between the merged journals.
    struct Setup
    {
        QString keysFile;    // console key per entry
        QString recordsFile; // record number per entry in the console journal
        QString countsFile;  // records merged per console
        // Records with event code 0 count as merged without an entry (alarms).
        bool alarms = false;
        // A scan also signals once for every console it finds with nothing new.
        bool signalIdle = false;
        const char *source = ""; // log source of a failed index write
        QString writeFailure;
    };

    explicit MergedIndex(Owner *owner) : owner(owner)
    {
        reorderTimer.setSingleShot(true);
        reorderTimer.setInterval(1000);
        QObject::connect(&reorderTimer, &QTimer::timeout, owner, &Owner::reorder);
        removalTimer.setSingleShot(true);
        QObject::connect(&removalTimer, &QTimer::timeout, owner, [this] { takeOutRemoved(); });
        countsTimer.setSingleShot(true);
        QObject::connect(&countsTimer, &QTimer::timeout, owner, [this] { saveCountsNow(); });
    }

    ~MergedIndex()
    {
        for (Journal *journal : std::as_const(journals))
            QObject::disconnect(journal, nullptr, owner, nullptr);
        if (countsDirty)
            saveCountsNow();
        // Its delayed saves refer to it.
        CacheWriter::shared().drain();
    }

    MergedIndex(const MergedIndex &) = delete;
    MergedIndex &operator=(const MergedIndex &) = delete;

    // Opens the index files in folder, which must exist. Without its index the merged journal
    // cannot work at all: a failure here ends the program.
    void open(const QString &folder, const Setup &how)
    {
        setup = how;
        forgetEntry();
        indexKeys.openFile(folder + QLatin1Char('/') + setup.keysFile, true);
        indexRecords.openFile(folder + QLatin1Char('/') + setup.recordsFile, true);
        countsPath = folder + QLatin1Char('/') + setup.countsFile;
        mergedjournal::loadCounts(countsPath, mergedCounts);
        // A crash between appending and saving the counts, or a damaged counts file, leaves an
        // index the counts do not describe: merging onto it would mix up records.
        if (!mergedjournal::indexConsistent(indexKeys, indexRecords, mergedCounts, setup.alarms))
            scheduleReorder();
        keepHeadroom();
    }

    Journal *journalOf(quint16 key) const { return journals.value(key, nullptr); }

    void addJournal(quint16 key, Journal *journal)
    {
        if (!journal || journals.contains(key))
            return;
        journals.insert(key, journal);
        forgetEntry();
        // Back before its entries were taken out: they are its own again, and a copy that
        // holds fewer records now is cut at the next merge.
        removed.remove(key);
        QObject::connect(journal, &Journal::signalUpdateEvents, owner, &Owner::updateEvents);
        // A journal deleted without being removed must not stay reachable.
        QObject::connect(journal, &QObject::destroyed, owner, [this, key, journal] {
            if (journals.value(key) == journal)
                removeJournal(key);
        });
        // While a reorder is pending it is placed when that has run.
        if (!mergedCounts.contains(key) && !reorderPending)
            join(key, journal);
    }

    void removeJournal(quint16 key)
    {
        const auto it = journals.constFind(key);
        if (it != journals.cend()) {
            QObject::disconnect(*it, nullptr, owner, nullptr);
            journals.remove(key);
            forgetEntry();
        }
        const auto count = mergedCounts.constFind(key);
        if (count == mergedCounts.cend())
            return;
        // Nothing of it in the index: nothing to take out. A pending reorder drops it.
        if (*count == 0) {
            mergedCounts.erase(count);
            return;
        }
        // Its entries read empty until they are taken out, after the reorder delay.
        if (reorderPending)
            return;
        removed.insert(key, -1);
        if (!removalTimer.isActive())
            removalTimer.start(reorderTimer.interval());
    }

    void updateEvents(ushort pkuAddr)
    {
        if (reorderPending)
            return;
        if (holds > 0) {
            // Merged once when the hold ends, with the last console that asked.
            heldUpdate = true;
            if (pkuAddr != 0 || heldAddr == 0)
                heldAddr = pkuAddr;
            return;
        }
        slotUpdateEvents(pkuAddr);
    }

    // While held, the console journals' signals only note that a merge is due; the last
    // release merges once for all of them. The link holds the merged journals over each run
    // of server messages, so a catch-up of many blocks merges, and the views follow, once per
    // run and not once per block.
    void hold() { ++holds; }
    void release()
    {
        if (holds <= 0 || --holds > 0 || !heldUpdate)
            return;
        heldUpdate = false;
        const ushort pkuAddr = std::exchange(heldAddr, ushort(0));
        if (!reorderPending)
            slotUpdateEvents(pkuAddr);
    }
    bool isHeld() const { return holds > 0; }

    void slotUpdateEvents(ushort pkuAddr)
    {
        if (reorderPending)
            return;
        // A run merges every registered console: the one asked for joining consoles too.
        joinsQueued = false;
        if (journals.isEmpty())
            return;
        // A copy: the receivers of the signals below may register or remove consoles.
        const QMap<quint16, Journal *> scan = journals;
        QList<mergedjournal::Pending> pending;
        QMap<quint16, qint64> shrunk;
        for (auto it = scan.cbegin(); it != scan.cend(); ++it) {
            const quint32 merged = mergedCounts.value(it.key());
            const qint32 n = qint32((*it)->getCount() - merged);
            if (n > 0)
                pending.append(mergedjournal::Pending{it.key(), *it, merged, n});
            else if (n < 0)
                shrunk.insert(it.key(), qint64((*it)->getCount()));
            else if (setup.signalIdle)
                emit owner->signalUpdateEvents(pkuAddr);
        }
        // A copy that shrank (emptied for another journal of the server, a block taken back)
        // has its entries past what it holds now taken out; the others stay as they are. The
        // views then lay out anew: rows went.
        if (!shrunk.isEmpty()) {
            if (!cutOut(shrunk))
                return;
            pkuAddr = 0;
            // At once, before anything is appended: the smaller count resets the views, which
            // would otherwise keep their selection on row numbers that now hold other records.
            emit owner->signalUpdateEvents(0);
        }
        if (pending.isEmpty() || reorderPending)
            return;
        // The counts must never run ahead of the index: without the whole index they stay
        // unsaved and the next start rebuilds. A failed save is reported by the container itself.
        forgetEntry();
        if (!mergedjournal::appendPending(pending, mergedCounts, indexKeys, indexRecords,
                                          setup.alarms, recordsRead)) {
            reportWriteFailure();
            // A piece the disk refused is a gap in the index, and the counts have run past
            // it: the index is built again (later, by the timer) rather than read with the gap.
            scheduleReorder();
        } else {
            writeFailing = false;
            countsChanged();
            keepHeadroom();
        }
        emit owner->signalUpdateEvents(pkuAddr);
    }

    void reorder()
    {
        ++rebuilds;
        reorderTimer.stop();
        removalTimer.stop();
        removed.clear();
        forgetEntry();
        mergedCounts.clear();
        indexKeys.truncate();
        indexRecords.truncate();
        headroom.forget();
        keepHeadroom();
        reorderPending = false;
        slotUpdateEvents(0);
    }

    // The console journal of entry n, or null.
    Journal *journalAt(int n)
    {
        keepEntry(n);
        return keptJournal;
    }
    // The record number of entry n in its console journal.
    int recordAt(int n)
    {
        keepEntry(n);
        return keptRecord;
    }
    quint32 count() { return quint32(indexKeys.count()); }

    // Calls f(journal, record number) for entry n, or gives empty.
    template <class R, class F>
    R forward(int n, R empty, F f)
    {
        Journal *journal = journalAt(n);
        if (!journal)
            return empty;
        return f(journal, recordAt(n));
    }

    // A console journal answers its own key and path whatever record it is asked about.
    quint16 numPKUAt(int n)
    {
        Journal *journal = journalAt(n);
        return journal ? journal->getNumPKU() : quint16(0);
    }

    QString pathAt(int n)
    {
        Journal *journal = journalAt(n);
        return journal ? journal->getPath() : QString();
    }

    // Also while consoles that left still have entries, or the records of consoles that joined
    // are still to merge: the index does not show the consoles as they are yet.
    bool isReorderPending() const { return reorderPending || joinsQueued || !removed.isEmpty(); }
    // Delay between a cause and the reorder it schedules; a scheduled one restarts.
    void setReorderDelay(int ms) { reorderTimer.setInterval(ms); }
    // Delay between a merge and the save of the counts it changed; 0 (the default) saves at
    // once. With a delay the merges meanwhile share one save: the index files are synced
    // first, so the counts on disk never cover entries the disk may not hold.
    void setCountsSaveDelay(int ms) { countsDelay = qMax(ms, 0); }
    // Saves counts still waiting for their delay. Delayed saves wait for the disk on the cache
    // writer's thread, since syncing the index during a catch-up held the window.
    void saveCountsNow()
    {
        countsTimer.stop();
        if (!countsDirty)
            return;
        countsDirty = false;
        if (countsDelay == 0) {
            mergedjournal::saveCounts(countsPath, mergedCounts);
            return;
        }
        const int keys = indexKeys.duplicateHandle();
        const int records = indexRecords.duplicateHandle();
        if (keys < 0 || records < 0) {
            for (int fd : {keys, records})
                if (fd >= 0)
                    ::close(fd);
            indexWriteFailed();
            return;
        }
        CacheWriter::shared().post([this, keys, records, path = countsPath,
                                    counts = mergedCounts, context = owner,
                                    generation = countsGeneration] {
            const bool synced = filebase::syncDescriptor(keys) && filebase::syncDescriptor(records);
            ::close(keys);
            ::close(records);
            if (synced) {
                QMutexLocker lock(&countsSaveMutex);
                if (generation == countsGeneration)
                    mergedjournal::saveCounts(path, counts);
                return;
            }
            // The index drains this writer before it goes, and its owner's end drops the call.
            QMetaObject::invokeMethod(context, [this] { indexWriteFailed(); },
                                      Qt::QueuedConnection);
        });
    }
    const mergedjournal::Counts &counts() const { return mergedCounts; }
    QList<quint16> keys() const { return journals.keys(); }
    // The work since the index was opened: console records read by merges and registrations,
    // and rebuilds from nothing.
    quint64 recordsReadCount() const { return recordsRead; }
    quint64 rebuildCount() const { return rebuilds; }
    // Entries taken out of the index for consoles that left or shrank.
    quint64 entriesCutCount() const { return entriesCut; }

private:
    // A console never merged: an empty copy (a console met for the first time, whose history
    // is still to come) and a copy whose records all come after the index's last entry merge
    // as records that arrive. Only older records must be placed among the entries, which takes
    // the rebuild.
    void join(quint16 key, Journal *journal)
    {
        const quint32 held = journal->getCount();
        if (held > 0 && !followsIndex(key, journal, held)) {
            scheduleReorder();
            return;
        }
        mergedCounts.insert(key, 0);
        if (held > 0 && !std::exchange(joinsQueued, true))
            QMetaObject::invokeMethod(owner, [this, key] {
                joinsQueued = false;
                updateEvents(key);
            }, Qt::QueuedConnection);
    }

    // Takes out the entries of a console that left (keep -1) or whose copy holds fewer records
    // than it merged (keep: the records it holds), the other entries keeping their places:
    // the index is rewritten from the first entry that goes, no console record is read.
    // False when the disk refused it (a rebuild is scheduled).
    bool cutOut(const QMap<quint16, qint64> &due)
    {
        forgetEntry();
        // Counts must not pass for the index while it is rewritten in place: none on disk
        // until it is whole (a crash meanwhile rebuilds at the next start), and saves of
        // counts from before are dropped.
        {
            QMutexLocker lock(&countsSaveMutex);
            ++countsGeneration;
            // A full disk refuses the new file; taking the old one away needs no room.
            if (!mergedjournal::saveCounts(countsPath, {}) && QFile::exists(countsPath) &&
                !QFile::remove(countsPath)) {
                lock.unlock();
                indexWriteFailed();
                return false;
            }
        }
        countsTimer.stop();
        countsDirty = true;
        const qint32 before = indexKeys.count();
        const bool whole = mergedjournal::cutEntries(indexKeys, indexRecords, due);
        entriesCut += quint64(qMax(before - indexKeys.count(), 0));
        for (auto it = due.cbegin(); it != due.cend(); ++it) {
            const auto count = mergedCounts.find(it.key());
            if (count == mergedCounts.end())
                continue;
            if (*it < 0)
                mergedCounts.erase(count);
            else
                *count = quint32(qMin<qint64>(*it, *count));
        }
        headroom.forget();
        keepHeadroom();
        if (!whole) {
            indexWriteFailed();
            return false;
        }
        countsChanged();
        return true;
    }

    void takeOutRemoved()
    {
        const QMap<quint16, qint64> due = std::exchange(removed, {});
        if (due.isEmpty() || reorderPending || !cutOut(due))
            return;
        emit owner->signalUpdateEvents(0);
    }

    // Whether every record of a console never merged comes after the index's last entry by
    // the merge order (later time, or the same time and a smaller key), so that appending
    // them is where a merge would place them. Records with event code 0 get no entry (alarms).
    bool followsIndex(quint16 key, Journal *journal, quint32 held)
    {
        const qint32 entries = indexKeys.count();
        if (entries == 0)
            return true;
        forgetEntry();
        const quint16 lastKey = indexKeys.readRecord16(entries - 1);
        Journal *last = journals.value(lastKey, nullptr);
        const quint32 lastRecord = indexRecords.readRecord32(entries - 1);
        // A copy that shrank and is not cut yet no longer holds the entry's record.
        if (!last || lastRecord >= last->getCount())
            return false;
        const quint32 lastTime = last->getCDate(int(lastRecord));
        for (quint32 i = 0; i < held; ++i) {
            ++recordsRead;
            if (setup.alarms && journal->getEvent(int(i)) == 0)
                continue;
            const quint32 time = journal->getCDate(int(i));
            if (time < lastTime || (time == lastTime && key > lastKey))
                return false;
        }
        return true;
    }

    // The entry last read: the views read several fields of one row in turn. Forgotten
    // whenever the index or the registered journals change.
    void keepEntry(int n)
    {
        if (entryKept && keptEntry == n)
            return;
        keptJournal = journals.value(indexKeys.readRecord16(n), nullptr);
        keptRecord = int(indexRecords.readRecord32(n));
        keptEntry = n;
        entryKept = true;
    }
    void forgetEntry() { entryKept = false; }

    // The alarm index keeps room for its next entries (see Headroom); the events index, which
    // grows with every event, does not.
    void keepHeadroom()
    {
        if (setup.alarms)
            headroom.keep(indexKeys.count(), indexKeys, indexRecords);
    }

    // The index may not hold what the counts would claim: rebuilt from the journals.
    void indexWriteFailed()
    {
        reportWriteFailure();
        // Counts of an index the disk left incomplete must not be saved, not even at the end.
        countsDirty = false;
        countsTimer.stop();
        scheduleReorder();
    }

    // One critical line per run of failures, naming the file and the error (a file of the
    // cache: the window's warning stands for it).
    void reportWriteFailure()
    {
        if (std::exchange(writeFailing, true))
            return;
        int error = 0;
        QString file = indexKeys.file.fileName();
        {
            QMutexLocker lock(&indexKeys.mutex);
            error = indexKeys.lastErrno;
        }
        if (error == 0) {
            QMutexLocker lock(&indexRecords.mutex);
            error = indexRecords.lastErrno;
            file = indexRecords.file.fileName();
        }
        qCritical("[%s] %s: %s: %s", setup.source, qUtf8Printable(setup.writeFailure),
                  qUtf8Printable(file), std::strerror(error == 0 ? EIO : error));
    }

    void countsChanged()
    {
        countsDirty = true;
        if (countsDelay == 0)
            saveCountsNow();
        else if (!countsTimer.isActive())
            countsTimer.start(countsDelay);
    }

    void scheduleReorder()
    {
        if (reorderPending)
            return;
        reorderPending = true;
        reorderTimer.start();
    }

    Owner *const owner;
    Setup setup;
    bool reorderPending = false;
    QMap<quint16, Journal *> journals;
    mergedjournal::Counts mergedCounts;
    FileBase<quint16> indexKeys;
    FileBase<quint32> indexRecords;
    bool entryKept = false;
    int keptEntry = 0;
    Journal *keptJournal = nullptr;
    int keptRecord = 0;
    QString countsPath;
    QTimer reorderTimer;
    int holds = 0;
    bool heldUpdate = false;
    ushort heldAddr = 0;
    int countsDelay = 0;
    bool countsDirty = false;
    QTimer countsTimer;
    Headroom headroom;
    bool writeFailing = false;
    quint64 recordsRead = 0;
    quint64 rebuilds = 0;
    quint64 entriesCut = 0;
    bool joinsQueued = false;
    QMap<quint16, qint64> removed; // consoles that left with entries, taken out by the timer
    QTimer removalTimer;
    // Guards the counts file against delayed saves from before an index rewrite.
    QMutex countsSaveMutex;
    quint64 countsGeneration = 0;
};

// The record reads of ZuvivIEvent as X(type, name, empty).
#define MERGED_EVENT_READS(X)                                                                      \
    X(bool, isClassBit0, false)                                                                    \
    X(bool, hasZone, false)                                                                        \
    X(bool, isClassBit3Off, false)                                                                 \
    X(bool, isClassBit3On, false)                                                                  \
    X(bool, isClassBit5, false)                                                                    \
    X(bool, hasPart, false)                                                                        \
    X(bool, isFlagBit3, false)                                                                     \
    X(bool, isFlagBit4, false)                                                                     \
    X(bool, isFlagBit3or4, false)                                                                  \
    X(bool, isFlagBit5, false)                                                                     \
    X(bool, isFlagBit7, false)                                                                     \
    X(bool, isFlagBit6, false)                                                                     \
    X(quint8, getKind, quint8(0))                                                                  \
    X(quint32, getCDate, 0u)                                                                       \
    X(quint32, getDate, 0u)                                                                        \
    X(quint8, getEvent, quint8(0))                                                                 \
    X(quint8, getKindValue, quint8(0))                                                             \
    X(quint8, getEventClass, quint8(0))                                                            \
    X(quint8, getDev, quint8(0))                                                                   \
    X(quint8, getUnit, quint8(0))                                                                  \
    X(quint16, getDevUnit, quint16(0))                                                             \
    X(quint16, getPart, quint16(0))                                                                \
    X(quint16, getOther1, quint16(0))                                                              \
    X(quint16, getOther2, quint16(0))                                                              \
    X(QString, getCDateText, QString())                                                            \
    X(QString, getCTimeText, QString())                                                            \
    X(QString, getDateText, QString())                                                             \
    X(QString, getTimeText, QString())                                                             \
    X(QString, getEventText, QString())                                                            \
    X(QString, getPartText, QString())                                                             \
    X(QString, getDescr, QString())                                                                \
    X(QString, getAddr, QString())

// Inside a merged journal class with a MergedIndex member mergedIndex: read `name` of entry n
// is the read of the console record behind it, or empty.
#define MERGED_FORWARD_READ(R, name, empty)                                                        \
    R name(int n) override                                                                         \
    {                                                                                              \
        return mergedIndex.forward<R>(n, empty, [](auto *j, int i) { return j->name(i); });        \
    }
