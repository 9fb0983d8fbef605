// 10,000 zone pushes (reply 28, alternating states over 512 zones of one console) through the
// link's dispatcher into the console object and out of the registry's zone signal.
#include "bench/client/benchsite.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"

#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr quint8 server = 1;
constexpr quint8 console = 1;
constexpr int pushes = 10000;

void BM_ZonePushes(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    bindata::initTypeVersions();
    const PkuConfig config = benchsite::pushConfig();
    // The cache has to be on disk before loadPKU() below asks for console 257 (1 * 256 + 1).
    savePkuCache(config, pkuCachePath(server, console), 1);
    ZuvivCEvents events;
    ZuvivCAlarms alarms;
    ZuvivCPKU registry(&events, &alarms);
    registry.loadPKU(ushort(server * 256 + console));
    ZuvivClient client;
    client.setup(server, QStringLiteral("Сервер"), &registry, nullptr);

    // The messages are encoded ahead of the loop, so only their handling is timed. Every iteration
    // replays the same list.
    const QList<QByteArray> messages = benchsite::zonePushes(config, console, pushes);

    qint64 emitted = 0;
    // The lambda only counts, which keeps the receiver's own cost in the measurement small.
    QObject::connect(&registry, &ZuvivCPKU::signalUpdateSh, [&emitted] { ++emitted; });
    for (auto _ : state) {
        for (const QByteArray &m : std::as_const(messages))
            client.readyRead(m);
    }
    // The count accumulates over all iterations, so it is divided by their number. It is local to
    // the call and starts from zero each time the library calls the function again to settle on an
    // iteration count.
    state.counters["zone signals per run"] =
        benchmark::Counter(double(emitted) / double(state.iterations()));
}
BENCHMARK(BM_ZonePushes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
