#pragma once

// A site for end-to-end runs of the server program: a program folder with consoles 1..n,
// each behind its own console emulator process (a TCP device server) running a script of
// numbered events, and the server started and killed at will. Header-only; used by the kill,
// soak and load tests.

#include "server/polling/orionproframe.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

#ifndef MORV_SERVER_PATH
#define MORV_SERVER_PATH ""
#endif
#ifndef MORV_EMULATOR_PATH
#define MORV_EMULATOR_PATH ""
#endif

namespace eventsite {

constexpr quint8 eventDevice = 1;

// An event as the console reported it and as the journal keeps it; other1 numbers the events
// of a console, so each one is told apart.
struct EventKey
{
    quint8 console = 0;
    quint8 code = 0;
    quint8 device = 0;
    quint8 unit = 0;
    quint16 other1 = 0;

    auto operator<=>(const EventKey &) const = default;
};

// The events of a console, numbered from 1 by other1: mostly zone events; every fifth an alarm
// (which goes to the alarm journal too); every seventh an exit event (the remembered states
// are saved); every third a key at a reader (the key and name tables are saved). The kinds
// write every file a console event can touch.
inline quint8 codeOf(int i)
{
    if (i % 5 == 0)
        return 3;
    if (i % 7 == 0)
        return i % 2 ? 27 : 31;
    if (i % 3 == 0)
        return 28;
    return i % 2 ? 24 : 109;
}

// The Dallas key code shown at event i (family 01, serial, CRC-8 last): a new key every time
// (holders 0), so the key and name tables are written at every key event, or `holders` keys
// taking turns, as on a site where the same people come and go.
inline QByteArray keyOf(int console, int i, int holders)
{
    const int holder = holders > 0 ? i % holders : i;
    QByteArray key(1, char(0x01));
    for (int b = 0; b < 4; ++b)
        key.append(char((holder >> (8 * b)) & 0xFF));
    key.append(char(console));
    key.append('\0');
    key.append(char(crc8(key)));
    return key;
}

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// The descriptors a process holds open.
inline int descriptorCount(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// A program the test starts dies with the test, even when the test is killed or aborts.
inline void dieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Resident memory of a process in KiB, 0 when it cannot be read.
inline qint64 residentKiB(qint64 pid)
{
    const QString status = readText(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QString &line : status.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("VmRSS:")))
            return line.mid(6).trimmed().split(QLatin1Char(' ')).value(0).toLongLong();
    }
    return 0;
}

// A program folder with consoles 1..n, each behind its own emulated serial device server
// (port type 3), the emulators running a script of numbered events, and the server.
class Site
{
public:
    ~Site()
    {
        for (QProcess *p : std::as_const(peers)) {
            p->terminate();
            p->waitForFinished(5000);
        }
        qDeleteAll(peers);
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // perConsole events on every console, one round every intervalMs.
    bool start(int consoles, int perConsole, int intervalMs, int holders = 0)
    {
        keyHolders = holders;
        count = consoles;
        events = perConsole;
        if (!dir.isValid() || !peerDir.isValid())
            return false;
        FixtureWriter writer(dir.path());
        // The request listeners, where the server has them, must not meet other runs.
        serverPort = testports::freeTcpPort();
        webPort = testports::freeTcpPort();
        writer.setOption("serverPort", QString::number(serverPort));
        writer.setOption("webPort", QString::number(webPort));
        QList<ConsoleFixture> fixtures;
        QList<quint16> ports;
        for (int c = 1; c <= consoles; ++c) {
            ports.append(testports::freeTcpPort());
            ConsoleFixture f{quint16(c)};
            f.tcpClient(ports.last())
                .address(quint8(c))
                .device(eventDevice, 4, 210)
                .zone(eventDevice, 1)
                .zone(eventDevice, 2);
            fixtures.append(f);
        }
        if (!writer.writeAll(fixtures) ||
            !QFile::copy(MORV_SERVER_PATH, dir.filePath("ServerMorv")) ||
            !QFile::copy(MORV_EMULATOR_PATH, peerDir.filePath("ConsoleEmulator")))
            return false;

        for (int c = 1; c <= consoles; ++c) {
            const QString folder = peerDir.filePath(QStringLiteral("console%1").arg(c));
            const QString script = QDir(folder).filePath(QStringLiteral("script.txt"));
            if (!QDir().mkpath(folder) || !write(script, eventScript(c, perConsole, intervalMs)))
                return false;
            auto *peer = new QProcess;
            peers.append(peer);
            dieWithParent(*peer);
            const QByteArray site = QStringLiteral(R"({"consoles": [{"address": %1, "devices": [)"
                                                   R"({"address": 1, "type": 4, "version": 210,)"
                                                   R"( "zones": {"1": 24, "2": 24}}]}]})")
                                        .arg(c)
                                        .toUtf8();
            if (!serverlauncher::startEmulator(*peer, peerDir.filePath("ConsoleEmulator"), folder,
                                               ports.at(c - 1), site, {"--script", script}) ||
                peer->readLine().trimmed() != "READY")
                return false;
        }
        outputs.resize(consoles);
        return true;
    }

    bool startServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("MORV_CONTROL_SOCKET_DIR", dir.path());
        env.remove("QTSERVICE_RUN");
        server.setProcessEnvironment(env);
        server.setWorkingDirectory(dir.path());
        // Every run's standard error in one file, for a look when a check fails.
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(dir.filePath("stderr.log"), QIODevice::Append);
        dieWithParent(server);
        server.start(dir.filePath("ServerMorv"), {"-e"});
        return server.waitForStarted(5000);
    }

    void signalServer(int sig) { ::kill(pid_t(server.processId()), sig); }

    // "ACK <console> <record>" lines of every emulator so far.
    void collectAcks()
    {
        for (int i = 0; i < peers.size(); ++i) {
            QByteArray &out = outputs[i];
            out += peers.at(i)->readAllStandardOutput();
            qsizetype end = 0;
            while ((end = out.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = out.left(end).trimmed().split(' ');
                out.remove(0, end + 1);
                if (words.size() != 3 || words.at(0) != "ACK")
                    continue;
                const QByteArray r = QByteArray::fromHex(words.at(2));
                if (r.size() != 12 && r.size() != 20)
                    continue;
                const int at = r.size() == 20 ? 12 : 4; // where the length puts other1
                acked.append({quint8(words.at(1).toInt()), quint8(r[2]), quint8(r[1]), quint8(r[3]),
                              quint16(quint8(r[at]) | quint8(r[at + 1]) << 8)});
            }
        }
    }

    int expected() const { return count * events; }

    QString journalRoot() const { return dir.filePath("Events"); }

    QTemporaryDir dir;
    QTemporaryDir peerDir;
    // The server's client-link and WebSocket ports.
    quint16 serverPort = 0;
    quint16 webPort = 0;
    QProcess server;
    QList<QProcess *> peers;
    QList<QByteArray> outputs;
    QList<EventKey> acked;
    int count = 0;
    int events = 0;
    int keyHolders = 0;

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    QByteArray eventScript(int console, int perConsole, int intervalMs) const
    {
        QByteArray script = "wait 300\n";
        for (int i = 1; i <= perConsole; ++i) {
            const quint8 code = codeOf(i);
            QString line = QStringLiteral("event dev=%1 code=%2 unit=%3 other1=%4")
                               .arg(eventDevice)
                               .arg(code)
                               .arg(1 + i % 2)
                               .arg(i);
            if (code == 28)
                line += QStringLiteral(" len=20 key=%1")
                            .arg(QString::fromLatin1(keyOf(console, i, keyHolders).toHex()));
            script += line.toUtf8() + "\nwait " + QByteArray::number(intervalMs) + '\n';
        }
        return script;
    }
};

} // namespace eventsite
