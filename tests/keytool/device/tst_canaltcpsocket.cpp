#include "keytool/device/canaltcpsocket.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/support/socketoptions.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The canal link over TCP against the fake peer: the keep-alive (driven tick by tick), the
// peer's period, the log lines.
class TestCanalTcpSocket : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<FakeCanalPeer> peer;
    std::unique_ptr<CanalTcpSocket> socket;
    SocketLink link;

    void start()
    {
        socket->host = QHostAddress::LocalHost;
        socket->port = peer->tcpPort();
        socket->reconnect();
        QTRY_COMPARE(peer->connectionCount(), 1);
        QTRY_VERIFY(socket->isConnected);
        QTRY_VERIFY(socket->peerCanals.contains(3)); // the peer's set has come in
    }

    int pings() const
    {
        int n = 0;
        for (const FakeCanalPeer::Frame &f : peer->framesOn(0))
            n += f.payload == QByteArray(1, '\0');
        return n;
    }

private slots:
    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        peer = std::make_unique<FakeCanalPeer>();
        QVERIFY(peer->listenTcp());
        peer->period = 0; // no period unless a test announces one
        socket = std::make_unique<CanalTcpSocket>();
        socket->log.open(QStringLiteral("CanalTcpSocket.log"));
        socket->slotReg(&link, 3);
    }

    void cleanup()
    {
        socket.reset();
        peer.reset();
        folder.reset();
    }

    void keepAliveInterval_data()
    {
        QTest::addColumn<qint32>("peerPeriod");
        QTest::addColumn<int>("interval");
        QTest::newRow("no period: the default") << 0 << 7500;
        QTest::newRow("4000 is ignored") << 4000 << 7500;
        QTest::newRow("4001 is taken") << 4001 << 2000;
        QTest::newRow("20000") << 20000 << 10000;
        QTest::newRow("negative is ignored") << -1000 << 7500;
    }

    void keepAliveInterval()
    {
        QFETCH(qint32, peerPeriod);
        QFETCH(int, interval);
        peer->period = peerPeriod;
        start();
        QCOMPARE(socket->keepAliveInterval(), interval);
        QVERIFY(socket->keepAliveTimer != 0);
        // The period is kept across reconnects.
        socket->reconnect();
        QTRY_VERIFY(socket->isConnected);
        QCOMPARE(socket->keepAliveInterval(), interval);
    }

    void idleLinkPingsEveryOtherTick()
    {
        start();
        QList<int> counts;
        for (int tick = 0; tick < 6; ++tick) {
            peer->sendPing(); // the peer's own pings keep the link up
            QTRY_VERIFY(socket->received);
            socket->keepAliveTick();
            QTest::qWait(30);
            counts.append(pings());
        }
        // The canal set written at connection counts as the first tick's traffic.
        QCOMPARE(counts, (QList<int>{0, 1, 1, 2, 2, 3}));
        QVERIFY(peer->rawReceived.toHex(' ').contains("bf fa 02 00 00 00 00 00"));
        QCOMPARE(peer->connectionsMade(), 1);
        QVERIFY(socket->isConnected);
    }

    void trafficOfLinksSparesThePing()
    {
        start();
        socket->keepAliveTick(); // clears the canal set's mark
        emit link.sendData("data");
        peer->sendPing();
        QTRY_VERIFY(socket->received);
        socket->keepAliveTick();
        QTest::qWait(30);
        QCOMPARE(pings(), 0);
    }

    void silentPeerIsDroppedAndRetried()
    {
        start();
        QSignalSpy down(&link, &SocketLink::disconnected);
        socket->keepAliveTick();
        socket->keepAliveTick(); // the canal set came in during this period
        socket->keepAliveTick();
        QVERIFY(socket->isConnected);
        socket->keepAliveTick(); // nothing for a whole period
        QVERIFY(!socket->isConnected);
        QVERIFY(socket->reconnectPending);
        QCOMPARE(socket->keepAliveTimer, 0);
        QTRY_COMPARE(down.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer->connectionsMade(), 2, 3000);
        QTRY_VERIFY(socket->isConnected);
        QVERIFY(logLines("CanalTcpSocket.log").contains("Отключение."));
    }

    void writesLogLines()
    {
        start();
        socket.reset();
        const QString attempt =
            QStringLiteral("Попытка подключиться: 127.0.0.1:%1.").arg(peer->tcpPort());
        QCOMPARE(::logLines("CanalTcpSocket.log"),
                 (QStringList{attempt, "Подключение установлено.", "Отключение."}));
    }

    void refusedConnectionIsRetried()
    {
        const quint16 port = peer->tcpPort();
        peer.reset(); // nothing listens there now
        socket->host = QHostAddress::LocalHost;
        socket->port = port;
        socket->reconnect();
        QTRY_COMPARE_WITH_TIMEOUT(::logLines("CanalTcpSocket.log").size(), 3, 5000);
        QVERIFY(!socket->isConnected);
    }

    // A request written behind another small one goes out at once.
    void sendsWithoutNagleDelay()
    {
        start();
        QCOMPARE(socketoptions::noDelayOf(peer->tcpPort(), socketoptions::Side::Remote),
                 QList<int>{1});
    }
};

QTEST_GUILESS_MAIN(TestCanalTcpSocket)
#include "tst_canaltcpsocket.moc"
