#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>

class ZuvivClient;

// One row per server link: number, description, address, connection and the operator
// authorised there. Follows every link's connection and authorisation changes.
class bmOperator : public QAbstractTableModel
{
    Q_OBJECT

public:
    using ClientMap = QMap<quint8, ZuvivClient *>;

    bmOperator() = default;

    void setClients(const ClientMap *clients);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    void slotChangedStateAccess(uchar serverNum);

private:
    int rows = 0;
    int columns = 5;
    const ClientMap *clients = nullptr;
    QByteArray serverNumbers;
};
