#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QTableView>

class QItemSelectionModel;
#include "client/link/zuvivpku.h"

// The duty tab's grid of one console's partitions: cells of 40 pixels laid out to the view's
// width, each labelled with its partition (an asterisk when it has a note) and coloured by the
// partition's state. The console is guarded: once it is destroyed the grid is empty.
class bmParts : public QAbstractTableModel
{
    Q_OBJECT

public:
    bmParts(ZuvivPKU *pku, const QList<quint16> &parts, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Columns = width / 40; a change of the column count resets the grid.
    void setWidth(int width);
    int height() const { return gridHeight; }
    // The partition of a cell; 0 for an empty cell.
    quint16 partAt(int row, int column) const;
    quint16 consoleKey() const { return key; }
    ZuvivPKU *pku() const { return console; }
    const QList<quint16> &parts() const { return partList; }
    void setSelectionModel(QItemSelectionModel *model) { selection = model; }

public slots:
    // Refreshes and deselects the partition's cell; partition 0 clears the whole selection.
    void slotUpdatePart(ushort pkuAddr, ushort part);

private:
    void consoleGone();

    int rows = 0;
    int columns = 0;
    int gridHeight = 0;
    QList<quint16> partList;
    quint16 partCount = 0;
    QPointer<ZuvivPKU> console;
    QPointer<QItemSelectionModel> selection;
    quint16 key = 0;
};

// Shows a bmParts grid and turns pointer actions over a partition cell into signals with the
// console key and the partition: a click, a context-menu request, and the pointer reaching
// another cell (partition 0 when it leaves the view).
class PartsView : public QTableView
{
    Q_OBJECT

public:
    explicit PartsView(QWidget *parent = nullptr);

    // Keeps the model only when it is a bmParts.
    void setModel(QAbstractItemModel *model) override;
    bmParts *partsModel() const { return parts; }

signals:
    void signalClickedPart(ushort numPKU, ushort part);
    void signalSelectedPart(ushort numPKU, ushort part);
    void signalShowPart(ushort numPKU, ushort part);

public slots:
    void slotClicked(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPointer<bmParts> parts;
    QModelIndex lastCell;
};
