#pragma once

#include "client/link/zuvivcpku.h"
#include "client/link/zuvivsevents.h"
#include "client/models/journalrowsmodel.h"

#include <QPointer>

// The consoles of every linked server, by key, with their descriptions: the console list of an
// events source, optionally below a first row that stands for all consoles together.
class bmPkuList : public JournalRowsModel
{
    Q_OBJECT

public:
    // The source gives the list, when it changes, and the registry with the descriptions.
    bmPkuList(ZuvivSEvents *source, bool withAll, QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    bool withAll() const { return allRow; }
    // The console key of a row; 0 for the all-consoles row and beyond the list.
    quint16 keyAt(int row) const;

public slots:
    // The source rebuilt its list.
    void slotUpdateCPKU();

private:
    int listRows() const;

    bool allRow;
    QPointer<ZuvivSEvents> source;
};
