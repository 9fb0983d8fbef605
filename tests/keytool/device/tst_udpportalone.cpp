#include "keytool/device/zuvivdevice.h"
#include "tests/keytool/support/devicewait.h"
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/pollerrig.h"
#include "tests/support/serverlauncher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The server's poller and the key tool's UDP job on one computer and one port: whichever binds
// it first keeps it and every datagram sent to it; the other is refused with its port error.
// The server runs as a program copied into a temporary folder; the console and the
// controllers are played by emulators that hold no UDP socket on the port.
class TestUdpPortAlone : public QObject
{
    Q_OBJECT

private slots:
    void keyToolRefusedWhileServerPolls();
    void serverRefusedWhileKeyToolReads();
    void cleanup();

private:
    QString criticalLog() const
    {
        QFile file(dir.filePath(QStringLiteral("log/ServerMorv/Critical.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool startServer(const ConsoleFixture &console)
    {
#ifdef MORV_SERVERMORV_PATH
        FixtureWriter writer(dir.path());
        writer.setOption("serverPort", testports::freeTcpPort());
        writer.setOption("webPort", testports::freeTcpPort());
        // A console silent for three polls counts as lost: a loss shows within about 1.2 s.
        writer.setOption("nonResponse", 3);
        return writer.writeAll({console}) &&
               serverlauncher::startServer(server, QStringLiteral(MORV_SERVERMORV_PATH),
                                           dir.path());
#else
        Q_UNUSED(console);
        return false;
#endif
    }

    QTemporaryDir dir;
    QProcess server;
};

void TestUdpPortAlone::cleanup()
{
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished();
    }
}

void TestUdpPortAlone::keyToolRefusedWhileServerPolls()
{
#ifndef MORV_SERVERMORV_PATH
    QSKIP("ServerMorv is not built");
#endif
    QVERIFY(dir.isValid());
    const quint16 port = testports::freeUdpPort();
    QVERIFY(port != 0);
    ConsoleSite site;
    EmuConsole console;
    console.address = 1;
    site.addConsole(console);
    int startUps = 0; // the first request of the start-up commands, again after every loss
    connect(&site, &ConsoleSite::commandReceived, this, [&](const EmuCommand &command) {
        if (command.word == 0x0705)
            ++startUps;
    });
    EmulatorLink link(&site);
    QVERIFY2(link.openUdp(QHostAddress(QStringLiteral("127.0.0.2")), port, true),
             qPrintable(link.errorString()));
    ConsoleFixture fixture(1);
    fixture.udp(port, QStringLiteral("127.0.0.2"));
    QVERIFY(startServer(fixture));
    QVERIFY2(devicewait::waitUntil([&] { return site.counters(1).polls >= 5; }, 30000),
             qPrintable(criticalLog()));
    QCOMPARE(startUps, 1);

    ZuvivDevice device;
    device.setTiming(devicewait::fastTiming());
    QStringList errors;
    int stops = 0;
    connect(&device, &ZuvivDevice::signalError, this, [&](const QString &e) { errors << e; });
    connect(&device, &ZuvivDevice::signalStop, this, [&] { ++stops; });
    device.setEthernet(QHostAddress(QStringLiteral("127.0.0.2")), port);
    QVERIFY(device.startRead(QByteArray(1, char(5))));
    QVERIFY(devicewait::waitUntil([&] { return stops == 1; }, 30000));
    QCOMPARE(errors.size(), 1);
    const QString prefix = QStringLiteral("Ошибка при работе с UDP портом %1: ").arg(port);
    QVERIFY2(errors.first().startsWith(prefix) && errors.first().endsWith(u'.'),
             qPrintable(errors.first()));

    // The console goes on answering the server: polls keep coming and no loss has made the
    // server start the console again.
    const int polls = site.counters(1).polls;
    QTest::qWait(2500);
    QVERIFY(site.counters(1).polls > polls + 3);
    QCOMPARE(startUps, 1);
    QVERIFY2(!criticalLog().contains(QStringLiteral("UDP")), qPrintable(criticalLog()));
}

void TestUdpPortAlone::serverRefusedWhileKeyToolReads()
{
#ifndef MORV_SERVERMORV_PATH
    QSKIP("ServerMorv is not built");
#endif
    QVERIFY(dir.isValid());
    ControllerLine line;
    // Enough records that the read outlasts the server's start-up by far; stopped below.
    for (quint8 address = 1; address <= 20; ++address) {
        EmuDevice controller;
        controller.address = address;
        controller.type = 16;
        controller.version = 120;
        controller.keyCount = 4096;
        line.addDevice(controller);
    }
    EmulatorLink link(&line);
    QVERIFY2(link.openUdp(QHostAddress(QStringLiteral("127.0.0.2")), 0, true),
             qPrintable(link.errorString()));
    const quint16 port = link.localPort();
    ZuvivDevice device;
    device.setTiming(devicewait::fastTiming());
    QStringList errors;
    int stops = 0;
    connect(&device, &ZuvivDevice::signalError, this, [&](const QString &e) { errors << e; });
    connect(&device, &ZuvivDevice::signalStop, this, [&] { ++stops; });
    device.setEthernet(QHostAddress(QStringLiteral("127.0.0.2")), port);
    QByteArray addresses;
    for (char a = 1; a <= 20; ++a)
        addresses.append(a);
    QVERIFY(device.startRead(addresses));
    QVERIFY(devicewait::waitUntil([&] { return line.requests().size() > 10; }, 10000));

    // The server's console sits behind a converter of its own, at another address, on the
    // same port number.
    ConsoleFixture fixture(1);
    fixture.udp(port, QStringLiteral("127.0.0.3"));
    QVERIFY(startServer(fixture));
    const QString line1 =
        QStringLiteral("[ZuvivCOM] Ошибка при работе с UDP портом %1: ").arg(port);
    QVERIFY2(
        devicewait::waitUntil([&] { return criticalLog().contains(line1) || stops > 0; }, 30000),
        qPrintable(criticalLog() + errors.join(u'|')));
    QVERIFY2(criticalLog().contains(line1), qPrintable(errors.join(u'|')));

    // The key tool's read goes on undisturbed.
    const qsizetype requests = line.requests().size();
    QTest::qWait(1000);
    QVERIFY(line.requests().size() > requests + 10);
    QCOMPARE(stops, 0);
    device.stop();
    QVERIFY(devicewait::waitUntil([&] { return stops == 1; }, 10000));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
}

QTEST_MAIN(TestUdpPortAlone)
#include "tst_udpportalone.moc"
