/*
 * Runs a real TcpThread listener on the loopback address and drives it with plain sockets,
 * checking framing, keep-alives, port retries, connection numbers and the limits on unsent output.
 * Hub starts the listener's thread, and the signals come back queued into lists that the tests
 * poll, so a test has to spin its event loop before it can see a result. Most tests follow one
 * path: start a Hub, take a connection number from connectClient(), write bytes or call TcpThread,
 * then compare the lists, the client's state and the captured log. The log capture is shared by
 * the whole run.
 */
#include "server/requests/tcpframe.h"
#include "server/requests/tcpthread.h"
#include "tests/support/descriptorsqueeze.h"
#include "tests/support/freeport.h"
#include "tests/support/pollerrig.h"
#include "tests/support/processmemory.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using pollerrig::LogCapture;

namespace {

// Spaces are there for the reader and are stripped first: "F0 00000000" gives the five bytes F0 00
// 00 00 00.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds the five bytes in front of a body, the length in little-endian order: header(0xF1, 9) is
// F1 09 00 00 00. Being separate from TcpFrame::encode, it can announce a length that does not
// match what follows.
QByteArray header(quint8 marker, quint32 length)
{
    QByteArray out(1, char(marker));
    char bytes[4];
    qToLittleEndian(length, bytes);
    return out + QByteArray(bytes, 4);
}

// A compressed body that declares `declared` bytes and inflates to `zeros` zero bytes, made
// piecewise so that the test itself never holds the inflated data.
QByteArray zeroBomb(quint32 declared, qint64 zeros)
{
    // The declared size goes in front of the zlib stream in big-endian order, the layout of
    // qCompress, unlike the little-endian length of the frame header.
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(declared, out.data());
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const QByteArray block(1 << 20, '\0');
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    // Feeds the same 1 MiB block again and again. An exact multiple ends on a full block: for 64
    // MiB the 64th pass has left equal to the block size, so it is the last and finishes the
    // stream. With zeros at 0 the loop still runs once, giving a valid empty stream.
    for (qint64 left = zeros; left >= 0; left -= block.size()) {
        const bool last = left <= block.size();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        stream.avail_in = uInt(last ? left : block.size());
        // An output chunk filled to the end may mean that deflate holds more, so it is called
        // again until it leaves room. Stopping earlier would lose compressed bytes.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// The request hub's part: owns the listener's thread, records what the listener reports
// (queued into the test's thread, as the hub receives it) and sends through TcpThread.
class Hub : public QObject
{
public:
    // Port 0 lets the system pick a free port, which port() then tells. Tests shorten the times or
    // lower the limits they are about and leave the rest.
    struct Options
    {
        quint16 port = 0;
        int keepAliveMs = 14000;
        int watchdogMs = 30000;
        int retryMs = 1000;
        qint64 maxUnsent = TcpServer::defaultMaxUnsent;
        qint64 outputBudget = TcpServer::defaultOutputBudget;
    };

    // The settings are written before the thread starts, so they need no locking. TcpThread gets
    // no parent, since an object with a parent cannot be moved to another thread. The lambdas have
    // this Hub as their context and so run in the test's thread: the lists are touched by one
    // thread alone.
    explicit Hub(const Options &options)
    {
        tcp = new TcpThread;
        tcp->listenAddress = QHostAddress(QHostAddress::LocalHost);
        tcp->listenPort = options.port;
        tcp->keepAliveMs = options.keepAliveMs;
        tcp->watchdogMs = options.watchdogMs;
        tcp->retryMs = options.retryMs;
        tcp->maxUnsent = options.maxUnsent;
        tcp->outputBudget = options.outputBudget;
        tcp->moveToThread(&thread);
        connect(&thread, &QThread::started, tcp, &TcpThread::process);
        connect(&thread, &QThread::finished, tcp, &QObject::deleteLater);
        connect(tcp, &TcpThread::newConnection, this, [this](qintptr id) { opened << id; });
        connect(tcp, &TcpThread::delConnection, this, [this](qintptr id) { closed << id; });
        connect(tcp, &TcpThread::readyRead, this,
                [this](qintptr id, const QByteArray &data) { bodies << qMakePair(id, data); });
        thread.start();
    }
    // The thread has to end before the members go, as destroying a running QThread aborts the
    // program. The deleteLater tied to finished() removes the TcpThread while the thread winds up,
    // so nothing is deleted here.
    ~Hub() override
    {
        thread.quit();
        thread.wait();
    }

    // Starts listening; true once the port is bound.
    bool start(int timeoutMs = 5000)
    {
        // The listener appears some time after the thread has started, so it is awaited before
        // startServer() is called. Both waits have the full timeout, so a failing start can take
        // twice timeoutMs.
        if (!pollerrig::waitUntil([this] { return !tcp->listener().isNull(); }, timeoutMs))
            return false;
        tcp->startServer();
        return pollerrig::waitUntil([this] { return port() != 0; }, timeoutMs);
    }
    // Gives 0 both while there is no listener and while the listener is not listening, so tests
    // use 0 as the sign of a port not held.
    quint16 port()
    {
        const QPointer<TcpServer> listener = tcp->listener();
        return listener ? listener->serverPort() : 0;
    }
    // Keeps the order of arrival, so a test can compare the result directly with the bodies it
    // expects.
    QList<QByteArray> bodiesOf(qintptr id) const
    {
        QList<QByteArray> out;
        for (const auto &body : bodies) {
            if (body.first == id)
                out << body.second;
        }
        return out;
    }

    QThread thread;
    // Lives in the other thread and is deleted there when that thread finishes; null it must not
    // be used after the destructor has run.
    TcpThread *tcp = nullptr;
    // The three lists grow for the Hub's whole life: a connection that closes stays in opened and
    // is added to closed as well.
    QList<qintptr> opened;
    QList<qintptr> closed;
    QList<QPair<qintptr, QByteArray>> bodies;
};

// Connects a client and waits until the hub has heard of it; returns its connection number.
qintptr connectClient(Hub &hub, QTcpSocket &client)
{
    // Counted before connecting, so that the wait below ends on this connection's announcement and
    // not on an earlier one.
    const qsizetype before = hub.opened.size();
    client.connectToHost(QHostAddress::LocalHost, hub.port());
    if (!client.waitForConnected(5000))
        return 0;
    // A connected client is not enough: the system completes the handshake on its own, while the
    // number comes with a queued signal. This wait runs the event loop that delivers it.
    if (!pollerrig::waitUntil([&] { return hub.opened.size() > before; }, 5000))
        return 0;
    // The newest entry is this client's as long as no other client is connecting at the same time,
    // so tests connect one after another. The 0 returned above stands for failure.
    return hub.opened.last();
}

// Counts captured critical lines, so a test can demand exactly one and thereby also catch a
// message that repeats.
int criticalCount(const QString &part)
{
    return int(LogCapture::instance().matching('C', part).size());
}

} // namespace

// Each test makes its own Hub, so connection numbers, ports and lists do not carry over from one
// test to the next.
class TestTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cutsFrames_data();
    void cutsFrames();
    void hugeLengthAndInflateBombAllocateNothingLarge();
    void sendsPlainCompressedAndTwoArgumentFrames();
    void silentClientGetsKeepAlivesAndIsDropped();
    void clientSendingKeepAlivesStays();
    void takenPortIsReportedOncePerTextAndRetried();
    void sendForClosedConnectionReachesNobody();
    void stopDropsEveryConnection();
    void clientThatStopsReadingIsDroppedAtTheCap();
    void unsentOutputOfAllClientsHasABudget();
    void runningOutOfDescriptorsIsReportedOnceAndRecovers();
};

void TestTcpServer::initTestCase()
{
    LogCapture::instance().install();
}

// Qt Test calls this before every test and every data row. Without it, a row expecting one
// critical line would also count those of the rows before it.
void TestTcpServer::init()
{
    LogCapture::instance().clear();
}

void TestTcpServer::cutsFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");   // written one by one, apart in time
    QTest::addColumn<QList<QByteArray>>("expected"); // bodies the hub receives, in order
    QTest::addColumn<QString>("critical");           // the critical line, %1 the peer
    QTest::addColumn<bool>("dropped");

    const QByteArray a = TcpFrame::encode("alpha", false);
    const QByteArray b = TcpFrame::encode("bravo-bravo", true);
    const QByteArray c = TcpFrame::encode("c", false);
    QTest::newRow("several frames in one read")
        << QList<QByteArray>{a + b + c} << QList<QByteArray>{"alpha", "bravo-bravo", "c"}
        << QString() << false;
    // Cuts at each inner position. The plain frame of "alpha" has 5 header and 5 body bytes, so
    // the cuts run from 1 to 9 and fall after the marker, inside the length, between header and
    // body, and inside the body.
    for (int at = 1; at < a.size(); ++at) {
        QTest::addRow("plain frame split after byte %d", at)
            << QList<QByteArray>{a.left(at), a.mid(at)} << QList<QByteArray>{"alpha"} << QString()
            << false;
    }
    for (int at = 1; at < b.size(); ++at) {
        QTest::addRow("compressed frame split after byte %d", at)
            << QList<QByteArray>{b.left(at), b.mid(at)} << QList<QByteArray>{"bravo-bravo"}
            << QString() << false;
    }
    // With single bytes the boundary between the two frames also falls between reads, so the
    // leftover state of the first frame must not leak into the second.
    QList<QByteArray> bytes;
    for (char byte : a + b)
        bytes << QByteArray(1, byte);
    QTest::newRow("one byte per read")
        << bytes << QList<QByteArray>{"alpha", "bravo-bravo"} << QString() << false;
    // A length of zero is a keep-alive under either marker. The second one shares its chunk with a
    // real frame, which shows that cutting goes on right behind it.
    QTest::newRow("keep-alives deliver nothing")
        << QList<QByteArray>{hex("F0 00000000"), hex("F1 00000000") + c} << QList<QByteArray>{"c"}
        << QString() << false;
    // The frame before the bad marker is still delivered and the one behind it is not: once the
    // marker is wrong, there is no telling where the next frame begins.
    QTest::newRow("marker F2") << QList<QByteArray>{a + hex("F2 01000000 41") + c}
                               << QList<QByteArray>{"alpha"}
                               << QStringLiteral("[TcpServer] Bad magic bytes, IP: %1") << true;
    QTest::newRow("marker 00") << QList<QByteArray>{hex("00 01000000 41")} << QList<QByteArray>{}
                               << QStringLiteral("[TcpServer] Bad magic bytes, IP: %1") << true;
    // The body is long enough for the size field but holds no zlib stream after it, so it counts
    // as bad data and not as an empty message.
    QTest::newRow("compressed body of four zero bytes")
        << QList<QByteArray>{hex("F1 04000000 00000000")} << QList<QByteArray>{}
        << QStringLiteral("[TcpServer] Bad data, IP: %1") << true;
    // Contrast with the keep-alive row: a marker F1 with length zero is accepted, while an empty
    // message that went through compression drops the connection.
    QTest::newRow("compressed empty message")
        << QList<QByteArray>{TcpFrame::encode(QByteArray(), true)} << QList<QByteArray>{}
        << QStringLiteral("[TcpServer] Bad data, IP: %1") << true;
    // The frame length is right, 4 size bytes and 5 more, and the declared 16 bytes are small, so
    // the failure can come only from inflating: the five bytes do not begin a zlib stream.
    QTest::newRow("damaged compressed body")
        << QList<QByteArray>{header(0xF1, 9) + hex("00000010 0102030405")} << QList<QByteArray>{}
        << QStringLiteral("[TcpServer] Bad data, IP: %1") << true;
    // The cap itself is allowed. The next row goes one byte above it, so the two together fix the
    // comparison exactly.
    QTest::newRow("largest body passes")
        << QList<QByteArray>{TcpFrame::encode(QByteArray(TcpFrame::maxBody, 'm'), false)}
        << QList<QByteArray>{QByteArray(TcpFrame::maxBody, 'm')} << QString() << false;
    // No body is sent at all. The drop therefore has to follow from the header alone, and a
    // listener that waited for the body first would time this row out.
    QTest::newRow("length one above the cap")
        << QList<QByteArray>{header(0xF0, quint32(TcpFrame::maxBody + 1))} << QList<QByteArray>{}
        << QStringLiteral("[TcpServer] Frame too large, IP: %1") << true;
    // Read as a signed 32-bit number this length would be -1 and slip under a "greater than the
    // cap" test.
    QTest::newRow("length FFFFFFFF")
        << QList<QByteArray>{header(0xF0, 0xFFFFFFFFu)} << QList<QByteArray>{}
        << QStringLiteral("[TcpServer] Frame too large, IP: %1") << true;
    // The frame is tiny and inflates to 16 bytes. The declared size alone is above the cap, and
    // that is enough for a drop.
    const QByteArray declaresTooMuch = zeroBomb(quint32(TcpFrame::maxBody + 1), 16);
    QTest::newRow("compressed body declaring more than the cap")
        << QList<QByteArray>{header(0xF1, quint32(declaresTooMuch.size())) + declaresTooMuch}
        << QList<QByteArray>{} << QStringLiteral("[TcpServer] Frame too large, IP: %1") << true;
    // Here the frame length and the declared 1000 bytes both pass, yet the stream holds 64 MiB.
    // The excess shows only during inflation, which has to stop there.
    const QByteArray bomb = zeroBomb(1000, 64LL << 20);
    QTest::newRow("inflate bomb") << QList<QByteArray>{header(0xF1, quint32(bomb.size())) + bomb}
                                  << QList<QByteArray>{}
                                  << QStringLiteral("[TcpServer] Frame too large, IP: %1") << true;
    // The size field says 0 and the stream gives exactly the cap. The whole body must arrive, so a
    // declared size that is too small may not limit the output, and the cap on inflated data
    // includes its last byte.
    const QByteArray exact = zeroBomb(0, TcpFrame::maxBody);
    QTest::newRow("inflates to exactly the cap despite a wrong size field")
        << QList<QByteArray>{header(0xF1, quint32(exact.size())) + exact}
        << QList<QByteArray>{QByteArray(TcpFrame::maxBody, '\0')} << QString() << false;
}

void TestTcpServer::cutsFrames()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QString, critical);
    QFETCH(bool, dropped);

    Hub hub({});
    QVERIFY(hub.start());
    QTcpSocket client;
    const qintptr id = connectClient(hub, client);
    QVERIFY(id != 0);
    // Flushing and pausing keeps the chunks from being merged into one read. A lone chunk needs no
    // pause, and long lists, such as the one with single bytes, get a shorter one to keep the row
    // quick.
    for (const QByteArray &chunk : chunks) {
        client.write(chunk);
        client.flush();
        if (chunks.size() > 1)
            QTest::qWait(chunks.size() > 30 ? 2 : 15);
    }
    if (dropped) {
        // Compares the whole list, so a connection reported closed twice fails too.
        QTRY_COMPARE_WITH_TIMEOUT(hub.closed, QList<qintptr>{id}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(criticalCount(critical.arg(QStringLiteral("127.0.0.1"))), 1);
        QVERIFY(!hub.tcp->isValidSocket(id));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(hub.bodiesOf(id).size(), expected.size(), 5000);
        // The expected number of bodies is in; this pause gives a surplus body or a late drop the
        // time to show up before the checks below.
        QTest::qWait(50);
        // Seen once on a loaded two-core machine, with no critical line: which side closed.
        QVERIFY2(hub.closed.isEmpty(),
                 qPrintable(QStringLiteral("closed %1 of %2; client state %3, error %4 (%5)")
                                .arg(hub.closed.value(0))
                                .arg(id)
                                .arg(int(client.state()))
                                .arg(int(client.error()))
                                .arg(client.errorString())));
        QVERIFY(LogCapture::instance().matching('C', QStringLiteral("[TcpServer]")).isEmpty());
    }
    // Checked for dropped rows as well: bodies cut before the bad frame must have arrived, and
    // nothing from behind it.
    QCOMPARE(hub.bodiesOf(id), expected);
}

void TestTcpServer::hugeLengthAndInflateBombAllocateNothingLarge()
{
    Hub hub({});
    QVERIFY(hub.start());
    // 512 MiB of zeros in about half a megabyte; the size field claims 1 MiB.
    const QByteArray bomb = zeroBomb(quint32(TcpFrame::maxBody), 512LL << 20);
    // Keeps the case meaningful: a bomb larger than the cap would be refused for its frame length,
    // before any inflating.
    QVERIFY(bomb.size() < TcpFrame::maxBody);
    // Three ways to ask for much memory: a stream that inflates to 512 MiB behind acceptable
    // sizes, a frame length just under 2 GiB with 64 KiB of body, and a length of 1 GiB whose
    // first body bytes declare nearly 2 GiB more.
    const QList<QByteArray> attacks = {header(0xF1, quint32(bomb.size())) + bomb,
                                       header(0xF0, 0x7FFFFFFFu) + QByteArray(1 << 16, 'x'),
                                       header(0xF1, 0x40000000u) + hex("7FFFFFFF 789c")};
    for (const QByteArray &attack : attacks) {
        // Reset for each case, so that an earlier peak cannot hide the growth of this one. The
        // test's own arrays are already in memory by now and belong to the starting value.
        processmemory::resetPeak();
        const qint64 before = processmemory::peakResident();
        QTcpSocket client;
        const qintptr id = connectClient(hub, client);
        QVERIFY(id != 0);
        client.write(attack);
        QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(id), 10000);
        const qint64 grown = processmemory::peakResident() - before;
        // The bound of 48 MiB leaves room for buffers and allocator noise, but is far below the
        // 512 MiB, 1 GiB and 2 GiB that the cases ask for.
        QVERIFY2(grown < 48LL * 1024 * 1024, qPrintable(QString::number(grown)));
    }
}

void TestTcpServer::sendsPlainCompressedAndTwoArgumentFrames()
{
    Hub hub({});
    QVERIFY(hub.start());
    QTcpSocket client;
    const qintptr id = connectClient(hub, client);
    QVERIFY(id != 0);
    QCOMPARE(hub.tcp->peerAddress(id), QHostAddress(QHostAddress::LocalHost));

    // The length is given explicitly: one byte 02 and the 13 characters of the text.
    const QByteArray message("\x02hello, client", 14);
    hub.tcp->sendData(id, message, false);
    hub.tcp->sendData(id, message, true);
    hub.tcp->sendData(id, message);
    const QByteArray plain = TcpFrame::encode(message, false);
    const QByteArray compressed = TcpFrame::encode(message, true);
    QCOMPARE(quint8(compressed.at(0)), TcpFrame::markerCompressed);
    // The call without the third argument must give the same bytes as the one with true, so
    // compression is the default. The order of the calls is kept on the wire.
    const QByteArray all = plain + compressed + compressed;
    QByteArray received;
    // The condition is evaluated repeatedly and adds what has come each time, since the three
    // frames may arrive in several pieces.
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= all.size(), 5000);
    QCOMPARE(received, all);
    // The length field starts behind the marker and counts the body without the header, 14 here.
    QCOMPARE(qFromLittleEndian<quint32>(received.constData() + 1), quint32(message.size()));
}

void TestTcpServer::silentClientGetsKeepAlivesAndIsDropped()
{
    // The watchdog is longer than three keep-alive periods, so the client should receive some
    // keep-alives before its own silence ends the connection.
    Hub::Options options;
    options.keepAliveMs = 100;
    options.watchdogMs = 350;
    Hub hub(options);
    QVERIFY(hub.start());
    QTcpSocket client;
    QElapsedTimer clock;
    const qintptr id = connectClient(hub, client);
    clock.start();
    QVERIFY(id != 0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(id), 5000);
    // Taken once the drop has been seen, so it covers the connection's life from the clock's
    // start. A run of 360 ms, for example, allows 360 / 100 + 1 = 4 keep-alives, the extra one for
    // a period begun before the clock.
    const qint64 elapsed = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    // Bytes received before the disconnect stay readable in the socket, so one read at the end
    // collects them.
    received += client.readAll();
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer] Bad keep alive, IP: 127.0.0.1")), 1);
    QVERIFY(received.size() >= TcpFrame::headerSize);
    // A keep-alive is a bare header, so the stream must divide evenly: three of them make 15
    // bytes. A remainder would mean a torn or foreign frame.
    QCOMPARE(received.size() % TcpFrame::headerSize, 0);
    const int keepAlives = int(received.size() / TcpFrame::headerSize);
    QCOMPARE(received, TcpFrame::keepAlive().repeated(keepAlives));
    // One per period of 100 ms, no more.
    QVERIFY2(keepAlives <= elapsed / 100 + 1,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(keepAlives).arg(elapsed)));
}

void TestTcpServer::clientSendingKeepAlivesStays()
{
    Hub::Options options;
    options.keepAliveMs = 100;
    options.watchdogMs = 300;
    Hub hub(options);
    QVERIFY(hub.start());
    QTcpSocket client;
    const qintptr id = connectClient(hub, client);
    QVERIFY(id != 0);
    QElapsedTimer clock;
    clock.start();
    // Runs for five watchdog periods with a keep-alive about every 60 ms, so a watchdog that these
    // frames did not restart would have fired well before the end.
    while (clock.elapsed() < 1500) {
        client.write(TcpFrame::keepAlive());
        client.flush();
        QTest::qWait(60);
    }
    QVERIFY(hub.closed.isEmpty());
    // Keep-alives hold the connection open without being passed on to the hub as messages.
    QVERIFY(hub.bodies.isEmpty());
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    // Falling silent ends it.
    QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(id), 3000);
}

void TestTcpServer::takenPortIsReportedOncePerTextAndRetried()
{
    // Not a port-0 one: the port is let go and taken again, and nobody else may take it between.
    const quint16 port = testports::freeTcpPort();
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, port));
    Hub::Options options;
    options.port = port;
    options.retryMs = 100;
    Hub hub(options);
    // Hub::start() would not do here: it waits for a bound port, and the port is taken on purpose.
    QVERIFY(pollerrig::waitUntil([&] { return !hub.tcp->listener().isNull(); }, 5000));
    hub.tcp->startServer();
    // Stops at the colon, so the match does not depend on the reason that follows it.
    const QString text =
        QStringLiteral("[TcpServer] Не удается создать сервер сетевых подключений на порту %1: ")
            .arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(criticalCount(text), 1, 5000);
    QTest::qWait(600); // about six retries
    QCOMPARE(criticalCount(text), 1);
    QCOMPARE(hub.port(), quint16(0));

    // Nobody calls startServer() again after this, so the port can be gained only through the
    // listener's own retry.
    blocker.close();
    QTRY_COMPARE_WITH_TIMEOUT(hub.port(), port, 5000);
    // The port finally taken closes the episode.
    const QString taken =
        QStringLiteral("[TcpServer] Сервер сетевых подключений создан на порту %1").arg(port);
    QTRY_COMPARE(LogCapture::instance().matching('I', taken).size(), 1);
    QTcpSocket client;
    QVERIFY(connectClient(hub, client) != 0);

    // After a success the same failure is reported again.
    hub.tcp->stopServer();
    // The stop is carried out in the other thread; until the port is really free, the blocker's
    // listen() below would fail.
    QTRY_COMPARE_WITH_TIMEOUT(hub.port(), quint16(0), 5000);
    QVERIFY(blocker.listen(QHostAddress::LocalHost, port));
    hub.tcp->startServer();
    // The count goes from 1 to 2: the success in between ended the silence about a repeated text.
    QTRY_COMPARE_WITH_TIMEOUT(criticalCount(text), 2, 5000);
}

void TestTcpServer::sendForClosedConnectionReachesNobody()
{
    Hub hub({});
    QVERIFY(hub.start());
    // Held by pointer so that the socket can be destroyed completely before the second client
    // connects.
    auto first = std::make_unique<QTcpSocket>();
    const qintptr old = connectClient(hub, *first);
    QVERIFY(old != 0);
    first->close();
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(old), 5000);
    QVERIFY(!hub.tcp->isValidSocket(old));
    QVERIFY(hub.tcp->peerAddress(old).isNull());

    QTcpSocket second;
    const qintptr fresh = connectClient(hub, second);
    QVERIFY(fresh != 0);
    // The system may give the new connection the descriptor just released. Numbers that differ all
    // the same keep late calls for the old connection away from the new one.
    QVERIFY(fresh != old);
    // What the hub still had queued for the closed connection, and its drop.
    hub.tcp->sendData(old, QByteArray("for the old one"), false);
    // Dropping a number that is already gone must do nothing; the state checks at the end would
    // show it if the new connection were hit.
    hub.tcp->deleteSocket(old);
    hub.tcp->sendData(fresh, QByteArray("mine"), false);
    const QByteArray mine = TcpFrame::encode("mine", false);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += second.readAll()).size() >= mine.size(), 5000);
    // The expected bytes are there; the pause and the second read catch any that were meant for
    // the old connection.
    QTest::qWait(50);
    received += second.readAll();
    QCOMPARE(received, mine);
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    QVERIFY(hub.tcp->isValidSocket(fresh));
}

void TestTcpServer::stopDropsEveryConnection()
{
    Hub hub({});
    QVERIFY(hub.start());
    QTcpSocket a, b;
    const qintptr idA = connectClient(hub, a);
    const qintptr idB = connectClient(hub, b);
    QVERIFY(idA != 0 && idB != 0);
    hub.tcp->stopServer();
    QTRY_COMPARE_WITH_TIMEOUT(hub.closed.size(), 2, 5000);
    // Compared as sets, because the order in which the connections are dropped does not matter.
    QCOMPARE(QSet<qintptr>(hub.closed.cbegin(), hub.closed.cend()), (QSet<qintptr>{idA, idB}));
    QTRY_COMPARE_WITH_TIMEOUT(a.state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(hub.start());
    QTcpSocket c;
    const qintptr idC = connectClient(hub, c);
    // Numbering goes on across a stop and a restart, so a number from before the stop cannot come
    // to mean a later connection.
    QVERIFY(idC > idB);
}

void TestTcpServer::clientThatStopsReadingIsDroppedAtTheCap()
{
    Hub::Options options;
    options.maxUnsent = 2 * 1024 * 1024;
    Hub hub(options);
    QVERIFY(hub.start());
    const QByteArray chunk(64 * 1024, 'z');

    // A client that reads keeps up and stays.
    QTcpSocket reader;
    const qintptr readerId = connectClient(hub, reader);
    QVERIFY(readerId != 0);
    qint64 sent = 0;
    qint64 got = 0;
    // Sends 256 chunks of 64 KiB, 16 MiB in all and eight times the cap, so a listener that
    // counted everything sent instead of what is still unsent would drop this client.
    for (int i = 0; i < 256; ++i) {
        hub.tcp->sendData(readerId, chunk, false);
        // The header bytes count too. The wait below lets the client lag by at most 512 KiB before
        // the next send, well below the 2 MiB cap.
        sent += TcpFrame::headerSize + chunk.size();
        QVERIFY(pollerrig::waitUntil(
            [&] { return (got += reader.readAll().size()) >= sent - 512 * 1024; }, 5000));
    }
    QVERIFY(hub.closed.isEmpty());

    // One that stops reading: its socket buffer is kept tiny and nothing is ever read.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // Set before connecting, because the receive buffer determines the window offered in the
    // handshake. A large window would let the system swallow much of the output before any of it
    // counts as unsent.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hub.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const qsizetype before = hub.opened.size();
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(hub.opened.size() > before, 5000);
    const qintptr stuck = hub.opened.last();

    processmemory::resetPeak();
    const qint64 peakBefore = processmemory::peakResident();
    int sends = 0;
    // Each send gets an array of its own; reusing the chunk could share one buffer between the
    // sends and hide the memory they would need. The bound of 4096 sends, 256 MiB, ends the loop
    // if the drop does not come.
    for (; sends < 4096 && !hub.closed.contains(stuck); ++sends) {
        hub.tcp->sendData(stuck, QByteArray(chunk.size(), char(sends)), false);
        // Runs the event loop, without which the closing would not reach the list that the loop
        // condition looks at.
        QTest::qWait(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(stuck), 5000);
    QVERIFY2(sends < 4096, "never dropped");
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer] Too much unsent data, IP: 127.0.0.1")), 1);
    // Further sends for it are discarded.
    for (int i = 0; i < 64; ++i)
        hub.tcp->sendData(stuck, chunk, false);
    QTest::qWait(100);
    // Measured after the further sends as well, so data piling up for a dropped connection would
    // count here.
    const qint64 grown = processmemory::peakResident() - peakBefore;
    QVERIFY2(grown < 64LL * 1024 * 1024, qPrintable(QString::number(grown)));
    ::close(fd);
    // The drop concerns the stuck client alone.
    QVERIFY(!hub.closed.contains(readerId));
}

// A client with a tiny receive buffer that never reads; its connection number.
qintptr connectStuck(Hub &hub, int *fd)
{
    *fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // On failure the result is 0, but a descriptor already opened stays in *fd. Closing it is up
    // to the caller.
    if (*fd < 0)
        return 0;
    const int small = 4096;
    ::setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hub.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const qsizetype before = hub.opened.size();
    if (::connect(*fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return 0;
    if (!pollerrig::waitUntil([&] { return hub.opened.size() > before; }, 5000))
        return 0;
    return hub.opened.last();
}

void TestTcpServer::unsentOutputOfAllClientsHasABudget()
{
    // Each connection alone stays below its cap; together they pass the budget, and the one
    // holding most goes.
    Hub::Options options;
    // Only the common budget is lowered; the limit for a single connection stays at its default.
    options.outputBudget = 4 * 1024 * 1024;
    Hub hub(options);
    QVERIFY(hub.start());
    int fdMost = -1;
    int fdLess = -1;
    const qintptr most = connectStuck(hub, &fdMost);
    const qintptr less = connectStuck(hub, &fdLess);
    QVERIFY(most != 0 && less != 0);
    QTcpSocket reader;
    const qintptr readerId = connectClient(hub, reader);
    QVERIFY(readerId != 0);
    const QByteArray chunk(64 * 1024, 'z');
    // The system takes some of each (its buffers grow as it likes): what stays unsent counts.
    // The first comes to hold 2.5 MiB unsent, then the second fills up to the budget.
    const QPointer<TcpServer> listener = hub.tcp->listener();
    // The product is 2.5 MiB. The pause after each send lets the listener write what the system
    // accepts, so that the total reflects what is left over.
    for (int i = 0; i < 400 && listener->totalUnsent() < 5 * 512 * 1024; ++i) {
        hub.tcp->sendData(most, chunk, false);
        QTest::qWait(5);
    }
    const qint64 first = listener->totalUnsent();
    QVERIFY(first >= 5 * 512 * 1024);
    QVERIFY(hub.closed.isEmpty());
    // Sends go to the second client, but the first is expected to close. With 2.5 MiB held by the
    // first, about 1.5 MiB from the second passes the 4 MiB budget, and the first still holds
    // more.
    for (int i = 0; i < 400 && !hub.closed.contains(most); ++i) {
        hub.tcp->sendData(less, chunk, false);
        QTest::qWait(5);
    }
    qInfo("unsent of the first: %lld KiB", first / 1024);
    QVERIFY(hub.closed.contains(most));
    QCOMPARE(criticalCount(QStringLiteral("[TcpServer] Too much unsent data, IP: 127.0.0.1")), 1);
    // The dropped connection's output must leave the total as well: what remains is the second
    // client's, around 1.5 MiB.
    QTRY_VERIFY_WITH_TIMEOUT(listener->totalUnsent() <= 2 * 1024 * 1024, 5000);
    // The others keep their output, and a client that reads gets its own.
    hub.tcp->sendData(readerId, chunk, false);
    QByteArray got;
    // The 5 is the frame header in front of the chunk.
    QTRY_VERIFY_WITH_TIMEOUT((got += reader.readAll()).size() >= chunk.size() + 5, 5000);
    QTest::qWait(100);
    QVERIFY(!hub.closed.contains(less));
    QVERIFY(!hub.closed.contains(readerId));
    ::close(fdMost);
    ::close(fdLess);
}

void TestTcpServer::runningOutOfDescriptorsIsReportedOnceAndRecovers()
{
    Hub hub({});
    QVERIFY(hub.start());
    // Forty clients in another process, connecting once the limit below is in force.
    DescriptorSqueeze squeeze;
    QVERIFY(squeeze.startClients(hub.port()));
    QVERIFY(squeeze.squeeze());
    const QString text = QStringLiteral("[TcpServer] Не удается принять подключение");
    // Generous: under the sanitizers on a loaded machine the forty connects can take seconds.
    const bool reported = pollerrig::waitUntil([&] { return criticalCount(text) > 0; }, 20000);
    QTest::qWait(700); // several pauses with the limit still in force
    // The limit is lifted before the outcome of the wait is checked. A failed check returns from
    // the test at once and would otherwise skip this.
    QVERIFY(squeeze.release());
    QVERIFY(reported);
    QCOMPARE(criticalCount(text), 1);
    // Clients that could not be accepted under the limit are not lost: all forty must be announced
    // after the release.
    QTRY_COMPARE_WITH_TIMEOUT(hub.opened.size(), 40, 20000);
    QTest::qWait(100);
    // Counted again after the recovery, since accepting the waiting clients must not bring the
    // message back.
    QCOMPARE(criticalCount(text), 1);
    QVERIFY(squeeze.finishClients());
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
