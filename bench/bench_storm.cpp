// An alarm storm: 64 consoles on 8 lines (8 consoles each, one poller per line) each deliver
// 50 events at once (every fifth an alarm, so both journals grow). Measures the time from the
// moment the events are queued in the emulated consoles until every one is acknowledged to
// its console, and until one logged-in client has been told of all of them (pushed event
// counts). Run with the journals syncing every record, as in service, and without.
//
//   bench_storm [EVENTS_PER_CONSOLE]   (default 50)

#include "tests/support/hubrig.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QSet>

#include <cstdio>

namespace {

// Starts a rig of configured consoles and emulated counterparts, lets the first polls finish, and
// records how many events are journalled and acknowledged before the load begins. It then hands
// every emulated line its script and, in one loop, reads the client's messages and checks
// acknowledgements until both goals are met or 300 seconds pass. The goals are set relative to the
// recorded counts, so start-up events do not count as part of the load. The program does this
// twice with a new rig each time, first with syncing and then without.
constexpr int lineCount = 8;
constexpr int perLine = 8;

// Times are in milliseconds from just before the first script is set. They describe a complete run
// only when ok is true; a failed start leaves the zeros.
struct Figures
{
    bool ok = false;
    int events = 0;
    double ackedMs = 0;
    double pushedMs = 0;
};

Figures run(bool sync, int perConsole)
{
    hubrig::Rig rig;
    QList<QList<ConsoleFixture>> lines;
    QList<QList<EmuConsole>> emulated;
    QList<quint8> all;
    QSet<quint8> allSet;
    for (int l = 0; l < lineCount; ++l) {
        QList<ConsoleFixture> fixtures;
        QList<EmuConsole> emus;
        for (int a = 1; a <= perLine; ++a) {
            // Numbers are unique across the rig while addresses repeat on each line: l = 1 and a =
            // 3 give console 11 at address 3.
            const quint16 number = quint16(l * perLine + a);
            ConsoleFixture pku(number);
            pku.address(quint8(a));
            pku.device(1, 4, 210);
            for (quint8 z = 1; z <= 4; ++z)
                pku.zone(1, z);
            fixtures.append(pku);
            EmuConsole emu = pollerrig::emuConsole(quint8(a));
            // The emulated device repeats what the fixture configures: address 1, type 4, version
            // 210 and zones 1 to 4. Change both together.
            EmuDevice d;
            d.address = 1;
            d.type = 4;
            d.version = 210;
            for (quint8 z = 1; z <= 4; ++z)
                d.zones.insert(z, QByteArray(1, char(24)));
            emu.devices.insert(1, d);
            emus.append(emu);
            all.append(quint8(number));
            allSet.insert(quint8(number));
        }
        lines.append(fixtures);
        emulated.append(emus);
    }
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(QStringLiteral("arm-1"))
        .password(QStringLiteral("secret"))
        .consoles(allSet);
    Figures f;
    if (!rig.startLines(lines, emulated, access)) {
        std::fprintf(stderr, "the rig did not start\n");
        return f;
    }
    // The baselines below are taken only after every console has finished its first poll, so that
    // events from start-up are not mistaken for part of the storm.
    for (quint8 n : std::as_const(all)) {
        if (!rig.waitPollFinished(quint8(n), 60000)) {
            std::fprintf(stderr, "console %d did not finish its first poll\n", int(n));
            return f;
        }
    }
    QMap<quint8, quint32> target;
    for (quint8 n : std::as_const(all)) {
        ZuvivPKU *pku = rig.pku(quint8(n));
        pku->events.setSyncOnAdd(sync);
        pku->alarms.setSyncOnAdd(sync);
        // The goal is a journal total, because the pushed messages are compared as running counts:
        // 12 events already present and 50 to come give 62.
        target.insert(quint8(n), pku->events.getCount() + quint32(perConsole));
    }
    auto client = rig.client(QStringLiteral("arm-1"), QStringLiteral("secret"));
    if (!client) {
        std::fprintf(stderr, "no client\n");
        return f;
    }
    QList<ConsoleSite *> sites{&rig.site};
    for (auto &s : rig.lineSites)
        sites.append(s.get());
    // A flat list, by site and then by address; allAcked walks it in the same order. Site index 2,
    // address 3 is entry 2 * 8 + 2 = 18.
    QList<int> ackedBefore;
    for (ConsoleSite *s : std::as_const(sites)) {
        for (int a = 1; a <= perLine; ++a)
            ackedBefore.append(int(s->acknowledged(quint8(a)).size()));
    }

    QElapsedTimer clock;
    clock.start();
    for (ConsoleSite *s : std::as_const(sites)) {
        QList<EmuStep> script;
        for (int a = 1; a <= perLine; ++a) {
            for (int i = 1; i <= perConsole; ++i) {
                EmuStep e;
                e.console = quint8(a);
                e.event.device = 1;
                e.event.unit = quint8(1 + i % 4);
                // Of 50 events, 10 get code 3 (i = 5, 10, ...), 20 get code 24 (other odd i) and
                // 20 get code 109 (other even i). The unit cycles through 2, 3, 4, 1, so it stays
                // within the four configured zones.
                e.event.code = i % 5 == 0 ? 3 : (i % 2 ? 24 : 109);
                e.event.other1 = quint16(i);
                script.append(e);
            }
        }
        s->setScript(script);
    }

    QMap<quint8, quint32> pushed;
    qint64 ackedAt = -1;
    qint64 pushedAt = -1;
    const auto allAcked = [&] {
        int k = 0;
        for (ConsoleSite *s : std::as_const(sites)) {
            for (int a = 1; a <= perLine; ++a, ++k) {
                if (s->acknowledged(quint8(a)).size() < ackedBefore[k] + perConsole)
                    return false;
            }
        }
        return true;
    };
    // Each end time is stored once, so the slower goal does not move the faster one.
    // Acknowledgements are checked after the client's message is handled, so their time is no
    // finer than one pass of this loop.
    while (clock.elapsed() < 300000 && (ackedAt < 0 || pushedAt < 0)) {
        const QByteArray m = client->next(20);
        if (!m.isEmpty() && quint8(m.at(0)) == 16) {
            // The stream starts at the message's first byte, so the code already tested above is
            // read again to reach the fields after it.
            QDataStream in(m);
            in.setVersion(12);
            qint8 code = 0;
            qint8 console = 0;
            qint32 events = 0;
            qint32 alarms = 0;
            in >> code >> console >> events >> alarms;
            // Keeps the highest count seen, so a smaller one arriving later cannot undo progress.
            pushed[quint8(console)] = qMax(pushed.value(quint8(console)), quint32(events));
            if (pushedAt < 0) {
                bool done = true;
                // A console not yet heard from counts as 0, and the first one short of its goal
                // ends the scan.
                for (auto it = target.cbegin(); it != target.cend() && done; ++it)
                    done = pushed.value(it.key()) >= it.value();
                if (done)
                    pushedAt = clock.nsecsElapsed();
            }
        }
        if (ackedAt < 0 && allAcked())
            ackedAt = clock.nsecsElapsed();
    }
    f.ok = ackedAt >= 0 && pushedAt >= 0;
    f.events = perConsole * int(all.size());
    f.ackedMs = double(ackedAt) / 1e6;
    f.pushedMs = double(pushedAt) / 1e6;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int perConsole = argc > 1 ? qMax(1, atoi(argv[1])) : 50;
    for (bool sync : {true, false}) {
        const Figures f = run(sync, perConsole);
        // The rate is based on the push time: 3200 events in 2000 ms print as 1600 events/s. The
        // zero check covers runs that ended before timing.
        std::printf("storm of %d events on %d consoles, %d pollers (%s): %s, all acknowledged "
                    "after %.0f ms, all pushed to the client after %.0f ms (%.0f events/s)\n",
                    f.events, lineCount * perLine, lineCount, sync ? "synced" : "not synced",
                    f.ok ? "complete" : "INCOMPLETE", f.ackedMs, f.pushedMs,
                    f.pushedMs > 0 ? f.events / (f.pushedMs / 1000) : 0.0);
    }
    return 0;
}
