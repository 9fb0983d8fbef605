#pragma once

#include "server/journal/zuvivievent.h"

#include <QObject>
#include <QString>

// The alarm journal as the request handling sees it: records plus what operators recorded
// about each alarm (reason, measure, who, when, level) and which alarms each client treated.
class ZuvivIAlarms : public QObject, public virtual ZuvivIEvent
{
    Q_OBJECT

public:
    explicit ZuvivIAlarms(QObject *parent = nullptr) : QObject(parent) {}

    // moment: ms since 1970 UTC, 0 = now. Operator number 0 records nothing.
    virtual void setReason(int n, quint16 reason, quint16 op, quint8 level, qint64 moment) = 0;
    virtual void setMeasure(int n, quint16 measure, quint16 op, quint8 level, qint64 moment) = 0;
    virtual bool hasReason(int n) = 0;          // Mark bit 0
    virtual bool hasMeasure(int n) = 0;         // Mark bit 1
    virtual bool hasReasonOperator(int n) = 0;  // Mark bit 2
    virtual bool hasMeasureOperator(int n) = 0; // Mark bit 3
    // Whether the operator may record for alarm n with this level.
    virtual bool findAlarm(int n, const QString &opName, quint8 level) = 0;
    virtual QString getReasonText(int n) = 0;
    virtual QString getMeasureText(int n) = 0;
    virtual QString getOperatorRText(int n) = 0;
    virtual QString getOperatorMText(int n) = 0;
    virtual quint32 getDateR(int n) = 0; // packed date-time, 0 = none
    virtual quint32 getDateM(int n) = 0;
    virtual void setTreated(quint8 client, int n, qint64 moment) = 0;
    virtual bool isTreated(quint8 client, int n) = 0;
    virtual int getLevel(int level) = 0; // returns its argument

signals:
    // Alarms were added or the journal was emptied. pkuNum = journal number.
    void signalUpdateEvents(ushort pkuNum);
};
