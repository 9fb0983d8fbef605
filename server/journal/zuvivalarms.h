#pragma once

#include "server/journal/zuvivevent.h"
#include "server/journal/zuvivialarms.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
#include <memory>

// Alarm journal of one console: the record store (prefix "a") plus, per alarm, what the
// operators recorded (Mark, Level, Reasons, Measures, DateR, DateM, OperatorR, OperatorM
// files), three name tables (operators, reasons, measures) and one "Treated-%1.bin" bit map
// per client number.
class ZuvivAlarms : public ZuvivIAlarms, public virtual ZuvivEvent
{
    Q_OBJECT

public:
    enum NameTable { Operators, Reasons, Measures };

    static constexpr quint8 tReasonsType = 0x82;
    static constexpr quint8 tMeasuresType = 0x83;
    static constexpr quint8 tOperatorType = 0x84;
    static constexpr quint16 maxNameNumber = 65534;
    static constexpr int blockSize = 34;
    static constexpr int alarmBlockSize = 10;

    // Mark bits
    static constexpr quint8 markReason = 0x01;
    static constexpr quint8 markMeasure = 0x02;
    static constexpr quint8 markReasonOperator = 0x04;
    static constexpr quint8 markMeasureOperator = 0x08;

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

    bool openTreated(quint8 client);
    // Moment of the client's last treated mark (ms since 1970 UTC); 0 without a file.
    qint64 readTreated(quint8 client);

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

    // One name table file: a container whose payload is the number 12 and the table.
    // saveNameTable sets a stamp of 0 to now; true when the file was written.
    static bool saveNameTable(const QString &fileName, quint8 type,
                              const QMap<quint16, QString> &table, qint64 &stamp);
    // Empty table (stamp 0) when the file is missing, not loadable or not starting with 12.
    static QMap<quint16, QString> loadNameTable(const QString &fileName, quint8 type,
                                                qint64 &stamp);

    FileBase<quint8> fMark;
    FileBase<quint8> fLevel;
    FileBase<quint16> fReasons;
    FileBase<quint16> fMeasures;
    FileBase<quint32> fDateR;
    FileBase<quint32> fDateM;
    FileBase<quint16> fOperatorR;
    FileBase<quint16> fOperatorM;

private:
    struct Table
    {
        QString path;
        quint8 type = 0;
        QMap<quint16, QString> names;
        qint64 stamp = 0;
    };

    enum IndexCheck { CheckFindAlarm, CheckSetReason, CheckSetMeasure, CheckSetTreated };

    Table &table(NameTable t);
    bool indexAccepted(int n, IndexCheck operation);
    void record(int n, quint16 number, quint16 op, quint8 level, qint64 moment, bool measure);
    static QString lookUp(const QMap<quint16, QString> &names, quint16 number);
    FileBase<quint8> *treatedLocked(quint8 client);

    QString prefix;
    Table tOperator;
    Table tReasons;
    Table tMeasures;
    std::map<quint8, std::unique_ptr<FileBase<quint8>>> treated;
    quint8 refusalsLogged = 0; // bit per IndexCheck: its refusal is logged already
};
