/*
 * Checks the JSON interface over WebSocket: workstations identify themselves with armId and
 * operators with userId, password guessing is slowed or blocked, and read methods give a console's
 * configuration and states. init() writes the access data to a temporary folder, fills three
 * consoles by hand and starts a hub on a free loopback port. Most tests then take a client from
 * identified(), because any other message sent before armId costs the connection. The tests call
 * the second and hour steps themselves and move the wall clock through now, so long periods pass
 * at once. The pauses between operator checks run in real time.
 */
#include "server/model/zuvivpku.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"
#include "tests/support/canaltestclient.h"
#include "tests/support/pollerrig.h"
#include "tests/support/webtestclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QDateTime startTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::UTC);

// The "pwd" member carries the Base64 text of the raw digest bytes, not the password. Base64 is
// plain ASCII, so fromLatin1() loses nothing.
QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

QString armId(const QString &id, const QString &password)
{
    // Both values go into one arg() call, so an identifier that contained "%2" would not be filled
    // in a second time.
    return QStringLiteral(R"({"funct":"armId","id":"%1","pwd":"%2"})").arg(id, pwd(password));
}

// Replies are compared as whole texts, so the order of members and the absence of spaces are part
// of what is checked.
const QString armOk = QStringLiteral(R"({"funct":"armId","ret":true})");
const QString armRefused = QStringLiteral(R"({"funct":"armId","ret":false})");
const QString listPku = QStringLiteral(R"({"funct":"getListPKU"})");

} // namespace

// The hub in this process with its WebSocket server on a loopback port, reached by real
// WebSocket clients; the consoles are built by hand, the clock is the test's.
class TestHubWeb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void passwordIsBase64OfTheDigest();
    void identifiesWorkstations_data();
    void identifiesWorkstations();
    void modeZeroLogsTheIdentifierSent();
    void identifiedConnectionSurvivesALaterFailure();
    void methodsBeforeIdentificationDropTheConnection_data();
    void methodsBeforeIdentificationDropTheConnection();
    void unknownMethodsGetSilenceOnceIdentified_data();
    void unknownMethodsGetSilenceOnceIdentified();
    void localMonitorsGetWebNotices();
    void onlyConnectionsThatSentArmIdLeaveAGoneLine();
    void tooManyPendingConnectionsAreDropped();
    void operatorLogsInWithTheDigest();
    void threeWrongPasswordsInASecondBlockTheAddress();
    void failuresAcrossTicksDoNotBlock();
    void tenFailuresInTenMinutesBlockForFifteen();
    void slowFailuresDoNotBlock();
    void operatorGuessesArePausedNotBlocked();
    void twoHundredUserIdGuessesAreCheckedOneAnIntervalApart();
    void reads_data();
    void reads();
    void deviceStateFollowsWhatTheConsoleReported();
    void analogRequestIsNotedAndAnsweredLater();
    void descriptionsAreSentAsValidJson();

private:
    // Opens a connection and passes armId, by default as workstation 2, which may see consoles 1,
    // 2 and 40. A failure of either step gives null, so callers check the pointer before use.
    std::unique_ptr<WebTestClient> identified(const QString &id = QStringLiteral("arm-local"),
                                              const QString &password = QStringLiteral("secret"));
    QString webLog() const;
    // Gives 0 until the web worker has a server that listens; init() polls it for that reason. The
    // QPointer becomes null if the server object is destroyed.
    quint16 port() const
    {
        const QPointer<WebServer> server = hub->webWorker->server();
        return server ? server->serverPort() : 0;
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivPKU> console1;
    std::unique_ptr<ZuvivPKU> console2;
    std::unique_ptr<ZuvivPKU> console9;
    // Holds plain pointers to the three consoles above, which own the objects. The hub is given
    // the address of this map, so the map has to outlive the hub.
    QMap<quint8, ZuvivPKU *> consoles;
    ZuvivServer *hub = nullptr;
    // The hub's wall clock reads this member at each call, so a test moves time by assigning to
    // it.
    QDateTime now;
};

void TestHubWeb::init()
{
    // Each test has a folder of its own, so access data and log lines of one test are not seen by
    // the next, and lines in the log can be counted from zero.
    dir = std::make_unique<QTemporaryDir>();
    setProgramFolder(dir->path());
    QDir().mkpath(logPath());
    AccessFixture a;
    // Matched by address alone, so any identifier sent from the loopback address that fits no
    // other workstation ends up here.
    a.workstation(1, "По адресу").byAddress("127.0.0.1").password("zero").consoles({1});
    // Console 40 is allowed but does not exist on the server, while console 9 exists but is in no
    // workstation's set. The read tests cover both cases.
    a.workstation(2, "Пост")
        .byIdentifierAndAddress("arm-local", "127.0.0.1")
        .password("secret")
        .consoles({1, 2, 40});
    a.workstation(3, "Далёкий").byIdentifierAndAddress("arm-far", "10.1.2.3").password("far");
    a.workstation(4, "Режим 1").mode(1).identifier("arm-one").password("one").consoles({1});
    // A workstation whose stored digest is empty; an empty "pwd" would equal it byte for byte and
    // must still be refused.
    a.workstation(5, "Без пароля").byIdentifier("arm-empty").rawDigest(QByteArray()).consoles({1});
    // Same password as workstation 2 but a different console set, so the list of consoles reveals
    // which of the two a connection belongs to.
    a.workstation(6, "По имени").byIdentifier("arm-id").password("secret").consoles({2});
    a.op(5, "Сидоров").password("op5").profile(1);
    a.op(6, "Без пароля").rawDigest(QByteArray()).profile(1);
    QVERIFY(a.writeAll(dir->path()));

    console1 = std::make_unique<ZuvivPKU>();
    console1->numPKU = 1;
    PkuConfig &c = console1->config;
    c.portType = 1;
    // Versions 199 here and 200 for console 2 lie on either side of the border where the type name
    // changes.
    c.pkuVersion = 199;
    c.pkuDescription = "Склад";
    c.deviceTypeNames.insert(4, "С2000-4");
    c.deviceTypes.insert(3, 4);
    c.deviceVersions.insert(3, 210);
    c.devicePart.insert(3, 7);
    c.deviceDescriptions.insert(3, "Вход");
    // Zones 1, 2 and 5 of device 3 get the keys 3 * 256 + n, that is 769, 770 and 773 in the JSON
    // replies.
    c.deviceShs.insert(3, {1, 2, 5});
    c.deviceRelays.insert(3, {1});
    c.deviceExits.insert(3, {2});
    c.deviceReaders.insert(3, {1});
    // Zone 2 is left without a partition on purpose: 770 must then read as partition 0 and be
    // missing from the zones of partition 7.
    c.shPart.insert(0x0301, 7);
    c.exitPart.insert(0x0302, 7);
    c.shDescriptions.insert(0x0301, "Дверь");
    c.relayDescriptions.insert(0x0301, "Сирена");
    c.readerDescriptions.insert(0x0301, "Считыватель");
    c.partDescriptions.insert(7, "Склад");
    c.partDescriptions.insert(8, "Офис");
    c.gpartParts.insert(100, {7, 8});
    // The index is built from the maps, so this comes after the last of them is filled and before
    // the hub starts to read.
    PkuConfig::buildIndex(c);
    // Device 3 is reported with a type but has no entry in deviceStates, the starting point of the
    // device state test.
    console1->liveDeviceTypes.insert(3, 4);
    // Two values in one word: the high byte 0x0A is read as tamper 10, the low byte 0x05 as power
    // 5.
    console1->deviceSupply.insert(3, 0x0A05);
    console1->zoneStates.insert(0x0301, 24);
    console1->zoneStates.insert(0x0302, 109);
    console1->relayStates.insert(0x0301, 1);
    console1->exitStates.insert(0x0302, 2);
    console1->readerStates.insert(0x0301, 3);
    console1->partStates.insert(7, 24);
    console2 = std::make_unique<ZuvivPKU>();
    console2->numPKU = 2;
    console2->config.portType = 1;
    console2->config.pkuVersion = 200;
    console9 = std::make_unique<ZuvivPKU>();
    console9->numPKU = 9;
    console9->config.portType = 1;
    consoles = {{1, console1.get()}, {2, console2.get()}, {9, console9.get()}};

    now = startTime;
    hub = new ZuvivServer;
    hub->setWallClock([this] { return now; });
    hub->webWorker->listenAddress = QHostAddress::LocalHost;
    // A port picked by the system cannot collide with another program or a parallel test run.
    hub->webWorker->anyPort = true;
    hub->listenDelayMs = 0;
    // Long enough to be measured by the test that times a delayed operator check.
    hub->proofPauseMs = 400;
    // The steps are driven by the tests.
    hub->secondIntervalMs = 3600000;
    hub->start(&consoles, nullptr);
    // start() returns before the web server listens, so wait for a real port before a client is
    // opened.
    QTRY_VERIFY(port() != 0);
}

void TestHubWeb::cleanup()
{
    // The hub goes first because it still holds pointers to the map and the consoles freed below.
    delete hub;
    hub = nullptr;
    consoles.clear();
    console1.reset();
    console2.reset();
    console9.reset();
    dir.reset();
}

std::unique_ptr<WebTestClient> TestHubWeb::identified(const QString &id, const QString &password)
{
    auto client = std::make_unique<WebTestClient>();
    // A refused armId also ends up as null, since the reply must match the accepting text exactly.
    if (!client->open(port()) || client->ask(armId(id, password)) != armOk)
        return nullptr;
    return client;
}

QString TestHubWeb::webLog() const
{
    // Read afresh at each call, as the hub keeps writing while a test runs. A file that does not
    // exist yet gives an empty text, so the retrying checks simply try again.
    QFile file(logPath() + QStringLiteral("/WebSocket.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestHubWeb::passwordIsBase64OfTheDigest()
{
    // Fixture and messages use the same digest helper, so a change in it would go unnoticed
    // elsewhere; this fixed text pins both the digest and its encoding.
    QCOMPARE(pwd("secret"), QStringLiteral("5ee5B1HluIufM5RQsiaJInF/CgC="));
}

void TestHubWeb::identifiesWorkstations_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("logLine");

    // The number in the log line tells the outcomes apart: [09] accepted, [08] no workstation
    // fits, [07] a workstation fits but the password does not. The client sees the same refusal
    // for the last two.
    QTest::newRow("mode 2 from its address")
        << armId("arm-local", "secret") << true << "[09] Подключение IP: 127.0.0.1, ID: arm-local";
    QTest::newRow("mode 2 from another address")
        << armId("arm-far", "far") << false
        << "[08] АРМ не идентифицирован IP: 127.0.0.1, ID: arm-far";
    // The password is right here, yet the log says [08] and not [07]: mode 1 is turned down before
    // the password matters.
    QTest::newRow("mode 1 is always refused")
        << armId("arm-one", "one") << false
        << "[08] АРМ не идентифицирован IP: 127.0.0.1, ID: arm-one";
    QTest::newRow("mode 3 by identifier")
        << armId("arm-id", "secret") << true << "[09] Подключение IP: 127.0.0.1, ID: arm-id";
    QTest::newRow("wrong password") << armId("arm-local", "Secret") << false
                                    << "[07] Не верный пароль IP: 127.0.0.1, ID: arm-local";
    QTest::newRow("the password itself is not accepted")
        << R"({"funct":"armId","id":"arm-local","pwd":"secret"})" << false
        << "[07] Не верный пароль IP: 127.0.0.1, ID: arm-local";
    QTest::newRow("empty digest, empty pwd")
        << R"({"funct":"armId","id":"arm-empty","pwd":""})" << false
        << "[07] Не верный пароль IP: 127.0.0.1, ID: arm-empty";
    // A missing member must be treated like an empty one and not slip past the check for an empty
    // digest.
    QTest::newRow("empty digest, missing pwd")
        << R"({"funct":"armId","id":"arm-empty"})" << false
        << "[07] Не верный пароль IP: 127.0.0.1, ID: arm-empty";
}

void TestHubWeb::identifiesWorkstations()
{
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    QFETCH(QString, logLine);
    WebTestClient client;
    QVERIFY(client.open(port()));
    QCOMPARE(client.ask(message), accepted ? armOk : armRefused);
    // The reply can reach the client before the line is in the file, hence the retry.
    QTRY_VERIFY2(webLog().contains(logLine), qPrintable(webLog()));
    QCOMPARE(hub->webIdentifiedSockets.size(), accepted ? 1 : 0);
    // Refused or not, the connection stays open.
    QVERIFY(client.silentFor(100));
    QVERIFY(!client.closed);
    // An accepted connection must also be able to use the read methods.
    if (accepted)
        QCOMPARE(client.ask(listPku).isEmpty(), false);
}

void TestHubWeb::modeZeroLogsTheIdentifierSent()
{
    WebTestClient client;
    QVERIFY(client.open(port()));
    // The identifier belongs to no workstation; the address alone decides, and the log keeps the
    // identifier as it was sent.
    QCOMPARE(client.ask(armId("anything", "zero")), armOk);
    QTRY_VERIFY(webLog().contains("[09] Подключение IP: 127.0.0.1, ID: anything"));
    // The map's values are workstation numbers, so this shows that workstation 1 was matched.
    QCOMPARE(hub->webIdentifiedSockets.values(), QList<quint8>{1});
    QCOMPARE(client.ask(listPku), R"({"funct":"getListPKU","ret":[1]})");
}

void TestHubWeb::identifiedConnectionSurvivesALaterFailure()
{
    auto client = identified();
    QVERIFY(client);
    // Two kinds of failure, a wrong password and a workstation that does not fit the address.
    // Neither takes away the identification gained before.
    QCOMPARE(client->ask(armId("arm-local", "wrong")), armRefused);
    QCOMPARE(client->ask(armId("arm-far", "far")), armRefused);
    // Still the set of workstation 2, without console 40, which the server lacks.
    QCOMPARE(client->ask(listPku), R"({"funct":"getListPKU","ret":[1,2]})");
    // A later success moves it to the other workstation.
    QCOMPARE(client->ask(armId("arm-id", "secret")), armOk);
    QCOMPARE(client->ask(listPku), R"({"funct":"getListPKU","ret":[2]})");
}

void TestHubWeb::methodsBeforeIdentificationDropTheConnection_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("getListPKU") << listPku;
    // The operator's password is correct, so the connection is dropped for the order of the
    // messages alone.
    QTest::newRow("userId") << QStringLiteral(R"({"funct":"userId","pwd":"%1"})").arg(pwd("op5"));
    QTest::newRow("not JSON") << QStringLiteral("hello");
}

void TestHubWeb::methodsBeforeIdentificationDropTheConnection()
{
    QFETCH(QString, message);
    WebTestClient client;
    QVERIFY(client.open(port()));
    client.send(message);
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.isEmpty());
    QTRY_VERIFY(webLog().contains("[06] Ошибка! IP: 127.0.0.1"));
    // The record of the pending socket must go with the connection, or it would go on counting
    // towards the limit on pending ones.
    QTRY_VERIFY(hub->webPendingSockets.isEmpty());
}

void TestHubWeb::unknownMethodsGetSilenceOnceIdentified_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name") << QStringLiteral(R"({"funct":"getEverything","pku":1})");
    // Method names are compared with regard to case.
    QTest::newRow("name in another case") << QStringLiteral(R"({"funct":"getlistpku"})");
    QTest::newRow("no funct") << QStringLiteral(R"({"pku":1})");
    QTest::newRow("not JSON") << QStringLiteral("hello");
}

void TestHubWeb::unknownMethodsGetSilenceOnceIdentified()
{
    QFETCH(QString, message);
    auto client = identified();
    QVERIFY(client);
    client->send(message);
    QVERIFY(client->silentFor(200));
    QVERIFY(!client->closed);
    // A working request afterwards shows that the silence was a decision about that message and
    // not a stuck connection.
    QVERIFY(!client->ask(listPku).isEmpty());
}

void TestHubWeb::localMonitorsGetWebNotices()
{
    CanalTestClient local;
    QVERIFY(local.connectTo(hub->canalName()));
    local.subscribe({1});
    // Two messages come with the subscription itself. The indexes below count on from there: 2
    // after the identification, 3 after the failure and 4 after the close.
    QVERIFY(local.waitFor(1, 2));
    QCOMPARE(HubNotice::decode(local.payloads(1).at(1)).type, qint8(2));

    auto client = identified();
    QVERIFY(client);
    QVERIFY(local.waitFor(1, 3));
    HubNotice notice = HubNotice::decode(local.payloads(1).at(2));
    QCOMPARE(notice.type, qint8(2));
    // A notice of type 2 carries the full list of connected workstations, not just the new one, so
    // it is empty once the client has gone.
    QCOMPARE(notice.ids.values(), QStringList{"arm-local"});
    QCOMPARE(notice.addresses.values(), QStringList{"127.0.0.1"});

    QCOMPARE(client->ask(armId("arm-local", "bad")), armRefused);
    QVERIFY(local.waitFor(1, 4));
    notice = HubNotice::decode(local.payloads(1).at(3));
    QCOMPARE(notice.type, qint8(4));
    // Type 4 carries the log line as text; what stands before the number is left open.
    QVERIFY(notice.text.endsWith("[07] Не верный пароль IP: 127.0.0.1, ID: arm-local"));

    client->close();
    QVERIFY(local.waitFor(1, 5));
    notice = HubNotice::decode(local.payloads(1).at(4));
    QCOMPARE(notice.type, qint8(2));
    QVERIFY(notice.ids.isEmpty());
}

void TestHubWeb::onlyConnectionsThatSentArmIdLeaveAGoneLine()
{
    WebTestClient silent;
    QVERIFY(silent.open(port()));
    WebTestClient refused;
    QVERIFY(refused.open(port()));
    QCOMPARE(refused.ask(armId("arm-far", "far")), armRefused);
    // A refused connection still counts as pending, like one that has sent nothing.
    QTRY_COMPARE(hub->webPendingSockets.size(), 2);
    silent.close();
    refused.close();
    QTRY_VERIFY(hub->webPendingSockets.isEmpty());
    QTRY_VERIFY(webLog().contains("[05] Отключение IP: 127.0.0.1, ID: arm-far"));
    // Both connections have gone, but one line is expected: the silent client never gave an
    // identifier to report. Its attempt is still logged, so [04] appears twice.
    QCOMPARE(webLog().count("[05]"), 1);
    QCOMPARE(webLog().count("[04] Попытка IP: 127.0.0.1"), 2);
    // The addresses kept per socket must be dropped with the connections, or they would pile up.
    QVERIFY(hub->webSocketAddressText.isEmpty());
}

void TestHubWeb::tooManyPendingConnectionsAreDropped()
{
    // A limit of 2 makes the third connection the one that sets off the protection.
    hub->webPendingLimit = 2;
    WebTestClient first, second;
    QVERIFY(first.open(port()));
    QVERIFY(second.open(port()));
    QTRY_COMPARE(hub->webPendingSockets.size(), 2);
    WebTestClient third;
    QVERIFY(third.open(port()));
    QVERIFY(first.waitClosed());
    QVERIFY(second.waitClosed());
    // The two older pending connections are closed and the newcomer stays, so one remains, and it
    // can still identify itself below.
    QTRY_COMPARE(hub->webPendingSockets.size(), 1);
    QVERIFY(webLog().contains("[03] Сработала защита от DoS атаки"));
    QCOMPARE(third.ask(armId("arm-local", "secret")), armOk);
}

void TestHubWeb::operatorLogsInWithTheDigest()
{
    auto client = identified();
    QVERIFY(client);
    const QString userId = QStringLiteral(R"({"funct":"userId","pwd":"%1"})");
    // In the reply "pwd" holds the operator's name; the password is not sent back.
    QCOMPARE(client->ask(userId.arg(pwd("op5"))),
             R"({"funct":"userId","pwd":"Сидоров","ret":true})");
    QCOMPARE(hub->webSocketOperator.values(), QList<quint8>{5});
    QCOMPARE(client->ask(userId.arg(pwd("op6"))), R"({"funct":"userId","pwd":"","ret":false})");
    // A failed userId logs out the operator who was set before, unlike a failed armId, which
    // leaves the workstation in place.
    QVERIFY(hub->webSocketOperator.isEmpty());
    // The operator without a digest is not matched by a "pwd" that decodes to nothing.
    QCOMPARE(client->ask(userId.arg("")), R"({"funct":"userId","pwd":"","ret":false})");
    // A request without "pwd" gets the same refusal as one with an empty value.
    QCOMPARE(client->ask(R"({"funct":"userId"})"), R"({"funct":"userId","pwd":"","ret":false})");
    QVERIFY(hub->webSocketOperator.isEmpty());
}

void TestHubWeb::threeWrongPasswordsInASecondBlockTheAddress()
{
    WebTestClient client;
    QVERIFY(client.open(port()));
    // No second step runs between these, so the three failures fall into one tick. The third is
    // still answered; the block shows from the next message on.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    QVERIFY(hub->webGuard.blockedAddresses.contains("127.0.0.1"));
    // Every frame from the address, on any connection, is dropped unread.
    client.send(armId("arm-local", "secret"));
    QVERIFY(client.silentFor(200));
    WebTestClient other;
    QVERIFY(other.open(port()));
    // Before identification this message would normally close the connection. That it stays open
    // and silent shows that the frame was not even looked at.
    other.send(listPku);
    QVERIFY(other.silentFor(200));
    QVERIFY(!other.closed);
    // The step starts a new tick but does not lift the block.
    hub->secondStep();
    other.send(armId("arm-local", "secret"));
    QVERIFY(other.silentFor(200));
    // Until the hourly step.
    hub->hourStep();
    QCOMPARE(other.ask(armId("arm-local", "secret")), armOk);
}

void TestHubWeb::failuresAcrossTicksDoNotBlock()
{
    WebTestClient client;
    QVERIFY(client.open(port()));
    QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    // The step clears the count of two, so the next failure is the first of a new tick and not the
    // third of the old one.
    hub->secondStep();
    QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    QCOMPARE(client.ask(armId("arm-local", "secret")), armOk);
    // Refused workstations and operator guesses do not count towards the block.
    hub->secondStep();
    // Three of each within one tick, as many as would block if they were wrong passwords of a
    // matching workstation. Three operator guesses also stay below the five that are checked
    // without a pause.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.ask(armId("arm-far", "far")), armRefused);
    for (int i = 0; i < 3; ++i)
        QVERIFY(client.ask(R"({"funct":"userId","pwd":"AAAA"})").endsWith(R"("ret":false})"));
    QCOMPARE(client.ask(armId("arm-local", "secret")), armOk);
}

void TestHubWeb::tenFailuresInTenMinutesBlockForFifteen()
{
    WebTestClient client;
    QVERIFY(client.open(port()));
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            now = now.addMSecs(60000); // ten failures over nine minutes
        // A new tick before each attempt keeps the limit of three per second out of play, so that
        // just the ten-minute count can block.
        hub->secondStep();
        QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    }
    // The tenth failure was still answered; from here even the right password meets silence.
    client.send(armId("arm-local", "secret"));
    QVERIFY(client.silentFor(200));
    // 890 seconds after the tenth failure, ten short of the 15 minutes. The 11 seconds added below
    // make 901. No step is called in between, so the block ends by the clock alone.
    now = now.addSecs(14 * 60 + 50);
    client.send(armId("arm-local", "secret"));
    QVERIFY(client.silentFor(200));
    now = now.addSecs(11);
    QCOMPARE(client.ask(armId("arm-local", "secret")), armOk);
}

void TestHubWeb::slowFailuresDoNotBlock()
{
    WebTestClient client;
    QVERIFY(client.open(port()));
    // Nine failures over eight minutes, one short of the limit.
    for (int i = 0; i < 9; ++i) {
        if (i > 0)
            now = now.addSecs(60);
        hub->secondStep();
        QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    }
    // The latest failure is now 11 minutes old and the first 19, so all nine have left the
    // ten-minute window and the next one counts as the first.
    now = now.addSecs(11 * 60);
    hub->secondStep();
    QCOMPARE(client.ask(armId("arm-local", "wrong")), armRefused);
    QCOMPARE(client.ask(armId("arm-local", "secret")), armOk);
}

void TestHubWeb::operatorGuessesArePausedNotBlocked()
{
    auto guesser = identified();
    QVERIFY(guesser);
    // Both clients have the same address and workstation, so what holds up one but not the other
    // must be kept per connection.
    auto other = identified();
    QVERIFY(other);
    const QString userId = QStringLiteral(R"({"funct":"userId","pwd":"%1"})");
    const QString wrong = userId.arg(pwd("guess"));
    const QString refused = QStringLiteral(R"({"funct":"userId","pwd":"","ret":false})");
    // The first five guesses are checked without delay; the pause begins with the sixth.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(guesser->ask(wrong), refused);

    QElapsedTimer timer;
    timer.start();
    guesser->send(wrong);
    // Another connection of the same address is served at once meanwhile.
    QCOMPARE(other->ask(listPku), R"({"funct":"getListPKU","ret":[1,2]})");
    // The list reply has already arrived on the other connection while the sixth guess is still
    // held back.
    QVERIFY(guesser->received.isEmpty());
    QCOMPARE(guesser->next(), refused);
    // The pause is set to 400 ms in init(); the lower bound leaves room, since the pause may count
    // from the fifth check, slightly before this timer was started.
    QVERIFY2(timer.elapsed() >= 350, qPrintable(QString::number(timer.elapsed())));

    // Nothing is blocked, and the right password still identifies the operator.
    QVERIFY(hub->webGuard.blockedAddresses.isEmpty());
    QCOMPARE(guesser->ask(userId.arg(pwd("op5"))),
             R"({"funct":"userId","pwd":"Сидоров","ret":true})");
    // The guesser connected first, and the lowest socket key is taken as his.
    QCOMPARE(hub->webSocketOperator.value(hub->webIdentifiedSockets.firstKey()), quint8(5));
}

void TestHubWeb::twoHundredUserIdGuessesAreCheckedOneAnIntervalApart()
{
    // Shorter than the pause in init(), because this test sits through nine of them.
    constexpr int pause = 150;
    // The hook runs just after the throttle decided, a few ms later under a sanitizer.
    constexpr int hookSlack = 10;
    hub->proofPauseMs = pause;
    QElapsedTimer steady;
    steady.start();
    // The throttle and the recorded times share one clock, so the gaps measured below are the ones
    // the throttle decided on.
    hub->setProofClock([&steady] { return steady.elapsed(); });
    QList<qint64> checks;
    // Called for each password check that is really made, not for guesses refused unchecked. It is
    // set before the clients identify themselves, and the exact total below shows that armId is
    // not counted.
    hub->proofChecked = [&](qintptr, bool web) {
        QVERIFY(web);
        checks.append(steady.elapsed());
    };
    auto guesser = identified();
    QVERIFY(guesser);
    auto other = identified(); // the same address
    QVERIFY(other);
    const QString userId = QStringLiteral(R"({"funct":"userId","pwd":"%1"})");
    const QString refused = QStringLiteral(R"({"funct":"userId","pwd":"","ret":false})");
    const QString accepted = QStringLiteral(R"({"funct":"userId","pwd":"Сидоров","ret":true})");
    // Sent without waiting for replies, so that the messages pile up at the server; the right
    // password comes last, as number 201.
    for (int i = 0; i < 200; ++i)
        guesser->send(userId.arg(pwd("guess")));
    guesser->send(userId.arg(pwd("op5")));
    // Five checked at once and refused, eight wait, the others (the right one too) are refused
    // unchecked at once.
    QList<QString> replies;
    // 5 + 200 + 1 - 8 = 198 replies: five checked ones and 193 refused unchecked. Each try moves
    // the newly received texts over to replies and then compares the sum, so nothing is counted
    // twice.
    QTRY_COMPARE_WITH_TIMEOUT((replies += std::exchange(guesser->received, {}), replies.size()),
                              5 + 200 + 1 - ProofThrottle::maxWaitingPerConnection, 10000);
    // Fewer than 13 checks so far means that some guesses are still waiting, so the replies for
    // the surplus did not wait for them.
    QVERIFY(checks.size() >= 5 && checks.size() < 5 + ProofThrottle::maxWaitingPerConnection);
    // The right password came when the waiting places were full, so it was refused like the rest
    // and says nothing to the guesser.
    QVERIFY(!replies.contains(accepted));
    QCOMPARE(replies.count(refused), replies.size());

    // The other connection of the address waits its turn, not behind all of the guesser's
    // waiting ones: the connections take turns, so at most one of his goes first.
    const qsizetype before = checks.size();
    other->send(userId.arg(pwd("op5")));
    QCOMPARE(other->next(20 * pause), accepted);
    // Two checks at most: one of the guesser's that was next in turn, and this client's own.
    QVERIFY2(checks.size() - before <= 2, qPrintable(QString::number(checks.size() - before)));
    // In the end 5 + 8 + 1 = 14 checks are made: the immediate ones, the waiting ones and the
    // other client's.
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 5 + ProofThrottle::maxWaitingPerConnection + 1,
                              20 * pause);
    // Starts at index 5 because the first five checks run together. From then on each gap is at
    // least 140 ms, across both connections.
    for (int i = 5; i < checks.size(); ++i)
        QVERIFY2(checks.at(i) - checks.at(i - 1) >= pause - hookSlack,
                 qPrintable(QStringLiteral("%1 ms apart").arg(checks.at(i) - checks.at(i - 1))));
    QVERIFY(hub->webGuard.blockedAddresses.isEmpty());
}

void TestHubWeb::reads_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reply"); // empty: none

    // Of the allowed set 1, 2 and 40 the server has 1 and 2; console 9 exists but is not allowed
    // and does not appear either.
    QTest::newRow("console list leaves out a console the server lacks")
        << listPku << R"({"funct":"getListPKU","ret":[1,2]})";
    QTest::newRow("version") << R"({"funct":"getPKUVersion","pku":1})"
                             << R"({"funct":"getPKUVersion","pku":1,"ret":199})";
    QTest::newRow("type of version 199") << R"({"funct":"getPKUTypeStr","pku":1})"
                                         << R"({"funct":"getPKUTypeStr","pku":1,"ret":"С2000"})";
    QTest::newRow("type of version 200") << R"({"funct":"getPKUTypeStr","pku":2})"
                                         << R"({"funct":"getPKUTypeStr","pku":2,"ret":"С2000М"})";
    // 257 is 0x101, and the low byte 1 is used. The reply names the reduced number, not the one
    // sent.
    QTest::newRow("pku 257 reads console 1")
        << R"({"funct":"getPKUDescription","pku":257})"
        << R"({"funct":"getPKUDescription","pku":1,"ret":"Склад"})";
    // The number may come as text, but the reply writes it as a number.
    QTest::newRow("pku as a string of digits") << R"({"funct":"getListDevices","pku":"1"})"
                                               << R"({"funct":"getListDevices","pku":1,"ret":[3]})";
    QTest::newRow("partitions") << R"({"funct":"getListParts","pku":1})"
                                << R"({"funct":"getListParts","pku":1,"ret":[7,8]})";
    QTest::newRow("partition groups") << R"({"funct":"getListGParts","pku":1})"
                                      << R"({"funct":"getListGParts","pku":1,"ret":[100]})";
    QTest::newRow("zones of a device")
        << R"({"funct":"getListSh","pku":1,"req":3})"
        << R"({"funct":"getListSh","pku":1,"req":3,"ret":[769,770,773]})";
    // 515 is 0x0203, whose low byte selects device 3. Unlike "pku", the value of "req" is returned
    // as it was sent.
    QTest::newRow("device of a list is the low byte")
        << R"({"funct":"getListRelay","pku":1,"req":515})"
        << R"({"funct":"getListRelay","pku":1,"req":515,"ret":[769]})";
    QTest::newRow("exits") << R"({"funct":"getListExit","pku":1,"req":3})"
                           << R"({"funct":"getListExit","pku":1,"req":3,"ret":[770]})";
    QTest::newRow("readers") << R"({"funct":"getListReader","pku":1,"req":3})"
                             << R"({"funct":"getListReader","pku":1,"req":3,"ret":[769]})";
    // An unknown device is a valid question with an empty answer, whereas a "req" of the wrong
    // form gets no reply.
    QTest::newRow("unknown device gives an empty list")
        << R"({"funct":"getListSh","pku":1,"req":9})"
        << R"({"funct":"getListSh","pku":1,"req":9,"ret":[]})";
    QTest::newRow("zones of a partition")
        << R"({"funct":"getListPartSh","pku":1,"req":7})"
        << R"({"funct":"getListPartSh","pku":1,"req":7,"ret":[769]})";
    QTest::newRow("exits of a partition")
        << R"({"funct":"getListPartExit","pku":1,"req":7})"
        << R"({"funct":"getListPartExit","pku":1,"req":7,"ret":[770]})";
    QTest::newRow("devices of a partition")
        << R"({"funct":"getListPartDev","pku":1,"req":7})"
        << R"({"funct":"getListPartDev","pku":1,"req":7,"ret":[3]})";
    QTest::newRow("partitions of a group")
        << R"({"funct":"getListGPartParts","pku":1,"req":100})"
        << R"({"funct":"getListGPartParts","pku":1,"req":100,"ret":[7,8]})";
    // "abc" is dropped and the text "770" accepted. The reply repeats just the converted keys, so
    // that "ret" matches "req" place by place; zone 773 has no state and gives 0.
    QTest::newRow("zone states skip what does not convert")
        << R"({"funct":"getShState","pku":1,"req":[769,"abc","770",773]})"
        << R"({"funct":"getShState","pku":1,"req":[769,770,773],"ret":[24,109,0]})";
    QTest::newRow("zone partitions")
        << R"({"funct":"getShPart","pku":1,"req":[769,770]})"
        << R"({"funct":"getShPart","pku":1,"req":[769,770],"ret":[7,0]})";
    QTest::newRow("zone descriptions")
        << R"({"funct":"getShDescription","pku":1,"req":[769,770]})"
        << R"({"funct":"getShDescription","pku":1,"req":[769,770],"ret":["Дверь",""]})";
    // An unknown device gives 255 as its type but 0 as its version, so the two defaults must not
    // be mixed up.
    QTest::newRow("device types, unconfigured is 255")
        << R"({"funct":"getDeviceType","pku":1,"req":[3,7]})"
        << R"({"funct":"getDeviceType","pku":1,"req":[3,7],"ret":[4,255]})";
    QTest::newRow("device type names")
        << R"({"funct":"getDeviceTypeStr","pku":1,"req":[3,7]})"
        << R"({"funct":"getDeviceTypeStr","pku":1,"req":[3,7],"ret":["С2000-4","Неизвестный"]})";
    // Device 0 means the console itself, which gets a label of its own instead of a configured
    // description.
    QTest::newRow("device descriptions and the console's label")
        << R"({"funct":"getDeviceDescription","pku":1,"req":[0,3]})"
        << R"({"funct":"getDeviceDescription","pku":1,"req":[0,3],"ret":["ПКУ 0/1","Вход"]})";
    QTest::newRow("device versions")
        << R"({"funct":"getDeviceVersion","pku":1,"req":[3,7]})"
        << R"({"funct":"getDeviceVersion","pku":1,"req":[3,7],"ret":[210,0]})";
    QTest::newRow("device partitions")
        << R"({"funct":"getDevicePart","pku":1,"req":[3]})"
        << R"({"funct":"getDevicePart","pku":1,"req":[3],"ret":[7]})";
    // 0x0A05 gives 10 in its high byte; the next row reads 5 from the low byte of the same word. A
    // device without an entry gives 0 for both.
    QTest::newRow("tamper is the high byte")
        << R"({"funct":"getDeviceTamperState","pku":1,"req":[3,7]})"
        << R"({"funct":"getDeviceTamperState","pku":1,"req":[3,7],"ret":[10,0]})";
    QTest::newRow("power is the low byte")
        << R"({"funct":"getDevicePowerState","pku":1,"req":[3,7]})"
        << R"({"funct":"getDevicePowerState","pku":1,"req":[3,7],"ret":[5,0]})";
    QTest::newRow("relay states") << R"({"funct":"getRelayState","pku":1,"req":[769]})"
                                  << R"({"funct":"getRelayState","pku":1,"req":[769],"ret":[1]})";
    QTest::newRow("exit states") << R"({"funct":"getExitState","pku":1,"req":[770]})"
                                 << R"({"funct":"getExitState","pku":1,"req":[770],"ret":[2]})";
    QTest::newRow("exit partitions") << R"({"funct":"getExitPart","pku":1,"req":[770]})"
                                     << R"({"funct":"getExitPart","pku":1,"req":[770],"ret":[7]})";
    QTest::newRow("relay descriptions")
        << R"({"funct":"getRelayDescription","pku":1,"req":[769]})"
        << R"({"funct":"getRelayDescription","pku":1,"req":[769],"ret":["Сирена"]})";
    QTest::newRow("reader states") << R"({"funct":"getReaderState","pku":1,"req":[769]})"
                                   << R"({"funct":"getReaderState","pku":1,"req":[769],"ret":[3]})";
    QTest::newRow("reader descriptions")
        << R"({"funct":"getReaderDescription","pku":1,"req":[769]})"
        << R"({"funct":"getReaderDescription","pku":1,"req":[769],"ret":["Считыватель"]})";
    QTest::newRow("partition states")
        << R"({"funct":"getPartState","pku":1,"req":[7,8]})"
        << R"({"funct":"getPartState","pku":1,"req":[7,8],"ret":[24,0]})";
    QTest::newRow("partition descriptions")
        << R"({"funct":"getPartDescription","pku":1,"req":[8]})"
        << R"({"funct":"getPartDescription","pku":1,"req":[8],"ret":["Офис"]})";
    QTest::newRow("a single number is no array") << R"({"funct":"getShState","pku":1,"req":769})"
                                                 << "";
    QTest::newRow("no element converts") << R"({"funct":"getShState","pku":1,"req":["a"]})"
                                         << "";
    // A forbidden console and one that does not exist are met with the same silence, so a client
    // cannot tell them apart.
    QTest::newRow("console outside the workstation's set") << R"({"funct":"getPKUVersion","pku":9})"
                                                           << "";
    QTest::newRow("console the server lacks") << R"({"funct":"getPKUVersion","pku":40})"
                                              << "";
    QTest::newRow("analog request has no reply of its own")
        << R"({"funct":"getShADC","pku":1,"req":[769]})"
        << "";
}

void TestHubWeb::reads()
{
    QFETCH(QString, message);
    QFETCH(QString, reply);
    auto client = identified();
    QVERIFY(client);
    // Where no reply is expected, the test waits for silence and then makes sure that the request
    // did not cost the connection.
    if (reply.isEmpty()) {
        client->send(message);
        QVERIFY(client->silentFor(200));
        QVERIFY(!client->closed);
    } else {
        QCOMPARE(client->ask(message), reply);
    }
}

void TestHubWeb::deviceStateFollowsWhatTheConsoleReported()
{
    auto client = identified();
    QVERIFY(client);
    // 0 asks for the console itself, 3 for a reported device and 7 for one that is not known.
    const QString ask = QStringLiteral(R"({"funct":"getDeviceState","pku":1,"req":[0,3,7]})");
    // Device 3 reported without a state, 7 not reported, the console itself silent so far.
    QCOMPARE(client->ask(ask),
             R"({"funct":"getDeviceState","pku":1,"req":[0,3,7],"ret":[0,152,0]})");
    {
        // The hub runs alongside the test, so the tables are changed under the mutex. The inner
        // block releases it before the next question is asked.
        QMutexLocker lock(&console1->stateMutex);
        // A version marks the console as having answered, so its own state turns from 0 to 152,
        // the same value that device 3 had while its state was missing.
        console1->liveVersion = 205;
        console1->deviceStates.insert(3, 42);
    }
    QCOMPARE(client->ask(ask),
             R"({"funct":"getDeviceState","pku":1,"req":[0,3,7],"ret":[152,42,0]})");
}

void TestHubWeb::analogRequestIsNotedAndAnsweredLater()
{
    auto client = identified();
    QVERIFY(client);
    client->send(R"({"funct":"getShADC","pku":1,"req":[769,"x",773]})");
    QVERIFY(client->silentFor(200));
    // Kept under workstation number 2, with the console above the zone key: console 1 and 769
    // (0x0301) make 0x10301, and 773 makes 0x10305. The "x" is dropped.
    QCOMPARE(hub->webAdcWanted.value(2), (QSet<quint32>{0x10301, 0x10305}));
    QMutexLocker lock(&console1->readListMutex);
    // Both zones belong to device 3, so the console's read list has two entries under that device.
    QCOMPARE(console1->adcReadList.value(3).size(), 2);
}

void TestHubWeb::descriptionsAreSentAsValidJson()
{
    // A quotation mark, a backslash and a control character each break a JSON string unless they
    // are escaped.
    const QString description = QStringLiteral("Дверь \"склад\" \\ 2") + QChar(1);
    // Zone 770 has no description in init(), so the text that comes back can be none but this one.
    console1->config.shDescriptions.insert(0x0302, description);
    auto client = identified();
    QVERIFY(client);
    const QString reply = client->ask(R"({"funct":"getShDescription","pku":1,"req":[770]})");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(reply));
    // The parsed value must equal the original, which rules out characters being stripped or
    // escaped twice.
    QCOMPARE(document.object().value("ret").toArray().at(0).toString(), description);
    // Checked on the raw text, because a parsed object no longer shows the order in which its
    // members were sent.
    QVERIFY(reply.startsWith(R"({"funct":"getShDescription",)"));
}

QTEST_GUILESS_MAIN(TestHubWeb)
#include "tst_hubweb.moc"
