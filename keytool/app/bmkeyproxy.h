#pragma once

#include <QHash>
#include <QMap>
#include <QSortFilterProxyModel>

class DataKeys;

// Sorting of the key holders' table: key codes by length first; personnel numbers by length,
// empty ones last and, among those, in the order the lowest controller holding both keys has
// them in use.
class BmKeyProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit BmKeyProxy(QObject *parent = nullptr);

    QMap<quint8, DataKeys *> *keySets = nullptr;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void setSourceModel(QAbstractItemModel *model) override;
    // Forgets the positions of keys in use; for callers that changed a device list without
    // resetting the source model.
    void forgetPositions();

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    const QHash<QByteArray, qsizetype> &activePositions(quint8 address, const DataKeys *keys) const;
    mutable QHash<quint8, QHash<QByteArray, qsizetype>> positions;
    QList<QMetaObject::Connection> sourceConnections;
};
