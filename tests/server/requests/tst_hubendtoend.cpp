#include "server/requests/canalname.h"
#include "tests/support/accesswriter.h"
#include "tests/support/canaltestclient.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/testclient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

quint16 freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// The program copied into a temporary folder with a console behind the emulator, reached by
// the test client over TCP and by a local monitor over the canal link.
class TestHubEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void logsInServesNoticesAndStopsOnSignal();

private:
    QString readLog(const QString &name) const
    {
        QFile file(dir.filePath("log/ServerMorv/" + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir dir;
};

void TestHubEndToEnd::logsInServesNoticesAndStopsOnSignal()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    const quint16 consolePort = freeTcpPort();
    const quint16 clientPort = freeTcpPort();
    FixtureWriter writer(dir.path());
    ConsoleFixture console(1);
    console.tcpClient(consolePort).device(1, 4, 210).zone(1, 1);
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({console}));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("e2e-arm").password("secret").consoles({1});
    access.op(1, "Иванов").password("op").profile(1);
    QVERIFY(access.writeAll(dir.path()));
    QVERIFY(QFile::copy(MORV_SERVER_PATH, dir.filePath("ServerMorv")));

    QTemporaryDir emulatorDir;
    QFile site(emulatorDir.filePath("site.json"));
    QVERIFY(site.open(QIODevice::WriteOnly));
    site.write(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24}}]}]})");
    site.close();
    QProcess peer;
    peer.start(MORV_EMULATOR_PATH,
               {"--tcp-server", QString::number(consolePort), "--config", site.fileName()});
    QVERIFY(peer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), 5000);

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("MORV_CONTROL_SOCKET_DIR", dir.path());
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(dir.path());
    server.start(dir.filePath("ServerMorv"), {"-e"});
    QVERIFY(server.waitForStarted());

    // A local monitor on canal 1: the canal server listens from the hub's construction on.
    CanalTestClient monitor;
    QTRY_VERIFY_WITH_TIMEOUT(monitor.connectTo(canalServerName(dir.path())), 10000);
    monitor.subscribe({1});
    QVERIFY(monitor.waitFor(1, 2, 10000));

    TestClient client;
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(clientPort, "127.0.0.1", 500), 10000);
    quint32 challenge = 0;
    QVERIFY(client.challenge("e2e-arm", &challenge));
    client.send(
        TestClient::message(3, TestClient::proof(challenge, AccessFixture::digest("secret"))));
    QCOMPARE(client.waitFor(4), QByteArray(1, '\x04'));
    QTRY_VERIFY(readLog("Connections.log").contains("[09] Подключение IP: 127.0.0.1, ID: e2e-arm"));

    QVERIFY(monitor.waitFor(1, 3));
    HubNotice notice = HubNotice::decode(monitor.payloads(1).at(2));
    QCOMPARE(notice.type, qint8(1));
    QCOMPARE(notice.ids.values(), QStringList{"e2e-arm"});
    QCOMPARE(notice.addresses.values(), QStringList{"127.0.0.1"});

    client.send(TestClient::message(5));
    QCOMPARE(client.waitFor(6), QByteArray::fromHex("06020d"));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    client.send(TestClient::message(76));
    QDataStream in(client.waitFor(77));
    in.setVersion(12);
    qint8 code = 0;
    QDateTime time;
    in >> code >> time;
    QCOMPARE(time.timeSpec(), Qt::UTC);
    QVERIFY(time >= before && time <= QDateTime::currentDateTimeUtc().addSecs(1));

    client.close();
    QVERIFY(monitor.waitFor(1, 4));
    notice = HubNotice::decode(monitor.payloads(1).at(3));
    QCOMPARE(notice.type, qint8(1));
    QVERIFY(notice.ids.isEmpty());

    // Stopped with a client connected.
    TestClient staying;
    QVERIFY(staying.connectTo(clientPort));
    QVERIFY(staying.login("e2e-arm", AccessFixture::digest("secret")));
    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(staying.waitClosed());
    QVERIFY(readLog("Connections.log").contains("[02] Останов сервера"));
    QVERIFY(readLog("WebSocket.log").contains("[01] Запуск сервера"));
    QVERIFY(readLog("WebSocket.log").contains("[02] Останов сервера"));
    peer.terminate();
    QVERIFY(peer.waitForFinished(5000));
#else
    QSKIP("needs the server and the console emulator");
#endif
}

QTEST_GUILESS_MAIN(TestHubEndToEnd)
#include "tst_hubendtoend.moc"
