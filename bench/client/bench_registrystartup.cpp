// Start-up of the operator program's data side with 255 cached consoles, each with its
// configuration copy, 1,000 cached events and 100 cached alarms: the merged journals are built
// (their index checked against the counts), then every console is loaded from the cache until
// the registry's last signalUpdateCPKU. The descriptors open afterwards are reported beside it.
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"

#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int consoleCount = 255;
constexpr int eventsPerConsole = 1000;
constexpr int alarmsPerConsole = 100;

ushort keyOf(int c)
{
    return ushort(0x0100 + c + 1); // server 1, consoles 1 to 255
}

QByteArray eventRecord(quint32 cdate, int i, int size)
{
    QByteArray b(size, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(0x20000000u + quint32(i), b.data() + 4);
    b[9] = char(1 + i % 200);
    b[10] = char(i % 127 + 1);
    b[11] = char(i % 63);
    qToLittleEndian<quint16>(quint16(i), b.data() + 12);
    return b;
}

// A console of a modest site: 16 devices with 8 zones each, 16 partitions.
PkuConfig siteConfig(int c)
{
    PkuConfig config;
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = QStringLiteral("Пульт %1").arg(c + 1);
    for (quint8 d = 1; d <= 16; ++d) {
        config.deviceTypes.insert(d, 2);
        config.deviceVersions.insert(d, 210);
        config.deviceDescriptions.insert(d, QStringLiteral("Прибор %1").arg(d));
        config.partDescriptions.insert(d, QStringLiteral("Раздел %1").arg(d));
        for (quint8 z = 1; z <= 8; ++z) {
            config.deviceShs[d].append(z);
            config.shPart.insert(quint16(d * 256 + z), d);
            config.shDescriptions.insert(quint16(d * 256 + z), QStringLiteral("Зона %1").arg(z));
        }
    }
    return config;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

// The program folder as a previous run leaves it: copies, journals, merged indexes and counts.
struct Cache
{
    QTemporaryDir dir;

    Cache()
    {
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        for (int c = 0; c < consoleCount; ++c)
            savePkuCache(siteConfig(c), pkuCachePath(1, uint(c + 1)), 1700000000000 + c);
        ZuvivCEvents events;
        ZuvivCAlarms alarms;
        {
            ZuvivCPKU registry(&events, &alarms);
            for (int c = 0; c < consoleCount; ++c) {
                registry.loadPKU(keyOf(c));
                ZuvivPKU *pku = registry.mapPKU.value(keyOf(c));
                QList<QByteArray> block;
                for (int i = 0; i < eventsPerConsole; ++i)
                    block << eventRecord(quint32(1000 + i * consoleCount + c), i, 18);
                pku->events.blockReceived(0, block, eventsPerConsole);
                QList<QByteArray> alarmBlock;
                for (int i = 0; i < alarmsPerConsole; ++i)
                    alarmBlock << eventRecord(quint32(1000 + i * consoleCount + c), i, 34);
                pku->alarms.recordsReceived(0, alarmBlock);
            }
            events.reorder();
            alarms.reorder();
        }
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
