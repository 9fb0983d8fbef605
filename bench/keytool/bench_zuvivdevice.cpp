// The device thread against the controller emulator over UDP loopback: a read of 1,000 key
// records and a write of 1,000 records into one controller, with the default time-outs. The
// time runs from the job start to signalKeys / signalKeysProgrammed (the one-second pause
// before signalStop is not part of the exchange). Reported: records per second and the
// device thread's CPU time per exchange.
#include "keytool/device/zuvivdevice.h"

#include "server/polling/keywriteblock.h"

#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr int recordCount = 1000;
const QHostAddress converterAddress(QStringLiteral("127.0.0.2"));

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QList<EmuKey> keys(int count)
{
    QList<EmuKey> out;
    for (int i = 0; i < count; ++i) {
        EmuKey key;
        key.code = QByteArray::number(0x1000000000000000ULL + quint64(i), 16);
        key.code = QByteArray::fromHex(key.code);
        key.level = quint8(i % 10);
        key.validFrom = QDate(2025, 1, 1);
        key.validTo = QDate(2030, 12, 31);
        out.append(key);
    }
    return out;
}

QByteArray appendAll(const QList<EmuKey> &list)
{
    KeyWriteBlock block;
    block.oldCount = 0;
    block.newCount = qint16(list.size());
    for (int i = 0; i < list.size(); ++i) {
        block.positions.append(quint16(i));
        block.codes.append(list[i].code);
        block.types.append(qint8(list[i].type));
        block.levels.append(qint8(list[i].level));
        block.validFrom.append(list[i].validFrom);
        block.validTo.append(list[i].validTo);
    }
    return block.toBytes();
}

// Runs one job; returns false when it failed. *seconds: start to result, *cpu: the device
// thread's CPU time to the result, *exchanges: the requests the emulator received.
bool runJob(bool write, double *seconds, double *cpu, int *exchanges)
{
    ControllerLine line;
    EmulatorLink link(&line);
    EmuDevice device;
    device.address = 5;
    device.type = 16;
    device.version = 120;
    if (!write)
        device.setKeys(keys(recordCount));
    line.addDevice(device);
    if (!link.openUdp(converterAddress, 0, true))
        return false;

    ZuvivDevice zuviv;
    zuviv.setEthernet(converterAddress, link.localPort());
    QEventLoop loop;
    QElapsedTimer timer;
    bool ok = false;
    double cpuAtResult = 0;
    // Direct: runs in the device thread, so its CPU clock is the thread's own.
    QObject::connect(
        &zuviv, &ZuvivDevice::signalKeys, &zuviv,
        [&](uchar, const QByteArray &) { cpuAtResult = threadCpuSeconds(); }, Qt::DirectConnection);
    QObject::connect(
        &zuviv, &ZuvivDevice::signalKeysProgrammed, &zuviv,
        [&](uchar) { cpuAtResult = threadCpuSeconds(); }, Qt::DirectConnection);
    QObject::connect(&zuviv, &ZuvivDevice::signalKeys, &loop, [&] {
        *seconds = double(timer.nsecsElapsed()) / 1e9;
        ok = true;
    });
    QObject::connect(&zuviv, &ZuvivDevice::signalKeysProgrammed, &loop, [&] {
        *seconds = double(timer.nsecsElapsed()) / 1e9;
        ok = true;
    });
    QObject::connect(&zuviv, &ZuvivDevice::signalError, &loop,
                     [&](const QString &text) { qWarning("%s", qUtf8Printable(text)); });
    QObject::connect(&zuviv, &ZuvivDevice::signalStop, &loop, &QEventLoop::quit);
    timer.start();
    if (write)
        zuviv.startWrite(QByteArray(1, char(5)), {appendAll(keys(recordCount))});
    else
        zuviv.startRead(QByteArray(1, char(5)));
    loop.exec();
    *cpu = cpuAtResult;
    *exchanges = int(line.requests().size());
    return ok && (!write || line.device(5)->keyCount == recordCount);
}

void run(benchmark::State &state, bool write)
{
    double cpuTotal = 0;
    double exchangesTotal = 0;
    double secondsTotal = 0;
    for (auto _ : state) {
        double seconds = 0;
        double cpu = 0;
        int exchanges = 0;
        if (!runJob(write, &seconds, &cpu, &exchanges)) {
            state.SkipWithError("the job failed");
            return;
        }
        state.SetIterationTime(seconds);
        secondsTotal += seconds;
        cpuTotal += cpu;
        exchangesTotal += exchanges;
    }
    state.counters["records/s"] = double(recordCount) * double(state.iterations()) / secondsTotal;
    state.counters["cpu us/exchange"] = cpuTotal * 1e6 / exchangesTotal;
    state.counters["exchanges"] = exchangesTotal / double(state.iterations());
}

void readThousandRecords(benchmark::State &state)
{
    run(state, false);
}

void writeThousandRecords(benchmark::State &state)
{
    run(state, true);
}

} // namespace

BENCHMARK(readThousandRecords)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(writeThousandRecords)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
