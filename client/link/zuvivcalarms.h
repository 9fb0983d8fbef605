#pragma once

#include "client/link/mergedjournalbase.h"
#include "server/journal/zuvivialarms.h"

#include <QString>

// The one alarm journal of the whole operator program, built like the merged event journal over
// the consoles' alarm journals: "NumPKUA.bin", "NumDataA.bin" and "NumDPKUA.bin" in
// "<program folder>/Cache/Events" (made by the merged event journal, constructed first). Alarm
// records with event code 0 count as merged but are never shown.
class ZuvivCAlarms : public MergedJournalBase<ZuvivIAlarms, ZuvivCAlarms>
{
    Q_OBJECT

public:
    explicit ZuvivCAlarms(QObject *parent = nullptr);
    ~ZuvivCAlarms() override;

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
    MERGED_EVENT_READS(MERGED_FORWARD_READ)

public slots:
    void slotUpdateEvents(ushort pkuAddr) { mergedIndex.slotUpdateEvents(pkuAddr); }
    void reorder() { mergedIndex.reorder(); }
};
