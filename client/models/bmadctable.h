#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

// What the analog-value window's three tables have alike: four text columns under fixed
// captions, no children under a cell, only display texts and their alignment. Each table gives
// the texts of its cells.
class BmADCTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

protected:
    // The captions of columns 0-3; every column is centred but `viewAlignedColumn` (-1: none),
    // which keeps the view's own alignment.
    BmADCTable(const QStringList &captions, int viewAlignedColumn, QObject *parent);
    // The captions of the two tables of live measurements.
    static QStringList liveCaptions();

    // The text of a cell of columns 0-3 at a row not below 0.
    virtual QString cellText(int row, int column) const = 0;

    int rows = 0;
    const int columns = 4;

private:
    const QStringList captions;
    const int viewAlignedColumn;
};
