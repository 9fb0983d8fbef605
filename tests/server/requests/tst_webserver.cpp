/*
 * Runs a WebSocket server on a thread of its own and drives it from the test's thread through the
 * Hub fixture. A test builds a Hub, calls start() and, where a listener is expected, waits for a
 * nonzero port before it connects a Qt, Python or raw socket client. What the server reports comes
 * back as queued signals that Hub appends to its lists, so a test sees nothing new until its own
 * event loop runs. Connection numbers count from 1 within a Hub, which is why tests can compare
 * with 1, 2 and 3. Log lines are captured for the whole process and cleared before each test, so
 * they can be counted.
 */
#include "server/requests/webthread.h"
#include "tests/support/freeport.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testcertificates.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using pollerrig::LogCapture;

namespace {

// initTestCase() probes this same interpreter for the websockets module, so what it finds there
// holds for the peers that runPeer() starts.
const QString python = QStringLiteral("/usr/bin/python3");
// A port for Hub: any free one the system picks when the server binds.
constexpr int anyPort = -1;

// What a test changes of the server's limits beside the cap.
struct Limits
{
    // Two tests raise this to 64 MiB, because they queue 80 texts of 64 KiB, 5 MiB in all, for a
    // client that does not read at first.
    qint64 outputBudget = WebServer::defaultOutputBudget;
    // Longer than the longest single wait in these tests (20 s). The watchdog test lowers it to
    // 300 ms to see it act.
    int watchdogMs = 30000;
};

// The request hub's part: owns the web thread and records what the server reports, queued
// into the test's thread as the hub receives it.
class Hub : public QObject
{
public:
    // The settings are written before thread.start(), while no other thread uses web yet. A
    // setting added later belongs above that call too.
    Hub(int port, bool tls = false, const QString &certificates = QString(),
        qint64 maxUnsent = WebServer::defaultMaxUnsent, const Limits &limits = Limits())
    {
        // Made without a parent, because Qt refuses to move an object that has one to another
        // thread. The finished connection below frees it instead.
        web = new WebThread;
        web->listenAddress = QHostAddress(QHostAddress::LocalHost);
        // The clamp and the flag keep two cases apart that both end up with port 0: Hub(0) gives
        // port 0 with anyPort false, Hub(anyPort) gives port 0 with anyPort true. Without the
        // clamp, -1 would turn into port 65535.
        web->port = quint16(std::max(port, 0));
        web->anyPort = port == anyPort;
        web->tls = tls;
        web->certificateFolder = certificates;
        // Short, so that a wait of 300 or 500 ms covers several attempts to listen.
        web->retryMs = 100;
        web->maxUnsent = maxUnsent;
        web->outputBudget = limits.outputBudget;
        web->watchdogMs = limits.watchdogMs;
        // From here on web belongs to the new thread, so process(), started by the signal below,
        // runs there and not in the test's thread.
        web->moveToThread(&thread);
        connect(&thread, &QThread::started, web, &WebThread::process);
        // Qt still carries out deferred deletes of a thread's objects after its loop has stopped,
        // so web is destroyed in its own thread.
        connect(&thread, &QThread::finished, web, &QObject::deleteLater);
        // With this as the context, the lambdas run in Hub's thread. The lists therefore need no
        // lock, but they grow only while that thread's event loop turns.
        connect(web, &WebThread::newConnection, this, [this](qintptr id) { opened << id; });
        connect(web, &WebThread::delConnection, this, [this](qintptr id) { closed << id; });
        connect(web, &WebThread::frameReceivedText, this,
                [this](qintptr id, const QString &text) { texts << qMakePair(id, text); });
        connect(web, &WebThread::frameReceivedBinary, this,
                [this](qintptr id, const QByteArray &data) { binaries << qMakePair(id, data); });
        thread.start();
    }
    ~Hub() override
    {
        // quit() ends the loop, and wait() returns once the thread is done. After that nothing on
        // the other thread can report into the lists, which are destroyed next.
        thread.quit();
        thread.wait();
    }

    // Asks the server to listen; true once it exists (not that it listens).
    bool start()
    {
        // The server object appears some time after thread.start(), so it is polled for. A false
        // return means that it did not appear within 5 s.
        if (!pollerrig::waitUntil([this] { return !web->server().isNull(); }, 5000))
            return false;
        web->startServer();
        return true;
    }
    quint16 port()
    {
        // Held through a QPointer, which turns null when the server is destroyed. Callers get 0
        // both for no server and for one that does not listen, and use it as "not listening".
        const QPointer<WebServer> server = web->server();
        return server ? server->serverPort() : 0;
    }

    QThread thread;
    // Valid from the constructor until the destructor ends the thread. Tests call its methods
    // straight from their own thread.
    WebThread *web = nullptr;
    // In order of arrival. A number stays here after its connection closes, so opened.at(0) keeps
    // its meaning through a test.
    QList<qintptr> opened;
    QList<qintptr> closed;
    QList<QPair<qintptr, QString>> texts;
    QList<QPair<qintptr, QByteArray>> binaries;
};

// Opens an in-process client and waits until the hub has its number.
qintptr openClient(Hub &hub, QWebSocket &client)
{
    // Taken before open(), so that numbers of earlier clients are not mistaken for the new one:
    // with two already listed, the wait ends at the third.
    const qsizetype before = hub.opened.size();
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(hub.port())));
    if (!pollerrig::waitUntil([&] { return hub.opened.size() > before; }, 5000))
        return 0;
    // The hub can have its number before the client has read the handshake's answer, so the
    // client's side is waited for as well. A text sent before that would not go out. Either
    // timeout gives 0, which no test expects as a number.
    if (!pollerrig::waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; },
                              5000))
        return 0;
    // Right as long as clients are opened one after the other, which this function's waiting
    // ensures for its callers.
    return hub.opened.last();
}

// Runs a Python peer while this thread's event loop keeps serving; returns its output.
QString runPeer(const QString &script, const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess peer;
    // With -c the script's own arguments begin at sys.argv[1], in the order given here.
    peer.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
    if (!peer.waitForStarted(5000))
        return QStringLiteral("not started");
    // The lambdas that answer the peer run in this thread. A plain blocking wait would leave its
    // message unanswered until its own 5 s limit struck. The state is looked at afterwards, so the
    // result of the wait is not needed.
    pollerrig::waitUntil([&] { return peer.state() == QProcess::NotRunning; }, timeoutMs);
    if (peer.state() != QProcess::NotRunning) {
        // The killed process is waited for, so that no running child is left when the QProcess
        // goes out of scope.
        peer.kill();
        peer.waitForFinished();
        return QStringLiteral("timed out");
    }
    const QString error = QString::fromUtf8(peer.readAllStandardError()).trimmed();
    // Errors go to the test's log and not into the result, so a caller compares with what the
    // script printed on standard output.
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    // Trimming takes off the newline that print adds, which lets callers compare the whole output
    // exactly.
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

// Checks the server's certificate against the given CA and prints either the negotiated version
// with the reply, or "failed" with the exception's class. Its own limits of 5 s for opening and 5
// s for the reply add up to less than runPeer's 20 s, so the script gets to print its verdict
// before it is killed.
const QString tlsPeer =
    QStringLiteral("import asyncio,ssl,sys,websockets\n"
                   "async def main():\n"
                   "    port,ca,mode=sys.argv[1],sys.argv[2],sys.argv[3]\n"
                   "    ctx=ssl.create_default_context(cafile=ca)\n"
                   "    if mode=='tls12':\n"
                   "        ctx.maximum_version=ssl.TLSVersion.TLSv1_2\n"
                   "    try:\n"
                   "        async with "
                   "websockets.connect('wss://127.0.0.1:%s'%port,ssl=ctx,open_timeout=5) as ws:\n"
                   "            version=ws.transport.get_extra_info('ssl_object').version()\n"
                   "            await ws.send('hello')\n"
                   "            reply=await asyncio.wait_for(ws.recv(),5)\n"
                   "            print(version,reply)\n"
                   "    except Exception as e:\n"
                   "        print('failed',type(e).__name__)\n"
                   "asyncio.run(main())\n");

// max_size=None lifts the peer's limit on what it receives, so the limit that shows is the
// server's. Sending and receiving share one try, because the close may surface in either. The
// close code is printed for the test to compare.
const QString bigMessagePeer = QStringLiteral(
    "import asyncio,sys,websockets\n"
    "async def main():\n"
    "    async with websockets.connect('ws://127.0.0.1:%s'%sys.argv[1],max_size=None) as ws:\n"
    "        try:\n"
    "            # The server may close while the message is still being sent.\n"
    "            await ws.send('x'*int(sys.argv[2]))\n"
    "            reply=await asyncio.wait_for(ws.recv(),5)\n"
    "            print('answered',reply)\n"
    "        except websockets.ConnectionClosed as e:\n"
    "            print('closed',e.code)\n"
    "asyncio.run(main())\n");

// A web client on a plain blocking socket with a small receive window, for a thread of its
// own or the test's: completes the handshake, sends texts and reads at a pace, or not at all.
class RawWebClient
{
public:
    ~RawWebClient()
    {
        // fd stays -1 until open() has made a socket, so a client that was never opened closes
        // nothing.
        if (fd >= 0)
            ::close(fd);
    }
    bool open(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), as the window offered to the server follows from this buffer. With
        // a small one the server's output soon piles up on its own side, which the tests need.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return false;
        // Makes recv() give up after 50 ms without data. Without it readFor() would hang on a
        // silent connection and overrun the time it was given.
        timeval wait{0, 50 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const QByteArray handshake = QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                    "Sec-WebSocket-Version: 13\r\n\r\n")
                                         .arg(port)
                                         .toLatin1();
        // True means that the request went out whole, not that it was accepted. Callers wait for
        // hub.opened for that, and the server's answer is read later as the first bytes counted by
        // readFor().
        return ::send(fd, handshake.constData(), size_t(handshake.size()), 0) ==
               ssize_t(handshake.size());
    }
    // One short masked text frame.
    bool send(const QByteArray &text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        frame.append(char(0x80 | text.size()));
        const char mask[4] = {1, 2, 3, 4};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text.at(i) ^ mask[i % 4]));
        return ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) ==
               ssize_t(frame.size());
    }
    // Reads for the time at most bytesPerSecond; the bytes read in all, -1 once closed.
    qint64 readFor(int ms, qint64 bytesPerSecond)
    {
        // Blocks the calling thread for the given time, so a caller in the test's thread has to
        // run its event loop between calls to see what Hub reports.
        QElapsedTimer t;
        t.start();
        // read counts over the connection's whole life, while the pace starts afresh with each
        // call. base separates the two.
        const qint64 base = read;
        while (t.elapsed() < ms && read >= 0) {
            // What the pace permits up to now, less what this call has already read, at most one
            // buffer. At 400000 bytes a second, 10 ms into the call 4000 bytes are permitted; if
            // 3000 have been read, the next recv() asks for 1000.
            const qint64 allowed = qMin<qint64>(8192, bytesPerSecond * t.elapsed() / 1000 -
                                                          (read - base));
            // Also the case on the first pass, when no time has gone by yet. The short sleep keeps
            // the loop from spinning.
            if (allowed <= 0) {
                ::usleep(2000);
                continue;
            }
            char buffer[8192];
            const ssize_t n = ::recv(fd, buffer, size_t(allowed), 0);
            // A timeout or an interrupted call leaves the count as it is and the loop goes on. An
            // orderly close (0) or another error sets it to -1, which ends this loop and makes
            // later calls return -1 at once.
            if (n > 0)
                read += n;
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                read = -1;
        }
        return read;
    }

    int fd = -1;
    // Counts from the first byte after connecting, so the answer to the handshake is included. -1
    // marks a closed connection.
    qint64 read = 0;
};

} // namespace

// The certificates are made once for the whole run and afterwards only read or copied, so tests
// and data rows do not depend on each other's order.
class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void framesGoWhereTheyShould();
    void numbersRunOnAfterAClose();
    void restartDropsEveryConnection();
    void portZeroListensToNothingSilently();
    void takenPortIsReportedOnceAndRetried();
    void pythonPeerSpeaksTls13();
    void tls12OnlyClientIsRefused();
    void unusableCertificateMeansNoListener_data();
    void unusableCertificateMeansNoListener();
    void oversizedMessageClosesTheConnection();
    void clientThatStopsReadingIsDroppedAtTheCap();
    void clientThatTakesNoneOfItsOutputIsDroppedByTheWatchdog();
    void outputBelowAThresholdIsReportedOnceTaken();

private:
    // A QTemporaryDir removes its folder when destroyed, so the three are members and last as long
    // as the tests that use the files.
    QTemporaryDir made;              // openssl output
    QTemporaryDir certificates;      // server-crt.pem and server-key.pem, as the server reads them
    QTemporaryDir otherCertificates; // the same from another CA
    // Its CA certificate is the one the Python peer is told to trust.
    TestCertificates ownTls;
    // Supplies a well-formed key that does not belong to the certificate in ownTls.
    TestCertificates otherTls;
};

void TestWebServer::initTestCase()
{
    // Comes first, so that lines logged from here on are captured.
    LogCapture::instance().install();
    QVERIFY(made.isValid() && certificates.isValid() && otherCertificates.isValid());
    const QString crt = QStringLiteral("server-crt.pem");
    const QString key = QStringLiteral("server-key.pem");
    // The order matters: the pair has to be made before it can be placed. Both pairs get the same
    // file names in different folders.
    QVERIFY2(ownTls.make(made.path(), QStringLiteral("own"), TestCertificates::Key::Rsa) &&
                 ownTls.placeServerPair(certificates.path(), crt, key),
             qPrintable(ownTls.error));
    QVERIFY2(otherTls.make(made.path(), QStringLiteral("other"), TestCertificates::Key::Rsa) &&
                 otherTls.placeServerPair(otherCertificates.path(), crt, key),
             qPrintable(otherTls.error));
    // A missing module fails the run here with a clear message, rather than as strange output in
    // the tests that start a peer.
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import websockets")});
    QVERIFY(probe.waitForFinished(10000));
    QVERIFY2(probe.exitCode() == 0, "python3-websockets is missing");
}

void TestWebServer::init()
{
    LogCapture::instance().clear();
}

void TestWebServer::framesGoWhereTheyShould()
{
    Hub hub(anyPort);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    QWebSocket client;
    const qintptr id = openClient(hub, client);
    QCOMPARE(id, qintptr(1));
    QCOMPARE(hub.web->peerAddress(id), QHostAddress(QHostAddress::LocalHost));
    // A number that was not given out yields a null address.
    QVERIFY(hub.web->peerAddress(2).isNull());

    // The empty text and the empty binary message go first. Frames of one connection arrive in
    // order, so once "cccc" is there, three texts and one binary in the lists prove that the empty
    // ones were not reported.
    client.sendTextMessage(QString());
    client.sendBinaryMessage(QByteArray());
    client.sendBinaryMessage(QByteArray("\x01\x02", 2));
    // Splits the 12 characters below into three frames of 4. The hub is expected to get them as
    // three texts, so it is told of frames and not of whole messages.
    client.setOutgoingFrameSize(4);
    client.sendTextMessage(QStringLiteral("aaaabbbbcccc"));
    QTRY_COMPARE(hub.texts.size(), 3);
    QCOMPARE(hub.texts.at(0), qMakePair(id, QStringLiteral("aaaa")));
    QCOMPARE(hub.texts.at(1), qMakePair(id, QStringLiteral("bbbb")));
    QCOMPARE(hub.texts.at(2), qMakePair(id, QStringLiteral("cccc")));
    QCOMPARE(hub.binaries.size(), 1);
    QCOMPARE(hub.binaries.at(0), qMakePair(id, QByteArray("\x01\x02", 2)));

    QStringList replies;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { replies << text; });
    hub.web->sendData(id, QStringLiteral("{\"funct\":\"x\"}"));
    QTRY_COMPARE(replies, QStringList{QStringLiteral("{\"funct\":\"x\"}")});
    // The empty frames did not cost the client its connection either.
    QVERIFY(hub.closed.isEmpty());
}

void TestWebServer::numbersRunOnAfterAClose()
{
    Hub hub(anyPort);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    // On the heap, so that it can be destroyed in the middle of the test while the other two stay
    // connected.
    auto first = std::make_unique<QWebSocket>();
    QWebSocket second, third;
    QCOMPARE(openClient(hub, *first), qintptr(1));
    QCOMPARE(openClient(hub, second), qintptr(2));
    first->close();
    // The close must have reached the hub before the third client comes, otherwise its getting 3
    // would not show that a freed number stays unused.
    QTRY_COMPARE(hub.closed, QList<qintptr>{1});
    first.reset();
    QCOMPARE(openClient(hub, third), qintptr(3));

    // A text the hub still had for number 1 reaches nobody; 3 gets its own.
    QStringList toSecond, toThird;
    connect(&second, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { toSecond << text; });
    connect(&third, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { toThird << text; });
    // Both calls name a connection that is gone. They must do nothing: no text to another client
    // and no second entry in closed.
    hub.web->sendData(1, QStringLiteral("stale"));
    hub.web->deleteSocket(1);
    hub.web->sendData(3, QStringLiteral("fresh"));
    QTRY_COMPARE(toThird, QStringList{QStringLiteral("fresh")});
    // "fresh" travels on another connection than the one watched here, so its arrival alone does
    // not prove that nothing is on its way to second.
    QTest::qWait(50);
    QVERIFY(toSecond.isEmpty());
    QCOMPARE(hub.closed, QList<qintptr>{1});
    QVERIFY(hub.web->peerAddress(1).isNull());
}

void TestWebServer::restartDropsEveryConnection()
{
    Hub hub(anyPort);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    QWebSocket a, b;
    QCOMPARE(openClient(hub, a), qintptr(1));
    QCOMPARE(openClient(hub, b), qintptr(2));
    // Starting again while clients are connected drops them and listens anew, but the numbering
    // carries on: the next client gets 3, not 1.
    hub.web->startServer();
    QTRY_COMPARE(hub.closed, (QList<qintptr>{1, 2}));
    QTRY_COMPARE(a.state(), QAbstractSocket::UnconnectedState);
    // openClient() asks for the port again, so the new listener need not have the old one's port.
    QTRY_VERIFY(hub.port() != 0);
    QWebSocket c;
    QCOMPARE(openClient(hub, c), qintptr(3));
}

void TestWebServer::portZeroListensToNothingSilently()
{
    // A literal 0 and not anyPort: this is the setting for a server that shall not listen.
    Hub hub(0);
    QVERIFY(hub.start());
    // There is no event to wait for, so the test gives the server three retry intervals to do
    // something wrong.
    QTest::qWait(300);
    QCOMPARE(hub.port(), quint16(0));
    QVERIFY(LogCapture::instance().matching('C', QStringLiteral("[WebSocket]")).isEmpty());
}

void TestWebServer::takenPortIsReportedOnceAndRetried()
{
    const quint16 port = testports::freeTcpPort(); // let go below: nobody else may take it
    QTcpServer blocker;
    // Holds the same address and port that the hub is about to ask for.
    QVERIFY(blocker.listen(QHostAddress::LocalHost, port));
    Hub hub(port);
    QVERIFY(hub.start());
    // Ends after the colon, so the test does not depend on the reason that follows.
    const QString text =
        QStringLiteral("[WebSocket] Не удается создать сервер сетевых подключений на порту %1: ")
            .arg(port);
    QTRY_COMPARE(LogCapture::instance().matching('C', text).size(), 1);
    // About five more attempts fall into this time at 100 ms apart. The count has to stay at 1, so
    // repeated failures are not logged again.
    QTest::qWait(500);
    QCOMPARE(LogCapture::instance().matching('C', text).size(), 1);
    // Nothing restarts the server from here. It has to take the port by its own retry.
    blocker.close();
    QTRY_COMPARE(hub.port(), port);
    const QString taken =
        QStringLiteral("[WebSocket] Сервер сетевых подключений создан на порту %1").arg(port);
    QTRY_COMPARE(LogCapture::instance().matching('I', taken).size(), 1);
}

void TestWebServer::pythonPeerSpeaksTls13()
{
    Hub hub(anyPort, true, certificates.path());
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    // The answer is sent from the test's thread while runPeer() keeps its loop turning. web is the
    // sender and goes with hub, so the reference to hub does not outlive it.
    connect(hub.web, &WebThread::frameReceivedText, this, [&](qintptr id, const QString &text) {
        if (text == QStringLiteral("hello"))
            hub.web->sendData(id, QStringLiteral("world"));
    });
    // This mode leaves the peer's TLS settings alone, so the printed version is the one that both
    // sides settled on.
    const QString output = runPeer(
        tlsPeer, {QString::number(hub.port()), ownTls.caCertificate, QStringLiteral("tls13")});
    QCOMPARE(output, QStringLiteral("TLSv1.3 world"));
    QCOMPARE(hub.opened, QList<qintptr>{1});
    QTRY_COMPARE(hub.closed, QList<qintptr>{1});
}

void TestWebServer::tls12OnlyClientIsRefused()
{
    Hub hub(anyPort, true, certificates.path());
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    const QString output = runPeer(
        tlsPeer, {QString::number(hub.port()), ownTls.caCertificate, QStringLiteral("tls12")});
    // Which exception the peer raises is left open; that it failed is what counts.
    QVERIFY2(output.startsWith(QStringLiteral("failed")), qPrintable(output));
    // Leaves time for a late report. A refused TLS handshake must not use up a connection number.
    QTest::qWait(100);
    QVERIFY(hub.opened.isEmpty());
    QVERIFY(hub.texts.isEmpty());
}

void TestWebServer::unusableCertificateMeansNoListener_data()
{
    QTest::addColumn<QString>("certificate"); // file copied as server-crt.pem; empty: none
    QTest::addColumn<QString>("key");         // file copied as server-key.pem; empty: none
    const QString own = certificates.path();
    const QString other = otherCertificates.path();
    QTest::newRow("missing key") << own + "/server-crt.pem" << QString();
    QTest::newRow("missing certificate") << QString() << own + "/server-key.pem";
    // This row and the next put an existing file into the wrong role, so loading has to fail on
    // the content and not on a missing file.
    QTest::newRow("certificate is not PEM") << own + "/server-key.pem" << own + "/server-key.pem";
    QTest::newRow("key is not a key") << own + "/server-crt.pem" << own + "/server-crt.pem";
    // Both files are fine by themselves. It takes a comparison of the two to find the mismatch.
    QTest::newRow("key of another certificate")
        << own + "/server-crt.pem" << other + "/server-key.pem";
}

void TestWebServer::unusableCertificateMeansNoListener()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QTemporaryDir folder;
    // An empty cell in the row leaves the file out of the folder.
    if (!certificate.isEmpty())
        QVERIFY(QFile::copy(certificate, folder.filePath(QStringLiteral("server-crt.pem"))));
    if (!key.isEmpty())
        QVERIFY(QFile::copy(key, folder.filePath(QStringLiteral("server-key.pem"))));
    // A fixed port instead of anyPort, because the probe below needs to know which port must be
    // closed.
    const quint16 port = testports::freeTcpPort();
    Hub hub(port, true, folder.path());
    QVERIFY(hub.start());
    QTest::qWait(300);
    QCOMPARE(hub.port(), quint16(0));
    // One line although 300 ms leave room for several retries.
    QCOMPARE(LogCapture::instance()
                 .matching('C', QStringLiteral(
                                    "[WebSocket] Не удается загрузить сертификат или ключ TLS: "))
                 .size(),
             1);
    // Checks from outside what port() says from inside. A refused connection and one that stays
    // unanswered for a second both count as no listener.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(1000));
}

void TestWebServer::oversizedMessageClosesTheConnection()
{
    Hub hub(anyPort);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    connect(hub.web, &WebThread::frameReceivedText, this,
            [&](qintptr id, const QString &) { hub.web->sendData(id, QStringLiteral("taken")); });
    // 1 << 20 is 1048576 characters and has to be answered; 2 << 20 is 2097152 and has to be
    // refused. The server's limit is thus pinned between the two. 1009 is the WebSocket close code
    // for a message that is too big.
    QCOMPARE(runPeer(bigMessagePeer, {QString::number(hub.port()), QString::number(1 << 20)}),
             QStringLiteral("answered taken"));
    QCOMPARE(hub.texts.size(), 1);
    QCOMPARE(runPeer(bigMessagePeer, {QString::number(hub.port()), QString::number(2 << 20)}),
             QStringLiteral("closed 1009"));
    QTRY_COMPARE(hub.closed, (QList<qintptr>{1, 2}));
    // Still the one text of the first peer: nothing of the refused message reached the hub.
    QCOMPARE(hub.texts.size(), 1);
}

void TestWebServer::clientThatStopsReadingIsDroppedAtTheCap()
{
    // The cap of 2 MiB equals 32 of the texts sent below.
    Hub hub(anyPort, false, QString(), 2 * 1024 * 1024);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);

    // A client that completes its handshake and then never reads, with a tiny buffer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hub.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    const QByteArray handshake = QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\n\r\n")
                                     .arg(hub.port())
                                     .toLatin1();
    QCOMPARE(::send(fd, handshake.constData(), size_t(handshake.size()), 0),
             ssize_t(handshake.size()));
    QTRY_COMPARE(hub.opened, QList<qintptr>{1});

    // The system's buffers take some of the output before it counts as unsent, so the drop may
    // come later than the 32nd text. 1024 texts, 64 MiB, are the point at which the test gives up.
    const QString text(64 * 1024, QLatin1Char('w'));
    int sends = 0;
    for (; sends < 1024 && !hub.closed.contains(1); ++sends) {
        hub.web->sendData(1, text);
        // Lets the queued close report reach hub.closed, which the loop's condition reads.
        QTest::qWait(1);
    }
    QTRY_COMPARE(hub.closed, QList<qintptr>{1});
    QVERIFY2(sends < 1024, "never dropped");
    QCOMPARE(LogCapture::instance()
                 .matching('C', QStringLiteral("[WebSocket] Too much unsent data, IP: 127.0.0.1"))
                 .size(),
             1);
    ::close(fd);
}

void TestWebServer::clientThatTakesNoneOfItsOutputIsDroppedByTheWatchdog()
{
    Limits limits;
    // Far shorter than the 2.6 s that the slow reader needs for its texts, so that client shows
    // that slow progress is not taken for none.
    limits.watchdogMs = 300;
    limits.outputBudget = 64 * 1024 * 1024;
    Hub hub(anyPort, false, QString(), WebServer::defaultMaxUnsent, limits);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    // One reads nothing; the other reads slowly (400 KB/s, in the test's thread). What the
    // system's buffers take first does not count: the one that reads nothing gets more than
    // they hold.
    RawWebClient stuck;
    QVERIFY(stuck.open(hub.port()));
    // Waited for before the second client connects, so that opened.at(0) is surely the stuck one
    // and opened.at(1) the slow one.
    QTRY_COMPARE(hub.opened.size(), 1);
    RawWebClient slow;
    QVERIFY(slow.open(hub.port()));
    QTRY_COMPARE(hub.opened.size(), 2);
    const QString text(64 * 1024, QLatin1Char('w'));
    // 80 texts make 5 MiB for the stuck client, the 16 below 1 MiB for the slow one.
    for (int i = 0; i < 80; ++i)
        hub.web->sendData(hub.opened.at(0), text);
    for (int i = 0; i < 16; ++i)
        hub.web->sendData(hub.opened.at(1), text);
    QElapsedTimer clock;
    clock.start();
    // The bound is 1048640 bytes, about 2.6 s of reading at 400000 bytes a second. The 8 s end the
    // loop if the server stalls.
    while (clock.elapsed() < 8000 && slow.read >= 0 && slow.read < 16 * (64 * 1024 + 4)) {
        slow.readFor(50, 400000);
        // readFor() blocked this thread for 50 ms; the hub's reports get in here.
        QCoreApplication::processEvents();
    }
    qInfo("after %lld ms: the slow reader took %lld bytes; dropped: %s", clock.elapsed(),
          slow.read, qPrintable(QString::number(hub.closed.size())));
    QTRY_VERIFY_WITH_TIMEOUT(hub.closed.contains(hub.opened.at(0)), 3000);
    // The counterpart of the check above: this client had output waiting for many watchdog periods
    // and kept its connection because it went on reading.
    QVERIFY(!hub.closed.contains(hub.opened.at(1)));
    // Its texts after the handshake's answer.
    QVERIFY(slow.read > 16 * (64 * 1024 + 4));
    QCOMPARE(LogCapture::instance()
                 .matching('C', QStringLiteral("[WebSocket] Client does not read, IP: 127.0.0.1"))
                 .size(),
             1);
}

void TestWebServer::outputBelowAThresholdIsReportedOnceTaken()
{
    // The hub holds a web client's further requests while more than its reply window is
    // unsent, and goes on when told that it is below again.
    Limits limits;
    limits.outputBudget = 64 * 1024 * 1024;
    Hub hub(anyPort, false, QString(), WebServer::defaultMaxUnsent, limits);
    QVERIFY(hub.start());
    QTRY_VERIFY(hub.port() != 0);
    int drained = 0;
    // Counts reports, since the test wants exactly one for the threshold it asks about.
    connect(hub.web, &WebThread::drained, this, [&](qintptr) { ++drained; });
    RawWebClient client;
    QVERIFY(client.open(hub.port()));
    QTRY_COMPARE(hub.opened.size(), 1);
    const qintptr id = hub.opened.first();
    // Nothing is queued yet, so the answer comes at once and no signal is due.
    QCOMPARE(hub.web->whenBelow(id, 256 * 1024), WebServer::Drain::Drained);
    // More than the system's buffers take (4 MiB), unread.
    const QString text(64 * 1024, QLatin1Char('w'));
    for (int i = 0; i < 80; ++i)
        hub.web->sendData(id, text);
    // Retried, because the texts are handled on the other thread and it takes a moment until more
    // than 256 KiB are unsent. The answer Waiting also arms the report that the rest of the test
    // waits for.
    QTRY_COMPARE(hub.web->whenBelow(id, 256 * 1024), WebServer::Drain::Waiting);
    pollerrig::runFor(300);
    // The client has read nothing so far, so a report by now would be wrong.
    QCOMPARE(drained, 0);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && drained == 0 && client.read >= 0) {
        // The pace is set so high that it hardly slows the reading. The short slices let the
        // report in between.
        client.readFor(20, 100LL * 1024 * 1024);
        QCoreApplication::processEvents();
    }
    // One report, even if the retried question above was put several times.
    QCOMPARE(drained, 1);
    QCOMPARE(hub.web->whenBelow(id, 256 * 1024), WebServer::Drain::Drained);
    // The next number was not given out, which is told apart from a client whose output has
    // drained.
    QCOMPARE(hub.web->whenBelow(id + 1, 256 * 1024), WebServer::Drain::Gone);
    QVERIFY(hub.closed.isEmpty());
}

// Supplies the application object and thus the event loop that queued reports need in this thread,
// without a GUI.
QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
