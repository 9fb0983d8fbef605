#pragma once

#include "client/link/mergedjournalbase.h"
#include "server/journal/zuvivievents.h"

#include <QString>

// The one event journal of the whole operator program: the event journals of all consoles of
// all servers in the order of reception, as an index in "<program folder>/Cache/Events":
// "NumPKU.bin" (console key per merged record), "NumData.bin" (its record number there) and
// "NumDPKU.bin" (records merged per console). Every record read goes to the console's journal.
class ZuvivCEvents : public MergedJournalBase<ZuvivIEvents, ZuvivCEvents>
{
    Q_OBJECT

public:
    explicit ZuvivCEvents(QObject *parent = nullptr);
    ~ZuvivCEvents() override;

    // The console journal registered under the key, or null.
    ZuvivIEvents *journalOf(quint16 key) const { return mergedIndex.journalOf(key); }

    MERGED_FORWARD_READ(QString, getUser, QString())
    MERGED_FORWARD_READ(QString, getZoneName, QString())
    MERGED_EVENT_READS(MERGED_FORWARD_READ)

public slots:
    void slotUpdateEvents(ushort pkuAddr) { mergedIndex.slotUpdateEvents(pkuAddr); }
    void reorder() { mergedIndex.reorder(); }
};
