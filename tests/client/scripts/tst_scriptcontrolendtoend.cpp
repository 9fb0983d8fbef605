// A script of the operator program arms a zone through the server of this tree, which polls an
// emulated console on loopback: the operator logged in by the auto-login digest has the right,
// the client itself tests none, and the console gets the zone command.
#include "client/link/linkidentity.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/scripts/zuvivscript.h"
#include "server/model/bindata.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr quint8 serverNumber = 7;
// The console number scripts use: the server in the high byte and the console's address in the low
// one, here 7 * 256 + 1 = 1793.
constexpr ushort consoleKey = serverNumber * 256 + 1;

QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

class TestScriptControlEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scriptArmsZoneOnConsole();

private:
    ServerSite site;
    QTemporaryDir clientDir;
    // Declared in the order they depend on each other: the registry takes plain pointers to events
    // and alarms, and the client and the host take one to the registry.
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivClient> client;
    std::unique_ptr<ZuvivScript> host;
};

void TestScriptControlEndToEnd::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    QVERIFY(site.isValid() && clientDir.isValid());
    bindata::initTypeVersions();
    ConsoleFixture console(1);
    // The device's address, type and version (1, 4, 210) and its zones 1 and 2 repeat what the
    // emulator is given below; keep the two in step.
    console.tcpClient(site.consolePort).device(1, 4, 210, "Вход").zone(1, 1, "Дверь", 1);
    console.zone(1, 2, "Окно", 1).partition(1, "Склад");
    AccessFixture access;
    access.op(5, "Сидоров").password("op5").profile(1);
    // 0x0101 is zone 1 of device 1, the same key that zoneStates uses. It is the only zone granted
    // here, and the one the script arms.
    access.zoneRights(1, 1, {{0x0101, 3}});
    QVERIFY(site.writeServer({console}, access));

    // Zone 1 starts in state 109 rather than 24, so that the 24 awaited at the end can only come
    // from a change during the test.
    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 109, "2": 24}}]}]})",
                               {"--stdin", "--verbose"}));
    site.emulator.readAll();
    QVERIFY(site.startServer());

    // The operator program's side: its folder, the link and the host.
    setProgramFolder(clientDir.path());
    events = std::make_unique<ZuvivCEvents>();
    alarms = std::make_unique<ZuvivCAlarms>();
    registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    client = std::make_unique<ZuvivClient>();
    client->setup(serverNumber, "Сервер", registry.get(), nullptr);
    host = std::make_unique<ZuvivScript>();
    host->setCPKU(registry.get());
    host->runAutoRun();

    client->serverPassword = sha1("secret");
    client->link.address = QHostAddress::LocalHost;
    client->link.port = site.serverPort;
    // The digest the server list keeps for the automatic login.
    client->setOperator(AccessFixture::digest("op5"));
    // Comes last, when the registry, the host, the address and both digests are in place. The
    // connection is not awaited here but at the start of the test.
    client->link.reConnect();
#else
    QSKIP("needs the server and the console emulator");
#endif
}

void TestScriptControlEndToEnd::cleanupTestCase()
{
    // Users go before what they point to: the host and the client before the registry, the
    // registry before events and alarms. After a skipped initTestCase() the pointers are null and
    // reset() does nothing.
    host.reset();
    client.reset();
    registry.reset();
    alarms.reset();
    events.reset();
    site.stop();
}

void TestScriptControlEndToEnd::scriptArmsZoneOnConsole()
{
    QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 15000);
    // The && keeps the state from being read while getPKU() still returns null; once this passes,
    // the later lines use the pointer unchecked.
    QTRY_VERIFY_WITH_TIMEOUT(registry->getPKU(serverNumber, 1) &&
                                 registry->getPKU(serverNumber, 1)->zoneStates.contains(0x0101),
                             30000);
    // The rights belong to the operator, so the login has to be complete before isAccessArm() is
    // asked.
    QTRY_COMPARE_WITH_TIMEOUT(client->operatorName(), QStringLiteral("Сидоров"), 15000);
    QVERIFY(client->isAccessArm(1, 0x0101));
    QTRY_COMPARE_WITH_TIMEOUT(registry->getPKU(serverNumber, 1)->zoneStates.value(0x0101),
                              quint8(109), 20000);
    // Lets the emulator's earlier output arrive and throws it away, so that the search below sees
    // what follows the script.
    QTest::qWait(300);
    site.emulator.readAll();

    const QString path = ZuvivScript::menuFolder() + "/arm.js";
    QVERIFY(QDir().mkpath(ZuvivScript::menuFolder()));
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // With the key filled in, the first line reads armMorv.controlSh_Arm(1793, 1, 1). The log line
    // comes second, so it is written only if the arm call did not throw.
    script.write(QStringLiteral("armMorv.controlSh_Arm(%1, 1, 1);\n"
                                "armMorv.writeLog('Зона 1/1 поставлена сценарием');\n")
                     .arg(consoleKey)
                     .toUtf8());
    // Flushes the text to disk before the host reads the file.
    script.close();
    host->runScript(path);

    // CMD <console> <hex>: group 0x09, counter, device, code 0x13, zone, action 2 (arm).
    QByteArray output;
    // Output can arrive in pieces that cut a line in two, so it is gathered across calls and
    // searched from the start each time.
    const auto armed = [&] {
        output += site.emulator.readAll();
        for (const QByteArray &line : output.split('\n')) {
            // "CMD 1 " is six characters long, so the hex digits begin at offset 6; a shorter line
            // gives an empty array and fails the size check. For example, "CMD 1 090501130102"
            // matches, and so would any other value in place of 05, because the counter is not
            // compared.
            const QByteArray bytes = QByteArray::fromHex(line.mid(6).trimmed());
            if (line.startsWith("CMD 1 ") && bytes.size() == 6 && bytes.at(0) == 0x09 &&
                bytes.at(2) == 0x01 && bytes.at(3) == 0x13 && bytes.at(4) == 0x01 &&
                bytes.at(5) == 0x02)
                return true;
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(armed, 20000), output.constData());
    // The console's answer comes back as the zone's new state.
    QTRY_COMPARE_WITH_TIMEOUT(registry->getPKU(serverNumber, 1)->zoneStates.value(0x0101),
                              quint8(24), 20000);

    QFile log(logPath() + "/script.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The bracket before the text and the newline after it make sure the message ends its log line
    // with nothing added.
    QVERIFY(QString::fromUtf8(log.readAll()).contains("] Зона 1/1 поставлена сценарием\n"));
}

QTEST_GUILESS_MAIN(TestScriptControlEndToEnd)
#include "tst_scriptcontrolendtoend.moc"
