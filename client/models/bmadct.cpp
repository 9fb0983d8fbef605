/*
 * Keeps a bounded log in four parallel lists, where an index is a row number. Each change touches
 * all four lists and the row count between the matching begin and end signals, so the lists stay
 * equally long.
 */
#include "client/models/bmadct.h"

bmADCT::bmADCT(QObject *parent) : BmADCTable(liveCaptions(), 1, parent)
{
    clear();
}

QString bmADCT::cellText(int row, int column) const
{
    switch (column) {
    case 0:
        return times.value(row);
    case 1:
        return zones.value(row);
    case 2:
        return raws.value(row);
    default:
        return values.value(row);
    }
}

void bmADCT::append(const QString &time, const QString &zone, const QString &raw,
                    const QString &value)
{
    // Room is made before the insertion: with 100 rows and a limit of 100, one row goes and the
    // new one becomes row 99.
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
    // Lowering the limit from 500 to 200 on a full log drops rows 0-299.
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
