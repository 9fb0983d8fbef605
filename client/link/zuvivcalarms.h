#pragma once

#include "client/link/zuvivcevents.h"
#include "server/journal/filebase.h"
#include "server/journal/zuvivialarms.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>

// The one alarm journal of the whole operator program, built like the merged event journal over
// the consoles' alarm journals: "NumPKUA.bin", "NumDataA.bin" and "NumDPKUA.bin" in
// "<program folder>/Cache/Events" (made by the merged event journal, constructed first). Alarm
// records with event code 0 count as merged but are never shown.
class ZuvivCAlarms : public ZuvivIAlarms
{
    Q_OBJECT

public:
    explicit ZuvivCAlarms(QObject *parent = nullptr);
    ~ZuvivCAlarms() override;

    void addJournal(quint16 key, ZuvivIAlarms *journal);
    void removeJournal(quint16 key);
    void updateEvents(ushort pkuAddr);

    ZuvivIAlarms *journalAt(int n);
    bool isReorderPending() const { return reorderPending; }
    void setReorderDelay(int ms);
    const mergedjournal::Counts &counts() const { return mergedCounts; }
    QList<quint16> keys() const { return journals.keys(); }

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
    // The record number of merged alarm n in its console's journal; -1 without a console.
    int getLevel(int n) override;

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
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
    template <class R, class F>
    R forward(int n, R empty, F f);

    bool reorderPending = false;
    QMap<quint16, ZuvivIAlarms *> journals;
    FileBase<quint16> indexKeys;
    FileBase<quint32> indexRecords;
    mergedjournal::Counts mergedCounts;
    QString countsPath;
    QTimer reorderTimer;
};
