// Start-up of the operator program's main window with 255 cached consoles, each with its
// configuration copy, 1,000 cached events and 100 cached alarms, and one configured server on
// a loopback port nothing serves: from the constructor's start to the first paint of the shown
// window. The descriptors open and the resident memory afterwards are reported beside it.
#include "client/app/clientdialogs.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int consoleCount = 255;
constexpr int eventsPerConsole = 1000;
constexpr int alarmsPerConsole = 100;

ushort keyOf(int c)
{
    return ushort(0x0100 + c + 1); // server 1, consoles 1 to 255
}

QByteArray eventRecord(quint32 cdate, int i, int size)
{
    QByteArray b(size, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(0x20000000u + quint32(i), b.data() + 4);
    b[9] = char(1 + i % 200);
    b[10] = char(i % 127 + 1);
    b[11] = char(i % 63);
    qToLittleEndian<quint16>(quint16(i), b.data() + 12);
    return b;
}

// A console of a modest site: 16 devices with 8 zones each, 16 partitions.
PkuConfig siteConfig(int c)
{
    PkuConfig config;
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = QStringLiteral("Пульт %1").arg(c + 1);
    for (quint8 d = 1; d <= 16; ++d) {
        config.deviceTypes.insert(d, 2);
        config.deviceVersions.insert(d, 210);
        config.deviceDescriptions.insert(d, QStringLiteral("Прибор %1").arg(d));
        config.partDescriptions.insert(d, QStringLiteral("Раздел %1").arg(d));
        for (quint8 z = 1; z <= 8; ++z) {
            config.deviceShs[d].append(z);
            config.shPart.insert(quint16(d * 256 + z), d);
            config.shDescriptions.insert(quint16(d * 256 + z), QStringLiteral("Зона %1").arg(z));
        }
    }
    return config;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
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
        bindata::initTypeVersions();
        QDir().mkpath(dir.filePath(QStringLiteral("Cache/Base")));
        for (int c = 0; c < consoleCount; ++c)
            savePkuCache(siteConfig(c), pkuCachePath(1, uint(c + 1)), 1700000000000 + c);
        ZuvivCEvents events;
        ZuvivCAlarms alarms;
        ZuvivCPKU registry(&events, &alarms);
        for (int c = 0; c < consoleCount; ++c) {
            registry.loadPKU(keyOf(c));
            ZuvivPKU *pku = registry.mapPKU.value(keyOf(c));
            QList<QByteArray> block;
            for (int i = 0; i < eventsPerConsole; ++i)
                block << eventRecord(quint32(1000 + i * consoleCount + c), i, 18);
            pku->events.blockReceived(0, block, eventsPerConsole);
            QList<QByteArray> alarmBlock;
            for (int i = 0; i < alarmsPerConsole; ++i)
                alarmBlock << eventRecord(quint32(1000 + i * consoleCount + c), i, 34);
            pku->alarms.recordsReceived(0, alarmBlock);
        }
        events.reorder();
        alarms.reorder();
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
