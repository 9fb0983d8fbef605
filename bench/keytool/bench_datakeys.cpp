// The write block and the step check of a full С2000-2 controller (65,535 key records): once
// with 1 % of the keys replaced by new ones, once with every key replaced.
#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int fullController = 65535;

// A full code text whose last byte is never F0 (so it stays 16 digits).
QByteArray text(quint64 n)
{
    return QByteArray::number(n << 8 | 0x11, 16).rightJustified(16, '0');
}

// A controller read with keys 0 .. 65534; to program: the same keys except every `step`-th,
// which is replaced by a new key (step 1: every key replaced).
DataKeys *controller(int step)
{
    KeySetBlock block;
    for (int i = 0; i < fullController; ++i) {
        block.codes.append(keyTextToCode(text(quint64(i))));
        block.types.append(0);
        block.levels.append(qint8(i % 64));
        block.validFrom.append(QDate(2025, 1, 1));
        block.validTo.append(QDate(2026, 1, 1).addDays(i % 300));
    }
    auto *d = new DataKeys(5);
    d->loadDevBlock(block.toBytes());
    for (int i = 0; i < fullController; ++i) {
        const bool replaced = i % step == 0;
        const QByteArray key = text(replaced ? quint64(fullController + i) : quint64(i));
        d->setKey(key, i % 64, 0, false, true, QDate(2025, 1, 1),
                  QDate(2026, 1, 1).addDays(i % 300));
    }
    return d;
}

int stepOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? 100 : 1;
}

void writeData(benchmark::State &state)
{
    DataKeys *d = controller(stepOf(state));
    QByteArray bytes;
    for (auto _ : state)
        bytes = d->writeData();
    KeyWriteBlock block;
    KeyWriteBlock::fromBytes(bytes, &block);
    state.counters["records written"] = double(block.positions.size());
    state.SetLabel(state.range(0) == 0 ? "1 % replaced" : "all replaced");
    delete d;
}

void checkSync(benchmark::State &state)
{
    DataKeys *d = controller(stepOf(state));
    bool differs = false;
    for (auto _ : state)
        differs = d->checkSync();
    if (!differs)
        state.SkipWithError("the controller should differ");
    state.SetLabel(state.range(0) == 0 ? "1 % replaced" : "all replaced");
    delete d;
}

// The common case: the controller in step, so every key is compared.
void checkSyncInStep(benchmark::State &state)
{
    DataKeys *d = controller(1);
    d->buildProgList();
    d->loadDevBlock(d->progBlock()); // as after a write: the programming list was taken in
    for (auto _ : state)
        benchmark::DoNotOptimize(d->checkSync());
    if (d->differs)
        state.SkipWithError("the controller should be in step");
    delete d;
}

} // namespace

BENCHMARK(writeData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(checkSync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(checkSyncInStep)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
