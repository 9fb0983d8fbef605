/*
 * Keeps a table's row count in step with an outside count, by a reset, a layout change or an
 * insertion.
 */
#include "client/models/journalrowsmodel.h"

#include <limits>

JournalRowsModel::JournalRowsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int JournalRowsModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children: a view asking below a cell must get none.
    return parent.isValid() ? 0 : rows;
}

int JournalRowsModel::clampedRows(qint64 count)
{
    if (count <= 0)
        return 0;
    return int(qMin<qint64>(count, std::numeric_limits<int>::max()));
}

void JournalRowsModel::followCount(qint64 newCount, bool whole)
{
    const int n = clampedRows(newCount);
    if (n < rows) {
        // A smaller count does not tell which rows went, so no removal can be announced.
        beginResetModel();
        rows = n;
        endResetModel();
        return;
    }
    // Sent while the old count still holds: going from 100 to 150 lays out 100 rows, then inserts
    // 100 to 149.
    if (whole) {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
    if (n > rows) {
        beginInsertRows(QModelIndex(), rows, n - 1);
        rows = n;
        endInsertRows();
    }
}
