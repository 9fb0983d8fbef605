// The journal table view beside the QTableView it stands for: what it costs to build and grow
// over millions of rows, and that it answers, scrolls, selects and paints as that table does.

#include "client/models/backgrounddelegate.h"
#include "client/models/journaltableview.h"

#include "tests/support/screenshot.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A journal of any size whose cells are worked out from their row and column.
class ArithmeticModel : public QAbstractTableModel
{
public:
    explicit ArithmeticModel(int rows) : rows(rows) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 9; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // Column 4 holds a long text meant to be cut; the others hold row * 9 + column, a
            // different number for each cell, so row 2, column 3 gives 21. The product is taken in
            // 64 bits because nine times a large int row would overflow.
            return index.column() == 4 ? u"Событие %1 на линии %2 длиннее столбца"_s.arg(index.row()).arg(index.row() % 7)
                                       : QString::number(qint64(index.row()) * 9 + index.column());
        case Qt::BackgroundRole:
            // Colours repeat every five rows: rows 1, 6, 11 are red with white text, rows 3, 8, 13
            // are yellow, and the rest leave the colour to the view.
            if (index.row() % 5 == 1)
                return QBrush(QColor(255, 80, 80));
            if (index.row() % 5 == 3)
                return QBrush(QColor(255, 255, 140));
            return {};
        case Qt::ForegroundRole:
            return index.row() % 5 == 1 ? QBrush(Qt::white) : QVariant();
        case Qt::ToolTipRole:
            return u"строка %1"_s.arg(index.row());
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return u"Столбец %1"_s.arg(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // Appends count rows, which must be at least 1. The range is inclusive: with 1000 rows,
    // grow(3) announces 1000 to 1002. The row count must change between the begin and end calls,
    // as views read it once the insertion ends.
    void grow(int count)
    {
        beginInsertRows({}, rows, rows + count - 1);
        rows += count;
        endInsertRows();
    }

private:
    int rows;
};

// Reads the CPU time used by the calling thread, in nanoseconds. Only the difference of two
// readings from the same thread means anything, and time spent waiting is not in it.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Both views are set up as the program's journal tables are.
template <class View> void setUpAsJournal(View *view)
{
    // These settings must stay common to both views; one changed for a single view would show up
    // as a difference in the comparison tests.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setShowGrid(true);
    view->setGridStyle(Qt::SolidLine);
    view->setWordWrap(true);
    view->horizontalHeader()->setMinimumSectionSize(27);
    view->horizontalHeader()->setStretchLastSection(true);
}

// The template argument is spelt out because a plain call would choose this overload again and
// never end. Rows are made 22 pixels high through the vertical header, which still sets row
// heights while hidden.
void setUpAsJournal(QTableView *view)
{
    setUpAsJournal<QTableView>(view);
    view->verticalHeader()->hide();
    view->verticalHeader()->setMinimumSectionSize(22);
    view->verticalHeader()->setDefaultSectionSize(22);
}

void setUpAsJournal(JournalTableView *view)
{
    setUpAsJournal<JournalTableView>(view);
    // Must equal the section size given to the QTableView above, or no row would line up between
    // the two views.
    view->setRowHeight(22);
}

// Figures of one run of measure(). A startNs of -1 is not a time but says that the last row was
// not in view at the end.
struct Costs {
    qint64 startNs = 0;  // setModel, show and first paint
    qint64 growthNs = 0; // 100 growths, each painted
    // The middle one of the 100 growths, so a few slow ones do not move it as they move the sum.
    qint64 medianGrowthNs = 0;
};

// Builds a model and a view, times the first showing, then times 100 appends. Every append is
// scrolled to and painted inside its own timing, so work put off until the next paint is counted
// too.
template <class View> Costs measure(int rows)
{
    ArithmeticModel model(rows);
    View view;
    setUpAsJournal(&view);
    // A small window: the cost of painting its few cells must not hide a cost per row.
    view.resize(320, 140);
    // The model and view are built before the clock starts; setModel comes after it, because that
    // is where a view may do work for each row.
    const qint64 start = threadCpuNs();
    view.setModel(&model);
    view.show();
    view.scrollToBottom();
    // Repaint draws at once instead of queueing an update, which keeps the painting inside the
    // measured span.
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    Costs costs;
    costs.startNs = threadCpuNs() - start;
    QList<qint64> growths;
    for (int growth = 0; growth < 100; ++growth) {
        const qint64 before = threadCpuNs();
        model.grow(3);
        view.scrollToBottom();
        view.viewport()->repaint();
        QCoreApplication::processEvents();
        const qint64 spent = threadCpuNs() - before;
        costs.growthNs += spent;
        growths.append(spent);
    }
    std::sort(growths.begin(), growths.end());
    // With 100 sorted values this takes index 50, the upper of the two middle ones.
    costs.medianGrowthNs = growths.at(growths.size() / 2);
    // The rows came in and are shown.
    const QModelIndex last = model.index(rows + 299, 0);
    // The 100 growths of 3 rows add 300, so the last row is rows + 299: for 1000 rows at the
    // start, row 1299.
    const QRect rect = view.visualRect(last);
    // The cell must lie wholly inside the viewport. Without this check a view that skipped the new
    // rows would look fast and pass.
    if (!view.viewport()->rect().contains(rect))
        costs.startNs = -1;
    return costs;
}

using Action = std::function<void(QAbstractItemView *)>;

// Sends a press and a release to the view itself, not its viewport, as the view is what holds the
// focus.
void press(QAbstractItemView *view, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(view, key, modifiers);
}

// What a view shows and holds after an action, to compare the two views by.
QString stateOf(QAbstractItemView *view, const QAbstractItemModel &model)
{
    QStringList parts;
    parts << u"current %1,%2"_s.arg(view->currentIndex().row()).arg(view->currentIndex().column());
    const QScrollBar *bar = view->verticalScrollBar();
    parts << u"bar %1/%2 page %3 step %4"_s.arg(bar->value()).arg(bar->maximum()).arg(bar->pageStep())
                 .arg(bar->singleStep());
    const QScrollBar *across = view->horizontalScrollBar();
    parts << u"across %1/%2 page %3"_s.arg(across->value()).arg(across->maximum()).arg(across->pageStep());
    QStringList rows;
    for (const QModelIndex &row : view->selectionModel()->selectedRows())
        rows << QString::number(row.row());
    // Sorted as text, so 10 comes before 9; that is harmless here, because it only has to make the
    // result independent of the order in which rows were selected.
    rows.sort();
    parts << u"selected %1"_s.arg(rows.join(u' '));
    const int height = view->viewport()->height();
    // The heights probe the edges of the 22-pixel rows: with a row starting at the top, 21 is its
    // last pixel and 22 the first of the next. Below the last row the index is invalid, and its
    // row prints as -1.
    for (int y : {0, 1, 21, 22, height / 2, height - 1}) {
        const QModelIndex at = view->indexAt(QPoint(150, y));
        const QRect rect = view->visualRect(at);
        parts << u"y%1 row %2 rect %3,%4 %5x%6"_s.arg(y).arg(at.row()).arg(rect.x()).arg(rect.y())
                     .arg(rect.width()).arg(rect.height());
    }
    // Also asked for when the last row is scrolled out of view, so the geometry must agree outside
    // the viewport as well.
    const QModelIndex last = model.index(model.rowCount() - 1, 2);
    const QRect lastRect = view->visualRect(last);
    parts << u"last %1,%2"_s.arg(lastRect.y()).arg(lastRect.height());
    return parts.join(u"; ");
}

} // namespace

// The cost test measures the journal view against itself at two sizes; the two tests named after a
// table run it next to a real QTableView set up the same way; the rest check it alone.
class TestJournalTableView : public QObject
{
    Q_OBJECT

private slots:
    void costDoesNotGrowWithRows_data();
    void costDoesNotGrowWithRows();
    void answersAsATable_data();
    void answersAsATable();
    void paintsAsATable_data();
    void paintsAsATable();
    void clicksSelectAndSignal();
    void columnsHideAndResize();
    void modelGoneLeavesAnEmptyView();
};

// Each size is compared with a run over 1000 rows, so these are factors of 1000 and 10,000; a cost
// per row would stand far above the bounds.
void TestJournalTableView::costDoesNotGrowWithRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("1,000,000") << 1000000;
    QTest::newRow("10,000,000") << 10000000;
}

// The window is built and grows at the same cost over a thousand rows or ten million. The
// figures are this thread's own CPU time, so a busy machine does not decide them. A QTableView
// fails both bounds at a million rows (its vertical header keeps and walks one item per row).
void TestJournalTableView::costDoesNotGrowWithRows()
{
    QFETCH(int, rows);
    measure<JournalTableView>(1000); // fonts, style and caches, once
    // Measured in the same process just before the large run, so the bounds follow the speed of
    // the machine instead of being fixed times.
    const Costs small = measure<JournalTableView>(1000);
    const Costs large = measure<JournalTableView>(rows);
    // A negative start time is measure()'s sign that the last row was not visible, and it would
    // satisfy the upper bounds below.
    QVERIFY2(small.startNs >= 0 && large.startNs >= 0, "the new rows are not in view");
    const QString figures =
        u"start %1 ms / %2 ms, 100 growths %3 ms / %4 ms, median growth %5 ms / %6 ms"_s
            .arg(small.startNs / 1e6, 0, 'f', 2).arg(large.startNs / 1e6, 0, 'f', 2)
            .arg(small.growthNs / 1e6, 0, 'f', 2).arg(large.growthNs / 1e6, 0, 'f', 2)
            .arg(small.medianGrowthNs / 1e6, 0, 'f', 2).arg(large.medianGrowthNs / 1e6, 0, 'f', 2);
    // Printed on success too, so the figures can be followed from run to run.
    qInfo("%s rows: %s", qPrintable(QString::number(rows)), qPrintable(figures));
    // Twice the small figure with some slack for a page fault or an allocator's growth.
    QVERIFY2(large.startNs <= 2 * small.startNs + 10000000, qPrintable(figures));
    // With 40 ms for the small run's growths, the large run may take 2 * 40 + 20 = 100 ms.
    QVERIFY2(large.growthNs <= 2 * small.growthNs + 20000000, qPrintable(figures));
    // With a small median of 0.4 ms the limit is 2 * 0.4 + 0.5 = 1.3 ms. The sum above catches a
    // few very slow growths, while this catches a smaller cost paid by most of them.
    QVERIFY2(large.medianGrowthNs <= 2 * small.medianGrowthNs + 500000, qPrintable(figures));
}

// Five rows of 22 pixels take 110, so that case has nothing to scroll vertically; 1000 rows do.
// The narrow case leaves fewer columns in view, giving keys that move sideways more to scroll.
void TestJournalTableView::answersAsATable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("width");
    QTest::newRow("per item, 1000 rows") << int(QAbstractItemView::ScrollPerItem) << 1000 << 700;
    QTest::newRow("per item, 5 rows") << int(QAbstractItemView::ScrollPerItem) << 5 << 700;
    QTest::newRow("per pixel, 1000 rows") << int(QAbstractItemView::ScrollPerPixel) << 1000 << 700;
    QTest::newRow("per item, narrow") << int(QAbstractItemView::ScrollPerItem) << 1000 << 330;
}

// The same keys, scrolls and clicks on both views leave the same current row, selection,
// scroll bar and cell geometry; the last row is whole at the bottom.
void TestJournalTableView::answersAsATable()
{
    QFETCH(int, mode);
    QFETCH(int, rows);
    QFETCH(int, width);
    ArithmeticModel model(rows);
    QTableView table;
    JournalTableView journal;
    setUpAsJournal(&table);
    setUpAsJournal(&journal);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(&table),
                                    static_cast<QAbstractItemView *>(&journal)}) {
        view->setVerticalScrollMode(QAbstractItemView::ScrollMode(mode));
        // Both views share one model, so they see the same growth, but setModel gives each its own
        // selection model, so their selections stay apart.
        view->setModel(&model);
        view->resize(width, 301);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->setFocus();
    }

    // The order matters: each step starts from the current cell, selection and scroll position
    // left by the ones before it. The entry without a function stands for growing the shared
    // model, which must happen once, not once per view.
    const std::pair<const char *, Action> actions[] = {
        {"start", [](QAbstractItemView *) {}},
        {"down", [](QAbstractItemView *v) { press(v, Qt::Key_Down); }},
        {"down", [](QAbstractItemView *v) { press(v, Qt::Key_Down); }},
        {"shift down", [](QAbstractItemView *v) { press(v, Qt::Key_Down, Qt::ShiftModifier); }},
        {"page down", [](QAbstractItemView *v) { press(v, Qt::Key_PageDown); }},
        {"page down", [](QAbstractItemView *v) { press(v, Qt::Key_PageDown); }},
        {"page up", [](QAbstractItemView *v) { press(v, Qt::Key_PageUp); }},
        {"ctrl end", [](QAbstractItemView *v) { press(v, Qt::Key_End, Qt::ControlModifier); }},
        {"up", [](QAbstractItemView *v) { press(v, Qt::Key_Up); }},
        {"ctrl home", [](QAbstractItemView *v) { press(v, Qt::Key_Home, Qt::ControlModifier); }},
        {"end", [](QAbstractItemView *v) { press(v, Qt::Key_End); }},
        {"home", [](QAbstractItemView *v) { press(v, Qt::Key_Home); }},
        {"right", [](QAbstractItemView *v) { press(v, Qt::Key_Right); }},
        {"to bottom", [](QAbstractItemView *v) { v->scrollToBottom(); }},
        {"grow", nullptr},
        {"wheel", [](QAbstractItemView *v) {
             // An angle delta of 120 is one notch of an ordinary wheel, and a positive one scrolls
             // up. It follows the jump to the bottom, so there is room to move.
             QWheelEvent wheel(QPointF(100, 100), v->viewport()->mapToGlobal(QPointF(100, 100)),
                               QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(v->viewport(), &wheel);
         }},
        {"to top", [](QAbstractItemView *v) { v->scrollToTop(); }},
        {"row 3 at top", [&model](QAbstractItemView *v) {
             // The row is limited to the last one for the short case. That model has grown from 5
             // to 8 rows by now, so row 40 below becomes row 7.
             v->scrollTo(model.index(qMin(3, model.rowCount() - 1), 5), QAbstractItemView::PositionAtTop);
         }},
        {"row 6 centred", [&model](QAbstractItemView *v) {
             v->scrollTo(model.index(qMin(6, model.rowCount() - 1), 8), QAbstractItemView::PositionAtCenter);
         }},
        {"row 40 at bottom", [&model](QAbstractItemView *v) {
             v->scrollTo(model.index(qMin(40, model.rowCount() - 1), 1), QAbstractItemView::PositionAtBottom);
         }},
        {"row 20 centred", [&model](QAbstractItemView *v) {
             v->scrollTo(model.index(qMin(20, model.rowCount() - 1), 1), QAbstractItemView::PositionAtCenter);
         }},
        {"row 300 visible", [&model](QAbstractItemView *v) {
             // No hint is given, so this is the default, which only makes sure that the item can
             // be seen.
             v->scrollTo(model.index(qMin(300, model.rowCount() - 1), 1));
         }},
        {"row 290 visible", [&model](QAbstractItemView *v) {
             v->scrollTo(model.index(qMin(290, model.rowCount() - 1), 1));
         }},
        {"click", [](QAbstractItemView *v) {
             // Points are in the viewport, so which row is hit depends on the scroll position that
             // the earlier steps left; both views must choose the same one.
             QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(120, 50));
         }},
        {"ctrl click", [](QAbstractItemView *v) {
             QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(300, 120));
         }},
        {"shift click", [](QAbstractItemView *v) {
             // Extends the selection from where the clicks before it left the anchor, so the views
             // must agree on the anchor as well as on the row.
             QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 200));
         }},
        {"to bottom again", [](QAbstractItemView *v) { v->scrollToBottom(); }},
    };
    for (const auto &[name, action] : actions) {
        if (action) {
            action(&table);
            action(&journal);
        } else {
            model.grow(3); // rows below the last one, the view left where it stood
        }
        // Lets queued layout and scroll work finish in both views before their states are read.
        QCoreApplication::processEvents();
        // On failure the message gives the step, then the journal's state, then the table's.
        QVERIFY2(stateOf(&journal, model) == stateOf(&table, model),
                 qPrintable(u"after %1:\n%2\n%3"_s.arg(QLatin1String(name), stateOf(&journal, model),
                                                       stateOf(&table, model))));
    }
    // The last row is whole in view at the bottom.
    const QRect last = journal.visualRect(model.index(model.rowCount() - 1, 0));
    // bottom() is the last pixel inside the row, so it must be less than the height, not equal to
    // it. The last step has just scrolled to the bottom.
    QVERIFY(last.top() >= 0 && last.bottom() < journal.viewport()->height());
}

void TestJournalTableView::paintsAsATable_data()
{
    QTest::addColumn<bool>("delegate");
    QTest::addColumn<bool>("bottom");
    QTest::newRow("styled delegate, top") << false << false;
    QTest::newRow("background delegate, top") << true << false;
    QTest::newRow("background delegate, bottom") << true << true;
}

// Pixel for pixel the picture of a QTableView over the same model: colours of the rows, the
// grid, the selected rows, the current cell's focus, the header and the elided long texts.
void TestJournalTableView::paintsAsATable()
{
    QFETCH(bool, delegate);
    QFETCH(bool, bottom);
    ArithmeticModel model(60);
    QTableView table;
    JournalTableView journal;
    setUpAsJournal(&table);
    setUpAsJournal(&journal);
    // One delegate for each view, so neither picture can depend on state left by painting the
    // other.
    BackgroundDelegate tableDelegate;
    BackgroundDelegate journalDelegate;
    if (delegate) {
        table.setItemDelegate(&tableDelegate);
        journal.setItemDelegate(&journalDelegate);
    }
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(&table),
                                    static_cast<QAbstractItemView *>(&journal)}) {
        view->setModel(&model);
        view->resize(640, 250);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    // Column 4 carries the long text, which does not fit in 130 pixels, so the pictures also
    // compare how it is cut.
    table.horizontalHeader()->resizeSection(4, 130);
    journal.horizontalHeader()->resizeSection(4, 130);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(&table),
                                    static_cast<QAbstractItemView *>(&journal)}) {
        view->setFocus();
        // In the top cases this selects row 3, a yellow one, and then adds row 1, a red one, so
        // coloured rows are pictured selected. In the bottom case rows 57 and 55 have no colour of
        // their own.
        view->selectionModel()->setCurrentIndex(model.index(bottom ? 57 : 3, 2),
                                                QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
        // Select without the clear adds this row and leaves the current cell where it is.
        view->selectionModel()->select(model.index(bottom ? 55 : 1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (bottom)
            view->scrollToBottom();
        QCoreApplication::processEvents();
    }
    // Each is pictured while it is the active window with the focus, as the operator sees it.
    const auto picture = [](QAbstractItemView *view) {
        // Only one window can be active at a time, and the focus mark and selection colours depend
        // on it, so each view is activated just before its own picture is taken.
        QApplication::setActiveWindow(view);
        view->setFocus();
        QCoreApplication::processEvents();
        return view->grab().toImage();
    };
    const QImage expected = picture(&table);
    const QImage actual = picture(&journal);
    // Turns a row name into a file name: "background delegate, top" becomes
    // "background-delegate-top". The comma and its space are replaced first, or the comma would
    // stay behind.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u", "_s, u"-"_s).replace(u' ', u'-');
    // The two pictures compared, side by side in the artifacts.
    const QString folder = morvtest::testArtifactsFolder() + u"/journaltableview"_s;
    QVERIFY(QDir().mkpath(folder));
    // Saved before anything is compared, so the pictures are there to look at when the test fails.
    QVERIFY(expected.save(folder + u"/qtableview-"_s + tag + u".png"_s));
    QVERIFY(actual.save(folder + u"/journaltableview-"_s + tag + u".png"_s));
    // The loop below uses the expected picture's size for both images, so the sizes must be equal
    // before it starts.
    QCOMPARE(actual.size(), expected.size());
    // Differences are counted to the end rather than failing at the first, and where grows into
    // the rectangle that encloses them, which points to the part of the view at fault.
    int differing = 0;
    QRect where;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (expected.pixel(x, y) != actual.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    QVERIFY2(differing == 0, qPrintable(u"%1 pixels differ within %2,%3 %4x%5"_s.arg(differing)
                                            .arg(where.x()).arg(where.y()).arg(where.width())
                                            .arg(where.height())));
}

// A click selects the row and signals the index; a double-click too; a right click asks the
// program for its menu at the viewport point; the mouse at rest shows the cell's tooltip.
void TestJournalTableView::clicksSelectAndSignal()
{
    ArithmeticModel model(100);
    JournalTableView view;
    setUpAsJournal(&view);
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    view.setModel(&model);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy clicked(&view, &QAbstractItemView::clicked);
    QSignalSpy doubleClicked(&view, &QAbstractItemView::doubleClicked);
    QSignalSpy menu(&view, &QWidget::customContextMenuRequested);
    // The point is 93 pixels down, five pixels into row 4 of a view that has not been scrolled.
    const QPoint point(200, 22 * 4 + 5);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    // Counted before the double-click is sent, since its own presses and releases may add to the
    // clicked signal.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().first().toModelIndex().row(), 4);
    QCOMPARE(view.selectionModel()->selectedRows().count(), 1);
    QCOMPARE(view.selectionModel()->selectedRows().first().row(), 4);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(doubleClicked.count(), 1);
    // The event is sent to the viewport by hand, because a simulated right click alone does not
    // bring a context menu event.
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, view.viewport()->mapToGlobal(point));
    QApplication::sendEvent(view.viewport(), &event);
    QCOMPARE(menu.count(), 1);
    QCOMPARE(menu.first().first().toPoint(), point);
    // The model's tooltip of the cell under the mouse.
    QHelpEvent help(QEvent::ToolTip, point, view.viewport()->mapToGlobal(point));
    QApplication::sendEvent(view.viewport(), &help);
    // Waits for the tooltip's text, which comes from the model's tooltip role for row 4.
    QTRY_COMPARE(QToolTip::text(), u"строка 4"_s);
    QToolTip::hideText();
    view.selectRow(7);
    QCOMPARE(view.currentIndex().row(), 7);
    // selectRow replaces the selection left by the clicks, so row 4 must no longer be in it.
    QCOMPARE(view.selectionModel()->selectedRows().count(), 1);
    QCOMPARE(view.selectionModel()->selectedRows().first().row(), 7);
}

// A hidden column takes no room and no cell; the header's saved state brings widths back.
void TestJournalTableView::columnsHideAndResize()
{
    ArithmeticModel model(30);
    JournalTableView view;
    setUpAsJournal(&view);
    view.setModel(&model);
    view.resize(800, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setColumnWidth(1, 90);
    // Taken before the column is hidden, as the reference for how far its right-hand neighbour
    // moves.
    const int secondLeft = view.visualRect(model.index(0, 2)).left();
    view.setColumnHidden(1, true);
    QVERIFY(view.isColumnHidden(1));
    QVERIFY(!view.visualRect(model.index(0, 1)).isValid());
    // Column 2 moves left by exactly the 90 pixels that column 1 gave up.
    QCOMPARE(view.visualRect(model.index(0, 2)).left(), secondLeft - 90);
    // One pixel inside column 2, where a hit test that still counted the hidden column would
    // answer wrongly.
    QCOMPARE(view.indexAt(QPoint(view.visualRect(model.index(0, 2)).left() + 1, 1)).column(), 2);
    const QByteArray state = view.horizontalHeader()->saveState();
    JournalTableView again;
    // The model comes first, so the header already has its nine columns when the saved state is
    // applied. Nothing else is set on this view, so its hidden column can come only from that
    // state.
    again.setModel(&model);
    QVERIFY(again.horizontalHeader()->restoreState(state));
    QVERIFY(again.isColumnHidden(1));
    view.setColumnHidden(1, false);
    // The width set before hiding must come back when the column is shown again.
    QCOMPARE(view.columnWidth(1), 90);
}

// A model deleted under the view leaves it empty, scroll range and all.
void TestJournalTableView::modelGoneLeavesAnEmptyView()
{
    // Held by a pointer so that the test can delete the model while the view is still using it.
    auto model = std::make_unique<ArithmeticModel>(5000);
    JournalTableView view;
    setUpAsJournal(&view);
    view.setModel(model.get());
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Leaves the scroll bar far from zero, so the view has a position and a range to give up when
    // the model goes.
    view.scrollToBottom();
    QVERIFY(view.verticalScrollBar()->maximum() > 0);
    model.reset();
    QCOMPARE(view.rowCount(), 0);
    QCOMPARE(view.verticalScrollBar()->maximum(), 0);
    // With no rows left, a point inside the viewport must give an invalid index, not one into the
    // deleted model.
    QVERIFY(!view.indexAt(QPoint(10, 10)).isValid());
    // Painting comes last, as it would be the next thing to touch the deleted model if the view
    // still held on to it.
    view.viewport()->repaint();
}

QTEST_MAIN(TestJournalTableView)
#include "tst_journaltableview.moc"
