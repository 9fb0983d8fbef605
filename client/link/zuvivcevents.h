#pragma once

#include "server/journal/filebase.h"
#include "server/journal/zuvivievents.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>

// What the two merged journals share: the counts file, the check of the index against the
// counts, and the merge run that appends the consoles' unmerged records to the index.
namespace mergedjournal {

using Counts = QMap<quint16, quint32>;

// The counts file: container 0x85, payload qint8 12 and the map. False leaves counts empty.
bool loadCounts(const QString &path, Counts &counts);
bool saveCounts(const QString &path, const Counts &counts);

// Whether the index files agree with the counts: the same number of entries in both, and per
// console as many entries as its count with the last naming count - 1 (events), or no more
// entries than the count with the last below it (alarms, whose records with event code 0 count
// without an entry). Entries of a key without a count disagree.
bool indexConsistent(FileBase<quint16> &keys, FileBase<quint32> &records, const Counts &counts,
                     bool alarms);

// One console with unmerged records.
struct Pending
{
    quint16 key = 0;
    ZuvivIEvent *journal = nullptr;
    quint32 next = 0;  // record number of its next unmerged record
    qint64 left = 0;   // unmerged records
    quint32 time = 0;  // reception time of record next
    quint8 event = 0;  // event code of record next (alarms only)
};

// Appends every pending record to the index, pass by pass: in each pass the smallest reception
// time (unsigned) wins, the larger key on equal times. With skipZero a console whose next record
// has event code 0 is passed over in that pass: the record counts as merged, without an entry.
// The entries are written in large pieces and flushed once; counts take the new merged counts.
// Returns false when the index could not be written whole.
bool appendPending(QList<Pending> &pending, Counts &counts, FileBase<quint16> &keys,
                   FileBase<quint32> &records, bool skipZero);

} // namespace mergedjournal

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
    ZuvivIEvents *journalAt(int n);
    bool isReorderPending() const { return reorderPending; }
    // Delay between a cause and the reorder it schedules (1000 ms); a scheduled one restarts.
    void setReorderDelay(int ms);
    const mergedjournal::Counts &counts() const { return mergedCounts; }
    QList<quint16> keys() const { return journals.keys(); }
    // The console journal registered under the key, or null.
    ZuvivIEvents *journalOf(quint16 key) const { return journals.value(key, nullptr); }

    QString getUser(int n) override;
    QString getZoneName(int n) override;

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // The merged journal has no console of its own: 0 and empty; the record forms name the
    // console of merged record n.
    quint16 getNumPKU() override { return 0; }
    QString getPath() override { return {}; }
    quint16 getNumPKU(int n);
    QString getPath(int n);
    quint32 getCount() override;
    bool isClassBit0(int n) override;
    bool hasZone(int n) override;
    bool isClassBit3Off(int n) override;
    bool isClassBit3On(int n) override;
    bool isClassBit5(int n) override;
    bool hasPart(int n) override;
    bool isFlagBit3(int n) override;
    bool isFlagBit4(int n) override;
    bool isFlagBit3or4(int n) override;
    bool isFlagBit5(int n) override;
    bool isFlagBit7(int n) override;
    bool isFlagBit6(int n) override;
    quint8 getKind(int n) override;
    quint32 getCDate(int n) override;
    quint32 getDate(int n) override;
    quint8 getEvent(int n) override;
    quint8 getKindValue(int n) override;
    quint8 getEventClass(int n) override;
    quint8 getDev(int n) override;
    quint8 getUnit(int n) override;
    quint16 getDevUnit(int n) override;
    quint16 getPart(int n) override;
    quint16 getOther1(int n) override;
    quint16 getOther2(int n) override;
    QString getCDateText(int n) override;
    QString getCTimeText(int n) override;
    QString getDateText(int n) override;
    QString getTimeText(int n) override;
    QString getEventText(int n) override;
    QString getPartText(int n) override;
    QString getDescr(int n) override;
    QString getAddr(int n) override;
    qint64 getTimeStamp() override;

public slots:
    void slotUpdateEvents(ushort pkuAddr);
    void reorder();

private:
    void scheduleReorder();
    // Calls f(journal, record number) for merged record n, or gives empty.
    template <class R, class F>
    R forward(int n, R empty, F f);

    bool reorderPending = false;
    QMap<quint16, ZuvivIEvents *> journals;
    mergedjournal::Counts mergedCounts;
    FileBase<quint16> indexKeys;
    FileBase<quint32> indexRecords;
    QString countsPath;
    QTimer reorderTimer;
};
