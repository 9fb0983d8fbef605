// Script host: how many zone-change signals a script function takes per second, and how far
// the script thread falls behind a burst of 500 changes per second.

#include "server/model/zuvivpku.h"
#include "server/scripts/scriptthread.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// A polled console (port type 0), so script commands land in its queue.
std::unique_ptr<ZuvivPKU> makeConsole()
{
    auto pku = std::make_unique<ZuvivPKU>();
    pku->numPKU = 1;
    pku->config.portType = 0;
    pku->zoneStates.insert(257, 24);
    pku->linkUp = 1; // as after the console's first answer: controls are taken
    return pku;
}

// Every zone change reads the zone's state and queues one command: the counter of work done.
const QByteArray script = "armMorv.signalUpdateSh.connect(function(p, z) {\n"
                          "  if (armMorv.getShState(p, z) >= 0) armMorv.controlSh_Arm(p, z);\n"
                          "});\n";

struct Host
{
    QTemporaryDir folder;
    std::unique_ptr<ZuvivPKU> pku = makeConsole();
    QMap<quint8, ZuvivPKU *> consoles;
    QThread *thread = new QThread;
    ScriptThread *host = new ScriptThread;

    Host()
    {
        setProgramFolder(folder.path());
        QDir().mkpath(folder.filePath("Scripts/ScriptsServer"));
        QFile file(folder.filePath("Scripts/ScriptsServer/bench.js"));
        if (file.open(QIODevice::WriteOnly))
            file.write(script);
        file.close();
        consoles.insert(1, pku.get());
        host->moveToThread(thread);
        QObject::connect(thread, &QThread::started, host, &ScriptThread::process);
        QObject::connect(thread, &QThread::finished, host, &QObject::deleteLater);
        host->setConsoles(&consoles);
        thread->start();
        QThread::msleep(300); // scripts loaded
    }
    ~Host()
    {
        host->interruptScripts();
        thread->quit();
        thread->wait();
        delete thread;
    }
    int done()
    {
        QMutexLocker lock(&pku->queueMutex);
        return int(pku->commandQueue.size());
    }
};

void zoneSignalsToScript(benchmark::State &state)
{
    Host h;
    const int count = 20000;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            emit h.pku->signalUpdateSh(1, 257);
        while (h.done() < count)
            QThread::usleep(200);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["signals_per_s"] = count / (timer.nsecsElapsed() / 1e9);
    }
}

void burst500PerSecond(benchmark::State &state)
{
    Host h;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qint64 maxLagMs = 0;
        // One change every 2 ms for 2 s, each sent on time; the lag is how long ago the
        // oldest change not yet handled was sent.
        const int total = 1000;
        QList<qint64> sentAt;
        sentAt.reserve(total);
        while (sentAt.size() < total) {
            const qint64 now = timer.elapsed();
            while (sentAt.size() < total && sentAt.size() * 2 <= now) {
                sentAt.append(timer.elapsed());
                emit h.pku->signalUpdateSh(1, 257);
            }
            const int handled = h.done();
            if (handled < sentAt.size())
                maxLagMs = qMax(maxLagMs, timer.elapsed() - sentAt.at(handled));
            QThread::usleep(100);
        }
        while (h.done() < total) {
            maxLagMs = qMax(maxLagMs, timer.elapsed() - sentAt.at(h.done()));
            QThread::usleep(100);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["max_lag_ms"] = double(maxLagMs);
    }
}

} // namespace

BENCHMARK(zoneSignalsToScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(burst500PerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
