// 10,000 zone pushes (reply 28, alternating states over 512 zones of one console) through the
// link's dispatcher, the registry and the script host into an autorun script's handler that
// reads getShState: the total time and the longest single push, which is how long the event
// loop is held by one message.
#include "bench/client/benchsite.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/scripts/zuvivscript.h"

#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr quint8 server = 1;
constexpr quint8 console = 1;
constexpr int pushes = 10000;

void BM_ZonePushesIntoScript(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    bindata::initTypeVersions();
    const PkuConfig config = benchsite::pushConfig();
    // The configuration copy is written first because loadPKU below takes the console from the
    // cache.
    savePkuCache(config, pkuCachePath(server, console), 1);
    ZuvivCEvents events;
    ZuvivCAlarms alarms;
    ZuvivCPKU registry(&events, &alarms);
    registry.loadPKU(ushort(server * 256 + console));
    ZuvivClient client;
    client.setup(server, QStringLiteral("Сервер"), &registry, nullptr);

    const QString folder = ZuvivScript::autoRunFolder();
    QDir().mkpath(folder);
    QFile script(folder + QStringLiteral("zones.js"));
    if (!script.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the script");
        return;
    }
    // The counters are top-level variables, so the benchmark can read heard from the engine's
    // global object afterwards. The handler asks for the state on each call, which puts the way
    // back from script to registry into the measured time.
    script.write("var heard = 0, sum = 0;\n"
                 "armMorv.signalUpdateSh.connect(function (numPKU, fsh) {\n"
                 "    sum += armMorv.getShState(numPKU, fsh);\n"
                 "    ++heard;\n"
                 "});\n");
    // Closing flushes the text to disk before runAutoRun looks for it.
    script.close();
    ZuvivScript host;
    host.setCPKU(&registry);
    host.runAutoRun();
    QJSEngine *engine = host.engine(script.fileName());
    if (!engine) {
        state.SkipWithError("the script did not run");
        return;
    }

    // Built ahead of the loop, so that composing the messages is not timed.
    const QList<QByteArray> messages = benchsite::zonePushes(config, console, pushes);

    // The maximum is kept over all iterations, so one slow push anywhere in the run sets the
    // figure; it is not an average.
    qint64 longestNs = 0;
    QElapsedTimer one;
    for (auto _ : state) {
        for (const QByteArray &m : std::as_const(messages)) {
            one.start();
            client.readyRead(m);
            longestNs = qMax(longestNs, one.nsecsElapsed());
        }
    }
    const double heard = engine->globalObject().property(QStringLiteral("heard")).toNumber();
    // The script's counter keeps growing across iterations, hence the division: 3 iterations with
    // 30,000 calls report 10,000, one call per push. A figure below that means some pushes did not
    // reach the handler.
    state.counters["script calls per run"] = benchmark::Counter(heard / double(state.iterations()));
    state.counters["longest push us"] = benchmark::Counter(double(longestNs) / 1000.0);
}
// With no fixed iteration count, the library may call the function several times while it settles
// on one. Each call builds a new folder, registry and script host, so heard starts again from 0.
BENCHMARK(BM_ZonePushesIntoScript)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
