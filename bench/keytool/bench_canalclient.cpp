// Reading the 4,096 keys of one С2000-2 through the key service client over the local canal
// socket, the fake peer serving them from its own thread: wall time per read and the CPU time
// of the key tool's (main) thread.

#include "keytool/device/canallocalsocket.h"
#include "keytool/device/zuvivcskd.h"
#include "server/requests/canalname.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/support/freeport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

// Drives the key service client from the main thread and compares the time a read takes with the
// processor time that thread spends on it. The clock read here belongs to the calling thread, so
// work done by the peer thread or by other processes is left out. One benchmark talks to a fake
// peer inside the process, the other to a real server with an emulated console behind it. In both,
// the client must be linked before the first read, and a nested event loop delivers its signals
// until the read ends.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ReadKeysLocal(benchmark::State &state)
{
    QTemporaryDir tmp;
    // Qt puts local sockets with plain names in the temporary folder, which it takes from TMPDIR,
    // so this is set before either end is opened.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QThread peerThread;
    auto *peer = new FakeCanalPeer;
    QList<EmuKey> keys;
    for (int i = 0; i < 4096; ++i) {
        EmuKey k;
        // The number always has 16 hexadecimal digits, giving 8 bytes: key 1 is 20 00 00 00 00 00
        // 00 01.
        k.code = QByteArray::fromHex(QByteArray::number(0x2000000000000000LL + i, 16));
        k.level = quint8(i % 3);
        keys.append(k);
    }
    // The address is used twice here and again in readQueue below; all three have to agree for the
    // read to find this controller.
    peer->devices.insert(10, FakeCanalPeer::controller(10, keys));
    peer->progressAnswers = 20;
    peer->moveToThread(&peerThread);
    peerThread.start();
    bool listening = false;
    // The peer lives on its own thread, so it has to start listening there. The blocking call also
    // guarantees that the result is written before it is tested.
    QMetaObject::invokeMethod(
        peer, [&] { listening = peer->listenLocal("benchcanal"); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        state.SkipWithError("no local socket");
        return;
    }
    CanalLocalSocket socket;
    ZuvivCSKD client;
    socket.serverName = "benchcanal";
    socket.slotReg(&client.link, 3);
    socket.reconnect();
    QEventLoop loop;
    QObject::connect(&client, &ZuvivCSKD::signalStop, &loop, &QEventLoop::quit);
    QObject::connect(&client, &ZuvivCSKD::changeConnectionState, &loop, &QEventLoop::quit);
    // If the link is already up, its signal has passed and waiting for it could block for good.
    if (!client.linked)
        loop.exec();
    qsizetype keyBytes = 0;
    QObject::connect(&client, &ZuvivCSKD::signalKeys,
                     [&](uchar, const QByteArray &block) { keyBytes = block.size(); });
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        client.busy = true;
        // The queue is filled anew on every pass, so each one asks for the same controller.
        client.readQueue = {10};
        client.readKeys();
        loop.exec();
        cpu += threadCpuSeconds() - before;
    }
    state.counters["client_cpu_ms"] = benchmark::Counter(cpu * 1000 / double(state.iterations()));
    state.counters["block_bytes"] = double(keyBytes);
    // The peer is deleted on the thread it belongs to, and this must come before quit(): without a
    // running event loop there the blocking call would never return.
    QMetaObject::invokeMethod(
        peer, [peer] { delete peer; }, Qt::BlockingQueuedConnection);
    peerThread.quit();
    // A QThread must not be destroyed while it is still running.
    peerThread.wait();
}

#if defined(MORV_SERVERMORV_PATH) && defined(MORV_CONSOLEEMULATOR_PATH) &&                         \
    defined(MORV_SAMPLEFOLDER_PATH) && defined(MORV_DATA_DIR)
// Runs the same 4,096-key read through separate processes: a writer prepares the folder, the
// emulator plays the console, and the server connects the two. Each is started only after waiting
// for the one before it, as they share the port and the folder.
void BM_ReadKeysThroughServer(benchmark::State &state)
{
    QTemporaryDir tmp;
    QTemporaryDir folder;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const quint16 port = testports::freeTcpPort();
    QProcess writer;
    writer.start(MORV_SAMPLEFOLDER_PATH,
                 {folder.path(), "--port", QString::number(port), "--dictionaries", MORV_DATA_DIR});
    // The folder has to be complete before site.json is written into it, because opening a file
    // does not create missing directories.
    writer.waitForFinished(15000);
    QJsonArray keys;
    for (int i = 0; i < 4096; ++i)
        keys.append(QJsonObject{{"code", QString::number(0x2000000000000000LL + i, 16)},
                                {"type", 0},
                                {"level", i % 3}});
    const QJsonObject controller{{"address", 5}, {"type", 16}, {"version", 102}, {"keys", keys}};
    const QJsonObject console{
        {"address", 1}, {"version", 205}, {"devices", QJsonArray{controller}}};
    QFile site(folder.filePath("emulator/site.json"));
    site.open(QIODevice::WriteOnly);
    site.write(QJsonDocument(QJsonObject{{"consoles", QJsonArray{console}}}).toJson());
    // Closing writes out the buffered text before the emulator is told to read the file.
    site.close();
    QProcess emulator;
    emulator.start(MORV_CONSOLEEMULATOR_PATH,
                   {"--tcp-server", QString::number(port), "--config", site.fileName()});
    emulator.waitForStarted();
    emulator.waitForReadyRead(5000);
    QFile::copy(MORV_SERVERMORV_PATH, folder.filePath("ServerMorv"));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", folder.path());
    env.insert("MORV_CONTROL_SOCKET_DIR", folder.path());
    env.remove("QTSERVICE_RUN");
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(folder.path());
    server.start(folder.filePath("ServerMorv"), {"-e"});
    server.waitForStarted();

    CanalLocalSocket socket;
    ZuvivCSKD client;
    // The socket name is derived from the folder path, so it must be the same folder the server is
    // started in.
    socket.serverName = canalServerName(folder.path());
    socket.slotReg(&client.link, 3);
    socket.reconnect();
    QEventLoop loop;
    QObject::connect(&client, &ZuvivCSKD::signalStop, &loop, &QEventLoop::quit);
    QObject::connect(&client, &ZuvivCSKD::changeConnectionState, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // The loop can also end on a connection change that leaves the client unlinked, so the state
    // is tested again each time; a server that has exited ends the wait.
    while (!client.linked && server.state() == QProcess::Running)
        loop.exec();
    QString error;
    qsizetype keyBytes = 0;
    QObject::connect(&client, &ZuvivCSKD::signalError, [&](const QString &e) { error = e; });
    QObject::connect(&client, &ZuvivCSKD::signalKeys,
                     [&](uchar, const QByteArray &block) { keyBytes = block.size(); });
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        client.busy = true;
        client.readQueue = {5};
        client.readKeys();
        // A connection change also ends the loop, so only the cleared busy flag counts as the end
        // of the read.
        while (client.busy)
            loop.exec();
        cpu += threadCpuSeconds() - before;
    }
    if (!error.isEmpty() || keyBytes == 0)
        state.SkipWithError(error.isEmpty() ? "no keys" : qPrintable(error));
    state.counters["client_cpu_ms"] = benchmark::Counter(cpu * 1000 / double(state.iterations()));
    state.counters["block_bytes"] = double(keyBytes);
    server.terminate();
    server.waitForFinished(10000);
    emulator.terminate();
    emulator.waitForFinished(5000);
}
BENCHMARK(BM_ReadKeysThroughServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#endif

} // namespace

// The main thread mostly sleeps in its event loop during a read, so wall time, not its processor
// time, has to decide how many iterations are run.
BENCHMARK(BM_ReadKeysLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // Event loops and sockets need the application object, so it is created before any benchmark
    // runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
