#pragma once

#include "client/link/cachedjournal.h"
#include "client/link/headroom.h"
#include "server/journal/alarmcolumns.h"
#include "server/journal/zuvivialarms.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The operator program's copy of one console's alarm journal, in the console's folder below
// "<program folder>/Cache/Events" with the prefix "a": the records, the reason and measure
// columns, the operator, reason and measure tables and the treated marks of number 0, all as
// the server sends them. Opening never ends the program: a journal whose files cannot be opened
// stays closed. Signals go out only after every file lock is released.
class ZuvivAlarms : public ZuvivIAlarms, public CachedJournal, public AlarmColumns
{
    Q_OBJECT

public:
    static constexpr int blockSize = 34;

    explicit ZuvivAlarms(QObject *parent = nullptr);
    ~ZuvivAlarms() override;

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
    void setTreated(quint8 number, int n, qint64 moment) override;
    bool isTreated(quint8 number, int n) override;
    int getLevel(int level) override { return level; }

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
    // 16-byte packed record followed by the alarm columns: 34 bytes.
    QByteArray readBlock(int n) override;
    bool writeBlock(int n, const QByteArray &block) override;
    void flush() override;
    void truncate() override;
    int recordSize() override { return blockSize; }

    // One entry of a name table (number 0: the text's number, or the next free one).
    void setOperatorName(const QString &text, quint16 number, qint64 stamp);
    void setReasonName(const QString &text, quint16 number, qint64 stamp);
    void setMeasureName(const QString &text, quint16 number, qint64 stamp);
    // A whole name table; kept only when its file was written.
    void setOperatorTable(const QMap<quint16, QString> &table, qint64 stamp);
    void setReasonTable(const QMap<quint16, QString> &table, qint64 stamp);
    void setMeasureTable(const QMap<quint16, QString> &table, qint64 stamp);
    void clearTreated();
    qint64 treatedStamp();
    void setTreatedStamp(qint64 stamp);

    // Synchronisation with the server's journal. The link decodes the messages and calls these
    // (and countReceived, the server's alarm count) for the console of this journal. The steps
    // that return bool return true when the change was applied (the link then tells its views).
    // Reply 10, stamps 2 and 4 to 9: the journal's creation, the operator, reason and measure
    // tables, the reason and measure columns and the treated marks.
    void identityReceived(qint64 journalStamp, qint64 operatorStamp, qint64 reasonStamp,
                          qint64 measureStamp, qint64 reasonsStamp, qint64 measuresStamp,
                          qint64 treatedStamp);
    // Reply 20 kind 2: 34-byte records for indices first, first + 1, ...
    void recordsReceived(qint32 first, const QList<QByteArray> &records);
    // Reply 20 kinds 4 and 5: 10-byte reason or measure blocks of alarms first, first + 1, ...
    void columnBlocksReceived(quint8 kind, qint32 first, const QList<QByteArray> &blocks);
    // Reply 20 kind 6: a piece of the treated bit map from byte firstByte.
    void treatedReceived(qint32 firstByte, const QByteArray &bits);
    // Message 11: the end of a transfer of kind 4, 5 or 6 with the stamp now current.
    bool transferEnded(quint8 kind, qint64 stamp);
    // Replies 48, 50 and 52: one alarm's reason, measure or treated mark.
    bool reasonChanged(qint64 previousStamp, qint64 stamp, qint32 n, quint16 reason, quint16 op,
                       quint8 level);
    bool measureChanged(qint64 previousStamp, qint64 stamp, qint32 n, quint16 measure,
                        quint16 op, quint8 level);
    bool treatedChanged(qint64 previousStamp, qint64 stamp, qint32 n);
    // Message 12 parts 2 to 4: one entry of the operator, reason or measure table.
    void tableEntryReceived(quint8 part, qint64 previousStamp, qint64 stamp, quint16 number,
                            const QString &text);
    // Reply 14 parts 2 to 4: a whole table.
    void tableReceived(quint8 part, qint64 stamp, const QMap<quint16, QString> &table);

private:
    bool flushFiles();
    // Alarm records first onward the disk did not take whole: cut back and asked for again.
    void takeBack(qint32 first);
    void setName(NameTable which, const QString &text, quint16 number, qint64 stamp);
    void setTable(NameTable which, const QMap<quint16, QString> &table, qint64 stamp);
    bool entryChanged(bool measure, qint64 previousStamp, qint64 stamp, qint32 n, quint16 number,
                      quint16 op, quint8 level);
    void syncCount(qint64 count) override;
    // Room on the disk for the next alarms of the copy (see Headroom).
    void keepHeadroom();
    // A column transfer (kind 4, 5 or 6) whose blocks the disk refused: noted once, and its end
    // leaves the column's stamp as it was, so the column is fetched again.
    void columnRefused(quint8 kind, const char *source);
    Headroom headroom;
    quint8 refusedColumns = 0; // bit (kind - 4) for each column transfer the disk refused
};
