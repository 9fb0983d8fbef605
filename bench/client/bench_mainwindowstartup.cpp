// Start-up of the operator program's main window with 255 cached consoles, each with its
// configuration copy, 1,000 cached events and 100 cached alarms, and one configured server on
// a loopback port nothing serves: from the constructor's start to the first paint of the shown
// window. The descriptors open and the resident memory afterwards are reported beside it.
#include "bench/client/benchsite.h"
#include "client/app/clientdialogs.h"
#include "client/link/zuvivcpku.h"
#include "client/mainwindow/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace benchsite;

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
        writeCachedConsoles();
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

} // namespace

BENCHMARK(BM_MainWindowToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
