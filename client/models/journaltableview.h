#pragma once

#include <QAbstractItemView>
#include <QList>
#include <QPersistentModelIndex>

class QHeaderView;

// A table of rows of one height over a model with millions of rows (the merged journals).
// QTableView keeps one header section per row and walks them when the model grows; here a
// row's place is its number times the row height, so building the view and adding rows cost
// the same whatever the model holds. The columns, which are few, keep a QHeaderView. It looks
// and answers like the QTableView it stands for: grid, row selection, keys, scroll modes.
class JournalTableView : public QAbstractItemView
{
    Q_OBJECT
    Q_PROPERTY(bool showGrid READ showGrid WRITE setShowGrid)
    Q_PROPERTY(Qt::PenStyle gridStyle READ gridStyle WRITE setGridStyle)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
    Q_PROPERTY(int rowHeight READ rowHeight WRITE setRowHeight)
    Q_PROPERTY(int minimumColumnWidth READ minimumColumnWidth WRITE setMinimumColumnWidth)
    Q_PROPERTY(bool stretchLastColumn READ stretchLastColumn WRITE setStretchLastColumn)

public:
    explicit JournalTableView(QWidget *parent = nullptr);
    // The header outlives this part of the view while the widget goes: its signals must not
    // reach a view that is no longer one.
    ~JournalTableView() override;

    void setModel(QAbstractItemModel *model) override;
    void setSelectionModel(QItemSelectionModel *selectionModel) override;
    void setRootIndex(const QModelIndex &index) override;

    QHeaderView *horizontalHeader() const { return header; }

    bool showGrid() const { return grid; }
    void setShowGrid(bool show);
    Qt::PenStyle gridStyle() const { return gridPenStyle; }
    void setGridStyle(Qt::PenStyle style);
    bool wordWrap() const { return wrap; }
    void setWordWrap(bool on);
    int rowHeight() const { return rowPixels; }
    void setRowHeight(int height);
    int minimumColumnWidth() const;
    void setMinimumColumnWidth(int width);
    bool stretchLastColumn() const;
    void setStretchLastColumn(bool stretch);

    int rowCount() const;
    // The row under viewport coordinate y, or -1.
    int rowAt(int y) const;
    int columnAt(int x) const;
    // Viewport y of the row's top; may lie far outside the viewport.
    qint64 rowViewportPosition(int row) const;
    int columnViewportPosition(int column) const;
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    bool isColumnHidden(int column) const;
    void setColumnHidden(int column, bool hide);
    void hideColumn(int column) { setColumnHidden(column, true); }
    void showColumn(int column) { setColumnHidden(column, false); }
    void selectRow(int row);
    void resizeColumnToContents(int column);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    int sizeHintForColumn(int column) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Rows wholly inside a viewport of the given height, at least one.
    int rowsFitting(int height) const;
    // The pixel offset the vertical scroll bar stands for, as QHeaderView would keep it: per
    // item, the bar's last step shows the last row at the viewport's bottom edge.
    qint64 offsetForScrollBar() const;
    // The row at content pixel y, or -1.
    int rowAtContent(qint64 y) const;
    void rowCountChanged();
    int firstVisibleColumn() const;
    int lastVisibleColumn() const;
    int nextVisibleColumn(int column, int step) const;
    int shownBefore(int visual) const;

    QHeaderView *header;
    int rowPixels = 22;
    bool grid = true;
    bool wrap = true;
    bool inGeometries = false;
    Qt::PenStyle gridPenStyle = Qt::SolidLine;
    // The vertical pixel offset, kept between scroll bar moves like a vertical header's.
    qint64 rowOffset = 0;
    QList<QMetaObject::Connection> modelConnections;
    // The cell under the mouse, which a style may draw apart.
    QPersistentModelIndex hovered;
};
