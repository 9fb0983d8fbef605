#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include "client/link/zuvivcalarms.h"

// Who recorded the reason and the measure of one merged alarm, and when: four rows of label and
// value.
class bmAlarmInfo : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit bmAlarmInfo(ZuvivCAlarms *journal, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The merged alarm shown, -1 for none. A different one re-lays the table out.
    int current() const { return alarm; }
    void setCurrent(int n);

private:
    QPointer<ZuvivCAlarms> journal;
    int alarm = -1;
};
