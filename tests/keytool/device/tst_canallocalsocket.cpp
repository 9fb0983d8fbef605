/*
 * Drives a CanalLocalSocket against a FakeCanalPeer and checks both ends: the bytes and frames the
 * peer received, and the signals, fields, log lines and state texts of the client. init() leaves a
 * listening peer and a socket that has not yet tried to connect, so a test can register links or
 * change the peer's canal set before it calls start(). What must happen is awaited with QTRY
 * macros; what must not happen gets a short qWait() and then a second look at the count.
 */
#include "keytool/device/canallocalsocket.h"
#include "server/requests/canalframe.h"
#include "server/requests/canalname.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/fakecanalpeer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The canal link over a local socket against the fake peer: frames, registration, the peer's
// canal set, damaged streams, reconnects, log lines and state texts.
class TestCanalLocalSocket : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<FakeCanalPeer> peer;
    std::unique_ptr<CanalLocalSocket> socket;
    // State texts in order of arrival. logLinesAndStateTexts() expects them to match the log,
    // apart from the separator that init() writes straight to the log.
    QStringList states;
    const QString name = QStringLiteral("canaltest");

    // Returns once both ends see the connection. The peer's canal set may still be on its way
    // then, so a test that depends on it waits for peerCanals itself.
    void start()
    {
        socket->serverName = name;
        socket->reconnect();
        QTRY_COMPARE(peer->connectionCount(), 1);
        QTRY_VERIFY(socket->isConnected);
    }

    static QByteArray frame(quint8 canal, const QByteArray &payload)
    {
        return CanalFrame::encode(canal, payload);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
    }

    // Runs before every data row too, so counts and the log start afresh. The peer listens before
    // the socket exists, which lets the first attempt of start() succeed.
    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        peer = std::make_unique<FakeCanalPeer>();
        QVERIFY(peer->listenLocal(name));
        socket = std::make_unique<CanalLocalSocket>();
        socket->log.open(QStringLiteral("CanalLocalSocket.log"));
        socket->log.write(QStringLiteral("===================="));
        states.clear();
        connect(socket.get(), &CanalLocalSocket::signalStrState, this,
                [this](const QString &s) { states.append(s); });
    }

    void cleanup()
    {
        // The socket goes first because its destructor still writes a log line and signals its
        // links; the peer and the folder have to outlive that.
        socket.reset();
        peer.reset();
        folder.reset();
    }

    // Pins the name for one fixed path. The end-to-end test computes the name the same way to find
    // a running server, so a changed result would cut clients off from it.
    void serverNameFollowsProgramFolder()
    {
        const QString name = canalServerName(QStringLiteral("/opt/morv"));
        QCOMPARE(name, QStringLiteral(
                           "db6ecfec77f3c2374cd48609c15655445afe86745c371f76c0a8fa93b3dcdb80a1db"));
        QCOMPARE(name.size(), 68);
    }

    void sendsCanalSetAtConnection()
    {
        SocketLink link;
        socket->slotReg(&link, 3);
        QSignalSpy up(&link, &SocketLink::connected);
        start();
        // 13 bytes are one whole frame: the marker bf fa, the length 7 in little-endian order,
        // then canal 0 and six payload bytes. The payload is 03, the big-endian count 1 and the
        // canal 3.
        QTRY_VERIFY(peer->rawReceived.size() >= 13);
        QCOMPARE(peer->rawReceived.toHex(' '),
                 QByteArray("bf fa 07 00 00 00 00 03 00 00 00 01 03"));
        QTRY_COMPARE(up.count(), 1);
        // Leaves time for a repeated connected signal, which a QTRY that has already succeeded
        // would miss.
        QTest::qWait(50);
        QCOMPARE(up.count(), 1);
    }

    void registration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("canal 0 is never registered") << "canal0";
        QTest::newRow("second registration of one link") << "twice";
        QTest::newRow("second link takes the canal over") << "takeover";
        QTest::newRow("registered while the peer already serves it") << "late";
    }

    void registration()
    {
        QFETCH(QString, kind);
        SocketLink first;
        SocketLink second;
        QSignalSpy firstData(&first, &SocketLink::readyRead);
        QSignalSpy secondData(&second, &SocketLink::readyRead);
        QSignalSpy firstUp(&first, &SocketLink::connected);
        QSignalSpy secondUp(&second, &SocketLink::connected);
        QSignalSpy firstDown(&first, &SocketLink::disconnected);
        // Canal 0 carries the link's own frames, such as the canal set. The refused registration
        // leaves that set empty, so its payload is 03 and a zero count.
        if (kind == "canal0") {
            socket->slotReg(&first, 0);
            QVERIFY(socket->links.isEmpty());
            start();
            QTRY_COMPARE(peer->framesOn(0).size(), 1);
            QCOMPARE(peer->framesOn(0).at(0).payload.toHex(), QByteArray("0300000000"));
            emit first.sendData("x");
            QTest::qWait(50);
            QCOMPARE(peer->framesOn(0).size(), 1);
            QVERIFY(peer->frames.size() == 1); // unregistered data is dropped
            return;
        }
        if (kind == "twice") {
            // The first registration wins: the link stays on canal 3, canal 5 gets no entry, and
            // data the link sends leaves on canal 3.
            socket->slotReg(&first, 3);
            socket->slotReg(&first, 5);
            QCOMPARE(socket->links.keys(), QList<quint8>{3});
            start();
            QTRY_COMPARE(firstUp.count(), 1);
            emit first.sendData("abc");
            QTRY_COMPARE(peer->framesOn(3).size(), 1);
            QCOMPARE(peer->framesOn(3).at(0).payload, QByteArray("abc"));
            return;
        }
        // The later link gets the connected signal and the data in both directions, while what the
        // replaced link sends goes nowhere.
        if (kind == "takeover") {
            socket->slotReg(&first, 3);
            socket->slotReg(&second, 3);
            start();
            QTRY_COMPARE(secondUp.count(), 1);
            QCOMPARE(firstUp.count(), 0);
            peer->sendFrame(3, "to second");
            QTRY_COMPARE(secondData.count(), 1);
            QCOMPARE(firstData.count(), 0);
            emit second.sendData("from second");
            emit first.sendData("from first");
            QTRY_COMPARE(peer->framesOn(3).size(), 1);
            QTest::qWait(50);
            QCOMPARE(peer->framesOn(3).size(), 1);
            QCOMPARE(peer->framesOn(3).at(0).payload, QByteArray("from second"));
            // The replaced link has lost its canal but still hears that the connection ended.
            peer->dropConnections();
            QTRY_COMPARE(firstDown.count(), 1);
            return;
        }
        // late: the peer's canal set must have arrived, or this is the early case
        start();
        QTRY_VERIFY(socket->peerCanals.contains(3));
        socket->slotReg(&first, 3);
        // Compared without waiting: slotReg() itself signals connected when the peer's set already
        // holds the canal. The enlarged set then goes out as a second frame on canal 0.
        QCOMPARE(firstUp.count(), 1);
        QTRY_COMPARE(peer->framesOn(0).size(), 2);
        QCOMPARE(peer->framesOn(0).at(0).payload.toHex(), QByteArray("0300000000"));
        QCOMPARE(peer->framesOn(0).at(1).payload.toHex(), QByteArray("030000000103"));
    }

    // A link counts as connected only when the peer lists its canal, and the signal marks the
    // change from absent to present. The counts run 0 with an empty set, 1 after {3}, still 1
    // after {3, 7} and {7}, and 2 when canal 3 returns.
    void peerCanalSet()
    {
        peer->canals = {};
        SocketLink link;
        QSignalSpy up(&link, &SocketLink::connected);
        socket->slotReg(&link, 3);
        start();
        QTest::qWait(50);
        QCOMPARE(up.count(), 0);
        peer->announce({3});
        QTRY_COMPARE(up.count(), 1);
        peer->announce({3, 7}); // repeats canal 3
        QTest::qWait(50);
        QCOMPARE(up.count(), 1);
        peer->announce({7}); // canal 3 leaves: silent
        // Each announcement replaces the set: after {3, 7} and then {7}, canal 3 is no longer in
        // it.
        QTRY_COMPARE(socket->peerCanals, QSet<quint8>{7});
        QCOMPARE(up.count(), 1);
        peer->announce({3});
        QTRY_COMPARE(up.count(), 2);
    }

    // Destroying a link does not take its canal out of the registration, so the set sent at
    // connection still lists canal 5.
    void setListsCanalWhoseLinkIsGone()
    {
        auto gone = std::make_unique<SocketLink>();
        socket->slotReg(gone.get(), 5);
        gone.reset();
        start();
        QTRY_COMPARE(peer->framesOn(0).size(), 1);
        QCOMPARE(peer->framesOn(0).at(0).payload.toHex(), QByteArray("030000000105"));
        peer->sendFrame(5, "nobody"); // dropped, no crash
        QTest::qWait(50);
        QVERIFY(socket->isConnected);
    }

    void reading_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray a = frame(3, "first");
        const QByteArray b = frame(3, "second");
        QTest::newRow("two frames in one read")
            << QList<QByteArray>{a + b} << QList<QByteArray>{"first", "second"};
        // The 12 bytes are cut inside the length field and again right after the canal byte, so
        // neither of the first two reads completes a frame.
        QTest::newRow("a frame split across reads")
            << QList<QByteArray>{a.left(3), a.mid(3, 4), a.mid(7)} << QList<QByteArray>{"first"};
        QTest::newRow("a header of five bytes waits for the sixth")
            << QList<QByteArray>{a.left(5), a.mid(5)} << QList<QByteArray>{"first"};
        // The length ff ff ff ff reads as -1. Only those six header bytes are dropped and the next
        // frame is still delivered, unlike length 0, which damagedStream() expects to end the
        // connection.
        QTest::newRow("a negative length skips its header")
            << QList<QByteArray>{QByteArray::fromHex("bffaffffffff") + a}
            << QList<QByteArray>{"first"};
        QTest::newRow("other canals are not this link's")
            << QList<QByteArray>{frame(4, "other") + a} << QList<QByteArray>{"first"};
        QTest::newRow("an empty payload")
            << QList<QByteArray>{frame(3, {})} << QList<QByteArray>{QByteArray()};
    }

    void reading()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, expected);
        SocketLink link;
        socket->slotReg(&link, 3);
        QList<QByteArray> got;
        connect(&link, &SocketLink::readyRead, this,
                [&got](const QByteArray &d) { got.append(d); });
        start();
        for (const QByteArray &chunk : chunks) {
            peer->sendRaw(chunk);
            // The pause lets each chunk arrive as a read of its own; sent back to back they could
            // merge and the split cases would test nothing.
            QTest::qWait(30);
        }
        QTRY_COMPARE(got, expected);
        QVERIFY(socket->isConnected);
    }

    void damagedStream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Apart from its second byte the frame is well formed: length 2, canal 3 and one payload
        // byte.
        QTest::newRow("bad marker") << QByteArray::fromHex("bffb0200000003aa");
        QTest::newRow("length 0") << QByteArray::fromHex("bffa00000000");
        // The little-endian length is 0x01000001, or 16777217.
        QTest::newRow("length above the cap") << QByteArray::fromHex("bffa01000001");
    }

    // The frame ahead of the damage is delivered and the one behind it is lost with the
    // connection. A single reconnect follows about a second later.
    void damagedStream()
    {
        QFETCH(QByteArray, bytes);
        SocketLink link;
        socket->slotReg(&link, 3);
        QSignalSpy data(&link, &SocketLink::readyRead);
        QSignalSpy down(&link, &SocketLink::disconnected);
        start();
        peer->sendRaw(frame(3, "good") + bytes + frame(3, "lost"));
        QTRY_COMPARE(down.count(), 1);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(data.count(), 1);
        QVERIFY(socket->reconnectPending);
        socket->reconnectTime(); // further errors in that second schedule nothing more
        socket->reconnectTime();
        QTRY_COMPARE(peer->connectionsMade(), 2);
        // The clock starts only after the disconnect was noticed, so the limit lies a little below
        // the full second.
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        // Longer than the reconnect delay, so a second timer started by the extra reconnectTime()
        // calls would show up as a third connection.
        QTest::qWait(1500);
        QCOMPARE(peer->connectionsMade(), 2);
        QVERIFY(socket->isConnected);
        QVERIFY(logLines("CanalLocalSocket.log").contains("Данные повреждены."));
        QVERIFY(states.contains("Данные повреждены."));
    }

    void logLinesAndStateTexts()
    {
        start();
        // reconnect() on a live connection closes it first, which gives the first disconnect line;
        // destroying the socket gives the second.
        socket->reconnect();
        QTRY_VERIFY(socket->isConnected);
        socket.reset();
        const QStringList expected{
            "Попытка подключиться.", "Подключение установлено.", "Отключение.",
            "Попытка подключиться.", "Подключение установлено.", "Отключение."};
        QCOMPARE(logLines("CanalLocalSocket.log"), QStringList{"===================="} + expected);
        QCOMPARE(states, expected);
    }

    void unreachableServerIsRetriedEverySecond()
    {
        peer->closeListeners();
        socket->serverName = name;
        QElapsedTimer clock;
        clock.start();
        socket->reconnect();
        // Three attempts span two waits of about a second, hence the lower limit of 1800 ms below.
        QTRY_COMPARE_WITH_TIMEOUT(logLines("CanalLocalSocket.log").count("Попытка подключиться."),
                                  3, 5000);
        QVERIFY(clock.elapsed() >= 1800);
        // A failed attempt is not logged as a disconnect, since no connection was ever made.
        QVERIFY(!logLines("CanalLocalSocket.log").contains("Отключение."));
        QVERIFY(peer->listenLocal(name));
        QTRY_VERIFY_WITH_TIMEOUT(socket->isConnected, 3000);
    }

    void destructionTellsLinks()
    {
        SocketLink link;
        QSignalSpy down(&link, &SocketLink::disconnected);
        socket->slotReg(&link, 3);
        start();
        socket.reset();
        // No waiting here: the destructor signals the link directly, before reset() returns.
        QCOMPARE(down.count(), 1);
        QVERIFY(logLines("CanalLocalSocket.log").endsWith("Отключение."));
    }
};

QTEST_GUILESS_MAIN(TestCanalLocalSocket)
#include "tst_canallocalsocket.moc"
