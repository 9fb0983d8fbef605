// The server's shutdown and its script thread: the scripts are interrupted and the thread is
// waited for at most its stop time, whatever a script is doing.

#include "server/model/zuvivpku.h"
#include "server/scripts/scriptthread.h"
#include "server/service/messagehandler.h"
#include "server/service/zuvivmain.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class tst_ScriptStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shutdownWaitsForTheScriptThreadAtMostItsStopTime_data();
    void shutdownWaitsForTheScriptThreadAtMostItsStopTime();

private:
    QString logFile(const QString &name) const
    {
        return dir->path() + "/log/" + QCoreApplication::applicationName() + '/' + name;
    }

    std::unique_ptr<QTemporaryDir> dir;
    ZuvivMain *zuvivMain = nullptr;
};

void tst_ScriptStop::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    FixtureWriter writer(dir->path());
    writer.setOption("serverPort", QString::number(testports::freeTcpPort()));
    writer.setOption("webPort", QString::number(testports::freeTcpPort()));
    QVERIFY(writer.writeAll({}));
    closeMessageLogs();
}

void tst_ScriptStop::cleanup()
{
    delete zuvivMain;
    zuvivMain = nullptr;
    qInstallMessageHandler(nullptr);
    closeMessageLogs();
    dir.reset();
}

void tst_ScriptStop::shutdownWaitsForTheScriptThreadAtMostItsStopTime_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("interruptible");

    QTest::newRow("endless loop while loading")
        << QByteArray("armMorv.writeFile('started.txt', 'x'); while (true) {}\n") << true;
    QTest::newRow("endless loop in a timer")
        << QByteArray("armMorv.setTimeout(function () {\n"
                      "  armMorv.writeFile('started.txt', 'x'); while (true) {}\n"
                      "}, 0);\n")
        << true;
    // A call that blocks outside the engine: opening a pipe nobody reads. No interruption
    // of the engines reaches it.
    QTest::newRow("blocked outside the engine")
        << QByteArray("armMorv.setTimeout(function () {\n"
                      "  armMorv.writeFile('started.txt', 'x');\n"
                      "  armMorv.writeFile('pipe', 'x');\n"
                      "}, 0);\n")
        << false;
}

void tst_ScriptStop::shutdownWaitsForTheScriptThreadAtMostItsStopTime()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, interruptible);
    if (!interruptible && qEnvironmentVariableIsEmpty("MORV_SCRIPTSTOP_CHILD")) {
        // A terminated thread leaves what it held: that row runs in a process of its own, whose
        // end no leak check judges, and cannot unsettle the rows after it.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MORV_SCRIPTSTOP_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("shutdownWaitsForTheScriptThreadAtMostItsStopTime:") +
                     QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        QVERIFY2(output.contains("PASS   : tst_ScriptStop::shutdownWaits"), output.constData());
        return;
    }
    QVERIFY(QDir().mkpath(dir->filePath("Scripts/ScriptsServer")));
    QFile js(dir->filePath("Scripts/ScriptsServer/stuck.js"));
    QVERIFY(js.open(QIODevice::WriteOnly));
    QCOMPARE(js.write(script), script.size());
    js.close();
    QVERIFY(QDir().mkpath(QFileInfo(logFile("pipe")).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(logFile("pipe")).constData(), 0600), 0);

    const int threadsBefore = threadCount();
    zuvivMain = new ZuvivMain(nullptr, dir->path());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logFile("started.txt")), 20000);
    QTest::qWait(50); // inside the loop or the blocking call

    QElapsedTimer clock;
    clock.start();
    delete zuvivMain;
    zuvivMain = nullptr;
    const qint64 stopMs = clock.elapsed();
    qInfo("the shutdown took %lld ms", stopMs);
    // The thread is waited for 100 ms; the rest is an empty server's shutdown on a busy machine.
    QCOMPARE(ScriptThread::stopWaitMs, 100);
    QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));

    QFile critical(logFile("Critical.log"));
    const QString lines =
        critical.open(QIODevice::ReadOnly) ? QString::fromUtf8(critical.readAll()) : QString();
    const QString terminated =
        QStringLiteral("[ZuvivMain] Поток скриптов не завершился за 100 мс и будет прерван");
    if (!interruptible)
        QVERIFY2(lines.contains(terminated), qPrintable(lines));
    // A thread left to its termination is gone before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore + 2, 60000);
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_GUILESS_MAIN(tst_ScriptStop)
#include "tst_scriptstop.moc"
