/*
 * Presents devices as a table, one row per key of the types map in ascending order of address.
 * bind borrows the maps and calls update, which copies the addresses inside a model reset. Texts
 * and flags are looked up in the maps at each data call, but the rows come from that copy, so
 * adding or removing a device needs another update. Edits change nothing here: setData checks them
 * and emits a signal, and its receiver has to change the maps.
 */
#include "keytool/app/bmdev.h"

#include "keytool/app/datakeys.h"

#include <QApplication>
#include <QStyle>

BmDev::BmDev(QObject *parent) : QAbstractTableModel(parent) {}

void BmDev::bind(const QMap<quint8, QString> &deviceTypeNames, QMap<quint8, quint8> *deviceTypes,
                 QMap<quint8, QString> *deviceDescriptions, QMap<quint8, DataKeys *> *keySetMap)
{
    typeNames = deviceTypeNames;
    types = deviceTypes;
    descriptions = deviceDescriptions;
    keySets = keySetMap;
    update();
}

// Changes the row count, so it may run only between beginResetModel and endResetModel, as in
// update.
void BmDev::fillRows()
{
    addresses.clear();
    if (types) {
        // Each address is kept as one char and cast back to quint8 on reading, so values above 127
        // survive a signed char.
        for (auto it = types->keyBegin(); it != types->keyEnd(); ++it)
            addresses.append(char(*it));
    }
    rowTotal = int(addresses.size());
}

void BmDev::update()
{
    beginResetModel();
    fillRows();
    endResetModel();
}

// A table: no cell has children (views would otherwise take it for a tree).
int BmDev::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowTotal;
}

int BmDev::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

// Column 2: keys have been read; column 3: in step with the keys to program.
bool BmDev::flagAnswer(quint8 address, int column) const
{
    // A device without a key set answers no in both columns.
    const DataKeys *dk = keySets ? keySets->value(address, nullptr) : nullptr;
    if (!dk)
        return false;
    return column == 2 ? dk->read : !dk->differs;
}

QVariant BmDev::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    const bool inside = index.row() < addresses.size();
    const quint8 address = inside ? quint8(addresses.at(index.row())) : 0;
    const int column = index.column();

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (!inside)
            return {};
        switch (column) {
        case 0:
            return QString::number(address);
        case 1: {
            // A device missing from the map counts as type 0; the fallback text appears when the
            // type has no name.
            const quint8 type = types ? types->value(address, 0) : 0;
            return typeNames.value(type, QStringLiteral("Неизвестный прибор"));
        }
        case 2:
        case 3:
            return flagAnswer(address, column) ? QStringLiteral("Да") : QStringLiteral("Нет");
        case 4:
            return descriptions ? descriptions->value(address) : QString();
        default:
            return QString();
        }
    }
    if (role == Qt::DecorationRole && (column == 2 || column == 3)) {
        QStyle *style = QApplication::style();
        if (!style)
            return {};
        // Uses the same flag as the text, so icon and word can't disagree.
        return style->standardIcon(flagAnswer(address, column) ? QStyle::SP_DialogApplyButton
                                                               : QStyle::SP_DialogCancelButton);
    }
    if (role == Qt::TextAlignmentRole && column == 0)
        return int(Qt::AlignCenter);
    return {};
}

bool BmDev::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= addresses.size())
        return false;
    const quint8 address = quint8(addresses.at(index.row()));
    if (index.column() == 4) {
        // The new text shows only once the receiver has stored it in the descriptions map; no
        // dataChanged is emitted here.
        emit signalChangeDescr(address, value.toString());
        return true;
    }
    if (index.column() != 0)
        return false;
    bool ok = false;
    const int wanted = value.toInt(&ok);
    // The range is tested before the cast to char, so 300 is refused instead of wrapping to 44. An
    // address already in the table is refused too, including the row's own, so confirming an
    // unchanged cell emits nothing.
    if (!ok || wanted < 1 || wanted > 127 || addresses.contains(char(wanted)))
        return false;
    // The row keeps its old address until update is called.
    emit signalChangeAddr(address, uchar(wanted));
    return true;
}

QVariant BmDev::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Адрес");
    case 1:
        return QStringLiteral("Тип прибора");
    case 2:
        return QStringLiteral("Ключи считаны");
    case 3:
        return QStringLiteral("Синхронизировано");
    case 4:
        return QStringLiteral("Текстовое описание");
    default:
        return section > 4 ? QVariant(QString()) : QVariant();
    }
}

Qt::ItemFlags BmDev::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Must name the same columns that setData accepts.
    if (index.isValid() && (index.column() == 0 || index.column() == 4))
        f |= Qt::ItemIsEditable;
    return f;
}
