// The key tool's window over a program folder with 50,000 key holders: the time from the start
// of construction until the window is shown maximised and has painted once (offscreen).
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int holders = 50000;

// Writes one line of six fields per holder, the third one empty. For i = 41 the department number
// is 1, the post number 41 and the last field 100041.
bool writeKeyHolders(const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/Base/KEYS"));
    QFile file(folder + QLatin1Char('/') + keytool::pathKeysFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (int i = 0; i < holders; ++i) {
        // The index sits above a constant low byte, which keeps codes unique: i = 49999 (0xc34f)
        // gives "0000000000c34f11".
        const QByteArray code =
            QByteArray::number(quint64(i) << 8 | 0x11, 16).rightJustified(16, '0');
        text += code + ",\"" + QStringLiteral("Сотрудник номер %1").arg(i).toUtf8() + "\",\"\",\"" +
                QStringLiteral("Отдел %1").arg(i % 40).toUtf8() + "\",\"" +
                QStringLiteral("Должность %1").arg(i % 100).toUtf8() + "\"," +
                QByteArray::number(100000 + i) + '\n';
    }
    // write() may only fill the buffer; the destructor of file flushes it on return, before the
    // caller builds the window.
    return file.write(text) == text.size();
}

void windowShownWithKeyHolders(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    if (!writeKeyHolders(dir.path())) {
        state.SkipWithError("keys.csv not written");
        return;
    }
    double constructMs = 0;
    double shownMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<MainWindow>();
        constructMs += double(timer.nsecsElapsed()) / 1e6;
        window->showMaximized();
        // windowHandle() is null until the native window exists, and exposure arrives as an event,
        // so the loop runs events in slices of up to 10 ms until both are there.
        while (!window->windowHandle() || !window->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The first paint of the shown window.
        window->repaint();
        QCoreApplication::processEvents();
        // The same timer has been running since before construction, so "shown ms" includes
        // "construct ms".
        shownMs += double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Read while the window still lives; the check after the loop sees the count of the last
        // pass.
        rows = window->keyProxy.rowCount();
        state.PauseTiming();
        // The window is destroyed and its leftover events are handled after the time was taken, so
        // teardown does not count and the next pass starts without them.
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (rows != holders)
        state.SkipWithError("key holders lost");
    // Both sums run over all passes, so they are divided into means per window.
    state.counters["construct ms"] = constructMs / double(state.iterations());
    state.counters["shown ms"] = shownMs / double(state.iterations());
}
BENCHMARK(windowShownWithKeyHolders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform on construction; a platform set by the
    // user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
