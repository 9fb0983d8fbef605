/*
 * Runs a real ZuvivClient against a server process and a console emulator started by initTestCase,
 * which writes the configuration first and then starts the emulator before the server. Qt Test
 * runs the slots in the order they are declared, and they share one client. The first slot logs it
 * in and leaves it connected, the second sends separate refused clients past it, and the third
 * restarts the server under it. Results are read from the client's getters and signals and from
 * the server's connection log.
 */
#include "client/link/linkidentity.h"
#include "client/link/zuvivclient.h"
#include "tests/client/support/serversite.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Passwords reach the client as the SHA-1 of their UTF-8 bytes, so "op5" here matches the operator
// whom the fixture gives the password "op5".
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

// The link logs in to the server of this tree, copied into a temporary program folder with this
// workstation's identifier, the server password digest and two operators, polling a console
// behind the emulator; all on loopback.
class TestServerLinkEndToEnd : public QObject
{
    Q_OBJECT

private:
    ServerSite site;
    // Filled by logsInAndIdentifiesTheOperator and used by the slots after it, so that slot has to
    // stay first.
    std::unique_ptr<ZuvivClient> client;

    // A server that stops but returns a nonzero exit code counts as a failure too.
    bool stopServer() { return site.stopServer() && site.server.exitCode() == 0; }

    // Prepares a client without connecting it. The caller can still set an operator, change
    // workstationText or attach spies before calling reConnect, so no early signal is missed. The
    // 7 is the number that signalChangedConnection later carries.
    std::unique_ptr<ZuvivClient> makeClient(const QString &password)
    {
        auto link = std::make_unique<ZuvivClient>();
        link->setup(7, "Сервер", nullptr, nullptr);
        link->serverPassword = sha1(password);
        link->link.address = QHostAddress::LocalHost;
        link->link.port = site.serverPort;
        return link;
    }

    // Reads the log afresh on each call. A log that cannot be opened gives an empty string, so a
    // search in it fails the test instead of passing unnoticed.
    QString connectionLog() const
    {
        QFile file(site.serverDir.filePath("log/ServerMorv/Connections.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
        QVERIFY(site.isValid());
        ConsoleFixture console(1);
        console.tcpClient(site.consolePort).device(1, 4, 210, "Вход").zone(1, 1, "Дверь", 1);
        console.zone(1, 2, "Окно", 1).relay(1, 1, "Сирена").partition(1, "Склад");
        AccessFixture access;
        access.op(5, "Сидоров").password("op5").profile(7);
        // Zone identifiers hold the device in the high byte and the zone in the low one: 0x0102 is
        // zone 2 of device 1. The login test shows what the values grant: 1 lets the operator arm
        // only, 2 disarm only.
        access.zoneRights(7, 1, {{0x0101, 1}, { 0x0102, 2 }});
        access.relayRights(7, 1, {{ 0x0101, 1 }});
        access.readerRights(7, 1, {{ 0x0103, 1 }});
        // Profile 1 gets no rights entries here, yet its operator is expected to have access to
        // everything.
        access.op(6, "Петрова").password("op6").profile(1);
        QVERIFY(site.writeServer({console}, access));

        QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
            {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})"));
        QVERIFY(site.startServer());
#else
        // A skip in initTestCase skips the test slots as well, so none of them runs without a
        // server.
        QSKIP("needs the server and the console emulator");
#endif
    }

    void cleanupTestCase()
    {
        // The client goes first, so that it does not start reconnecting when the server stops.
        client.reset();
        if (site.server.state() != QProcess::NotRunning)
            QVERIFY(stopServer());
        site.stop();
    }

    void logsInAndIdentifiesTheOperator()
    {
        client = makeClient("secret");
        client->setOperator(sha1("op5"));
        // Both spies are attached before reConnect, so the count of exactly one covers the whole
        // login.
        QSignalSpy connection(client.get(), &ZuvivClient::signalChangedConnection);
        QSignalSpy access(client.get(), &ZuvivClient::signalChangedStateAccess);
        client->link.reConnect();
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 15000);
        QCOMPARE(connection.count(), 1);
        QCOMPARE(connection.at(0).at(0).value<uchar>(), uchar(7));
        QCOMPARE(client->serverVersion, qint16(525));

        // The rights maps as the server sent them for profile 7 on console 1.
        QTRY_COMPARE_WITH_TIMEOUT(client->operatorName(), QString("Сидоров"), 5000);
        QVERIFY(!client->isAllAccess());
        QVERIFY(client->isAccessArm(1, 0x0101));
        QVERIFY(!client->isAccessDisArm(1, 0x0101));
        QVERIFY(!client->isAccessArm(1, 0x0102));
        QVERIFY(client->isAccessDisArm(1, 0x0102));
        QVERIFY(client->isAccessRelay(1, 0x0101));
        QVERIFY(!client->isAccessRelay(1, 0x0102));
        QVERIFY(client->isAccessReader(1, 0x0103));
        // The profile has rights on console 1 only; the same zone number on console 2 must be
        // refused.
        QVERIFY(!client->isAccessArm(2, 0x0101));
        QVERIFY(connectionLog().contains("[09] Подключение IP: 127.0.0.1, ID: " +
                                         idToHex(workstationId())));

        // A wrong operator password: forgotten at once, and the server names nobody.
        const int before = access.count();
        client->setOperator(sha1("wrong"));
        QCOMPARE(access.count(), before + 1);
        QCOMPARE(client->operatorName(), QString());
        // Time for the server's answer to arrive. The name must still be empty afterwards, and the
        // refused operator must not cost the link its connection.
        QTest::qWait(700);
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAccessArm(1, 0x0101));
        QVERIFY(client->isConnected());

        client->setOperator(sha1("op6"));
        QTRY_COMPARE_WITH_TIMEOUT(client->operatorName(), QString("Петрова"), 5000);
        QVERIFY(client->isAllAccess());
        // Neither console 9 nor zone 0x0505 is configured: full access answers yes without looking
        // for an entry.
        QVERIFY(client->isAccessDisArm(9, 0x0505));
    }

    void refusedLoginRepeatsAboutEveryPauseAndDelay_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("identifier");
        // An empty identifier keeps the workstation's own, so this row fails on the password alone
        // and the next on the identifier alone.
        QTest::newRow("wrong server password") << "wrong" << QString();
        QTest::newRow("unknown workstation") << "secret"
                                             << "ffffffff";
    }

    void refusedLoginRepeatsAboutEveryPauseAndDelay()
    {
        QFETCH(QString, password);
        QFETCH(QString, identifier);
        std::unique_ptr<ZuvivClient> refused = makeClient(password);
        if (!identifier.isEmpty())
            refused->workstationText = identifier;
        QSignalSpy connection(refused.get(), &ZuvivClient::signalChangedConnection);
        QList<qint64> attemptsAt;
        QElapsedTimer clock;
        clock.start();
        refused->link.reConnect();
        quint32 seen = 0;
        // The real pause (1 s) and delay (500 ms): a refused login must not be retried faster,
        // or the server's guard would lock the address out.
        while (clock.elapsed() < 4700) {
            // The counter is sampled every 10 ms, so a recorded time can lag the attempt by about
            // that much.
            if (refused->link.attempts != seen) {
                seen = refused->link.attempts;
                attemptsAt << clock.elapsed();
            }
            QTest::qWait(10);
        }
        QCOMPARE(connection.count(), 0);
        QVERIFY(!refused->isConnected());
        // Pause and delay make 1.5 s, so attempts fall near 0, 1.5, 3 and 4.5 s: four at most
        // within 4.7 s. A slow machine may manage only two.
        QVERIFY2(attemptsAt.size() >= 2 && attemptsAt.size() <= 4,
                 qPrintable(QString::number(attemptsAt.size())));
        for (int i = 1; i < attemptsAt.size(); ++i) {
            const qint64 gap = attemptsAt.at(i) - attemptsAt.at(i - 1);
            QVERIFY2(gap >= 1400 && gap <= 2500, qPrintable(QString::number(gap)));
        }
        const QString marker =
            identifier.isEmpty() ? "[07] Не верный пароль" : "[08] АРМ не идентифицирован";
        QVERIFY(connectionLog().contains(marker));
        // The good link was not disturbed.
        QVERIFY(client->isConnected());
    }

    void reconnectsByItselfAfterTheServerRestarts()
    {
        QVERIFY(client && client->isConnected());
        // A shorter pause brings the client back soon after the server starts again.
        client->link.retryMs = 300;
        QList<QByteArray> order;
        connect(client.get(), &ZuvivClient::signalChangedStateAccess, this,
                [&](uchar) { order << "access"; });
        connect(client.get(), &ZuvivClient::signalChangedConnection, this,
                [&](uchar) { order << "connection"; });
        QVERIFY(stopServer());
        QTRY_VERIFY_WITH_TIMEOUT(!client->isConnected(), 5000);
        // On a lost connection the rights change is signalled before the connection change.
        QCOMPARE(order, (QList<QByteArray>{"access", "connection"}));
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAccessArm(1, 0x0101) && !client->isAccessDisArm(1, 0x0102) &&
                !client->isAccessRelay(1, 0x0101) && !client->isAccessReader(1, 0x0103));

        // A new operator while the server is away: forgotten at once, identified after login.
        order.clear();
        client->setOperator(sha1("op5"));
        QCOMPARE(order, QList<QByteArray>{"access"});
        QCOMPARE(client->operatorName(), QString());

        QVERIFY(site.startServer());
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // Attempts that failed while the server was away must not have signalled a connection.
        QCOMPARE(order.count("connection"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(client->operatorName(), QString("Сидоров"), 5000);
        QVERIFY(client->isAccessArm(1, 0x0101));
        QVERIFY(!client->isAllAccess());
    }
};

QTEST_GUILESS_MAIN(TestServerLinkEndToEnd)
#include "tst_serverlinkendtoend.moc"
