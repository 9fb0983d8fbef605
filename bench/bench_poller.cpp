// Port poller against the console emulator program:
// - UDP on loopback, one console that answers at once: answered exchanges per second through
//   one poller, and the server's CPU time per exchange (the emulator runs in its own process,
//   so the process CPU time is the poller's);
// - eight consoles on one pseudo-terminal set to 9600 baud: the time of one full poll round
//   (every console asked once) against the time the same bytes take on a 9600-baud line.

#include "server/model/zuvivpku.h"
#include "server/polling/zuvivcom.h"
#include "server/service/morvconstants.h"
#include "tests/support/pollerrig.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Answers counted by the consoles since the last call (low 16 bits of the exchange counter,
// which the request server would otherwise read and zero once a second).
quint64 takeAnswers(const std::vector<std::unique_ptr<ZuvivPKU>> &consoles)
{
    quint64 answers = 0;
    for (const auto &pku : consoles) {
        QMutexLocker lock(&pku->queueMutex);
        answers += pku->exchangeCounter & 0xFFFF;
        pku->exchangeCounter = 0;
    }
    return answers;
}

// Counts answers over `seconds`, sampling often enough that no 16-bit counter wraps.
quint64 countAnswers(const std::vector<std::unique_ptr<ZuvivPKU>> &consoles, double seconds)
{
    quint64 total = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds * 1000)) {
        QThread::msleep(50);
        total += takeAnswers(consoles);
    }
    return total;
}

struct Rig
{
    QTemporaryDir folder;
    QString program;
    QProcess emulator;
    std::vector<std::unique_ptr<ZuvivPKU>> consoles;
    std::unique_ptr<ZuvivCOM> poller;

    bool prepare()
    {
#ifdef MORV_EMULATOR_PATH
        if (!folder.isValid())
            return false;
        setProgramFolder(folder.path());
        program = folder.filePath("ConsoleEmulator");
        return QFile::copy(QStringLiteral(MORV_EMULATOR_PATH), program);
#else
        return false;
#endif
    }

    // Starts the emulator; returns its first line (the pty path, or "READY").
    QString startEmulator(const QStringList &args)
    {
        emulator.setProgram(program);
        emulator.setArguments(args);
        emulator.start();
        if (!emulator.waitForStarted(3000) || !emulator.waitForReadyRead(3000))
            return {};
        return QString::fromLocal8Bit(emulator.readLine()).trimmed();
    }

    ~Rig()
    {
        poller.reset();
        emulator.terminate();
        emulator.waitForFinished(3000);
    }
};

void udpExchanges(benchmark::State &state)
{
    Rig rig;
    if (!rig.prepare()) {
        state.SkipWithError("the console emulator program is not built");
        return;
    }
    const quint16 port = testports::freeUdpPort();
    if (rig.startEmulator({"--udp", QStringLiteral("127.0.0.2:%1").arg(port)}) != "READY") {
        state.SkipWithError("the emulator did not start");
        return;
    }
    rig.consoles.push_back(pollerrig::makeConsole(1, 1, 2, "127.0.0.2", port));
    rig.poller = std::make_unique<ZuvivCOM>();
    rig.poller->addPKU({{QHostAddress("127.0.0.2"), {rig.consoles[0].get()}}}, port);
    rig.poller->running = true;
    rig.poller->start();
    countAnswers(rig.consoles, 1.5); // start-up commands, then plain polls

    quint64 answers = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        answers += countAnswers(rig.consoles, 3.0);
        wall += double(timer.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - cpu0;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["exchanges_per_s"] = double(answers) / wall;
    state.counters["server_cpu_us_per_exchange"] = answers ? cpu * 1e6 / double(answers) : 0;
    state.counters["exchanges"] = double(answers);
}

void ptyRound(benchmark::State &state)
{
    constexpr int consoleCount = 8;
    constexpr int baud = 9600;
    Rig rig;
    if (!rig.prepare()) {
        state.SkipWithError("the console emulator program is not built");
        return;
    }
    QByteArray config = "{\"consoles\": [";
    for (int a = 1; a <= consoleCount; ++a)
        config += QByteArray(a > 1 ? ", " : "") + "{\"address\": " + QByteArray::number(a) + "}";
    config += "]}";
    QFile file(rig.folder.filePath("site.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        state.SkipWithError("cannot write the site description");
        return;
    }
    file.close();
    const QString pty = rig.startEmulator({"--pty", "--config", file.fileName()});
    if (!pty.startsWith('/')) {
        state.SkipWithError("the emulator did not start");
        return;
    }
    QList<ZuvivPKU *> list;
    for (int a = 1; a <= consoleCount; ++a) {
        rig.consoles.push_back(pollerrig::makeConsole(quint16(a), quint8(a), 0));
        list << rig.consoles.back().get();
    }
    rig.poller = std::make_unique<ZuvivCOM>();
    rig.poller->setPKU(list, 0);
    rig.poller->portName = pty;
    rig.poller->baudRate = baud;
    rig.poller->linkType = 0;
    rig.poller->running = true;
    rig.poller->start();
    // A console that has not answered yet is asked once a second; give all eight time to
    // answer and finish their start-up commands.
    countAnswers(rig.consoles, 4.0);

    quint64 answers = 0;
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        answers += countAnswers(rig.consoles, 3.0);
        wall += double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    // In the steady state each exchange is a poll (FF, address, 00, 01, CRC: 5 bytes) and a
    // "nothing new" answer (5 bytes); 8N1 puts 10 bits on the line per byte.
    const double roundSeconds = answers ? wall * consoleCount / double(answers) : 0;
    const double lineSeconds = consoleCount * 10.0 * 10.0 / baud;
    state.counters["round_ms"] = roundSeconds * 1e3;
    state.counters["line_byte_time_ms"] = lineSeconds * 1e3;
    state.counters["round_to_line_ratio"] = lineSeconds > 0 ? roundSeconds / lineSeconds : 0;
    state.counters["pause_us"] = ZuvivCOM::pauseMicroseconds(baud);
}

} // namespace

BENCHMARK(udpExchanges)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ptyRound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
