#include "client/models/bmalarmsproxy.h"

#include "client/link/zuvivcalarms.h"

bmAlarmsProxy::bmAlarmsProxy(ZuvivCAlarms *journal, bool treated, QObject *parent)
    : QSortFilterProxyModel(parent)
    , wantTreated(treated)
    , journal(journal)
{
}

void bmAlarmsProxy::refilter()
{
    invalidateFilter();
}

bool bmAlarmsProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (!journal)
        return false;
    // The treated marks of this workstation are those of number 0.
    return quint8(journal->isTreated(0, sourceRow)) == quint8(wantTreated);
}
