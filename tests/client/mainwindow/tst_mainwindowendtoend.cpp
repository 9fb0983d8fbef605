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
#include "tests/support/accesswriter.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/serverlauncher.h"
#include "ui_mainwindow.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class tst_MainWindowEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void logsInAndReceivesConsoleAndJournal();
    void comesBackAfterAServerRestart();

private:
    bool startServer();
    void stopServer();

    QTemporaryDir serverDir;
    QTemporaryDir clientDir;
    QTemporaryDir emulatorDir;
    QProcess server;
    QProcess emulator;
    quint16 serverPort = freePort();
    std::unique_ptr<MainWindow> window;
};

bool tst_MainWindowEndToEnd::startServer()
{
    QFile::remove(serverDir.filePath(QStringLiteral("ServerMorv")));
    return serverlauncher::startServer(server, QStringLiteral(MORV_SERVER_PATH), serverDir.path());
}

void tst_MainWindowEndToEnd::stopServer()
{
    if (server.state() != QProcess::NotRunning) {
        ::kill(pid_t(server.processId()), SIGTERM);
        server.waitForFinished(10000);
    }
}

void tst_MainWindowEndToEnd::initTestCase()
{
    QVERIFY(serverDir.isValid() && clientDir.isValid() && emulatorDir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    const quint16 consolePort = freePort();

    FixtureWriter writer(serverDir.path());
    ConsoleFixture console(1);
    console.description(QStringLiteral("Пульт склада"))
        .tcpClient(consolePort)
        .device(1, 4, 210, QStringLiteral("Вход"))
        .zone(1, 1, QStringLiteral("Дверь"), 1)
        .zone(1, 2, QStringLiteral("Окно"), 1)
        .partition(1, QStringLiteral("Склад"));
    writer.setOption(QStringLiteral("serverPort"), serverPort);
    writer.setOption(QStringLiteral("webPort"), freePort());
    QVERIFY(writer.writeAll({console}));
    QVERIFY(writer.writeEvents(1, 60, 1, 1));
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(idToHex(workstationId()))
        .password(QStringLiteral("secret"))
        .consoles({1});
    access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
    QVERIFY(access.writeAll(serverDir.path()));

    const QByteArray site = R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})";
    QVERIFY(serverlauncher::startEmulator(emulator, QStringLiteral(MORV_EMULATOR_PATH),
                                          emulatorDir.path(), consolePort, site));
    QVERIFY(startServer());

    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), serverPort,
                  QStringLiteral("secret"));
    client.autoLogin(QStringLiteral("op5"));
    QVERIFY(client.writeAll());
    setProgramFolder(clientDir.path());
    window = std::make_unique<MainWindow>();
    window->clients.value(1)->link.retryMs = 200;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_MainWindowEndToEnd::cleanupTestCase()
{
    window.reset();
    stopServer();
    emulator.kill();
    emulator.waitForFinished(5000);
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
    QTRY_VERIFY_WITH_TIMEOUT(window->eventsModel->rowCount() >= 60, 30000);
    QCOMPARE(window->form()->tableAllEvents->model(), window->eventsModel);
    // The device tree and the operator table show the server's side.
    QTRY_VERIFY_WITH_TIMEOUT(window->deviceModel.rowCount() > 0, 10000);
    QCOMPARE(window->operatorModel.rowCount(), 1);
    window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
    QTest::qWait(200);
    morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                             QStringLiteral("endtoend-events"));
}

void tst_MainWindowEndToEnd::comesBackAfterAServerRestart()
{
    ZuvivClient *link = window->clients.value(1);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 20000);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    stopServer();
    QTRY_VERIFY_WITH_TIMEOUT(!link->isConnected(), 20000);
    QCOMPARE(sounds.count(), 1);
    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    QCOMPARE(window->clients.value(1), link);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->mapPKU.contains(257), 10000);
    QCOMPARE(sounds.count(), 1);
    // A restart of the links from the server list reaches the same server again.
    window->on_btnRestartServer_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(window->clients.value(1)->isConnected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window->eventsModel->rowCount() >= 60, 30000);
}

QTEST_MAIN(tst_MainWindowEndToEnd)
#include "tst_mainwindowendtoend.moc"
