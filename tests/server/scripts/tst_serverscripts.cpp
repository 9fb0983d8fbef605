/*
 * Checks server scripts end to end with real processes. Each test hands a server script and an
 * emulator script to startSite, which fills two temporary folders and starts first the emulator,
 * then the server. The outcome is read from outside: a UDP datagram, the commands the emulator
 * prints, the log and journal files. Each test then ends the server with SIGTERM and expects exit
 * code 0, while cleanup stops whatever a failed test left running.
 */
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// A missing file reads as empty text, so a log can be polled before the server has created it.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// ServerMorv from a temporary program folder with scripts, polling the console emulator:
// console changes reach scripts, scripts command the console, and the shutdown ends a script
// that never returns.
class tst_ServerScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void zoneChangeReachesScriptThatSendsDatagram();
    void scriptArmsPartitionWhenPollFinished();
    void terminationEndsScriptStuckInLoop();

private:
    // Writes console 1 with zones 1-3 of device 1 in partition 10, the script, and starts
    // the emulator and the server.
    void startSite(const QByteArray &script, const QByteArray &emulatorScript);
    QString logFile(const QString &name) const { return dir->filePath("log/ServerMorv/" + name); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> emulatorDir;
    std::unique_ptr<QProcess> peer;
    std::unique_ptr<QProcess> server;
    // Everything the emulator has printed in this test. Reading drains the process's buffer, so
    // the text is gathered here and a line split between two reads becomes whole again.
    QByteArray peerOutput;
};

void tst_ServerScripts::initTestCase()
{
#if !defined(MORV_SERVER_PATH) || !defined(MORV_EMULATOR_PATH) || !defined(MORV_DATA_DIR)
    // A skip in initTestCase skips all the tests, so none of them runs against a site that
    // startSite could not build.
    QSKIP("ServerMorv, the console emulator and the dictionaries are not built");
#endif
}

void tst_ServerScripts::init()
{
    dir = std::make_unique<QTemporaryDir>();
    emulatorDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && emulatorDir->isValid());
    peerOutput.clear();
}

// Both processes end before the folders they run from are removed. The server is killed outright,
// because after a failed test its script may still be looping.
void tst_ServerScripts::cleanup()
{
    if (server && server->state() != QProcess::NotRunning) {
        server->kill();
        server->waitForFinished(5000);
    }
    if (peer && peer->state() != QProcess::NotRunning) {
        peer->terminate();
        peer->waitForFinished(5000);
    }
    server.reset();
    peer.reset();
    dir.reset();
    emulatorDir.reset();
}

// The chosen port goes both to the console's settings, where the server is the TCP client, and to
// the emulator, which listens on it. A failed check in here returns only from this helper and not
// from the calling test.
void tst_ServerScripts::startSite(const QByteArray &script, const QByteArray &emulatorScript)
{
#if defined(MORV_SERVER_PATH) && defined(MORV_EMULATOR_PATH)
    const quint16 port = testports::freeTcpPort();
    FixtureWriter writer(dir->path());
    ConsoleFixture console(1);
    console.tcpClient(port).device(1, 4, 210).partition(10, "Склад");
    console.zone(1, 1, {}, 10).zone(1, 2, {}, 10).zone(1, 3, {}, 10);
    QVERIFY(writer.writeAll({console}));
    QVERIFY(QFile::copy(MORV_SERVER_PATH, dir->filePath("ServerMorv")));
    QVERIFY(QDir().mkpath(dir->filePath("Scripts/ScriptsServer")));
    QFile js(dir->filePath("Scripts/ScriptsServer/test.js"));
    QVERIFY(js.open(QIODevice::WriteOnly));
    js.write(script);
    js.close();

    const QString emulator = emulatorDir->filePath("ConsoleEmulator");
    QVERIFY(QFile::copy(MORV_EMULATOR_PATH, emulator));
    QFile site(emulatorDir->filePath("site.json"));
    QVERIFY(site.open(QIODevice::WriteOnly));
    // Address, type and version of the device repeat the console settings written above. Zone 2
    // has state 24 where its neighbours have 109, which is the value the datagram test looks for.
    site.write(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 109, "2": 24, "3": 109}}]}]})");
    site.close();
    QFile steps(emulatorDir->filePath("script.txt"));
    QVERIFY(steps.open(QIODevice::WriteOnly));
    steps.write(emulatorScript);
    steps.close();

    peer = std::make_unique<QProcess>();
    peer->start(emulator, {"--tcp-server", QString::number(port), "--config", site.fileName(),
                           "--script", steps.fileName(), "--verbose"});
    QVERIFY(peer->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(peer->canReadLine(), 5000);
    // The server is started only after the emulator has reported that it is ready.
    QCOMPARE(peer->readLine().trimmed(), QByteArray("READY"));

    server = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir->path());
    env.insert("MORV_CONTROL_SOCKET_DIR", dir->path());
    env.remove("QTSERVICE_RUN");
    server->setProcessEnvironment(env);
    server->setWorkingDirectory(dir->path());
    server->start(dir->filePath("ServerMorv"), {"-e"});
    QVERIFY(server->waitForStarted());
#else
    Q_UNUSED(script);
    Q_UNUSED(emulatorScript);
#endif
}

// The zone number carries the device in its high byte: device 1, zone 2 is 1 * 256 + 2 = 258. With
// state 24 on console 1 the script sends "1,258,24". The receiver is bound first because the
// system picks its port, which then goes into the script text.
void tst_ServerScripts::zoneChangeReachesScriptThatSendsDatagram()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const QByteArray script =
        "armMorv.signalUpdateSh.connect(function(p, z) {\n"
        "  if (z === 258) udpSocket.writeDatagram(p + ',' + z + ',' + armMorv.getShState(p, z),"
        " '127.0.0.1', " +
        QByteArray::number(receiver.localPort()) +
        ");\n"
        "});\n";
    // Zone 2 is armed on the emulated console: the server learns it while polling.
    startSite(script, "wait 1000\n");
    QStringList got;
    QTest::qWaitFor(([&] {
                        while (receiver.hasPendingDatagrams()) {
                            QByteArray d(int(receiver.pendingDatagramSize()), '\0');
                            receiver.readDatagram(d.data(), d.size());
                            got << QString::fromUtf8(d);
                        }
                        // Datagrams with another state may come first, so the wait goes on until
                        // the expected one is among them.
                        return got.contains("1,258,24");
                    }),
                    20000);
    QVERIFY2(got.contains("1,258,24"), qPrintable(got.join(';')));
    ::kill(pid_t(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(10000));
    QCOMPARE(server->exitCode(), 0);
}

void tst_ServerScripts::scriptArmsPartitionWhenPollFinished()
{
    // The flag limits arming to the first finished poll; a later one would send the three zone
    // commands again and spoil the exact count.
    const QByteArray script = "var done = false;\n"
                              "armMorv.signalPollFinished.connect(function(p) {\n"
                              "  if (done) return; done = true;\n"
                              "  armMorv.controlPart_Arm(p, 10);\n"
                              "});\n";
    startSite(script, "wait 1000\n");
    // CMD <console> <hex>: the command's bytes as the console got them.
    QTRY_VERIFY_WITH_TIMEOUT((peerOutput += peer->readAll(), peerOutput.count("CMD 1 ") >= 1),
                             20000);
    QList<QByteArray> zoneCommands;
    // Parses the whole output anew on every call, so no command is counted twice. The hex text
    // starts after the six characters of "CMD 1 ". Of the six bytes it keeps device, unit and
    // parameter and drops the counter: 09 xx 01 13 02 02 becomes "010202".
    const auto collect = [&] {
        peerOutput += peer->readAll();
        zoneCommands.clear();
        for (const QByteArray &line : peerOutput.split('\n')) {
            // group, counter, device, code, unit, parameter
            const QByteArray bytes = QByteArray::fromHex(line.mid(6).trimmed());
            if (line.startsWith("CMD 1 ") && bytes.size() == 6 && bytes.at(0) == 0x09 &&
                bytes.at(3) == 0x13) {
                zoneCommands << bytes.mid(2, 1).toHex() + bytes.mid(4, 2).toHex();
            }
        }
        return zoneCommands.size();
    };
    QTest::qWaitFor([&] { return collect() >= 3; }, 20000);
    // Leaves time for a surplus fourth command to show up before the count is compared.
    QTest::qWait(500);
    collect();
    QVERIFY2(zoneCommands.size() == 3, peerOutput.constData());
    QList<QByteArray> units = zoneCommands;
    // Sorted, so the order in which the zones were commanded does not matter.
    std::sort(units.begin(), units.end());
    // Device 1, zones 1 to 3, each once, parameter 2 (arm).
    QCOMPARE(units, QList<QByteArray>({"010102", "010202", "010302"}));
    ::kill(pid_t(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(10000));
    QCOMPARE(server->exitCode(), 0);
}

void tst_ServerScripts::terminationEndsScriptStuckInLoop()
{
    const QByteArray script = "armMorv.signalPollFinished.connect(function(p) {\n"
                              "  armMorv.writeFile('loop.txt', 'looping');\n"
                              "  while (true) {}\n"
                              "});\n";
    startSite(script, "wait 500\nevent dev=1 code=24 unit=1 other1=257\n");
    // The marker is written just before the loop, so SIGTERM finds the script already stuck.
    QTRY_VERIFY_WITH_TIMEOUT(readText(logFile("loop.txt")).contains("looping"), 20000);
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(10000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(server->exitCode(), 0);
    // That word belongs to the message about a script thread that outlasted its stop time. Without
    // it, the loop was ended by interruption and the thread was not terminated.
    QVERIFY(!readText(logFile("Critical.log")).contains("прерван"));
    QVERIFY(readText(logFile("Info.log")).contains("Сервер остановлен"));

    // Every record file of the journal holds whole records, all of one count.
    const QString journal = dir->filePath("Events/P001/");
    const QMap<QString, int> widths = {{"CDate", 4},  {"Date", 4}, {"Flags", 1},  {"Event", 1},
                                       {"Device", 1}, {"Unit", 1}, {"Other1", 2}, {"Other2", 2}};
    // An event takes one byte in this file, so its size is the number of events. With 3 events,
    // for example, eCDate.bin must hold 12 bytes and eOther1.bin 6; another size would mean a
    // record cut off by the shutdown.
    const qint64 count = QFileInfo(journal + "eEvent.bin").size();
    QVERIFY(count >= 1);
    for (auto it = widths.cbegin(); it != widths.cend(); ++it)
        QCOMPARE(QFileInfo(journal + "e" + it.key() + ".bin").size(), count * it.value());
}

QTEST_GUILESS_MAIN(tst_ServerScripts)
#include "tst_serverscripts.moc"
