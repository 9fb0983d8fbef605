/*
 * Runs pulseaudio as a child process with its files under a folder the caller gives. A start
 * counts as done only when the server's socket file appears, since a running process may not
 * accept clients yet. The paths chosen in start are what applyToThisProcess later exports, so it
 * has to be called after a successful start.
 */
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

// A PulseAudio server of the test's own with a null sink, in a private home and runtime folder,
// so that sound and speech play without a sound card. Stopped with the object.
class TestSoundServer
{
public:
    ~TestSoundServer() { stop(); }

    // Starts the server in `folder`; false with `error` set when it cannot run here.
    bool start(const QString &folder, QString *error)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty()) {
            *error = QStringLiteral("pulseaudio is not installed");
            return false;
        }
        home = folder + QStringLiteral("/home");
        runtime = folder + QStringLiteral("/run");
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        // A runtime folder under XDG rules is open to its owner only, mode 0700.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
        socket = runtime + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // An inherited value would name some other server.
        env.remove(QStringLiteral("PULSE_SERVER"));
        process.setProcessEnvironment(env);
        // Error output joins standard output, so the readAll below can report why the server
        // ended.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // With -n the default start-up script is skipped, so the modules loaded are those named
        // here. The idle time of -1 keeps the server up while no client is connected.
        process.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"),
                                QStringLiteral("--disallow-module-loading"),
                                QStringLiteral("-L"), QStringLiteral("module-null-sink"),
                                QStringLiteral("-L"),
                                QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=")
                                    + socket});
        if (!process.waitForStarted(5000)) {
            *error = QStringLiteral("pulseaudio did not start");
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        // Waits at most 10 seconds, and gives up sooner if the process ends. qWait runs the event
        // loop between looks, which also lets QProcess notice that end.
        while (!QFileInfo::exists(socket) && clock.elapsed() < 10000) {
            if (process.state() != QProcess::Running) {
                *error = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(process.readAll());
                return false;
            }
            QTest::qWait(20);
        }
        if (!QFileInfo::exists(socket)) {
            *error = QStringLiteral("pulseaudio opened no socket");
            return false;
        }
        return true;
    }

    // The environment a client of this server needs (set before Qt Multimedia starts).
    void applyToThisProcess() const
    {
        // Changes the whole process and is not undone by stop: later code and child processes see
        // this home too.
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    }

    QString homeFolder() const { return home; }
    QString runtimeFolder() const { return runtime; }
    QString socketPath() const { return socket; }
    qint64 processId() const { return process.processId(); }

    void stop()
    {
        // Makes a second call harmless, as when a test stops the server and the destructor
        // follows.
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

private:
    QProcess process;
    QString home;
    QString runtime;
    QString socket;
};
