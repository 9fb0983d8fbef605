/*
 * Runs a CanalLocalServer on a real local socket and talks to it as client programs do. A client's
 * bytes are cut into frames and passed by canal number to the ServerLink registered for it, whose
 * sendData signal carries answers back to one connection; canal 0 carries the sets of canals each
 * side announces. Server, clients and most links share the test's thread, so the server moves only
 * while a wait runs the event loop. The later tests cover the socket file itself: its mode, its
 * owner, what happens when the name is taken, and which users may connect.
 */
#include "server/polling/zuvivskd.h"
#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"
#include "server/requests/canallocalserver.h"
#include "server/requests/canalname.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/pollerrig.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using pollerrig::LogCapture;

namespace {

// A program of this machine on the canal link: a local socket and the frames it received.
class CanalClient
{
public:
    // Connecting succeeds once the system has queued the connection, so a blocking wait works here
    // although the server in the same thread has not accepted it yet.
    bool connectTo(const QString &name)
    {
        socket.connectToServer(name);
        return socket.waitForConnected(5000);
    }
    // The flush hands the bytes to the system at once, so calls with pauses between them arrive as
    // separate pieces.
    void send(quint8 canal, const QByteArray &payload)
    {
        socket.write(CanalFrame::encode(canal, payload));
        socket.flush();
    }
    // Announces which canals this client wants. The set travels on canal 0, and each call sends
    // the complete set, not a change to the former one.
    void subscribe(const QSet<quint8> &canals)
    {
        CanalControl control;
        control.canals = canals;
        send(0, control.toBytes());
    }
    // Frames received so far, taken from the socket.
    QList<CanalFrame> &frames()
    {
        // An unfinished frame stays in the buffer until a later call brings its rest. Frames are
        // collected for the client's whole life, so index 0 is the server's first canal set and
        // answers start at index 1.
        buffer += socket.readAll();
        CanalFrame frame;
        while (CanalFrame::takeFrame(buffer, &frame) == CanalFrame::Take::Complete)
            received << frame;
        return received;
    }
    // Waits for at least this many frames since the connection began. Where an extra frame would
    // be an error, the test compares the size as well.
    bool waitForFrames(int count)
    {
        return pollerrig::waitUntil([&] { return frames().size() >= count; }, 5000);
    }

    QLocalSocket socket;
    QByteArray buffer;
    QList<CanalFrame> received;
};

// Gives the canals of a canal set frame. For any other frame it returns {0xFF}, which no test
// expects, so the comparison fails instead of passing by chance.
QSet<quint8> canalSetOf(const CanalFrame &frame)
{
    CanalControl control;
    if (frame.canal != 0 || !CanalControl::fromBytes(frame.payload, &control) ||
        control.type != CanalControl::typeCanals)
        return {0xFF};
    return control.canals;
}

// Reads the server's own log. A missing file gives an empty string, so checks that a text is
// present fail and checks that it is absent pass.
QString readLog()
{
    QFile file(logPath() + QStringLiteral("/CanalLocalServer.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The link signals checked here carry the connection number as their first argument.
qintptr idOf(const QSignalSpy &spy, int at)
{
    return spy.at(at).at(0).value<qintptr>();
}

} // namespace

class TestCanalLocalServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nameIsDigestOfTheProgramFolder();
    void newClientGetsTheCanalSetFirst();
    void canalSetsIntroduceClientsToEndpoints();
    void framesReachTheirCanal();
    void damagedFramesDropTheConnection_data();
    void damagedFramesDropTheConnection();
    void laterEndpointIsAnnouncedAndIntroduced();
    void refusedRegistrationsChangeNothing();
    void connectionNumbersAreNeverReused();
    void socketFileHasOwnerOrGroupMode();
    void foreignFileAtTheNameIsKeptAndRetried();
    void liveServersSocketIsNeverReplacedNorRemoved();
    void otherUsersAreRefused_data();
    void otherUsersAreRefused();
    void accessKeyServiceAnswersOnCanal3();

private:
    void startServer();

    // Its path is random for each run, so the socket name made from it does not collide with that
    // of another server on the machine.
    QTemporaryDir folder;
    std::unique_ptr<CanalLocalServer> server;
    std::unique_ptr<ServerLink> link1;
    std::unique_ptr<ServerLink> link3;
};

// Runs once, before init(). The program folder is set here and the log capture installed, while
// init() only clears what was captured.
void TestCanalLocalServer::initTestCase()
{
    QVERIFY(folder.isValid());
    setProgramFolder(folder.path());
    LogCapture::instance().install();
}

// Prepares a fresh server for each test but does not start it, so a test can first set a group or
// occupy the name. The old log is deleted because some tests count the lines in it.
void TestCanalLocalServer::init()
{
    LogCapture::instance().clear();
    QFile::remove(logPath() + QStringLiteral("/CanalLocalServer.log"));
    server = std::make_unique<CanalLocalServer>();
    // Short enough for several retries to fit into the waits of 350 and 500 ms below.
    server->retryMs = 100;
    server->setName(canalServerName(folder.path()));
    server->log.open(QStringLiteral("CanalLocalServer.log"));
    server->log.write(QStringLiteral("===================="));
    link1 = std::make_unique<ServerLink>();
    link3 = std::make_unique<ServerLink>();
}

// The server goes first, because it was given plain pointers to the links, which must outlive it.
void TestCanalLocalServer::cleanup()
{
    server.reset();
    link1.reset();
    link3.reset();
}

// Listens first and then registers canals 1 and 3. Tests that use it therefore expect {1, 3} as
// the first canal set.
void TestCanalLocalServer::startServer()
{
    server->reStartServer();
    QVERIFY(server->isListening());
    server->registerLink(link1.get(), 1);
    server->registerLink(link3.get(), 3);
}

// The fixed text pins the way the name is made: client programs that work it out from the folder
// would no longer find the server if it changed. The 68 characters also fit a socket address,
// which has 108 bytes for the path on Linux: "/tmp/" and the name take 73.
void TestCanalLocalServer::nameIsDigestOfTheProgramFolder()
{
    QCOMPARE(
        canalServerName(QStringLiteral("/opt/morv")),
        QStringLiteral("db6ecfec77f3c2374cd48609c15655445afe86745c371f76c0a8fa93b3dcdb80a1db"));
    QCOMPARE(canalServerName(folder.path()).size(), 68);
    QVERIFY(canalServerName(QStringLiteral("/opt/morv2")) !=
            canalServerName(QStringLiteral("/opt/morv")));
    QCOMPARE(canalSocketPath(QStringLiteral("dbxdb")),
             QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/dbxdb"));
}

// The client sends nothing, so the frame shows that the server speaks first. Numbers start at 1
// for each new server, hence the <1> in the log.
void TestCanalLocalServer::newClientGetsTheCanalSetFirst()
{
    startServer();
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    QCOMPARE(client.frames().size(), 1);
    QCOMPARE(canalSetOf(client.frames().at(0)), (QSet<quint8>{1, 3}));
    QVERIFY(readLog().contains(QStringLiteral("Подключение установлено: <1>.")));
}

// An endpoint hears of a client when a set names its canal for the first time. Sending {3} again
// tells nobody, {1, 3} tells only canal 1, and an empty set raises no new signal.
void TestCanalLocalServer::canalSetsIntroduceClientsToEndpoints()
{
    startServer();
    QSignalSpy new1(link1.get(), &ServerLink::newConnection);
    QSignalSpy new3(link3.get(), &ServerLink::newConnection);
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    const qintptr id = server->connections().value(0);

    client.subscribe({3});
    QTRY_COMPARE(new3.size(), 1);
    QCOMPARE(idOf(new3, 0), id);
    client.subscribe({3});
    // There is no signal to wait for when nothing should happen, so a short wait gives a wrong
    // second one time to appear.
    QTest::qWait(50);
    QCOMPARE(new3.size(), 1);
    client.subscribe({1, 3});
    QTRY_COMPARE(new1.size(), 1);
    QCOMPARE(idOf(new1, 0), id);
    client.subscribe({});
    QTest::qWait(50);
    QCOMPARE(new1.size(), 1);
    QCOMPARE(new3.size(), 1);
    // The server never answers a canal set.
    QCOMPARE(client.frames().size(), 1);
}

void TestCanalLocalServer::framesReachTheirCanal()
{
    startServer();
    QSignalSpy read1(link1.get(), &ServerLink::readyRead);
    QSignalSpy read3(link3.get(), &ServerLink::readyRead);
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));

    // No canal set sent: frames still reach the endpoint. Length 1 is an empty payload; two
    // frames in one write come in order; a frame split across writes comes once complete.
    client.send(3, QByteArray());
    QTRY_COMPARE(read3.size(), 1);
    QCOMPARE(read3.at(0).at(1).toByteArray(), QByteArray());
    client.socket.write(CanalFrame::encode(3, "one") + CanalFrame::encode(1, "two"));
    // Waiting for canal 1 is enough: "one" stands before "two" in the same write, so canal 3 has
    // already been served.
    QTRY_COMPARE(read1.size(), 1);
    QCOMPARE(read3.at(1).at(1).toByteArray(), QByteArray("one"));
    QCOMPARE(read1.at(0).at(1).toByteArray(), QByteArray("two"));
    const QByteArray split = CanalFrame::encode(3, "three");
    client.socket.write(split.left(4));
    client.socket.flush();
    QTest::qWait(30);
    client.socket.write(split.mid(4, 3));
    client.socket.flush();
    QTest::qWait(30);
    // Marker, length and canal byte have arrived by now, 7 bytes in all, but no payload, so
    // nothing may be delivered yet.
    QCOMPARE(read3.size(), 2);
    client.socket.write(split.mid(7));
    QTRY_COMPARE(read3.size(), 3);
    QCOMPARE(read3.at(2).at(1).toByteArray(), QByteArray("three"));
    // A negative length skips its header; a canal without endpoint is discarded.
    client.socket.write(QByteArray::fromHex("bffaffffffff") + CanalFrame::encode(9, "lost") +
                        CanalFrame::encode(3, "four"));
    // The arrival of "four" shows that the skipped header and the frame for canal 9 neither closed
    // the connection nor shifted the stream.
    QTRY_COMPARE(read3.size(), 4);
    QCOMPARE(read3.at(3).at(1).toByteArray(), QByteArray("four"));

    // The endpoint's answer goes back on its canal to that client only.
    emit link3->sendData(read3.at(3).at(0).value<qintptr>(), QByteArray("answer"));
    QVERIFY(client.waitForFrames(2));
    QCOMPARE(client.frames().at(1).canal, quint8(3));
    QCOMPARE(client.frames().at(1).payload, QByteArray("answer"));
    QCOMPARE(client.socket.state(), QLocalSocket::ConnectedState);
}

void TestCanalLocalServer::damagedFramesDropTheConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bad marker") << QByteArray::fromHex("bffb0100000003");
    // A valid frame follows the damage. CanalFrame alone could go on reading, but the server gives
    // up the connection, so this frame must not reach canal 3.
    QTest::newRow("length 0") << QByteArray::fromHex("bffa00000000") + CanalFrame::encode(3, "x");
    // The length is 0x01000001 = 16777217, one more than 16 MiB. Only one byte follows, so the
    // server has to decide from the header without waiting for the rest.
    QTest::newRow("length above 16 MiB") << QByteArray::fromHex("bffa01000001") + "x";
}

void TestCanalLocalServer::damagedFramesDropTheConnection()
{
    QFETCH(QByteArray, bytes);
    startServer();
    QSignalSpy del1(link1.get(), &ServerLink::delConnection);
    QSignalSpy del3(link3.get(), &ServerLink::delConnection);
    QSignalSpy read3(link3.get(), &ServerLink::readyRead);
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    const qintptr id = server->connections().value(0);
    client.socket.write(bytes);
    // The client never sent a canal set, yet both endpoints are told that it is gone.
    QTRY_COMPARE(del1.size(), 1);
    QCOMPARE(del3.size(), 1);
    QCOMPARE(idOf(del1, 0), id);
    QCOMPARE(idOf(del3, 0), id);
    QCOMPARE(read3.size(), 0);
    QTRY_COMPARE(client.socket.state(), QLocalSocket::UnconnectedState);
    const QString log = readLog();
    // Matching from the bracket requires a prefix before the message, hence > 0 and not >= 0. The
    // second search starts at the first hit, so the damage must be logged before the
    // disconnection.
    const qsizetype damaged = log.indexOf(QStringLiteral("] Данные повреждены: <%1>.\n").arg(id));
    QVERIFY2(damaged > 0, qPrintable(log));
    QVERIFY(log.indexOf(QStringLiteral("] Отключение: %1.\n").arg(id), damaged) > damaged);
}

// The client asks for canal 5 before anyone serves it. The server must remember that wish,
// introduce the client when the endpoint is registered, and send the enlarged set to clients
// already connected.
void TestCanalLocalServer::laterEndpointIsAnnouncedAndIntroduced()
{
    startServer();
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    const qintptr id = server->connections().value(0);
    client.subscribe({5});
    // Lets the server read the client's set before the endpoint appears.
    QTest::qWait(30);
    ServerLink link5;
    QSignalSpy new5(&link5, &ServerLink::newConnection);
    server->registerLink(&link5, 5);
    // Compared without waiting: in the same thread the introduction happens inside registerLink().
    QCOMPARE(new5.size(), 1);
    QCOMPARE(idOf(new5, 0), id);
    QVERIFY(client.waitForFrames(2));
    QCOMPARE(canalSetOf(client.frames().at(1)), (QSet<quint8>{1, 3, 5}));
}

void TestCanalLocalServer::refusedRegistrationsChangeNothing()
{
    startServer();
    ServerLink link0;
    // Canal 0 belongs to the canal sets, so it cannot be given to an endpoint.
    server->registerLink(&link0, 0);
    server->registerLink(link1.get(), 7); // already serves canal 1
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    QCOMPARE(canalSetOf(client.frames().at(0)), (QSet<quint8>{1, 3}));

    // An endpoint registered from another thread waits until the canal server has taken it,
    // and its sends wait until the frame is written.
    QThread other;
    ServerLink link4;
    // From here on, calls through link4 run in the other thread. The server's share of the work is
    // done while this thread waits for frames.
    link4.moveToThread(&other);
    other.start();
    QMetaObject::invokeMethod(&link4, [&] { server->registerLink(&link4, 4); });
    QVERIFY(client.waitForFrames(2));
    QCOMPARE(canalSetOf(client.frames().at(1)), (QSet<quint8>{1, 3, 4}));
    const qintptr id = server->connections().value(0);
    QMetaObject::invokeMethod(&link4, [&] { emit link4.sendData(id, "from afar"); });
    QVERIFY(client.waitForFrames(3));
    QCOMPARE(client.frames().at(2).canal, quint8(4));
    QCOMPARE(client.frames().at(2).payload, QByteArray("from afar"));
    QThread *here = thread();
    // An object can only be moved away by the thread it lives in, so link4 itself has to run this.
    // The blocking call waits for the earlier calls to finish, and it must come before quit(),
    // while that thread still handles events.
    QMetaObject::invokeMethod(
        &link4, [&] { link4.moveToThread(here); }, Qt::BlockingQueuedConnection);
    other.quit();
    other.wait();
}

// Services answer by number and may do so after the client has left. If a number were given out
// again, such a late answer would reach a stranger.
void TestCanalLocalServer::connectionNumbersAreNeverReused()
{
    startServer();
    QSignalSpy new3(link3.get(), &ServerLink::newConnection);
    QSignalSpy read3(link3.get(), &ServerLink::readyRead);
    auto first = std::make_unique<CanalClient>();
    QVERIFY(first->connectTo(server->serverName()));
    QVERIFY(first->waitForFrames(1));
    const qintptr old = server->connections().value(0);
    first.reset();
    // The server has to notice the closing first; otherwise the first connection could still be
    // listed when the second is looked up.
    QTRY_VERIFY(server->connections().isEmpty());
    CanalClient second;
    QVERIFY(second.connectTo(server->serverName()));
    QVERIFY(second.waitForFrames(1));
    const qintptr fresh = server->connections().value(0);
    QVERIFY(fresh > old);
    // An answer the service still had for the closed connection reaches nobody.
    emit link3->sendData(old, "stale");
    emit link3->sendData(fresh, "fresh");
    QVERIFY(second.waitForFrames(2));
    QTest::qWait(30);
    QCOMPARE(second.frames().size(), 2);
    QCOMPARE(second.frames().at(1).payload, QByteArray("fresh"));
}

// Without an access group only the owner may use the socket file, 0600. With one, the file belongs
// to that group and has mode 0660. Stopping the server removes the file.
void TestCanalLocalServer::socketFileHasOwnerOrGroupMode()
{
    startServer();
    const QByteArray path = QFile::encodeName(server->socketPath());
    struct stat info
    {
    };
    // lstat() looks at the name itself, so a symbolic link there would not pass as a socket.
    QCOMPARE(::lstat(path.constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_uid, ::getuid());
    server->stopServer();
    QVERIFY(!QFileInfo::exists(server->socketPath()));

    const group *nogroup = ::getgrnam("nogroup");
    if (!nogroup)
        QSKIP("no group \"nogroup\" on this system");
    // The group is set before the restart because the socket file is created anew there.
    server->setAccessGroup(QStringLiteral("nogroup"));
    server->reStartServer();
    QVERIFY(server->isListening());
    QCOMPARE(::lstat(path.constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0660));
    QCOMPARE(info.st_gid, nogroup->gr_gid);
}

void TestCanalLocalServer::foreignFileAtTheNameIsKeptAndRetried()
{
    const QString path = canalSocketPath(server->serverName());
    {
        QFile foreign(path);
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("not a socket");
    }
    server->reStartServer();
    QVERIFY(!server->isListening());
    // At 100 ms per retry this leaves time for about five attempts.
    QTest::qWait(500); // several retries
    QVERIFY(!server->isListening());
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not a socket"));
    const QString text = QStringLiteral("Не удается создать сервер локальных подключений");
    // The message appears once for the whole series of failures, in the program's log and in the
    // server's own, however many retries follow.
    QCOMPARE(LogCapture::instance().matching('C', text).size(), 1);
    QCOMPARE(readLog().count(text), 1);

    // Once it is gone the retry succeeds.
    QVERIFY(QFile::remove(path));
    // Nobody restarts the server here; its own retry has to find the name free.
    QTRY_VERIFY(server->isListening());
    server.reset();
    QVERIFY(!QFileInfo::exists(path));

    // A socket left behind by a killed run of the same user is taken over.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));
    // The server was destroyed above, so a new one with new links is needed before it can start.
    init();
    startServer();
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
}

// A running server is told apart from a leftover socket: the second server must neither take the
// name over nor, when destroyed, remove a file it did not create.
void TestCanalLocalServer::liveServersSocketIsNeverReplacedNorRemoved()
{
    startServer();
    const QString path = canalSocketPath(server->serverName());
    struct stat before
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

    // A second server of the same name tries, is refused once in its log, and retries.
    auto second = std::make_unique<CanalLocalServer>();
    second->retryMs = 100;
    second->setName(server->serverName());
    second->reStartServer();
    QVERIFY(!second->isListening());
    // Time for about three retries, which must all leave the file alone and log nothing more.
    QTest::qWait(350); // several retries
    QVERIFY(!second->isListening());
    const QString text = QStringLiteral("занят работающим сервером");
    QCOMPARE(LogCapture::instance().matching('C', text).size(), 1);
    second.reset();

    struct stat after
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
    // The same inode number shows that the file was not deleted and made again under the same
    // name.
    QCOMPARE(after.st_ino, before.st_ino);
    // The first one is still reached at the name, and still removes its own socket.
    CanalClient client;
    QVERIFY(client.connectTo(server->serverName()));
    QVERIFY(client.waitForFrames(1));
    server.reset();
    QVERIFY(!QFileInfo::exists(path));
}

// Access is decided twice, by the mode of the socket file and by the user and group of the
// connected process. The outcome is the line printed by the peer: "refused 13" is EACCES from
// connect, and "received 0" means that it connected but was cut off before any byte.
void TestCanalLocalServer::otherUsersAreRefused_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("openToAll"); // the file made 0666 behind the server's back
    QTest::addColumn<QString>("outcome");

    QTest::newRow("owner only: the file mode refuses") << QString() << false << "refused 13";
    QTest::newRow("file opened to all: the credentials refuse")
        << QString() << true << "received 0";
    // The file is opened to all so that the connection gets past the mode 0660 and the server's
    // own check has to refuse it.
    QTest::newRow("group of another user: the credentials refuse")
        << QStringLiteral("root") << true << "received 0";
    // The peer runs with group nogroup, so both the file mode and the server's check let it in.
    QTest::newRow("group nogroup admits nobody")
        << QStringLiteral("nogroup") << false << "received canal set";
}

void TestCanalLocalServer::otherUsersAreRefused()
{
    QFETCH(QString, group);
    QFETCH(bool, openToAll);
    QFETCH(QString, outcome);
    if (::geteuid() != 0)
        QSKIP("switching to user nobody needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is missing");

    server->setAccessGroup(group);
    startServer();
    // Done after the start, because the server sets the mode when it creates the file.
    if (openToAll)
        QCOMPARE(::chmod(QFile::encodeName(server->socketPath()).constData(), 0666), 0);
    QSignalSpy new3(link3.get(), &ServerLink::newConnection);

    // The peer: a program of user nobody (group nogroup) that connects, announces canal 3 and
    // reports what it got.
    const QString script = QStringLiteral(
        "import socket,sys,struct\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
        "try:\n"
        "    s.connect(sys.argv[1])\n"
        "except OSError as e:\n"
        "    print('refused',e.errno); sys.exit(0)\n"
        "s.settimeout(5)\n"
        "data=b''\n"
        "try:\n"
        "    while len(data)<7:\n"
        "        d=s.recv(4096)\n"
        "        if not d: break\n"
        "        data+=d\n"
        "except OSError: pass\n"
        "if len(data)>=7 and data[:2]==b'\\xbf\\xfa' and data[6]==0:\n"
        "    "
        "s.sendall(b'\\xbf\\xfa'+struct.pack('<i',7)+b'\\x00\\x03'+struct.pack('>I',1)+b'\\x03')\n"
        "    print('received canal set')\n"
        "else:\n"
        "    print('received',len(data))\n");
    // The canal set sent by the script has length 7: the canal byte 0, one byte 3, a four-byte
    // count of 1 and the canal number 3. Extra groups are cleared, so only the group given here
    // can admit the peer.
    QProcess peer;
    peer.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                QStringLiteral("-c"), script, server->socketPath()});
    QVERIFY(peer.waitForStarted(5000));
    // The canal server lives in this thread: wait with the event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QProcess::NotRunning, 15000);
    QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()).trimmed(), outcome);

    const QString log = readLog();
    // A refused peer is logged with its user number and must never be logged as connected.
    if (outcome == QStringLiteral("received 0")) {
        QVERIFY2(log.contains(QStringLiteral("Подключение отклонено: <")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("uid 65534")));
        QVERIFY(!log.contains(QStringLiteral("Подключение установлено")));
    } else if (outcome == QStringLiteral("received canal set")) {
        // An admitted peer of another user is introduced to its endpoint like any other client.
        QTRY_COMPARE(new3.size(), 1);
    }
    if (outcome != QStringLiteral("received canal set"))
        QCOMPARE(new3.size(), 0);
}

// Puts the real service on canal 3 in place of a bare link and checks that it serves one client at
// a time. It registers the links itself, because startServer() would give canal 3 to link3.
void TestCanalLocalServer::accessKeyServiceAnswersOnCanal3()
{
    server->reStartServer();
    QVERIFY(server->isListening());
    ZuvivSKD skd;
    server->registerLink(link1.get(), 1);
    server->registerLink(&skd.localLink, 3);

    // The request is a single byte, the message code.
    auto stopRequest = [] {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << qint8(ZuvivSKD::MsgStop);
        return payload;
    };
    // Reads code, accepted flag and reason in the order they were written. The stream status is
    // checked last, so an answer that is too short counts as wrong.
    auto authResult = [](const CanalFrame &frame, bool *accepted, qint8 *reason) {
        QDataStream in(frame.payload);
        qint8 code = 0;
        in >> code >> *accepted >> *reason;
        return frame.canal == 3 && code == ZuvivSKD::MsgAuthResult &&
               in.status() == QDataStream::Ok;
    };

    CanalClient first;
    QVERIFY(first.connectTo(server->serverName()));
    QVERIFY(first.waitForFrames(1));
    QCOMPARE(canalSetOf(first.frames().at(0)), (QSet<quint8>{1, 3}));
    first.subscribe({3});
    first.send(3, stopRequest());
    QVERIFY(first.waitForFrames(2));
    bool accepted = false;
    qint8 reason = -1;
    QVERIFY(authResult(first.frames().at(1), &accepted, &reason));
    QVERIFY(accepted);
    QCOMPARE(reason, qint8(ZuvivSKD::AuthAccepted));

    CanalClient second;
    QVERIFY(second.connectTo(server->serverName()));
    QVERIFY(second.waitForFrames(1));
    second.subscribe({3});
    second.send(3, stopRequest());
    // The busy answer does not end the connection: the same client asks again below without
    // connecting or announcing its canals anew.
    QVERIFY(second.waitForFrames(2));
    QVERIFY(authResult(second.frames().at(1), &accepted, &reason));
    QVERIFY(!accepted);
    QCOMPARE(reason, qint8(ZuvivSKD::AuthBusy));

    // When the first one leaves, the service is free for the second.
    first.socket.disconnectFromServer();
    // Waits until the server has noticed the departure; a request sent earlier could still find
    // the service taken.
    QTRY_COMPARE(server->connections().size(), 1);
    second.send(3, stopRequest());
    // The three frames are the canal set, the busy answer and now the accepted one.
    QVERIFY(second.waitForFrames(3));
    QVERIFY(authResult(second.frames().at(2), &accepted, &reason));
    QVERIFY(accepted);
    QCOMPARE(reason, qint8(ZuvivSKD::AuthAccepted));
}

// Provides an application object without a display; sockets, timers and queued calls between
// threads need its event loop.
QTEST_GUILESS_MAIN(TestCanalLocalServer)
#include "tst_canallocalserver.moc"
