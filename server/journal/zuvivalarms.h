#pragma once

#include "server/journal/alarmcolumns.h"
#include "server/journal/zuvivevent.h"
#include "server/journal/zuvivialarms.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTimer>

#include <map>
#include <set>
#include <vector>

// Alarm journal of one console: the record store (prefix "a") plus, per alarm, what the
// operators recorded (the shared alarm columns), three name tables (operators, reasons,
// measures) and one "Treated-%1.bin" bit map per client number. Every operation holds the
// journal-wide lock.
// A recording or a treated mark moves its stamp only once it is on the disk, so no reply that
// carries the stamp confirms what the disk refused. A refused one is kept (the journal's own
// view, isTreated, counts it) and written again with the next recording, mark or alarm, by a
// timer meanwhile, and at the journal's end; one critical line per episode, one info line when
// the disk takes them again.
class ZuvivAlarms : public ZuvivIAlarms, public virtual ZuvivEvent, public AlarmColumns
{
    Q_OBJECT

public:
    static constexpr quint16 maxNameNumber = 65534;
    static constexpr int blockSize = 34;

    explicit ZuvivAlarms(QObject *parent = nullptr);
    ~ZuvivAlarms() override;

    // Alarm indexes from clients must name an existing alarm: anything else changes nothing.
    void setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment) override;
    void setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment) override;
    bool hasReason(int n) override;
    bool hasMeasure(int n) override;
    bool hasReasonOperator(int n) override;
    bool hasMeasureOperator(int n) override;
    bool findAlarm(int n, const QString &opName, quint8 level) override;
    QString getReasonText(int n) override;
    QString getMeasureText(int n) override;
    QString getOperatorRText(int n) override;
    QString getOperatorMText(int n) override;
    quint32 getDateR(int n) override;
    quint32 getDateM(int n) override;
    void setTreated(quint8 client, int n, qint64 moment) override;
    bool isTreated(quint8 client, int n) override;
    int getLevel(int level) override { return level; }

    // Number of a text in a table, adding it when new; 0 when no number is free or the
    // table file cannot be written.
    quint16 getNameNumber(NameTable table, const QString &name);

    // 10-byte reason block: Mark, Level, Reasons, DateR, OperatorR.
    QByteArray readAlarmBlock(int n);
    // 10-byte measure block: Mark, Level, Measures, DateM, OperatorM.
    QByteArray readAlarmBlock2(int n);

    // Pause between the retries of kept recordings and marks (default 1 s).
    void setMarkRetryInterval(int ms);
    // Recordings and marks the disk refused and that wait for their retry.
    int keptMarks();

    bool openTreated(quint8 client);
    // Moment of the client's last treated mark (ms since 1970 UTC); 0 without a file.
    qint64 readTreated(quint8 client);
    // Up to `length` bytes of the client's marks from `offset` (0 = the byte after the stamp),
    // when the journal holds its treated file open; empty past the end or without a file.
    QByteArray readTreatedMarks(quint8 client, qint32 offset, qint32 length);

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // 16-byte packed record followed by the alarm fields: 34 bytes.
    QByteArray readBlock(int n) override;
    bool writeBlock(int n, const QByteArray &block) override;
    void flush() override;
    void truncate() override;
    int recordSize() override { return blockSize; }

    // A copy of a table with its stamp, taken under the journal mutex.
    QMap<quint16, QString> nameTable(NameTable table, qint64 *stamp = nullptr);
    qint64 nameTableStamp(NameTable table);
    QString prefixPath();

private:
    enum IndexCheck { CheckFindAlarm, CheckSetReason, CheckSetMeasure, CheckSetTreated };

    bool indexAccepted(int n, IndexCheck operation);

    quint8 refusalsLogged = 0; // bit per IndexCheck: its refusal is logged already

    // A recording the disk refused, kept whole until it is written.
    struct KeptEntry
    {
        int n;
        quint16 number;
        quint16 op;
        quint8 level;
        qint64 moment;
        bool measure;
    };
    std::vector<KeptEntry> keptEntries;
    // Per client number: alarms whose treated bit the disk refused, and the mark's moment.
    struct KeptMarks
    {
        std::set<int> alarms;
        qint64 moment = 0;
    };
    std::map<quint8, KeptMarks> keptTreated;
    bool marksFailing = false;   // an episode of refused recordings and marks is open
    quint32 refusedMarks = 0;    // recordings and marks refused in it (not their retries)
    QTimer retryTimer;
    // Records one entry, kept when refused. Caller holds journalMutex.
    void recordOrKeep(const KeptEntry &entry);
    // Writes the kept recordings and marks; false while any is refused. Caller holds
    // journalMutex.
    bool writeKeptLocked();
    bool writeKeptTreatedLocked(quint8 client);
    // The episode's report, and the retry timer run while anything is kept; caller holds
    // journalMutex.
    void noteMarks(bool ok);
    void reportMarks(bool ok);
    void retryKept();
};
