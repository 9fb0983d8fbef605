/*
 * Tests a request hub end to end, with clients that reach a real ZuvivServer over TCP, WebSocket
 * and a local channel. init() writes access files into a fresh folder, builds two consoles and
 * starts the hub on ports the system picks; cleanup() takes it down again. Time is in the tests'
 * hands: the hub reads its wall clock and challenges from members here, and tests call its second
 * and hour steps themselves. Results are read from the clients' replies, the connection log and
 * the public state of the hub and consoles.
 */
#include "server/model/zuvivpku.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"
#include "tests/support/canaltestclient.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testclient.h"
#include "tests/support/webtestclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Fixed in UTC, so that expected times do not depend on the machine's zone. Where the hub writes
// local time, the test converts this value.
const QDateTime startTime(QDate(2026, 3, 14), QTime(10, 20, 30), Qt::UTC);

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// Reply 81 taken apart. The maps lead from console to element to right:
// zones.value(1).value(0x0301) is the right on element 0x0301 of console 1. all starts at -1,
// which is neither of the expected values 0 and 1, so a reply that could not be read shows up.
struct Access81
{
    QString name;
    qint8 all = -1;
    QMap<quint8, QMap<quint16, quint8>> zones, relays, readers;
};

// The fields are read in the order in which the reply holds them, with a fixed stream version,
// since the layout of Qt types depends on it. The leading code is read to get past it.
Access81 decode81(const QByteArray &reply)
{
    Access81 a;
    QDataStream in(reply);
    in.setVersion(12);
    qint8 code = 0;
    in >> code >> a.name >> a.all >> a.zones >> a.relays >> a.readers;
    return a;
}

} // namespace

class TestZuvivServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void proofIsSha1OfChallengeAndDigest();
    void loginGivesChallengeThenReplyFourAndLogs();
    void versionAndTime();
    void refusesMessagesBeforeLogin_data();
    void refusesMessagesBeforeLogin();
    void wrongProofIsLoggedNoticedAndDropped();
    void emptyStoredDigestNeverMatches();
    void proofMustUseTheLatestChallenge();
    void unknownCodeIgnoredWhenLoggedIn();
    void perConsoleRequestsNeedTheWorkstationsConsole();
    void operatorAccess_data();
    void operatorAccess();
    void localClientsFollowTheLoggedInList();
    void threeFailuresInASecondBlockTheAddress();
    void operatorProofsSlowDownAfterFiveFailures();
    void twoHundredGuessesAreCheckedOneAnIntervalApart();
    void operatorIsCheckedWithinTwelveSecondsBesideGuessers_data();
    void operatorIsCheckedWithinTwelveSecondsBesideGuessers();
    void zoneControlsAreReReadThenGivenUp();
    void unansweredReaderControlIsReadOnce();
    void unansweredRelayControlIsReRead();
    void clockJumpAsksEveryConsoleForItsClockOnce();
    void minuteExchangesAreTheSumOfTheSeconds();
    void consoleSignalUnderHubMutexWaitsForTheMessage();

private:
    // Null when connecting or logging in fails. Tests check the pointer before use, and one test
    // takes the null as proof that the address is blocked.
    std::unique_ptr<TestClient> loggedIn(const QString &id = QStringLiteral("arm-1"),
                                         const QString &password = QStringLiteral("secret"));
    // Reads the file anew on each call, so it can be polled while the hub is writing. A file that
    // does not exist yet gives an empty string, which simply keeps QTRY_VERIFY waiting.
    QString connectionLog() const;
    quint16 port() const { return hub->tcpWorker->listener()->serverPort(); }
    // Unlike the TCP listener, the web server is not waited for in init(). 0 means not listening
    // yet, so a test that uses it has to wait first.
    quint16 webPort() const
    {
        const QPointer<WebServer> server = hub->webWorker->server();
        return server ? server->serverPort() : 0;
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivPKU> console1;
    std::unique_ptr<ZuvivPKU> console2;
    // Does not own the consoles: the pointers come from console1 and console2, and the hub is
    // given the address of this map. All three have to outlive the hub.
    QMap<quint8, ZuvivPKU *> consoles;
    ZuvivServer *hub = nullptr;
    // What the hub takes for the current time. It stands still until a test moves it, which is how
    // a clock jump is made.
    QDateTime now;
    // Returned as the challenge until a test changes it, so proofs can be written down as
    // constants.
    quint32 nextChallenge = 0x01020304;
};

void TestZuvivServer::init()
{
    // The program folder is switched before anything else, as the access files and the log go
    // under it.
    dir = std::make_unique<QTemporaryDir>();
    setProgramFolder(dir->path());
    QDir().mkpath(logPath());
    AccessFixture a;
    // This workstation, with consoles 1 and 2, is the one that loggedIn() uses unless told
    // otherwise.
    a.workstation(1, "Пост 1").byIdentifier("arm-1").password("secret").consoles({1, 2});
    // Has no stored digest at all, for the test that such an entry can't be logged into.
    a.workstation(2, "Без пароля").byIdentifier("arm-empty").rawDigest(QByteArray());
    a.workstation(200, "Пост 200").byIdentifier("arm-200").password("p200").consoles({1});
    // Has a real password, so that the refusal of operator 0 can't be put down to a wrong one.
    a.op(0, "Никто").password("zero").profile(1);
    a.op(1, "Иванов").password("op1").profile(1);
    a.op(2, "Петров").password("op2").profile(5);
    a.zoneRights(5, 1, {{0x0301, 3}});
    a.zoneRights(5, 2, {{0x0101, 1}});
    // Console 3 is neither in the workstation's list nor among the hub's consoles.
    // operatorAccess() expects it to be missing from the reply although the profile grants it.
    a.zoneRights(5, 3, {{0x0101, 1}});
    a.readerRights(5, 2, {{0x0401, 1}});
    QVERIFY(a.writeAll(dir->path()));

    console1 = std::make_unique<ZuvivPKU>();
    // Device 3 is configured and live with the same type and has relay 1, which the relay test
    // addresses as 0x0301.
    console1->config.portType = 1;
    console1->config.deviceTypes.insert(3, 4);
    console1->config.deviceShs.insert(3, {1, 2});
    console1->config.deviceRelays.insert(3, {1});
    console1->liveDeviceTypes.insert(3, 4);
    console1->liveDeviceVersions.insert(3, 65535);
    console1->liveVersion = 205;
    console2 = std::make_unique<ZuvivPKU>();
    console2->config.portType = 1;
    consoles = {{1, console1.get()}, {2, console2.get()}};

    now = startTime;
    nextChallenge = 0x01020304;
    hub = new ZuvivServer;
    // The lambda reads the member on each call, so a test changes the hub's time by assigning to
    // now.
    hub->setWallClock([this] { return now; });
    hub->setChallengeSource([this] { return nextChallenge; });
    hub->tcpWorker->listenAddress = QHostAddress::LocalHost;
    // For the TCP listener 0 lets the system pick a port, whereas the web server has a flag for
    // that.
    hub->tcpWorker->listenPort = 0;
    hub->webWorker->listenAddress = QHostAddress::LocalHost;
    hub->webWorker->anyPort = true;
    hub->listenDelayMs = 0;
    // The steps are driven by the tests.
    hub->secondIntervalMs = 3600000;
    hub->start(&consoles, nullptr);
    // port() uses the listener without a check, so no test may start before it exists.
    QTRY_VERIFY(hub->tcpWorker->listener() && hub->tcpWorker->listener()->serverPort() != 0);
}

void TestZuvivServer::cleanup()
{
    // The hub goes first, as it works with the consoles and the folder that are released below.
    delete hub;
    hub = nullptr;
    consoles.clear();
    console1.reset();
    console2.reset();
    dir.reset();
}

std::unique_ptr<TestClient> TestZuvivServer::loggedIn(const QString &id, const QString &password)
{
    auto client = std::make_unique<TestClient>();
    if (!client->connectTo(port()) || !client->login(id, AccessFixture::digest(password)))
        return nullptr;
    return client;
}

QString TestZuvivServer::connectionLog() const
{
    QFile file(logPath() + QStringLiteral("/Connections.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestZuvivServer::proofIsSha1OfChallengeAndDigest()
{
    const QByteArray digest = sha1("secret");
    QCOMPARE(digest.toHex(), QByteArray("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4"));
    // Fixed expected bytes pin the algorithm down. Comparing the two implementations alone, as
    // done next, would miss an error that both share.
    QCOMPARE(ZuvivServer::proof(0x01020304, digest).toHex(),
             QByteArray("8c8bf91f471ead3150ad3121db5d576b95f46cf2"));
    QCOMPARE(TestClient::proof(0x01020304, digest), ZuvivServer::proof(0x01020304, digest));
}

void TestZuvivServer::loginGivesChallengeThenReplyFourAndLogs()
{
    TestClient client;
    QVERIFY(client.connectTo(port()));
    quint32 challenge = 0;
    QVERIFY(client.challenge("arm-1", &challenge));
    QCOMPARE(challenge, 0x01020304u);
    // The constant from the test above instead of a computed proof. It fits because the challenge
    // is 0x01020304 and the password "secret".
    client.send(
        TestClient::message(3, QByteArray::fromHex("8c8bf91f471ead3150ad3121db5d576b95f46cf2")));
    QCOMPARE(client.waitFor(4), QByteArray(1, '\x04'));
    // Waited for, since the line may be written after the reply has arrived. The [04] line belongs
    // to the connection itself and is there by then, so it is checked without waiting.
    QTRY_VERIFY(connectionLog().contains("[09] Подключение IP: 127.0.0.1, ID: arm-1"));
    QVERIFY(connectionLog().contains("[04] Попытка IP: 127.0.0.1"));
    QCOMPARE(hub->loggedInSockets.size(), 1);
    client.close();
    QTRY_VERIFY(connectionLog().contains("[05] Отключение IP: 127.0.0.1, ID: arm-1"));
    QTRY_VERIFY(hub->loggedInSockets.isEmpty());
}

void TestZuvivServer::versionAndTime()
{
    auto client = loggedIn();
    QVERIFY(client);
    client->send(TestClient::message(5));
    QCOMPARE(client->waitFor(6), QByteArray::fromHex("06020d"));
    // The same instant in another zone: 13:20:35 in Moscow is 10:20:35 UTC. The hub has to convert
    // it before sending.
    now = startTime.addSecs(5).toTimeZone(QTimeZone("Europe/Moscow"));
    client->send(TestClient::message(76));
    const QByteArray reply = client->waitFor(77);
    QDataStream in(reply);
    in.setVersion(12);
    qint8 code = 0;
    QDateTime time;
    in >> code >> time;
    // QDateTime compares instants, so this would hold for a Moscow time as well. The check of the
    // time spec below is what proves the conversion.
    QCOMPARE(time, startTime.addSecs(5));
    QCOMPARE(time.timeSpec(), Qt::UTC);
}

void TestZuvivServer::refusesMessagesBeforeLogin_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("identifyFirst");
    QTest::newRow("request 7 before login") << TestClient::message(7) << false;
    QTest::newRow("request 3 without request 1")
        << TestClient::message(3, QByteArray(20, 'x')) << false;
    // A logged-in client may send this code without harm, as unknownCodeIgnoredWhenLoggedIn()
    // shows. Before login it costs the connection.
    QTest::newRow("code 200 before login") << QByteArray(1, char(200)) << false;
    // Request 1 alone names the workstation but proves nothing, so the client still counts as not
    // logged in.
    QTest::newRow("request 7 after request 1 only") << TestClient::message(7) << true;
}

void TestZuvivServer::refusesMessagesBeforeLogin()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, identifyFirst);
    TestClient client;
    QVERIFY(client.connectTo(port()));
    quint32 c = 0;
    // The challenge is fetched but not answered, which leaves the connection halfway through its
    // login.
    if (identifyFirst)
        QVERIFY(client.challenge("arm-1", &c));
    client.send(message);
    QVERIFY(client.waitClosed());
    // The connection closes without a word to the client; the reason is found in the log.
    QVERIFY(client.received.isEmpty());
    QTRY_VERIFY(connectionLog().contains("[06] Ошибка! IP: 127.0.0.1"));
}

void TestZuvivServer::wrongProofIsLoggedNoticedAndDropped()
{
    CanalTestClient local;
    QVERIFY(local.connectTo(hub->canalName()));
    local.subscribe({1});
    // A new subscriber gets two notices straight away. Waiting for them makes the one about the
    // password the third, at index 2.
    QVERIFY(local.waitFor(1, 2));

    TestClient client;
    QVERIFY(client.connectTo(port()));
    quint32 c = 0;
    QVERIFY(client.challenge("arm-1", &c));
    QByteArray bad = TestClient::proof(c, sha1("secret"));
    // One flipped bit in an otherwise right proof, so a check that compares just a part of the
    // bytes could let it through.
    bad[7] = char(bad[7] ^ 1);
    client.send(TestClient::message(3, bad));
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.isEmpty());
    QTRY_VERIFY(connectionLog().contains("[07] Не верный пароль IP: 127.0.0.1, ID: arm-1"));
    QVERIFY(local.waitFor(1, 3));
    const HubNotice notice = HubNotice::decode(local.payloads(1).at(2));
    QCOMPARE(notice.type, qint8(3));
    // The time in the text comes from the hub's clock, which stands at startTime, and is shown in
    // local time.
    QCOMPARE(notice.text, QStringLiteral("[%1] [07] Не верный пароль IP: 127.0.0.1, ID: arm-1")
                              .arg(startTime.toLocalTime().toString("hh:mm:ss")));
}

void TestZuvivServer::emptyStoredDigestNeverMatches()
{
    TestClient client;
    QVERIFY(client.connectTo(port()));
    quint32 c = 0;
    QVERIFY(client.challenge("arm-empty", &c));
    // The proof is computed correctly over the empty digest, so a plain comparison would accept
    // it. The hub has to refuse an empty stored digest as such.
    client.send(TestClient::message(3, TestClient::proof(c, QByteArray())));
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.isEmpty());
    QTRY_VERIFY(connectionLog().contains("[07] Не верный пароль IP: 127.0.0.1, ID: arm-empty"));
}

void TestZuvivServer::proofMustUseTheLatestChallenge()
{
    // Both cases run on a connection of their own, because the proof over the old challenge ends
    // with a close.
    for (bool useLatest : {false, true}) {
        TestClient client;
        QVERIFY(client.connectTo(port()));
        quint32 first = 0;
        quint32 second = 0;
        // Two challenges on the same connection. The second replaces the first, so a proof over
        // the first is wrong even though it was right a moment ago.
        nextChallenge = 0x11111111;
        QVERIFY(client.challenge("arm-1", &first));
        nextChallenge = 0x22222222;
        QVERIFY(client.challenge("arm-1", &second));
        QCOMPARE(second, 0x22222222u);
        client.send(
            TestClient::message(3, TestClient::proof(useLatest ? second : first, sha1("secret"))));
        if (useLatest)
            QCOMPARE(client.waitFor(4), QByteArray(1, '\x04'));
        else
            QVERIFY(client.waitClosed());
    }
}

void TestZuvivServer::unknownCodeIgnoredWhenLoggedIn()
{
    auto client = loggedIn();
    QVERIFY(client);
    client->send(QByteArray(1, char(200)));
    client->send(QByteArray(1, char(60))); // a code without a handler
    // A request that does get an answer, sent last: its reply shows that the two codes before it
    // were passed over and the connection still works.
    client->send(TestClient::message(5));
    QCOMPARE(client->waitFor(6), QByteArray::fromHex("06020d"));
    QVERIFY(client->isConnected());
}

void TestZuvivServer::perConsoleRequestsNeedTheWorkstationsConsole()
{
    QList<quint8> served;
    // The last argument makes this a request for one console, and the hub then checks the console
    // against the workstation's list before it calls the handler.
    hub->setHandler(
        9, [&](const ZuvivServer::Request &r) { served.append(r.console); }, true);
    auto client = loggedIn();
    QVERIFY(client);
    // The workstation has consoles 1 and 2, so 3 and 7 are to be dropped without reaching the
    // handler and without closing the connection.
    for (quint8 console : {1, 3, 2, 7})
        client->send(TestClient::message(9, qint8(console)));
    // Its reply marks the point at which the four requests have been dealt with.
    client->send(TestClient::message(5));
    QVERIFY(!client->waitFor(6).isEmpty());
    QCOMPARE(served, (QList<quint8>{1, 2}));
    QVERIFY(client->isConnected());
}

void TestZuvivServer::operatorAccess_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("oldChallenge");
    QTest::addColumn<bool>("answered");
    QTest::newRow("profile 1") << "op1" << false << true;
    QTest::newRow("profile 5") << "op2" << false << true;
    // The password is right here; the proof is made over a challenge that has been replaced.
    QTest::newRow("old challenge") << "op1" << true << false;
    QTest::newRow("operator 0") << "zero" << false << false;
    QTest::newRow("nobody") << "guess" << false << false;
}

// Each row first makes op2 the operator, then sends a second proof and looks at what became of the
// first.
void TestZuvivServer::operatorAccess()
{
    QFETCH(QString, password);
    QFETCH(bool, oldChallenge);
    QFETCH(bool, answered);
    auto client = loggedIn();
    QVERIFY(client);
    const quint32 first = client->lastChallenge;
    // A right proof first, so that a failure visibly clears the operator.
    client->send(TestClient::message(80, TestClient::proof(first, sha1("op2"))));
    QVERIFY(!client->waitFor(81).isEmpty());
    QCOMPARE(hub->socketOperator.size(), 1);
    quint32 c = first;
    // Asking for a new challenge makes the first one stale, and c is then set back to the stale
    // one on purpose.
    if (oldChallenge) {
        nextChallenge = 0x55555555;
        QVERIFY(client->challenge("arm-1", &c));
        c = first;
    }
    client->send(TestClient::message(80, TestClient::proof(c, sha1(password.toUtf8()))));
    // Where no reply is expected the wait is cut to half a second, as it has to run out in full.
    const QByteArray reply = client->waitFor(81, answered ? 5000 : 500);
    QCOMPARE(!reply.isEmpty(), answered);
    // A failed proof is not just ignored: the operator accepted before is cleared, and the profile
    // goes back to 0. The connection's workstation stays logged in, as its entry is still found
    // here.
    if (!answered) {
        QVERIFY(hub->socketOperator.isEmpty());
        QCOMPARE(hub->operatorProfile(hub->loggedInSockets.firstKey()), quint8(0));
        return;
    }
    const Access81 a = decode81(reply);
    // Profile 1 is sent as unrestricted: the flag is 1 and the maps are empty.
    if (password == "op1") {
        QCOMPARE(a.name, QStringLiteral("Иванов"));
        QCOMPARE(a.all, qint8(1));
        QVERIFY(a.zones.isEmpty() && a.relays.isEmpty() && a.readers.isEmpty());
    } else {
        QCOMPARE(a.name, QStringLiteral("Петров"));
        QCOMPARE(a.all, qint8(0));
        // The profile has zone rights for consoles 1, 2 and 3. The reply leaves out 3, which this
        // workstation does not have.
        QCOMPARE(a.zones.keys(), (QList<quint8>{1, 2}));
        QCOMPARE(a.zones.value(1).value(0x0301), quint8(3));
        QVERIFY(a.relays.isEmpty());
        QCOMPARE(a.readers.keys(), QList<quint8>{2});
    }
}

void TestZuvivServer::localClientsFollowTheLoggedInList()
{
    CanalTestClient local;
    QVERIFY(local.connectTo(hub->canalName()));
    local.subscribe({1});
    QVERIFY(local.waitFor(1, 2));
    // The first notice, of type 1, carries the list of logged-in clients, which is empty at this
    // point.
    HubNotice n = HubNotice::decode(local.payloads(1).at(0));
    QCOMPARE(n.type, qint8(1));
    QVERIFY(n.addresses.isEmpty() && n.ids.isEmpty());
    QCOMPARE(HubNotice::decode(local.payloads(1).at(1)).type, qint8(2));

    // Connected all the time without logging in. If it caused a notice, the counts and indexes
    // below would be off by one.
    TestClient never;
    QVERIFY(never.connectTo(port()));
    auto client = loggedIn();
    QVERIFY(client);
    QVERIFY(local.waitFor(1, 3));
    n = HubNotice::decode(local.payloads(1).at(2));
    QCOMPARE(n.type, qint8(1));
    QCOMPARE(n.addresses.values(), QStringList{"127.0.0.1"});
    QCOMPARE(n.ids.values(), QStringList{"arm-1"});
    // Both maps use the same key for a client, so a reader can match address and identifier.
    QCOMPARE(n.ids.keys(), n.addresses.keys());

    never.close(); // never logged in: no notice
    client->close();
    QVERIFY(local.waitFor(1, 4));
    n = HubNotice::decode(local.payloads(1).at(3));
    QCOMPARE(n.type, qint8(1));
    QVERIFY(n.addresses.isEmpty() && n.ids.isEmpty());
    // Time for a notice too many to arrive. Four are right: two on subscribing, one for the login,
    // one for the logout.
    QTest::qWait(200);
    QCOMPARE(local.payloads(1).size(), 4);
}

void TestZuvivServer::threeFailuresInASecondBlockTheAddress()
{
    // A new connection for each attempt, since a wrong proof closes its own. The failures
    // therefore have to be counted by address.
    for (int i = 0; i < 3; ++i) {
        TestClient client;
        QVERIFY(client.connectTo(port()));
        quint32 c = 0;
        QVERIFY(client.challenge("arm-1", &c));
        client.send(TestClient::message(3, TestClient::proof(c, sha1("wrong"))));
        QVERIFY(client.waitClosed());
    }
    TestClient blocked;
    QVERIFY(blocked.connectTo(port()));
    quint32 c = 0;
    QVERIFY(blocked.challenge("arm-1", &c));
    // The right proof this time. It is refused like a wrong one, and the log is what tells the two
    // apart.
    blocked.send(TestClient::message(3, TestClient::proof(c, sha1("secret"))));
    QVERIFY(blocked.waitClosed());
    QVERIFY(blocked.received.isEmpty());
    QTRY_VERIFY(connectionLog().contains("[10] Адрес заблокирован IP: 127.0.0.1, ID: arm-1"));

    hub->secondStep(); // the burst count goes, the block stays until the hour
    // Blocked still: loggedIn() gives null.
    QVERIFY(!loggedIn());
    hub->hourStep();
    QVERIFY(loggedIn());
}

void TestZuvivServer::operatorProofsSlowDownAfterFiveFailures()
{
    hub->proofPauseMs = 400;
    auto client = loggedIn();
    QVERIFY(client);
    const quint32 c = client->lastChallenge;
    // Five of the six are checked at once and the sixth has to wait for its turn 400 ms later. The
    // right proof sent next comes 400 ms after that, at about 800 ms.
    for (int i = 0; i < 6; ++i)
        client->send(TestClient::message(80, TestClient::proof(c, sha1("guess"))));
    QElapsedTimer timer;
    timer.start();
    client->send(TestClient::message(80, TestClient::proof(c, sha1("op1"))));
    const QByteArray reply = client->waitFor(81);
    QVERIFY(!reply.isEmpty());
    // 50 ms less than the two pauses, as the timer starts a little after the guesses were sent.
    QVERIFY2(timer.elapsed() >= 750, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(decode81(reply).name, QStringLiteral("Иванов"));

    // Another connection of the same address waits its turn as well.
    auto other = loggedIn();
    QVERIFY(other);
    timer.restart();
    other->send(TestClient::message(80, TestClient::proof(other->lastChallenge, sha1("op1"))));
    QVERIFY(!other->waitFor(81).isEmpty());
    // One pause of 400 ms, less the time that the new connection's login took since the last
    // check.
    QVERIFY2(timer.elapsed() >= 350, qPrintable(QString::number(timer.elapsed())));
    // Its other requests are not held up meanwhile.
    client->send(TestClient::message(80, TestClient::proof(c, sha1("guess"))));
    timer.restart();
    client->send(TestClient::message(5));
    QVERIFY(!client->waitFor(6).isEmpty());
    // Shorter than the pause, so the reply can't have waited for the proof that was sent before
    // it.
    QVERIFY(timer.elapsed() < 350);
}

void TestZuvivServer::twoHundredGuessesAreCheckedOneAnIntervalApart()
{
    constexpr int pause = 150;
    // The hook runs just after the throttle decided, a few ms later under a sanitizer.
    constexpr int hookSlack = 10;
    hub->proofPauseMs = pause;
    QElapsedTimer steady;
    steady.start();
    // The throttle and the test read the same timer, so the recorded times can be compared with
    // the throttle's own decisions.
    hub->setProofClock([&steady] { return steady.elapsed(); });
    QList<qint64> checks;
    // Called for proofs that are really checked. One that is refused for lack of a place leaves no
    // entry, which is how the test tells the two apart.
    hub->proofChecked = [&](qintptr, bool web) {
        QVERIFY(!web);
        checks.append(steady.elapsed());
    };
    auto client = loggedIn();
    QVERIFY(client);
    const quint32 c = client->lastChallenge;
    const QByteArray wrong = TestClient::message(80, TestClient::proof(c, sha1("guess")));
    const QByteArray right = TestClient::message(80, TestClient::proof(c, sha1("op1")));
    for (int i = 0; i < 200; ++i)
        client->send(wrong);
    client->send(right);
    client->send(TestClient::message(5)); // a marker after all of them
    QVERIFY(!client->waitFor(6).isEmpty());
    // Five checked at once; eight wait; the rest, the right one among them, are refused
    // unchecked: no reply 81 while the waiting ones are worked off.
    QCOMPARE(checks.size(), 5);
    // 8 * 150 + 400 makes 1600 ms, enough to work off the eight waiting proofs. The right one was
    // the 201st and found no place.
    QVERIFY(client->waitFor(81, 8 * pause + 400).isEmpty());
    // 5 + 8 makes 13 checks for 201 proofs sent.
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 5 + ProofThrottle::maxWaitingPerConnection,
                              20 * pause);
    // The right proof was refused unchecked, so it must not have made anyone the operator.
    QVERIFY(!hub->socketOperator.contains(hub->loggedInSockets.firstKey()));

    // Sent again, the right one waits its turn and is then accepted.
    client->send(right);
    QVERIFY(!client->waitFor(81, 10 * pause).isEmpty());
    // Exactly one more than before, so none of the refused proofs was kept and checked later.
    QCOMPARE(checks.size(), 5 + ProofThrottle::maxWaitingPerConnection + 1);
    // From the fifth check on, no two checks are closer than the pause.
    for (int i = 5; i < checks.size(); ++i)
        QVERIFY2(checks.at(i) - checks.at(i - 1) >= pause - hookSlack,
                 qPrintable(QStringLiteral("checks %1 and %2: %3 ms apart")
                                .arg(i - 1)
                                .arg(i)
                                .arg(checks.at(i) - checks.at(i - 1))));
    // Guessing never blocks the address.
    QVERIFY(loggedIn());
}

void TestZuvivServer::operatorIsCheckedWithinTwelveSecondsBesideGuessers_data()
{
    QTest::addColumn<int>("tcpGuessers");
    QTest::addColumn<int>("webCount");
    QTest::addColumn<int>("pause");
    // The first three rows use a short pause and are judged by the number of checks; the last one
    // is judged by the clock as well.
    QTest::newRow("5 on the client link") << 5 << 0 << 300;
    QTest::newRow("4 on the client link, 1 on the web") << 4 << 1 << 300;
    QTest::newRow("16 on the client link, 3 on the web") << 16 << 3 << 300;
    // Once with the real pause, timers and all.
    QTest::newRow("16 and 3, real 2 s pause") << 16 << 3 << 2000;
}

void TestZuvivServer::operatorIsCheckedWithinTwelveSecondsBesideGuessers()
{
    QFETCH(int, tcpGuessers);
    QFETCH(int, webCount);
    QFETCH(int, pause);
    // 12 s with the real 2 s pause are six checks; counted in checks, as the timers of a
    // loaded machine run late, and in time for the real pause.
    constexpr int checksInTwelveSeconds = 12000 / 2000;
    constexpr int hookSlack = 10;
    hub->proofPauseMs = pause;
    QElapsedTimer steady;
    steady.start();
    hub->setProofClock([&steady] { return steady.elapsed(); });
    QList<qint64> checks;
    QList<std::pair<qintptr, bool>> checked;
    // The flag is kept with the number, since a number by itself does not say which of the two
    // interfaces it belongs to.
    hub->proofChecked = [&](qintptr socket, bool web) {
        checks.append(steady.elapsed());
        checked.append({socket, web});
    };
    QTRY_VERIFY(webPort() != 0);

    // Connections of one address guess at full speed on both interfaces.
    std::vector<std::unique_ptr<TestClient>> guessers;
    QList<QByteArray> wrong;
    for (int i = 0; i < tcpGuessers; ++i) {
        guessers.push_back(loggedIn());
        QVERIFY(guessers.back());
        // Each connection has its own challenge, so the wrong proofs are prepared one for one:
        // wrong.at(i) belongs to guessers[i].
        wrong.append(
            TestClient::message(80, TestClient::proof(guessers.back()->lastChallenge, sha1("guess"))));
    }
    std::vector<std::unique_ptr<WebTestClient>> webGuessers;
    // On the web the workstation's stored digest is sent in base64, without a challenge.
    const QString armId = QStringLiteral(R"({"funct":"armId","id":"arm-1","pwd":"%1"})")
                              .arg(QString::fromLatin1(AccessFixture::digest("secret").toBase64()));
    for (int i = 0; i < webCount; ++i) {
        webGuessers.push_back(std::make_unique<WebTestClient>());
        QVERIFY(webGuessers.back()->open(webPort()));
        QCOMPARE(webGuessers.back()->ask(armId), QStringLiteral(R"({"funct":"armId","ret":true})"));
    }
    const QString webWrong = QStringLiteral(R"({"funct":"userId","pwd":"%1"})")
                                 .arg(QString::fromLatin1(sha1("guess").toBase64()));
    QTimer guessing;
    // With 16 and 3 guessers a turn sends 10 * 19 = 190 proofs, and there are up to 50 turns a
    // second.
    guessing.setInterval(20);
    QObject::connect(&guessing, &QTimer::timeout, [&] {
        for (int round = 0; round < 10; ++round) {
            for (size_t i = 0; i < guessers.size(); ++i)
                guessers[i]->send(wrong.at(int(i)));
            for (const auto &web : webGuessers)
                web->send(webWrong);
        }
        // Dropped on each turn, as nobody reads these replies and they would pile up during the
        // test.
        for (const auto &web : webGuessers)
            web->received.clear();
    });
    guessing.start();
    // A few turns of guessing, the address's places full, before the operator comes (the
    // places fill at the first burst: one turn is enough with the real pause).
    const int turnsBefore = pause >= 2000 ? 1 : 3;
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= ProofThrottle::freeFailures + turnsBefore,
                             20 * pause);

    // Remembered before the operator logs in, so that its socket can be found below as the one
    // that is new.
    const QList<qintptr> guessersSockets = hub->loggedInSockets.keys();
    auto operatorClient = loggedIn();
    QVERIFY(operatorClient);
    qintptr operatorSocket = -1;
    for (qintptr socket : hub->loggedInSockets.keys())
        if (!guessersSockets.contains(socket))
            operatorSocket = socket;
    // Checks made before the operator's proof was sent. With 8 made and its own found at index 10,
    // its turn is 10 - 8 + 1 = 3.
    const qsizetype sentAt = checks.size();
    QElapsedTimer waited;
    waited.start();
    operatorClient->send(
        TestClient::message(80, TestClient::proof(operatorClient->lastChallenge, sha1("op1"))));
    // Waits for many more pauses than are allowed, so that a late check is reported with its turn
    // instead of as a missing reply.
    const QByteArray reply = operatorClient->waitFor(81, 60 * pause);
    const qint64 took = waited.elapsed();
    guessing.stop();
    QVERIFY2(!reply.isEmpty(), "the operator's proof was never checked");
    QCOMPARE(decode81(reply).name, QStringLiteral("Иванов"));
    const qsizetype at = checked.indexOf(std::pair<qintptr, bool>(operatorSocket, false));
    // Also fails when the pair is not found, as indexOf() then gives -1.
    QVERIFY(at >= sentAt);
    const qint64 turn = at - sentAt + 1;
    qInfo("operator's proof accepted after %lld ms, check %lld after it was sent (%d ms pause)",
          took, turn, pause);
    QVERIFY2(turn <= checksInTwelveSeconds, qPrintable(QString::number(turn)));
    // With the short pause the elapsed time says nothing about the 12 s, so it is checked for the
    // real pause alone.
    if (pause == 2000)
        QVERIFY2(took <= 12000, qPrintable(QString::number(took)));
    // From the fifth check on, both interfaces together: never two within the pause.
    for (int i = ProofThrottle::freeFailures; i < checks.size(); ++i)
        QVERIFY2(checks.at(i) - checks.at(i - 1) >= pause - hookSlack,
                 qPrintable(QStringLiteral("checks %1 and %2: %3 ms apart")
                                .arg(i - 1)
                                .arg(i)
                                .arg(checks.at(i) - checks.at(i - 1))));
}

void TestZuvivServer::zoneControlsAreReReadThenGivenUp()
{
    // The value counts up with the steps; 0 stands for a control just sent.
    console1->zoneControlWatch.insert(0x0301, 0);
    console1->zoneControlWatch.insert(0x0300, 0); // element 0: ages without re-reads
    QList<int> reReads;
    for (int tick = 1; tick <= 72; ++tick) {
        // Nothing takes commands off the queue here, so a longer queue means that this very step
        // added one.
        const qsizetype before = console1->commandQueue.size();
        hub->secondStep();
        // Moves along with the steps. A clock that ran differently would make the hub ask the
        // console for its time and so add a command of another kind.
        now = now.addSecs(1);
        if (console1->commandQueue.size() > before) {
            QCOMPARE(console1->commandQueue.last().command, 0x0919u);
            QCOMPARE(console1->commandQueue.last().element, quint16(0x0301));
            reReads.append(tick);
        }
        // Both entries stay through step 71 and are gone after step 72, whether they were re-read
        // or not.
        QCOMPARE(console1->zoneControlWatch.contains(0x0301), tick < 72);
        QCOMPARE(console1->zoneControlWatch.contains(0x0300), tick < 72);
    }
    // One early re-read at step 2, then one at each fifth step from 5 to 70, 15 in all. None
    // follows in the last two steps.
    QList<int> expected{2};
    for (int t = 5; t <= 70; t += 5)
        expected.append(t);
    QCOMPARE(reReads, expected);
}

void TestZuvivServer::unansweredReaderControlIsReadOnce()
{
    console1->readerControlWatch.insert(0x0302, 0);
    // More steps than needed, to show that a second read does not follow.
    for (int tick = 0; tick < 5; ++tick) {
        hub->secondStep();
        now = now.addSecs(1);
    }
    QCOMPARE(console1->commandQueue.size(), 1);
    QCOMPARE(console1->commandQueue.at(0).command, 0x0947u);
    QCOMPARE(console1->commandQueue.at(0).element, quint16(0x0302));
    QVERIFY(console1->readerControlWatch.isEmpty());
}

void TestZuvivServer::unansweredRelayControlIsReRead()
{
    console1->relayControlWatch.insert(0x0301, 0);
    // Two steps pass without effect. The third gives the watch up and queues the read in the same
    // step.
    hub->secondStep();
    hub->secondStep();
    QVERIFY(console1->commandQueue.isEmpty());
    QVERIFY(console1->relayControlWatch.contains(0x0301));
    hub->secondStep();
    QVERIFY(!console1->relayControlWatch.contains(0x0301));
    QVERIFY(!console1->commandQueue.isEmpty());
    // The relay read of the device (range 12), with the relay as its unit.
    QCOMPARE(console1->commandQueue.last().command, 0x0957u);
    // The element is rebuilt: the device stays in the high byte (0x03), the low byte becomes 12
    // (0x0C), and relay 1 from 0x0301 moves into the extra byte.
    QCOMPARE(console1->commandQueue.last().element, quint16(0x030C));
    QCOMPARE(console1->commandQueue.last().extra, QByteArray(1, '\x01'));
}

void TestZuvivServer::clockJumpAsksEveryConsoleForItsClockOnce()
{
    // The first step has no earlier time to compare with, so it sets the reference and asks
    // nothing.
    hub->secondStep();
    QVERIFY(console1->commandQueue.isEmpty());
    // A minute passes between two steps that are meant to be a second apart, which the hub takes
    // for a changed clock.
    now = now.addSecs(60);
    hub->secondStep();
    for (ZuvivPKU *pku : {console1.get(), console2.get()}) {
        QCOMPARE(pku->commandQueue.size(), 1);
        QCOMPARE(pku->commandQueue.at(0).command, 0x0705u);
        QCOMPARE(pku->clockCheck, quint8(1));
        // Cleared by hand, so that a further request would be seen as a fresh 1.
        pku->clockCheck = 0;
    }
    // An ordinary second after the jump. The hub must have taken over the new time, otherwise it
    // would ask again.
    now = now.addSecs(1);
    hub->secondStep();
    QCOMPARE(console1->commandQueue.size(), 1);
    QCOMPARE(console2->clockCheck, quint8(0));
    // The hour asks for the clock as well, without any jump.
    hub->hourStep();
    QCOMPARE(console1->commandQueue.size(), 2);
    QCOMPARE(console1->clockCheck, quint8(1));
}

void TestZuvivServer::minuteExchangesAreTheSumOfTheSeconds()
{
    quint32 sum = 0;
    for (int tick = 1; tick <= 60; ++tick) {
        // 3 requests and 0x0500 answers a second: the answers overflow the low half.
        const quint32 value = 0x00030500u + quint32(tick);
        // Set anew before each step, because the step takes the counter over and puts it back to
        // 0.
        console1->exchangeCounter = value;
        sum += value;
        hub->secondStep();
        now = now.addSecs(1);
        QCOMPARE(hub->exchangesLastSecond.value(1), value);
        QCOMPARE(console1->exchangeCounter, 0u);
        // The minute's map stays empty until the 60th step fills it.
        if (tick < 60)
            QVERIFY(hub->exchangesLastMinute.isEmpty());
    }
    // The low halves add up to 60 * 1280 + 1830 = 78630, more than the 65536 that fit, so one is
    // carried. The upper half becomes 181 where the requests alone give 180.
    QVERIFY(sum >> 16 > 60 * 3); // the carry reached the upper half
    QCOMPARE(hub->exchangesLastMinute.value(1), sum);
    QCOMPARE(hub->exchangesLastMinute.value(2), 0u);
    // The count of seconds starts over, ready for the next minute.
    QCOMPARE(hub->tickCount, quint8(0));
}

void TestZuvivServer::consoleSignalUnderHubMutexWaitsForTheMessage()
{
    QStringList order;
    // The signal is emitted from within a handler, while the hub is still busy with the message.
    // Were it served on the spot, "push 1" would come before "message".
    hub->setHandler(9, [&](const ZuvivServer::Request &) {
        emit console1->signalPollFinished(1); // as a saved note does
        order << "message";
    });
    // Stands in for the request that the hub carries out when console 1 reports a finished poll.
    // The client's workstation has that console, so the handler is called with it.
    hub->setHandler(
        53,
        [&](const ZuvivServer::Request &r) { order << QStringLiteral("push %1").arg(r.console); },
        true);
    auto client = loggedIn();
    QVERIFY(client);
    client->send(TestClient::message(9));
    // Waited for, as the push has to come by itself after the message is done. Comparing the whole
    // list also catches a push that comes twice.
    QTRY_COMPARE(order, (QStringList{"message", "push 1"}));
}

// An application object without a GUI is enough: the hub, its clients and the timers need just an
// event loop in this thread.
QTEST_GUILESS_MAIN(TestZuvivServer)
#include "tst_zuvivserver.moc"
