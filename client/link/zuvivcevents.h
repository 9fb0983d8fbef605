#pragma once

#include "client/link/mergedindex.h"
#include "client/link/mergedjournal.h"
#include "server/journal/zuvivievents.h"

#include <QList>
#include <QString>

// The one event journal of the whole operator program: the event journals of all consoles of
// all servers in the order of reception, as an index in "<program folder>/Cache/Events":
// "NumPKU.bin" (console key per merged record), "NumData.bin" (its record number there) and
// "NumDPKU.bin" (records merged per console). Every record read goes to the console's journal.
class ZuvivCEvents : public ZuvivIEvents
{
    Q_OBJECT

public:
    explicit ZuvivCEvents(QObject *parent = nullptr);
    ~ZuvivCEvents() override;

    // Registration by the console registry.
    void addJournal(quint16 key, ZuvivIEvents *journal);
    void removeJournal(quint16 key);
    // Receiver of the console journals' signals: merges unless a reorder is pending.
    void updateEvents(ushort pkuAddr);

    // The console journal of merged record n, or null.
    ZuvivIEvents *journalAt(int n) { return mergedIndex.journalAt(n); }
    bool isReorderPending() const { return mergedIndex.isReorderPending(); }
    // Delay between a cause and the reorder it schedules (1000 ms); a scheduled one restarts.
    void setReorderDelay(int ms) { mergedIndex.setReorderDelay(ms); }
    const mergedjournal::Counts &counts() const { return mergedIndex.counts(); }
    QList<quint16> keys() const { return mergedIndex.keys(); }
    // The console journal registered under the key, or null.
    ZuvivIEvents *journalOf(quint16 key) const { return mergedIndex.journalOf(key); }

    MERGED_FORWARD_READ(QString, getUser, QString())
    MERGED_FORWARD_READ(QString, getZoneName, QString())

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // The merged journal has no console of its own: 0 and empty; the record forms name the
    // console of merged record n.
    quint16 getNumPKU() override { return 0; }
    QString getPath() override { return {}; }
    quint16 getNumPKU(int n) { return mergedIndex.numPKUAt(n); }
    QString getPath(int n) { return mergedIndex.pathAt(n); }
    quint32 getCount() override { return mergedIndex.count(); }
    MERGED_EVENT_READS(MERGED_FORWARD_READ)
    qint64 getTimeStamp() override;

public slots:
    void slotUpdateEvents(ushort pkuAddr);
    void reorder();

private:
    MergedIndex<ZuvivIEvents, ZuvivCEvents> mergedIndex;
};
