/*
 * Passes on the flags of the sorting proxy and makes valid cells editable.
 */
#include "keytool/app/bmgroupproxy.h"

BmGroupProxy::BmGroupProxy(QObject *parent) : QSortFilterProxyModel(parent) {}

Qt::ItemFlags BmGroupProxy::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsEditable;
    return f;
}
