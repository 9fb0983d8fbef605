#pragma once

#include "server/journal/zuvivievent.h"

#include <QObject>
#include <QString>

// The event journal as its readers see it: records plus the person behind each record.
class ZuvivIEvents : public QObject, public virtual ZuvivIEvent
{
    Q_OBJECT

public:
    explicit ZuvivIEvents(QObject *parent = nullptr) : QObject(parent) {}

    // Name of the key holder or user behind record n; empty when the record has none.
    virtual QString getUser(int n) = 0;
    // Zone number of record n as text; empty when the record names no zone.
    virtual QString getZoneName(int n) = 0;

signals:
    // Records were added, or the journal was flushed or emptied. pkuNum = journal number.
    void signalUpdateEvents(ushort pkuNum);
};
