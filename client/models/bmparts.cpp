/*
 * Lays a flat list of partitions out as a grid and reports pointer actions on it. The view passes
 * its width to the model, which derives columns and rows from it; partAt maps a cell to its
 * partition and slotUpdatePart does the inverse. Model and view share the selection model, through
 * which a partition update also deselects the cell. Partition 0 means no partition in a cell, but
 * every partition in an update.
 */
#include "client/models/bmparts.h"

#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"

#include <QBrush>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QResizeEvent>

namespace {

constexpr int cellWidth = 40;
constexpr int rowHeight = 21;

} // namespace

// The console's number is copied into key, so consoleKey still answers after the console is gone.
bmParts::bmParts(ZuvivPKU *pku, const QList<quint16> &parts, QObject *parent)
    : QAbstractTableModel(parent), partList(parts), partCount(quint16(parts.size())), console(pku),
      key(pku ? pku->numPKU : 0)
{
    if (pku)
        connect(pku, &QObject::destroyed, this, &bmParts::consoleGone);
}

void bmParts::consoleGone()
{
    beginResetModel();
    partList.clear();
    // With a count of 0, a later setWidth may bring columns back but computes 0 rows, so the grid
    // stays empty.
    partCount = 0;
    rows = 0;
    columns = 0;
    gridHeight = 0;
    endResetModel();
}

int bmParts::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmParts::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

// Width 330 gives 8 columns, and 20 partitions then take (20 + 7) / 8 = 3 rows, 63 pixels high. An
// unchanged column count returns early, which spares the reset and the selection it would clear.
void bmParts::setWidth(int width)
{
    const int newColumns = qMax(0, width / cellWidth);
    if (newColumns == columns)
        return;
    beginResetModel();
    columns = newColumns;
    // No division is possible without columns; a list that is not empty then counts as one row.
    if (columns == 0)
        rows = partCount > 0 ? 1 : 0;
    else
        rows = (partCount + columns - 1) / columns;
    endResetModel();
    gridHeight = rows * rowHeight;
}

quint16 bmParts::partAt(int row, int column) const
{
    if (row < 0 || column < 0 || column >= columns)
        return 0;
    const int position = column + row * columns;
    // Cells past the last partition give 0: with 8 columns and 20 partitions, cell (2, 3) is
    // position 19, the last one, and (2, 4) is empty.
    return position < partCount ? partList.value(position) : 0;
}

QVariant bmParts::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    const quint16 part = partAt(index.row(), index.column());
    if (part == 0 || !console)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return console->notes.contains(part) ? QStringLiteral("%1*").arg(part)
                                             : QStringLiteral("%1").arg(part);
    case Qt::BackgroundRole:
        return QBrush(stateColor(backgroundIndex(console->getPartState(part)), Qt::black));
    case Qt::ForegroundRole:
        return QBrush(stateColor(foregroundIndex(console->getPartState(part)), Qt::gray));
    default:
        return {};
    }
}

void bmParts::slotUpdatePart(ushort, ushort part)
{
    const int position = int(partList.indexOf(part));
    if (position < 0) {
        if (part != 0)
            return;
        if (selection)
            selection->clear();
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return;
    }
    // Position 19 in 8 columns is row 2, column 3. With no columns both become 0, and the next
    // test returns.
    const int row = columns > 0 ? position / columns : 0;
    const int column = columns > 0 ? position % columns : 0;
    if (row >= rows || column >= columns)
        return; // not laid out yet
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell);
    // A selection model accepts only indexes of its own model, so one that serves another model is
    // left alone.
    if (selection && selection->model() == this)
        selection->select(cell, QItemSelectionModel::Deselect);
}

PartsView::PartsView(QWidget *parent) : QTableView(parent)
{
    QFont cellFont(font().family());
    cellFont.setPointSize(11);
    setFont(cellFont);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(cellWidth);
    verticalHeader()->setDefaultSectionSize(20);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::MultiSelection);
    // Without tracking, move events arrive only while a button is held, and signalShowPart would
    // not follow a plain hover.
    setMouseTracking(true);
    connect(this, &QAbstractItemView::clicked, this, &PartsView::slotClicked);
}

void PartsView::setModel(QAbstractItemModel *model)
{
    parts = qobject_cast<bmParts *>(model);
    QTableView::setModel(model);
    lastCell = QModelIndex();
    if (parts) {
        // The base setModel creates a new selection model, so this has to come after it.
        parts->setSelectionModel(selectionModel());
        // A model change need not bring a resize event, so the grid is laid out here.
        parts->setWidth(rect().width());
    }
}

void PartsView::resizeEvent(QResizeEvent *event)
{
    if (parts) {
        const int width = rect().width();
        // The row count must be settled first, because the size hint below depends on it.
        parts->setWidth(width);
        const int height = viewportSizeHint().height() + 5;
        setMinimumSize(width - 10, height);
        // Equal minimum and maximum heights fix the height to the rows, as the scroll bars are
        // off. The width keeps some play: at 330 it may range from 320 to 380.
        setMaximumSize(width + 50, height);
    }
    QTableView::resizeEvent(event);
}

void PartsView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex cell = indexAt(event->position().toPoint());
    if (cell != lastCell) {
        lastCell = cell;
        if (parts && cell.isValid()) {
            // An empty cell emits nothing, since 0 would read as the pointer leaving the view.
            if (const quint16 part = parts->partAt(cell.row(), cell.column()))
                emit signalShowPart(parts->consoleKey(), part);
        }
    }
    QTableView::mouseMoveEvent(event);
}

void PartsView::leaveEvent(QEvent *event)
{
    if (parts)
        emit signalShowPart(parts->consoleKey(), 0);
    QTableView::leaveEvent(event);
}

void PartsView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    if (!parts)
        return;
    // Outside the cells rowAt and columnAt return -1, which partAt turns into 0, so no signal is
    // sent.
    const int row = rowAt(event->pos().y());
    const int column = columnAt(event->pos().x());
    if (const quint16 part = parts->partAt(row, column))
        emit signalSelectedPart(parts->consoleKey(), part);
}

void PartsView::slotClicked(const QModelIndex &index)
{
    if (!parts || !index.isValid())
        return;
    // The partition comes from the cell's position, not its text, which may carry an asterisk.
    if (const quint16 part = parts->partAt(index.row(), index.column()))
        emit signalClickedPart(parts->consoleKey(), part);
}
