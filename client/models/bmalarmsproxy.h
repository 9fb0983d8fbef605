#pragma once

#include <QPointer>
#include <QSortFilterProxyModel>

#include "client/link/zuvivcalarms.h"

// The current (untreated) or the treated alarms of the alarm table, as the merged alarm journal
// marks them. The owner filters again when a server confirms a treated alarm.
class bmAlarmsProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    bmAlarmsProxy(ZuvivCAlarms *journal, bool treated, QObject *parent = nullptr);

    bool treated() const { return wantTreated; }
    // Runs the test again over every row.
    void refilter();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool wantTreated;
    QPointer<ZuvivCAlarms> journal;
};
