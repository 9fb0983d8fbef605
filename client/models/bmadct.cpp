#include "client/models/bmadct.h"

bmADCT::bmADCT(QObject *parent) : QAbstractTableModel(parent)
{
    clear();
}

int bmADCT::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmADCT::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant bmADCT::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? QVariant() : QVariant(int(Qt::AlignCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return times.value(index.row());
    case 1:
        return zones.value(index.row());
    case 2:
        return raws.value(index.row());
    case 3:
        return values.value(index.row());
    default:
        return QString();
    }
}

QVariant bmADCT::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Время");
    case 1:
        return QStringLiteral("Шлейф сигнализации");
    case 2:
        return QStringLiteral("АЦП");
    case 3:
        return QStringLiteral("Значение");
    default:
        return QString();
    }
}

void bmADCT::append(const QString &time, const QString &zone, const QString &raw,
                    const QString &value)
{
    if (rows >= maxRows)
        dropOldest(rows - maxRows + 1);
    beginInsertRows(QModelIndex(), rows, rows);
    times.insert(rows, time);
    zones.insert(rows, zone);
    raws.insert(rows, raw);
    values.insert(rows, value);
    ++rows;
    endInsertRows();
}

void bmADCT::clear()
{
    beginResetModel();
    times.clear();
    zones.clear();
    raws.clear();
    values.clear();
    rows = 0;
    endResetModel();
}

void bmADCT::setLimit(int limitRows)
{
    maxRows = qMax(limitRows, 1);
    if (rows > maxRows)
        dropOldest(rows - maxRows);
}

void bmADCT::dropOldest(int count)
{
    if (count <= 0)
        return;
    beginRemoveRows(QModelIndex(), 0, count - 1);
    times.remove(0, count);
    zones.remove(0, count);
    raws.remove(0, count);
    values.remove(0, count);
    rows -= count;
    endRemoveRows();
}
