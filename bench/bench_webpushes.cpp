// Pushes of the request hub to operator clients over TCP and web clients over WebSocket at
// once: zone changes at a steady rate (latency per link, completeness), a web client that
// stops reading while whole-console changes are pushed (dropped at the output cap, memory,
// the others served), and event journal followers while events arrive (CPU of the hub's
// thread).

#include "server/journal/zuvivevents.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/service/openfileslimit.h"
#include "server/requests/tcpframe.h"
#include "server/requests/tcpserver.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webserver.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"
#include "bench/benchrig.h"
#include "tests/support/accesswriter.h"
#include "tests/support/processmemory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace benchrig;

// The password as "armId" carries it: base64 of the SHA-1 digest, so 20 bytes become 28
// characters.
QString webPwd(const char *password)
{
    return QString::fromLatin1(digest(password).toBase64());
}

// One web client: identifies, then notes when each zone's "getShState" arrives; counts the
// other pushes. A stalled one stops reading once identified.
class WebBenchClient : public QObject
{
public:
    WebBenchClient(quint16 port, std::atomic<int> *identified) : port(port), identified(identified)
    {
    }

    void open()
    {
        // Created here and not in the constructor: addClient moves the client to its thread first
        // and then runs open there, so the socket belongs to the thread whose event loop serves
        // it.
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(socket, &QWebSocket::connected, this, [this] {
            socket->sendTextMessage(
                QStringLiteral(R"({"funct":"armId","id":"bench-arm","pwd":"%1"})")
                    .arg(webPwd("secret")));
        });
        connect(socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { handle(text); });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    // Call it in the client's own thread, as the socket lives there; eventFollowers goes through
    // invokeMethod for that.
    void send(const QString &text) { socket->sendTextMessage(text); }

    // Indexed by zone number, with room for every quint16; 0 means the zone has not arrived. It is
    // not atomic: the client thread writes it, and collectZoneLatencies reads it after a blocking
    // call into that thread.
    std::vector<qint64> zoneArrivals = std::vector<qint64>(65536, 0);
    // The counters are atomic because the benchmark's thread polls them while the client thread
    // counts.
    std::atomic<int> zoneReplies{0};
    std::atomic<int> tableReplies{0};
    std::atomic<int> eventPages{0};
    std::atomic<bool> closed{false};

private:
    void handle(const QString &text)
    {
        // Read before the text is examined, so that the parsing below is not part of the latency.
        const qint64 at = nowNs();
        // Only an accepted login counts. After a refusal the count stays short and the wait in
        // Site runs into its timeout.
        if (text.startsWith(QLatin1String(R"({"funct":"armId","ret":true})"))) {
            ++*identified;
            return;
        }
        if (text.startsWith(QLatin1String(R"({"funct":"getEvents")"))) {
            ++eventPages;
            return;
        }
        static const QString head = QStringLiteral(R"({"funct":"getShState","pku":1,"req":[)");
        if (!text.startsWith(head))
            return;
        // A comma before the closing bracket means several zones: "req":[7] is a reply for zone 7,
        // while "req":[7,8] counts as a table. Commas after the bracket belong to later fields and
        // are ignored.
        const int comma = text.indexOf(QLatin1Char(','), head.size());
        const int bracket = text.indexOf(QLatin1Char(']'), head.size());
        if (comma >= 0 && comma < bracket) {
            ++tableReplies;
            return;
        }
        const quint16 zone =
            quint16(QStringView(text).mid(head.size(), bracket - head.size()).toUInt());
        // The first arrival stands; a repeated reply for the zone still raises zoneReplies.
        if (zoneArrivals[zone] == 0)
            zoneArrivals[zone] = at;
        ++zoneReplies;
    }

    quint16 port;
    std::atomic<int> *identified;
    QWebSocket *socket = nullptr;
};

// A web client over a plain TCP socket that identifies and then reads nothing more: the
// kernel's buffers fill, then the server's queue for it.
class StalledClient : public QObject
{
public:
    StalledClient(quint16 port, std::atomic<int> *identified) : port(port), identified(identified)
    {
    }

    void open()
    {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, [this] {
            // The upgrade request is written by hand because a plain socket lets the client decide
            // when to stop reading. Of the answer only the blank line ending its headers is looked
            // for.
            socket->write(
                QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: "
                               "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                    .arg(port)
                    .toLatin1());
        });
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            if (done)
                return;
            // An answer may come in pieces, so the bytes are gathered until the expected text is
            // complete.
            seen += socket->readAll();
            if (!upgraded && seen.contains("\r\n\r\n")) {
                upgraded = true;
                // Drops the handshake answer, so that the next search sees frames only. Frames
                // from a server are not masked, so the JSON can be found in the raw bytes.
                seen.clear();
                sendText(QStringLiteral(R"({"funct":"armId","id":"bench-arm","pwd":"%1"})")
                             .arg(webPwd("secret"))
                             .toUtf8());
            } else if (upgraded && seen.contains(R"("ret":true)")) {
                done = true;
                // Without this limit Qt would go on moving data from the kernel into its own
                // unlimited buffer even though nobody calls readAll any more, and the connection
                // would never fill up.
                socket->setReadBufferSize(1);
                ++*identified;
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

private:
    // One masked text frame, as a client must send it.
    void sendText(const QByteArray &payload)
    {
        QByteArray frame;
        // 0x81 marks a final frame holding text. In the next byte 0x80 says that a mask follows
        // and the low seven bits give the length: the 71-byte login gives 0xC7.
        frame.append(char(0x81));
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else {
            // A length of 126 announces a 16-bit length, high byte first: 300 bytes give 0xFE 0x01
            // 0x2C. This form reaches up to 65535 bytes.
            frame.append(char(0x80 | 126));
            frame.append(char(payload.size() >> 8));
            frame.append(char(payload.size() & 0xFF));
        }
        // The key travels ahead of the payload and the server applies the same XOR to undo it. The
        // login's first byte '{' (0x7B) goes out as 0x7B ^ 0x12 = 0x69.
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (int i = 0; i < payload.size(); ++i)
            frame.append(char(payload.at(i) ^ mask[i % 4]));
        socket->write(frame);
    }

    quint16 port;
    std::atomic<int> *identified;
    QTcpSocket *socket = nullptr;
    QByteArray seen;
    bool upgraded = false;
    bool done = false;
};

// A hub in this thread with one console, TCP and web clients in a client thread.
struct Site : HubSite
{
    // The console is prepared before the hub starts, and the clients are made after it, since
    // start is what sets the ports they connect to. When ok is false the benchmarks skip their
    // run.
    Site(int tcpClients, int webClients, int stalled = 0)
    {
        pku.config.deviceTypes.insert(1, 2);
        pku.events.setSyncOnAdd(false);
        pku.alarms.setSyncOnAdd(false);
        pku.openBase(1);
        ok = start(true);
        if (!ok)
            return;
        for (int i = 0; i < tcpClients; ++i)
            clients.push_back(addClient(new BenchClient(tcpPort, &loggedIn)));
        for (int i = 0; i < webClients; ++i)
            web.push_back(addClient(new WebBenchClient(webPort, &identified)));
        for (int i = 0; i < stalled; ++i)
            stalledClients.push_back(addClient(new StalledClient(webPort, &identified)));
        // The hub lives in this thread, so the wait also keeps its event loop turning while the
        // clients log in. Stalled clients count in identified like the others.
        ok = waitUntil(
            [&] {
                return loggedIn.load() == tcpClients && identified.load() == webClients + stalled;
            },
            60000);
    }

    // These lists only point to the clients; HubSite owns them and deletes them in the client
    // thread.
    std::vector<BenchClient *> clients;
    std::vector<WebBenchClient *> web;
    std::vector<StalledClient *> stalledClients;
};

// User plus system time of the calling thread alone, so both readings of a difference must be
// taken in the hub's thread. Work of the console and client threads is left out.
qint64 threadCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000LL +
           (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000LL;
}

// Single-zone changes at a steady rate from a console's thread, pushed to every TCP client
// (reply 28) and every web client ("getShState"). Latency: console signal to client read.
void zoneChangesToBothLinks(benchmark::State &state)
{
    const int tcpClients = int(state.range(0));
    const int webClients = int(state.range(1));
    const int perSecond = int(state.range(2));
    const int changes = int(state.range(3));
    Site site(tcpClients, webClients);
    if (!site.ok) {
        state.SkipWithError("the clients did not log in");
        return;
    }
    // The console thread fills it by reference, so it must outlive that thread and is read only
    // after the join.
    std::vector<qint64> sentAt(65536, 0);
    for (auto _ : state) {
        const qint64 cpuBefore = threadCpuNs();
        const qint64 wallBefore = nowNs();
        std::thread console = playZoneChanges(site.pku, perSecond, changes, sentAt);
        const auto received = [&] {
            int n = 0;
            for (BenchClient *c : site.clients)
                n += c->zoneReplies.load();
            for (WebBenchClient *c : site.web)
                n += c->zoneReplies.load();
            return n;
        };
        // With 100 TCP and 20 web clients and 5000 changes this waits for 600,000 replies, for at
        // most 10 s of sending plus 20 s. A timeout does not end the run: the missing replies show
        // up as lost.
        const bool complete =
            waitUntil([&] { return received() >= (tcpClients + webClients) * changes; },
                      changes * 1000 / perSecond + 20000);
        // After a timeout the console may still be sending, and destroying a thread that was not
        // joined would end the program.
        console.join();
        // Keeps the hub running a little longer, so that late replies can still arrive before the
        // latencies are collected. The CPU and wall times both include it.
        runFor(200);
        // A share of one core, so 0.25 is a quarter; eventFollowers reports a percentage instead.
        const double hubCpu = double(threadCpuNs() - cpuBefore) / double(nowNs() - wallBefore);
        std::vector<qint64> tcpLatency;
        std::vector<qint64> webLatency;
        int tcpLost = 0;
        int webLost = 0;
        // Each pair of client and zone gives one latency or one loss, so a zone missed by three
        // clients counts three times.
        collectZoneLatencies(site.clients, changes, sentAt, tcpLatency, tcpLost);
        collectZoneLatencies(site.web, changes, sentAt, webLatency, webLost);
        // The nominal sending time, 5000 / 500 = 10 s, and not a measured one; the results are in
        // the counters.
        state.SetIterationTime(double(changes) / perSecond);
        state.counters["tcp_p50_ms"] = percentile(tcpLatency, 0.50) / 1e6;
        state.counters["tcp_p99_ms"] = percentile(tcpLatency, 0.99) / 1e6;
        state.counters["web_p50_ms"] = percentile(webLatency, 0.50) / 1e6;
        state.counters["web_p99_ms"] = percentile(webLatency, 0.99) / 1e6;
        state.counters["web_max_ms"] = percentile(webLatency, 1.0) / 1e6;
        state.counters["tcp_lost"] = tcpLost;
        state.counters["web_lost"] = webLost;
        state.counters["complete"] = complete ? 1 : 0;
        state.counters["hub_cpu"] = hubCpu;
    }
}

// Whole-console changes of 512 zones pushed to web clients, one of which stops reading: it is
// dropped at the transport's cap, memory stays bounded, the others get every push.
void stalledWebClient(benchmark::State &state)
{
    const int webClients = int(state.range(0));
    const int pushes = int(state.range(1));
    Site site(0, webClients, 1);
    if (!site.ok) {
        state.SkipWithError("the clients did not identify");
        return;
    }
    {
        // The hub is already running, so the tables are filled under the mutex that
        // playZoneChanges also takes for zoneStates. The block releases it before the first push.
        QMutexLocker lock(&site.pku.queueMutex);
        QList<quint8> zones;
        // An int counter, since a quint8 would wrap from 255 to 0 and never end the loop.
        for (int z = 1; z <= 255; ++z)
            zones.append(quint8(z));
        site.pku.config.deviceTypes.insert(2, 2);
        site.pku.config.deviceShs.insert(1, zones);
        site.pku.config.deviceShs.insert(2, zones);
        // The key holds the device in the high byte and the zone in the low one: zone 5 of device
        // 2 is 517. Two devices of 255 zones give 510 entries.
        for (int device = 1; device <= 2; ++device)
            for (int z = 1; z <= 255; ++z)
                site.pku.zoneStates.insert(quint16(device * 256 + z), quint8(z));
    }
    for (auto _ : state) {
        processmemory::resetPeak();
        const qint64 rssBefore = processmemory::peakResident();
        const qint64 start = nowNs();
        // Stays 0 if the drop is not seen during the pushes, so "dropped_after_s" can be 0 even
        // though "dropped" is 1.
        qint64 droppedAtNs = 0;
        for (int i = 0; i < pushes; ++i) {
            // Zone 0 stands for the whole console; the clients count the replies, which list many
            // zones, in tableReplies.
            emit site.pku.signalUpdateSh(1, 0);
            // The hub's own events are handled only while this thread's loop runs, so it gets a
            // turn after every 20 pushes, 300 turns for 6000.
            if (i % 20 == 0)
                runFor(1);
            // The set starts with one socket more than webClients, the stalled one; at 19 of 20 it
            // has shrunk by one.
            if (!droppedAtNs && site.hub->webIdentifiedSockets.size() == webClients)
                droppedAtNs = nowNs() - start;
        }
        const bool complete = waitUntil(
            [&] {
                for (WebBenchClient *c : site.web) {
                    if (c->tableReplies.load() < pushes)
                        return false;
                }
                return true;
            },
            120000);
        const bool dropped =
            waitUntil([&] { return site.hub->webIdentifiedSockets.size() == webClients; }, 20000);
        state.SetIterationTime(double(nowNs() - start) * 1e-9);
        state.counters["dropped"] = dropped ? 1 : 0;
        state.counters["dropped_after_s"] = double(droppedAtNs) / 1e9;
        state.counters["others_complete"] = complete ? 1 : 0;
        // The clients live in this process too, so their memory is part of the growth.
        state.counters["peak_rss_growth_MiB"] =
            double(processmemory::peakResident() - rssBefore) / (1024.0 * 1024.0);
    }
}

// Followers of the newest 50 events while events arrive at a steady rate from a console's
// thread: CPU of the hub's thread (this one) over the wall time.
void eventFollowers(benchmark::State &state)
{
    const int followers = int(state.range(0));
    const int perSecond = int(state.range(1));
    const int seconds = int(state.range(2));
    Site site(0, followers);
    if (!site.ok) {
        state.SkipWithError("the clients did not identify");
        return;
    }
    const QDateTime base(QDate(2026, 3, 14), QTime(10, 0));
    // The journal starts with far more than 50 events, so a full page exists before the first live
    // one. They take the seconds 0 to 999 after base, and the live events continue from 1000.
    for (int n = 0; n < 1000; ++n) {
        JournalRecord record;
        record.date = dateTimeToPacked(base.addSecs(n));
        record.event = 24;
        record.device = 1;
        record.unit = 1;
        site.pku.events.addEvent(record);
    }
    runFor(100);
    for (WebBenchClient *c : site.web)
        QMetaObject::invokeMethod(c, [c] {
            c->send(QStringLiteral(R"({"funct":"getEvents","pku":1,"first":-1,"count":50})"));
        });
    // Every follower must be registered before events arrive, or it would miss pages. The pause
    // after it lets the first answers come in, so that they fall into the "before" count.
    waitUntil([&] { return site.hub->webEventWatch.size() == qsizetype(followers); }, 10000);
    runFor(200);
    for (auto _ : state) {
        int before = 0;
        for (WebBenchClient *c : site.web)
            before += c->eventPages.load();
        const qint64 cpuBefore = threadCpuNs();
        const qint64 start = nowNs();
        const int events = perSecond * seconds;
        // Captures by reference, start and events included, so it must be joined before this
        // iteration's variables go.
        std::thread console([&] {
            const qint64 period = 1000000000LL / perSecond;
            for (int i = 0; i < events; ++i) {
                // Each event has a fixed due time counted from start, so a late one does not delay
                // the rest: at 10 per second event 30 is due at 3 s.
                while (nowNs() < start + i * period)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                JournalRecord record;
                record.date = dateTimeToPacked(base.addSecs(1000 + i));
                record.event = 24;
                record.device = 1;
                record.unit = 1;
                site.pku.events.addEvent(record);
            }
        });
        const auto pages = [&] {
            int n = 0;
            for (WebBenchClient *c : site.web)
                n += c->eventPages.load();
            return n - before;
        };
        // One page per event and follower is expected: 100 events for 20 followers make 2000
        // pages.
        const bool complete =
            waitUntil([&] { return pages() >= events * followers; }, seconds * 1000 + 20000);
        console.join();
        const qint64 wall = nowNs() - start;
        const qint64 cpu = threadCpuNs() - cpuBefore;
        state.SetIterationTime(double(wall) * 1e-9);
        state.counters["hub_cpu_percent"] = 100.0 * double(cpu) / double(wall);
        state.counters["pages"] = pages();
        state.counters["complete"] = complete ? 1 : 0;
    }
}

} // namespace

// The arguments are TCP clients, web clients, changes per second and changes. One iteration only:
// the clients never reset their arrivals and counters, so a second would find the first one's
// values.
BENCHMARK(zoneChangesToBothLinks)
    ->Args({100, 20, 500, 5000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// A single iteration here too, as the stalled client is gone after the first and tableReplies
// keeps its count.
BENCHMARK(stalledWebClient)
    ->Args({19, 6000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(eventFollowers)
    ->Args({20, 10, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Must run before any benchmark, since nowNs reads this clock for both sending and arrival
    // times.
    clockBase.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
