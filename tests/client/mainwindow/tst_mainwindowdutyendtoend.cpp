// The duty page's commands against the server of this tree polling an emulated console on
// loopback, with an operator who holds the rights: a zone armed from "ШС", a partition from its
// grid and a relay from "Все ШС" reach the console as commands, and the new states come back.

#include "client/app/clientdialogs.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/models/bmparts.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Drives the duty page of a real MainWindow by mouse clicks and follows each command to an
// emulated console and back. initTestCase writes the server's and client's folders, then starts
// emulator, server and window in that order, and returns once the first zone states have arrived.
// Each test takes a baseline from commandCount, clicks a button and waits for a new CMD line in
// the emulator's output. The zone tests then wait for the changed state in the client's registry,
// while the relay test checks the command bytes. The constant is the console's key in both mapPKU
// and partViews.
constexpr ushort key = 257;

// Clicks a row's first column as a user would. It scrolls first because visualRect is in viewport
// coordinates, and the centre of a row scrolled out of sight would miss the viewport.
void clickRow(QAbstractItemView *view, int row, const QModelIndex &parent = {})
{
    const QModelIndex index = view->model()->index(row, 0, parent);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

} // namespace

// The tests share one window, server and emulator and run in declaration order, so states changed
// by one test are still there for the next. Each test therefore uses its own target: zone 0x0101,
// partition 2 with zone 0x0102, then relay 1.
class tst_MainWindowDutyEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void zoneArmedFromTheZoneTable();
    void partitionArmedFromItsGrid();
    void relaySwitchedFromTheDeviceTree();

private:
    // Commands the emulator printed so far ("CMD <console> <hex>").
    int commandCount();

    ServerSite site;
    QTemporaryDir clientDir;
    // Everything the emulator has printed since start-up, kept because reading its standard output
    // drains it.
    QByteArray emulatorOutput;
    std::unique_ptr<MainWindow> window;
};

// Returns a running total, so callers compare it with an earlier value instead of expecting a
// fixed number. Counting over the whole buffer also finds a line that arrived split between two
// reads.
int tst_MainWindowDutyEndToEnd::commandCount()
{
    emulatorOutput += site.emulator.readAllStandardOutput();
    return int(emulatorOutput.count("\nCMD "));
}

void tst_MainWindowDutyEndToEnd::initTestCase()
{
    QVERIFY(site.isValid() && clientDir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    // Answers every dialog request with Ok, so that no modal dialog can stall the run. It is set
    // before the window exists.
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    ConsoleFixture console(1);
    console.description(QStringLiteral("Пульт склада"))
        .tcpClient(site.consolePort)
        .device(1, 2, 210, QStringLiteral("Сигнал-20П"))
        .zone(1, 1, QStringLiteral("Дверь"), 1)
        .zone(1, 2, QStringLiteral("Окно"), 2)
        .relay(1, 1, QStringLiteral("Сирена"))
        .partition(1, QStringLiteral("Вход"))
        .partition(2, QStringLiteral("Склад"));
    AccessFixture access;
    access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
    // Zone addresses hold the device in the high byte and the zone in the low byte: 0x0102 is
    // device 1, zone 2. The emulator's JSON gives the same addresses in decimal, 257 and 258.
    access.zoneRights(7, 1, {{0x0101, 3}, {0x0102, 3}});
    access.relayRights(7, 1, {{0x0101, 3}});
    QVERIFY(site.writeServer({console}, access));

    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205,
        "partitions": {"1": [257], "2": [258]}, "devices": [
        {"address": 1, "type": 2, "version": 210, "zones": {"1": 109, "2": 109},
         "relays": {"1": 0}}]}]})",
                               {QStringLiteral("--verbose")}));
    // The leading newline lets a CMD on the very first line match the "\nCMD " marker too.
    emulatorOutput = "\n" + site.emulator.readAllStandardOutput();

    QVERIFY(site.startServer());

    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  QStringLiteral("secret"));
    client.autoLogin(QStringLiteral("op5"));
    QVERIFY(client.writeAll());
    setProgramFolder(clientDir.path());
    window = std::make_unique<MainWindow>();
    window->clients.value(1)->link.retryMs = 200;
    window->resize(1280, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    ZuvivClient *link = window->clients.value(1);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), QStringLiteral("Сидоров"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->mapPKU.contains(key), 20000);
    // Both zones start at 109 in the emulator. Waiting for that value here proves that the later
    // 24 is a change brought by the arm command.
    QTRY_COMPARE_WITH_TIMEOUT(window->registry->mapPKU.value(key)->zoneStates.value(0x0101),
                              quint8(109), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->partViews.keys(), QList<quint16>{key}, 10000);
}

void tst_MainWindowDutyEndToEnd::cleanupTestCase()
{
    // The window goes first, so its client is gone before the server stops, and the dialog hook
    // stays in place until both are down.
    window.reset();
    site.stop();
    clientdialogs::setHook({});
}

void tst_MainWindowDutyEndToEnd::zoneArmedFromTheZoneTable()
{
    Ui::MainWindow *ui = window->form();
    // The later tests switch only the inner tabs, so they build on this page having been made
    // current here.
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabSensors);
    QTRY_COMPARE_WITH_TIMEOUT(window->partsModel.rowCount(), 2, 10000);
    clickRow(ui->tableParts, 0);
    // Picking partition 1 must narrow the zone table to its single zone, which makes row 0 below
    // the right one to arm.
    QCOMPARE(window->dutyShModel.zones(), QList<quint16>{0x0101});
    clickRow(ui->tableSh, 0);
    const int before = commandCount();
    QTest::mouseClick(ui->BttnPartArm, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commandCount() > before, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->registry->mapPKU.value(key)->zoneStates.value(0x0101),
                              quint8(24), 15000);
}

void tst_MainWindowDutyEndToEnd::partitionArmedFromItsGrid()
{
    Ui::MainWindow *ui = window->form();
    ui->tabControlDuty->setCurrentWidget(ui->tabParts);
    PartsView *grid = window->partViews.value(key);
    QVERIFY(grid);
    bmParts *model = grid->partsModel();
    QModelIndex cell;
    // Looks the cell up by partition number, so the test doesn't depend on how the grid lays its
    // cells out. If partition 2 is absent, cell stays invalid and the check below fails.
    for (int row = 0; row < model->rowCount() && !cell.isValid(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->partAt(row, column) == 2)
                cell = model->index(row, column);
    QVERIFY(cell.isValid());
    grid->selectionModel()->select(cell, QItemSelectionModel::Select);
    const int before = commandCount();
    QTest::mouseClick(ui->BttnPartsArm, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commandCount() > before, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->registry->mapPKU.value(key)->zoneStates.value(0x0102),
                              quint8(24), 15000);
    // The partition's new state deselects its cell.
    QTRY_VERIFY_WITH_TIMEOUT(!grid->selectionModel()->isSelected(cell), 15000);
    morvtest::saveScreenshot(window.get(), QStringLiteral("client"),
                             QStringLiteral("duty-endtoend"));
}

void tst_MainWindowDutyEndToEnd::relaySwitchedFromTheDeviceTree()
{
    Ui::MainWindow *ui = window->form();
    ui->tabControlDuty->setCurrentWidget(ui->tabAllSensors);
    ui->cBoxControlRL->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(window->shModel.rowCount() > 0, 10000);
    const QModelIndex device = window->shModel.index(0, 0);
    // Rows under a collapsed parent have no visible rectangle, so the device must be open before
    // its child can be clicked.
    ui->treeDevSh->expand(device);
    QCOMPARE(window->shModel.rowCount(device), 3); // two zones, one relay
    // The two zones take rows 0 and 1, so row 2 is the relay. The button caption checked next
    // confirms that a relay is selected.
    clickRow(ui->treeDevSh, 2, device);
    QCOMPARE(ui->BttnShArm->text(), QStringLiteral("Включить"));
    const int before = commandCount();
    QTest::mouseClick(ui->BttnShArm, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commandCount() > before, 10000);
    // Device 1, relay control 0x15, relay 1, program 1 (on).
    QByteArray last = emulatorOutput.mid(emulatorOutput.lastIndexOf("\nCMD ") + 1);
    QVERIFY2(last.startsWith("CMD 1 ") && last.trimmed().endsWith("01150101"), last.constData());

    // A fresh baseline, so the switch-on command can't satisfy the wait for the switch-off one.
    // The relay row is still selected, and only the last byte differs: 01 for on, 02 for off.
    const int switchedOn = commandCount();
    QTest::mouseClick(ui->BttnShDisarm, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commandCount() > switchedOn, 10000);
    last = emulatorOutput.mid(emulatorOutput.lastIndexOf("\nCMD ") + 1);
    QVERIFY2(last.trimmed().endsWith("01150102"), last.constData());
}

QTEST_MAIN(tst_MainWindowDutyEndToEnd)
#include "tst_mainwindowdutyendtoend.moc"
