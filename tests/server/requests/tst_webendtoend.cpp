/*
 * Runs the server and a console emulator as separate processes and checks what web clients get
 * from them over WebSocket. A monitor subscribed to the server's local channel is connected first,
 * so that the notices caused by a refused and then an accepted identification can be picked out by
 * their position. One client in this process then reads polled states and names, a Python client
 * repeats part of the talk, and at the end the logs and the exit code are checked.
 */
#include "server/requests/canalname.h"
#include "tests/support/accesswriter.h"
#include "tests/support/canaltestclient.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/pollerrig.h"
#include "tests/support/serverlauncher.h"
#include "tests/support/webtestclient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

// Sends each argument as one text and prints each reply on a line of its own.
const QString pythonPeer =
    QStringLiteral("import asyncio,sys,websockets\n"
                   "async def main():\n"
                   "    async with websockets.connect('ws://127.0.0.1:' + sys.argv[1]) as ws:\n"
                   "        for text in sys.argv[2:]:\n"
                   "            await ws.send(text)\n"
                   "            print(await asyncio.wait_for(ws.recv(), 10), flush=True)\n"
                   "asyncio.run(main())\n");

} // namespace

// The program copied into a temporary folder, polling a console behind the emulator, used by
// web clients over real WebSocket connections: one in this process, one in Python.
class TestWebEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void webClientsIdentifyAndReadAPolledConsole();

private:
    // Reads the whole file anew on each call, so it can be polled while the server is still
    // writing; a log not yet created counts as empty.
    QString readLog(const QString &name) const
    {
        QFile file(dir.filePath("log/ServerMorv/" + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir dir;
};

void TestWebEndToEnd::webClientsIdentifyAndReadAPolledConsole()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    const quint16 consolePort = testports::freeTcpPort();
    const quint16 webPort = testports::freeTcpPort();
    FixtureWriter writer(dir.path());
    ConsoleFixture console(1);
    // The quotes in the device name are there to test JSON escaping: they must come back as \" in
    // the description reply below.
    console.tcpClient(consolePort).device(1, 4, 210, "Вход \"А\"").zone(1, 1, "Дверь", 1);
    console.partition(1, "Склад");
    writer.setOption("serverPort", testports::freeTcpPort());
    writer.setOption("webPort", webPort);
    QVERIFY(writer.writeAll({console}));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("web-arm").password("secret").consoles({1});
    access.op(5, "Сидоров").password("op5").profile(1);
    QVERIFY(access.writeAll(dir.path()));

    QTemporaryDir emulatorDir;
    QProcess peer;
    // The emulator listens before the server starts; its zone 1 holds 24, the value expected later
    // from getShState.
    QVERIFY(
        serverlauncher::startEmulator(peer, MORV_EMULATOR_PATH, emulatorDir.path(), consolePort,
                                      R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24}}]}]})"));

    QProcess server;
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, dir.path()));

    CanalTestClient monitor;
    // The channel's name is derived from the server's folder, and the connection is retried
    // because the server may not have opened it yet.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.connectTo(canalServerName(dir.path())), 10000);
    monitor.subscribe({1});
    // Two messages come before any web client acts, so the refusal below is the third, at index 2,
    // and the acceptance the fourth, at index 3.
    QVERIFY(monitor.waitFor(1, 2, 10000));

    WebTestClient web;
    QVERIFY(pollerrig::waitUntil([&] { return web.open(webPort); }, 10000));
    const QString armId = QStringLiteral(R"({"funct":"armId","id":"web-arm","pwd":"%1"})");
    // A wrong password is answered with false but leaves the connection open: the right one is
    // sent over the same socket.
    QCOMPARE(web.ask(armId.arg(pwd("wrong"))), R"({"funct":"armId","ret":false})");
    QVERIFY(monitor.waitFor(1, 3));
    HubNotice notice = HubNotice::decode(monitor.payloads(1).at(2));
    QCOMPARE(notice.type, qint8(4));
    QVERIFY(notice.text.endsWith("[07] Не верный пароль IP: 127.0.0.1, ID: web-arm"));

    QCOMPARE(web.ask(armId.arg(pwd("secret"))), R"({"funct":"armId","ret":true})");
    QVERIFY(monitor.waitFor(1, 4));
    notice = HubNotice::decode(monitor.payloads(1).at(3));
    QCOMPARE(notice.type, qint8(2));
    QCOMPARE(notice.ids.values(), QStringList{"web-arm"});

    // The zone's state arrives once the server has polled the console.
    const QString shState = QStringLiteral(R"({"funct":"getShState","pku":1,"req":[257]})");
    // Keeps the latest reply, so that a timeout shows what the server was still answering.
    QString last;
    const bool polled = pollerrig::waitUntil(
        [&] {
            last = web.ask(shState);
            return last ==
                   QStringLiteral(R"({"funct":"getShState","pku":1,"req":[257],"ret":[24]})");
        },
        20000);
    QVERIFY2(polled, qPrintable(last));
    // Device 2 is neither configured nor emulated, so its place in the reply must be 0, while 0
    // and 1 must have some state.
    const QString state =
        web.ask(QStringLiteral(R"({"funct":"getDeviceState","pku":1,"req":[0,1,2]})"));
    const QJsonArray states = QJsonDocument::fromJson(state.toUtf8()).object()["ret"].toArray();
    QCOMPARE(states.size(), 3);
    QVERIFY2(states.at(0).toInt() != 0 && states.at(1).toInt() != 0, qPrintable(state));
    QCOMPARE(states.at(2).toInt(), 0);
    QCOMPARE(web.ask(QStringLiteral(R"({"funct":"getDeviceDescription","pku":1,"req":[1]})")),
             R"({"funct":"getDeviceDescription","pku":1,"req":[1],"ret":["Вход \"А\""]})");
    // In the reply the "pwd" field carries the operator's name instead of the digest that was
    // sent.
    QCOMPARE(web.ask(QStringLiteral(R"({"funct":"userId","pwd":"%1"})").arg(pwd("op5"))),
             R"({"funct":"userId","pwd":"Сидоров","ret":true})");

    // The same conversation from Python's websockets.
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the port is argv[1] and the texts to send begin at
    // argv[2].
    python.start("/usr/bin/python3",
                 {"-c", pythonPeer, QString::number(webPort), armId.arg(pwd("secret")),
                  R"({"funct":"getListPKU"})", R"({"funct":"getPKUTypeStr","pku":1})"});
    QVERIFY(python.waitForStarted());
    QVERIFY(pollerrig::waitUntil([&] { return python.state() == QProcess::NotRunning; }, 20000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // The script prints one reply a line in the order of the requests; skipping empty parts drops
    // the piece after the last newline.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
             (QStringList{R"({"funct":"armId","ret":true})", R"({"funct":"getListPKU","ret":[1]})",
                          R"({"funct":"getPKUTypeStr","pku":1,"ret":"С2000М"})"}));

    web.close();
    // Two disconnections are expected, the Python client's and this one's, both under the same ID.
    // The server logs them in its own time, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(
        readLog("WebSocket.log").count("[05] Отключение IP: 127.0.0.1, ID: web-arm"), 2, 5000);
    QVERIFY(readLog("WebSocket.log").contains("[09] Подключение IP: 127.0.0.1, ID: web-arm"));
    QVERIFY(readLog("Critical.log").contains("слушает без TLS"));

    ::kill(pid_t(server.processId()), SIGTERM);
    // SIGTERM must lead to an orderly exit with code 0, not to death by the signal; the emulator
    // is stopped only afterwards, so the console does not vanish while the server is still
    // running.
    QVERIFY(server.waitForFinished(10000));
    QVERIFY2(server.exitCode() == 0, server.readAllStandardError().right(6000).constData());
    peer.terminate();
    QVERIFY(peer.waitForFinished(5000));
#else
    QSKIP("needs the server and the console emulator");
#endif
}

QTEST_GUILESS_MAIN(TestWebEndToEnd)
#include "tst_webendtoend.moc"
