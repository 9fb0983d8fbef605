#pragma once

// The request hub as the dispatcher targets meet it: the fuzz consoles (main and other, with
// events and alarms in their journals), access files with a workstation that sees both and
// operators of every rights profile, the client link and the WebSocket server on loopback
// ports, and one logged-in client of each kind whose connection the targets feed. A client
// the hub dropped is connected and logged in again before the next input.

#include "server/requests/tcpthread.h"
#include "server/requests/webserver.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/fuzz/fuzzfixtures.h"
#include "tests/support/accesswriter.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testclient.h"
#include "tests/support/webtestclient.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace hubfuzz {

inline const QString workstationId = QStringLiteral("arm-fuzz");
inline const QString workstationPassword = QStringLiteral("secret");
inline const QString operatorPassword = QStringLiteral("op1");

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "hub set-up failed: %s\n", what);
    std::abort();
}

struct Hub
{
    std::unique_ptr<ZuvivPKU> mainPku;
    std::unique_ptr<ZuvivPKU> otherPku;
    QMap<quint8, ZuvivPKU *> consoles;
    ZuvivServer *hub = nullptr;
    std::unique_ptr<TestClient> client;
    std::unique_ptr<WebTestClient> web;

    Hub()
    {
        const QString folder = fuzzsupport::programDir().path();
        QDir().mkpath(logPath());
        AccessFixture access;
        access.workstation(1, QStringLiteral("Пост"))
            .byIdentifier(workstationId)
            .password(workstationPassword)
            .consoles({fuzzfixtures::mainAddress, fuzzfixtures::otherAddress, 40})
            .journalFilter(0);
        access.op(1, QStringLiteral("Иванов")).password(operatorPassword).profile(1).level(9);
        access.op(2, QStringLiteral("Петров")).password(QStringLiteral("op2")).profile(5);
        access.zoneRights(5, fuzzfixtures::mainAddress, {{0x0101, 3}, {0x0201, 1}});
        access.relayRights(5, fuzzfixtures::mainAddress, {{0x0101, 1}});
        access.readerRights(5, fuzzfixtures::mainAddress, {{0x0101, 1}});
        access.keyLine(QStringLiteral("0102030405060708,Петров,,Склад,Охранник"));
        if (!access.writeAll(folder))
            fail("access files");

        mainPku = fuzzfixtures::makeConsole(fuzzfixtures::mainConsole());
        otherPku = fuzzfixtures::makeConsole(fuzzfixtures::otherConsole());
        JournalRecord record;
        record.event = 3;
        record.device = 1;
        record.unit = 1;
        for (int i = 0; i < 40; ++i) {
            QString name;
            mainPku->events.addConsoleEvent(record, QByteArray(), name);
            mainPku->alarms.addEvent(record);
        }
        consoles.insert(fuzzfixtures::mainAddress, mainPku.get());
        consoles.insert(fuzzfixtures::otherAddress, otherPku.get());

        hub = new ZuvivServer;
        hub->tcpWorker->listenAddress = QHostAddress::LocalHost;
        hub->tcpWorker->listenPort = 0;
        hub->webWorker->listenAddress = QHostAddress::LocalHost;
        hub->webWorker->anyPort = true;
        hub->listenDelayMs = 0;
        hub->proofPauseMs = 0;
        hub->secondIntervalMs = 3600000;
        hub->start(&consoles, nullptr);
        if (!pollerrig::waitUntil([this] { return tcpPort() != 0 && webPort() != 0; }, 10000))
            fail("listeners");
    }

    quint16 tcpPort() const
    {
        const QPointer<TcpServer> server = hub->tcpWorker->listener();
        return server ? server->serverPort() : 0;
    }
    quint16 webPort() const
    {
        const QPointer<WebServer> server = hub->webWorker->server();
        return server ? server->serverPort() : 0;
    }

    // Guesses fed by earlier inputs must not lock the harness's own address out.
    void forgetFailures()
    {
        hub->guard = LoginGuard();
        hub->webGuard = LoginGuard();
    }

    // The logged-in client connection with the operator identified; 0 when it cannot be had.
    qintptr tcpSocket()
    {
        if (client && client->isConnected() && hub->loggedInSockets.size() == 1)
            return hub->loggedInSockets.firstKey();
        client.reset();
        pollerrig::waitUntil([this] { return hub->loggedInSockets.isEmpty(); }, 5000);
        forgetFailures();
        client = std::make_unique<TestClient>();
        if (!client->connectTo(tcpPort()) ||
            !client->login(workstationId, AccessFixture::digest(workstationPassword)))
            fail("client login");
        client->send(TestClient::message(
            80, TestClient::proof(client->lastChallenge, AccessFixture::digest(operatorPassword))));
        if (client->waitFor(81).isEmpty() || hub->loggedInSockets.size() != 1)
            fail("operator login");
        client->received.clear();
        return hub->loggedInSockets.firstKey();
    }

    // The identified web connection with the operator identified.
    qintptr webSocket()
    {
        if (web && !web->closed && hub->webIdentifiedSockets.size() == 1)
            return hub->webIdentifiedSockets.firstKey();
        web.reset();
        pollerrig::waitUntil([this] { return hub->webIdentifiedSockets.isEmpty(); }, 5000);
        forgetFailures();
        web = std::make_unique<WebTestClient>();
        const QString pwd =
            QString::fromLatin1(AccessFixture::digest(workstationPassword).toBase64());
        if (!web->open(webPort()) ||
            web->ask(QStringLiteral(R"({"funct":"armId","id":"%1","pwd":"%2"})")
                         .arg(workstationId, pwd))
                .isEmpty() ||
            hub->webIdentifiedSockets.size() != 1)
            fail("web identification");
        const QString opPwd =
            QString::fromLatin1(AccessFixture::digest(operatorPassword).toBase64());
        if (web->ask(QStringLiteral(R"({"funct":"userId","pwd":"%1"})").arg(opPwd)).isEmpty())
            fail("web operator");
        web->received.clear();
        return hub->webIdentifiedSockets.firstKey();
    }

    // Lets the listeners write what the handlers queued and the clients read it; the console
    // queues, which no poller empties here, are cleared.
    void settle()
    {
        QCoreApplication::processEvents();
        if (client)
            client->received.clear();
        if (web)
            web->received.clear();
        for (ZuvivPKU *pku : std::as_const(consoles)) {
            QMutexLocker lock(&pku->queueMutex);
            pku->commandQueue.clear();
        }
    }
};

inline Hub &hub()
{
    static Hub *h = new Hub; // never destroyed: the process ends with the fuzzer
    return *h;
}

} // namespace hubfuzz
