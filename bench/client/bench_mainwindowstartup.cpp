// Start-up of the operator program's main window with 255 cached consoles, each with its
// configuration copy, cached events (1,000 each unless --events=N says otherwise) and cached
// alarms (100, --alarms=N), and one configured server on a loopback port nothing serves.
// BM_MainWindowToFirstPaint: from the constructor's start to the first paint of the shown
// window, with the descriptors open and the resident memory afterwards.
// BM_UsableWindowOverFullCache: a second start over the full cache (journal copies, merged
// indexes and counts as a run leaves them): the window shown, the first tick of a 100 ms timer
// started with it, the events page answering a switch to it, and the longest hold of the
// window thread (its own, and the timer's lateness with the machine's share) in the first
// MORV_BENCH_HOLD_SECONDS seconds (10 by default; 60 for the full figure).
//   client_bench_mainwindowstartup --events=50000 --benchmark_filter=UsableWindow
#include "bench/client/benchsite.h"
#include "client/app/clientdialogs.h"
#include "client/link/zuvivcpku.h"
#include "client/mainwindow/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/timedapplication.h"
#include "tests/support/clientfolderwriter.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace benchsite;

struct Size
{
    int events = eventsPerConsole;
    int alarms = alarmsPerConsole;
};

Size &size()
{
    static Size s;
    return s;
}

// The program folder as a previous run leaves it.
struct Folder
{
    QTemporaryDir dir;

    Folder()
    {
        setProgramFolder(dir.path());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        ClientFolderWriter writer(dir.path());
        writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), probe.serverPort(),
                      QStringLiteral("secret"));
        writer.writeAll();
        QDir().mkpath(dir.filePath(QStringLiteral("Cache/Base")));
        QElapsedTimer clock;
        clock.start();
        writeCachedConsoles(size().events, size().alarms);
        std::fprintf(stderr, "cache of %d consoles, %d events and %d alarms each, written in %.1f s\n",
                     consoleCount, size().events, size().alarms, clock.elapsed() / 1000.0);
    }
};

Folder &folder()
{
    static Folder f;
    return f;
}

// Notes the first paint of the window.
class FirstPaint : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void BM_MainWindowToFirstPaint(benchmark::State &state)
{
    Folder &f = folder();
    setProgramFolder(f.dir.path());
    int descriptors = 0;
    double memory = 0;
    int consoles = 0;
    double constructed = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        const qint64 built = clock.elapsed();
        FirstPaint paint;
        window->installEventFilter(&paint);
        window->showMaximized();
        while (!paint.painted && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        constructed = double(built);
        if (!paint.painted)
            state.SkipWithError("the window was not painted within a minute");
        consoles = int(window->registry->mapPKU.size());
        descriptors = openDescriptors();
        memory = residentMegabytes();
        window->removeEventFilter(&paint);
        window.reset();
        QCoreApplication::processEvents();
    }
    state.counters["consoles"] = consoles;
    state.counters["descriptors"] = descriptors;
    state.counters["resident MB"] = memory;
    state.counters["constructed ms"] = constructed;
}

// The merged index as the cache holds it: a start that rebuilt it would rewrite it.
QString indexStamp(const QString &folder)
{
    const QFileInfo keys(folder + QStringLiteral("/Cache/Events/NumPKU.bin"));
    return QStringLiteral("%1 %2").arg(keys.size()).arg(keys.lastModified().toMSecsSinceEpoch());
}

void BM_UsableWindowOverFullCache(benchmark::State &state)
{
    Folder &f = folder();
    setProgramFolder(f.dir.path());
    const int holdSeconds = qMax(1, qEnvironmentVariableIntValue("MORV_BENCH_HOLD_SECONDS") > 0
                                        ? qEnvironmentVariableIntValue("MORV_BENCH_HOLD_SECONDS")
                                        : 10);
    double shown = 0, tick = 0, page = 0, own = 0, late = 0;
    bool rebuilt = false;
    for (auto _ : state) {
        const QString stampBefore = indexStamp(f.dir.path());
        QElapsedTimer clock;
        clock.start();
        qint64 firstTick = -1;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setSingleShot(true);
        QObject::connect(&ticker, &QTimer::timeout, [&] { firstTick = clock.elapsed(); });
        ticker.start(100);
        auto window = std::make_unique<MainWindow>();
        FirstPaint paint;
        window->installEventFilter(&paint);
        window->showMaximized();
        while (!paint.painted && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 shownMs = clock.elapsed();
        window->removeEventFilter(&paint);

        // The operator turns to the events page at once.
        QWidget *events = window->form()->tableAllEvents->viewport();
        FirstPaint pagePaint;
        events->installEventFilter(&pagePaint);
        window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
        while (!pagePaint.painted && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 pageMs = clock.elapsed();
        events->removeEventFilter(&pagePaint);

        HoldMeter holds;
        holds.start();
        while (clock.elapsed() < holdSeconds * 1000 || firstTick < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        holds.stop();
        state.SetIterationTime(double(shownMs) / 1e3);
        if (!paint.painted || !pagePaint.painted)
            state.SkipWithError("the window or its events page was not painted within two minutes");
        shown = double(shownMs);
        tick = double(firstTick);
        page = double(pageMs);
        own = double(holds.longest);
        late = double(holds.late);
        rebuilt = indexStamp(f.dir.path()) != stampBefore;
        std::fprintf(stderr,
                     "%d events, %d alarms per console: shown %lld ms, first tick %lld ms, events "
                     "page %lld ms; in the first %d s the longest own hold %lld ms, the timer "
                     "%lld ms late; merged index %s\n",
                     size().events, size().alarms, shownMs, firstTick, pageMs, holdSeconds,
                     holds.longest, holds.late, rebuilt ? "rewritten" : "kept");
        window.reset();
        QCoreApplication::processEvents();
    }
    state.counters["events per console"] = size().events;
    state.counters["shown ms"] = shown;
    state.counters["first tick ms"] = tick;
    state.counters["events page ms"] = page;
    state.counters["longest own hold ms"] = own;
    state.counters["timer late ms"] = late;
    state.counters["index rewritten"] = rebuilt ? 1 : 0;
}

// --events=N and --alarms=N, taken out before the benchmark library reads the rest.
void takeSizeOptions(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--events=", 9) == 0)
            size().events = qMax(0, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--alarms=", 9) == 0)
            size().alarms = qMax(0, std::atoi(argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

} // namespace

BENCHMARK(BM_MainWindowToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UsableWindowOverFullCache)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char **argv)
{
    takeSizeOptions(argc, argv);
    TimedApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
