#pragma once

#include "keytool/app/bmcontrollertable.h"

#include <QStringList>

// The access groups' table: one row per group name, column 0 the name, column k the group's
// level in the controller at addresses[k - 1]. A group's settings live in each controller's key
// set.
class BmGroup : public BmControllerTable
{
    Q_OBJECT

public:
    explicit BmGroup(QObject *parent = nullptr);

    QStringList groups;

    // groups = the names of groups plus every group a controller has settings for, sorted.
    void rebuildRows() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Column 0 renames the group on every controller; column k sets its level there.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void signalRenameGroup(QString oldName, QString newName);
    void signalChange(uchar col);
};
