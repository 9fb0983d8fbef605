// One scan of the external device table by the key tool's window (offscreen) on a PostgreSQL
// server the benchmark starts itself: 1,000 device rows, the one requested row's key table of
// 4,096 keys fed into the controller's keys to program, compared with the keys read and turned
// into the write block; the write is handed to the device thread and stopped untimed.
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/mainwindow.h"
#include "keytool/device/sqldevicetable.h"
#include "server/polling/keysetblock.h"
#include "server/service/morvconstants.h"
#include "tests/support/eventwait.h"
#include "tests/support/sqlservers.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int deviceRows = 1000;
constexpr int keyRows = 4096;
constexpr quint8 controllerAddress = 5;

// Returns eight raw bytes. The leading 3a keeps the number at 16 hex digits, so fromHex needs no
// padding: n = 1 gives 3a00000000000100, n = 4095 gives 3a000000000fff00.
QByteArray code(int n)
{
    return QByteArray::fromHex(QByteArray::number(0x3a00000000000000ULL + (quint64(n) << 8), 16));
}

// All three must hold before the next scan: the device controls are enabled again, the thread has
// ended and no database job is left.
bool idle(const MainWindow &w)
{
    return w.form->groupBoxDev->isEnabled() && !w.device.isRunning() && w.sqlJob == 0;
}

// The device table: 999 rows of other controllers up to date, the requested row last; and the
// controller's key table, whose levels differ from the keys read.
bool fillTables(const QString &driver)
{
    // A QSqlQuery without arguments uses the default connection, so the tables can be filled only
    // after the window has opened the database.
    QSqlQuery query;
    QStringList values;
    for (int i = 1; i < deviceRows; ++i) {
        // Addresses run through 1 to 127, but 5 is replaced by 6 (i = 4, 131, ...), so the
        // requested row added below is the only one for the controller.
        const int address = 1 + i % 127 == controllerAddress ? 6 : 1 + i % 127;
        values.append(QStringLiteral("(%1, 16, 120, 0, '')").arg(address));
    }
    values.append(QStringLiteral("(%1, 16, 120, 1, '')").arg(controllerAddress));
    if (!query.exec(QStringLiteral("DELETE FROM devices WHERE address <> 0;")) ||
        !query.exec(
            QStringLiteral("INSERT INTO devices VALUES %1;").arg(values.join(QLatin1Char(',')))))
        return false;
    const QString keyTable =
        SqlDeviceTable::keyTableName(QStringLiteral("devices"), controllerAddress);
    // The result is ignored, because the table may not exist yet; the CREATE that follows decides
    // whether the step worked.
    query.exec(QStringLiteral("DROP TABLE %1;").arg(keyTable));
    if (!query.exec(SqlDeviceTable::createKeyTableStatement(driver, keyTable)))
        return false;
    QStringList keys;
    // Each key has level 2 here against level 1 in the block saved as read, so the comparison
    // finds a difference for all 4,096 keys.
    for (int i = 0; i < keyRows; ++i)
        keys.append(QStringLiteral("('%1', 2, 0, B'0', B'0', NULL, NULL)")
                        .arg(QString::fromLatin1(code(i).toHex())));
    return query.exec(
        QStringLiteral("INSERT INTO %1 VALUES %2;").arg(keyTable, keys.join(QLatin1Char(','))));
}

// Puts the row back to status 1 with no error text, as fillTables left it, so that the next scan
// finds a request again.
bool requestAgain()
{
    QSqlQuery query;
    return query.exec(
        QStringLiteral("UPDATE devices SET status = 1, error = '' WHERE address = %1;")
            .arg(controllerAddress));
}

// Order matters: the server and the settings must be ready before the window is built, the
// database open before the tables are filled, and the keys read saved before the first scan
// compares against them.
void scanFeedingKeyTable(benchmark::State &state)
{
    PostgresTestServer postgres;
    if (!postgres.start()) {
        state.SkipWithError(qPrintable(postgres.errorText()));
        return;
    }
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    {
        QDir().mkpath(dir.path() + QStringLiteral("/Base/KEYS/PROG"));
        // The inner block ends the life of settings before the window is built, and the QSettings
        // destructor writes the values out to the file.
        QSettings settings(MainWindow::settingsPath(), QSettings::IniFormat);
        settings.setValue(keytool::keyPortType, 1);
        settings.setValue(keytool::keyEthIP1, QStringLiteral("127.0.0.2"));
        settings.setValue(keytool::keyEthPort1, 47219); // nothing answers: the write is stopped
        settings.setValue(QStringLiteral("SQL/enable"), true);
        settings.setValue(QStringLiteral("SQL/type"), postgres.driver());
        settings.setValue(QStringLiteral("SQL/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("SQL/portPostgre"), postgres.port());
        settings.setValue(QStringLiteral("SQL/loginPostgre"), postgres.login());
        settings.setValue(QStringLiteral("SQL/password"),
                          qCompress(postgres.password().toUtf8()).toBase64());
    }
    MainWindow window;
    // The loop calls sqlScan() itself; the long interval is there to keep the window's own scans
    // out of the measurement.
    window.sqlScanInterval = 3600000;
    if (!eventwait::waitUntil(
            [&] {
                // The label's exact text is the sign that the connection is up. Rewording it in
                // the window makes this wait run out and the benchmark end with "database not
                // opened".
                return window.form->labelBD_state->text() ==
                       QStringLiteral("Установлена связь с базой данных.");
            },
            20000, 1)) {
        state.SkipWithError("database not opened");
        return;
    }
    window.devTypes.insert(controllerAddress, 16);
    window.devDescriptions.insert(controllerAddress, QString());
    // The five lists run in parallel, one entry per key in each, so they must grow together. An
    // invalid QDate stands for no date, like the NULLs in the key table.
    KeySetBlock read;
    for (int i = 0; i < keyRows; ++i) {
        read.codes.append(code(i));
        read.types.append(0);
        read.levels.append(1);
        read.validFrom.append(QDate());
        read.validTo.append(QDate());
    }
    window.getDataKeys(controllerAddress)->saveDev(read.toBytes());
    window.updateDevList();
    if (!fillTables(postgres.driver())) {
        state.SkipWithError("tables not filled");
        return;
    }
    int written = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window.sqlScan();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Looked at right after the scan, before stop() can change it: a scan that left no job 4
        // started no write and is not counted.
        if (window.sqlJob == 4)
            ++written;
        // The job is stopped and awaited first, and the request is renewed only then: if the wait
        // fails, || skips requestAgain() and the benchmark ends with an error.
        window.device.stop();
        if (!eventwait::waitUntil([&] { return idle(window); }, 10000, 1) || !requestAgain())
            state.SkipWithError("write not stopped");
    }
    // Guards against timing scans that did nothing: every pass must have started a write, and the
    // controller must hold all 4,096 keys.
    if (written != int(state.iterations()) ||
        window.dataKeys.value(controllerAddress)->levelByKey.size() != keyRows)
        state.SkipWithError("keys not fed");
}
BENCHMARK(scanFeedingKeyTable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, which is when the platform is chosen; a value from
    // the environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
