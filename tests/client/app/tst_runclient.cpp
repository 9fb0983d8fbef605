// The run command of the operator program with the build as it is: its folder writers, the
// emulator and the sample server it starts, and the operator program offscreen logging in.

#include "tests/support/freeport.h"

#include <QDir>
#include <QFile>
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

} // namespace

class tst_RunClient : public QObject
{
    Q_OBJECT

private slots:
    void clientLogsInToTheSampleServer();
    void noDisplayStopsEverything();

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

QTEST_GUILESS_MAIN(tst_RunClient)
#include "tst_runclient.moc"
