// An autorun script of the operator program against the server of this tree polling an emulated
// console, on loopback: the script hears a zone change the emulator plays and tells the test by
// UDP datagram.
#include "client/link/linkidentity.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/scripts/zuvivscript.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr quint8 serverNumber = 7;
// 7 * 256 + 1 = 1793, the number that opens each datagram the test expects.
constexpr ushort consoleKey = serverNumber * 256 + 1;

QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

class TestScriptsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void autorunScriptReportsZoneChangeByDatagram();

private:
    ServerSite site;
    QTemporaryDir clientDir;
    // Bound before the script is written, because the script's text carries its port.
    QUdpSocket receiver;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivClient> client;
    std::unique_ptr<ZuvivScript> host;
};

void TestScriptsEndToEnd::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    QVERIFY(site.isValid() && clientDir.isValid());
    bindata::initTypeVersions();
    ConsoleFixture console(1);
    console.tcpClient(site.consolePort).device(1, 4, 210, "Вход").zone(1, 1, "Дверь", 1);
    console.zone(1, 2, "Окно", 1).partition(1, "Склад");
    AccessFixture access;
    // No zone rights are given, unlike where a script arms a zone: this one only listens and reads
    // states.
    access.op(5, "Сидоров").password("op5").profile(1);
    QVERIFY(site.writeServer({console}, access));

    // Both zones start in state 24, so the state 3 played later is a real change.
    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})",
                               {"--stdin"}));
    site.emulator.readAll();
    QVERIFY(site.startServer());

    // The operator program's side: its folder, the autorun script, the link and the host.
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    setProgramFolder(clientDir.path());
    const QString scripts = clientDir.filePath("Scripts/ScriptsClientAutoRun");
    QVERIFY(QDir().mkpath(scripts));
    QFile script(scripts + "/zones.js");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The arg() call puts the receiver's port in place of %1. In the script the numbers are joined
    // with strings, so zone 257 of console 1793 in state 3 is sent as "1793;257;3".
    script.write(QStringLiteral("armMorv.signalUpdateSh.connect(function (numPKU, fsh) {\n"
                                "    udpSocket.writeDatagram(numPKU + ';' + fsh + ';' +\n"
                                "        armMorv.getShState(numPKU, fsh), '127.0.0.1', %1);\n"
                                "});\n")
                     .arg(receiver.localPort())
                     .toUtf8());
    script.close();
    events = std::make_unique<ZuvivCEvents>();
    alarms = std::make_unique<ZuvivCAlarms>();
    registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    client = std::make_unique<ZuvivClient>();
    client->setup(serverNumber, "Сервер", registry.get(), nullptr);
    host = std::make_unique<ZuvivScript>();
    host->setCPKU(registry.get());
    // Runs before the link is opened, so the script is already connected to the signal when the
    // first zone states arrive.
    host->runAutoRun();
    // One script file in the folder gives one engine; a failure here means the script was not
    // picked up, which would otherwise show only as a timeout in the test.
    QCOMPARE(host->enginePaths().size(), 1);

    client->serverPassword = sha1("secret");
    client->link.address = QHostAddress::LocalHost;
    client->link.port = site.serverPort;
    client->setOperator(sha1("op5"));
    // Only starts the connection; the test waits for it.
    client->link.reConnect();
#else
    QSKIP("needs the server and the console emulator");
#endif
}

void TestScriptsEndToEnd::cleanupTestCase()
{
    // The host and the client hold pointers to the registry, and the registry to events and
    // alarms, hence this order. The server site is stopped once no client is left.
    host.reset();
    client.reset();
    registry.reset();
    alarms.reset();
    events.reset();
    site.stop();
}

void TestScriptsEndToEnd::autorunScriptReportsZoneChangeByDatagram()
{
    // In step with the server: the console's zones are known.
    QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 15000);
    // getPKU() may still return null at first, so it is tested before the state is read. After
    // this wait the pointer can be kept.
    QTRY_VERIFY_WITH_TIMEOUT(registry->getPKU(serverNumber, 1) &&
                                 registry->getPKU(serverNumber, 1)->zoneStates.contains(0x0101),
                             30000);
    ZuvivPKU *pku = registry->getPKU(serverNumber, 1);
    // Waits until no event request is pending, so that the first exchange with the server does not
    // mix with the event played below.
    QTRY_VERIFY_WITH_TIMEOUT(!pku->events.requestOutstanding(), 15000);
    // If the zone were already in state 3, the event would bring no change to report.
    QVERIFY(pku->zoneStates.value(0x0101) != 3);
    // Datagrams caused by the start-up states get a moment to arrive and are then dropped, so that
    // heard begins with an empty socket.
    QTest::qWait(200);
    while (receiver.hasPendingDatagrams())
        receiver.receiveDatagram();

    // Zone 1 of device 1 reports an alarm (state 3).
    site.emulator.write("event dev=1 code=3 unit=1\n");
    // 257 is 0x0101 in decimal, zone 1 of device 1, so the whole text is "1793;257;3".
    const QByteArray expected = QByteArray::number(consoleKey) + ";257;3";
    QList<QByteArray> heard;
    // The macro evaluates its expression again on every try, so the lambda is called in place and
    // empties the socket each time. What it reads stays in heard, and other datagrams may come
    // before or after the expected one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (receiver.hasPendingDatagrams())
                heard << receiver.receiveDatagram().data();
            return heard.contains(expected);
        }(),
        20000);
    // Every datagram names this console and a zone of it, with its state as the script read it.
    for (const QByteArray &datagram : std::as_const(heard)) {
        const QList<QByteArray> fields = datagram.split(';');
        // Checked before the fields are read, since at(0) needs the split to have given something.
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields.at(0), QByteArray::number(consoleKey));
    }
}

QTEST_GUILESS_MAIN(TestScriptsEndToEnd)
#include "tst_scriptsendtoend.moc"
