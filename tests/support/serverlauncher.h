#pragma once

// Starts the server program and the console emulator as separate processes for end-to-end
// tests, each inside a temporary folder. Header-only.

#include "tests/support/buildspeed.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

namespace serverlauncher {

// Copies `program` into `folder` and starts the copy there in foreground mode, with its home
// and control socket inside the folder so that nothing outside it is touched. A copy left there
// by an earlier start is started again.
inline bool startServer(QProcess &server, const QString &program, const QString &folder)
{
    const QString copy = QDir(folder).filePath(QStringLiteral("ServerMorv"));
    if (!QFile::exists(copy) && !QFile::copy(program, copy))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("MORV_CONTROL_SOCKET_DIR"), folder);
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(folder);
    server.start(copy, {QStringLiteral("-e")});
    return server.waitForStarted();
}

// Writes `site` as the emulator's configuration into `folder` and starts `emulator` as a TCP
// server on `port`, with `extra` arguments after those; true once it has printed its first line
// (it is listening then). A failure is said with what the emulator printed.
inline bool startEmulator(QProcess &peer, const QString &emulator, const QString &folder,
                          quint16 port, const QByteArray &site, const QStringList &extra = {})
{
    QFile config(QDir(folder).filePath(QStringLiteral("site.json")));
    if (!config.open(QIODevice::WriteOnly) || config.write(site) != site.size())
        return false;
    config.close();
    const QStringList arguments{QStringLiteral("--tcp-server"), QString::number(port),
                                QStringLiteral("--config"), config.fileName()};
    peer.start(emulator, arguments + extra);
    if (!peer.waitForStarted())
        return false;
    // A sanitized emulator with many consoles, started beside other tests, has taken over 5 s.
    QElapsedTimer timer;
    timer.start();
    while (!peer.canReadLine()) {
        if (peer.state() == QProcess::NotRunning || timer.elapsed() > 15000 * buildspeed::slowdown) {
            qWarning("emulator on port %u %s after %lld ms: %s", unsigned(port),
                     peer.state() == QProcess::NotRunning ? "ended" : "silent", timer.elapsed(),
                     peer.readAllStandardError().constData());
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

} // namespace serverlauncher
