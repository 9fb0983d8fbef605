/*
 * Answers the view's questions for the derived tables: sizes, captions and alignment come from
 * here, while display text is passed on to cellText(). Derived classes keep `rows` up to date
 * themselves, inside the model signals.
 */
#include "client/models/bmadctable.h"

BmADCTable::BmADCTable(const QStringList &columnCaptions, int column, QObject *parent)
    : QAbstractTableModel(parent), captions(columnCaptions), viewAlignedColumn(column)
{
}

QStringList BmADCTable::liveCaptions()
{
    return {QStringLiteral("Время"), QStringLiteral("Шлейф сигнализации"), QStringLiteral("АЦП"),
            QStringLiteral("Значение")};
}

int BmADCTable::rowCount(const QModelIndex &parent) const
{
    // Cells have no children: a table that gave them rows would read as a tree.
    return parent.isValid() ? 0 : rows;
}

int BmADCTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BmADCTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == viewAlignedColumn ? QVariant() : QVariant(int(Qt::AlignCenter));
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() >= columns)
        return QString();
    // The row was checked only against 0, so cellText() can be asked for a row at or past `rows`.
    return cellText(index.row(), index.column());
}

QVariant BmADCTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // A section outside the list gives an empty string.
    return captions.value(section);
}
