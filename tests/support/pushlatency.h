#pragma once

// A client's requests on a fixed schedule while the hub pushes to it: request 27 (a zone's
// state) every scheduleMs, whatever the last round trip took, a device state push every
// pushMs, the round trips' percentiles. Header-only; for the hub rig's test and benchmark.

#include "tests/support/hubrig.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace pushlatency {

// One console (1) with one device (1) and its zone 1, workstation "arm-1" (password "secret")
// that sees it; true once the console has been polled.
inline bool startOneZone(hubrig::Rig &rig)
{
    ConsoleFixture pku(1);
    pku.device(1, 4, 210).zone(1, 1);
    EmuConsole emu = pollerrig::emuConsole(1);
    EmuDevice d;
    d.address = 1;
    d.type = 4;
    d.version = 210;
    d.zones.insert(1, QByteArray(1, char(24)));
    emu.devices.insert(1, d);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret"))
        .consoles({1});
    return rig.start({pku}, {emu}, access) && rig.waitPollFinished(1, 15000);
}

struct Figures
{
    bool ok = false; // every request answered
    int requests = 0;
    int pushes = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// On the console and device of startOneZone.
inline Figures measure(ZuvivServer *hub, TestClient &client, int requests, int scheduleMs,
                       int pushMs)
{
    constexpr quint8 console = 1;
    constexpr quint8 device = 1;
    QTimer pushes;
    pushes.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pushes, &QTimer::timeout,
                     [hub] { hub->slotUpdateDeviceState(console, device); });
    pushes.start(pushMs);

    const QByteArray ask = TestClient::message(27, qint8(console), qint16(device * 256 + 1));
    std::vector<double> ms;
    Figures f;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < requests; ++i) {
        while (clock.elapsed() < qint64(i) * scheduleMs)
            pollerrig::runFor(1);
        const qint64 sent = clock.nsecsElapsed();
        client.send(ask);
        // The pushes that came meanwhile are counted on the way to the reply.
        for (;;) {
            const QByteArray m = client.next(2000);
            if (m.isEmpty())
                return f;
            if (quint8(m.at(0)) == 28)
                break;
            f.pushes += quint8(m.at(0)) == 24;
        }
        ms.push_back(double(clock.nsecsElapsed() - sent) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    f.ok = true;
    f.requests = int(ms.size());
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.max = ms.back();
    return f;
}

} // namespace pushlatency
