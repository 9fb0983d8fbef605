// The main window starting with an empty cache against a site of 255 consoles (8 lines of 32,
// the server of this tree and one console emulator per line, on loopback), every console's
// journal already holding events: while the configurations and the journals arrive and the
// views follow, the window thread answers a 100 ms timer without ever being held longer than
// 250 ms at a time (its own hold: the time a test machine busy with the server, the emulators
// and other tests kept the thread from a core does not count against it; the wall figure is
// printed beside it), and at the end every copy is the server's journal and the merged journal
// holds every record once. Fire alarms come from consoles across the site every 300 ms
// meanwhile: each reaches the merged alarm journal, and the merged journals read each record
// they merge once, never rebuilding what they hold.
//
// MORV_CATCHUP_EVENTS sets the events per console (default 40: about ten thousand in all),
// MORV_CATCHUP_LINES and MORV_CATCHUP_PER_LINE the site's size (default 8 and 32),
// MORV_CATCHUP_ALARM_MS the pause between live alarms (default 300, 0 for none).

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
#include "tests/support/buildspeed.h"
#include "tests/support/hangreport.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

class tst_CatchUpHold : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowAnswersWhileItCatchesUp();

private:
    // It has hung in two-core runs with nothing in its output to say where.
    HangReport hang{270};
    std::unique_ptr<CatchUpSite> site;
    std::unique_ptr<MainWindow> window;
    int alarmEveryMs = 300;
};

void tst_CatchUpHold::initTestCase()
{
    bool ok = false;
    int events = qEnvironmentVariableIntValue("MORV_CATCHUP_EVENTS", &ok);
    if (!ok || events <= 0)
        events = 40;
    const int lines = qEnvironmentVariableIntValue("MORV_CATCHUP_LINES", &ok);
    const int perLine = qEnvironmentVariableIntValue("MORV_CATCHUP_PER_LINE", &ok);
    site = std::make_unique<CatchUpSite>(lines > 0 ? lines : 8, perLine > 0 ? perLine : 32, events);
    alarmEveryMs = qEnvironmentVariableIntValue("MORV_CATCHUP_ALARM_MS", &ok);
    if (!ok || alarmEveryMs < 0)
        alarmEveryMs = 300;
    site->liveAlarms = alarmEveryMs > 0;
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QVERIFY(site->write());
    QVERIFY(site->start());
}

void tst_CatchUpHold::cleanupTestCase()
{
    window.reset();
    if (site)
        site->stop();
    clientdialogs::setHook({});
}

void tst_CatchUpHold::windowAnswersWhileItCatchesUp()
{
    setProgramFolder(site->clientFolder());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The events page follows the merged journal to its end, as an operator watching it has it.
    window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
    window->form()->checkBoxAutoScrolAllEvents->setChecked(true);

    HoldMeter meter;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    auto *app = static_cast<TimedApplication *>(qApp);
    meter.start();

    const int consoles = site->consoleCount();
    // Live alarms: (key, tag) sent; found in the merged alarm journal.
    QList<QPair<quint16, quint16>> alarms;
    qint64 nextAlarm = alarmEveryMs;
    int acknowledged = 0;
    const auto sendAlarms = [&] {
        acknowledged += int(site->takeAcknowledged().size());
        if (alarmEveryMs <= 0 || clock.elapsed() < nextAlarm)
            return;
        // From a console the merged journals hold: an alarm of one whose configuration has
        // not arrived yet has its copy fetch the history before the console joins, which then
        // takes a rebuild (the link's order of requests, not the merge measured here).
        for (int k = 0; k < consoles; ++k) {
            const int c = int((alarms.size() * 37 + k) % consoles);
            const auto key = quint16(0x0100 + CatchUpSite::numberOf(c));
            if (!window->mergedEvents->journalOf(key) || !window->mergedAlarms->journalOf(key))
                continue;
            nextAlarm += alarmEveryMs;
            const auto tag = quint16(30000 + alarms.size());
            if (site->sendAlarm(c, tag))
                alarms.append({key, tag});
            break;
        }
    };
    QElapsedTimer progress;
    progress.start();
    const auto caughtUp = [&] {
        sendAlarms();
        ZuvivCPKU *registry = window->registry;
        if (progress.elapsed() > 10000) {
            progress.restart();
            qint64 copied = 0;
            for (ZuvivPKU *pku : std::as_const(registry->mapPKU))
                copied += pku->events.getCount();
            ZuvivClient *link = window->clients.value(1);
            ZuvivPKU *first = registry->mapPKU.value(0x0101);
            qInfo("%.0f s: connected %d, %lld consoles, %lld of %lld records, merged %u; "
                  "first open %d asking %d position %u received %u; longest hold %lld ms",
                  clock.elapsed() / 1000.0, link && link->isConnected(),
                  qint64(registry->mapPKU.size()), copied, site->serverTotal(),
                  window->mergedEvents->getCount(), first && first->events.isJournalOpen(),
                  first && first->events.requestOutstanding(),
                  first ? first->events.serverPosition() : 0u, link ? link->link.bytesReceived : 0u,
                  meter.longest);
        }
        if (!registry || registry->mapPKU.size() != consoles)
            return false;
        qint64 total = 0;
        for (int c = 0; c < consoles; ++c) {
            ZuvivPKU *pku = registry->mapPKU.value(ushort(0x0100 + CatchUpSite::numberOf(c)));
            const qint64 count = site->serverCount(c);
            if (!pku || pku->events.getCount() != quint32(count))
                return false;
            total += count;
        }
        return window->mergedEvents->getCount() == quint32(total) &&
               window->eventsModel->rowCount() == int(total);
    };
    QTRY_VERIFY_WITH_TIMEOUT(caughtUp(), 600000);
    const qint64 elapsed = clock.elapsed();
    const double cpu = cpuSeconds() - cpuBefore;
    qInfo("%d consoles, %lld events, %lld live alarms: caught up in %.1f s, %.1f s of CPU, "
          "longest hold %lld ms (a 100 ms timer ran up to %lld ms late)",
          consoles, qint64(site->totalEvents()), qint64(alarms.size()), elapsed / 1000.0, cpu,
          meter.longest, meter.late);
    // The last alarms' events and alarms still arrive.
    const qint64 sent = alarms.size();
    alarmEveryMs = 0;
    QTRY_VERIFY_WITH_TIMEOUT(caughtUp(), 60000);
    ZuvivCAlarms *mergedAlarms = window->mergedAlarms;
    const auto alarmsIn = [&] {
        site->takeAcknowledged();
        QList<QPair<quint16, quint16>> merged;
        for (int k = 0; k < int(mergedAlarms->getCount()); ++k)
            merged.append({mergedAlarms->getNumPKU(k), mergedAlarms->getOther1(k)});
        for (const auto &alarm : std::as_const(alarms))
            if (!merged.contains(alarm))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(alarmsIn(), 60000);
    QVERIFY(sent == 0 || acknowledged > 0);

    // Merging cost what was merged: each record read once, nothing rebuilt. Records of a copy
    // emptied and fetched again (its entries taken out) are read again; a console that joined
    // holding records of its own reads them once more to see where they go.
    ZuvivCEvents *mergedEvents = window->mergedEvents;
    qint64 alarmRecords = 0;
    for (ZuvivPKU *pku : std::as_const(window->registry->mapPKU))
        alarmRecords += pku->alarms.getCount();
    qInfo("merges read %llu event records for %u entries (%llu taken out) and %llu alarm records "
          "for %lld held (%llu taken out), %llu and %llu rebuilds",
          mergedEvents->recordsReadCount(), mergedEvents->getCount(),
          mergedEvents->entriesCutCount(), mergedAlarms->recordsReadCount(), alarmRecords,
          mergedAlarms->entriesCutCount(), mergedEvents->rebuildCount(),
          mergedAlarms->rebuildCount());
    QCOMPARE(mergedEvents->rebuildCount(), 0u);
    QCOMPARE(mergedAlarms->rebuildCount(), 0u);
    const quint64 slack = 4u * uint(consoles);
    QVERIFY(mergedEvents->recordsReadCount() <=
            mergedEvents->getCount() + mergedEvents->entriesCutCount() + slack);
    QVERIFY(mergedAlarms->recordsReadCount() <=
            quint64(alarmRecords) + mergedAlarms->entriesCutCount() + slack);
    morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                             QStringLiteral("catchup-events"));

    // Every copy is the server's journal; the merged journal holds each record once, in
    // reception order (the site's times interleave the consoles).
    for (int c = 0; c < consoles; ++c) {
        ZuvivPKU *pku = window->registry->mapPKU.value(ushort(0x0100 + CatchUpSite::numberOf(c)));
        QVERIFY(pku);
        for (int i : {0, site->events / 2, site->events - 1})
            QCOMPARE(pku->events.readBlock(i), site->record(c, i));
    }
    // Each console's records once and in their order.
    ZuvivCEvents *merged = mergedEvents;
    QMap<ushort, int> next;
    for (int k = 0; k < int(merged->getCount()); ++k) {
        const ushort key = merged->getNumPKU(k);
        QCOMPARE(merged->getOther1(k),
                 window->registry->mapPKU.value(key)->events.getOther1(next[key]));
        ++next[key];
    }
    QCOMPARE(next.size(), consoles);
    // The duty page lists every console, in order.
    QCOMPARE(window->registry->mapPKU.size(), consoles);

    for (const QString &line : std::as_const(app->slowest))
        qInfo("held: %s", qUtf8Printable(line));
    // Sanitizers make every step several times slower.
    const qint64 bound = 250 * buildspeed::slowdown;
    QVERIFY2(meter.longest < bound,
             qPrintable(QStringLiteral("window held %1 ms").arg(meter.longest)));
}

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    tst_CatchUpHold test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catchuphold.moc"
