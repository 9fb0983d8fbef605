// Start-up of the operator program's data side with 255 cached consoles, each with its
// configuration copy, 1,000 cached events and 100 cached alarms: the merged journals are built
// (their index checked against the counts), then every console is loaded from the cache until
// the registry's last signalUpdateCPKU. The descriptors open afterwards are reported beside it.
#include "bench/client/benchsite.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace benchsite;

// The program folder as a previous run leaves it: copies, journals, merged indexes and counts.
struct Cache
{
    QTemporaryDir dir;

    Cache()
    {
        setProgramFolder(dir.path());
        writeCachedConsoles();
    }
};

Cache &cache()
{
    static Cache c;
    return c;
}

void BM_StartUpWithCachedConsoles(benchmark::State &state)
{
    Cache &c = cache();
    setProgramFolder(c.dir.path());
    int descriptors = 0;
    quint32 merged = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastChange = 0;
        clock.start();
        auto events = std::make_unique<ZuvivCEvents>();
        auto alarms = std::make_unique<ZuvivCAlarms>();
        auto registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
        QObject::connect(registry.get(), &ZuvivCPKU::signalUpdateCPKU, registry.get(),
                         [&] { lastChange = clock.nsecsElapsed(); });
        for (int k = 0; k < consoleCount; ++k)
            registry->loadPKU(keyOf(k));
        state.SetIterationTime(double(lastChange) / 1e9);
        if (events->isReorderPending() || alarms->isReorderPending())
            state.SkipWithError("the cached index was not taken as it stands");
        descriptors = openDescriptors();
        merged = events->getCount() + alarms->getCount();
        registry.reset();
        alarms.reset();
        events.reset();
    }
    state.counters["consoles"] = consoleCount;
    state.counters["descriptors"] = descriptors;
    state.counters["merged records"] = double(merged);
}

} // namespace

BENCHMARK(BM_StartUpWithCachedConsoles)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
