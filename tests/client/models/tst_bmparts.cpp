/*
 * Checks the partition grid of bmParts and the PartsView that displays it. The model divides a
 * width into 40-pixel columns and fills them row by row from a list of partition numbers, while
 * the view turns pointer events into signals that carry the console key and a partition number.
 * State flows from the console object: a test writes into the console's maps, then a signal or a
 * direct slot call tells the model to refresh. Each test gets its own set of consoles, created
 * before it and dropped after it.
 */
#include "client/models/backgrounddelegate.h"
#include "client/models/bmparts.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// Partitions 1 .. count of one console.
ConsoleFixture partsConsole(quint8 number, int count)
{
    ConsoleFixture f(number);
    // Numbers start at 1 because 0 is not a real partition: it marks an empty cell in a list,
    // "none" in a signal and "all" in a refresh. A count of 0 gives a console without partitions.
    for (int p = 1; p <= count; ++p)
        f.partition(quint16(p), QStringLiteral("Раздел %1").arg(p));
    return f;
}

// The tests rely on ascending numbers. With 10 columns, cell (row, column) then holds partition
// row * 10 + column + 1, so (1, 2) is partition 13.
QList<quint16> partsOf(const ZuvivPKU *pku)
{
    return pku->config.partDescriptions.keys();
}

} // namespace

// The partition grid and its view: layout by width, cell texts and colours, the pointer's
// signals, the selection its refreshes drop, and a console that goes.
class TestBmParts : public QObject
{
    Q_OBJECT

private:
    // Holds the consoles behind the ZuvivPKU pointers that load() returns, so those pointers must
    // not be used after it is reset.
    std::unique_ptr<Consoles> site;

    // visualRect() works in viewport coordinates, so events built from this point go to
    // view.viewport() and not to the view.
    static QPoint centreOf(PartsView &view, int row, int column)
    {
        return view.visualRect(view.model()->index(row, column)).center();
    }

private slots:
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
    }

    // Runs after the test function has returned, so its models and views are destroyed before the
    // consoles they refer to.
    void cleanup() { site.reset(); }

    // Columns are width / 40 rounded down, rows are the partitions divided by the columns and
    // rounded up, and each row is 21 pixels high. For 25 partitions at 399 pixels: 9 columns, 3
    // rows, 63 pixels. Below 40 pixels there are no columns, yet one row remains as long as the
    // list has a partition.
    void laysOutByWidth_data()
    {
        QTest::addColumn<int>("partitions");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("height");
        QTest::newRow("399 px") << 25 << 399 << 9 << 3 << 63;
        QTest::newRow("400 px") << 25 << 400 << 10 << 3 << 63;
        QTest::newRow("39 px") << 25 << 39 << 0 << 1 << 21;
        QTest::newRow("39 px, none") << 0 << 39 << 0 << 0 << 0;
        QTest::newRow("exactly two rows") << 20 << 400 << 10 << 2 << 42;
    }

    void laysOutByWidth()
    {
        QFETCH(int, partitions);
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, height);
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, partitions));
        bmParts model(pku, partsOf(pku));
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
        // A new model already has 0 columns, so a width of 39 alone would count as no change and
        // leave 0 rows. Passing through 10 columns first makes the step down to 0 a real change,
        // after which one row is reported.
        if (columns == 0)
            model.setWidth(400); // 0 columns from 0 columns changes nothing
        model.setWidth(width);
        QCOMPARE(model.columnCount(), columns);
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.height(), height);

        // A width with the same column count leaves the grid alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Moves to the widest width with the same column count: 400 becomes 439, still 10 columns,
        // and 399 stays as it is because 399 % 40 is already 39. For 0 columns the same width is
        // simply set again.
        model.setWidth(width + (columns > 0 ? 39 - (width % 40) : 0));
        QCOMPARE(resets.count(), 0);
    }

    void viewResizeKeepsGridWhenColumnsStay()
    {
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, 25));
        bmParts model(pku, partsOf(pku));
        PartsView view;
        view.setModel(&model);
        view.resize(400, 80);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The columns follow the view's outer width, frame included, and not the width of the
        // viewport.
        QCOMPARE(model.columnCount(), view.rect().width() / 40);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const int columns = model.columnCount();
        view.resize(view.width() + 1, 80);
        QCoreApplication::processEvents();
        // One more pixel normally stays within the same 40-pixel step. The condition covers a
        // window that was given another size and happens to cross a step here.
        if (model.columnCount() == columns)
            QCOMPARE(resets.count(), 0);
        // 60 pixels exceed a full column, so the count must change whatever the starting width.
        // That one change must cause exactly one reset.
        view.resize(view.width() + 60, 80);
        QCoreApplication::processEvents();
        QCOMPARE(resets.count(), 1);
    }

    void showsPartitionsWithNotesAndStates()
    {
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, 12));
        pku->notes.insert(3, QStringLiteral("Ключ у охраны"));
        pku->partStates = {{2, Alarm}, {3, Armed}};
        // A width of 120 gives 3 columns: the first row holds 0, 2 and 3, the second holds 4. The
        // 0 takes up a cell without showing anything.
        bmParts model(pku, {0, 2, 3, 4});
        model.setWidth(120);
        QCOMPARE(model.index(0, 0).data().isValid(), false); // partition 0 is empty
        QCOMPARE(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("2"));
        // The star marks a partition with a note.
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("3*"));
        QCOMPARE(brushColor(model.index(0, 1).data(Qt::BackgroundRole)), QColor(Qt::red));
        QCOMPARE(brushColor(model.index(0, 1).data(Qt::ForegroundRole)), QColor(Qt::white));
        // Partition 4 has no entry in partStates and so gets black with gray text.
        QCOMPARE(brushColor(model.index(1, 0).data(Qt::BackgroundRole)), QColor(Qt::black));
        QCOMPARE(brushColor(model.index(1, 0).data(Qt::ForegroundRole)), QColor(Qt::gray));
        QVERIFY(!model.index(1, 1).data().isValid()); // beyond the list
        QCOMPARE(model.partAt(1, 0), quint16(4));
        // Column 5 does not exist in a grid of 3, and the answer is 0, the same as for a cell
        // without a partition.
        QCOMPARE(model.partAt(0, 5), quint16(0));
    }

    // Follows the three signals of the view: partition under the pointer, clicked partition, and
    // partition chosen by the context menu. The spies count from the start, so the order of the
    // steps matters.
    void pointerSignals()
    {
        ZuvivPKU *pku = site->load(0x0102, partsConsole(2, 25));
        bmParts model(pku, partsOf(pku));
        PartsView view;
        view.setModel(&model);
        view.resize(400, 80);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy shown(&view, &PartsView::signalShowPart);
        QSignalSpy clicked(&view, &PartsView::signalClickedPart);
        QSignalSpy selected(&view, &PartsView::signalSelectedPart);

        const QPoint cell = centreOf(view, 1, 2); // partition 13
        QTest::mouseMove(view.viewport(), cell);
        // Three pixels across and two down stay in the same cell, so this second move adds no
        // signal.
        QTest::mouseMove(view.viewport(), cell + QPoint(3, 2));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first(), (QList<QVariant>{ushort(0x0102), ushort(13)}));
        QTest::mouseMove(view.viewport(), centreOf(view, 0, 0));
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.last().at(1).value<ushort>(), ushort(1));

        // Sent by hand so that the test does not depend on where the real pointer is. Leaving is
        // reported as partition 0.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &leave);
        QCOMPARE(shown.count(), 3);
        QCOMPARE(shown.last(), (QList<QVariant>{ushort(0x0102), ushort(0)}));
        // Back into the same cell: nothing until another cell is reached.
        QTest::mouseMove(view.viewport(), centreOf(view, 0, 0));
        QCOMPARE(shown.count(), 3);
        // An empty cell emits nothing.
        QTest::mouseMove(view.viewport(), centreOf(view, 2, 7));
        QCOMPARE(shown.count(), 3);

        // A click both emits the signal and selects the cell through the view's usual handling.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first(), (QList<QVariant>{ushort(0x0102), ushort(13)}));
        QVERIFY(view.selectionModel()->isSelected(model.index(1, 2)));

        // Cell (2, 4) is partition 25, the last one.
        const QPoint menuAt = centreOf(view, 2, 4);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, menuAt,
                               view.viewport()->mapToGlobal(menuAt));
        QCoreApplication::sendEvent(view.viewport(), &menu);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first(), (QList<QVariant>{ushort(0x0102), ushort(25)}));
        // Cell (2, 8) lies past the list, so the menu event there must leave the count at 1.
        const QPoint emptyAt = centreOf(view, 2, 8);
        QContextMenuEvent empty(QContextMenuEvent::Mouse, emptyAt,
                                view.viewport()->mapToGlobal(emptyAt));
        QCoreApplication::sendEvent(view.viewport(), &empty);
        QCOMPARE(selected.count(), 1);
    }

    void refreshDropsCellFromSelection()
    {
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, 25));
        bmParts model(pku, partsOf(pku));
        // The test makes this connection itself. Both objects are in one thread, so the emit below
        // has updated the model by the time it returns.
        QObject::connect(pku, &ZuvivState::signalUpdatePart, &model, &bmParts::slotUpdatePart);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        PartsView view;
        view.setModel(&model);
        view.resize(400, 80);
        QItemSelectionModel *selection = view.selectionModel();
        selection->select(model.index(0, 4), QItemSelectionModel::Select);
        selection->select(model.index(1, 1), QItemSelectionModel::Select);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

        // The state has to be in the map before the signal goes out: the signal carries only the
        // console key and the partition number.
        pku->partStates.insert(5, Armed);
        emit pku->signalUpdatePart(0x0101, 5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.index(0, 4));
        // Only the refreshed cell, partition 5 at (0, 4), loses its selection. Partition 12 at (1,
        // 1) keeps it.
        QVERIFY(!selection->isSelected(model.index(0, 4)));
        QVERIFY(selection->isSelected(model.index(1, 1)));

        model.slotUpdatePart(0x0101, 99); // not in the grid
        QCOMPARE(changed.count(), 1);
        QVERIFY(selection->isSelected(model.index(1, 1)));

        // Partition 0 refreshes the whole grid: one layout change instead of single-cell changes,
        // and the entire selection goes.
        model.slotUpdatePart(0x0101, 0);
        QCOMPARE(layouts.count(), 1);
        QVERIFY(!selection->hasSelection());
    }

    void consoleGoingEmptiesGrid()
    {
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, 25));
        bmParts model(pku, partsOf(pku));
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        PartsView view;
        view.setModel(&model);
        view.resize(400, 80);
        QSignalSpy shown(&view, &PartsView::signalShowPart);
        // The console goes while the model and the view are still in use. From here the test asks
        // the model and no longer touches pku.
        site->rebuildRegistry();
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.pku());
        // A late update for the console that is gone must do nothing rather than reach for its
        // data.
        model.slotUpdatePart(0x0101, 3);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &leave);
        QCOMPARE(shown.count(), 1); // the key is still known; no cell is read
        QCOMPARE(model.consoleKey(), quint16(0x0101));
    }

    // partsModel() is null for a foreign model, so the leave, context menu and resize handlers
    // each have to cope with that.
    void viewWithoutGridModelIgnoresPointer()
    {
        PartsView view;
        QStandardItemModel other(3, 3);
        view.setModel(&other);
        view.resize(200, 80);
        QVERIFY(!view.partsModel());
        QSignalSpy shown(&view, &PartsView::signalShowPart);
        QSignalSpy selected(&view, &PartsView::signalSelectedPart);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &leave);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QCoreApplication::sendEvent(view.viewport(), &menu);
        view.resize(300, 90);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(selected.count(), 0);
    }

    void paintsStatesAndSelection()
    {
        ZuvivPKU *pku = site->load(0x0101, partsConsole(1, 14));
        pku->partStates = {{1, Armed}, {2, Alarm}, {3, Disarmed}, {4, Tamper}, {5, PowerOk}};
        pku->notes.insert(4, QStringLiteral("Примечание"));
        bmParts model(pku, partsOf(pku));
        PartsView view;
        BackgroundDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(400, 80);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectionModel()->select(model.index(0, 1), QItemSelectionModel::Select); // alarm
        view.selectionModel()->select(model.index(0, 2), QItemSelectionModel::Select);
        QCoreApplication::processEvents();
        QVERIFY(!morvtest::saveScreenshot(&view, "client/duty", "partitions").isEmpty());

        // Grabs the viewport and not the whole view, so that the rectangles from visualRect()
        // match the image's coordinates.
        const QImage image = view.viewport()->grab().toImage();
        const QRect alarm = view.visualRect(model.index(0, 1));
        // Inside the frame the selected alarm cell stays red; its edge is the black frame.
        QCOMPARE(dominantColor(image, alarm.adjusted(4, 4, -4, -4)), QColor(Qt::red));
        // The leftmost pixel at half height belongs to the frame, which the 4-pixel margin above
        // cuts away.
        QCOMPARE(QColor(image.pixel(alarm.left(), alarm.center().y())), QColor(Qt::black));
        QVERIFY(nearColor(
            dominantColor(image, view.visualRect(model.index(0, 0)).adjusted(4, 4, -4, -4)),
            QColor(Qt::green)));
        // Cell (1, 3) is partition 14, the last one, which has no entry in partStates.
        QCOMPARE(dominantColor(image, view.visualRect(model.index(1, 3)).adjusted(4, 4, -4, -4)),
                 QColor(Qt::black)); // no state
    }
};

QTEST_MAIN(TestBmParts)
#include "tst_bmparts.moc"
