// The main window's alarms and events pages under load, over one cached console:
// - a burst of 1,000 alarms, each delivered as the link delivers a pushed alarm, until the
//   current-alarms table lists all of them; the sound requests and the spoken text beside it;
// - the export of 1,000,000 selected events to CSV in both encodings: time, the longest the
//   event loop was held, and the peak resident memory;
// - the events filter over 1,000,000 events (two groups of ten): time to the filtered table, the
//   longest the event loop was held, and how long after its arrival an alarm that comes in
//   during the pass is announced.
#include "bench/client/benchsite.h"
#include "client/app/clientdialogs.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/models/bmalarmsproxy.h"
#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Server 1 in the high byte, console 1 in the low one.
constexpr ushort consoleKey = 0x0101;

// Builds alarms (34 bytes) and events (18 bytes) with the same leading layout; bytes not written
// stay zero. The small fields cycle with i: for i = 17 bytes 10 and 11 and the number at 12 are
// all 2. Numbers are little-endian.
QByteArray record(quint32 cdate, int i, int size, quint8 code)
{
    QByteArray b(size, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(0x20000000u + quint32(i), b.data() + 4);
    b[8] = char(0x01); // a partition
    b[9] = char(code);
    b[10] = char(i % 16 + 1);
    b[11] = char(i % 8 + 1);
    qToLittleEndian<quint16>(quint16(i % 16 + 1), b.data() + 12);
    return b;
}

// The key must include its colon, since everything after it is parsed: "VmHWM:  204800 kB" gives
// 204800 / 1024 = 200. The result is 0 when the file cannot be opened, as on systems without
// /proc, or when the key is not found.
double statusMegabytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    return 0;
}

// The longest time the event loop was held while it runs: a zero timer notes each turn.
struct HoldProbe
{
    // The clock starts before the timer, so the first mark already has a valid starting point. The
    // connection captures this, so the probe must stay where it was built.
    HoldProbe()
    {
        gap.start();
        QObject::connect(&timer, &QTimer::timeout, [this] { mark(); });
        timer.start(0);
    }
    // restart() returns the milliseconds since the previous mark and begins the next gap. Calling
    // it by hand right after a long synchronous call records that hold before the loop turns
    // again.
    void mark() { longest = qMax(longest, gap.restart()); }
    void stop() { timer.stop(); }

    QElapsedTimer gap;
    QTimer timer;
    qint64 longest = 0;
};

// The benchmarks keep this as a static, so the configuration and the console cache are written
// once per benchmark function and reused by each window it makes.
struct Folder
{
    QTemporaryDir dir;
    QString answer;
    QString filter;

    explicit Folder(bool speech = true)
    {
        setProgramFolder(dir.path());
        ClientFolderWriter writer(dir.path());
        writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                      testports::freeTcpPort());
        writer.setOption(QStringLiteral("Speech/alarmSpeech"), speech);
        writer.sound(3, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
        writer.writeAll();
        bindata::initTypeVersions();
        QDir().mkpath(dir.filePath(QStringLiteral("Cache/Base")));
        savePkuCache(benchsite::modestConfig(QStringLiteral("Пульт \"Склад\"")), pkuCachePath(1, 1),
                     1700000000000);
    }
};

std::unique_ptr<MainWindow> makeWindow(Folder &f)
{
    // Every run starts from the configuration alone.
    QDir(f.dir.filePath(QStringLiteral("Cache/Events"))).removeRecursively();
    // Each benchmark has its own folder, and the one constructed last has set the global path, so
    // the path is set again before the window reads it.
    setProgramFolder(f.dir.path());
    auto window = std::make_unique<MainWindow>();
    // The check answers true whatever sound hardware the machine has, so the result does not
    // depend on it.
    window->media->player.setOutputCheck([] { return true; });
    window->mergedEvents->setReorderDelay(1);
    window->mergedAlarms->setReorderDelay(1);
    QElapsedTimer wait;
    wait.start();
    // Merges still pending from the start-up are waited for, at most five seconds, so they do not
    // fall into the measured part.
    while ((window->mergedEvents->isReorderPending() || window->mergedAlarms->isReorderPending()) &&
           wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window;
}

// Each alarm arrives in a call of its own, with rising index and date, and the table catches up
// while the event loop runs. The clock therefore covers both the delivery and the updates that
// follow it.
void BM_AlarmBurst(benchmark::State &state)
{
    static Folder f;
    int sounds = 0;
    qsizetype spoken = 0;
    for (auto _ : state) {
        auto window = makeWindow(f);
        ZuvivPKU *pku = window->registry->mapPKU.value(consoleKey);
        QObject::connect(window.get(), &MainWindow::soundRequested, [&sounds] { ++sounds; });
        // Only the last run is reported, so the count of the previous one is dropped.
        sounds = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 1000; ++i)
            pku->alarms.recordsReceived(i, {record(quint32(5000 + i), i, 34, 3)});
        while (window->alarmsC->rowCount() < 1000 && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // The loop above also ends on its time limit, so the row count is checked again to tell
        // the two cases apart.
        if (window->alarmsC->rowCount() < 1000)
            state.SkipWithError("the table did not list every alarm within a minute");
        // This is the text still waiting when the table is full.
        spoken = window->media->speech.pendingText().size();
    }
    state.counters["sound requests"] = sounds;
    state.counters["pending speech chars"] = double(spoken);
}

// Feeds the journal directly with 100 blocks of 10,000 records, so only one block is held here at
// a time. Codes run from 1 to 40, 25,000 records each. The last argument of blockReceived() is the
// total reached after the block: 10,000 for the first.
void fillMillion(MainWindow &window)
{
    ZuvivPKU *pku = window.registry->mapPKU.value(consoleKey);
    constexpr int total = 1000000;
    constexpr int block = 10000;
    for (int first = 0; first < total; first += block) {
        QList<QByteArray> records;
        records.reserve(block);
        for (int i = first; i < first + block; ++i)
            records << record(quint32(100000 + i), i, 18, quint8(i % 40 + 1));
        pku->events.blockReceived(first, records, first + block);
    }
    // Lets the window handle what the blocks have queued before the caller goes on.
    QCoreApplication::processEvents();
}

void BM_FilterMillionWithAlarm(benchmark::State &state)
{
    // The alarm is announced by its sound; the speech engine's first start is not the filter's.
    static Folder f(false);
    double longestHold = 0;
    double announcedAfter = -1;
    double kept = 0;
    bool duringPass = false;
    for (auto _ : state) {
        // The reported time is the one set by hand; pausing keeps the costly preparation out of
        // the library's own CPU figure.
        state.PauseTiming();
        auto window = makeWindow(f);
        fillMillion(*window);
        Ui::MainWindow *ui = window->form();
        ui->checkBoxFG_All->setChecked(false);
        ui->checkBoxFG_ALARM->setChecked(true);
        ui->checkBoxFG_FAULT->setChecked(true);
        ZuvivPKU *pku = window->registry->mapPKU.value(consoleKey);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        // Started ahead of the click, so the first gap includes the synchronous part of the slot.
        HoldProbe hold;
        // The alarm arrives 100 ms into the pass: it waits for the event loop like a link's
        // frame would.
        constexpr qint64 arrival = 100;
        // -1 means not announced yet. Only the first sound is noted, together with whether the
        // filter was still working at that moment.
        qint64 announced = -1;
        bool filtering = false;
        QObject::connect(window.get(), &MainWindow::soundRequested, [&] {
            if (announced < 0) {
                announced = clock.elapsed();
                filtering = window->eventsFilter->isFiltering();
            }
        });
        QTimer alarm;
        alarm.setSingleShot(true);
        QObject::connect(&alarm, &QTimer::timeout,
                         [&] { pku->alarms.recordsReceived(0, {record(5000, 0, 34, 3)}); });
        alarm.start(int(arrival));
        window->on_buttonSetFilter_clicked();
        // The click may have held the loop for long; without this mark the hold would be seen only
        // at the next timer turn.
        hold.mark();
        while (window->eventsFilter->isFiltering() && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        // The pass may end before the sound comes. Its time is already recorded, so this wait does
        // not add to it. Both waits share one limit of 600 seconds from the click.
        while (announced < 0 && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        hold.stop();
        longestHold = double(hold.longest);
        // A sound at 130 ms gives 30. The figure includes the time the alarm waited for the event
        // loop to turn. If no sound came, the result is -101.
        announcedAfter = double(announced - arrival);
        duringPass = filtering;
        kept = double(window->eventsFilter->rowCount());
    }
    state.counters["longest hold ms"] = longestHold;
    state.counters["alarm announced after ms"] = announcedAfter;
    state.counters["announced during the pass"] = duringPass ? 1 : 0;
    state.counters["rows kept"] = kept;
}

// Argument 1 exports in UTF-8, 0 in Windows-1251. The export goes on after the click returns, so
// the loop keeps processing events until eventExport is empty.
void BM_ExportMillion(benchmark::State &state)
{
    static Folder f;
    const bool utf8 = state.range(0) == 1;
    double longestHold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = makeWindow(f);
        constexpr int total = 1000000;
        fillMillion(*window);
        // Selected only after the table has been filled, so that the selection covers the loaded
        // rows.
        window->form()->tableAllEvents->selectAll();
        const QString name = f.dir.filePath(QStringLiteral("million.csv"));
        // Replaces the hook set in main(): a save request gets the file name and the encoding
        // under test, and other dialogs still get Ok.
        clientdialogs::setHook([&](const clientdialogs::Request &request) {
            if (request.kind == clientdialogs::Request::SaveFile)
                return clientdialogs::Answer{QMessageBox::NoButton, name,
                                             utf8 ? QStringLiteral("UTF-8")
                                                  : QStringLiteral("Windows-1251")};
            return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
        });
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        HoldProbe hold;
        window->on_pushButtonESave_clicked();
        hold.mark();
        while (window->eventExport && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        hold.stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        longestHold = double(hold.longest);
        // A plausibility floor of 20 bytes per record, 20,000,000 in all, which catches an export
        // that stopped early or ran out of time.
        if (QFileInfo(name).size() < total * 20)
            state.SkipWithError("the file is short");
    }
    state.counters["longest hold ms"] = longestHold;
    // The high-water mark belongs to the whole process, so it includes the benchmarks run earlier,
    // and the second encoding cannot show less than the first.
    state.counters["peak resident MB"] = statusMegabytes("VmHWM:");
}

} // namespace

BENCHMARK(BM_AlarmBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// One iteration, since each one builds a new window and loads a million events.
BENCHMARK(BM_FilterMillionWithAlarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// UTF-8 runs first, then Windows-1251.
BENCHMARK(BM_ExportMillion)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    // Answers every dialog with Ok so that none waits for a user.
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
