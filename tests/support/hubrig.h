#pragma once

// The request side of a server in the test's own thread, as start-up builds it: consoles
// loaded from a written program folder, one poller reaching them over TCP (port type 3) at an
// emulated line of consoles, and the hub on a free loopback port. Header-only, so that
// benchmarks can use it without the test library.
//
//   hubrig::Rig rig;
//   ConsoleFixture pku(1);
//   pku.device(1, 4, 210).zone(1, 1);
//   EmuConsole emu = pollerrig::emuConsole(1); ...
//   AccessFixture access; ...
//   QVERIFY(rig.start({pku}, {emu}, access));
//   auto client = rig.client("arm-1", "secret", "op");
//
// startLines spreads the consoles over several lines, each an emulated port of its own with a
// poller of its own (the first line is site, link and poller).

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpku.h"
#include "server/polling/zuvivcom.h"
#include "server/requests/tcpthread.h"
#include "server/requests/tcpserver.h"
#include "server/requests/webserver.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testclient.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace hubrig {

struct Rig
{
    QTemporaryDir dir;
    ConsoleSite site;
    EmulatorLink link{&site};
    std::vector<std::unique_ptr<ZuvivPKU>> owned;
    QMap<quint8, ZuvivPKU *> consoles;
    std::unique_ptr<ZuvivCOM> poller;
    ZuvivServer *hub = nullptr;
    // Set before start for a WebSocket server on a loopback port the system picks (webPort).
    bool web = false;
    // Set before start: the listeners' output caps per connection.
    qint64 tcpMaxUnsent = TcpServer::defaultMaxUnsent;
    qint64 webMaxUnsent = WebServer::defaultMaxUnsent;
    // Set before start: the client link's budgets over all connections.
    qint64 tcpOutputBudget = TcpServer::defaultOutputBudget;
    // Set before start: run once the folder is written, before the consoles load it (tests put
    // journal files of their own in place).
    std::function<void(const QString &folder)> beforeLoad;
    // Set before start: the client link's keep-alive and watchdog periods.
    int tcpKeepAliveMs = 14000;
    int tcpWatchdogMs = 30000;
    // The lines after the first (startLines).
    std::vector<std::unique_ptr<ConsoleSite>> lineSites;
    std::vector<std::unique_ptr<EmulatorLink>> lineLinks;
    std::vector<std::unique_ptr<ZuvivCOM>> linePollers;

    Rig() { qRegisterMetaType<EmuFrame>(); }
    ~Rig() { stop(); }

    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Writes the folder (consoles behind the emulator's port; the emulated consoles answer for
    // them) and starts poller and hub. The hub's supervision steps are left to the caller
    // (secondStep), unless secondMs is given.
    bool start(QList<ConsoleFixture> fixtures, const QList<EmuConsole> &emulated,
               const AccessFixture &access, quint8 missLimit = 20, int secondMs = 0)
    {
        return startLines({fixtures}, {emulated}, access, missLimit, secondMs);
    }

    // Line i: its consoles' fixtures (they get the line's port) and its emulated consoles.
    bool startLines(QList<QList<ConsoleFixture>> lines, const QList<QList<EmuConsole>> &emulated,
                    const AccessFixture &access, quint8 missLimit = 20, int secondMs = 0)
    {
        if (!dir.isValid() || lines.isEmpty() || lines.size() != emulated.size())
            return false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            lineSites.push_back(std::make_unique<ConsoleSite>());
            lineLinks.push_back(std::make_unique<EmulatorLink>(lineSites.back().get()));
        }
        QList<ConsoleFixture> fixtures;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            ConsoleSite &lineSite = i == 0 ? site : *lineSites[size_t(i - 1)];
            EmulatorLink &lineLink = i == 0 ? link : *lineLinks[size_t(i - 1)];
            if (!lineLink.listenTcp(QHostAddress::LocalHost, 0))
                return false;
            for (const EmuConsole &c : emulated[i])
                lineSite.addConsole(c);
            for (ConsoleFixture &f : lines[i]) {
                f.tcpClient(lineLink.localPort());
                fixtures.append(f);
            }
        }
        setProgramFolder(dir.path());
        QDir().mkpath(logPath());
        FixtureWriter writer(dir.path());
        if (!writer.writeAll(fixtures) || !access.writeAll(dir.path()))
            return false;
        if (beforeLoad)
            beforeLoad(dir.path());
        bindata::initTypeVersions();
        if (!loadDictionaries())
            return false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QList<ZuvivPKU *> list;
            for (const ConsoleFixture &f : std::as_const(lines[i])) {
                auto pku = std::make_unique<ZuvivPKU>();
                if (!pku->loadConfig(
                        dir.filePath("Base/" + FixtureWriter::pkuFileName(f.number))) ||
                    !loadPaswd(*pku, pwdPath(f.number)))
                    return false;
                pku->openBase(f.number);
                pku->missLimit = missLimit;
                pku->missedAnswers = missLimit;
                pku->events.setSyncOnAdd(false);
                pku->alarms.setSyncOnAdd(false);
                consoles.insert(quint8(f.number), pku.get());
                list.append(pku.get());
                owned.push_back(std::move(pku));
            }
            auto linePoller = std::make_unique<ZuvivCOM>();
            linePoller->setPKU(list, i == 0 ? link.localPort()
                                            : lineLinks[size_t(i - 1)]->localPort());
            linePoller->running = true;
            linePoller->start();
            if (i == 0)
                poller = std::move(linePoller);
            else
                linePollers.push_back(std::move(linePoller));
        }

        hub = new ZuvivServer;
        hub->tcpWorker->listenAddress = QHostAddress::LocalHost;
        hub->tcpWorker->listenPort = 0;
        hub->webWorker->listenAddress = QHostAddress::LocalHost;
        hub->webWorker->anyPort = web;
        hub->tcpWorker->maxUnsent = tcpMaxUnsent;
        hub->tcpWorker->outputBudget = tcpOutputBudget;
        hub->tcpWorker->keepAliveMs = tcpKeepAliveMs;
        hub->tcpWorker->watchdogMs = tcpWatchdogMs;
        hub->webWorker->maxUnsent = webMaxUnsent;
        hub->listenDelayMs = 0;
        hub->secondIntervalMs = secondMs > 0 ? secondMs : 3600000;
        hub->start(&consoles, nullptr);
        return pollerrig::waitUntil([this] { return port() != 0 && (!web || webPort() != 0); },
                                    5000);
    }

    void stop()
    {
        delete hub;
        hub = nullptr;
        if (poller) {
            poller->Stop();
            poller->wait(3000);
            poller.reset();
        }
        for (auto &p : linePollers) {
            p->Stop();
            p->wait(3000);
        }
        linePollers.clear();
        link.close();
        for (auto &l : lineLinks)
            l->close();
        lineLinks.clear();
        lineSites.clear();
        consoles.clear();
        owned.clear();
    }

    quint16 port() const
    {
        const QPointer<TcpServer> listener = hub->tcpWorker->listener();
        return listener ? listener->serverPort() : 0;
    }
    // The WebSocket server's bound port; 0 while it does not listen.
    quint16 webPort() const
    {
        const QPointer<WebServer> server = hub->webWorker->server();
        return server ? server->serverPort() : 0;
    }
    ZuvivPKU *pku(quint8 number) const { return consoles.value(number); }

    // A logged-in client; with an operator password also the operator (reply 81 taken).
    std::unique_ptr<TestClient> client(const QString &id, const QString &password,
                                       const QString &operatorPassword = {})
    {
        auto c = std::make_unique<TestClient>();
        if (!c->connectTo(port()) || !c->login(id, AccessFixture::digest(password)))
            return nullptr;
        if (!operatorPassword.isEmpty()) {
            c->send(TestClient::message(
                80, TestClient::proof(c->lastChallenge, AccessFixture::digest(operatorPassword))));
            if (c->waitFor(81).isEmpty())
                return nullptr;
        }
        return c;
    }

    // Whether the console has answered since its transport opened.
    bool linkUp(quint8 number) const
    {
        ZuvivPKU *p = pku(number);
        QMutexLocker lock(&p->queueMutex);
        return p->linkUp != 0;
    }
    bool waitLinkUp(quint8 number, int timeoutMs = 8000) const
    {
        return pollerrig::waitUntil([&] { return linkUp(number); }, timeoutMs);
    }
    // The console's first poll since its link came up has finished.
    bool waitPollFinished(quint8 number, int timeoutMs = 8000) const
    {
        return pollerrig::waitUntil(
            [&] {
                ZuvivPKU *p = pku(number);
                QMutexLocker lock(&p->queueMutex);
                return p->emptyAnswerCount >= 20;
            },
            timeoutMs);
    }
};

// Reads a message's items after its code.
class Reader
{
public:
    explicit Reader(const QByteArray &message) : bytes(message), in(&bytes, QIODevice::ReadOnly)
    {
        in.setVersion(12);
        in >> code;
    }
    template <typename T>
    T take()
    {
        T value{};
        in >> value;
        return value;
    }
    bool atEnd() const { return in.atEnd(); }

    QByteArray bytes;
    QDataStream in;
    quint8 code = 0;
};

// Commands of one word the emulated console received, in order.
inline QList<EmuCommand> commandsOf(const ConsoleSite &site, quint8 console, quint16 word)
{
    QList<EmuCommand> out;
    for (const EmuCommand &c : site.commands(console)) {
        if (c.word == word)
            out.append(c);
    }
    return out;
}

} // namespace hubrig
