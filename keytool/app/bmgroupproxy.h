#pragma once

#include <QSortFilterProxyModel>

// Sorts the access groups' table by the cell texts; every cell stays editable through it.
class BmGroupProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit BmGroupProxy(QObject *parent = nullptr);
    Qt::ItemFlags flags(const QModelIndex &index) const override;
};
