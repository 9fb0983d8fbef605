// The operator program started as a user would: copied into temporary program folders and run
// offscreen as child processes, with its boxes answered at once on standard error.

#include "tests/support/buildspeed.h"
#include "tests/support/clientfolderwriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <memory>

namespace {

const QString alreadyRunning = QStringLiteral("Программа уже выполняется.");

// A program folder with the dictionaries and a copy of the program.
struct ProgramFolder
{
    QTemporaryDir dir;
    QString program;

    bool make()
    {
        if (!dir.isValid())
            return false;
        ClientFolderWriter writer(dir.path());
        if (!writer.writeAll())
            return false;
        program = dir.filePath(QStringLiteral("ClientMorv"));
        return QFile::copy(QStringLiteral(MORV_CLIENT_PATH), program);
    }

    QString log(const QString &name) const
    {
        QFile file(dir.filePath(QStringLiteral("log/ClientMorv/") + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// lowerFilesLimit: the child starts with a soft limit of open files of 1024, below its hard one.
std::unique_ptr<QProcess> start(const ProgramFolder &folder, const QStringList &extraEnv = {},
                                bool lowerFilesLimit = false)
{
    auto process = std::make_unique<QProcess>();
    if (lowerFilesLimit)
        process->setChildProcessModifier([] {
            rlimit limit{};
            if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
                limit.rlim_cur = 1024;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MORV_ANSWER_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), folder.dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.dir.filePath(QStringLiteral(".config")));
    for (const QString &entry : extraEnv)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder.dir.path());
    process->start(folder.program, {});
    return process;
}

// Running means: started, and still running after its start-up had time to finish (the
// window is built and the event loop runs).
bool runsOn(QProcess &process, int ms = 1500)
{
    if (!process.waitForStarted(5000))
        return false;
    return !process.waitForFinished(ms) && process.state() == QProcess::Running;
}

// Reads standard error until it holds text or ms pass; the process may still be starting its
// window, which on a loaded machine or in a sanitized build takes seconds.
bool waitForError(QProcess &process, QString &errors, const QString &text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        if (errors.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning || clock.elapsed() >= ms)
            return false;
        process.waitForReadyRead(100);
    }
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class tst_ClientStartup : public QObject
{
    Q_OBJECT

private slots:
    void secondStartFromOnePathSaysSoAndEnds();
    void copiesInTwoFoldersBothRun();
    void startsAfterAKilledCopy();
    void startsAfterACopyKilledInsideTheGuard();
    void ofTwoSimultaneousStartsExactlyOneRuns();
    void criticalMessageReachesStandardErrorLogAndOneBox();
    void fatalMessageEndsTheProcessAfterItsBox_data();
    void fatalMessageEndsTheProcessAfterItsBox();
};

void tst_ClientStartup::secondStartFromOnePathSaysSoAndEnds()
{
    ProgramFolder folder;
    QVERIFY(folder.make());
    auto first = start(folder);
    QVERIFY(runsOn(*first));

    auto second = start(folder);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY2(QString::fromLocal8Bit(second->readAllStandardError()).contains(alreadyRunning),
             "the notice");
    // The first copy goes on undisturbed.
    QVERIFY(runsOn(*first, 300));
    stop(*first);
}

void tst_ClientStartup::copiesInTwoFoldersBothRun()
{
    ProgramFolder a;
    ProgramFolder b;
    QVERIFY(a.make());
    QVERIFY(b.make());
    auto first = start(a);
    auto second = start(b);
    QVERIFY(runsOn(*first));
    QVERIFY(runsOn(*second, 300));
    QVERIFY(!QString::fromLocal8Bit(second->readAllStandardError()).contains(alreadyRunning));
    stop(*first);
    stop(*second);
}

void tst_ClientStartup::startsAfterAKilledCopy()
{
    ProgramFolder folder;
    QVERIFY(folder.make());
    auto first = start(folder);
    QVERIFY(runsOn(*first));
    first->kill(); // no detach: the segment stays behind
    QVERIFY(first->waitForFinished(5000));

    auto next = start(folder);
    QVERIFY(runsOn(*next));
    stop(*next);
}

void tst_ClientStartup::startsAfterACopyKilledInsideTheGuard()
{
    ProgramFolder folder;
    QVERIFY(folder.make());
    const QString marker = folder.dir.filePath(QStringLiteral("inside-guard"));
    auto first = start(folder, {QStringLiteral("MORV_GUARD_PAUSE=") + marker});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    first->kill(); // holds the semaphore: only its undo gives it back
    QVERIFY(first->waitForFinished(5000));

    auto next = start(folder);
    QVERIFY(runsOn(*next));
    auto third = start(folder);
    QVERIFY(third->waitForFinished(10000));
    QCOMPARE(third->exitCode(), 0);
    stop(*next);
}

void tst_ClientStartup::ofTwoSimultaneousStartsExactlyOneRuns()
{
    ProgramFolder folder;
    QVERIFY(folder.make());
    for (int round = 0; round < 3; ++round) {
        auto a = start(folder);
        auto b = start(folder);
        QVERIFY(a->waitForStarted(5000));
        QVERIFY(b->waitForStarted(5000));
        QTest::qWait(2000);
        const bool aRuns = a->state() == QProcess::Running;
        const bool bRuns = b->state() == QProcess::Running;
        QVERIFY2(aRuns != bRuns, qPrintable(QStringLiteral("round %1").arg(round)));
        QProcess &ended = aRuns ? *b : *a;
        QCOMPARE(ended.exitCode(), 0);
        QVERIFY(QString::fromLocal8Bit(ended.readAllStandardError()).contains(alreadyRunning));
        stop(*a);
        stop(*b);
    }
}

void tst_ClientStartup::criticalMessageReachesStandardErrorLogAndOneBox()
{
    ProgramFolder folder;
    QVERIFY(folder.make());
    // A server list cut short: the container reader and the window each say so.
    ClientFolderWriter writer(folder.dir.path());
    writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 54321);
    QVERIFY(writer.writeServerList());
    QFile list(writer.serverListPath());
    QVERIFY(list.open(QIODevice::ReadWrite));
    QVERIFY(list.resize(list.size() - 5));
    list.close();

    // A soft limit of open files below the hard one: raised, and said like every info line.
    rlimit limit{};
    const bool lowered = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max > 1024;
    auto process = start(folder, {}, lowered);
    QVERIFY(process->waitForStarted(5000));
    // The box is shown from the event loop, once the window is built: wait for it, then a while
    // longer, so that a second box would have come too.
    const QString box = QStringLiteral("[box] Ошибка в ClientMorv: ");
    QString errors;
    QVERIFY2(waitForError(*process, errors, box, 30000 * buildspeed::slowdown),
             qPrintable(errors));
    QVERIFY(runsOn(*process, 1000));
    stop(*process);
    errors += QString::fromLocal8Bit(process->readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("Critical: ")), qPrintable(errors));
    if (lowered)
        QVERIFY2(folder.log(QStringLiteral("Info.log"))
                     .contains(QStringLiteral("Предел открытых файлов поднят с 1024")),
                 qPrintable(errors));
    QCOMPARE(errors.count(box), 1);
    const QString critical = folder.log(QStringLiteral("Critical.log"));
    QVERIFY2(critical.contains(QStringLiteral("[MainWindow::readServerList]")),
             qPrintable(critical));
    QVERIFY(critical.count(QLatin1Char('\n')) >= 2);
    // Nothing else speaks: no debug or warning line, no info box.
    QVERIFY(folder.log(QStringLiteral("Fatal.log")).isEmpty());
    for (const QString &line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QStringLiteral("Critical: ")) ||
                     line.startsWith(QStringLiteral("Info: ")) ||
                     line.startsWith(QStringLiteral("[box] ")),
                 qPrintable(line));
}

// A dictionary missing or damaged: the box names the file to mend.
void tst_ClientStartup::fatalMessageEndsTheProcessAfterItsBox_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // empty: the file is removed
    QTest::addColumn<QString>("says");
    QTest::newRow("no Events.bin") << QStringLiteral("Events.bin") << QByteArray()
                                   << QStringLiteral("нет файла");
    QTest::newRow("no Rele.bin") << QStringLiteral("Rele.bin") << QByteArray()
                                 << QStringLiteral("нет файла");
    QTest::newRow("Events.bin no container") << QStringLiteral("Events.bin")
                                             << QByteArray("not a dictionary")
                                             << QStringLiteral("не читается файл");
}

void tst_ClientStartup::fatalMessageEndsTheProcessAfterItsBox()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    ProgramFolder folder;
    QVERIFY(folder.make());
    const QString path = folder.dir.filePath(QStringLiteral("Data/") + file);
    QVERIFY(QFile::remove(path));
    if (!content.isEmpty()) {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(content);
    }

    auto process = start(folder);
    QVERIFY(process->waitForFinished(10000));
    QVERIFY(process->exitStatus() == QProcess::CrashExit || process->exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(process->readAllStandardError());
    const QString text = QStringLiteral("Ошибка инициализации инфраструктуры ZuvivStatic: %1 %2")
                             .arg(says, QDir::cleanPath(path));
    const qsizetype fatal = errors.indexOf(QStringLiteral("Fatal: ") + text);
    const qsizetype box =
        errors.indexOf(QStringLiteral("[box] Фатальная ошибка в ClientMorv: ") + text);
    QVERIFY2(fatal >= 0 && box > fatal, qPrintable(errors));
    QVERIFY(folder.log(QStringLiteral("Fatal.log")).contains(text));
    // A second start is not kept out by the ended copy.
    QFile::remove(path); // the damaged copy, when there is one
    QVERIFY(QFile::copy(QStringLiteral(MORV_DATA_DIR "/") + file, path));
    auto next = start(folder);
    QVERIFY(runsOn(*next));
    stop(*next);
}

QTEST_GUILESS_MAIN(tst_ClientStartup)
#include "tst_clientstartup.moc"
