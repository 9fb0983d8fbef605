#pragma once

#include "client/models/journalrowsmodel.h"

#include <QPointer>

#include "client/link/zuvivcalarms.h"

// The alarm table: row r is merged alarm r, every cell read from the merged alarm journal.
class bmAlarmEvents : public JournalRowsModel
{
    Q_OBJECT

public:
    explicit bmAlarmEvents(ZuvivCAlarms *journal, QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    ZuvivCAlarms *journal() const { return alarms.data(); }
    // The console column also shows the journal's path. Resets the model.
    bool showPkuName() const { return pkuNames; }
    void setShowPkuName(bool show);

public slots:
    // As the event table's update, on the merged alarm journal.
    void slotUpdateAlarms(ushort pkuNum);

private:
    QPointer<ZuvivCAlarms> alarms;
    bool pkuNames = false;
};
