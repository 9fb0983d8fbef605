// The devices tab's tree over 255 consoles of 64 devices each: from binding the model to the
// first painted frame of the fully expanded tree, and 10,000 device-state pushes reaching the
// tree (with the frame that shows them). Argument 1: the tree view with uniform row heights.
#include "client/app/clientconstants.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/models/bmdevice.h"
#include "client/models/deviceicons.h"

#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Five servers of 51 consoles make the 255. Each count has to fit a byte, because servers,
// consoles and devices are numbered from 1 and passed on as quint8.
constexpr int serverCount = 5;
constexpr int consolesPerServer = 51; // 255 consoles
constexpr int devicesPerConsole = 64;
constexpr int pushes = 10000;

// Devices are numbered from 1 and take their types from the table in turn by d % 9: device 1 gets
// types[1] = 2 and device 9 wraps to types[0] = 1. buildIndex() comes last, when the device maps
// are complete.
PkuConfig consoleConfig(int server, int console)
{
    PkuConfig c;
    c.pkuVersion = 205;
    c.pkuDescription = QStringLiteral("Пульт %1/%2").arg(server).arg(console);
    const quint8 types[] = {1, 2, 7, 10, 13, 14, 26, 33, 4};
    for (int d = 1; d <= devicesPerConsole; ++d) {
        c.deviceTypes.insert(quint8(d), types[d % 9]);
        c.deviceVersions.insert(quint8(d), quint16(100 + d));
        c.deviceDescriptions.insert(quint8(d), QStringLiteral("Прибор %1").arg(d));
    }
    PkuConfig::buildIndex(c);
    return c;
}

// The registry is built from raw pointers to the events and alarms, and the links from one to the
// registry. Members are destroyed in reverse order, so the declaration order lets the users go
// before what they use. The clients map does not own its links.
struct Site
{
    QTemporaryDir dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::vector<std::unique_ptr<ZuvivClient>> links;
    QMap<quint8, ZuvivClient *> clients;

    Site()
    {
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
#ifdef MORV_DATA_DIR
        QDir().mkpath(dir.path() + QStringLiteral("/Data"));
        for (const char *name : {"Events.bin", "Rele.bin"})
            QFile::copy(QStringLiteral(MORV_DATA_DIR "/") + QLatin1String(name),
                        dir.path() + QStringLiteral("/Data/") + QLatin1String(name));
#endif
        // The tables are loaded after the copy above, so a build with MORV_DATA_DIR has its files
        // in place by then. Without the macro nothing is copied into the folder.
        loadDataTables();
        initDeviceIcons();
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
        for (int s = 1; s <= serverCount; ++s) {
            links.push_back(std::make_unique<ZuvivClient>());
            links.back()->setup(quint8(s), QStringLiteral("Сервер %1").arg(s), registry.get(),
                                nullptr);
            clients.insert(quint8(s), links.back().get());
            for (int c = 1; c <= consolesPerServer; ++c) {
                // The cache file is written before loadPKU() is called for the same console.
                savePkuCache(consoleConfig(s, c), pkuCachePath(quint8(s), quint8(c)),
                             1700000000000);
                // The server is the high byte and the console the low one: server 2, console 3
                // gives 515.
                const ushort key = ushort(s * 256 + c);
                registry->loadPKU(key);
                // Half the devices found, a few of another version.
                QMap<quint8, quint8> found;
                QMap<quint8, quint16> versions;
                ZuvivPKU *pku = registry->mapPKU.value(key);
                // Odd devices only, 32 of 64. The reported version equals the configured 100 + d
                // except at multiples of 5: device 5 reports 106 against 105. That makes six
                // mismatches per console (5, 15, 25, 35, 45, 55).
                for (int d = 1; d <= devicesPerConsole; d += 2) {
                    found.insert(quint8(d), pku->config.deviceTypes.value(quint8(d)));
                    versions.insert(quint8(d), quint16(100 + d + (d % 5 == 0 ? 1 : 0)));
                }
                pku->setDeviceList(205, found, versions);
            }
        }
    }
};

// The first call builds the site, before the caller starts a timer. Both benchmarks share it, so
// device states pushed by one remain for whatever runs next.
Site *site()
{
    static Site *s = new Site; // lives to the end of the process, with the application
    return s;
}

void BM_BindToFirstFrame(benchmark::State &state)
{
    Site *s = site();
    for (auto _ : state) {
        bmDevice model;
        QTreeView view;
        view.setUniformRowHeights(state.range(0) != 0);
        view.setModel(&model);
        view.resize(1200, 900);
        view.show();
        QElapsedTimer timer;
        timer.start();
        // The view is already shown with an empty model, so the clock covers binding, expanding
        // and painting but not the creation of the window.
        model.setClients(&s->clients, s->registry.get());
        view.expandAll();
        // repaint() paints at once, without waiting for the event loop, so the frame is finished
        // when the clock is read.
        view.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Without a parent index this counts the top-level rows, not the expanded tree.
        state.counters["rows"] = double(model.rowCount());
    }
}
BENCHMARK(BM_BindToFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DeviceStatePushes(benchmark::State &state)
{
    Site *s = site();
    bmDevice model;
    QTreeView view;
    // Rows of one height spare the view a walk over every row above a changed one.
    view.setUniformRowHeights(state.range(0) != 0);
    view.setModel(&model);
    view.resize(1200, 900);
    view.show();
    model.setClients(&s->clients, s->registry.get());
    view.expandAll();
    view.viewport()->repaint();
    // The pointers are collected once, so the timed loop makes no map lookups.
    const QList<ZuvivPKU *> consoles = s->registry->mapPKU.values();
    // The counter runs on across iterations: three of 10,000 end at 30,000, below the quint16
    // limit, so no word repeats within one call.
    quint16 word = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < pushes; ++i) {
            ZuvivPKU *pku = consoles.at(i % consoles.size());
            // The console changes on each push and the device after a full round of consoles: with
            // 255 of them, push 254 goes to device 1 of the last and push 255 to device 2 of the
            // first. 10,000 pushes reach device 40.
            pku->updateDeviceState(quint8(1 + (i / consoles.size()) % devicesPerConsole),
                                   quint16(++word));
        }
        // No events are processed during the pushes, so this one repaint shows the result of them
        // all.
        view.viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["pushes"] = pushes;
}
BENCHMARK(BM_DeviceStatePushes)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform when the application object is constructed, so the variable has to be
    // set before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
