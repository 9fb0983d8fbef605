/*
 * Connects a TcpClient to a ScriptedPeer and checks framing, timers, reconnection and byte
 * counters by sending exact bytes and watching what comes out. A frame is a five-byte header, one
 * marker byte and a four-byte length, followed by the body; marker F0 means a plain body and F1 a
 * compressed one. Each test gets a new peer and link from init, and most call start() to connect
 * them. After that, readyRead shows what was delivered, and the peer's accepted count shows
 * whether the link left and came back.
 */
#include "../support/scriptedpeer.h"
#include "client/link/tcpclient.h"
#include "tests/support/servermessagewriter.h"
#include "tests/support/socketoptions.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>
#include <QtTest>

#include <memory>

using W = ServerMessageWriter;

// The client link's transport against a scripted server on loopback TCP, with short periods.
class TestTcpClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<TcpClient> link;

    // A link to the peer, connected; periods long unless the test shortens them.
    bool start(int keepAliveMs = 600000, int watchdogMs = 600000)
    {
        // The default of 600000 ms is ten minutes, longer than any test here, so a timer fires
        // only where a test asks for a short one.
        link->setTimers(keepAliveMs, watchdogMs);
        link->retryMs = 100;
        link->address = QHostAddress::LocalHost;
        link->port = peer->port();
        link->reConnect();
        // Both ends are awaited because the link can report a connection before the peer has
        // accepted it, and the peer needs its socket before it can send.
        return QTest::qWaitFor([&] { return link->isConnected() && peer->hasConnection(); }, 5000);
    }

    // Builds a body with a fixed first byte and a uniform rest. The size must be at least 1, since
    // the first byte is overwritten.
    static QByteArray bodyOf(int size, char fill)
    {
        QByteArray body(size, fill);
        body[0] = char(20);
        return body;
    }

private slots:
    void init()
    {
        peer = std::make_unique<ScriptedPeer>();
        link = std::make_unique<TcpClient>();
        QVERIFY(peer->isListening());
    }

    void cleanup()
    {
        // The link goes before its peer, so it does not see the peer vanish and begin to
        // reconnect.
        link.reset();
        peer.reset();
    }

    // The frame is 305 bytes: 5 of header and 300 of body. The pieces are five single bytes, then
    // 100, then the last 200, and nothing may be delivered before the final piece.
    void deliversHeaderAndBodySplitOverArrivals()
    {
        QVERIFY(start());
        QSignalSpy payloads(link.get(), &TcpClient::readyRead);
        const QByteArray body = bodyOf(300, 'x');
        const QByteArray frame = W::frame(body);
        // The header byte by byte, then the body in two pieces.
        for (int i = 0; i < 5; ++i) {
            peer->send(frame.mid(i, 1));
            // Lets the event loop run, so each byte reaches the link in a read of its own.
            QTest::qWait(20);
        }
        peer->send(frame.mid(5, 100));
        QTest::qWait(50);
        QCOMPARE(payloads.count(), 0);
        peer->send(frame.mid(105));
        QTRY_COMPARE(payloads.count(), 1);
        QCOMPARE(payloads.at(0).at(0).toByteArray(), body);
        // The counter includes the header: 305, not 300.
        QCOMPARE(link->bytesReceived, quint32(frame.size()));
        QCOMPARE(peer->accepted, 1);
    }

    void deliversSeveralFramesOfOneReadInOrder()
    {
        QVERIFY(start());
        QList<QByteArray> got;
        connect(link.get(), &TcpClient::readyRead, this, [&](const QByteArray &d) { got << d; });
        const QByteArray a = W::message(8, qint32(1)), b = W::message(10, QString("два")),
                         c = W::message(12, bodyOf(2000, 'z'));
        // Mixes plain and compressed frames with a keep-alive between them, which must neither be
        // delivered nor upset the frames after it.
        peer->send(W::frame(a) + W::keepAlive() + W::frame(b, true) + W::frame(c, true));
        QTRY_VERIFY(!got.isEmpty());
        // Everything of that one write was delivered by the same invocation.
        QCOMPARE(got, (QList<QByteArray>{a, b, c}));
    }

    void emptyFramesDeliverNothingButKeepTheWatchdogQuiet_data()
    {
        QTest::addColumn<bool>("compressedMarker");
        QTest::newRow("plain") << false;
        QTest::newRow("compressed marker") << true;
    }

    void emptyFramesDeliverNothingButKeepTheWatchdogQuiet()
    {
        QFETCH(bool, compressedMarker);
        // The 150 ms watchdog would expire several times during the 800 ms below if empty frames
        // did not count as traffic.
        QVERIFY(start(600000, 150));
        QSignalSpy payloads(link.get(), &TcpClient::readyRead);
        QTimer feeder;
        connect(&feeder, &QTimer::timeout, this,
                [&] { peer->send(W::keepAlive(compressedMarker)); });
        feeder.start(30);
        QTest::qWait(800);
        feeder.stop();
        QCOMPARE(payloads.count(), 0);
        QCOMPARE(peer->accepted, 1);
        QVERIFY(link->isConnected());
        // A frame every 30 ms makes about 26 in 800 ms. Ten are enough here, which leaves room for
        // a slow timer.
        QVERIFY(link->bytesReceived >= 5 * 10);
        QCOMPARE(link->bytesReceived % 5, 0u);
    }

    void reconnectsOnDamagedFrame_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A good frame follows the damaged one in the first rows. It must not be delivered,
        // because the rest of the read is discarded with the connection.
        const QByteArray fine = W::message(8, qint32(1));
        QByteArray emptyStream = qCompress(QByteArray());
        QTest::newRow("compressed empty message")
            << W::rawFrame(0xF1, 4, QByteArray(4, '\0')) + W::frame(fine);
        QTest::newRow("compressed stream of nothing")
            << W::rawFrame(0xF1, quint32(emptyStream.size()), emptyStream) + W::frame(fine);
        // Twelve bytes: a big-endian prefix announcing 8 inflated bytes, then 8 bytes that are no
        // zlib stream.
        QTest::newRow("not a compressed stream")
            << W::rawFrame(0xF1, 12, QByteArray("\0\0\0\x08garbage!", 12)) + W::frame(fine);
        QTest::newRow("marker F2") << W::rawFrame(0xF2, fine.size(), fine);
        QTest::newRow("marker 00") << W::rawFrame(0x00, fine.size(), fine);
        // The body sent is far shorter than announced, so the link has to refuse on the header;
        // waiting for the full length would never end.
        QTest::newRow("length over the bound")
            << W::rawFrame(0xF0, quint32(TcpClient::maxBody + 1), fine);
        // 0xFFFFFFF0 is -16 as a signed number and would slip under a signed comparison with the
        // upper bound.
        QTest::newRow("negative as signed") << W::rawFrame(0xF0, 0xFFFFFFF0u, fine);
        // A small stream announcing an inflated size over the bound.
        QByteArray bomb = qCompress(QByteArray(1000, 'a'));
        // Overwrites the size prefix that qCompress puts in front. The stream itself still holds
        // only 1000 bytes, so the announced size alone must cause the refusal.
        qToBigEndian<quint32>(quint32(TcpClient::maxBody + 1), bomb.data());
        QTest::newRow("announced inflated size over the bound")
            << W::rawFrame(0xF1, quint32(bomb.size()), bomb);
    }

    void reconnectsOnDamagedFrame()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(start());
        QSignalSpy payloads(link.get(), &TcpClient::readyRead);
        QSignalSpy drops(link.get(), &TcpClient::disconnected);
        peer->send(bytes);
        // A second accepted connection shows that the link dropped the first one and came back by
        // itself.
        QTRY_COMPARE(peer->accepted, 2);
        QCOMPARE(drops.count(), 1);
        // The peer may accept before the link has noticed that it is connected.
        QTRY_VERIFY(link->isConnected());
        QCOMPARE(payloads.count(), 0);
        // The new connection reads frames from their start again.
        const QByteArray after = W::message(10, qint8(1));
        peer->send(W::frame(after));
        QTRY_COMPARE(payloads.count(), 1);
        QCOMPARE(payloads.at(0).at(0).toByteArray(), after);
    }

    void sendsKeepAlivesOnlyWhenIdle()
    {
        QVERIFY(start(200, 600000));
        QTest::qWait(1500);
        // Counted where they leave: the peer may read the last one a little later.
        const quint32 idle = link->bytesSent / 5;
        QCOMPARE(link->bytesSent % 5, 0u);
        // A 200 ms period fits seven times into 1500 ms. The range allows for late timers below
        // and one extra above.
        QVERIFY2(idle >= 3 && idle <= 8, qPrintable(QString::number(idle)));
        QTRY_VERIFY(quint32(peer->keepAlives()) >= idle);
        for (const ScriptedPeer::Frame &f : peer->frames)
            QCOMPARE(f.marker, quint8(0xF0));

        // A request in every period: no keep-alive at all.
        link->setTimers(400, 600000);
        // Waits until the peer has read everything sent so far; otherwise a late keep-alive would
        // land in the list after it is cleared.
        QTRY_COMPARE(quint32(peer->rawReceived.size()), link->bytesSent);
        peer->frames.clear();
        QTimer requests;
        connect(&requests, &QTimer::timeout, this,
                [&] { link->sendData(QByteArray("\x07", 1), false); });
        // Sent at once, so the new period begins with a request and not with a wait for the timer.
        link->sendData(QByteArray("\x07", 1), false);
        requests.start(20);
        QTest::qWait(1000);
        requests.stop();
        // Up to 50 requests fit into the second; ten prove that traffic flowed while no keep-alive
        // was sent.
        QTRY_VERIFY(peer->framesWithCode(7).size() >= 10);
        QCOMPARE(peer->keepAlives(), 0);
    }

    void leavesASilentServerWithinOneToTwoWatchdogPeriods()
    {
        QVERIFY(start(600000, 300));
        QTRY_COMPARE_WITH_TIMEOUT(peer->accepted, 2, 3000);
        // With a 300 ms watchdog the link should leave after 300 to 600 ms. The lower limit allows
        // 50 ms of timer slack, the upper one 500 ms for the retry pause and a slow machine.
        const qint64 silentFor = peer->acceptedAtMs.at(1) - peer->acceptedAtMs.at(0);
        QVERIFY2(silentFor >= 250 && silentFor <= 600 + 500,
                 qPrintable(QString::number(silentFor)));
        // The watchdog leaves only a connected link: nothing else happened meanwhile.
        QCOMPARE(link->attempts, 2u);
    }

    void retriesAboutOncePerPauseWithNothingListening()
    {
        // The port is noted before the peer is destroyed, because the link must first fail on it
        // and later find a server there.
        const quint16 port = peer->port();
        peer.reset(); // nothing listens there now
        link->setTimers(600000, 600000);
        link->retryMs = 100;
        link->address = QHostAddress::LocalHost;
        link->port = port;
        link->reConnect();
        // Errors in a row must not stack retries.
        for (int i = 0; i < 5; ++i)
            link->error(QAbstractSocket::ConnectionRefusedError);
        QTest::qWait(1000);
        const quint32 attempts = link->attempts;
        // One attempt per 100 ms gives about ten in a second. If the five errors each scheduled a
        // retry of their own, the count would go well past 13.
        QVERIFY2(attempts >= 3 && attempts <= 13, qPrintable(QString::number(attempts)));

        // Once the server is there, the link comes up and stays: no stray retry drops it.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 3000);
        const quint32 connectedAfter = link->attempts;
        // Four retry pauses: a leftover retry would fire in this time and raise the attempt count.
        QTest::qWait(400);
        QCOMPARE(link->attempts, connectedAfter);
        QVERIFY(link->isConnected());
    }

    void countsWholeFramesAcrossReconnections()
    {
        QVERIFY(start());
        QCOMPARE(link->bytesSent, 0u);
        link->sendData(QByteArray("\x05", 1), false);
        link->sendData(W::message(80, QByteArray(20, 'p')), true);
        QTRY_COMPARE(peer->frames.size(), 2);
        // The bytes the peer really read are the measure, so the compressed frame counts with its
        // size on the wire.
        quint32 sent = quint32(peer->rawReceived.size());
        QCOMPARE(link->bytesSent, sent);
        const QByteArray in1 = W::frame(W::message(6, qint16(525)));
        const QByteArray in2 = W::frame(W::message(8, bodyOf(500, 'q')), true);
        peer->send(in1 + in2 + W::keepAlive());
        QTRY_COMPARE(link->bytesReceived, quint32(in1.size() + in2.size() + 5));

        peer->drop();
        QTRY_COMPARE(peer->accepted, 2);
        QTRY_VERIFY(link->isConnected());
        // Reconnecting must not reset the counter.
        QCOMPARE(link->bytesSent, sent);
        link->sendData(QByteArray("\x07", 1), false);
        // Six bytes: five of header and one of body.
        QTRY_COMPARE(link->bytesSent, sent + 6);
        peer->send(in1);
        QTRY_COMPARE(link->bytesReceived, quint32(2 * in1.size() + in2.size() + 5));
    }

    // Data sent without a connection is discarded, not queued: the counter stays at 0 and nothing
    // reaches the peer once the link is up.
    void dropsDataWhileNotConnected()
    {
        link->sendData(QByteArray("\x07", 1), false);
        QCOMPARE(link->bytesSent, 0u);
        QVERIFY(start());
        QTest::qWait(100);
        QVERIFY(peer->rawReceived.isEmpty());
    }

    // A request written while the server's last push is unacknowledged goes out at once.
    void sendsWithoutNagleDelay()
    {
        QVERIFY(start());
        // The list must be exactly one 1: a second match or a cleared option fails the test.
        QCOMPARE(socketoptions::noDelayOf(peer->port(), socketoptions::Side::Remote),
                 QList<int>{1});
    }
};

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
