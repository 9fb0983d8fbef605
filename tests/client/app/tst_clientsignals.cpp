// The operator program ended by a signal in the middle of its first catch-up (a shutdown, Ctrl+C,
// a closed terminal): it ends as its exit button ends it, with exit code 0, its window state
// written and the merged indexes whole, so that the next start rebuilds neither. And a fatal
// message still lets the cache writer write what it was given (in a child run of this test).

#include "client/app/clientstartup.h"
#include "client/link/cachewriter.h"
#include "client/link/mergedjournal.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/catchupsite.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

constexpr auto fatalChild = "MORV_FATAL_CHILD";

// Whether the merged index in the cache agrees with its counts, as the program checks it when it
// opens the index: where it does not, the program rebuilds the whole index.
bool indexWhole(const QString &cache, const QString &keys, const QString &records,
                const QString &counts, bool alarms, QString *why)
{
    FileBase<quint16> keyFile;
    FileBase<quint32> recordFile;
    if (!keyFile.openFile(cache + keys, false) || !recordFile.openFile(cache + records, false)) {
        *why = QStringLiteral("%1 or %2 does not open").arg(keys, records);
        return false;
    }
    // No counts file (nothing merged yet) reads as no counts, as the program reads it.
    mergedjournal::Counts merged;
    mergedjournal::loadCounts(cache + counts, merged);
    if (!mergedjournal::indexConsistent(keyFile, recordFile, merged, alarms)) {
        *why = QStringLiteral("%1: %2 entries, counts of %3 consoles")
                   .arg(keys)
                   .arg(keyFile.count())
                   .arg(merged.size());
        return false;
    }
    return true;
}

} // namespace

class tst_ClientSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signalEndsLikeTheExitButton_data();
    void signalEndsLikeTheExitButton();
    void fatalMessageDrainsTheCacheWriter();
    void fatalChildRun();

private:
    std::unique_ptr<CatchUpSite> site;
};

void tst_ClientSignals::initTestCase()
{
    if (qEnvironmentVariableIsSet(fatalChild))
        return;
    bindata::initTypeVersions();
#ifndef MORV_CLIENT_PATH
    QSKIP("the operator program is not built");
#endif
    // 2 lines of 2 consoles, 5,000 events each: a catch-up of a few seconds, merged as it goes.
    site = std::make_unique<CatchUpSite>(2, 2, 5000);
    QVERIFY(site->write());
    QVERIFY(site->start());
}

void tst_ClientSignals::cleanupTestCase()
{
    if (site)
        site->stop();
}

void tst_ClientSignals::signalEndsLikeTheExitButton_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ClientSignals::signalEndsLikeTheExitButton()
{
    QFETCH(int, signal);
    // Each row starts from an empty cache.
    QDir(site->clientFolder() + QStringLiteral("/Cache")).removeRecursively();
    // The window state of an earlier run, with a duty page the window does not have: what the
    // window shows now is written over it.
    const QString gui = site->clientFolder() + QStringLiteral("/Base/CConfigGUI.ini");
    {
        QSettings stored(gui, QSettings::IniFormat);
        stored.setValue(QStringLiteral("tabDuty"), 99);
    }
    {
        QFile file(gui);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);

    auto client = site->startClient();
    QVERIFY(client->waitForStarted(5000));
    // The copies merge once the catch-up has brought them; their counts are saved a second
    // after the merge. The signal comes as soon as the merged index holds entries.
    const qint64 total = site->serverTotal();
    const QFileInfo index(site->clientFolder() + QStringLiteral("/Cache/Events/NumPKU.bin"));
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(index.filePath()).size() == 0 && waited.elapsed() < 120000
           && client->state() == QProcess::Running)
        QThread::msleep(5);
    QVERIFY(QFileInfo(index.filePath()).size() > 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(client->processId()), signal), 0);
    QVERIFY(client->waitForFinished(10000));
    const qint64 ended = clock.elapsed();

    const QFileInfo written(gui);
    QSettings state(gui, QSettings::IniFormat);
    const bool stateWritten = written.lastModified() >= started
                              && state.value(QStringLiteral("tabDuty")).toInt() == 0
                              && state.contains(QStringLiteral("eventsColor"));
    const QString cache = site->clientFolder() + QStringLiteral("/Cache/Events/");
    QString eventsWhy;
    QString alarmsWhy;
    const bool eventsWhole =
        indexWhole(cache, QStringLiteral("NumPKU.bin"), QStringLiteral("NumData.bin"),
                   QStringLiteral("NumDPKU.bin"), false, &eventsWhy);
    const bool alarmsWhole =
        indexWhole(cache, QStringLiteral("NumPKUA.bin"), QStringLiteral("NumDataA.bin"),
                   QStringLiteral("NumDPKUA.bin"), true, &alarmsWhy);
    qInfo("ended %lld ms after the signal with %lld of %lld records copied: %s, exit code %d; "
          "window state %s; merged indexes %s",
          qlonglong(ended), site->copiedRecords(), total,
          client->exitStatus() == QProcess::NormalExit ? "normal exit" : "crash exit",
          client->exitCode(), stateWritten ? "written" : "not written",
          eventsWhole && alarmsWhole ? "whole" : qPrintable(eventsWhy + ' ' + alarmsWhy));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
    QVERIFY2(stateWritten, qPrintable(written.lastModified().toString()));
    QVERIFY2(eventsWhole, qPrintable(eventsWhy));
    QVERIFY2(alarmsWhole, qPrintable(alarmsWhy));
}

// A fatal message while the cache writer still has a slow job: the job's file is written
// before the process ends.
void tst_ClientSignals::fatalMessageDrainsTheCacheWriter()
{
    if (qEnvironmentVariableIsSet(fatalChild))
        QSKIP("child run");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(fatalChild), folder.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Without the test library's crash handler, which would keep the process alive for its
    // stack dump.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-nocrashhandler"), QStringLiteral("fatalChildRun")});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
             output.constData());
    QVERIFY2(output.contains("Fatal: the end"), output.constData());
    QFile copy(folder.filePath(QStringLiteral("copy.bin")));
    QVERIFY2(copy.open(QIODevice::ReadOnly), output.constData());
    QCOMPARE(copy.readAll(), QByteArray("written"));
}

void tst_ClientSignals::fatalChildRun()
{
    const QString folder = qEnvironmentVariable(fatalChild);
    if (folder.isEmpty())
        QSKIP("runs as the child of fatalMessageDrainsTheCacheWriter");
    setProgramFolder(folder);
    startClientMessages();
    CacheWriter::shared().post([path = folder + QStringLiteral("/copy.bin")] {
        // A disk busy with a catch-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("written");
    });
    qFatal("the end");
}

QTEST_GUILESS_MAIN(tst_ClientSignals)
#include "tst_clientsignals.moc"
