/*
 * Maps the columns of a key table to controllers and their key sets, while a derived model
 * supplies the rows through rebuildRows. setup borrows two maps, either of which may be null, and
 * fixes the column order in addresses. Later lookups go from column to address to key set, so a
 * set replaced under the same address is found without another setup.
 */
#include "keytool/app/bmcontrollertable.h"

BmControllerTable::BmControllerTable(int fixed, QObject *parent)
    : QAbstractTableModel(parent), columnTotal(fixed), fixedColumns(fixed)
{
}

void BmControllerTable::setup(QMap<quint8, QString> *descriptionMap,
                              QMap<quint8, DataKeys *> *keySetMap)
{
    beginResetModel();
    descriptions = descriptionMap;
    keySets = keySetMap;
    addresses.clear();
    if (keySets) {
        for (auto it = keySets->cbegin(); it != keySets->cend(); ++it)
            addresses.append(char(it.key()));
    }
    rebuildHeaders();
    rebuildRows();
    endResetModel();
}

void BmControllerTable::rebuildHeaders()
{
    headers = descriptions ? descriptions->values() : QStringList();
    // The count comes from the descriptions but controllerAt goes by addresses, so headings fit
    // their columns only while both maps hold the same keys.
    columnTotal = fixedColumns + int(headers.size());
}

void BmControllerTable::update()
{
    beginResetModel();
    rebuildRows();
    rebuildHeaders();
    endResetModel();
}

void BmControllerTable::update2()
{
    // Makes views lay themselves out again without rebuilding rows or headers.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// A table: no cell has children (views would otherwise take it for a tree).
int BmControllerTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal;
}

int BmControllerTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

DataKeys *BmControllerTable::controllerAt(int column) const
{
    const int i = column - fixedColumns;
    if (!keySets || i < 0)
        return nullptr;
    // With two fixed columns, column 3 is the second address.
    const quint8 address = i < addresses.size() ? quint8(addresses.at(i)) : 0;
    return keySets->value(address, nullptr);
}

DataKeys *BmControllerTable::levelEdit(int column, const QVariant &value, qint8 *level) const
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok)
        return nullptr;
    *level = qint8(quint8(number & 0xFF));
    // The level is already written at this point, even if the result is null.
    return controllerAt(column);
}

void BmControllerTable::forEachKeySet(const std::function<void(const DataKeys &)> &visit) const
{
    if (!keySets)
        return;
    for (const DataKeys *dk : std::as_const(*keySets)) {
        if (dk)
            visit(*dk);
    }
}
