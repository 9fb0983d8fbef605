// The key tool program as a user starts it: copied into temporary program folders and run as a
// child process (offscreen, so that its boxes are written to standard error and answered).

#include "keytool/app/singleinstance.h"
#include "tests/keytool/device/canaltestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QDateTime>
#include <QSettings>
#include <QSharedMemory>
#include <QtTest>

#include <csignal>
#include <memory>

class TestKeyToolStartup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QList<QProcess *> processes;

    // A copy of the program in a new folder of its own; empty when it cannot be made.
    QString copyProgram(QTemporaryDir &dir)
    {
#ifdef MORV_VANTRIX_PATH
        const QString target = dir.path() + QStringLiteral("/Vantrix");
        if (!QFile::copy(QStringLiteral(MORV_VANTRIX_PATH), target))
            return {};
        return target;
#else
        Q_UNUSED(dir);
        return {};
#endif
    }

    QProcess *start(const QString &program)
    {
        auto *process = new QProcess(this);
        processes.append(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QFileInfo(program).absolutePath());
        process->start(program, {});
        return process;
    }

    // Whether an instance holds the program file now (a loaded machine may take long from the
    // logs to that point).
    static bool held(const QString &program)
    {
        QSharedMemory probe(SingleInstance::keyBase(QFileInfo(program).canonicalFilePath()) +
                            QStringLiteral("smem"));
        if (!probe.attach())
            return false;
        probe.detach();
        return true;
    }

    // The instance opens its logs, then takes the program file; a start that found itself alone
    // keeps running.
    static bool settled(QProcess *process, const QString &program)
    {
        const QString fatalLog =
            QFileInfo(program).absolutePath() + QStringLiteral("/log/Vantrix/Fatal.log");
        const auto report = [&](const char *step) {
            // A start seen failing once under load: what the program said and where it stood.
            qWarning("%s: %s, state %d, exit code %d, logs %s, file %s; standard error: %s", step,
                     qUtf8Printable(program), int(process->state()), process->exitCode(),
                     QFileInfo::exists(fatalLog) ? "open" : "missing",
                     held(program) ? "held" : "not held",
                     process->readAllStandardError().constData());
            return false;
        };
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(fatalLog); }, 20000))
            return report("no logs");
        if (!QTest::qWaitFor([&] { return held(program) || process->state() != QProcess::Running; },
                             20000))
            return report("not held");
        QTest::qWait(1000);
        if (process->state() != QProcess::Running)
            return report("ended");
        return true;
    }

    static void stop(QProcess *process)
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->kill();
        process->waitForFinished(10000);
    }

private slots:
    void initTestCase()
    {
#ifndef MORV_VANTRIX_PATH
        QSKIP("Vantrix is not built");
#endif
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
    }

    void cleanup()
    {
        for (QProcess *p : std::as_const(processes))
            stop(p);
        qDeleteAll(processes);
        processes.clear();
    }

    void secondStartOfSameFileEnds()
    {
        QTemporaryDir dir;
        const QString program = copyProgram(dir);
        QVERIFY(!program.isEmpty());
        QProcess *first = start(program);
        QVERIFY(settled(first, program));

        QProcess *second = start(program);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 255); // main returned -1
        const QString errors = QString::fromLocal8Bit(second->readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("[box] Vantrix: Программа уже выполняется.")),
                 qPrintable(errors));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void copyInAnotherFolderStarts()
    {
        QTemporaryDir dirA, dirB;
        const QString programA = copyProgram(dirA);
        const QString programB = copyProgram(dirB);
        QVERIFY(!programA.isEmpty() && !programB.isEmpty());
        QProcess *a = start(programA);
        QVERIFY(settled(a, programA));
        QProcess *b = start(programB);
        QVERIFY(settled(b, programB));
        QCOMPARE(a->state(), QProcess::Running);
        QVERIFY(!QString::fromLocal8Bit(b->readAllStandardError()).contains("[box]"));
    }

    // A shutdown (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) ends the tool as
    // closing its window does: exit code 0 and the settings written, here over a connection
    // type the tool does not know, which it showed as the serial line.
    void signalEndsLikeClosingTheWindow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalEndsLikeClosingTheWindow()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString program = copyProgram(dir);
        QVERIFY(!program.isEmpty());
        const QString settings = dir.filePath(QStringLiteral("Base/VantrixGUI.ini"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Base"))));
        {
            QSettings stored(settings, QSettings::IniFormat);
            stored.setValue(QStringLiteral("Options/portType"), 7);
        }
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        }
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        QProcess *tool = start(program);
        QVERIFY(settled(tool, program));
        QCOMPARE(::kill(pid_t(tool->processId()), signal), 0);
        QVERIFY(tool->waitForFinished(10000));
        QCOMPARE(tool->exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool->exitCode(), 0);
        QVERIFY2(QFileInfo(settings).lastModified() >= started,
                 qPrintable(QFileInfo(settings).lastModified().toString()));
        QSettings written(settings, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("Options/portType")).toInt(), 0);
        QVERIFY(written.contains(QStringLiteral("Options/autoCRC")));
    }

    void startAfterKilledInstance()
    {
        QTemporaryDir dir;
        const QString program = copyProgram(dir);
        QVERIFY(!program.isEmpty());
        QProcess *first = start(program);
        QVERIFY(settled(first, program));
        first->kill(); // SIGKILL: the segment is left behind with no one attached
        QVERIFY(first->waitForFinished(10000));
        QVERIFY(QDir(dir.path() + QStringLiteral("/log")).removeRecursively());

        QProcess *next = start(program);
        QVERIFY(settled(next, program));
        QVERIFY(!QString::fromLocal8Bit(next->readAllStandardError()).contains("[box]"));

        // The new instance holds the program file in turn.
        QProcess *third = start(program);
        QVERIFY(third->waitForFinished(30000));
        QCOMPARE(third->exitCode(), 255);
        QCOMPARE(next->state(), QProcess::Running);
    }
};

QTEST_MAIN(TestKeyToolStartup)
#include "tst_keytoolstartup.moc"
