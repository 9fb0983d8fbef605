#pragma once

// A client reading a large plan picture at its pace beside logged-in clients that ask for a
// photo again and again and never read: what the reader got and who was dropped. The hub runs
// in the caller's thread, the clients in threads of their own. Header-only, for the flow test
// and the benchmark of the full size.
//
//   hubrig::Rig rig;
//   readerbeside::Scenario s; ...
//   QByteArray picture;
//   if (readerbeside::start(rig, s, &picture)) { const auto o = readerbeside::run(rig, s); }

#include "tests/support/filechunk.h"
#include "tests/support/hubrig.h"
#include "tests/support/processmemory.h"
#include "tests/support/rawclient.h"

#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace readerbeside {

struct Scenario
{
    int size = 2000000; // of the picture
    int rate = 200000;  // bytes a second the reader takes
    int attackers = 40; // clients that read nothing
    qint64 outputBudget = TcpServer::defaultOutputBudget;
};

struct Outcome
{
    int loggedIn = 0;      // attackers
    bool readerIn = false; // logged in
    bool readerDropped = false;
    qint64 gotBytes = 0;
    QByteArray got;
    qint64 readerMs = 0;
    qint64 heldBefore = 0; // unsent output of all when the reader came
    qint64 peakGrowth = 0; // of the resident size
};

constexpr quint8 console = 1;

// Starts the rig with a workstation that sees the plan folder "A" holding the picture
// (random bytes) and the photo of key "ab12" (20 KB).
inline bool start(hubrig::Rig &rig, const Scenario &s, QByteArray *picture)
{
    rig.tcpOutputBudget = s.outputBudget;
    ConsoleFixture one(console);
    one.device(1, 4, 210).zone(1, 1);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост 1"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("one"))
        .consoles({console})
        .planFolders({QStringLiteral("A")});
    if (!rig.start({one}, {}, access))
        return false;
    *picture = QByteArray(s.size, Qt::Uninitialized);
    QByteArray photo(20000, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (char &c : *picture)
        c = char(random.bounded(256));
    for (char &c : photo)
        c = char(random.bounded(256));
    const FixtureWriter writer(rig.dir.path());
    return writer.writePlanTitle(QStringLiteral("A"), "plan") &&
           writer.writePlanImage(QStringLiteral("A"), *picture) &&
           writer.writeKeyPhoto("ab12", photo);
}

// The attackers log in and write 200 requests for the photo each; the reader comes a second
// after they all have, asks for the picture and takes it at its pace with a keep-alive now and
// then, until it has it all, is dropped or two minutes have passed.
inline Outcome run(hubrig::Rig &rig, const Scenario &s)
{
    Outcome o;
    o.got = QByteArray(s.size, '\0');
    processmemory::resetPeak();
    const qint64 basePeak = processmemory::peakResident();
    QByteArray asks;
    for (int i = 0; i < 200; ++i)
        asks += TcpFrame::encode(
            TestClient::message(17, qint8(4), QStringLiteral("ab12"), qint8(console)), false);
    std::atomic<bool> stop{false};
    std::atomic<int> loggedIn{0};
    std::atomic<int> started{0};
    std::atomic<bool> readerDone{false};
    std::vector<std::thread> threads;
    const quint16 port = rig.port();
    const QPointer<TcpServer> listener = rig.hub->tcpWorker->listener();
    for (int i = 0; i < s.attackers; ++i) {
        threads.emplace_back([&] {
            RawClient c;
            const bool in =
                c.connectTo(port) && c.login(QStringLiteral("arm-1"), AccessFixture::digest("one"));
            loggedIn += in ? 1 : 0;
            if (in)
                c.write(asks, &stop);
            ++started;
            // Its output waits before the server's close: it cannot tell it was dropped.
            while (in && !stop)
                QThread::msleep(20);
        });
    }
    std::thread reader([&] {
        while (started < s.attackers && !stop)
            QThread::msleep(20);
        QThread::msleep(1000);
        o.heldBefore = listener ? listener->totalUnsent() : 0;
        RawClient c;
        o.readerIn =
            c.connectTo(port) && c.login(QStringLiteral("arm-1"), AccessFixture::digest("one"));
        QElapsedTimer clock;
        clock.start();
        if (o.readerIn && c.send(TestClient::message(17, qint8(1), QStringLiteral("A")))) {
            c.bytesPerSecond = s.rate;
            qint64 lastKeepAlive = 0;
            while (o.gotBytes < s.size && !stop && clock.elapsed() < 120000) {
                if (clock.elapsed() - lastKeepAlive > 1000) {
                    c.write(TcpFrame::keepAlive());
                    lastKeepAlive = clock.elapsed();
                }
                const QByteArray body = c.next(200, &stop);
                if (body.isEmpty()) {
                    if (c.dropped())
                        break;
                    continue;
                }
                FileChunk chunk;
                if (!readFileChunk(body, &chunk) || chunk.offset < 0 ||
                    chunk.offset + chunk.bytes.size() > s.size)
                    continue;
                std::memcpy(o.got.data() + chunk.offset, chunk.bytes.constData(),
                            size_t(chunk.bytes.size()));
                o.gotBytes += chunk.bytes.size();
            }
        }
        o.readerMs = clock.elapsed();
        o.readerDropped = c.dropped();
        readerDone = true;
    });
    pollerrig::waitUntil([&] { return readerDone.load(); }, 180000);
    o.peakGrowth = processmemory::peakResident() - basePeak;
    stop = true;
    reader.join();
    for (std::thread &t : threads)
        t.join();
    o.loggedIn = loggedIn;
    return o;
}

} // namespace readerbeside
