// The run command of the operator program with the build as it is: its folder writers, the
// emulator and the sample server it starts, and the operator program offscreen logging in. And
// the commands that build in the plain build folder, run with stand-ins for cmake and ctest: they
// configure it alike, and a run command without a display builds nothing.

#include "tests/support/freeport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// True when the port can be listened on again: whoever served it has gone.
bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Stand-ins for cmake and ctest, first on the path: each call's arguments go to a log, and
// nothing is configured, built or tested.
struct StandIns
{
    QTemporaryDir dir;

    bool make()
    {
        if (!dir.isValid())
            return false;
        const QByteArray log = "printf '%s\\n' \"$*\" >>\"" + logPath().toUtf8() + "\"\n";
        return write(QStringLiteral("cmake"), "#!/bin/sh\n" + log + "exit 0\n")
               && write(QStringLiteral("ctest"),
                        "#!/bin/sh\n" + log +
                            "case \"$*\" in *--show-only*) echo '{\"tests\": []}' ;; esac\n"
                            "exit 0\n");
    }
    bool write(const QString &name, const QByteArray &text)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    }
    QString logPath() const { return dir.filePath(QStringLiteral("calls.log")); }
    QStringList calls() const
    {
        return readFile(logPath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The build folder and the sample folders in the test's own folder; no build skipped.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), dir.path() + QLatin1Char(':') + env.value("PATH"));
        env.insert(QStringLiteral("MORV_BUILD_DIR"), dir.filePath(QStringLiteral("build")));
        env.insert(QStringLiteral("MORV_SAMPLE_DIR"), dir.filePath(QStringLiteral("sample")));
        env.insert(QStringLiteral("MORV_CLIENT_DIR"), dir.filePath(QStringLiteral("client")));
        env.insert(QStringLiteral("MORV_KEYTOOL_SAMPLE_DIR"),
                   dir.filePath(QStringLiteral("keytool")));
        env.insert(QStringLiteral("MORV_QUICK"), QStringLiteral("1"));
        env.remove(QStringLiteral("MORV_SKIP_BUILD"));
        return env;
    }
};

// Runs a script of scripts/ to its end (they stop where the stand-ins built nothing).
bool runScript(const QString &name, const QProcessEnvironment &env, QProcess &script)
{
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"), {QStringLiteral(MORV_SOURCE_DIR "/scripts/") + name});
    return script.waitForFinished(120000);
}

} // namespace

class tst_RunClient : public QObject
{
    Q_OBJECT

private slots:
    void clientLogsInToTheSampleServer();
    void noDisplayStopsEverything();
    void noDisplayBuildsNothing_data();
    void noDisplayBuildsNothing();
    void buildCommandsConfigureAlike();

private:
    QProcessEnvironment environment(const QTemporaryDir &dir, quint16 clientPort) const;
};

QProcessEnvironment tst_RunClient::environment(const QTemporaryDir &dir, quint16 clientPort) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORV_SKIP_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("MORV_BUILD_DIR"), QStringLiteral(MORV_BUILD_DIR));
    env.insert(QStringLiteral("MORV_SAMPLE_DIR"), dir.filePath(QStringLiteral("sample")));
    env.insert(QStringLiteral("MORV_CLIENT_DIR"), dir.filePath(QStringLiteral("client")));
    env.insert(QStringLiteral("MORV_SAMPLE_PORT"), QString::number(testports::freeTcpPort()));
    env.insert(QStringLiteral("MORV_CLIENT_PORT"), QString::number(clientPort));
    env.insert(QStringLiteral("MORV_WEB_PORT"), QString::number(testports::freeTcpPort()));
    env.insert(QStringLiteral("MORV_CONTROL_SOCKET_DIR"), dir.path());
    env.insert(QStringLiteral("MORV_ANSWER_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    return env;
}

void tst_RunClient::clientLogsInToTheSampleServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint16 clientPort = testports::freeTcpPort();
    QProcessEnvironment env = environment(dir, clientPort);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(MORV_SOURCE_DIR "/scripts/run-client.sh")});
    QVERIFY(script.waitForStarted());

    const QString connections =
        dir.filePath(QStringLiteral("sample/log/ServerMorv/Connections.log"));
    QTRY_VERIFY_WITH_TIMEOUT(
        readFile(connections).contains(QStringLiteral("[09] Подключение IP: 127.0.0.1")), 30000);
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("Operator password")), qPrintable(out));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("client/Base/CConfig.bin"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("client/Sound/disconnect.wav"))));
    // The consoles reach the client's cache.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(dir.filePath(QStringLiteral("client/Cache/Base/PKU001-001.bin"))), 30000);

    // Ending the command ends the server, the emulator and the client.
    script.terminate();
    QVERIFY(script.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(portFree(clientPort), 10000);
}

void tst_RunClient::noDisplayStopsEverything()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint16 clientPort = testports::freeTcpPort();
    QProcessEnvironment env = environment(dir, clientPort);
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(MORV_SOURCE_DIR "/scripts/run-client.sh")});
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), 1);
    QVERIFY(
        QString::fromUtf8(script.readAllStandardError()).contains(QStringLiteral("no display")));
    QTRY_VERIFY_WITH_TIMEOUT(portFree(clientPort), 10000);
}

void tst_RunClient::noDisplayBuildsNothing_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("operator program") << QStringLiteral("run-client.sh");
    QTest::newRow("key tool") << QStringLiteral("run-keytool.sh");
}

void tst_RunClient::noDisplayBuildsNothing()
{
    QFETCH(QString, script);
    StandIns tools;
    QVERIFY(tools.make());
    QProcessEnvironment env = tools.environment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    QProcess run;
    QVERIFY(runScript(script, env, run));
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(errors.contains(QStringLiteral("display"), Qt::CaseInsensitive), qPrintable(errors));
    QVERIFY2(tools.calls().isEmpty(), qPrintable(tools.calls().join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(env.value(QStringLiteral("MORV_BUILD_DIR"))));
}

// Run in turn, the test command and the run, kill and soak commands configure the build folder
// with one line: one compiler and the same flags, so that none makes CMake start afresh.
void tst_RunClient::buildCommandsConfigureAlike()
{
    StandIns tools;
    QVERIFY(tools.make());
    QProcessEnvironment env = tools.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QMap<QString, QString> lines;
    for (const QString &script :
         {QStringLiteral("test.sh"), QStringLiteral("run-sample.sh"),
          QStringLiteral("run-client.sh"), QStringLiteral("run-keytool.sh"),
          QStringLiteral("killtest.sh"), QStringLiteral("soak.sh")}) {
        QFile::remove(tools.logPath());
        QProcess run;
        QVERIFY2(runScript(script, env, run), qPrintable(script));
        for (const QString &call : tools.calls()) {
            if (call.startsWith(QStringLiteral("-S "))) {
                lines.insert(script, call);
                break;
            }
        }
        QVERIFY2(lines.contains(script),
                 qPrintable(script + QStringLiteral(" configured nothing: ") +
                            QString::fromUtf8(run.readAllStandardError())));
    }
    const QString test = lines.value(QStringLiteral("test.sh"));
    QVERIFY2(test.contains(QStringLiteral("-DCMAKE_CXX_COMPILER=clang++")), qPrintable(test));
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        QVERIFY2(it.value() == test, qPrintable(it.key() + QStringLiteral(": ") + it.value() +
                                                QStringLiteral("\ntest.sh: ") + test));
}

QTEST_GUILESS_MAIN(tst_RunClient)
#include "tst_runclient.moc"
