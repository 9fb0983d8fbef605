// Reading the 4,096 keys of one С2000-2 through the key service client over the local canal
// socket, the fake peer serving them from its own thread: wall time per read and the CPU time
// of the key tool's (main) thread.

#include "keytool/device/canallocalsocket.h"
#include "keytool/device/zuvivcskd.h"
#include "tests/keytool/support/fakecanalpeer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ReadKeysLocal(benchmark::State &state)
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    QThread peerThread;
    auto *peer = new FakeCanalPeer;
    QList<EmuKey> keys;
    for (int i = 0; i < 4096; ++i) {
        EmuKey k;
        k.code = QByteArray::fromHex(QByteArray::number(0x2000000000000000LL + i, 16));
        k.level = quint8(i % 3);
        keys.append(k);
    }
    peer->devices.insert(10, FakeCanalPeer::controller(10, keys));
    peer->progressAnswers = 20;
    peer->moveToThread(&peerThread);
    peerThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(peer, [&] { listening = peer->listenLocal("benchcanal"); },
                              Qt::BlockingQueuedConnection);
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
    if (!client.linked)
        loop.exec();
    qsizetype keyBytes = 0;
    QObject::connect(&client, &ZuvivCSKD::signalKeys,
                     [&](uchar, const QByteArray &block) { keyBytes = block.size(); });
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        client.busy = true;
        client.readQueue = {10};
        client.readKeys();
        loop.exec();
        cpu += threadCpuSeconds() - before;
    }
    state.counters["client_cpu_ms"] =
        benchmark::Counter(cpu * 1000 / double(state.iterations()));
    state.counters["block_bytes"] = double(keyBytes);
    QMetaObject::invokeMethod(peer, [peer] { delete peer; }, Qt::BlockingQueuedConnection);
    peerThread.quit();
    peerThread.wait();
}

} // namespace

BENCHMARK(BM_ReadKeysLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
