// The request hub under load, over real TCP with logged-in clients in a thread of their own:
// pipelined zone-state requests on one connection, zone changes pushed to many clients at a
// steady rate (latency from the console's signal to the client's read, and completeness), a
// whole-console change pushed to every client, and a long event journal sent to one client.

#include "server/journal/zuvivievent.h"
#include "server/model/zuvivpku.h"
#include "server/service/openfileslimit.h"
#include "server/requests/tcpframe.h"
#include "server/requests/tcpserver.h"
#include "server/requests/tcpthread.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"
#include "bench/benchrig.h"
#include "tests/support/accesswriter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace benchrig;

// A hub in this thread with one console, and n logged-in clients in a client thread.
struct Site : HubSite
{
    explicit Site(int clients)
    {
        pku.numPKU = 1;
        ok = start(false);
        if (!ok)
            return;
        for (int i = 0; i < clients; ++i)
            this->clients.push_back(addClient(new BenchClient(tcpPort, &loggedIn)));
        ok = waitUntil([&] { return loggedIn.load() == clients; }, 60000);
    }

    // The console's event journal holds n events, written without syncs.
    void fillJournal(int n)
    {
        pku.openBase(1);
        pku.events.setSyncOnAdd(false);
        JournalRecord record;
        record.event = 3;
        record.device = 1;
        for (int i = 0; i < n; ++i) {
            record.unit = quint8(i);
            QString name;
            pku.events.addConsoleEvent(record, QByteArray(), name);
        }
    }

    std::vector<BenchClient *> clients;
};

// Request 27 written back to back on one connection; each answered with reply 28.
void pipelinedZoneRequests(benchmark::State &state)
{
    const int requests = int(state.range(0));
    Site site(1);
    if (!site.ok) {
        state.SkipWithError("the client did not log in");
        return;
    }
    {
        QMutexLocker lock(&site.pku.queueMutex);
        site.pku.zoneStates.insert(0x0101, 24);
    }
    BenchClient *client = site.clients.front();
    QByteArray burst;
    for (int i = 0; i < requests; ++i)
        burst += TcpFrame::encode(BenchClient::message(27, qint8(1), qint16(0x0101)), false);
    qint64 total = 0;
    for (auto _ : state) {
        const int target = client->zoneReplies.load() + requests;
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(client, [client, burst] { client->sendRaw(burst); });
        if (!waitUntil([&] { return client->zoneReplies.load() >= target; }, 60000)) {
            state.SkipWithError("replies missing");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        total += requests;
    }
    state.counters["round_trips_per_s"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

// Zone changes at a steady rate from a console's thread, each pushed to every client as
// reply 28. Latency: from the console's signal to the client's read.
void zoneChangePushes(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const int perSecond = int(state.range(1));
    const int changes = int(state.range(2));
    Site site(clients);
    if (!site.ok) {
        state.SkipWithError("the clients did not log in");
        return;
    }
    std::vector<qint64> sentAt(65536, 0);
    for (auto _ : state) {
        std::thread console = playZoneChanges(site.pku, perSecond, changes, sentAt);
        const int expected = clients * changes;
        const auto received = [&] {
            int n = 0;
            for (BenchClient *c : site.clients)
                n += c->zoneReplies.load();
            return n;
        };
        const bool complete = waitUntil([&] { return received() >= expected; },
                                        changes * 1000 / perSecond + 20000);
        console.join();
        runFor(200);
        std::vector<qint64> latencies;
        latencies.reserve(size_t(expected));
        int lost = 0;
        collectZoneLatencies(site.clients, changes, sentAt, latencies, lost);
        state.SetIterationTime(double(changes) / perSecond);
        state.counters["p50_ms"] = percentile(latencies, 0.50) / 1e6;
        state.counters["p99_ms"] = percentile(latencies, 0.99) / 1e6;
        state.counters["max_ms"] = percentile(latencies, 1.0) / 1e6;
        state.counters["lost"] = lost;
        state.counters["complete"] = complete ? 1 : 0;
    }
}

// A whole-console change of 512 zones: reply 30 with the whole table to every client.
void wholeConsolePush(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const int zones = int(state.range(1));
    Site site(clients);
    if (!site.ok) {
        state.SkipWithError("the clients did not log in");
        return;
    }
    {
        QMutexLocker lock(&site.pku.queueMutex);
        for (int i = 0; i < zones; ++i)
            site.pku.zoneStates.insert(quint16((i / 8 + 1) * 256 + i % 8 + 1), quint8(i));
    }
    std::vector<qint64> times;
    for (auto _ : state) {
        const int target = site.clients.front()->tableReplies.load() + 1;
        const qint64 start = nowNs();
        emit site.pku.signalUpdateSh(1, 0);
        const bool done = waitUntil(
            [&] {
                for (BenchClient *c : site.clients) {
                    if (c->tableReplies.load() < target)
                        return false;
                }
                return true;
            },
            30000);
        if (!done) {
            state.SkipWithError("a client missed the table");
            return;
        }
        qint64 last = 0;
        for (BenchClient *c : site.clients)
            last = std::max(last, c->lastTableNs.load());
        state.SetIterationTime(double(last - start) * 1e-9);
        times.push_back(last - start);
    }
    state.counters["max_ms"] = percentile(times, 1.0) / 1e6;
}

// Request 19 kind 1 for a whole event journal on one connection: the hub's time for the
// request (all blocks read and handed to the listener) and the time until the client holds
// every event.
void journalTransfer(benchmark::State &state)
{
    const int events = int(state.range(0));
    Site site(1);
    if (!site.ok) {
        state.SkipWithError("the client did not log in");
        return;
    }
    site.fillJournal(events);
    BenchClient *client = site.clients.front();
    const qintptr socket = site.hub->loggedInSockets.firstKey();
    const QByteArray request = BenchClient::message(19, qint8(1), qint8(1), qint32(0), qint32(0));
    for (auto _ : state) {
        client->journalEntries = 0;
        QElapsedTimer wall;
        wall.start();
        site.hub->readyRead(socket, request);
        const double hubSeconds = double(wall.nsecsElapsed()) * 1e-9;
        if (!waitUntil([&] { return client->journalEntries.load() >= events; }, 120000)) {
            state.SkipWithError("events missing");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) * 1e-9);
        state.counters["hub_s"] = hubSeconds;
        state.counters["events"] = client->journalEntries.load();
    }
}

// Request 19 kind 1 for a whole event journal asked by one client while a second client asks
// for a zone's state every 5 ms: the second client's latency during the transfer.
void journalTransferBesideRequests(benchmark::State &state)
{
    const int events = int(state.range(0));
    Site site(2);
    if (!site.ok) {
        state.SkipWithError("the clients did not log in");
        return;
    }
    site.fillJournal(events);
    {
        QMutexLocker lock(&site.pku.queueMutex);
        for (int zone = 1; zone < 65536; ++zone)
            site.pku.zoneStates.insert(quint16(zone), 24);
    }
    BenchClient *reader = site.clients.at(0);
    BenchClient *asker = site.clients.at(1);
    const QByteArray request = BenchClient::message(19, qint8(1), qint8(1), qint32(0), qint32(0));
    // The hub, on this thread, first works off what filling the journal gave it to push: else
    // that backlog is timed as the first ask's latency.
    for (int idle = 0; idle < 3;) {
        const qint64 t = nowNs();
        runFor(5);
        idle = nowNs() - t < 20'000'000 ? idle + 1 : 0;
    }
    for (auto _ : state) {
        reader->journalEntries = 0;
        std::vector<qint64> sentAt(65536, 0);
        int zone = 1;
        const qint64 start = nowNs();
        QMetaObject::invokeMethod(reader, [reader, request] { reader->send(request); });
        while (reader->journalEntries.load() < events && nowNs() - start < 300e9 &&
               zone < 65535) {
            // Timed from the write: the client thread may still be working off what filling
            // the journal pushed to the clients, and that is not the hub's latency.
            const QByteArray ask = BenchClient::message(27, qint8(1), qint16(zone));
            QMetaObject::invokeMethod(asker, [asker, ask, sent = &sentAt[size_t(zone)]] {
                *sent = nowNs();
                asker->send(ask);
            });
            ++zone;
            runFor(5);
        }
        const double seconds = double(nowNs() - start) * 1e-9;
        const int asked = zone - 1;
        waitUntil([&] { return asker->zoneReplies.load() >= asked; }, 10000);
        QMetaObject::invokeMethod(asker, [] {}, Qt::BlockingQueuedConnection);
        std::vector<qint64> latencies;
        int lost = 0;
        for (int z = 1; z <= asked; ++z) {
            if (asker->zoneArrivals[size_t(z)] == 0)
                ++lost;
            else
                latencies.push_back(asker->zoneArrivals[size_t(z)] - sentAt[size_t(z)]);
            asker->zoneArrivals[size_t(z)] = 0;
        }
        asker->zoneReplies = 0;
        state.SetIterationTime(seconds);
        state.counters["events"] = reader->journalEntries.load();
        state.counters["asked"] = asked;
        state.counters["lost"] = lost;
        state.counters["p50_ms"] = percentile(latencies, 0.50) / 1e6;
        state.counters["p99_ms"] = percentile(latencies, 0.99) / 1e6;
        state.counters["max_ms"] = percentile(latencies, 1.0) / 1e6;
    }
}

// Request 17 for a 10 MB key photo: hub time and time until the client holds the file.
void fileTransfer(benchmark::State &state)
{
    const qint64 bytes = state.range(0);
    Site site(1);
    if (!site.ok) {
        state.SkipWithError("the client did not log in");
        return;
    }
    QDir().mkpath(site.folder.filePath("Base/KEYS"));
    QFile file(site.folder.filePath("Base/KEYS/big.jpg"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, 'x')) != bytes) {
        state.SkipWithError("cannot write the file");
        return;
    }
    file.close();
    BenchClient *client = site.clients.front();
    const qintptr socket = site.hub->loggedInSockets.firstKey();
    const QByteArray request =
        BenchClient::message(17, qint8(4), QStringLiteral("big"), qint8(1));
    for (auto _ : state) {
        client->fileBytes = 0;
        QElapsedTimer wall;
        wall.start();
        site.hub->readyRead(socket, request);
        const double hubSeconds = double(wall.nsecsElapsed()) * 1e-9;
        if (!waitUntil([&] { return client->fileBytes.load() >= bytes; }, 120000)) {
            state.SkipWithError("bytes missing");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) * 1e-9);
        state.counters["hub_ms"] = hubSeconds * 1e3;
    }
}

} // namespace

BENCHMARK(fileTransfer)
    ->Arg(10 * 1024 * 1024)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(journalTransfer)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(journalTransferBesideRequests)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(pipelinedZoneRequests)
    ->Arg(20000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(zoneChangePushes)
    ->Args({100, 500, 5000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(wholeConsolePush)
    ->Args({100, 512})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    clockBase.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
