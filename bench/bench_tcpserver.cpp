// The client link's listener under load: CPU of the listener thread with many idle clients
// that only exchange keep-alives, and the rate of small pipelined frames through one listener.

#include "server/service/openfileslimit.h"
#include "server/requests/tcpframe.h"
#include "server/requests/tcpthread.h"
#include "tests/support/eventwait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using eventwait::runFor;
using eventwait::waitUntil;

// Runs a TcpThread in a thread of its own on the loopback address and loads it either with many
// quiet connections or with one burst of frames. The CPU clock read here belongs to whichever
// thread calls it, so the idle test has the listener's thread take the reading before and after
// the measured period. Connection counts reach the benchmark's thread through its event loop,
// while received frames are counted directly on the emitting thread in an atomic. Both tests wait
// for their connections before timing starts.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The listener in its own thread, as the request hub runs it.
struct Listener
{
    Listener(int keepAliveMs, int watchdogMs)
    {
        // The settings are assigned before the thread starts, because process() runs as soon as it
        // does. The server is started only once listener() exists, and a nonzero port then shows
        // that it is listening.
        tcp = new TcpThread;
        tcp->listenAddress = QHostAddress(QHostAddress::LocalHost);
        tcp->keepAliveMs = keepAliveMs;
        tcp->watchdogMs = watchdogMs;
        tcp->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, tcp, &TcpThread::process);
        QObject::connect(&thread, &QThread::finished, tcp, &QObject::deleteLater);
        // The context object lives in the constructing thread, so signals emitted in the
        // listener's thread are queued to it. That lets opened and closed be plain integers, but
        // they advance only while that thread's events are processed.
        QObject::connect(tcp, &TcpThread::newConnection, &context, [this] { ++opened; });
        QObject::connect(tcp, &TcpThread::delConnection, &context, [this] { ++closed; });
        // The direct connection counts in the emitting thread, without queueing an event per
        // frame, so the counter must be atomic.
        QObject::connect(
            tcp, &TcpThread::readyRead, &context, [this] { ++received; }, Qt::DirectConnection);
        thread.start();
        waitUntil([this] { return !tcp->listener().isNull(); }, 5000);
        tcp->startServer();
        waitUntil([this] { return port() != 0; }, 5000);
    }
    // The thread must have ended before its QThread member is destroyed. The finished signal has
    // already arranged the deletion of tcp.
    ~Listener()
    {
        thread.quit();
        thread.wait();
    }
    quint16 port() { return tcp->listener() ? tcp->listener()->serverPort() : 0; }
    // The calling thread blocks until the reading is done, which keeps the captured local valid.
    // Calling this from the listener's own thread would deadlock.
    double cpuSeconds()
    {
        double seconds = 0;
        QMetaObject::invokeMethod(
            tcp->listener(), [&seconds] { seconds = threadCpuSeconds(); },
            Qt::BlockingQueuedConnection);
        return seconds;
    }

    QObject context;
    QThread thread;
    TcpThread *tcp = nullptr;
    int opened = 0;
    int closed = 0;
    std::atomic<qint64> received{0};
};

// Idle operator clients in a thread of their own: each answers the server's silence with a
// keep-alive of its own once per period, as the operator program does.
class IdleClients : public QObject
{
public:
    IdleClients(quint16 port, int count, int keepAliveMs)
        : port(port), count(count), keepAliveMs(keepAliveMs)
    {
    }
    // In the clients' thread.
    void open()
    {
        // The timer and sockets are created here rather than in the constructor, so that they
        // belong to the clients' thread, whose event loop drives them.
        timer = new QTimer(this);
        timer->setInterval(keepAliveMs);
        connect(timer, &QTimer::timeout, this, [this] {
            for (auto &socket : sockets)
                socket->write(TcpFrame::keepAlive());
        });
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket *raw = socket.get();
            // Incoming data is read and dropped, so it does not pile up in the socket's buffer.
            connect(raw, &QTcpSocket::readyRead, raw, [raw] { raw->readAll(); });
            raw->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
        }
        timer->start();
    }
    void close()
    {
        // Runs in the clients' thread too. The timer stops first, and clearing the list then
        // destroys the sockets and ends their connections.
        timer->stop();
        sockets.clear();
    }

private:
    quint16 port;
    int count;
    int keepAliveMs;
    QTimer *timer = nullptr;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
};

// Arguments: connections, keep-alive period in ms, measured seconds. The watchdog is the
// server's 30/14 of the keep-alive period.
void idleKeepAlive(benchmark::State &state)
{
    const int connections = int(state.range(0));
    const int keepAliveMs = int(state.range(1));
    const int seconds = int(state.range(2));
    // Both ends of each connection are in this process, so 1000 clients need about 2000
    // descriptors.
    raiseOpenFilesLimit();
    // Multiplying before dividing keeps the integer result exact: 14000 gives 30000 and 1400 gives
    // 3000.
    Listener listener(keepAliveMs, keepAliveMs * 30 / 14);
    QThread clientThread;
    auto *clients = new IdleClients(listener.port(), connections, keepAliveMs);
    clients->moveToThread(&clientThread);
    clientThread.start();
    QMetaObject::invokeMethod(clients, [clients] { clients->open(); });
    if (!waitUntil([&] { return listener.opened == connections; }, 30000)) {
        state.SkipWithError("clients did not connect");
        return;
    }
    // Leaves time for the work of accepting the connections to settle before the first CPU
    // reading.
    runFor(500);
    for (auto _ : state) {
        const double cpuBefore = listener.cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(seconds * 1000);
        const double cpu = listener.cpuSeconds() - cpuBefore;
        const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(elapsed);
        // The share is of one core: 0.9 s of CPU over 45 s is 2 percent.
        state.counters["listener_cpu_pct"] = 100.0 * cpu / elapsed;
    }
    // Read before the clients are closed, so the teardown does not count as drops.
    state.counters["dropped"] = listener.closed;
    // The sockets and timer must be destroyed in their own thread while its event loop still runs,
    // so this waits for the deletion before quitting.
    QMetaObject::invokeMethod(
        clients,
        [clients] {
            clients->close();
            delete clients;
        },
        Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
}

// Small frames written back to back by one client, each delivered to the hub's side.
void pipelinedFrames(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool compressed = state.range(1) != 0;
    Listener listener(14000, 30000);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.port());
    client.waitForConnected(5000);
    waitUntil([&] { return listener.opened == 1; }, 5000);
    QByteArray message(24, '\0');
    message[0] = char(27); // a zone-state request is about this size
    const QByteArray frame = TcpFrame::encode(message, compressed);
    const QByteArray burst = frame.repeated(frames);
    qint64 total = 0;
    for (auto _ : state) {
        // The goal builds on the count so far: with 100000 frames per pass, the second pass waits
        // for 200000.
        const qint64 target = listener.received + frames;
        QElapsedTimer timer;
        timer.start();
        client.write(burst);
        while (listener.received < target) {
            // Waiting for written bytes pushes the burst out without an event loop. When that
            // reports no progress, pending events are handled instead, and the loop goes on until
            // the last frame has been received, not merely sent.
            if (!client.waitForBytesWritten(1))
                QCoreApplication::processEvents();
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        total += frames;
    }
    state.SetItemsProcessed(total);
    state.counters["frames_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}

} // namespace

// The second case sends keep-alives ten times as often: 1000 clients send about 71 a second at
// 14000 ms and about 714 at 1400 ms.
BENCHMARK(idleKeepAlive)
    ->Args({1000, 14000, 45})
    ->Args({1000, 1400, 15})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// The same burst is run uncompressed and then compressed.
BENCHMARK(pipelinedFrames)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The application object must exist before the benchmarks use sockets, timers and event
    // processing.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
