// The merged event journal over 64 consoles of 20,000 records each: a whole reorder, one
// 500-record block of one console from its block write to the merged journal's signal, and the
// views' read path (three columns of every merged record).
#include "bench/client/benchsite.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivevents.h"

#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int consoleCount = 64;
constexpr int recordsPerConsole = 20000;
constexpr int blockSize = 500;

// Consoles whose reception times interleave, with ties.
struct Site
{
    // Declared first, so the folder is removed last, after the merged journal and the consoles
    // that work in it are destroyed.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<ZuvivEvents>> consoles;
    // Gets raw pointers to the journals owned by consoles; being declared after them, it is
    // destroyed before them.
    std::unique_ptr<ZuvivCEvents> merged;
    std::vector<quint32> nextTime;

    // Appends count records at the console's current end, so repeated calls continue its
    // numbering. Times step by 1, 33 or 65: for c = 1 the first three steps are 33, 65 and 1.
    // Within a console they always rise; ties arise only between consoles.
    void grow(int c, int count)
    {
        ZuvivEvents *journal = consoles[size_t(c)].get();
        const qint32 first = qint32(journal->getCount());
        QList<QByteArray> block;
        for (int k = 0; k < count; ++k) {
            block << benchsite::eventRecord(nextTime[size_t(c)], first + k, 18);
            nextTime[size_t(c)] += 1 + quint32((c * 7 + k) % 3) * 32;
        }
        journal->blockReceived(first, block, first + count);
    }

    Site()
    {
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        merged = std::make_unique<ZuvivCEvents>();
        // A day's delay keeps a deferred reorder from starting during a run, so the benchmarks
        // reorder only where they call it.
        merged->setReorderDelay(24 * 3600 * 1000);
        for (int c = 0; c < consoleCount; ++c) {
            auto journal = std::make_unique<ZuvivEvents>();
            // Sixteen consoles share each high byte, and low bytes start at 1: c = 0 gives 0x0101,
            // c = 15 gives 0x0110, c = 16 gives 0x0201, c = 63 gives 0x0410.
            const quint16 key = quint16(0x0100 * (1 + c / 16) + 1 + c % 16);
            journal->openJournal(nullptr, false, key);
            journal->identityReceived(journal->getTimeStamp(), journal->tableNameStamp());
            consoles.push_back(std::move(journal));
            nextTime.push_back(1000u + quint32(c));
        }
        // The journals are filled before they join the merged one, so the 1,280,000 starting
        // records do not pass through it block by block.
        for (int c = 0; c < consoleCount; ++c)
            for (int done = 0; done < recordsPerConsole; done += blockSize)
                grow(c, blockSize);
        for (int c = 0; c < consoleCount; ++c)
            merged->addJournal(consoles[size_t(c)]->getNumPKU(), consoles[size_t(c)].get());
    }
};

Site &site()
{
    static Site s;
    return s;
}

void BM_ReorderWholeIndex(benchmark::State &state)
{
    Site &s = site();
    for (auto _ : state) {
        s.merged->reorder();
        benchmark::DoNotOptimize(s.merged->getCount());
    }
    state.counters["records"] = double(s.merged->getCount());
}

void BM_BlockToMergedSignal(benchmark::State &state)
{
    Site &s = site();
    // A pending or empty index is put in order here, outside the timed loop, so that the first
    // block does not pay for it.
    if (s.merged->isReorderPending() || s.merged->getCount() == 0)
        s.merged->reorder();
    QElapsedTimer clock;
    qint64 signalled = 0;
    QObject::connect(s.merged.get(), &ZuvivIEvents::signalUpdateEvents, s.merged.get(),
                     [&](ushort) { signalled = clock.nsecsElapsed(); });
    int c = 0;
    for (auto _ : state) {
        clock.start();
        s.grow(c, blockSize);
        // The time runs from before grow to the last signal inside it, so building the 500 records
        // is counted too.
        state.SetIterationTime(double(signalled) / 1e9);
        c = (c + 1) % consoleCount;
    }
}

void BM_ReadThreeColumns(benchmark::State &state)
{
    Site &s = site();
    if (s.merged->isReorderPending() || s.merged->getCount() == 0)
        s.merged->reorder();
    // The cap holds the row count at 1,000,000 even after the block benchmark has added its 32,000
    // records to the shared site.
    const int count = qMin(int(s.merged->getCount()), 1000000);
    for (auto _ : state) {
        for (int n = 0; n < count; ++n) {
            benchmark::DoNotOptimize(s.merged->getDateText(n));
            benchmark::DoNotOptimize(s.merged->getEventText(n));
            benchmark::DoNotOptimize(s.merged->getAddr(n));
        }
    }
    state.counters["rows"] = double(count);
}

} // namespace

BENCHMARK(BM_ReorderWholeIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlockToMergedSignal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(64);
BENCHMARK(BM_ReadThreeColumns)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
