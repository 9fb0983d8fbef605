#pragma once

#include "client/link/mergedindex.h"
#include "client/link/mergedjournal.h"
#include "server/journal/zuvivialarms.h"

#include <QList>
#include <QString>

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

    ZuvivIAlarms *journalAt(int n) { return mergedIndex.journalAt(n); }
    bool isReorderPending() const { return mergedIndex.isReorderPending(); }
    void setReorderDelay(int ms) { mergedIndex.setReorderDelay(ms); }
    const mergedjournal::Counts &counts() const { return mergedIndex.counts(); }
    QList<quint16> keys() const { return mergedIndex.keys(); }

    void setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment) override;
    void setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment) override;
    MERGED_FORWARD_READ(bool, hasReason, false)
    MERGED_FORWARD_READ(bool, hasMeasure, false)
    MERGED_FORWARD_READ(bool, hasReasonOperator, false)
    MERGED_FORWARD_READ(bool, hasMeasureOperator, false)
    bool findAlarm(int n, const QString &opName, quint8 level) override;
    MERGED_FORWARD_READ(QString, getReasonText, QString())
    MERGED_FORWARD_READ(QString, getMeasureText, QString())
    MERGED_FORWARD_READ(QString, getOperatorRText, QString())
    MERGED_FORWARD_READ(QString, getOperatorMText, QString())
    MERGED_FORWARD_READ(quint32, getDateR, 0u)
    MERGED_FORWARD_READ(quint32, getDateM, 0u)
    void setTreated(quint8 number, int n, qint64 moment) override;
    bool isTreated(quint8 number, int n) override;
    // The record number of merged alarm n in its console's journal; -1 without a console.
    int getLevel(int n) override;

    QString openJournal(ZuvivData *console, bool alarm, quint16 number) override;
    quint32 addEvent(const JournalRecord &record) override;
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
    MergedIndex<ZuvivIAlarms, ZuvivCAlarms> mergedIndex;
};
