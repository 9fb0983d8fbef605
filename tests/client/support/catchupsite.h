#pragma once

// A large site for the operator program's catch-up: the server of this tree with `lines`
// emulated lines of `perLine` consoles each, at most 255 consoles in all (a console number is
// one byte: 8 lines of 32 make 255, the last line holding 31), one console emulator per line
// (a TCP device server), every console's event journal already holding `events` records, and
// an operator program folder with this server and an empty cache. The journals are written as the
// record files they are (the server's own format), so even millions of records take seconds. The
// test or benchmark then builds the operator program's data side over the client folder and
// measures what it likes. Header-only; the programs come from MORV_SERVER_PATH and
// MORV_EMULATOR_PATH.

#include "client/link/linkidentity.h"
#include "tests/support/accesswriter.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <vector>

class CatchUpSite
{
public:
    CatchUpSite(int lines, int perLine, int events)
        : perLine(qMax(1, perLine)), consoles(qBound(1, qMax(1, lines) * this->perLine, 255)),
          lines((consoles + this->perLine - 1) / this->perLine), events(events)
    {
    }
    ~CatchUpSite() { stop(); }

    int consoleCount() const { return consoles; }
    // Consoles on line `line` (from 0): perLine, the last line the rest.
    int consolesOn(int line) const { return qMin(perLine, consoles - line * perLine); }
    qint64 totalEvents() const { return qint64(consoleCount()) * events; }
    QString serverFolder() const { return serverDir.path(); }
    QString clientFolder() const { return clientDir.path(); }
    // Console number of console i (from 0) of the site: 1 to consoles.
    static quint16 numberOf(int i) { return quint16(i + 1); }

    // A program the site starts dies with the test or benchmark, even one that aborts.
    static void dieWithParent(QProcess &process)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    // Writes the server's folder (consoles, access, journals) and the client's folder.
    bool write()
    {
        if (!serverDir.isValid() || !emulatorDir.isValid() || !clientDir.isValid())
            return false;
        if (serverPort == 0) // a caller may fix the port (a shaped link filters on it)
            serverPort = testports::freeTcpPort();
        FixtureWriter writer(serverDir.path());
        writer.setOption(QStringLiteral("serverPort"), serverPort);
        writer.setOption(QStringLiteral("webPort"), testports::freeTcpPort());
        QList<ConsoleFixture> consoles;
        QSet<quint8> numbers;
        for (int line = 0; line < lines; ++line) {
            linePorts.push_back(testports::freeTcpPort());
            for (int a = 0; a < consolesOn(line); ++a) {
                const quint16 number = numberOf(line * perLine + a);
                ConsoleFixture console(number);
                console.description(QStringLiteral("Пульт %1").arg(number))
                    .tcpClient(linePorts.back())
                    .address(quint8(a + 1))
                    .device(1, 4, 210, QStringLiteral("Вход"), 1)
                    .zone(1, 1, QStringLiteral("Дверь"), 1)
                    .zone(1, 2, QStringLiteral("Окно"), 2)
                    .partition(1, QStringLiteral("Склад %1").arg(number))
                    .partition(2, QStringLiteral("Офис %1").arg(number));
                consoles << console;
                numbers.insert(quint8(number));
            }
        }
        AccessFixture access;
        access.workstation(1, QStringLiteral("Пост"))
            .byIdentifier(idToHex(workstationId()))
            .password(QStringLiteral("secret"))
            .consoles(numbers);
        access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
        if (!writer.writeAll(consoles) || !access.writeAll(serverDir.path()))
            return false;
        for (int i = 0; i < consoleCount(); ++i) {
            if (!writeJournal(writer.journalFolder(numberOf(i)), i))
                return false;
        }
        ClientFolderWriter client(clientDir.path());
        client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), serverPort,
                      QStringLiteral("secret"));
        client.autoLogin(QStringLiteral("op5"));
        return client.writeAll();
    }

    // The emulators, one per line, then the server.
    bool start()
    {
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
        for (int line = 0; line < lines; ++line) {
            QByteArray site = R"({"consoles": [)";
            for (int a = 0; a < consolesOn(line); ++a) {
                if (a > 0)
                    site += ',';
                site += QByteArray(R"({"address": )") + QByteArray::number(a + 1) +
                        R"(, "version": 205, "devices": [{"address": 1, "type": 4,)"
                        R"( "version": 210, "zones": {"1": 24, "2": 24}}]})";
            }
            site += "]}";
            const QString folder = emulatorDir.filePath(QStringLiteral("line%1").arg(line));
            QDir().mkpath(folder);
            emulators.push_back(std::make_unique<QProcess>());
            dieWithParent(*emulators.back());
            const QStringList extra =
                liveAlarms ? QStringList{QStringLiteral("--stdin")} : QStringList{};
            if (!serverlauncher::startEmulator(*emulators.back(),
                                               QStringLiteral(MORV_EMULATOR_PATH), folder,
                                               linePorts.at(size_t(line)), site, extra))
                return false;
        }
        dieWithParent(server);
        return serverlauncher::startServer(server, QStringLiteral(MORV_SERVER_PATH),
                                           serverDir.path());
#else
        return false;
#endif
    }

    void stop()
    {
        if (server.state() != QProcess::NotRunning) {
            ::kill(pid_t(server.processId()), SIGTERM);
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        for (auto &emulator : emulators) {
            if (emulator->state() == QProcess::NotRunning)
                continue;
            emulator->terminate();
            if (!emulator->waitForFinished(5000)) {
                emulator->kill();
                emulator->waitForFinished(5000);
            }
        }
        emulators.clear();
    }

    // Sends a fire alarm of zone 1 from site console c, its other1 field `tag`, while the site
    // runs with liveAlarms.
    bool sendAlarm(int c, quint16 tag)
    {
        const size_t line = size_t(c / perLine);
        if (!liveAlarms || c < 0 || c >= consoles || line >= emulators.size())
            return false;
        const QByteArray text = "console " + QByteArray::number(c % perLine + 1) +
                                "\nevent dev=1 code=" + QByteArray::number(alarmCode) +
                                " unit=1 other1=" + QByteArray::number(tag) + "\n";
        return emulators[line]->write(text) == text.size();
    }
    // The site consoles whose events the server acknowledged since the last call, in the order
    // each line acknowledged them.
    QList<int> takeAcknowledged()
    {
        QList<int> acknowledged;
        for (size_t line = 0; line < emulators.size(); ++line) {
            QProcess &emulator = *emulators[line];
            while (emulator.canReadLine()) {
                const QByteArray text = emulator.readLine();
                if (!text.startsWith("ACK "))
                    continue;
                bool ok = false;
                const int address = text.simplified().split(' ').value(1).toInt(&ok);
                if (ok && address >= 1 && address <= consolesOn(int(line)))
                    acknowledged << int(line) * perLine + address - 1;
            }
        }
        return acknowledged;
    }

    // Records of site console c's event journal on the server now: the written ones and any the
    // server adds itself (a console's link lost or restored).
    qint64 serverCount(int c) const
    {
        return QFileInfo(FixtureWriter(serverDir.path()).journalFolder(numberOf(c)) +
                         QStringLiteral("eEvent.bin"))
            .size();
    }
    qint64 serverTotal() const
    {
        qint64 total = 0;
        for (int c = 0; c < consoleCount(); ++c)
            total += serverCount(c);
        return total;
    }

    // The folder of console c's journal copy in the operator program's cache.
    QString copyFolder(int c) const
    {
        return clientDir.path() + QStringLiteral("/Cache/Events/A001-P%1/")
                                      .arg(numberOf(c), 3, 10, QLatin1Char('0'));
    }
    // Records of all the copies now (the event files' lengths).
    qint64 copiedRecords() const
    {
        qint64 records = 0;
        for (int c = 0; c < consoleCount(); ++c)
            records += QFileInfo(copyFolder(c) + QStringLiteral("eEvent.bin")).size();
        return records;
    }

    // The operator program (MORV_CLIENT_PATH) copied into the client folder and started there,
    // offscreen, its boxes answered on standard error, which goes to the test's own. Not started
    // where the program is not built.
    std::unique_ptr<QProcess> startClient() const
    {
        auto process = std::make_unique<QProcess>();
#ifdef MORV_CLIENT_PATH
        const QString program = clientDir.path() + QStringLiteral("/ClientMorv");
        if (!QFile::exists(program))
            QFile::copy(QStringLiteral(MORV_CLIENT_PATH), program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MORV_ANSWER_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), clientDir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), clientDir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), clientDir.path() + QStringLiteral("/.config"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(clientDir.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dieWithParent(*process);
        process->start(program, {});
#endif
        return process;
    }

    // Lines of the server's log `name` ("Connections.log", "Critical.log", with the ".bak" of
    // a full log) that hold `text`.
    int serverLogLines(const QString &name, const QString &text) const
    {
        int lines = 0;
        QDirIterator it(serverDir.filePath(QStringLiteral("log")), {name, name + ".bak"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            while (!file.atEnd())
                lines += QString::fromUtf8(file.readLine()).contains(text) ? 1 : 0;
        }
        return lines;
    }

    // The server's record of event i of site console c, as the client's copy holds it (18
    // bytes: the 16-byte packed record and the user number).
    QByteArray record(int c, int i) const
    {
        QByteArray b(18, '\0');
        qToLittleEndian<quint32>(receptionTime(c, i), b.data());
        qToLittleEndian<quint32>(0x60000000u + quint32(i), b.data() + 4);
        b[9] = char(i % 2 ? 24 : 109);
        b[10] = char(1);
        b[11] = char(1 + i % 2);
        qToLittleEndian<quint16>(quint16(i), b.data() + 12);
        qToLittleEndian<quint16>(quint16(c), b.data() + 14);
        return b;
    }

    const int perLine;
    const int consoles;
    const int lines;
    const int events;
    quint16 serverPort = 0;
    // The emulators take script lines on standard input (sendAlarm); set before start.
    bool liveAlarms = false;
    static constexpr quint8 alarmCode = 3;
    QTemporaryDir serverDir;
    QTemporaryDir emulatorDir;
    QTemporaryDir clientDir;
    QProcess server;

private:
    // Reception times interleave the consoles, so the merged journal mixes them all.
    quint32 receptionTime(int c, int i) const
    {
        return 0x50000000u + quint32(i) * quint32(consoleCount()) + quint32(c);
    }

    // The record files of console c's event journal, whole, in the store's format.
    bool writeJournal(const QString &folder, int c) const
    {
        if (!QDir().mkpath(folder))
            return false;
        const qsizetype n = events;
        QByteArray cdate(n * 4, '\0'), date(n * 4, '\0'), flags(n, '\0'), event(n, '\0'),
            device(n, '\0'), unit(n, '\0'), other1(n * 2, '\0'), other2(n * 2, '\0'),
            paswd(n * 2, '\0');
        for (int i = 0; i < events; ++i) {
            const QByteArray r = record(c, i);
            std::memcpy(cdate.data() + 4 * i, r.constData(), 4);
            std::memcpy(date.data() + 4 * i, r.constData() + 4, 4);
            flags[i] = r.at(8);
            event[i] = r.at(9);
            device[i] = r.at(10);
            unit[i] = r.at(11);
            std::memcpy(other1.data() + 2 * i, r.constData() + 12, 2);
            std::memcpy(other2.data() + 2 * i, r.constData() + 14, 2);
        }
        const QList<QPair<const char *, const QByteArray *>> files{
            {"eCDate.bin", &cdate},   {"eDate.bin", &date},     {"eFlags.bin", &flags},
            {"eEvent.bin", &event},   {"eDevice.bin", &device}, {"eUnit.bin", &unit},
            {"eOther1.bin", &other1}, {"eOther2.bin", &other2}, {"ePaswd.bin", &paswd}};
        for (const auto &[name, bytes] : files) {
            QFile file(folder + QLatin1String(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(*bytes) != bytes->size())
                return false;
        }
        return true;
    }

    std::vector<quint16> linePorts;
    std::vector<std::unique_ptr<QProcess>> emulators;
};
