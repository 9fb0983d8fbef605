// The main window catching up with a site of 255 consoles (8 lines of 32, the server of this
// tree and one console emulator per line, on loopback), every console's journal already
// holding events, while fire alarms come from consoles whose histories the catch-up reaches
// last: each alarm is in the merged alarm journal, among the current alarms' rows, and
// announced (the alarms page made current) within 2 s of the server's acknowledgement,
// however much history is still to come.
//
// MORV_LIVEALARMS_EVENTS sets the events per console (default 20000: 5.1 million in all; 4000
// in the sanitized build).

#include "client/app/clientdialogs.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/models/bmalarmsproxy.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/catchupsite.h"
#include "tests/client/support/timedapplication.h"
#include "tests/support/buildspeed.h"
#include "tests/support/hangreport.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

class tst_LiveAlarms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void alarmsArriveAheadOfTheHistory();

private:
    HangReport hang{270};
    std::unique_ptr<CatchUpSite> site;
    std::unique_ptr<MainWindow> window;
};

void tst_LiveAlarms::initTestCase()
{
    bool ok = false;
    int events = qEnvironmentVariableIntValue("MORV_LIVEALARMS_EVENTS", &ok);
    // The sanitized build looks for memory faults on the same paths, not for the figure: a
    // fifth of the history keeps its run short.
    if (!ok || events <= 0)
        events = buildspeed::sanitized ? 4000 : 20000;
    site = std::make_unique<CatchUpSite>(8, 32, events);
    site->liveAlarms = true;
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QVERIFY(site->write());
    QVERIFY(site->start());
}

void tst_LiveAlarms::cleanupTestCase()
{
    window.reset();
    if (site)
        site->stop();
    clientdialogs::setHook({});
}

void tst_LiveAlarms::alarmsArriveAheadOfTheHistory()
{
    setProgramFolder(site->clientFolder());
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Ui::MainWindow *ui = window->form();
    ui->checkBoxGoToAlarmTab->setChecked(true);
    ui->checkBoxTabAlarm->setChecked(true);
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
    // Each announcement makes the alarms page current; the test takes the operator back to
    // the events at once, so the next one shows again.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> announced;
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [&] {
        if (ui->tabWidget->currentWidget() != ui->tabAlarms)
            return;
        announced.push_back(clock.elapsed());
        ui->tabWidget->setCurrentWidget(ui->tabEvents);
    });

    const int consoles = site->consoleCount();
    const auto caughtUp = [&] {
        ZuvivCPKU *registry = window->registry;
        if (!registry || registry->mapPKU.size() != consoles)
            return false;
        for (int c = 0; c < consoles; ++c) {
            ZuvivPKU *pku = registry->mapPKU.value(ushort(0x0100 + CatchUpSite::numberOf(c)));
            if (!pku || pku->events.getCount() != quint32(site->serverCount(c)))
                return false;
        }
        return true;
    };
    // The alarms begin once the link's start (console list, state bursts, first counts) is
    // over and a tenth of the history is in: the histories of the alarm consoles are still to
    // come.
    const auto copied = [&] {
        qint64 records = 0;
        for (ZuvivPKU *pku : std::as_const(window->registry->mapPKU))
            records += pku->events.getCount();
        return records;
    };
    QTRY_VERIFY_WITH_TIMEOUT(window->registry && window->registry->mapPKU.size() == consoles,
                             120000);
    QTRY_VERIFY_WITH_TIMEOUT(copied() >= site->totalEvents() / 10, 120000);

    struct Alarm
    {
        int console;
        quint16 tag;
        qint64 sent;
        qint64 acknowledged = -1;
        qint64 absent = -1; // the last look that did not find it in the copy
        qint64 copied = -1; // in its console's alarm journal copy
        qint64 delivered = -1;
    };
    std::vector<Alarm> alarms;
    qint64 nextAlarm = 0;
    quint32 scanned = 0;
    bool caughtUpOnce = false;
    const auto follow = [&] {
        const qint64 now = clock.elapsed();
        // An alarm every 300 ms until the catch-up ends, from consoles of the last lines,
        // whose histories come last.
        if (!caughtUpOnce && now >= nextAlarm) {
            nextAlarm = now + 300;
            const int c = consoles - 1 - int(alarms.size() * 7 % 96);
            const auto tag = quint16(1000 + alarms.size());
            if (site->sendAlarm(c, tag))
                alarms.push_back(Alarm{c, tag, now});
        }
        for (int c : site->takeAcknowledged()) {
            for (Alarm &a : alarms) {
                if (a.console == c && a.acknowledged < 0) {
                    a.acknowledged = now;
                    break;
                }
            }
        }
        for (Alarm &a : alarms) {
            if (a.copied >= 0)
                continue;
            ZuvivPKU *pku =
                window->registry->mapPKU.value(ushort(0x0100 + CatchUpSite::numberOf(a.console)));
            if (pku && pku->alarms.getCount() > 0)
                a.copied = now;
            else
                a.absent = now;
        }
        ZuvivCAlarms *merged = window->mergedAlarms;
        const quint32 count = merged->getCount();
        for (; scanned < count; ++scanned) {
            const quint16 key = merged->getNumPKU(int(scanned));
            const quint16 tag = merged->getOther1(int(scanned));
            for (Alarm &a : alarms) {
                if (a.delivered < 0 && a.tag == tag &&
                    key == quint16(0x0100 + CatchUpSite::numberOf(a.console))) {
                    a.delivered = now;
                    break;
                }
            }
        }
    };
    QElapsedTimer limit;
    limit.start();
    while (!caughtUpOnce && limit.elapsed() < 600000) {
        follow();
        caughtUpOnce = caughtUp();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    QVERIFY(caughtUpOnce);
    const qint64 catchUpMs = clock.elapsed();
    // The last ones still come.
    const auto allIn = [&] {
        return std::all_of(alarms.begin(), alarms.end(),
                           [](const Alarm &a) { return a.delivered >= 0 && a.acknowledged >= 0; });
    };
    QElapsedTimer tail;
    tail.start();
    while (!allIn() && tail.elapsed() < 30000) {
        follow();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    const auto report = [&] {
        for (const Alarm &a : alarms)
            qInfo(
                "alarm of console %d: sent %lld, acknowledged %lld, in the copy %lld, merged %lld",
                a.console, a.sent, a.acknowledged, a.copied, a.delivered);
        for (qint64 t : announced)
            qInfo("announced %lld", t);
    };
    if (!allIn())
        report();
    QVERIFY(allIn());

    std::vector<qint64> delays;
    qint64 worstAnnouncement = 0;
    for (const Alarm &a : alarms) {
        delays.push_back(a.delivered - a.acknowledged);
        // The first announcement after the last look that did not find it in the copy (the
        // acknowledgement is read between turns of the event loop, so it may be read after the
        // announcement).
        const auto it =
            std::lower_bound(announced.begin(), announced.end(), qMax(a.sent, a.absent));
        worstAnnouncement =
            qMax(worstAnnouncement, it == announced.end() ? std::numeric_limits<qint64>::max()
                                                          : qMax<qint64>(0, *it - a.acknowledged));
    }
    std::sort(delays.begin(), delays.end());
    qInfo("%d consoles, %lld events: caught up in %.1f s with %d alarms; acknowledgement to the "
          "merged alarm journal median %lld ms, most %lld ms; to the announcement most %lld ms",
          consoles, qint64(site->totalEvents()), catchUpMs / 1000.0, int(alarms.size()),
          delays[delays.size() / 2], delays.back(), worstAnnouncement);
    // Enough alarms fell within the catch-up to say something of it.
    QVERIFY2(alarms.size() >= 5, qPrintable(QString::number(alarms.size())));

    // Every alarm is among the current alarms' rows.
    QVERIFY(window->alarmsC->rowCount() >= int(alarms.size()));
    const qint64 bound = 2000 * buildspeed::slowdown;
    if (delays.back() > bound || worstAnnouncement > bound)
        report();
    QVERIFY2(delays.back() <= bound,
             qPrintable(QStringLiteral("an alarm took %1 ms").arg(delays.back())));
    QVERIFY2(worstAnnouncement <= bound,
             qPrintable(QStringLiteral("an announcement took %1 ms").arg(worstAnnouncement)));
}

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    tst_LiveAlarms test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_livealarms.moc"
