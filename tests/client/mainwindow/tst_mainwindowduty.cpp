// The duty and devices pages of the main window over consoles cached in a program folder written
// by the test: the bindings of the console lists and tables, the partition grids with their
// captions and notes, the console list refresh, the duty commands as the console objects hand
// them to a recording link, the devices page's refresh and the plans' double-clicks.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/models/bmparts.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "client/plans/pkuitem.h"
#include "server/requests/clientmessagecodes.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/client/support/scriptedpeer.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/servermessagewriter.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using W = ServerMessageWriter;
using Call = RecordingClientA::Call;

namespace {

// A console key packs two numbers, the server in the high byte and the console in the low one: 1 *
// 256 + 2 = 258 and 1 * 256 + 3 = 259. Keys therefore sort by server first, and keyA comes before
// keyB wherever the tests expect key order. The requests recorded by the link carry the bare
// console number, 2 or 3, and not this key.
constexpr ushort keyA = 258; // server 1, console 2
constexpr ushort keyB = 259; // server 1, console 3

// Console 2: partitions 1 to 3, group 10 of 1 and 2; device 3 with zones 1, 2 (partition 1),
// 5 (partition 2) and 7 (none), exit 1 in partition 1, relays 1 and 2; device 4 in partition 1.
ConsoleFixture consoleA(const QString &description = QStringLiteral("Пост А"))
{
    // The result of the chain is dropped and the local object returned, so the calls fill this
    // object in place. Zones and exits are later addressed by one number with the device in the
    // high byte: zone 5 of device 3 is 0x0305, or 773. Many expected values below follow from this
    // layout, so a change of a device, zone or partition here reaches most tests.
    ConsoleFixture console(2);
    console.description(description)
        .device(3, 2, 210, QStringLiteral("Сигнал-20П"))
        .device(4, 4, 210, QStringLiteral("С2000-4"), 1)
        .zone(3, 1, QStringLiteral("Дверь"), 1)
        .zone(3, 2, QStringLiteral("Окно"), 1)
        .zone(3, 5, QStringLiteral("Склад"), 2)
        .zone(3, 7, QStringLiteral("Без раздела"))
        .exit(3, 1, 1)
        .relay(3, 1, QStringLiteral("Сирена"))
        .relay(3, 2, QStringLiteral("Табло"))
        .partition(1, QStringLiteral("Вход"))
        .partition(2, QStringLiteral("Склад"))
        .partition(3, QStringLiteral("Пусто"))
        .partitionGroup(10, {1, 2});
    return console;
}

// Console 3: partition 4 with zone 0x0201.
ConsoleFixture consoleB()
{
    ConsoleFixture console(3);
    console.description(QStringLiteral("Пост Б"))
        .device(2, 2, 210, QStringLiteral("Сигнал-20П"))
        .zone(2, 1, QStringLiteral("Вход Б"), 4)
        .partition(4, QStringLiteral("Б-1"));
    return console;
}

// The cell of a partition in a grid, invalid when the grid has none.
QModelIndex cellOf(const bmParts *model, quint16 part)
{
    // Scans row by row and returns the first cell whose partition matches, so callers need not
    // know how many columns the grid has. Without a match the result is a default index, whose
    // isValid() is false.
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->partAt(row, column) == part)
                return model->index(row, column);
    return {};
}

// Screenshots of the offscreen run under client/, of a run on an X server under client/xcb.
QString artifacts()
{
    // The platform name is known only once the application object exists, which is why this is a
    // function called from the tests and not a constant.
    return QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("client/xcb")
                                                                   : QStringLiteral("client");
}

void clickRow(QAbstractItemView *view, int row, const QModelIndex &parent = {})
{
    // Item views take their mouse events on the viewport, and visualRect() answers in viewport
    // coordinates. The row has to be scrolled into view first, or the centre of its rectangle
    // could lie outside the visible area and the click would miss. A child row of a tree also
    // needs its parent expanded beforehand, since a collapsed child has no rectangle.
    const QModelIndex index = view->model()->index(row, 0, parent);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

} // namespace

// Each slot builds its own window through makeWindow() as a local variable, so no window state
// passes from one test to the next. What the tests share is the recording link and the folder
// pointer, and init() resets both. The slots run in the order of their declaration, but none
// relies on an earlier one.
class tst_MainWindowDuty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Console list refresh.
    void refreshBuildsOneBlockPerConsoleInKeyOrder();
    void newBlocksFollowInTheNextTurnsInKeyOrder();
    void consoleListsShowOnlyWithAChoice();
    void emptyRegistryUnbindsEverything();
    void descriptionsShowLiterally();
    void refreshLooksTheDeviceInformationUpAgain();

    // Bindings.
    void consoleChoiceEmptiesZonesUntilPartitionChosen();
    void groupFilterOfThePartitionsOfAGroup();
    void allZonesCaptions_data();
    void allZonesCaptions();

    // Partition grids and notes.
    void hoverWritesTheCaption();
    void noteOfTheClickedPartition();
    void noteTextIsCutBeforeTheSeparator_data();
    void noteTextIsCutBeforeTheSeparator();
    void notesReplacedByTheServerRefreshTheArea();
    void labelLinkHidesAndShowsItsGrid();

    // Commands.
    void gridCommands();
    void gridsOfTwoConsolesGiveOneRequestEach();
    void armAllAndDisarmAll();
    void tableCommands();
    void allZonesCommands_data();
    void allZonesCommands();

    // Devices page and plans.
    void consoleRowAsksLineSpeedsWhilePageIsCurrent();
    void twoQuickSelectionsScheduleOneRefresh();
    void analogValueOfAnotherDeviceReachesOnlyTheWindow();
    void showADCForTheShownZone();
    void planDoubleClickSelectsTheUnit();
    void selectionsShowTheirUnitOnThePlans();
    void planPickFiltersTheEvents_data();
    void planPickFiltersTheEvents();
    void planPickWithTheEventsPageOff();
    void screenshotsOfThePages();

private:
    // Failure is reported as a null pointer, because QVERIFY returns without a value and so cannot
    // be used in a function with a result. Every caller therefore checks the pointer before
    // touching the window.
    std::unique_ptr<MainWindow> makeWindow(const QList<ConsoleFixture> &consoles, quint16 port = 0);
    // A key that is not registered gives a null pointer, so the tests ask only for consoles they
    // have put into the folder.
    ZuvivPKU *console(MainWindow &window, ushort key) { return window.registry->mapPKU.value(key); }

    // Held by pointer so that every test gets a new folder; destroying a QTemporaryDir removes the
    // folder with its content.
    std::unique_ptr<QTemporaryDir> dir;
    // Takes the place of the server link in the consoles makeWindow() finds, and keeps their
    // requests in calls, in the order they were made. Tests with several commands clear the list
    // between them so that each comparison sees one step.
    RecordingClientA link;
};

void tst_MainWindowDuty::initTestCase()
{
    // Runs once, before any window exists. The hook answers every request it gets with Ok and
    // leaves the other fields of the answer empty, so such a dialog does not wait for a user.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void tst_MainWindowDuty::init()
{
    // The new folder has to exist before it is set as the program folder, and both must be done
    // before a test builds its window. When the check fails, Qt Test skips the test function, so
    // no test runs without a folder. The link lives as long as the test object, hence the clearing
    // of calls left by the test before.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    link.calls.clear();
}

void tst_MainWindowDuty::cleanup()
{
    // The window is a local of the test function and is already destroyed here, even after a
    // failed check, so the folder goes only after the window that used it.
    dir.reset();
}

std::unique_ptr<MainWindow> tst_MainWindowDuty::makeWindow(const QList<ConsoleFixture> &consoles,
                                                           quint16 port)
{
    // Port 0 stands for "no peer": the server entry then gets a port that was just found free on
    // the local host. Only the test with a scripted peer passes a real port.
    ClientFolderWriter folder(dir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  port ? port : testports::freeTcpPort());
    // The consoles are added in the order the caller gives, so a test can pass console 3 before
    // console 2 to show that the window sorts by key and does not follow this order.
    for (const ConsoleFixture &fixture : consoles)
        folder.cachedConsole(1, fixture);
    if (!folder.writeAll())
        return {};
    // The folder must be complete before the window is constructed, because the registry is read
    // right below and has to hold the cached consoles by then. A console a test loads later is not
    // covered by the loop below and keeps the client it came with.
    auto window = std::make_unique<MainWindow>();
    window->resize(1280, 900);
    window->show();
    // Every console speaks to the recording link instead of the server link.
    for (ZuvivPKU *pku : std::as_const(window->registry->mapPKU))
        pku->client = &link;
    // The blocks the start left for the next turns (a slow build takes more than one), and
    // every later refresh in one turn: the test that looks at the turns sets its own share.
    window->dutyBlockBudgetMs = 60000;
    // The wait runs the event loop, which the blocks left over from the start need in order to be
    // built. If they are not finished within ten seconds the caller gets a null window instead of
    // a half-built page.
    if (!QTest::qWaitFor([&window] { return !window->dutyBlocksPending; }, 10000))
        return {};
    return window;
}

void tst_MainWindowDuty::refreshBuildsOneBlockPerConsoleInKeyOrder()
{
    // Console 3 is passed first on purpose; the order checked below can then only come from the
    // keys.
    auto window = makeWindow({consoleB(), consoleA()});
    QVERIFY(window);
    QCOMPARE(window->partLabels.keys(), (QList<quint16>{keyA, keyB}));
    QCOMPARE(window->partViews.keys(), (QList<quint16>{keyA, keyB}));
    QCOMPARE(window->partModels.size(), 2);
    // The models are reached by position here, so this shows the order in which they are kept,
    // which a lookup by key would not.
    QCOMPARE(window->partModels.at(0)->consoleKey(), keyA);
    QCOMPARE(window->partModels.at(0)->parts(), (QList<quint16>{1, 2, 3}));
    QCOMPARE(window->partModels.at(1)->parts(), (QList<quint16>{4}));
    // Checks the model's answers and signals against the rules of Qt's item models as long as it
    // lives, so the second refresh below is watched too. In this mode a broken rule fails the
    // test.
    QAbstractItemModelTester tester(window->partModels.at(0),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Label above its grid, both in the page's layout, labels hidden without the option.
    QVBoxLayout *layout = window->form()->verticalLayoutParts;
    const int label = layout->indexOf(window->partLabels.value(keyA));
    // indexOf() gives -1 for a widget that is not in the layout. Without this check a missing
    // label would make label + 1 equal 0, and a grid in the first place would pass the next
    // comparison by accident.
    QVERIFY(label >= 0);
    QCOMPARE(layout->indexOf(window->partViews.value(keyA)), label + 1);
    QVERIFY(layout->indexOf(window->partLabels.value(keyB)) > label + 1);
    QVERIFY(window->partLabels.value(keyA)->isHidden());
    QCOMPARE(window->partViews.value(keyA)->verticalHeader()->defaultSectionSize(), 22);
    QCOMPARE(window->partViews.value(keyA)->horizontalHeader()->defaultSectionSize(), 40);

    // Every duty model on the first console.
    QCOMPARE(window->dutyPKU, keyA);
    ZuvivPKU *first = console(*window, keyA);
    QCOMPARE(window->partsModel.pku(), first);
    QCOMPARE(window->partsModel.parts(), (QList<quint16>{1, 2, 3}));
    QCOMPARE(window->partsGModel.pku(), first);
    QCOMPARE(window->gpartsModel.pku(), first);
    QCOMPARE(window->dutyShModel.pku(), first);
    // No partition has been chosen yet, so the zone table is bound to the console but has no rows.
    QCOMPARE(window->dutyShModel.rowCount(), 0);
    QCOMPARE(window->shModel.pku(), first);

    // A second refresh leaves the blocks of unchanged consoles in place, emptied of their
    // selection, as new ones would be; only what changed is built again.
    const QPointer<PartsView> old = window->partViews.value(keyA);
    old->selectionModel()->select(old->model()->index(0, 0), QItemSelectionModel::Select);
    emit window->registry->signalUpdateCPKU();
    QCOMPARE(window->partViews.value(keyA), old.data());
    QVERIFY(!old->selectionModel()->hasSelection());
    QCOMPARE(window->partViews.size(), 2);
    // Two labels and two grids make four items; a block built again without the removal of its old
    // widgets would raise the count.
    QCOMPARE(layout->count(), 4); // nothing left behind
    QCOMPARE(layout->indexOf(window->partViews.value(keyA)), label + 1);
    morvtest::saveScreenshot(window->form()->tabDuty, artifacts(), QStringLiteral("duty-parts"));
}

// Many consoles arriving together never hold the window for all their blocks: each turn of
// the event loop builds what its share allows (at least one), the rest follow in the very next
// turns, in key order, and after every turn the page holds the blocks of the registry's first
// consoles in their places.
void tst_MainWindowDuty::newBlocksFollowInTheNextTurnsInKeyOrder()
{
    auto window = makeWindow({consoleB(), consoleA()});
    QVERIFY(window);
    QVBoxLayout *layout = window->form()->verticalLayoutParts;
    const int before = layout->indexOf(window->partLabels.value(keyA));
    // Must be set after makeWindow(), which gives a budget of 60000 ms and waits until all blocks
    // stand. With 0 the time is used up at once, and only the guaranteed one block is built in
    // each turn.
    window->dutyBlockBudgetMs = 0; // one block per turn
    // Both descriptions change so that both blocks count as changed. A refresh keeps the blocks of
    // unchanged consoles, and without these two lines there would be nothing to spread over
    // several turns.
    console(*window, keyA)->config.pkuDescription = QStringLiteral("Пост А2");
    console(*window, keyB)->config.pkuDescription = QStringLiteral("Пост Б2");
    emit window->registry->signalUpdateCPKU();
    // Checked right after the signal, with no event loop in between: the first turn is part of the
    // emit itself and leaves only the block of console 2. The block of console 3 is already gone,
    // not kept with its old name until its turn comes.
    QCOMPARE(window->partViews.keys(), (QList<quint16>{keyA}));
    QCOMPARE(window->partModels.size(), 1);
    QCOMPARE(window->partModels.at(0)->consoleKey(), keyA);
    QCOMPARE(window->dutyPKU, keyA);
    QCOMPARE(layout->indexOf(window->partLabels.value(keyA)), before);
    QCOMPARE(window->partLabels.value(keyA)->text(), QStringLiteral("<a href=\"\">[Пост А2]</a>"));
    // Blocks built over several turns wait, hidden, and are laid out once with the last: a
    // layout per block would lay out every block of a large site again each turn.
    QVERIFY(!layout->isEnabled());
    QVERIFY(window->partViews.value(keyA)->isHidden());

    // The waiting comparison runs the event loop, which gives the second block its turn. With the
    // first label at position 0, the order checked below is label 0, grid 1, label 2, grid 3.
    QTRY_COMPARE(window->partViews.keys(), (QList<quint16>{keyA, keyB}));
    QCOMPARE(window->partModels.size(), 2);
    QCOMPARE(window->partModels.at(1)->consoleKey(), keyB);
    QCOMPARE(layout->indexOf(window->partViews.value(keyA)), before + 1);
    QCOMPARE(layout->indexOf(window->partLabels.value(keyB)), before + 2);
    QCOMPARE(layout->indexOf(window->partViews.value(keyB)), before + 3);
    QVERIFY(window->partLabels.value(keyB)->text().contains(QStringLiteral("Пост Б2")));
    QVERIFY(layout->isEnabled());
    for (quint16 key : {keyA, keyB}) {
        QVERIFY(!window->partViews.value(key)->isHidden());
        QVERIFY(window->partLabels.value(key)->isHidden()); // names off, as before
    }
}

void tst_MainWindowDuty::consoleListsShowOnlyWithAChoice()
{
    auto window = makeWindow({consoleA()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    // The tests ask isHidden() and not isVisible(): the first tells whether the widget itself was
    // hidden, while the second is also false for a widget on a tab page that is not current.
    const QList<QWidget *> lists{ui->viewListPkuE, ui->tablePKU1, ui->tablePKU2, ui->tablePKU3,
                                 ui->tablePKU4};
    for (QWidget *list : lists)
        QVERIFY(list->isHidden());

    // A second console arrives: shown; the cache holds it.
    ClientFolderWriter(dir->path()).cachedConsole(1, consoleB()).writeAll();
    // The order matters: the cache is written, the registry loads the console from it, and the
    // signal then tells the window to look at the registry again. The removal below takes the same
    // two steps, first the registry and then the signal.
    window->registry->loadPKU(keyB);
    emit window->registry->signalUpdateCPKU();
    for (QWidget *list : lists)
        QVERIFY(!list->isHidden());
    QCOMPARE(window->partViews.size(), 2);

    window->registry->removePKU(keyB);
    emit window->registry->signalUpdateCPKU();
    for (QWidget *list : lists)
        QVERIFY(list->isHidden());
}

void tst_MainWindowDuty::emptyRegistryUnbindsEverything()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    // The analog window is opened and the last partition picked in the filter so that there is
    // something to undo. Otherwise the closed window and the index 0 checked at the end could just
    // be the state of a new window.
    emit window->registry->signalShowADC(keyA, 0x0301);
    QVERIFY(window->wadc.isVisible());
    ui->comboBoxFG_PART->setCurrentIndex(ui->comboBoxFG_PART->count() - 1);

    // Both consoles go before the single signal, so the window passes from two consoles to none in
    // one refresh. Each model bound to a removed console has to let go of it, as the null pku() of
    // the partition model shows below.
    window->registry->removePKU(keyA);
    window->registry->removePKU(keyB);
    emit window->registry->signalUpdateCPKU();

    QVERIFY(window->partLabels.isEmpty());
    QVERIFY(window->partViews.isEmpty());
    QVERIFY(window->partModels.isEmpty());
    QCOMPARE(ui->verticalLayoutParts->count(), 0);
    QCOMPARE(window->partsModel.rowCount(), 0);
    QCOMPARE(window->partsGModel.rowCount(), 0);
    QCOMPARE(window->gpartsModel.rowCount(), 0);
    QCOMPARE(window->dutyShModel.rowCount(), 0);
    QCOMPARE(window->shModel.rowCount(), 0);
    QCOMPARE(window->zonesModel.rowCount(), 0);
    QVERIFY(!window->partsModel.pku());
    // Each filter keeps its entry for "all", so an emptied box counts 1 and not 0. The device box
    // counts 2 because the console's own entry stays as well.
    for (QComboBox *box :
         {ui->comboBoxFG_USER, ui->comboBoxFG_PART, ui->comboBoxFG_DEVICE, ui->cBoxFG_Rd}) {
        // The device list keeps its "ПКУ" item, the console itself.
        QCOMPARE(box->count(), box == ui->comboBoxFG_DEVICE ? 2 : 1);
        QCOMPARE(box->currentIndex(), 0);
    }
    QCOMPARE(ui->comboBoxFG_PART->itemText(0), QStringLiteral("Все разделы"));
    // The boxes are looked up by object name, and findChild() returns null for a name that does
    // not exist; the check inside the loop names such a case before the pointer is used.
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"}) {
        auto *box = window->wadc.findChild<QComboBox *>(QLatin1String(name));
        QVERIFY(box);
        QCOMPARE(box->count(), 0);
    }
    QVERIFY(!window->wadc.isVisible());
    QVERIFY(ui->tablePKU2->isHidden());
}

void tst_MainWindowDuty::descriptionsShowLiterally()
{
    auto window = makeWindow({consoleA(QStringLiteral("<b>x</b>")), consoleB()});
    QVERIFY(window);
    QLabel *label = window->partLabels.value(keyA);
    // The console label is rich text because it holds a link, so the description has to be escaped
    // there: "<b>x</b>" must appear as typed and not turn into a bold x.
    QCOMPARE(label->text(), QStringLiteral("<a href=\"\">[&lt;b&gt;x&lt;/b&gt;]</a>"));

    // Hover captions: escaped in the link label, plain in the caption label.
    ZuvivPKU *pku = console(*window, keyA);
    emit window->partViews.value(keyA)->signalShowPart(keyA, 1);
    // The state text is asked from the same console object, so the test fixes the layout of the
    // caption but not the wording of the state. The caption label is plain text and therefore
    // takes the description without escaping.
    QCOMPARE(window->form()->labelPartName->text(),
             QStringLiteral("[<b>x</b>] Вход (%1)").arg(pku->getPartStateText(1)));
    QCOMPARE(window->form()->labelPartName->textFormat(), Qt::PlainText);
    window->form()->displayNameAllParts->setChecked(true);
    emit window->partViews.value(keyA)->signalShowPart(keyA, 1);
    QVERIFY(
        label->text().startsWith(QStringLiteral("<a href=\"\">[&lt;b&gt;x&lt;/b&gt;]</a> Вход")));
}

void tst_MainWindowDuty::refreshLooksTheDeviceInformationUpAgain()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    // An hour between refreshes keeps the timed refresh out of this test, so the counters can go
    // back to 0 only through the signal emitted below.
    window->devInfoRefreshMs = 3600 * 1000;
    Ui::MainWindow *ui = window->form();
    // The console row of console 2 in the tree.
    const QModelIndex server = window->deviceModel.index(0, 0);
    const QModelIndex consoleRow = window->deviceModel.index(0, 0, server);
    QCOMPARE(window->deviceModel.rowOf(consoleRow).console, quint8(2));
    ui->treeDevices->setCurrentIndex(consoleRow);
    // Each argument carries two 16-bit counters, the first shown in the high half. (5 << 16) | 7
    // is 327687 and reads "5/7"; (9 << 16) | 11 is 589835 and reads "9/11". All four numbers
    // differ, so swapped halves or swapped rows would be noticed.
    window->slotUpdateRS(keyA, (5u << 16) | 7u, (9u << 16) | 11u);
    QCOMPARE(window->devInfoModel.index(6, 1).data().toString(), QStringLiteral("5/7"));
    QCOMPARE(window->devInfoModel.index(7, 1).data().toString(), QStringLiteral("9/11"));

    emit window->registry->signalUpdateCPKU();
    // Still console 2, its counters back at 0.
    QCOMPARE(window->devInfoModel.mode(), quint8(1));
    QCOMPARE(window->devInfoModel.index(6, 1).data().toString(), QStringLiteral("0/0"));
    QCOMPARE(window->devInfoModel.index(7, 1).data().toString(), QStringLiteral("0/0"));
}

void tst_MainWindowDuty::consoleChoiceEmptiesZonesUntilPartitionChosen()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    // The outer and the inner tab are both switched first, so that the tables are on the shown
    // page and have a layout when clickRow() asks for the rectangles of their rows.
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabSensors);
    QAbstractItemModelTester tester(&window->dutyShModel,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    clickRow(ui->tableParts, 0);
    QCOMPARE(window->dutyShModel.part(), quint16(1));
    QCOMPARE(window->dutyShModel.zones(), (QList<quint16>{0x0301, 0x0302}));
    QVERIFY(window->dutyShModel.rowCount() > 2);

    // Row 1 is console 3. The partition table changes at once, while the zone table is emptied:
    // its rows belonged to partition 1 of the other console and must not stay next to the new
    // partitions.
    clickRow(ui->tablePKU2, 1);
    QCOMPARE(window->dutyPKU, keyB);
    QCOMPARE(window->partsModel.parts(), (QList<quint16>{4}));
    QCOMPARE(window->dutyShModel.rowCount(), 0);

    clickRow(ui->tableParts, 0);
    QCOMPARE(window->dutyShModel.zones(), (QList<quint16>{0x0201}));
    // The spy starts after the partition has been chosen, so it counts only what the repeated
    // click does. A reset there would throw away the selection and scroll position of the zone
    // table for nothing.
    QSignalSpy resets(&window->dutyShModel, &QAbstractItemModel::modelReset);
    clickRow(ui->tableParts, 0);
    QCOMPARE(resets.count(), 0);
    // The flag follows the table clicked last, partitions or zones. The commands of this page
    // depend on that choice, as tableCommands() shows.
    QVERIFY(window->partsTableCurrent);
    clickRow(ui->tableSh, 0);
    QVERIFY(!window->partsTableCurrent);
}

void tst_MainWindowDuty::groupFilterOfThePartitionsOfAGroup()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabGParts);
    // Row 0 is console 2, the one with a group. The three tables depend on each other from left to
    // right: the console gives the groups, the group gives its partitions, and partition 3 stays
    // out because it is not in group 10.
    clickRow(ui->tablePKU1, 0);
    QCOMPARE(window->gpartsModel.groupList(), (QList<quint16>{10}));
    clickRow(ui->tableGParts, 0);
    QCOMPARE(window->partsGModel.gpart(), quint16(10));
    QCOMPARE(window->partsGModel.parts(), (QList<quint16>{1, 2}));
    QVERIFY(window->gpartsTableCurrent);
    clickRow(ui->tablePartsG, 1);
    QVERIFY(!window->gpartsTableCurrent);

    // Console 3 has no groups: the group table empties, the partition table follows.
    clickRow(ui->tablePKU1, 1);
    // The partition table must move to the new console too, although there is no group to choose;
    // otherwise it would still show partitions of console 2.
    QCOMPARE(window->gpartsModel.rowCount(), 0);
    QCOMPARE(window->partsGModel.pku(), console(*window, keyB));
}

void tst_MainWindowDuty::allZonesCaptions_data()
{
    QTest::addColumn<bool>("relayRow");
    QTest::addColumn<bool>("controlRelays");
    QTest::addColumn<QString>("arm");
    QTest::addColumn<QString>("disarm");
    // The switching captions need both conditions, a relay row and the option. With the option off
    // a relay row gets the captions of a zone.
    QTest::newRow("zone") << false << false << "Взять"
                          << "Снять";
    QTest::newRow("relay with switching") << true << true << "Включить"
                                          << "Выключить";
    QTest::newRow("relay without switching") << true << false << "Взять"
                                             << "Снять";
}

void tst_MainWindowDuty::allZonesCaptions()
{
    QFETCH(bool, relayRow);
    QFETCH(bool, controlRelays);
    QFETCH(QString, arm);
    QFETCH(QString, disarm);
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabAllSensors);
    ui->cBoxControlRL->setChecked(controlRelays);
    const QModelIndex device = window->shModel.index(0, 0); // device 3: 4 zones, 2 relays
    ui->treeDevSh->expand(device);
    // The children of the device are its four zones in rows 0 to 3, followed by the relays, so row
    // 4 is the first relay. The device is expanded beforehand, as a child of a collapsed row
    // cannot be clicked. The type is checked right after, so a change of the fixture shows up here
    // and not as a wrong caption.
    clickRow(ui->treeDevSh, relayRow ? 4 : 0, device);
    QCOMPARE(window->shModel.unitType(ui->treeDevSh->currentIndex()),
             relayRow ? int(unitRelay) : int(unitZone));
    QCOMPARE(ui->BttnShArm->text(), arm);
    QCOMPARE(ui->BttnShDisarm->text(), disarm);
}

void tst_MainWindowDuty::hoverWritesTheCaption()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ZuvivPKU *pku = console(*window, keyA);
    PartsView *grid = window->partViews.value(keyA);
    emit grid->signalShowPart(keyA, 2);
    QCOMPARE(ui->labelPartName->text(),
             QStringLiteral("[Пост А] Склад (%1)").arg(pku->getPartStateText(2)));
    // Partition 0 has no name, which leaves two spaces between the bracket and the state: the
    // caption is filled in all the same and keeps its fixed spacing.
    emit grid->signalShowPart(keyA, 0);
    QCOMPARE(ui->labelPartName->text(),
             QStringLiteral("[Пост А]  (%1)").arg(pku->getPartStateText(0)));

    // Checking the option later shows the console labels and hides the single caption.
    QVERIFY(window->partLabels.value(keyA)->isHidden());
    ui->displayNameAllParts->setChecked(true);
    QVERIFY(!window->partLabels.value(keyA)->isHidden());
    QVERIFY(ui->labelPartName->isHidden());
    ui->displayNameAllParts->setChecked(false);
    QVERIFY(window->partLabels.value(keyA)->isHidden());
    ui->displayNameAllParts->setChecked(true);
    // The single caption is remembered here to show that, with the option on, hovering writes only
    // into the label of the console and leaves the hidden caption as it was.
    const QString before = ui->labelPartName->text();
    emit grid->signalShowPart(keyA, 2);
    QCOMPARE(window->partLabels.value(keyA)->text(),
             QStringLiteral("<a href=\"\">[Пост А]</a> Склад (%1)").arg(pku->getPartStateText(2)));
    QCOMPARE(ui->labelPartName->text(), before);
    // An unknown console changes nothing.
    emit grid->signalShowPart(0x0909, 2);
    QCOMPARE(ui->labelPartName->text(), before);
}

void tst_MainWindowDuty::noteOfTheClickedPartition()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabParts);
    QVERIFY(ui->textNote->isHidden());
    // The note is put straight into the console object before the click, so no server is needed;
    // the area reads it from there when it is turned on.
    console(*window, keyA)->notes.insert(2, QStringLiteral("Ключ у охраны"));

    // A click while the note area is off only remembers the partition.
    PartsView *grid = window->partViews.value(keyA);
    const QModelIndex cell = cellOf(grid->partsModel(), 2);
    QVERIFY(cell.isValid());
    // The click goes through the real grid and not through its signal, so the way from the mouse
    // position to the partition number is tested too. The prompt stays in the label until the
    // option is checked.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    QCOMPARE(window->notePKU, keyA);
    QCOMPARE(window->notePart, quint16(2));
    QCOMPARE(ui->labelNote->text(), QStringLiteral("Выберите раздел"));

    ui->cboxNote->setChecked(true);
    QVERIFY(!ui->textNote->isHidden());
    QCOMPARE(ui->labelNote->text(), QStringLiteral(" Раздел 2: Склад"));
    QCOMPARE(ui->textNote->toPlainText(), QStringLiteral("Ключ у охраны"));

    // With the area on a click shows at once.
    const QModelIndex other = cellOf(grid->partsModel(), 1);
    // Partition 1 has no note. The area must become empty; keeping the text of partition 2 would
    // show a note under the wrong partition.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(other).center());
    QCOMPARE(ui->labelNote->text(), QStringLiteral(" Раздел 1: Вход"));
    QCOMPARE(ui->textNote->toPlainText(), QString());
    morvtest::saveScreenshot(ui->tabDuty, artifacts(), QStringLiteral("duty-note"));
}

void tst_MainWindowDuty::noteTextIsCutBeforeTheSeparator_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    const QString line = QStringLiteral("\n--------------------");
    // The separator is a line break followed by a long run of dashes. arg() fills both places of
    // the same marker, so the text holds it twice and the cut must come at the first one. The next
    // row has only five dashes, which is no separator, and is sent whole.
    QTest::newRow("separator") << QStringLiteral("Первая%1\nстарое%1 ещё").arg(line)
                               << QStringLiteral("Первая");
    QTest::newRow("none") << QStringLiteral("Целиком\n-----") << QStringLiteral("Целиком\n-----");
    QTest::newRow("empty") << QString() << QString();
}

void tst_MainWindowDuty::noteTextIsCutBeforeTheSeparator()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    // The clicked signal is emitted directly to make partition 3 the target of the note; a note is
    // sent for the partition remembered from the last click.
    emit window->partViews.value(keyA)->signalClickedPart(keyA, 3);
    ui->cboxNote->setChecked(true);
    ui->textNote->setPlainText(typed);
    QTest::mouseClick(ui->btnNote, Qt::LeftButton);
    // A recorded call lists the operation, the console number, its numbers, the zones and the
    // text. Here console 2 gets a note for partition 3 and no zones. The "empty" row shows that an
    // empty text is sent too.
    QCOMPARE(link.calls, (QList<Call>{{"addNote", 2, {3}, {}, sent}}));
    // Nothing changes locally: the notes come back from the server.
    QVERIFY(!console(*window, keyA)->notes.contains(3));
}

void tst_MainWindowDuty::notesReplacedByTheServerRefreshTheArea()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    emit window->partViews.value(keyA)->signalClickedPart(keyA, 1);
    ui->cboxNote->setChecked(true);
    QCOMPARE(ui->textNote->toPlainText(), QString());
    // The area may follow in a later turn of the event loop, so the comparison waits for the text
    // instead of reading it once.
    console(*window, keyA)->saveNotes({{1, QStringLiteral("Новое")}});
    QTRY_COMPARE(ui->textNote->toPlainText(), QStringLiteral("Новое"));
}

void tst_MainWindowDuty::labelLinkHidesAndShowsItsGrid()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    window->form()->displayNameAllParts->setChecked(true);
    emit window->registry->signalUpdateCPKU();
    QLabel *label = window->partLabels.value(keyB);
    QVERIFY(!label->isHidden());
    // The link in the label has an empty address, so the signal carries an empty string, and which
    // grid is meant follows from the label that sent it. Each activation flips the state: the
    // first hides the grid of console 3, the second shows it.
    emit label->linkActivated(QString());
    QVERIFY(window->partViews.value(keyB)->isHidden());
    QVERIFY(!window->partViews.value(keyA)->isHidden());
    emit label->linkActivated(QString());
    QVERIFY(!window->partViews.value(keyB)->isHidden());
}

void tst_MainWindowDuty::gridCommands()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    ZuvivPKU *pku = console(*window, keyA);
    PartsView *grid = window->partViews.value(keyA);
    bmParts *model = grid->partsModel();
    // The cells are added to the selection one at a time without clearing it, so both partitions
    // are selected when the button is clicked.
    for (const quint16 part : {1, 2})
        grid->selectionModel()->select(cellOf(model, part), QItemSelectionModel::Select);

    // Both armed already: one request, both cells clear at once.
    pku->partStates.insert(1, 24);
    pku->partStates.insert(2, 24);
    QTest::mouseClick(window->form()->BttnPartsArm, Qt::LeftButton);
    // One request carries the zones of both partitions: 0x0301 and 0x0302 of partition 1 and
    // 0x0305 of partition 2. The number 2 stands in the arming requests of these tests, 0 in the
    // disarming ones.
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, {0x0301, 0x0302, 0x0305}, {}}}));
    QVERIFY(!grid->selectionModel()->hasSelection());

    // Disarming: partition 2 already disarmed clears, partition 1 waits for its new state.
    link.calls.clear();
    pku->partStates.insert(2, 109);
    for (const quint16 part : {1, 2})
        grid->selectionModel()->select(cellOf(model, part), QItemSelectionModel::Select);
    QTest::mouseClick(window->form()->BttnPartsDisarm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {0}, {0x0301, 0x0302, 0x0305}, {}}}));
    // A cell stays selected as long as its partition has not reached the wanted state, so the user
    // sees what is still pending. The request still names the zones of both partitions, including
    // the one already disarmed.
    QVERIFY(grid->selectionModel()->isSelected(cellOf(model, 1)));
    QVERIFY(!grid->selectionModel()->isSelected(cellOf(model, 2)));
    // The stored state of partition 1 is left at 24 here, so it is the update signal for the
    // partition that clears its cell, whatever the new state is.
    emit pku->signalUpdatePart(keyA, 1);
    QVERIFY(!grid->selectionModel()->hasSelection());

    // Nothing selected: nothing sent.
    link.calls.clear();
    QTest::mouseClick(window->form()->BttnPartsArm, Qt::LeftButton);
    QVERIFY(link.calls.isEmpty());
}

void tst_MainWindowDuty::gridsOfTwoConsolesGiveOneRequestEach()
{
    auto window = makeWindow({consoleB(), consoleA()});
    QVERIFY(window);
    // Console 3 is selected first, yet the requests below come in key order, console 2 before
    // console 3. Each contains only zones of its own console, as zone numbers have a meaning only
    // within one.
    for (const auto &[key, part] : {std::pair<ushort, quint16>{keyB, 4}, {keyA, 2}}) {
        PartsView *grid = window->partViews.value(key);
        grid->selectionModel()->select(cellOf(grid->partsModel(), part),
                                       QItemSelectionModel::Select);
    }
    QTest::mouseClick(window->form()->BttnPartsArm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, {0x0305}, {}},
                                      {"controlSh", 3, {2}, {0x0201}, {}}}));
}

void tst_MainWindowDuty::armAllAndDisarmAll()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    ZuvivPKU *pku = console(*window, keyA);
    QCOMPARE(window->dutyPKU, keyA);

    // All armed: an empty set, sent all the same.
    pku->zoneStates = {{0x0301, 24}, {0x0302, 24}, {0x0305, 24}};
    // The slot is called directly instead of clicking the button. It works on the whole current
    // console, so nothing has to be selected.
    window->on_BttnPartArmAll_clicked();
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, {}, {}}}));

    // A zone without a state counts as state 0; a zone of the service group stays out.
    link.calls.clear();
    // Looks for any state whose group is above 5, the limit for zones that "arm all" includes.
    // State 24 is skipped because an armed zone stays out for another reason and would prove
    // nothing about the group. The 0 left when nothing is found is caught by the check after the
    // loop.
    quint8 serviceState = 0;
    for (auto it = eventGroups.cbegin(); it != eventGroups.cend(); ++it)
        if (it.value() > 5 && it.key() != 24) {
            serviceState = it.key();
            break;
        }
    QVERIFY(serviceState != 0);
    pku->zoneStates = {{0x0301, 109}, {0x0305, serviceState}};
    window->on_BttnPartArmAll_clicked();
    // Zone 0x0302 has no state and counts as state 0, so whether it is expected depends on the
    // group of state 0 in the same table. A state missing there gives group 0, which is within the
    // limit.
    const QList<quint16> expected =
        eventGroups.value(0, 0) <= 5 ? QList<quint16>{0x0301, 0x0302} : QList<quint16>{0x0301};
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, expected, {}}}));

    // Disarm all: only failed arming, a zone of two partitions once.
    link.calls.clear();
    // Zone 0x0301 now belongs to partitions 1 and 2. Collecting zones by partition meets it twice,
    // but the request must name it once. Zone 0x0302 is in state 24 and stays out, which leaves
    // 0x0301 and 0x0305.
    pku->config.partShs[2].append(0x0301);
    pku->zoneStates = {{0x0301, 17}, {0x0302, 24}, {0x0305, 17}};
    window->on_BttnPartDisarmAll_clicked();
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {0}, {0x0301, 0x0305}, {}}}));
}

void tst_MainWindowDuty::tableCommands()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabSensors);

    // Partitions of the upper table.
    clickRow(ui->tableParts, 0);
    QTest::mouseClick(ui->BttnPartArm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, {0x0301, 0x0302}, {}}}));
    QVERIFY(!ui->tableParts->selectionModel()->hasSelection());

    // Zones of the lower table; output and device rows alone send nothing.
    link.calls.clear();
    // The zones fill the rows below the boundary, here 0 and 1. The row at the boundary is the
    // exit, and a device comes last, so at least four rows are needed for the rest of this step.
    const int zones = window->dutyShModel.zoneBoundary();
    QCOMPARE(zones, 2);
    QVERIFY(window->dutyShModel.rowCount() >= zones + 2);
    clickRow(ui->tableSh, zones); // the exit
    // Select with Rows and without a clearing flag adds the whole row to the one just clicked, so
    // the exit and the device are selected together.
    ui->tableSh->selectionModel()->select(
        window->dutyShModel.index(window->dutyShModel.rowCount() - 1, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(ui->BttnPartDisarm, Qt::LeftButton);
    QVERIFY(link.calls.isEmpty());
    // A plain click replaces the previous selection, leaving row 1, zone 0x0302. The zone table
    // was clicked last, so the button now acts on zones and not on the partition chosen above.
    clickRow(ui->tableSh, 1);
    QTest::mouseClick(ui->BttnPartDisarm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {0}, {0x0302}, {}}}));
    QVERIFY(!ui->tableSh->selectionModel()->hasSelection());

    // Groups and the partitions of a group.
    link.calls.clear();
    ui->tabControlDuty->setCurrentWidget(ui->tabGParts);
    clickRow(ui->tableGParts, 0);
    QTest::mouseClick(ui->BttnGPartArm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {2}, {0x0301, 0x0302, 0x0305}, {}}}));
    link.calls.clear();
    // The group is clicked first and a partition in the lower table after it. The last click
    // decides what the command covers: only partition 2 with zone 0x0305, and not the whole group
    // as before.
    clickRow(ui->tableGParts, 0);
    clickRow(ui->tablePartsG, 1);
    QTest::mouseClick(ui->BttnGPartDisarm, Qt::LeftButton);
    QCOMPARE(link.calls, (QList<Call>{{"controlSh", 2, {0}, {0x0305}, {}}}));
}

void tst_MainWindowDuty::allZonesCommands_data()
{
    QTest::addColumn<int>("row"); // -1: the device row
    QTest::addColumn<bool>("controlRelays");
    QTest::addColumn<QList<Call>>("arm");
    QTest::addColumn<QList<Call>>("disarm");
    QTest::newRow("device row") << -1 << true << QList<Call>{} << QList<Call>{};
    QTest::newRow("zone row") << 1 << false << QList<Call>{{"controlSh", 2, {2}, {0x0302}, {}}}
                              << QList<Call>{{"controlSh", 2, {0}, {0x0302}, {}}};
    QTest::newRow("relay without switching") << 5 << false << QList<Call>{} << QList<Call>{};
    // Row 5 is the second relay: four zones in rows 0 to 3, then relays in rows 4 and 5. Its
    // number 0x0302 equals that of zone 2, and only the operation tells them apart. The value
    // after it is 1 for switching on and 2 for switching off.
    QTest::newRow("relay with switching")
        << 5 << true << QList<Call>{{"controlRelay", 2, {0x0302, 1, 0, 0, 0}, {}, {}}}
        << QList<Call>{{"controlRelay", 2, {0x0302, 2, 0, 0, 0}, {}, {}}};
}

void tst_MainWindowDuty::allZonesCommands()
{
    QFETCH(int, row);
    QFETCH(bool, controlRelays);
    QFETCH(QList<Call>, arm);
    QFETCH(QList<Call>, disarm);
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabAllSensors);
    ui->cBoxControlRL->setChecked(controlRelays);
    const QModelIndex device = window->shModel.index(0, 0);
    ui->treeDevSh->expand(device);
    if (row < 0)
        clickRow(ui->treeDevSh, 0);
    else
        clickRow(ui->treeDevSh, row, device);
    // Taken before the commands to show at the end that neither of them moves the current row. The
    // second button thus acts on the same row as the first without another click.
    const QModelIndex current = ui->treeDevSh->currentIndex();
    QTest::mouseClick(ui->BttnShArm, Qt::LeftButton);
    QCOMPARE(link.calls, arm);
    link.calls.clear();
    QTest::mouseClick(ui->BttnShDisarm, Qt::LeftButton);
    QCOMPARE(link.calls, disarm);
    QCOMPARE(ui->treeDevSh->currentIndex(), current);
}

void tst_MainWindowDuty::consoleRowAsksLineSpeedsWhilePageIsCurrent()
{
    // Declared before the window so that it is destroyed after it, and the window never loses its
    // peer during the test. The login goes step by step: each answer is sent only after the
    // request it belongs to has arrived.
    ScriptedPeer peer;
    auto window = makeWindow({consoleA(), consoleB()}, peer.port());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(1).size() == 1, 5000);
    peer.send(W::frame(W::challenge(7), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(3).size() == 1, 5000);
    peer.send(W::frame(W::loggedIn(), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(5).size() == 1, 5000);
    peer.send(W::frame(W::version(525)));
    QTRY_VERIFY_WITH_TIMEOUT(window->clients.value(1)->isConnected(), 5000);

    Ui::MainWindow *ui = window->form();
    window->devInfoRefreshMs = 100;
    ui->tabWidget->setCurrentWidget(ui->tabDevices);
    const QModelIndex consoleRow = window->deviceModel.index(1, 0, window->deviceModel.index(0, 0));
    QCOMPARE(window->deviceModel.rowOf(consoleRow).console, quint8(3));
    // Counts only the speed requests for console 3, whose number is in the second byte of the
    // body; a shorter body is passed over instead of read beyond its end. The requests reach the
    // peer although makeWindow() has put the recording link into the consoles, so they travel over
    // the server's own client.
    const auto speedRequests = [&] {
        int count = 0;
        for (const ScriptedPeer::Frame &frame : peer.framesWithCode(ClientCode::RQ_RS_SPEED))
            if (frame.body.size() >= 2 && quint8(frame.body.at(1)) == 3)
                ++count;
        return count;
    };
    ui->treeDevices->setCurrentIndex(consoleRow);
    QTRY_VERIFY_WITH_TIMEOUT(speedRequests() >= 1, 2000);
    QCOMPARE(window->devInfoModel.mode(), quint8(1));
    // One request could come from the selection alone; three show that the cycle repeats every 100
    // ms.
    QTRY_VERIFY_WITH_TIMEOUT(speedRequests() >= 3, 3000);

    // Another page: the cycle ends.
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    // The first wait lasts more than two periods and lets a refresh already scheduled run out
    // before the count is taken. The second lasts four periods, in which a cycle still running
    // would have added requests.
    QTest::qWait(250);
    const int stopped = speedRequests();
    QTest::qWait(400);
    QCOMPARE(speedRequests(), stopped);

    // Back: it starts again at once.
    ui->tabWidget->setCurrentWidget(ui->tabDevices);
    // More than one new request is asked for, so a single one on return to the page is not enough:
    // the cycle itself must be running again.
    QTRY_VERIFY_WITH_TIMEOUT(speedRequests() > stopped + 1, 3000);
}

void tst_MainWindowDuty::twoQuickSelectionsScheduleOneRefresh()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    window->devInfoRefreshMs = 200;
    ui->tabWidget->setCurrentWidget(ui->tabDevices);
    const QModelIndex server = window->deviceModel.index(0, 0);
    const QModelIndex first = window->deviceModel.index(0, 0, server);
    const QModelIndex second = window->deviceModel.index(1, 0, server);

    int refreshes = 0;
    QSignalSpy resets(&window->devInfoModel, &QAbstractItemModel::modelReset);
    ui->treeDevices->setCurrentIndex(first);
    ui->treeDevices->setCurrentIndex(second);
    // Both selections reset the model at once, which gives the count of 2, but they must share one
    // scheduled refresh. With one for each, the count would reach 4 about 200 ms later instead of
    // 3, and the check 100 ms after that would see it.
    QVERIFY(window->devInfoRefreshPending);
    refreshes = int(resets.count());
    QCOMPARE(refreshes, 2);
    // One refresh 200 ms later, then the next one; never two at a time.
    QTRY_COMPARE_WITH_TIMEOUT(resets.count(), 3, 1000);
    QTest::qWait(100);
    QCOMPARE(resets.count(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(resets.count(), 4, 1000);

    // A device row: shown first (mode 2 or a power supply's), then its readings asked for.
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    const QModelIndex device = window->deviceModel.index(0, 0, first);
    QVERIFY(device.isValid());
    QCOMPARE(window->deviceModel.rowOf(device).level, 2);
    // The recorded calls are cleared right before the selection, so the single request counted
    // below belongs to the device row.
    link.calls.clear();
    ui->treeDevices->setCurrentIndex(device);
    QVERIFY(window->devInfoModel.mode() >= 2);
    // The readings of the device now shown are asked for through its console.
    QCOMPARE(link.calls.size(), 1);
    QCOMPARE(link.calls.first().op, QByteArray("requestADC"));
    QCOMPARE(link.calls.first().pku, quint8(2));
    // The high byte names device 3 and the low byte is 0, so the request asks for the device
    // itself and not for one of its zones.
    QVERIFY(link.calls.first().zones.contains(0x0300));
}

void tst_MainWindowDuty::analogValueOfAnotherDeviceReachesOnlyTheWindow()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    // With an hour between refreshes, the timed refresh cannot change the layout count during this
    // test.
    window->devInfoRefreshMs = 3600 * 1000;
    const QModelIndex consoleRow = window->deviceModel.index(0, 0, window->deviceModel.index(0, 0));
    const QModelIndex device = window->deviceModel.index(0, 0, consoleRow);
    QCOMPARE(window->deviceModel.rowOf(device).device, quint8(3));
    window->form()->treeDevices->setCurrentIndex(device);

    QSignalSpy layouts(&window->devInfoModel, &QAbstractItemModel::layoutChanged);
    QSignalSpy toWindow(window->registry, qOverload<ushort, ushort>(&ZuvivCPKU::signalUpdateADC));
    window->wadc.showADC(keyA, 0x0401);
    const int shownBefore = window->wadc.journalZone();
    // Zone 0x0401 belongs to device 4 while the table shows device 3, so the table must not
    // change. The next value, for 0x0301, is of the shown device and updates the table exactly
    // once.
    emit window->registry->signalUpdateADC(keyA, ushort(0x0401), uchar(77));
    QCOMPARE(layouts.count(), 0);
    emit window->registry->signalUpdateADC(keyA, ushort(0x0301), uchar(77));
    QCOMPARE(layouts.count(), 1);
    QCOMPARE(window->wadc.journalZone(), shownBefore);
}

void tst_MainWindowDuty::showADCForTheShownZone()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    emit window->registry->signalShowADC(keyA, 0x0302);
    QVERIFY(window->wadc.isVisible());
    auto *update = window->wadc.findChild<QCheckBox *>(QStringLiteral("cboxUpdateADC1"));
    QVERIFY(update);
    // These three lines bring the window into a state that showing it again has to undo: updating
    // on, another page in front, the window hidden. The zone stays the same, so the window must be
    // set back even when it is asked for the zone it already shows.
    update->setChecked(true);
    window->wadc.setCurrentIndex(1);
    window->wadc.hide();
    emit window->registry->signalShowADC(keyA, 0x0302);
    QVERIFY(window->wadc.isVisible());
    QVERIFY(!update->isChecked());
    QCOMPARE(window->wadc.currentIndex(), 0);
    QCOMPARE(window->wadc.journalZone(), ushort(0x0302));
    morvtest::saveScreenshot(&window->wadc, artifacts(), QStringLiteral("analog-window"));
}

void tst_MainWindowDuty::planDoubleClickSelectsTheUnit()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    const QWidget *before = ui->tabControlDuty->currentWidget();

    // A zone without a partition: only the console.
    clickRow(ui->tablePKU2, 1);
    emit window->plans->signalChangeNum(keyA, 0x0307, unitZone);
    QCOMPARE(ui->tablePKU2->currentIndex().row(), 0);
    QCOMPARE(window->dutyPKU, keyA);
    QVERIFY(!ui->tableParts->currentIndex().isValid());

    // A zone of partition 2.
    emit window->plans->signalChangeNum(keyA, 0x0305, unitZone);
    QCOMPARE(ui->tableParts->currentIndex().row(), 1);
    QCOMPARE(window->dutyShModel.part(), quint16(2));
    QCOMPARE(ui->tableSh->currentIndex().row(), 0);

    // An exit of partition 1: after its zones.
    emit window->plans->signalChangeNum(keyA, 0x0301, unitRelay);
    QCOMPARE(ui->tableParts->currentIndex().row(), 0);
    QCOMPARE(ui->tableSh->currentIndex().row(), 2);

    // A device of partition 1: after the exits.
    emit window->plans->signalChangeNum(keyA, 4, unitDevice);
    QCOMPARE(ui->tableSh->currentIndex().row(), window->dutyShModel.exitBoundary());

    // A console not registered: every selection cleared.
    emit window->plans->signalChangeNum(0x0909, 1, unitPartition);
    QVERIFY(!ui->tablePKU2->selectionModel()->hasSelection());
    QCOMPARE(ui->tabControlDuty->currentWidget(), before);
}

void tst_MainWindowDuty::selectionsShowTheirUnitOnThePlans()
{
    // A cached plan of console 2 with zones 0x0301 and 0x0305 and reader 0x0301.
    const QString uid = QStringLiteral("S0000000000A");
    // The plan has to be written before makeWindow(), because its scene is looked up right after
    // the window is built. Each symbol gets its own point, so the position of the ring tells which
    // unit was marked; zone and reader share the number 0x0301 and differ only by place.
    PlanWriter plan(dir->path(), uid);
    QVERIFY(plan.writeTitle(QStringLiteral("План")) && plan.writeImage(QSize(200, 150)));
    PlanConsoleFixture symbols(1, 2);
    symbols.symbol(0, 0x0301, 0x10, QPolygonF(QList<QPointF>{{20, 20}}))
        .symbol(0, 0x0305, 0x10, QPolygonF(QList<QPointF>{{60, 60}}))
        .symbol(2, 0x0301, 0x10, QPolygonF(QList<QPointF>{{100, 100}}));
    QVERIFY(plan.writeConsole(symbols));
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    bmScene *scene = window->plans->scene(uid);
    QVERIFY(scene);
    PKUItem *set = scene->console(keyA);
    QVERIFY(set);
    // Asks for exactly one ring, so a mark left over from an earlier selection fails the check as
    // well.
    const auto ringAt = [&](QPointF point) {
        return set->markRings.size() == 1 && set->markRings.first()->pos() == point;
    };

    // A context menu on partition 2, which the plan does not show: its first zone instead.
    emit window->partViews.value(keyA)->signalSelectedPart(keyA, 2);
    QVERIFY(ringAt({60, 60}));
    // A zone row of "ШС" shows the zone, and only it.
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabSensors);
    clickRow(ui->tableParts, 0);
    clickRow(ui->tableSh, 0);
    QVERIFY(ringAt({20, 20}));

    // "Доступ": a holder last seen at reader 0x0301.
    ZuvivPKU *pku = console(*window, keyA);
    // The reader and the zone are stored in the console first and the signal comes after, so the
    // table finds both when it takes up the holder.
    pku->holderReaders.insert(QStringLiteral("Иванов"), 0x0301);
    pku->holderZones.insert(QStringLiteral("Иванов"), 1);
    emit pku->signalZone(keyA, 0x0301, 1, QStringLiteral("Иванов"));
    ui->tabControlDuty->setCurrentWidget(ui->tabAccess);
    for (const int kind : {2, 1, 0}) {
        ui->cBoxTypeSKUD->setCurrentIndex(kind);
        // The ring of the previous round is removed first. The readers of kinds 1 and 0 are at the
        // same point, and an old ring would pass for a new one.
        window->plans->stopShowObject();
        QVERIFY(set->markRings.isEmpty());
        const QModelIndex top = window->zonesModel.index(0, 0);
        QVERIFY(top.isValid());
        // With kind 0 the holder is a child of the top row, with the other kinds the top row
        // itself is clicked. A top row has an invalid parent, which clickRow() takes as the root.
        const QModelIndex row = kind == 0 ? window->zonesModel.index(0, 0, top) : top;
        ui->tViewSKUD->expand(top);
        clickRow(ui->tViewSKUD, row.row(), row.parent());
        if (kind == 2)
            QVERIFY(set->markRings.isEmpty());
        else
            QVERIFY2(ringAt({100, 100}), qPrintable(QString::number(kind)));
    }
}

void tst_MainWindowDuty::planPickFiltersTheEvents_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("spin");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("partition");
    // 773 is 3 * 256 + 5, so the filter must show unit 5 and device 3. The space in "3 " ends the
    // number, and an entry for device 30 would not match.
    QTest::newRow("zone 773") << 773 << int(unitZone) << "radioButtonFG_USH" << 5 << "3 "
                              << "Все разделы";
    QTest::newRow("relay 3/2") << 0x0302 << int(unitRelay) << "radioButtonFG_URL" << 2 << "3 "
                               << "Все разделы";
    // The high byte is 0, which means a unit of the console itself: the device filter goes to the
    // console's own entry and the unit number is 7.
    QTest::newRow("reader of the console")
        << 0x0007 << int(unitReader) << "radioButtonFG_URD" << 7 << "ПКУ"
        << "Все разделы";
    // An empty radio name with -1 means that no unit kind is expected, and the test skips both
    // checks. A device or a partition sets only its own filter and leaves the other on "all".
    QTest::newRow("device 4") << 4 << int(unitDevice) << "" << -1 << "4 "
                              << "Все разделы";
    QTest::newRow("partition 2") << 2 << int(unitPartition) << "" << -1 << "Все приборы"
                                 << "2 ";
}

void tst_MainWindowDuty::planPickFiltersTheEvents()
{
    QFETCH(int, unit);
    QFETCH(int, type);
    QFETCH(QString, radio);
    QFETCH(int, spin);
    QFETCH(QString, device);
    QFETCH(QString, partition);
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    QVERIFY(ui->checkBoxTabEvents->isChecked());
    // Set to another report first, so that the 0 checked below is a real change made by the pick.
    // The check before it matters too: with the events page turned off a pick does nothing, as
    // planPickWithTheEventsPageOff() shows.
    ui->cBoxTReport->setCurrentIndex(1);
    emit window->plans->signalChangeInfo(keyA, ushort(unit), unitType(type));
    QCOMPARE(ui->tabWidget->currentWidget(), ui->tabEvents);
    QCOMPARE(ui->cBoxTReport->currentIndex(), 0);
    // Console 2 is in row 1 here but in row 0 of the duty tables, so this list has one more row
    // ahead of the consoles.
    QCOMPARE(ui->viewListPkuE->currentIndex().row(), 1);
    if (!radio.isEmpty()) {
        QVERIFY(window->findChild<QRadioButton *>(radio)->isChecked());
        QCOMPARE(ui->spinBoxFG_UNIT->value(), spin);
    }
    QVERIFY2(ui->comboBoxFG_DEVICE->currentText().startsWith(device),
             qPrintable(ui->comboBoxFG_DEVICE->currentText()));
    QVERIFY2(ui->comboBoxFG_PART->currentText().startsWith(partition),
             qPrintable(ui->comboBoxFG_PART->currentText()));
}

void tst_MainWindowDuty::planPickWithTheEventsPageOff()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    Ui::MainWindow *ui = window->form();
    ui->checkBoxTabEvents->setChecked(false);
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    // The kind is remembered rather than assumed, as the test only claims that the pick leaves it
    // alone. The picked unit is a zone of device 3, so a filter that was applied would move the
    // device box away from 0.
    const bool zoneKind = ui->radioButtonFG_USH->isChecked();
    emit window->plans->signalChangeInfo(keyA, 773, unitZone);
    QCOMPARE(ui->tabWidget->currentWidget(), ui->tabDuty);
    QCOMPARE(ui->radioButtonFG_USH->isChecked(), zoneKind);
    QCOMPARE(ui->comboBoxFG_DEVICE->currentIndex(), 0);
}

void tst_MainWindowDuty::screenshotsOfThePages()
{
    auto window = makeWindow({consoleA(), consoleB()});
    QVERIFY(window);
    // A window that is not exposed yet may not have been painted, so the pictures wait for it.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTabWidget *tabs = window->form()->tabWidget;
    QCOMPARE(tabs->count(), 7);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // The pause runs the event loop, so the page just shown can be laid out and painted before
        // its picture is taken.
        QTest::qWait(50);
        const QString path = morvtest::saveScreenshot(
            window.get(), artifacts(), QStringLiteral("page-") + tabs->widget(i)->objectName());
        // QFileInfo gives size 0 for a missing file as well, so this one check covers both a
        // picture that was not written and an empty one.
        QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
    }
    // The photo window and the analog window are windows of their own and do not appear in the
    // pictures of the pages, so each is shown and saved separately.
    window->media->photoWindow.show();
    QTest::qWait(50);
    QVERIFY(QFileInfo(morvtest::saveScreenshot(&window->media->photoWindow, artifacts(),
                                               QStringLiteral("photo-window")))
                .size() > 0);
    emit window->registry->signalShowADC(keyA, 0x0301);
    QTest::qWait(50);
    QVERIFY(QFileInfo(morvtest::saveScreenshot(&window->wadc, artifacts(),
                                               QStringLiteral("analog-value-window")))
                .size() > 0);
}

// Creates the application object, runs the slots and returns the result. The generated file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header; without it the class's meta-object would be missing at link time.
QTEST_MAIN(tst_MainWindowDuty)
#include "tst_mainwindowduty.moc"
