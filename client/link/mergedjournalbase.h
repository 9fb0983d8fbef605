#pragma once

#include "client/link/mergedindex.h"
#include "client/link/mergedjournal.h"
#include "server/journal/zuvivievent.h"

#include <QList>
#include <QObject>
#include <QString>

// What the merged event and alarm journals have alike: the index over the console journals of
// interface Journal, its registration and merge entry points, and the journal operations a
// journal without records of its own answers. Self, the merged journal, opens the index with its
// own files, adds the record reads (MERGED_EVENT_READS and those of its interface) and declares
// the slots slotUpdateEvents and reorder (the index's timer calls Self::reorder).
template <class Journal, class Self>
class MergedJournalBase : public Journal
{
public:
    explicit MergedJournalBase(QObject *parent)
        : Journal(parent), mergedIndex(static_cast<Self *>(this))
    {
    }

    // Registration by the console registry.
    void addJournal(quint16 key, Journal *journal) { mergedIndex.addJournal(key, journal); }
    void removeJournal(quint16 key) { mergedIndex.removeJournal(key); }
    // Receiver of the console journals' signals: merges unless a reorder is pending.
    void updateEvents(ushort pkuAddr) { mergedIndex.updateEvents(pkuAddr); }
    // Merges put off while held (see MergedIndex::hold); the last release merges once.
    void holdMerges() { mergedIndex.hold(); }
    void releaseMerges() { mergedIndex.release(); }
    bool isMergeHeld() const { return mergedIndex.isHeld(); }
    void setCountsSaveDelay(int ms) { mergedIndex.setCountsSaveDelay(ms); }
    void saveCountsNow() { mergedIndex.saveCountsNow(); }

    // The console journal of merged record n, or null.
    Journal *journalAt(int n) { return mergedIndex.journalAt(n); }
    // The registered journal of a console, or null.
    Journal *journalOf(quint16 key) const { return mergedIndex.journalOf(key); }
    bool isReorderPending() const { return mergedIndex.isReorderPending(); }
    // Delay between a cause and the reorder it schedules (1000 ms); a scheduled one restarts.
    void setReorderDelay(int ms) { mergedIndex.setReorderDelay(ms); }
    const mergedjournal::Counts &counts() const { return mergedIndex.counts(); }
    // Console records read by merges and registrations since the index was opened, and the
    // rebuilds from nothing meanwhile: what merging has cost.
    quint64 recordsReadCount() const { return mergedIndex.recordsReadCount(); }
    quint64 rebuildCount() const { return mergedIndex.rebuildCount(); }
    quint64 entriesCutCount() const { return mergedIndex.entriesCutCount(); }
    QList<quint16> keys() const { return mergedIndex.keys(); }

    // Nothing is written to a merged journal: its records are its console journals'.
    QString openJournal(ZuvivData *, bool, quint16) override { return {}; }
    quint32 addEvent(const JournalRecord &) override { return 0; }
    // The merged journal has no console of its own: 0 and empty; the record forms name the
    // console of merged record n.
    quint16 getNumPKU() override { return 0; }
    QString getPath() override { return {}; }
    quint16 getNumPKU(int n) { return mergedIndex.numPKUAt(n); }
    QString getPath(int n) { return mergedIndex.pathAt(n); }
    quint32 getCount() override { return mergedIndex.count(); }
    qint64 getTimeStamp() override { return 0; }

protected:
    MergedIndex<Journal, Self> mergedIndex;
};
