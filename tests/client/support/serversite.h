#pragma once

// The server of this tree polling one emulated console, for the operator program's end-to-end
// tests: free loopback ports, the two programs' temporary folders, this computer's workstation
// entry, and the programs started and stopped. The test writes its own consoles, operators and
// emulator site. Header-only; the programs come from MORV_SERVER_PATH and MORV_EMULATOR_PATH.

#include "client/link/linkidentity.h"
#include "tests/support/accesswriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace endtoend {

// This computer as workstation 1 "Пост", by its identifier, with the password "secret" and
// console 1 in view.
inline AccessFixture::Workstation addWorkstation(AccessFixture &access)
{
    AccessFixture::Workstation station = access.workstation(1, QStringLiteral("Пост"));
    station.byIdentifier(idToHex(workstationId())).password(QStringLiteral("secret")).consoles({1});
    return station;
}

// The server's listening ports in its settings: the client port and a free web port.
inline void setServerPorts(FixtureWriter &writer, quint16 serverPort)
{
    writer.setOption(QStringLiteral("serverPort"), serverPort);
    writer.setOption(QStringLiteral("webPort"), testports::freeTcpPort());
}

} // namespace endtoend

class ServerSite
{
public:
    ~ServerSite() { stop(); }

    bool isValid() const { return serverDir.isValid() && emulatorDir.isValid(); }
    QString serverFolder() const { return serverDir.path(); }

    // The console list with the server's ports, and the access files with this workstation
    // added to `access`.
    bool writeServer(const QList<ConsoleFixture> &consoles, AccessFixture access = {})
    {
        FixtureWriter writer(serverDir.path());
        endtoend::setServerPorts(writer, serverPort);
        endtoend::addWorkstation(access);
        return writer.writeAll(consoles) && access.writeAll(serverDir.path());
    }

    // The emulator as the console's TCP server with `site` as its configuration; true once it
    // listens. Its first output stays unread.
    bool startEmulator(const QByteArray &site, const QStringList &extra = {})
    {
#ifdef MORV_EMULATOR_PATH
        return serverlauncher::startEmulator(emulator, QStringLiteral(MORV_EMULATOR_PATH),
                                             emulatorDir.path(), consolePort, site, extra);
#else
        Q_UNUSED(site)
        Q_UNUSED(extra)
        return false;
#endif
    }

    bool startServer()
    {
#ifdef MORV_SERVER_PATH
        return serverlauncher::startServer(server, QStringLiteral(MORV_SERVER_PATH),
                                           serverDir.path());
#else
        return false;
#endif
    }

    // A warehouse: console 1 "Пульт склада" with a Сигнал-20 at address 1 whose zone 1 "Дверь"
    // lies in partition 1 "Склад", the emulator playing it (script lines such as "event dev=1
    // code=3 unit=1 other1=1" on its standard input), then the server. True once both run.
    bool startWarehouse(const AccessFixture &access = {})
    {
        ConsoleFixture console(1);
        console.description(QStringLiteral("Пульт склада"))
            .tcpClient(consolePort)
            .device(1, 4, 210, QStringLiteral("Сигнал-20"))
            .zone(1, 1, QStringLiteral("Дверь"), 1)
            .partition(1, QStringLiteral("Склад"));
        if (!writeServer({console}, access) ||
            !startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
                {"address": 1, "type": 4, "version": 210, "zones": {"1": 24}}]}]})",
                           {QStringLiteral("--stdin")}))
            return false;
        emulator.readAll();
        return startServer();
    }

    // SIGTERM, as the service manager stops it; true once it has ended.
    bool stopServer()
    {
        if (server.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(server.processId()), SIGTERM);
        return server.waitForFinished(10000);
    }

    void stop()
    {
        stopServer();
        if (emulator.state() != QProcess::NotRunning) {
            emulator.terminate();
            if (!emulator.waitForFinished(5000)) {
                emulator.kill();
                emulator.waitForFinished(5000);
            }
        }
    }

    QTemporaryDir serverDir;
    QTemporaryDir emulatorDir;
    QProcess server;
    QProcess emulator;
    const quint16 consolePort = testports::freeTcpPort();
    const quint16 serverPort = testports::freeTcpPort();
};
