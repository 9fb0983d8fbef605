/*
 * Shows a table whose rows share one height, so row positions, hit tests and scroll ranges are
 * plain arithmetic and painting costs follow the rows on screen, not the row count. The vertical
 * place is rowOffset, a 64-bit pixel offset derived from the scroll bar; the columns' sizes, order
 * and offset belong to the QHeaderView. Changes of model, columns or size go through
 * updateGeometries, which sets the bar ranges and refreshes the offset, while bar movements arrive
 * in scrollContentsBy. Painting, hit testing and cell rectangles read the same offsets and so
 * agree.
 */
#include "client/models/journaltableview.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QHoverEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <climits>

namespace {

// Positions far outside the viewport, kept inside int for QRect.
int clampedToInt(qint64 value)
{
    // A quarter of the int range leaves room to add a row height or a width afterwards without
    // overflow.
    return int(std::clamp<qint64>(value, INT_MIN / 4, INT_MAX / 4));
}

} // namespace

JournalTableView::JournalTableView(QWidget *parent)
    : QAbstractItemView(parent), header(new QHeaderView(Qt::Horizontal, this))
{
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    setTabKeyNavigation(true);
    setEditTriggers(editTriggers() | QAbstractItemView::AnyKeyPressed);
    // A column change alters both the horizontal range and what lies under every pixel, hence new
    // geometry and a full repaint.
    const auto relayout = [this] {
        updateGeometries();
        viewport()->update();
    };
    connect(header, &QHeaderView::sectionResized, this, relayout);
    connect(header, &QHeaderView::sectionMoved, this, relayout);
    connect(header, &QHeaderView::sectionCountChanged, this, relayout);
    connect(header, &QHeaderView::geometriesChanged, this, &JournalTableView::updateGeometries);
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this,
            &JournalTableView::resizeColumnToContents);
}

JournalTableView::~JournalTableView()
{
    // The header is a child widget and is destroyed after this class's own part has gone; a signal
    // sent then would run code on a half-destroyed view.
    disconnect(header, nullptr, this, nullptr);
}

void JournalTableView::setModel(QAbstractItemModel *newModel)
{
    if (newModel == model())
        return;
    // The connections run a lambda, which cannot be named when disconnecting, so their handles are
    // kept and released one by one.
    for (const QMetaObject::Connection &connection : std::as_const(modelConnections))
        disconnect(connection);
    modelConnections.clear();
    // The header takes the model first: the selection model made below serves both.
    header->setModel(newModel);
    QAbstractItemView::setModel(newModel);
    if (newModel) {
        const auto changed = [this] { rowCountChanged(); };
        // Insertions are not listed because they reach the rowsInserted override, which repaints
        // less than rowCountChanged.
        modelConnections = {
            connect(newModel, &QAbstractItemModel::rowsRemoved, this, changed),
            connect(newModel, &QAbstractItemModel::rowsMoved, this, changed),
            connect(newModel, &QAbstractItemModel::modelReset, this, changed),
            connect(newModel, &QAbstractItemModel::layoutChanged, this, changed),
            // After the base class has let go of it: the view is empty.
            connect(newModel, &QObject::destroyed, this, changed),
        };
    }
    rowCountChanged();
}

void JournalTableView::setSelectionModel(QItemSelectionModel *selectionModel)
{
    // A null selection model is ignored, and the previous one stays in both the header and the
    // view.
    if (!selectionModel)
        return;
    header->setSelectionModel(selectionModel);
    QAbstractItemView::setSelectionModel(selectionModel);
    // The header highlights sections by selection and current cell, so it is redrawn when the
    // current column changes.
    connect(selectionModel, &QItemSelectionModel::currentColumnChanged, header,
            qOverload<>(&QWidget::update));
}

void JournalTableView::setRootIndex(const QModelIndex &index)
{
    header->setRootIndex(index);
    QAbstractItemView::setRootIndex(index);
    rowCountChanged();
}

void JournalTableView::setShowGrid(bool show)
{
    grid = show;
    viewport()->update();
}

void JournalTableView::setGridStyle(Qt::PenStyle style)
{
    gridPenStyle = style;
    viewport()->update();
}

void JournalTableView::setWordWrap(bool on)
{
    wrap = on;
    viewport()->update();
}

void JournalTableView::setRowHeight(int height)
{
    // At least 1, because the row height is a divisor in rowAtContent and rowsFitting.
    rowPixels = qMax(1, height);
    updateGeometries();
    viewport()->update();
}

int JournalTableView::minimumColumnWidth() const
{
    return header->minimumSectionSize();
}

void JournalTableView::setMinimumColumnWidth(int width)
{
    header->setMinimumSectionSize(width);
}

bool JournalTableView::stretchLastColumn() const
{
    return header->stretchLastSection();
}

void JournalTableView::setStretchLastColumn(bool stretch)
{
    header->setStretchLastSection(stretch);
}

int JournalTableView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int JournalTableView::rowAtContent(qint64 y) const
{
    // Tested before dividing: integer division rounds towards zero, so -5 / 20 would name row 0.
    if (y < 0)
        return -1;
    // With 20-pixel rows, y = 45 falls in row 2; in a model of two rows that is past the end and
    // gives -1.
    const qint64 row = y / rowPixels;
    return row < rowCount() ? int(row) : -1;
}

int JournalTableView::rowAt(int y) const
{
    return rowAtContent(y + rowOffset);
}

int JournalTableView::columnAt(int x) const
{
    return header->logicalIndexAt(x);
}

qint64 JournalTableView::rowViewportPosition(int row) const
{
    // Widened before multiplying: 200 million rows of 20 pixels reach 4,000 million, beyond int.
    return qint64(row) * rowPixels - rowOffset;
}

int JournalTableView::columnViewportPosition(int column) const
{
    return header->sectionViewportPosition(column);
}

int JournalTableView::columnWidth(int column) const
{
    return header->sectionSize(column);
}

void JournalTableView::setColumnWidth(int column, int width)
{
    header->resizeSection(column, width);
}

bool JournalTableView::isColumnHidden(int column) const
{
    return header->isSectionHidden(column);
}

void JournalTableView::setColumnHidden(int column, bool hide)
{
    if (column < 0 || column >= header->count())
        return;
    header->setSectionHidden(column, hide);
}

void JournalTableView::selectRow(int row)
{
    QItemSelectionModel *selection = selectionModel();
    if (!selection || row < 0 || row >= rowCount())
        return;
    // In these modes a whole row cannot be selected, so the call does nothing.
    if (selectionBehavior() == SelectColumns ||
        (selectionMode() == SingleSelection && selectionBehavior() == SelectItems))
        return;
    // The current cell goes to the column at the viewport's leading edge, so making it current
    // need not scroll sideways. When no column lies there the first shown one serves, or column 0
    // if all are hidden.
    int column = header->logicalIndexAt(isRightToLeft() ? viewport()->width() : 0);
    if (column < 0)
        column = qMax(0, firstVisibleColumn());
    const QModelIndex index = model()->index(row, column, rootIndex());
    QItemSelectionModel::SelectionFlags command = selectionCommand(index);
    // Moves the current cell without touching the selection, which the select call below changes
    // on its own.
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Toggling works cell by cell, so a row with two of five cells selected would end with the
    // other three. The toggle is resolved to one action for the whole row: deselect if it is fully
    // selected, otherwise select.
    if (command.testFlag(QItemSelectionModel::Toggle)) {
        command &= ~QItemSelectionModel::Toggle;
        command |= selection->isRowSelected(row, rootIndex()) ? QItemSelectionModel::Deselect
                                                               : QItemSelectionModel::Select;
    }
    selection->select(index, command | QItemSelectionModel::Rows);
}

int JournalTableView::sizeHintForColumn(int column) const
{
    if (!model() || column < 0 || column >= header->count() || isColumnHidden(column))
        return -1;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The rows on screen, or the first thousand of a view not shown, as QTableView measures.
    const int rows = rowCount();
    int first = 0;
    int last = qMin(rows, 1000) - 1;
    if (isVisible()) {
        // An empty model gives -1 here, raised to 0; last then also stays -1 and the loop does not
        // run.
        first = qMax(0, rowAt(0));
        last = rowAt(viewport()->height() - 1);
        // A viewport without height (a closed splitter pane) shows no row: the first thousand.
        if (last < 0)
            last = qMin(rows, first + 1000) - 1;
    }
    int hint = 0;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, column, rootIndex());
        if (QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
            hint = qMax(hint, delegate->sizeHint(option, index).width());
    }
    // visualRect takes the grid pixel out of the cell, so it is added back to the wanted width.
    return hint + (grid ? 1 : 0);
}

void JournalTableView::resizeColumnToContents(int column)
{
    const int content = sizeHintForColumn(column);
    // A hidden header shows no title, so the cells alone decide the width.
    const int title = header->isHidden() ? 0 : header->sectionSizeHint(column);
    header->resizeSection(column, qMax(content, title));
}

QRect JournalTableView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        isIndexHidden(index))
        return {};
    // The grid line owns the last pixel column and pixel row of a cell, so the rectangle stops one
    // short of them.
    const int gridSize = grid ? 1 : 0;
    return QRect(columnViewportPosition(index.column()),
                 clampedToInt(rowViewportPosition(index.row())), columnWidth(index.column()) - gridSize,
                 rowPixels - gridSize);
}

void JournalTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        isIndexHidden(index))
        return;

    // Columns: as QTableView, to the column's first pixel or its header section.
    const int viewportWidth = viewport()->width();
    const int columnPosition = header->sectionPosition(index.column());
    const int cellWidth = header->sectionSize(index.column());
    // The section position counts from the start of the content; taking off the offset gives a
    // viewport position, negative when the column starts left of the view.
    const int left = columnPosition - header->offset();
    QScrollBar *horizontal = horizontalScrollBar();
    if (horizontalScrollMode() == ScrollPerItem) {
        const bool atLeft = left < 0;
        const bool atRight = left + cellWidth > viewportWidth;
        int visual = header->visualIndex(index.column());
        if (hint == PositionAtCenter || atRight) {
            // The leftmost column that keeps this one in view (in the middle when centred).
            const int room = hint == PositionAtCenter ? viewportWidth / 2 : viewportWidth;
            // Widths are summed leftwards until the room is used up. With columns of 100, 80 and
            // 120 in a viewport of 250, reaching the third gives 120, then 200, then 300, so the
            // second column becomes the leftmost.
            int width = cellWidth;
            while (visual > 0) {
                width += header->sectionSize(header->logicalIndex(visual - 1));
                if (width > room)
                    break;
                --visual;
            }
        }
        // The bar counts shown columns, while visual places count hidden ones too, hence the
        // conversion.
        if (atLeft || atRight || hint == PositionAtCenter)
            horizontal->setValue(shownBefore(visual));
    } else if (hint == PositionAtCenter) {
        horizontal->setValue(columnPosition - (viewportWidth - cellWidth) / 2);
    } else if (left < 0 || cellWidth > viewportWidth) {
        // A column wider than the viewport is shown from its start, as is one that begins left of
        // the view.
        horizontal->setValue(columnPosition);
    } else if (left + cellWidth > viewportWidth) {
        horizontal->setValue(columnPosition - viewportWidth + cellWidth);
    }

    // Rows: arithmetic on the one row height.
    const int viewportHeight = viewport()->height();
    const qint64 top = rowViewportPosition(index.row());
    // Resolves the hint to an edge. It stays EnsureVisible just when the row is already wholly in
    // view, and the vertical bar is then left alone.
    if (hint == EnsureVisible) {
        if (top < 0 || rowPixels > viewportHeight)
            hint = PositionAtTop;
        else if (top + rowPixels > viewportHeight)
            hint = PositionAtBottom;
    }
    QScrollBar *vertical = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerItem) {
        // -1 means that the bar is not to be moved.
        int value = -1;
        if (hint == PositionAtTop) {
            value = index.row();
        } else if (hint == PositionAtBottom || hint == PositionAtCenter) {
            const int room = hint == PositionAtCenter ? viewportHeight / 2 : viewportHeight;
            // The rows above it that still fit with it in the room.
            const int above = room >= rowPixels ? (room - rowPixels) / rowPixels : 0;
            // With 30-pixel rows in a viewport of 100, two more rows fit above the wanted one, so
            // row 10 puts the bar at 8 and rows 8 to 10 take 90 pixels.
            value = qMax(0, index.row() - above);
        }
        if (value >= 0)
            vertical->setValue(value);
    } else {
        // The same choice in pixels: row 20 of 30 pixels starts at 600, and placing it at the
        // bottom of a 100-pixel viewport gives 530.
        const qint64 position = qint64(index.row()) * rowPixels;
        qint64 value = -1;
        if (hint == PositionAtTop)
            value = position;
        else if (hint == PositionAtBottom)
            value = position - viewportHeight + rowPixels;
        else if (hint == PositionAtCenter)
            value = position - (viewportHeight - rowPixels) / 2;
        // Bottom and centre placement can come out negative for the first rows; such values are
        // brought to 0 rather than taken as "do not move".
        if (value >= 0 || hint != EnsureVisible)
            vertical->setValue(int(std::clamp<qint64>(value, 0, INT_MAX)));
    }
    update(index);
}

QModelIndex JournalTableView::indexAt(const QPoint &point) const
{
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (row < 0 || column < 0 || !model())
        return {};
    return model()->index(row, column, rootIndex());
}

// Columns shown left of visual place `visual`: the horizontal scroll bar's steps per item.
int JournalTableView::shownBefore(int visual) const
{
    int shown = 0;
    for (int v = 0; v < visual; ++v)
        shown += header->isSectionHidden(header->logicalIndex(v)) ? 0 : 1;
    return shown;
}

int JournalTableView::firstVisibleColumn() const
{
    return nextVisibleColumn(-1, 1);
}

int JournalTableView::lastVisibleColumn() const
{
    return nextVisibleColumn(header->count(), -1);
}

// The logical column next to the one at visual place `from` in direction step, or -1.
int JournalTableView::nextVisibleColumn(int from, int step) const
{
    // The search begins one step past from, so -1 with step 1 starts at the first place and the
    // section count with step -1 at the last. Hidden sections are stepped over.
    for (int v = from + step; v >= 0 && v < header->count(); v += step) {
        const int logical = header->logicalIndex(v);
        if (!header->isSectionHidden(logical))
            return logical;
    }
    return -1;
}

QModelIndex JournalTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const int rows = rowCount();
    const int firstColumn = firstVisibleColumn();
    // With no row or no shown column there is no cell to go to, and an invalid index says so.
    if (rows == 0 || firstColumn < 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, firstColumn, rootIndex());

    int row = current.row();
    int column = current.column();
    // Sideways moves follow the order on screen, which differs from the logical one once sections
    // have been moved.
    const int visual = header->visualIndex(column);
    const int height = viewport()->height();
    switch (cursorAction) {
    case MoveUp:
        row = qMax(0, row - 1);
        break;
    case MoveDown:
        row = qMin(rows - 1, row + 1);
        break;
    case MovePageUp: {
        // Measured from the row's last cell pixel. Row 10 of 20 pixels with a grid ends at 218; a
        // viewport of 100 leads to 118, which is row 5. Above the content rowAtContent gives -1,
        // raised to row 0.
        const qint64 bottom = qint64(row) * rowPixels + rowPixels - (grid ? 1 : 0) - 1;
        row = qMax(0, rowAtContent(bottom - height));
        break;
    }
    case MovePageDown: {
        // Measured from the row's top: row 10 at 200 plus 100 leads to 300, row 15. A target past
        // the content comes back as -1 and means the last row.
        const int target = rowAtContent(qint64(row) * rowPixels + height);
        row = target < 0 ? rows - 1 : target;
        break;
    }
    case MoveHome:
        column = firstColumn;
        if (modifiers & Qt::ControlModifier)
            row = 0;
        break;
    case MoveEnd:
        column = lastVisibleColumn();
        if (modifiers & Qt::ControlModifier)
            row = rows - 1;
        break;
    case MoveLeft:
    case MovePrevious: {
        // Both actions step to the shown column on the left. At the edge MoveLeft stays put, while
        // MovePrevious goes on to the last column of the row above, and from row 0 to the last
        // row.
        const int previous = nextVisibleColumn(visual, -1);
        if (previous >= 0) {
            column = previous;
        } else if (cursorAction == MovePrevious) {
            column = lastVisibleColumn();
            row = row > 0 ? row - 1 : rows - 1;
        }
        break;
    }
    case MoveRight:
    case MoveNext: {
        // Mirrors the case above: at the right edge MoveNext goes to the first column of the next
        // row, and from the last row back to row 0.
        const int next = nextVisibleColumn(visual, 1);
        if (next >= 0) {
            column = next;
        } else if (cursorAction == MoveNext) {
            column = firstColumn;
            row = row + 1 < rows ? row + 1 : 0;
        }
        break;
    }
    }
    return model()->index(row, column, rootIndex());
}

int JournalTableView::horizontalOffset() const
{
    return header->offset();
}

int JournalTableView::verticalOffset() const
{
    // Qt's interface wants an int, so the value is clamped here; this class's own row arithmetic
    // uses the unclamped rowOffset.
    return clampedToInt(rowOffset);
}

bool JournalTableView::isIndexHidden(const QModelIndex &index) const
{
    // Columns alone can be hidden, so the row plays no part.
    return header->isSectionHidden(index.column());
}

void JournalTableView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel *selection = selectionModel();
    // A drag upwards or to the left gives a rectangle with negative sizes; normalizing puts its
    // corners in order.
    const QRect area = rect.normalized();
    const QModelIndex from = indexAt(QPoint(isRightToLeft() ? area.right() : area.left(), area.top()));
    const QModelIndex to = indexAt(QPoint(isRightToLeft() ? area.left() : area.right(), area.bottom()));
    // A corner that lies on no cell, for instance below the last row, leaves the selection as it
    // was.
    if (!selection || !from.isValid() || !to.isValid())
        return;
    if (!(model()->flags(from) & Qt::ItemIsEnabled) || !(model()->flags(to) & Qt::ItemIsEnabled))
        return;
    const int top = qMin(from.row(), to.row());
    const int bottom = qMax(from.row(), to.row());
    // Columns between the two in the order the operator sees them.
    const int firstVisual = qMin(header->visualIndex(from.column()), header->visualIndex(to.column()));
    const int lastVisual = qMax(header->visualIndex(from.column()), header->visualIndex(to.column()));
    QItemSelection chosen;
    // One range per shown column, because neighbours on screen need not be logical neighbours.
    // With columns shown in the order 0, 2, 1, a drag over the first two selects 0 and 2 and
    // leaves 1 out.
    for (int v = firstVisual; v <= lastVisual; ++v) {
        const int column = header->logicalIndex(v);
        if (header->isSectionHidden(column))
            continue;
        chosen.merge(QItemSelection(model()->index(top, column, rootIndex()),
                                    model()->index(bottom, column, rootIndex())),
                     QItemSelectionModel::Select);
    }
    selection->select(chosen, command);
}

QRegion JournalTableView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const int height = viewport()->height();
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.parent() != rootIndex() || range.model() != model())
            continue;
        const qint64 top = rowViewportPosition(range.top());
        const qint64 bottom = rowViewportPosition(range.bottom()) + rowPixels;
        // Ranges wholly above or below the viewport add nothing to the region.
        if (bottom < 0 || top > height)
            continue;
        // Starting values are the wrong way round, so a range whose columns are all hidden fails
        // the left < right test.
        int left = INT_MAX;
        int right = INT_MIN;
        for (int column = range.left(); column <= range.right(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            // The extremes are sought over all columns of the range, since after a section move
            // its first column need not be the leftmost.
            const int x = columnViewportPosition(column);
            left = qMin(left, x);
            right = qMax(right, x + columnWidth(column));
        }
        if (left < right) {
            // A range may run over millions of rows; cutting it to one pixel beyond the viewport
            // keeps the rectangle within int.
            const int y = int(qMax<qint64>(top, -1));
            const int end = int(qMin<qint64>(bottom, height + 1));
            region += QRect(left, y, right - left, end - y);
        }
    }
    return region;
}

void JournalTableView::initViewItemOption(QStyleOptionViewItem *option) const
{
    QAbstractItemView::initViewItemOption(option);
    option->showDecorationSelected = true;
    // The flag is cleared as well as set, so the result does not depend on what the base class put
    // there.
    if (wrap)
        option->features |= QStyleOptionViewItem::WrapText;
    else
        option->features &= ~QStyleOptionViewItem::WrapText;
}

void JournalTableView::paintEvent(QPaintEvent *event)
{
    const int rows = rowCount();
    if (rows == 0 || header->count() == 0 || !model())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const int gridSize = grid ? 1 : 0;
    const QColor gridColor = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const QPen gridPen(gridColor, 1, gridPenStyle);
    const QStyle::State state = option.state;
    const bool alternate = alternatingRowColors();
    const bool rightToLeft = isRightToLeft();
    const QModelIndex current = currentIndex();
    const bool focused = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    QItemSelectionModel *selection = selectionModel();

    // The last pixels holding cells: the grid stops there, as the table's does.
    const int contentRight = header->length() - header->offset() - 1;
    const qint64 contentBottom = qint64(rows) * rowPixels - rowOffset - 1;

    // Works through the dirty rectangles one by one, so after a small scroll the newly exposed
    // strip is painted without the rest.
    for (QRect area : event->region()) {
        // Cuts off the empty space below the last row and beside the last column; a rectangle
        // lying entirely in it becomes empty and is skipped.
        area.setBottom(int(qMin<qint64>(area.bottom(), contentBottom)));
        if (rightToLeft)
            area.setLeft(qMax(area.left(), viewport()->width() - contentRight - 1));
        else
            area.setRight(qMin(area.right(), contentRight));
        if (area.isEmpty())
            continue;
        const int firstRow = rowAt(area.top());
        if (firstRow < 0)
            continue;
        int lastRow = rowAt(area.bottom());
        if (lastRow < 0)
            lastRow = rows - 1;
        // These are visual places, not logical columns. In a right-to-left layout the left pixel
        // belongs to the higher place, so the two are swapped, and a side that hits no section
        // falls back to the outermost one.
        int left = header->visualIndexAt(area.left());
        int right = header->visualIndexAt(area.right());
        if (rightToLeft)
            std::swap(left, right);
        if (left < 0)
            left = 0;
        if (right < 0)
            right = header->count() - 1;

        for (int row = firstRow; row <= lastRow; ++row) {
            const int rowY = clampedToInt(rowViewportPosition(row));
            const int rowH = rowPixels - gridSize;
            // The option is shared by all rows, so the flag must be removed on even rows as well
            // as set on odd ones.
            if (alternate) {
                if (row & 1)
                    option.features |= QStyleOptionViewItem::Alternate;
                else
                    option.features &= ~QStyleOptionViewItem::Alternate;
            }
            for (int v = left; v <= right; ++v) {
                const int column = header->logicalIndex(v);
                if (header->isSectionHidden(column))
                    continue;
                const QModelIndex index = model()->index(row, column, rootIndex());
                if (!index.isValid())
                    continue;
                // A fresh copy per cell keeps one cell's state, palette and delegate changes from
                // reaching the next.
                QStyleOptionViewItem cell = option;
                cell.rect = QRect(columnViewportPosition(column), rowY,
                                  columnWidth(column) - gridSize, rowH);
                cell.state = state;
                if (selection && selection->isSelected(index))
                    cell.state |= QStyle::State_Selected;
                // In an enabled view a single cell can still be disabled by its model flags; in a
                // disabled view the state taken from the view stands.
                if (state & QStyle::State_Enabled) {
                    if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                        cell.state &= ~QStyle::State_Enabled;
                        cell.palette.setCurrentColorGroup(QPalette::Disabled);
                    } else {
                        cell.palette.setCurrentColorGroup(QPalette::Normal);
                    }
                }
                if (index == hovered)
                    cell.state |= QStyle::State_MouseOver;
                if (focused && index == current)
                    cell.state |= QStyle::State_HasFocus;
                // The row's background goes down first, because the delegate paints over it.
                style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
                if (QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
                    delegate->paint(&painter, cell, index);
            }
        }

        if (grid) {
            const QPen old = painter.pen();
            painter.setPen(gridPen);
            for (int row = firstRow; row <= lastRow; ++row) {
                // The row's last pixel: a 20-pixel row at 40 has cells on 40 to 58 and its line on
                // 59. The half-pixel shift puts the one-pixel pen on the pixel's centre.
                const int y = clampedToInt(rowViewportPosition(row)) + rowPixels - gridSize;
                painter.drawLine(QLineF(area.left(), y, area.right(), y).translated(0.5, 0.5));
            }
            for (int v = left; v <= right; ++v) {
                const int column = header->logicalIndex(v);
                if (header->isSectionHidden(column))
                    continue;
                // The line takes the column's last pixel, or its first one in a right-to-left
                // layout.
                int x = columnViewportPosition(column);
                if (!rightToLeft)
                    x += columnWidth(column) - gridSize;
                painter.drawLine(QLineF(x, area.top(), x, area.bottom()).translated(0.5, 0.5));
            }
            painter.setPen(old);
        }
    }
}

int JournalTableView::rowsFitting(int height) const
{
    // Counts whole rows: 100 pixels hold three rows of 30. The minimum of 1 keeps the page step
    // above zero in a very low viewport.
    return qMax(1, height / rowPixels);
}

qint64 JournalTableView::offsetForScrollBar() const
{
    const QScrollBar *bar = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerPixel)
        return bar->value();
    // At the end of its range the bar means "last row flush with the bottom", not a whole number
    // of rows. Ten rows of 30 in a viewport of 100 give a maximum of 7; 7 * 30 would be 210 and
    // leave a gap, so the offset is 300 - 100 = 200.
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        return qMax<qint64>(0, qint64(rowCount()) * rowPixels - viewport()->height());
    return qint64(bar->value()) * rowPixels;
}

void JournalTableView::updateGeometries()
{
    // Setting the margins and ranges below can resize the viewport and lead back here; the flag
    // stops that recursion.
    if (inGeometries)
        return;
    inGeometries = true;

    int headerHeight = 0;
    if (!header->isHidden())
        headerHeight = qMin(qMax(header->minimumHeight(), header->sizeHint().height()),
                            header->maximumHeight());
    setViewportMargins(0, headerHeight, 0, 0);
    // Read after the margins are set, since they move the viewport down to make room for the
    // header.
    const QRect area = viewport()->geometry();
    header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    // A hidden header is not laid out by its own events, so its update is called by name, the
    // method being protected in QHeaderView.
    if (header->isHidden())
        QMetaObject::invokeMethod(header, "updateGeometries");

    const int rows = rowCount();
    const qint64 contentHeight = qint64(rows) * rowPixels;
    QSize size = viewport()->size();
    const QSize most = maximumViewportSize();
    // If everything fits once both scroll bars are gone, the ranges are worked out for that larger
    // size. Otherwise each bar could take the space whose lack keeps the other one shown.
    if (most.width() >= header->length() && most.height() >= contentHeight)
        size = most;

    // Columns, as QTableView scrolls them.
    const int columns = header->count();
    int columnsInViewport = 0;
    // Counts the columns that fit on the last page, from the right end. Widths 100, 80 and 120 in
    // 250 pixels give 120, 200, then 300, so two fit and the bar runs from 0 to 1.
    for (int width = 0, v = columns - 1; v >= 0; --v) {
        const int logical = header->logicalIndex(v);
        if (header->isSectionHidden(logical))
            continue;
        width += header->sectionSize(logical);
        if (width > size.width())
            break;
        ++columnsInViewport;
    }
    // A last column wider than the viewport still counts as one, or the bar could never reach it
    // properly and its page step would be 0.
    columnsInViewport = qMax(columnsInViewport, 1);
    QScrollBar *horizontal = horizontalScrollBar();
    if (horizontalScrollMode() == ScrollPerItem) {
        const int visibleColumns = columns - header->hiddenSectionCount();
        horizontal->setRange(0, visibleColumns - columnsInViewport);
        horizontal->setPageStep(columnsInViewport);
        // With all columns in view the header returns to its start even if the bar reports no
        // movement.
        if (columnsInViewport >= visibleColumns)
            header->setOffset(0);
        horizontal->setSingleStep(1);
    } else {
        horizontal->setPageStep(size.width());
        // A header narrower than the viewport makes the upper bound negative, which Qt raises to
        // the lower bound, 0.
        horizontal->setRange(0, header->length() - size.width());
        horizontal->setSingleStep(qMax(size.width() / (columnsInViewport + 1), 2));
    }

    // Rows: one height, so the whole range is arithmetic.
    const int rowsInViewport = qMin(rowsFitting(size.height()), qMax(rows, 1));
    QScrollBar *vertical = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerItem) {
        // An empty model counts one row in the viewport, so the bound is -1 and is likewise raised
        // to 0.
        vertical->setRange(0, rows - rowsInViewport);
        vertical->setPageStep(rowsInViewport);
        vertical->setSingleStep(1);
    } else {
        vertical->setPageStep(size.height());
        // Bar values are int, so per-pixel scrolling ends at INT_MAX pixels even when the content
        // is taller.
        vertical->setRange(
            0, int(std::clamp<qint64>(contentHeight - size.height(), 0, INT_MAX)));
        vertical->setSingleStep(qMax(size.height() / (rowsInViewport + 1), 2));
    }
    // The offset follows the bar as a header's does when its sections change.
    if (rowOffset != offsetForScrollBar()) {
        // The bar may keep its value, and so send no scroll, while the offset for it changes: at
        // the end of the range it depends on the row count and the viewport height.
        rowOffset = offsetForScrollBar();
        viewport()->update();
    }

    inGeometries = false;
    QAbstractItemView::updateGeometries();
}

void JournalTableView::scrollContentsBy(int dx, int dy)
{
    if (dx) {
        const int old = header->offset();
        const QScrollBar *bar = horizontalScrollBar();
        // At the end of its range the bar lines the last section up with the far edge, the
        // sideways counterpart of what offsetForScrollBar does for rows.
        if (horizontalScrollMode() == ScrollPerItem) {
            if (bar->maximum() > 0 && bar->value() == bar->maximum())
                header->setOffsetToLastSection();
            else
                header->setOffsetToSectionPosition(bar->value());
        } else {
            header->setOffset(bar->value());
        }
        // Per item the incoming dx counts columns, but the pixels to shift are the header's real
        // movement. In a right-to-left layout the content moves the other way.
        dx = isRightToLeft() ? header->offset() - old : old - header->offset();
    }
    if (dy) {
        // dy is replaced in the same way. Going from offset 40 to 60 gives -20, which moves the
        // picture up by 20 pixels.
        const qint64 wanted = offsetForScrollBar();
        const qint64 moved = rowOffset - wanted;
        rowOffset = wanted;
        // A jump past the viewport repaints it whole either way.
        const qint64 limit = qint64(viewport()->height()) + 1;
        dy = int(std::clamp<qint64>(moved, -limit, limit));
    }
    if (dx || dy)
        QAbstractItemView::scrollContentsBy(dx, dy);
}

void JournalTableView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // Rows added under another parent are not shown here and change neither the ranges nor the
    // picture.
    if (parent != rootIndex())
        return;
    updateGeometries();
    // Rows appended below the viewport change nothing on screen: repainting it whole at every
    // growth of a journal would undo what scrolling saves.
    const int lastShown = rowAt(viewport()->height() - 1);
    // -1 means that the viewport reaches below the last row, so new rows may be in sight. If row
    // 49 is the last one shown, rows appended from 50 on cause no repaint, while an insertion at
    // 49 or above does.
    if (lastShown < 0 || start <= lastShown)
        viewport()->update();
}

bool JournalTableView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
        // Leaving counts as hovering over no cell, so the old cell loses its highlight by the same
        // path as a move to another one.
        const QModelIndex now = event->type() == QEvent::HoverLeave
                                    ? QModelIndex()
                                    : indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        if (now != hovered) {
            // Both cells are repainted, the old one while hovered still names it. An invalid index
            // has an empty rectangle and repaints nothing.
            viewport()->update(visualRect(hovered));
            hovered = now;
            viewport()->update(visualRect(now));
        }
        break;
    }
    default:
        break;
    }
    // Hover events are passed on too, as the base class does its own work with them.
    return QAbstractItemView::viewportEvent(event);
}

void JournalTableView::rowCountChanged()
{
    // The geometry goes first, so that the repaint uses an offset that suits the new row count.
    updateGeometries();
    viewport()->update();
}
