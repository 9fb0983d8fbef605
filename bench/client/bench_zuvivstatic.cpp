// The dictionary load of the operator program's start (both files, every table) and the colour
// lookups every coloured row of a list or plan makes (state pair, then both halves).
#include "client/link/zuvivstatic.h"

#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Measures two things against a temporary program folder that prepareFolder() fills with copies of
// the dictionaries. One benchmark empties the global tables and loads them again on every pass, so
// both steps are in its time. The other loads them once and then only looks colours up. The tables
// are shared by the whole process, which is why clearTables() has to run before each repeated
// load.
void clearTables()
{
    eventNames.clear();
    stateDescriptions.clear();
    eventGroups.clear();
    deviceTypeClasses.clear();
    eventPriorities.clear();
    EventClass.clear();
    relayPrograms.clear();
    relayProgramNames.clear();
    analogKindByType.clear();
    eventGroupColors.clear();
    displayColors.clear();
}

bool prepareFolder(const QTemporaryDir &dir)
{
    const QString data = dir.path() + "/Data";
    if (!QDir().mkpath(data))
        return false;
    // QFile::copy does not overwrite an existing file, so this relies on the folder being new.
    for (const char *name : {"/Events.bin", "/Rele.bin"})
        if (!QFile::copy(QStringLiteral(MORV_DATA_DIR) + name, data + name))
            return false;
    setProgramFolder(dir.path());
    bindata::initTypeVersions();
    return true;
}

void loadTables(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !prepareFolder(dir)) {
        state.SkipWithError("no dictionaries");
        return;
    }
    for (auto _ : state) {
        clearTables();
        if (!loadDataTables())
            state.SkipWithError("load failed");
    }
    state.counters["event codes"] = double(eventNames.size());
}

void colourRow(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !prepareFolder(dir) || !loadDataTables()) {
        state.SkipWithError("no dictionaries");
        return;
    }
    // The 8-bit counter wraps from 255 to 0, so the lookups go round all 256 codes however many
    // iterations run.
    quint8 code = 0;
    int sum = 0;
    for (auto _ : state) {
        const quint8 pair = deviceTypeClass(code++);
        sum += stateColor(foregroundIndex(pair), Qt::black).red();
        sum += stateColor(backgroundIndex(pair), Qt::transparent).alpha();
    }
    // Using the sum keeps the compiler from dropping the lookups as dead code.
    benchmark::DoNotOptimize(sum);
}

} // namespace

BENCHMARK(loadTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(colourRow);
BENCHMARK_MAIN();
