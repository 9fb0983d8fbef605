// Many clients at once on a server whose console keeps producing events: operator clients
// over the client link and web clients over WebSocket, most of them following the journal
// and the zone states as the operator program does, some that stop reading. Every follower's
// copy ends equal to the server's, the ones that stop reading are dropped at the output cap
// while the memory stays bounded, and a flood of new connections trips the guard while the
// server goes on serving.
//
// MORV_LOAD_TCP and MORV_LOAD_WEB set the number of clients (100 and 25 here; the full run
// takes 200 and 50), MORV_LOAD_EVENTS the events played (150, 50 a second). A tenth of the
// clients of each kind stop reading.

#include "server/requests/tcpframe.h"
#include "server/service/morvconstants.h"
#include "tests/support/hubrig.h"
#include "tests/support/descriptorsqueeze.h"
#include "tests/support/journalfollower.h"
#include "tests/support/processmemory.h"
#include "tests/support/webtestclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint8 console = 1;
constexpr quint8 device = 1;

// Drops of clients that do not read, as the listeners report them: at the output cap, or (on
// the client link) when none of the waiting output was taken between two watchdog ticks,
// whichever comes first.
QAtomicInt tcpCapDrops;
QAtomicInt webCapDrops;
QAtomicInt acceptFailures;
QtMessageHandler previousHandler = nullptr;

void countCapDrops(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("[TcpServer] Too much unsent data")) ||
        text.startsWith(QLatin1String("[TcpServer] Client does not read")))
        tcpCapDrops.ref();
    else if (text.startsWith(QLatin1String("[WebSocket] Too much unsent data")))
        webCapDrops.ref();
    else if (text.startsWith(QStringLiteral("[TcpServer] Не удается принять подключение")))
        acceptFailures.ref();
    if (previousHandler)
        previousHandler(type, context, text);
}

int envCount(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

template <class... Items>
QByteArray message(quint8 code, const Items &...items)
{
    return TestClient::message(code, items...);
}

// A web client that stops reading: the WebSocket handshake and client frames written by hand
// on a socket with a small window, so that nothing reads the server's frames once it is
// identified (a QWebSocket would give up on a frame it cannot finish reading).
struct StalledWebClient
{
    QTcpSocket socket;

    bool identify(quint16 port, const QString &armId)
    {
        if (!connectWithSmallWindow(socket, port))
            return false;
        socket.write(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n")
                         .arg(port)
                         .toLatin1());
        QByteArray answer;
        if (!pollerrig::waitUntil(
                [&] {
                    answer += socket.readAll();
                    return answer.contains("\r\n\r\n");
                },
                5000) ||
            !answer.startsWith("HTTP/1.1 101"))
            return false;
        send(armId);
        QByteArray reply;
        if (!pollerrig::waitUntil(
                [&] {
                    reply += socket.readAll();
                    return reply.contains("\"ret\":");
                },
                5000))
            return false;
        socket.setReadBufferSize(1);
        return true;
    }

    // One masked text frame.
    void send(const QString &text)
    {
        const QByteArray payload = text.toUtf8();
        QByteArray frame(1, char(0x81));
        if (payload.size() < 126) {
            frame += char(0x80 | payload.size());
        } else {
            frame += char(0x80 | 126);
            frame += char((payload.size() >> 8) & 0xFF);
            frame += char(payload.size() & 0xFF);
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame += char(payload.at(i) ^ mask[i % 4]);
        socket.write(frame);
    }
    bool closed() const { return socket.state() != QAbstractSocket::ConnectedState; }
};

// A web client following the journal's last page ("getEvents" with first -1), keeping each
// pushed event by its number.
struct WebFollower
{
    WebTestClient client;
    QMap<int, QString> events;
    int total = 0;

    void take()
    {
        static const QRegularExpression head(
            QStringLiteral(R"(^\{"funct":"getEvents","pku":\d+,"first":(\d+),"count":(\d+),)"
                           R"("total":(\d+),"ret":\[(.*)\]\}$)"));
        while (!client.received.isEmpty()) {
            const QString text = client.received.takeFirst();
            const QRegularExpressionMatch m = head.match(text);
            if (!m.hasMatch())
                continue;
            const int first = m.captured(1).toInt();
            total = qMax(total, m.captured(3).toInt());
            // Objects hold no braces of their own: split at "},{".
            const QStringList objects = m.captured(4).split(QStringLiteral("},{"));
            for (int i = 0; i < objects.size(); ++i) {
                QString object = objects.at(i);
                if (object.startsWith(QLatin1Char('{')))
                    object.remove(0, 1);
                if (object.endsWith(QLatin1Char('}')))
                    object.chop(1);
                events.insert(first + i, object);
            }
        }
    }
};

} // namespace

class TestHubLoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void manyClientsFollowAndSlowOnesAreDropped();
    void connectionFloodTripsTheGuardAndServingGoesOn();
    void runningOutOfDescriptorsLeavesTheServerServing();

private:
    bool startRig();
    QString connectionLog() const;

    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubLoad::init()
{
    tcpCapDrops.storeRelaxed(0);
    webCapDrops.storeRelaxed(0);
    acceptFailures.storeRelaxed(0);
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(countCapDrops);
    rig = std::make_unique<hubrig::Rig>();
    rig->web = true;
    // Small caps, so that a client that stops reading is dropped within the run.
    rig->tcpMaxUnsent = 128 * 1024;
    rig->webMaxUnsent = 128 * 1024;
}

void TestHubLoad::cleanup()
{
    rig.reset();
}

bool TestHubLoad::startRig()
{
    ConsoleFixture pku(console);
    pku.device(device, 4, 210);
    for (quint8 z = 1; z <= 4; ++z)
        pku.zone(device, z);
    EmuConsole emu = pollerrig::emuConsole(console);
    EmuDevice d;
    d.address = device;
    d.type = 4;
    d.version = 210;
    for (quint8 z = 1; z <= 4; ++z)
        d.zones.insert(z, QByteArray(1, char(24)));
    emu.devices.insert(device, d);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret"))
        .consoles({console});
    if (!rig->start({pku}, {emu}, access, 20, 1000))
        return false;
    return rig->waitPollFinished(console, 15000);
}

QString TestHubLoad::connectionLog() const
{
    QFile f(logPath() + QStringLiteral("/Connections.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestHubLoad::manyClientsFollowAndSlowOnesAreDropped()
{
    const int tcpCount = envCount("MORV_LOAD_TCP", 100);
    const int webCount = envCount("MORV_LOAD_WEB", 25);
    const int eventCount = envCount("MORV_LOAD_EVENTS", 150);
    const int tcpSlow = qMax(1, tcpCount / 10);
    const int webSlow = qMax(1, webCount / 10);
    QVERIFY(startRig());
    const QByteArray digest = AccessFixture::digest(QStringLiteral("secret"));

    std::vector<std::unique_ptr<JournalFollower>> tcp;
    for (int i = 0; i < tcpCount; ++i) {
        tcp.push_back(std::make_unique<JournalFollower>(i, QList<quint8>{console}, i >= tcpSlow));
        QVERIFY2(tcp.back()->login(rig->port(), QStringLiteral("arm-1"), digest),
                 qPrintable(QStringLiteral("client %1").arg(i)));
    }
    const QString armId = QStringLiteral(R"({"funct":"armId","id":"arm-1","pwd":"%1"})")
                              .arg(QString::fromLatin1(digest.toBase64()));
    std::vector<std::unique_ptr<WebFollower>> web;
    for (int i = webSlow; i < webCount; ++i) {
        web.push_back(std::make_unique<WebFollower>());
        WebFollower &w = *web.back();
        QVERIFY(w.client.open(rig->webPort()));
        QCOMPARE(w.client.ask(armId), QStringLiteral(R"({"funct":"armId","ret":true})"));
        w.client.send(QStringLiteral(R"({"funct":"getEvents","pku":1,"first":-1,"count":20})"));
    }
    std::vector<std::unique_ptr<StalledWebClient>> stalled;
    for (int i = 0; i < webSlow; ++i) {
        stalled.push_back(std::make_unique<StalledWebClient>());
        QVERIFY(stalled.back()->identify(rig->webPort(), armId));
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(rig->hub->loggedInSockets.size()), tcpCount, 10000);
    QCOMPARE(int(rig->hub->webIdentifiedSockets.size()), webCount);
    processmemory::resetPeak();
    const qint64 startPeak = processmemory::peakResident();

    // Events on the console's zones, 50 a second: alarms, arming and disarming.
    QList<EmuStep> script;
    for (int i = 1; i <= eventCount; ++i) {
        EmuStep e;
        e.console = console;
        e.event.device = device;
        e.event.unit = quint8(1 + i % 4);
        e.event.code = i % 5 == 0 ? 3 : (i % 2 ? 24 : 109);
        e.event.other1 = quint16(i);
        script.append(e);
        EmuStep w;
        w.kind = EmuStep::Wait;
        w.ms = 20;
        script.append(w);
    }
    rig->site.setScript(script);

    // The slow ones keep asking while the script runs.
    const QByteArray wholeJournal = message(19, qint8(console), qint8(1), qint32(0), qint32(0));
    const QString firstPage =
        QStringLiteral(R"({"funct":"getEvents","pku":1,"first":0,"count":1000})");
    const auto keepAsking = [&] {
        for (auto &c : tcp) {
            if (!c->reading && !c->closed()) {
                for (int k = 0; k < 32; ++k)
                    c->send(wholeJournal);
            }
        }
        for (auto &w : web)
            w->take();
        for (auto &w : stalled) {
            if (!w->closed())
                w->send(firstPage);
        }
        pollerrig::runFor(20);
    };
    QElapsedTimer clock;
    clock.start();
    while (!rig->site.scriptDone() && clock.elapsed() < 120000)
        keepAsking();
    QVERIFY(rig->site.scriptDone());
    const qint64 scriptMs = clock.elapsed();
    // The slow ones go on asking until the cap or the watchdog's look at their output drops them.
    QElapsedTimer dropping;
    dropping.start();
    while ((rig->hub->loggedInSockets.size() > tcpCount - tcpSlow ||
            rig->hub->webIdentifiedSockets.size() > webCount - webSlow) &&
           dropping.elapsed() < 90000)
        keepAsking();
    QCOMPARE(int(rig->hub->loggedInSockets.size()), tcpCount - tcpSlow);
    QCOMPARE(int(rig->hub->webIdentifiedSockets.size()), webCount - webSlow);
    QCOMPARE(tcpCapDrops.loadRelaxed(), tcpSlow);
    QCOMPARE(webCapDrops.loadRelaxed(), webSlow);
    // The last events are acknowledged and pushed.
    QTRY_VERIFY_WITH_TIMEOUT(rig->site.pendingData(console) == 0, 10000);

    ZuvivPKU *pku = rig->pku(console);
    const qint32 events = qint32(pku->events.getCount());
    const qint32 alarms = qint32(pku->alarms.getCount());
    QVERIFY(events >= eventCount);
    for (auto &c : tcp) {
        if (c->reading)
            c->resync();
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(tcp.cbegin(), tcp.cend(),
                                         [&](const auto &c) {
                                             return !c->reading || c->closed() ||
                                                    c->upToDate(console, events, alarms);
                                         }),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(web.cbegin(), web.cend(),
                                         [&](const auto &w) {
                                             w->take();
                                             return w->total == events;
                                         }),
                             30000);

    // Every follower's copy is the server's journal and its zone states.
    const QByteArray serverEvents = pku->events.readBlocks(0, events);
    QList<QByteArray> serverAlarms;
    for (int n = 0; n < alarms; ++n)
        serverAlarms.append(pku->alarms.readBlock(n));
    const QMap<quint16, quint8> serverZones = pku->copyTable(pku->zoneStates);
    const int stride = pku->events.recordSize();
    int pushes = 0;
    for (const auto &c : tcp) {
        if (!c->reading)
            continue;
        QVERIFY2(!c->closed(), "a client that reads was dropped");
        const JournalFollower::Copy &copy = c->copies[console];
        QCOMPARE(c->outOfStep, 0);
        QCOMPARE(c->foreignBlocks, 0);
        QCOMPARE(copy.events.size() * stride, serverEvents.size());
        QCOMPARE(copy.events.join(), serverEvents);
        QCOMPARE(copy.alarms, serverAlarms);
        QCOMPARE(copy.zones, serverZones);
        pushes += c->messages;
    }
    // The web followers against a fresh page of the whole journal.
    WebTestClient probe;
    QVERIFY(probe.open(rig->webPort()));
    QCOMPARE(probe.ask(armId), QStringLiteral(R"({"funct":"armId","ret":true})"));
    WebFollower fresh;
    fresh.client.received.append(
        probe.ask(QStringLiteral(R"({"funct":"getEvents","pku":1,"first":0,"count":1000})")));
    fresh.take();
    QCOMPARE(fresh.events.size(), int(events));
    for (const auto &w : web) {
        QVERIFY2(!w->client.closed, "a web client that reads was dropped");
        QCOMPARE(w->events.size(), fresh.events.size());
        for (auto it = fresh.events.cbegin(); it != fresh.events.cend(); ++it)
            QCOMPARE(w->events.value(it.key()), it.value());
    }

    // The rest are still there.
    QCOMPARE(int(rig->hub->loggedInSockets.size()), tcpCount - tcpSlow);
    QCOMPARE(int(rig->hub->webIdentifiedSockets.size()), webCount - webSlow + 1);
    const qint64 peak = processmemory::peakResident();
    qInfo("clients: %d TCP (%d stopped reading, dropped at the cap %d), %d web (%d stopped "
          "reading, dropped %d); events %d (alarms %d) in %lld ms; messages to TCP followers "
          "%d; peak RSS growth %lld KiB (peak %lld KiB)",
          tcpCount, tcpSlow, tcpCapDrops.loadRelaxed(), webCount, webSlow,
          webCapDrops.loadRelaxed(), int(events), int(alarms), scriptMs, pushes,
          (peak - startPeak) / 1024, peak / 1024);
    // Bounded: the slow ones' backlog is capped at 128 KiB each; everything else is the
    // journal and the clients' copies of it.
    QVERIFY2(peak - startPeak < qint64(512) * 1024 * 1024, "memory grew without bound");
}

void TestHubLoad::connectionFloodTripsTheGuardAndServingGoesOn()
{
    QVERIFY(startRig());
    rig->hub->pendingLimit = 64;
    auto before = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(before);

    // Connections that never say who they are, past the limit of pending ones.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QStringLiteral("127.0.0.1"), rig->port());
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        connectionLog().contains(QStringLiteral("[03] Сработала защита от DoS атаки")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig->hub->pendingSockets.size() < 64, 10000);

    // The logged-in client is served, and new ones log in.
    before->received.clear();
    before->send(message(5));
    QVERIFY(!before->waitFor(6).isEmpty());
    flood.clear();
    auto after = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(after);
    after->send(message(7));
    QVERIFY(!after->waitFor(8).isEmpty());
}

// The CPU time of one thread of this process, read through a descriptor opened beforehand
// (none can be opened while they are exhausted).
class ThreadCpu
{
public:
    explicit ThreadCpu(const QString &name)
    {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toLatin1()) {
                fd = ::open(QFile::encodeName(tasks.filePath(tid + QStringLiteral("/stat"))),
                            O_RDONLY | O_CLOEXEC);
                break;
            }
        }
    }
    ~ThreadCpu()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool valid() const { return fd >= 0; }
    // User and system time in ms; -1 when unreadable.
    qint64 ms() const
    {
        char buffer[1024];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (n <= 0)
            return -1;
        buffer[n] = 0;
        // Fields after the command name, which is in parentheses: utime and stime are the
        // 12th and 13th of them.
        const QList<QByteArray> fields =
            QByteArray(buffer).mid(QByteArray(buffer).lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 /
               ::sysconf(_SC_CLK_TCK);
    }

private:
    int fd = -1;
};

void TestHubLoad::runningOutOfDescriptorsLeavesTheServerServing()
{
    QVERIFY(startRig());
    auto before = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(before);
    // Forty connections from another process, once the limit below is in force.
    DescriptorSqueeze squeeze;
    QVERIFY(squeeze.startClients(rig->port()));
    pollerrig::runFor(200);
    const int pendingBefore = int(rig->hub->pendingSockets.size());
    // The listener's thread: the rest of the process polls the emulated console at full
    // speed anyway.
    const ThreadCpu listenerCpu(QStringLiteral("TcpThread"));
    QVERIFY(listenerCpu.valid());

    QVERIFY(squeeze.squeeze());
    const bool reported =
        pollerrig::waitUntil([] { return acceptFailures.loadRelaxed() > 0; }, 20000);

    // Out of descriptors for a second: the listener does not spin, and the logged-in client
    // is served.
    const qint64 cpuBefore = listenerCpu.ms();
    QElapsedTimer second;
    second.start();
    before->received.clear();
    before->send(message(5));
    const bool answered = !before->waitFor(6, 3000).isEmpty();
    pollerrig::runFor(int(qMax<qint64>(0, 1000 - second.elapsed())));
    const qint64 cpuUsed = listenerCpu.ms() - cpuBefore;
    const qint64 wall = second.elapsed();

    QVERIFY(squeeze.release());
    QVERIFY(reported);
    QVERIFY(answered);
    qInfo("out of descriptors: the listener used %lld ms of CPU in %lld ms", cpuUsed, wall);
    QVERIFY2(cpuUsed >= 0 && cpuUsed < wall / 10,
             qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuUsed)));
    QCOMPARE(acceptFailures.loadRelaxed(), 1);

    // Descriptors free again: the waiting connections are taken and new clients log in.
    QTRY_COMPARE_WITH_TIMEOUT(int(rig->hub->pendingSockets.size()), pendingBefore + 40, 20000);
    auto after = rig->client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    QVERIFY(after);
    QCOMPARE(acceptFailures.loadRelaxed(), 1);
    QVERIFY(squeeze.finishClients());
}

QTEST_GUILESS_MAIN(TestHubLoad)
#include "tst_hubload.moc"
