// The control and analog requests of the operator program's armMorv, from the script's call to
// the bytes a server gets: a real server link logged in to a scripted server on loopback.
#include "../support/scriptedpeer.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/scripts/zuvivscript.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/servermessagewriter.h"

#include <QCryptographicHash>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using W = ServerMessageWriter;

namespace {

// Script calls name a console by one number, server * 256 + console: 3 * 256 + 1 = 769, the first
// argument of the calls that must reach the server.
constexpr ushort consoleKey = 3 * 256 + 1; // console 1 of server 3
// 3 * 256 + 9 = 777: the same server, but a console that initTestCase() never loads, so the
// registry has no entry for it.
constexpr ushort absentKey = 3 * 256 + 9;

// Gives the raw 20-byte digest of the UTF-8 text, not its hex form; the client's serverPassword is
// set to this.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// Zone 2/5 in partition 10, zone 2/6 in partition 11, relay 2/1, reader 3/1.
ConsoleFixture fixture()
{
    // The partition rows of the tests rest on this layout: partition 10 must hold zone 2/5 alone
    // and partition 11 zone 2/6 alone. Another zone in either one changes the expected bytes.
    ConsoleFixture f(1);
    f.version(205).description(QStringLiteral("Пульт"));
    f.device(2, 2, 120, QStringLiteral("Сигнал-20П"), 10)
        .zone(2, 5, QStringLiteral("Склад"), 10)
        .zone(2, 6, QStringLiteral("Двор"), 11)
        .relay(2, 1, QStringLiteral("Сирена"));
    f.device(3, 16, 215, QStringLiteral("С2000-2"), 10).reader(3, 1, QStringLiteral("Дверь"));
    f.partition(10, QStringLiteral("Склад")).partition(11, QStringLiteral("Двор"));
    return f;
}

} // namespace

// One login serves the whole run: the connection, registry and script engine are built once in
// initTestCase(), and init() only empties the list of received frames between rows.
class TestClientScriptCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sendsRequestOfEachCommand_data();
    void sendsRequestOfEachCommand();
    void sendsNothingForConsoleTheRegistryLacks_data();
    void sendsNothingForConsoleTheRegistryLacks();

private:
    // Request bodies after the login's own requests.
    QList<ScriptedPeer::Frame> requests() const;

    QTemporaryDir dir;
    std::unique_ptr<ScriptedPeer> peer;
    // The registry is built on plain pointers to events and alarms, so both must exist before it
    // and outlive it.
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivClient> client;
    std::unique_ptr<ZuvivScript> host;
    std::unique_ptr<QJSEngine> engine;
};

// Builds the chain from its far end: cached console, registry, logged-in client, then the script
// object and engine. A failed check returns at once, leaving the later pointers null.
void TestClientScriptCommands::initTestCase()
{
    QVERIFY(dir.isValid());
    setProgramFolder(dir.path());
    bindata::initTypeVersions();
    // The console comes from a cache file, not from the scripted server. The file is saved for
    // server 3, console 1, the same pair that makes up consoleKey, and must be there before
    // loadPKU() looks for it.
    QVERIFY(savePkuCache(fixture().config, pkuCachePath(3, 1), 1));
    events = std::make_unique<ZuvivCEvents>();
    alarms = std::make_unique<ZuvivCAlarms>();
    registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    registry->loadPKU(consoleKey);
    QVERIFY(registry->mapPKU.value(consoleKey));

    peer = std::make_unique<ScriptedPeer>();
    client = std::make_unique<ZuvivClient>();
    client->setup(3, QStringLiteral("Сервер"), nullptr, nullptr);
    client->lanReadyDelayMs = 50;
    client->link.setTimers(600000, 600000);
    client->serverPassword = sha1("secret");
    client->link.address = QHostAddress::LocalHost;
    // The peer's own port is read here, so the peer must exist before the client's address is set
    // and reConnect() is called.
    client->link.port = peer->port();
    client->link.reConnect();
    // The login goes in lockstep, each server frame sent only after the client's request has come:
    // code 1 is answered by the challenge, code 3 by the login confirmation, code 5 by the
    // version. Sending ahead would test a different exchange.
    QTRY_COMPARE_WITH_TIMEOUT(peer->framesWithCode(1).size(), 1, 5000);
    peer->send(W::frame(W::challenge(0x01020304), true));
    QTRY_COMPARE_WITH_TIMEOUT(peer->framesWithCode(3).size(), 1, 5000);
    peer->send(W::frame(W::loggedIn(), true));
    QTRY_COMPARE_WITH_TIMEOUT(peer->framesWithCode(5).size(), 1, 5000);
    peer->send(W::frame(W::version(525)));
    QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 5000);
    // No operator and no rights: the client sends anyway, the server decides.
    QVERIFY(!client->isAccessArm(1, 0x0205));
    // Ties the cached console to the logged-in connection; until here the registry entry was
    // loaded without this client being set on it.
    registry->mapPKU.value(consoleKey)->client = client.get();

    host = std::make_unique<ZuvivScript>();
    host->setCPKU(registry.get());
    engine = std::make_unique<QJSEngine>();
    // The table rows call the script object by this global name, so it must match the "armMorv."
    // in their text.
    engine->globalObject().setProperty("armMorv", engine->newQObject(host.get()));
}

// Takes things down in a fixed order instead of leaving it to the members' destructors; the
// registry goes before the events and alarms it points to. Resetting a null pointer does nothing,
// so this also works after initTestCase() stopped halfway.
void TestClientScriptCommands::cleanupTestCase()
{
    engine.reset();
    host.reset();
    client.reset();
    registry.reset();
    alarms.reset();
    events.reset();
    peer.reset();
}

// Runs before every data row. The wait turns the event loop so that frames still on their way from
// the row before arrive and are cleared with the rest, and requests() then counts this row alone.
void TestClientScriptCommands::init()
{
    QTest::qWait(20);
    peer->frames.clear();
}

// Filters the peer's raw list anew on each call, so a QTRY_ macro can poll it while frames are
// still coming in.
QList<ScriptedPeer::Frame> TestClientScriptCommands::requests() const
{
    QList<ScriptedPeer::Frame> out;
    for (const ScriptedPeer::Frame &f : peer->frames) {
        // The first body byte is the request code. The cast to quint8 keeps codes above 127 from
        // turning negative, and an empty body counts as code 0.
        const quint8 code = f.body.isEmpty() ? 0 : quint8(f.body.at(0));
        // Drops frames of zero length and the codes that belong to the connection itself, among
        // them the 1, 3 and 5 of the login. A new command with one of these codes would be
        // invisible to the tests.
        if (f.length != 0 && code != 1 && code != 3 && code != 5 && code != 7 && code != 39)
            out << f;
    }
    return out;
}

void TestClientScriptCommands::sendsRequestOfEachCommand_data()
{
    QTest::addColumn<QString>("call");
    // Expected body in hex, with the code in its first byte (0x52 is 82). Blanks only part the
    // fields and are removed before comparing.
    QTest::addColumn<QByteArray>("hex");

    // 82: console, command, set of zones; 83: console, program, relay, mask, delay (16 bits),
    // time; 84: console, program, reader; 85: console, device, program; 86: console, device,
    // text; 43: console, set of zones, kind.
    QTest::newRow("arm, device and zone")
        << "armMorv.controlSh_Arm(769, 2, 5)" << QByteArray("52 01 02 00000001 0205");
    // Device and zone fit in one number, device * 256 + zone: 2 * 256 + 5 = 517 = 0x0205. Both
    // call forms must give the same bytes.
    QTest::newRow("arm, full number 517")
        << "armMorv.controlSh_Arm(769, 517)" << QByteArray("52 01 02 00000001 0205");
    QTest::newRow("disarm, full number")
        << "armMorv.controlSh_DisArm(769, 0x0206)" << QByteArray("52 01 00 00000001 0206");
    QTest::newRow("disarm, device and zone")
        << "armMorv.controlSh_DisArm(769, 2, 6)" << QByteArray("52 01 00 00000001 0206");
    // The client turns the partition into its zones before sending: partition 10 becomes the one
    // zone 2/5, the same bytes as arming that zone directly.
    QTest::newRow("partition arm: its zones")
        << "armMorv.controlPart_Arm(769, 10)" << QByteArray("52 01 02 00000001 0205");
    QTest::newRow("partition disarm: its zones")
        << "armMorv.controlPart_DisArm(769, 11)" << QByteArray("52 01 00 00000001 0206");
    // The fixture has no partition 99. The request still goes out, with a zone count of 0 and no
    // zones after it.
    QTest::newRow("partition without zones")
        << "armMorv.controlPart_Arm(769, 99)" << QByteArray("52 01 02 00000000");
    // Mask, delay and time are left out of the call and go as zeros.
    QTest::newRow("relay, three arguments") << "armMorv.controlRelay(769, 0x0201, armMorv.RL_ON)"
                                            << QByteArray("53 01 01 0201 00 0000 0000");
    QTest::newRow("relay, four arguments") << "armMorv.controlRelay(769, 2, 1, armMorv.RL_BLINK_ON)"
                                           << QByteArray("53 01 06 0201 00 0000 0000");
    // Numbers go high byte first: mask 255 is ff, delay 200 is 00c8, time 1000 is 03e8.
    QTest::newRow("relay, six arguments")
        << "armMorv.controlRelay(769, 0x0201, armMorv.RL_ON_TIME, 255, 200, 1000)"
        << QByteArray("53 01 03 0201 ff 00c8 03e8");
    // 65535 is the largest value the 16-bit time field can hold and must arrive whole as ffff.
    QTest::newRow("relay, seven arguments")
        << "armMorv.controlRelay(769, 2, 1, armMorv.RL_OF_TIME, 3, 250, 65535)"
        << QByteArray("53 01 04 0201 03 00fa ffff");
    QTest::newRow("reader, full number")
        << "armMorv.controlReader(769, 0x0301, armMorv.RD_LOCK)" << QByteArray("54 01 04 0301");
    QTest::newRow("reader, device and reader")
        << "armMorv.controlReader(769, 3, 1, armMorv.RD_UNLOCK)" << QByteArray("54 01 07 0301");
    // Device 4 is not in the fixture, yet the request goes: only the console has to be known.
    QTest::newRow("beep") << "armMorv.sendDeviceBeep(769, 4, armMorv.BP_BEEP_BEEP)"
                          << QByteArray("55 01 04 05");
    // The length counts bytes, not characters: two letters of two bytes each give 00000004, then
    // the UTF-16 codes high byte first.
    QTest::newRow("text") << "armMorv.sendDeviceText(769, 4, 'Ок')"
                          << QByteArray("56 01 04 00000004 041e 043a");
    // The analog requests share code 0x2b and differ only in the last byte: 00 for the value, 0a
    // for dust, 07 for the counter, 08 for the interval.
    QTest::newRow("analog value") << "armMorv.requestShADC(769, 2, 5)"
                                  << QByteArray("2b 01 00000001 0205 00");
    QTest::newRow("analog value, full number")
        << "armMorv.requestShADC(769, 517)" << QByteArray("2b 01 00000001 0205 00");
    QTest::newRow("dust") << "armMorv.requestDust(769, 2, 5)"
                          << QByteArray("2b 01 00000001 0205 0a");
    QTest::newRow("dust, full number")
        << "armMorv.requestDust(769, 517)" << QByteArray("2b 01 00000001 0205 0a");
    QTest::newRow("counter") << "armMorv.requestCount(769, 2, 5)"
                             << QByteArray("2b 01 00000001 0205 07");
    QTest::newRow("counter, full number")
        << "armMorv.requestCount(769, 517)" << QByteArray("2b 01 00000001 0205 07");
    QTest::newRow("interval") << "armMorv.requestInterval(769, 2, 5)"
                              << QByteArray("2b 01 00000001 0205 08");
    QTest::newRow("interval, full number")
        << "armMorv.requestInterval(769, 517)" << QByteArray("2b 01 00000001 0205 08");
}

void TestClientScriptCommands::sendsRequestOfEachCommand()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, hex);
    // A script exception comes back as an error value rather than being thrown in C++, so it has
    // to be asked for.
    const QJSValue result = engine->evaluate(call);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QTRY_COMPARE(requests().size(), 1);
    const ScriptedPeer::Frame f = requests().at(0);
    QCOMPARE(f.marker, quint8(0xF0));
    // toHex() writes lower-case digits, so the table must use them too.
    QCOMPARE(f.body.toHex(), QByteArray(hex).replace(' ', ""));
    // A second look after a pause catches a command that is sent twice.
    QTest::qWait(30);
    QCOMPARE(requests().size(), 1);
}

void TestClientScriptCommands::sendsNothingForConsoleTheRegistryLacks_data()
{
    QTest::addColumn<QString>("call");
    const QString key = QString::number(absentKey);
    // Each command appears in at least one of its forms. %1 becomes 777, while the 769 in
    // controlReader is the reader's number 0x0301, not a console.
    for (const QString &call :
         {"controlSh_Arm(%1, 517)", "controlSh_DisArm(%1, 2, 5)", "controlPart_Arm(%1, 10)",
          "controlPart_DisArm(%1, 10)", "controlRelay(%1, 513, armMorv.RL_ON)",
          "controlRelay(%1, 2, 1, armMorv.RL_ON, 1, 2, 3)", "controlReader(%1, 769, 0)",
          "sendDeviceBeep(%1, 4, 1)", "sendDeviceText(%1, 4, 'x')", "requestShADC(%1, 517)",
          "requestDust(%1, 2, 5)", "requestCount(%1, 517)", "requestInterval(%1, 517)"}) {
        const QString line = "armMorv." + call.arg(key);
        QTest::newRow(qPrintable(line)) << line;
    }
}

// An unknown console must be passed over quietly: no script error and no request.
void TestClientScriptCommands::sendsNothingForConsoleTheRegistryLacks()
{
    QFETCH(QString, call);
    const QJSValue result = engine->evaluate(call);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    // There is no event to wait for when nothing should come, so the test allows a fixed time for
    // a wrong request to arrive.
    QTest::qWait(50);
    QCOMPARE(requests().size(), 0);
}

QTEST_MAIN(TestClientScriptCommands)
#include "tst_clientscriptcommands.moc"
