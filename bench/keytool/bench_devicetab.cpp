// The device tab from the key tool's window (offscreen) over UDP loopback to the controller
// emulator behind a converter head: a search of the line, then reading and writing two
// controllers of 4,096 keys each, with the device thread's real time-outs; and the window
// built over 127 controllers of 2,000 keys and 50,000 key holders, until it is shown.
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/mainwindow.h"
#include "server/polling/keysetblock.h"
#include "server/service/morvconstants.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/eventwait.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

// Operates the real main window through its own slots and waits in the event loop for the results.
// One benchmark points the window at an emulated line through the settings file, then searches,
// reads and writes in that order, since each job uses what the previous one left in the window.
// The other writes a large program folder first and times construction up to the first painted
// view. Key codes come from a running number placed above a zero last byte: 1 gives
// 3a00000000000100. Both report times they measure themselves, so preparation and teardown stay
// out of the figures.
QByteArray code(quint64 n)
{
    return QByteArray::fromHex(QByteArray::number(0x3a00000000000000ULL + (n << 8), 16));
}

EmuDevice controller(quint8 address, int keys)
{
    EmuDevice d;
    d.address = address;
    d.type = 16;
    d.version = 120;
    d.keyCapacity = 8192;
    QList<EmuKey> list;
    for (int i = 0; i < keys; ++i) {
        EmuKey k;
        // The address keeps the controllers' keys apart: 500000 to 504095 for address 5, 900000 to
        // 904095 for address 9.
        k.code = code(quint64(address) * 100000 + quint64(i));
        k.level = 1;
        list.append(k);
    }
    d.setKeys(list);
    return d;
}

// A job counts as finished only when the search button has its usual caption back, the device
// group is enabled and the device thread has stopped. The caption is compared as text, so changing
// it in the form without changing it here would make every wait time out.
bool idle(const MainWindow &w)
{
    return w.form->btnRsFindDev->text() == QStringLiteral("Поиск приборов") &&
           w.form->groupBoxDev->isEnabled() && !w.device.isRunning();
}

void jobsOverConverter(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    ControllerLine line;
    line.addDevice(controller(5, 4096));
    line.addDevice(controller(9, 4096));
    EmulatorLink link(&line);
    // Port 0 lets the system pick a free one; localPort() below passes the chosen number to the
    // settings.
    if (!link.openUdp(QHostAddress(QStringLiteral("127.0.0.2")), 0, true)) {
        state.SkipWithError("emulator not opened");
        return;
    }
    {
        QDir().mkpath(dir.path() + QStringLiteral("/Base"));
        QSettings settings(MainWindow::settingsPath(), QSettings::IniFormat);
        settings.setValue(keytool::keyPortType, 1);
        settings.setValue(keytool::keyEthIP1, QStringLiteral("127.0.0.2"));
        settings.setValue(keytool::keyEthPort1, link.localPort());
    }
    MainWindow window;
    double searchMs = 0, readMs = 0, writeMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window.on_btnRsFindDev_clicked();
        if (!eventwait::waitUntil([&] { return idle(window); }, 120000, 1))
            state.SkipWithError("search did not end");
        // The phase times are overwritten, not added up, so the counters describe the last pass;
        // with the single iteration registered below that is the whole run.
        searchMs = double(timer.nsecsElapsed()) / 1e6;
        // The controllers found are all selected and added first, as the read that follows works
        // on the window's own list.
        window.form->listRsDev->selectAll();
        window.on_btnAddFindDev_clicked();

        timer.restart();
        window.on_btnReadDevKey_clicked();
        if (!eventwait::waitUntil([&] { return idle(window); }, 600000, 1))
            state.SkipWithError("read did not end");
        readMs = double(timer.nsecsElapsed()) / 1e6;

        // Every key of both controllers gets another level: every record is rewritten.
        for (DataKeys *keys : std::as_const(window.dataKeys)) {
            for (const QByteArray &text : std::as_const(keys->devActive))
                keys->setKey(text, 2, 0, false, false, {}, {});
            // The comparison is repeated after the level change from 1 to 2, before the write is
            // started.
            keys->checkSync();
        }
        timer.restart();
        window.on_btnSyncDevKey_clicked();
        if (!eventwait::waitUntil([&] { return idle(window); }, 600000, 1))
            state.SkipWithError("write did not end");
        writeMs = double(timer.nsecsElapsed()) / 1e6;
        // Only the three phases are summed, in seconds; adding the controllers and editing the
        // levels are left out.
        state.SetIterationTime((searchMs + readMs + writeMs) / 1000);
    }
    // checkSync() returns true when the controller differs from what is to be programmed, so true
    // after the write means that it failed.
    if (window.dataKeys.size() != 2 || window.dataKeys.value(5)->devCodes.size() != 4096 ||
        window.dataKeys.value(5)->checkSync())
        state.SkipWithError("keys not read or written");
    state.counters["search ms"] = searchMs;
    state.counters["read ms"] = readMs;
    state.counters["write ms"] = writeMs;
}
BENCHMARK(jobsOverConverter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Writes the files the window loads at its start: the holders' list, two key files per controller
// and the device list. The program folder must already be set to the same folder, because the key
// and list paths are obtained without it while the directories are made from the argument.
bool writeLargeFolder(const QString &folder)
{
    constexpr int holders = 50000;
    QDir().mkpath(folder + QStringLiteral("/Base/KEYS/DEV"));
    QDir().mkpath(folder + QStringLiteral("/Base/KEYS/PROG"));
    QByteArray text;
    QList<QByteArray> texts;
    for (int i = 0; i < holders; ++i) {
        const QByteArray c = code(quint64(i)).toHex();
        texts.append(c);
        // Holder 41 becomes 3a00000000002900 with a quoted name, an empty field, department 1,
        // another empty field and the number 100041.
        text += c + ",\"" + QStringLiteral("Сотрудник номер %1").arg(i).toUtf8() + "\",\"\",\"" +
                QStringLiteral("Отдел %1").arg(i % 40).toUtf8() + "\",\"\"," +
                QByteArray::number(100000 + i) + '\n';
    }
    QFile keys(folder + QLatin1Char('/') + keytool::pathKeysFile);
    if (!keys.open(QIODevice::WriteOnly) || keys.write(text) != text.size())
        return false;
    QMap<quint8, quint8> types;
    QMap<quint8, QString> descriptions;
    for (int a = 1; a <= 127; ++a) {
        types.insert(quint8(a), 16);
        descriptions.insert(quint8(a), QStringLiteral("Дверь %1").arg(a));
        KeySetBlock block;
        for (int i = 0; i < 2000; ++i) {
            // Controller 1 holds keys 373 to 2372 and controller 2 holds 746 to 2745, so
            // neighbours share 1,627. The highest index is 49,370, so every key has a holder in
            // the list and the controllers bring in no unknown ones.
            block.codes.append(code(quint64((a * 373 + i) % holders)));
            block.types.append(0);
            block.levels.append(qint8(i % 3));
            block.validFrom.append(QDate());
            block.validTo.append(QDate());
        }
        const QByteArray bytes = block.toBytes();
        // The same bytes go into both files, so each controller starts with its read keys equal to
        // the keys to program.
        if (!keytoolfiles::saveCompressed(devKeysPath(quint8(a)), bytes) ||
            !keytoolfiles::saveCompressed(progKeysPath(quint8(a)), bytes))
            return false;
    }
    QByteArray list;
    QDataStream out(&list, QIODevice::WriteOnly);
    // The stream holds no field names, so the order, types before descriptions, is part of the
    // file format.
    out << types << descriptions;
    return keytoolfiles::saveCompressed(MainWindow::deviceListPath(), list);
}

void windowShownWithControllers(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    if (!writeLargeFolder(dir.path())) {
        state.SkipWithError("folder not written");
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<MainWindow>();
        window->showMaximized();
        // The native window handle does not exist at first and exposure is reported through
        // events, so they are processed until both are there.
        while (!window->windowHandle() || !window->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // repaint() paints at once instead of queueing an update, which brings the first drawing
        // into the measured time.
        window->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        rows = window->keyProxy.rowCount();
        if (window->dataKeys.size() != 127)
            state.SkipWithError("controllers lost");
        state.PauseTiming();
        // The window is destroyed after its time has been recorded, and the events still queued
        // are handled before the next one is built.
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // All controller keys belong to listed holders, so the table must have exactly one row per
    // holder.
    if (rows != 50000)
        state.SkipWithError("key holders lost");
}
BENCHMARK(windowShownWithControllers)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen while QApplication is constructed, so the default must be set before
    // that; a value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
