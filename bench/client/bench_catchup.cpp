// The operator program's first start against a large site: the server of this tree with 255
// consoles (8 lines of 32, one console emulator per line, on loopback), every console's event
// journal holding 10,000 or 50,000 events (2.55 or 12.75 million), and the main window built
// over a program folder with an empty cache. Reported per size: the catch-up time (from the
// window's construction until every copy and the merged journal and its view hold every
// record), how late a 100 ms timer of the window thread fired at most (as a client script
// sees it) and the window's own share of that (less the time the scheduler kept the thread
// waiting for a core meanwhile), the client's CPU time (this process: the server and
// the emulators are programs of their own), the times the link came back (a drop it saw),
// and the server's own record of drops: its Critical.log lines "Too much unsent data",
// "Client does not read" and "Bad keep alive" and its Connections.log logins and logouts.
//
// With MORV_CATCHUP_ALARM_MS set, a fire alarm comes from a console of the site every that many
// milliseconds during the catch-up, and the time from the server's acknowledgement to the alarm
// in the merged alarm journal (the alarms page's rows) is reported, median and most.
//
// MORV_CATCHUP_SIZES="10000,50000" chooses the sizes (events per console);
// MORV_CATCHUP_SERVER_PORT fixes the server's port (scripts/bench-catchup.sh shapes a link to
// 2 Mbit by filtering on it).
#include "client/app/clientdialogs.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/models/bmevents.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/catchupsite.h"
#include "tests/client/support/timedapplication.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

void BM_CatchUp(benchmark::State &state)
{
    const int events = int(state.range(0));
    CatchUpSite site(8, 32, events); // 255 consoles: the last line holds 31
    site.serverPort = quint16(qEnvironmentVariableIntValue("MORV_CATCHUP_SERVER_PORT"));
    const int alarmEveryMs = qEnvironmentVariableIntValue("MORV_CATCHUP_ALARM_MS");
    site.liveAlarms = alarmEveryMs > 0;
    if (!site.write()) {
        state.SkipWithError("the site could not be written");
        return;
    }
    // A loaded machine may keep an emulator from answering within its 5 s, or another program
    // take a probed port: a second try before giving up.
    if (!site.start()) {
        fprintf(stderr, "the site did not start; once more\n");
        site.stop();
        if (!site.start()) {
            state.SkipWithError("the site did not start");
            return;
        }
    }
    double holdMs = 0;
    double ownHoldMs = 0;
    double cpu = 0;
    double seconds = 0;
    int drops = 0;
    int logins = 0;
    int logouts = 0;
    int dropLines = 0;
    std::vector<double> delivery;
    int alarmsSent = 0;
    for (auto _ : state) {
        setProgramFolder(site.clientFolder());
        HoldMeter meter;
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        meter.start();
        auto window = std::make_unique<MainWindow>();
        window->show();
        window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
        window->form()->checkBoxAutoScrolAllEvents->setChecked(true);
        int connections = 0;
        if (ZuvivClient *link = window->clients.value(1))
            QObject::connect(link, &ZuvivClient::signalChangedConnection, [&, link] {
                if (link->isConnected())
                    ++connections;
            });
        const auto caughtUp = [&] {
            ZuvivCPKU *registry = window->registry;
            if (registry->mapPKU.size() != site.consoleCount())
                return false;
            qint64 total = 0;
            for (int c = 0; c < site.consoleCount(); ++c) {
                ZuvivPKU *pku = registry->mapPKU.value(ushort(0x0100 + site.numberOf(c)));
                const qint64 count = site.serverCount(c);
                if (!pku || pku->events.getCount() != quint32(count))
                    return false;
                total += count;
            }
            return window->mergedEvents->getCount() == quint32(total) &&
                   window->eventsModel->rowCount() == int(total);
        };
        // Live alarms: sent at (console, tag), acknowledged at a time, found in the merged journal.
        struct Alarm
        {
            int console;
            quint16 tag;
            qint64 acknowledged = -1;
            bool delivered = false;
        };
        std::vector<Alarm> alarms;
        qint64 nextAlarm = alarmEveryMs;
        quint32 scanned = 0;
        const auto followAlarms = [&] {
            if (alarmEveryMs <= 0)
                return;
            const qint64 now = clock.elapsed();
            if (now >= nextAlarm) {
                nextAlarm += alarmEveryMs;
                const int c = int(alarms.size() * 37 % size_t(site.consoleCount()));
                const auto tag = quint16(1000 + alarms.size());
                if (site.sendAlarm(c, tag))
                    alarms.push_back(Alarm{c, tag});
            }
            for (int c : site.takeAcknowledged()) {
                for (Alarm &a : alarms) {
                    if (a.console == c && a.acknowledged < 0) {
                        a.acknowledged = now;
                        break;
                    }
                }
            }
            ZuvivCAlarms *merged = window->mergedAlarms;
            const quint32 count = merged->getCount();
            if (count < scanned)
                scanned = 0; // rebuilt
            for (; scanned < count; ++scanned) {
                const quint16 key = merged->getNumPKU(int(scanned));
                const quint16 tag = merged->getOther1(int(scanned));
                for (Alarm &a : alarms) {
                    if (!a.delivered && a.tag == tag &&
                        key == quint16(0x0100 + site.numberOf(a.console))) {
                        a.delivered = true;
                        if (a.acknowledged >= 0)
                            delivery.push_back(double(now - a.acknowledged));
                        // Which alarms come late, and when in the catch-up.
                        fprintf(stderr,
                                "alarm of console %d: acknowledged at %lld ms, merged "
                                "%lld ms later\n",
                                a.console + 1, a.acknowledged, now - a.acknowledged);
                        break;
                    }
                }
            }
        };
        QElapsedTimer progress;
        progress.start();
        while (!caughtUp() && clock.elapsed() < 1800000) {
            followAlarms();
            // Waits for the next event (the 100 ms tick at the latest): a loop that only polls
            // would spin while the window idles and count that as the client's CPU.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (progress.elapsed() >= 10000) {
                progress.restart();
                qint64 copied = 0;
                for (ZuvivPKU *pku : std::as_const(window->registry->mapPKU))
                    copied += pku->events.getCount();
                fprintf(stderr, "%.0f s: %lld consoles, %lld of %lld records, merged %u, rows %d\n",
                        clock.elapsed() / 1000.0, qint64(window->registry->mapPKU.size()), copied,
                        site.serverTotal(), window->mergedEvents->getCount(),
                        window->eventsModel->rowCount());
            }
        }
        seconds = double(clock.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuBefore;
        holdMs = double(meter.late);
        ownHoldMs = double(meter.longest);
        // The alarms of the catch-up's last seconds still arrive.
        if (alarmEveryMs > 0) {
            nextAlarm = std::numeric_limits<qint64>::max();
            QElapsedTimer tail;
            tail.start();
            const auto allIn = [&] {
                return std::all_of(alarms.begin(), alarms.end(),
                                   [](const Alarm &a) { return a.delivered; });
            };
            while (!allIn() && tail.elapsed() < 60000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                followAlarms();
            }
            alarmsSent = int(alarms.size());
        }
        for (const QString &line : std::as_const(static_cast<TimedApplication *>(qApp)->slowest))
            fprintf(stderr, "held: %s\n", qUtf8Printable(line));
        drops = qMax(0, connections - 1);
        // Before the window goes (its own logout is not a drop).
        logins = site.serverLogLines(QStringLiteral("Connections.log"), QStringLiteral("[09]"));
        logouts = site.serverLogLines(QStringLiteral("Connections.log"), QStringLiteral("[05]"));
        for (const char *text : {"Too much unsent data", "Client does not read", "Bad keep alive"})
            dropLines +=
                site.serverLogLines(QStringLiteral("Critical.log"), QString::fromLatin1(text));
        state.SetIterationTime(seconds);
        if (!caughtUp())
            state.SkipWithError("the catch-up did not end within 30 minutes");
        meter.stop();
        window.reset();
        QCoreApplication::processEvents();
    }
    state.counters["events"] = double(site.totalEvents());
    state.counters["catch-up s"] = seconds;
    state.counters["longest hold ms"] = holdMs;
    state.counters["longest own hold ms"] = ownHoldMs;
    state.counters["client CPU s"] = cpu;
    state.counters["link returns"] = drops;
    state.counters["server logins"] = logins;
    state.counters["server logouts"] = logouts;
    state.counters["server drop lines"] = dropLines;
    if (alarmEveryMs > 0) {
        std::sort(delivery.begin(), delivery.end());
        state.counters["alarms sent"] = alarmsSent;
        state.counters["alarms delivered"] = double(delivery.size());
        state.counters["alarm median ms"] = delivery.empty() ? -1 : delivery[delivery.size() / 2];
        state.counters["alarm max ms"] = delivery.empty() ? -1 : delivery.back();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QList<int> sizes{10000, 50000};
    const QByteArray chosen = qgetenv("MORV_CATCHUP_SIZES");
    if (!chosen.isEmpty()) {
        sizes.clear();
        for (const QByteArray &size : chosen.split(','))
            if (size.toInt() > 0)
                sizes << size.toInt();
    }
    auto *bench = benchmark::RegisterBenchmark("BM_CatchUp", BM_CatchUp);
    for (int size : std::as_const(sizes))
        bench->Arg(size);
    bench->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
