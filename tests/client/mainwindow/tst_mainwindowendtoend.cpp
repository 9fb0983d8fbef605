// The main window against the server of this tree polling an emulated console, on loopback:
// it logs in, the console and its journal arrive, and it comes back after a server restart.

#include "client/app/clientdialogs.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/models/bmevents.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

} // namespace

// Runs the real main window against a live server and an emulated console, and checks login, data
// transfer and recovery of the link. initTestCase prepares both folders, starts emulator and
// server, and shows the window without waiting for the connection. The first test waits for the
// login, the console, its cached base file and the journal. The second stops and restarts the
// server under the same window, then restarts the links from the client's side. Both tests share
// the window and the server.
class tst_MainWindowEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void logsInAndReceivesConsoleAndJournal();
    void comesBackAfterAServerRestart();

private:
    ServerSite site;
    QTemporaryDir clientDir;
    std::unique_ptr<MainWindow> window;
};

void tst_MainWindowEndToEnd::initTestCase()
{
    QVERIFY(site.isValid() && clientDir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    ConsoleFixture console(1);
    console.description(QStringLiteral("Пульт склада"))
        .tcpClient(site.consolePort)
        .device(1, 4, 210, QStringLiteral("Вход"))
        .zone(1, 1, QStringLiteral("Дверь"), 1)
        .zone(1, 2, QStringLiteral("Окно"), 1)
        .partition(1, QStringLiteral("Склад"));
    AccessFixture access;
    access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
    QVERIFY(site.writeServer({console}, access));
    // Puts 60 events into the server's folder before it starts, which is the journal the tests
    // later expect to see in the client.
    QVERIFY(FixtureWriter(site.serverFolder()).writeEvents(1, 60, 1, 1));

    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})"));
    QVERIFY(site.startServer());

    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  QStringLiteral("secret"));
    client.autoLogin(QStringLiteral("op5"));
    QVERIFY(client.writeAll());
    // The folder must be complete and set as the program folder before MainWindow is constructed,
    // since the window takes its server list and automatic login from it.
    setProgramFolder(clientDir.path());
    window = std::make_unique<MainWindow>();
    // A short retry interval keeps the reconnection after the server restart well inside the
    // test's timeouts.
    window->clients.value(1)->link.retryMs = 200;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_MainWindowEndToEnd::cleanupTestCase()
{
    // Destroying the window before stopping the server keeps the shutdown from reaching the client
    // as a lost link.
    window.reset();
    site.stop();
    clientdialogs::setHook({});
}

void tst_MainWindowEndToEnd::logsInAndReceivesConsoleAndJournal()
{
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), QStringLiteral("Сидоров"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->mapPKU.contains(257), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(clientDir.filePath(QStringLiteral("Cache/Base/PKU001-001.bin"))), 10000);
    // At least 60 and not exactly 60, because the running system may add events of its own to the
    // prepared ones.
    QTRY_VERIFY_WITH_TIMEOUT(window->eventsModel->rowCount() >= 60, 30000);
    QCOMPARE(window->form()->tableAllEvents->model(), window->eventsModel);
    // The device tree and the operator table show the server's side.
    QTRY_VERIFY_WITH_TIMEOUT(window->deviceModel.rowCount() > 0, 10000);
    QCOMPARE(window->operatorModel.rowCount(), 1);
    window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
    // Gives the event loop time to paint the newly chosen tab before the picture is taken.
    QTest::qWait(200);
    morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                             QStringLiteral("endtoend-events"));
}

void tst_MainWindowEndToEnd::comesBackAfterAServerRestart()
{
    ZuvivClient *link = window->clients.value(1);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 20000);
    // The spy is attached only once the link is up, so the single sound counted below belongs to
    // the loss of the connection. The count must still be 1 after the reconnection, which is to be
    // silent.
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    site.stopServer();
    QTRY_VERIFY_WITH_TIMEOUT(!link->isConnected(), 20000);
    QCOMPARE(sounds.count(), 1);
    QVERIFY(site.startServer());
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    // An automatic reconnection keeps the same client object, so pointers to it stay usable across
    // a server outage.
    QCOMPARE(window->clients.value(1), link);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->mapPKU.contains(257), 10000);
    QCOMPARE(sounds.count(), 1);
    // A restart of the links from the server list reaches the same server again.
    window->on_btnRestartServer_clicked();
    // The client is looked up again here instead of going through link, so the check doesn't rely
    // on the old object surviving a restart of the links.
    QTRY_VERIFY_WITH_TIMEOUT(window->clients.value(1)->isConnected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window->eventsModel->rowCount() >= 60, 30000);
}

QTEST_MAIN(tst_MainWindowEndToEnd)
#include "tst_mainwindowendtoend.moc"
