// The console list refresh of the main window with 255 cached consoles of 64 partitions each:
// from the refresh's start until the duty page (its partition grids) is painted, with the
// number of widgets the refresh made (labels, grids and their parts).
#include "client/app/clientdialogs.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/models/bmparts.h"
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int consoleCount = 255;
constexpr int partitionsPerConsole = 64;

// Eight partitions share a device, one zone each: partition 9 falls on device 2, zone 1, and
// partition 64 on device 8, zone 8. The zone key holds the device in the high byte, so partition 9
// is stored under 2 * 256 + 1 = 513. The device type and version are inserted again for each of
// its zones, with the same values.
PkuConfig siteConfig(int c)
{
    PkuConfig config;
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = QStringLiteral("Пульт %1").arg(c + 1);
    for (quint16 p = 1; p <= partitionsPerConsole; ++p) {
        config.partDescriptions.insert(p, QStringLiteral("Раздел %1").arg(p));
        const quint8 device = quint8((p - 1) / 8 + 1);
        const quint8 zone = quint8((p - 1) % 8 + 1);
        config.deviceTypes.insert(device, 2);
        config.deviceVersions.insert(device, 210);
        config.deviceShs[device].append(zone);
        config.shPart.insert(quint16(device * 256 + zone), p);
    }
    return config;
}

struct Folder
{
    QTemporaryDir dir;

    Folder()
    {
        setProgramFolder(dir.path());
        // Listening on port 0 makes the system pick a free port. The probe closes when the
        // constructor ends, so the server written into the configuration has no listener from this
        // program and the window works from the caches.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        ClientFolderWriter writer(dir.path());
        writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), probe.serverPort(),
                      QStringLiteral("secret"));
        writer.setOption(QStringLiteral("Options/ShowTabLogin"), false);
        writer.writeAll();
        bindata::initTypeVersions();
        QDir().mkpath(dir.filePath(QStringLiteral("Cache/Base")));
        for (int c = 0; c < consoleCount; ++c)
            savePkuCache(siteConfig(c), pkuCachePath(1, uint(c + 1)), 1700000000000 + c);
    }
};

// The flag is set before the widget handles the event. The base class result lets the event
// through, so the painting itself is done by the time processEvents() returns to the waiting loop.
class Painted : public QObject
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

// Each label and grid counts as one, plus its descendants at every depth, since findChildren()
// searches recursively by default.
int blockWidgets(const MainWindow &window)
{
    int count = 0;
    for (QLabel *label : window.partLabels)
        count += 1 + int(label->findChildren<QWidget *>().size());
    for (PartsView *view : window.partViews)
        count += 1 + int(view->findChildren<QWidget *>().size());
    return count;
}

void BM_DutyRefreshToPaint(benchmark::State &state)
{
    static Folder folder;
    setProgramFolder(folder.dir.path());
    MainWindow window;
    // The partitions page has to be the current one on both levels of tabs, because a hidden grid
    // gets no paint event and the wait below would run out.
    window.form()->tabWidget->setCurrentWidget(window.form()->tabDuty);
    window.form()->tabControlDuty->setCurrentWidget(window.form()->tabParts);
    window.showMaximized();
    // Events left from start-up are worked off here, at most 50 rounds of about 10 ms, so that
    // they do not weigh on the first refresh.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    int widgets = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        window.slotUpdateCPKU();
        Painted paint;
        // The grid is looked up after the refresh because the refresh makes new ones; a pointer
        // taken earlier could refer to a replaced view.
        PartsView *first = window.partViews.isEmpty() ? nullptr : window.partViews.first();
        if (first)
            first->viewport()->installEventFilter(&paint);
        // With no grid at all the loop is skipped and the run is reported as an error below, the
        // same as after a minute without a paint.
        while (first && !paint.painted && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!paint.painted)
            state.SkipWithError("the duty page was not painted within a minute");
        // The filter object lives for one iteration only, while the grid may live on.
        if (first)
            first->viewport()->removeEventFilter(&paint);
        // Counted after the time is recorded, so the walk over the widgets is not measured.
        widgets = blockWidgets(window);
    }
    state.counters["consoles"] = double(window.partViews.size());
    state.counters["widgets made"] = widgets;
}

} // namespace

BENCHMARK(BM_DutyRefreshToPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    // Every dialog request is answered with Ok at once, so no message box can hold up the run.
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
