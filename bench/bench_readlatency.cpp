// How long a client's read of a zone state (request 27) takes while the console's poller
// journals events: the emulated console produces 50 events a second (every fifth an alarm,
// so both journals grow), and one logged-in client asks for a zone state every 5 ms. Run
// with the journals syncing every record (as in service) and without, for comparison; prints
// the percentiles of the round trip.
//
//   bench_readlatency [SECONDS]   (default 10)

#include "tests/support/hubrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct Figures
{
    qsizetype samples = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    quint32 events = 0;
};

Figures run(bool sync, int seconds)
{
    hubrig::Rig rig;
    ConsoleFixture pku(1);
    pku.device(1, 4, 210);
    for (quint8 z = 1; z <= 4; ++z)
        pku.zone(1, z);
    EmuConsole emu = pollerrig::emuConsole(1);
    EmuDevice d;
    d.address = 1;
    d.type = 4;
    d.version = 210;
    for (quint8 z = 1; z <= 4; ++z)
        d.zones.insert(z, QByteArray(1, char(24)));
    emu.devices.insert(1, d);
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret"))
        .consoles({1});
    if (!rig.start({pku}, {emu}, access) || !rig.waitPollFinished(1, 15000)) {
        std::fprintf(stderr, "the rig did not start\n");
        return {};
    }
    rig.pku(1)->events.setSyncOnAdd(sync);
    rig.pku(1)->alarms.setSyncOnAdd(sync);
    auto client = rig.client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    if (!client) {
        std::fprintf(stderr, "no client\n");
        return {};
    }
    const quint32 before = rig.pku(1)->events.getCount();
    QList<EmuStep> script;
    for (int i = 1; i <= seconds * 50; ++i) {
        EmuStep e;
        e.console = 1;
        e.event.device = 1;
        e.event.unit = quint8(1 + i % 4);
        e.event.code = i % 5 == 0 ? 3 : (i % 2 ? 24 : 109);
        e.event.other1 = quint16(i);
        script.append(e);
        EmuStep w;
        w.kind = EmuStep::Wait;
        w.ms = 20;
        script.append(w);
    }
    rig.site.setScript(script);

    QList<double> ms;
    QElapsedTimer clock;
    clock.start();
    while (!rig.site.scriptDone() && clock.elapsed() < qint64(seconds) * 3000) {
        client->received.clear();
        QElapsedTimer one;
        one.start();
        client->send(TestClient::message(27, qint8(1), quint16(0x0101)));
        if (client->waitFor(28, 2000).isEmpty())
            break;
        ms.append(double(one.nsecsElapsed()) / 1e6);
        pollerrig::runFor(5);
    }
    Figures f;
    f.samples = ms.size();
    f.events = rig.pku(1)->events.getCount() - before;
    if (ms.isEmpty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.p50 = ms.at(ms.size() / 2);
    f.p99 = ms.at(qMin(ms.size() - 1, ms.size() * 99 / 100));
    f.max = ms.last();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    for (bool sync : {true, false}) {
        const Figures f = run(sync, seconds);
        std::printf("request 27 while journalling %u events (%s): %lld reads, p50 %.2f ms, "
                    "p99 %.2f ms, max %.2f ms\n",
                    f.events, sync ? "synced" : "not synced", qlonglong(f.samples), f.p50, f.p99,
                    f.max);
    }
    return 0;
}
