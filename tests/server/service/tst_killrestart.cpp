// The server polling emulated consoles that keep producing events, as a real site would run
// it: killed with SIGKILL at random moments and started again, and (by hand) for many minutes
// on eight consoles. Afterwards every event a console saw acknowledged is in the journals
// (more than once only where a kill fell between writing it and acknowledging it), the record
// files hold whole records that read back, and every container file beside them loads.
//
// MORV_KILL_COUNT (default 20) sets the number of kills, MORV_KILL_SEED the random sequence.
// MORV_SOAK_MINUTES runs the soak (scripts/soak.sh), MORV_SOAK_RSS_FILE keeps its memory
// samples.

#include "server/journal/dictionaries.h"
#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/model/zuvivdata.h"
#include "server/polling/orionproframe.h"
#include "server/service/morvconstants.h"
#include "tests/support/eventsite.h"
#include "tests/support/fixturewriter.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

using namespace eventsite;

namespace {

struct JournalCheck
{
    int found = 0;
    int alarms = 0;
    int keys = 0;
    int repeated = 0;
};

} // namespace

class tst_KillRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsEveryAcknowledgedEventAcrossKills();
    void soakKeepsMemoryFlatAndLosesNothing();

private:
    void checkAllAcknowledged(Site &site);
    void checkJournals(Site &site, JournalCheck *result);
    void checkRecordFiles(const QString &journal, bool alarm);
    void checkContainers(const QString &folder);
};

void tst_KillRestart::initTestCase()
{
#if !defined(MORV_SERVER_PATH) || !defined(MORV_EMULATOR_PATH) || !defined(MORV_DATA_DIR)
    QSKIP("ServerMorv, the console emulator and the dictionaries are not built");
#endif
}

// Every scripted event was acknowledged, and none twice: a repeated data frame is
// acknowledged once by the console.
void tst_KillRestart::checkAllAcknowledged(Site &site)
{
    QCOMPARE(site.acked.size(), site.expected());
    QSet<quint64> distinct;
    for (const EventKey &k : std::as_const(site.acked))
        distinct.insert(quint64(k.console) << 32 | k.other1);
    QCOMPARE(int(distinct.size()), site.expected());
}

// Whole records only: each field file holds the counted records, at most one more that a kill
// left half-added (the event byte is written last, so that one is not counted), no stray bytes.
void tst_KillRestart::checkRecordFiles(const QString &journal, bool alarm)
{
    const QString prefix = journal + (alarm ? "a" : "e");
    const qint64 count = QFileInfo(prefix + "Event.bin").size();
    const QMap<QString, int> widths = {{"CDate", 4}, {"Date", 4},   {"Flags", 1}, {"Device", 1},
                                       {"Unit", 1},  {"Other1", 2}, {"Other2", 2}};
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        const qint64 size = QFileInfo(prefix + it.key() + ".bin").size();
        QVERIFY2(size % it.value() == 0 && size >= count * it.value() &&
                     size <= (count + 1) * it.value(),
                 qPrintable(QStringLiteral("%1: %2 bytes for %3 records")
                                .arg(prefix + it.key())
                                .arg(size)
                                .arg(count)));
    }
    if (!alarm) {
        const qint64 size = QFileInfo(prefix + "Paswd.bin").size();
        QVERIFY(size % 2 == 0 && size <= (count + 1) * 2);
    }
}

void tst_KillRestart::checkContainers(const QString &folder)
{
    QDirIterator it(folder, {"*.bin"}, QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(4);
        if (head.size() < 4 || quint8(head[0]) != 0xA8 || quint8(head[1]) != 0xD5)
            continue; // a record file
        QByteArray payload;
        qint64 stamp = 0;
        QVERIFY2(bindata::loadBinFile(path, quint8(head[2]), payload, stamp) > 0, qPrintable(path));
        ++checked;
    }
    QVERIFY(checked > 0);
}

void tst_KillRestart::checkJournals(Site &site, JournalCheck *result)
{
    // The texts below come from the site's dictionaries.
    setProgramFolder(site.dir.path());
    QVERIFY(loadDictionaries());
    for (int c = 1; c <= site.count; ++c) {
        const QString journal = ZuvivEvent::journalDir(site.journalRoot(), quint16(c));
        checkRecordFiles(journal, false);
        checkRecordFiles(journal, true);
        if (QTest::currentTestFailed())
            return;

        ZuvivData data;
        QVERIFY(data.loadConfig(site.dir.filePath(
            QStringLiteral("Base/%1").arg(FixtureWriter::pkuFileName(quint16(c))))));
        ZuvivEvents events;
        ZuvivAlarms alarms;
        for (ZuvivEvent *j :
             {static_cast<ZuvivEvent *>(&events), static_cast<ZuvivEvent *>(&alarms)}) {
            j->setJournalRoot(site.journalRoot());
            j->setSyncOnAdd(false);
        }
        events.openJournal(&data, false, quint16(c));
        alarms.openJournal(&data, true, quint16(c));

        // Key events: copies whose user reads as the key that the console reported.
        QMap<EventKey, int> withUser;
        const auto read = [&](ZuvivEvent &j, QMap<EventKey, int> &seen) {
            for (int n = 0; n < int(j.getCount()); ++n) {
                // The record reads whole and means what the console reported.
                QVERIFY(!j.getEventText(n).startsWith("Неизвестное"));
                QVERIFY(!j.getAddr(n).isEmpty());
                QVERIFY(j.getDate(n) != 0);
                if (j.getDev(n) != eventDevice)
                    continue; // link events of the console itself
                const EventKey k{quint8(c), j.getEvent(n), j.getDev(n), j.getUnit(n),
                                 j.getOther1(n)};
                seen[k] += 1;
                if (&j == static_cast<ZuvivEvent *>(&events) && k.code == 28) {
                    const QByteArray reversed = reverseKeyCode(keyOf(c, k.other1, site.keyHolders));
                    if (events.getPaswdText(n) == reversed &&
                        events.getUser(n) == QString::fromLatin1(reversed.toHex()))
                        withUser[k] += 1;
                }
            }
        };
        QMap<EventKey, int> inEvents;
        QMap<EventKey, int> inAlarms;
        read(events, inEvents);
        read(alarms, inAlarms);
        if (QTest::currentTestFailed())
            return;

        int ackedHere = 0;
        for (const EventKey &k : std::as_const(site.acked)) {
            if (k.console != c)
                continue;
            ++ackedHere;
            const int times = inEvents.value(k);
            QVERIFY2(times >= 1,
                     qPrintable(
                         QStringLiteral("event %1 of console %2 is missing").arg(k.other1).arg(c)));
            ++result->found;
            result->repeated += times - 1;
            if (k.code == 28) {
                // Every copy, also one written just before a kill, names its key's holder.
                QCOMPARE(withUser.value(k), times);
                ++result->keys;
            }
            if (k.code == 3) {
                QVERIFY2(
                    inAlarms.value(k) >= 1,
                    qPrintable(
                        QStringLiteral("alarm %1 of console %2 is missing").arg(k.other1).arg(c)));
                ++result->alarms;
            }
        }
        // Nothing in the journal that the console did not report.
        QCOMPARE(int(inEvents.size()), ackedHere);
    }
    checkContainers(site.dir.path());
    QCOMPARE(readText(site.dir.filePath("log/ServerMorv/Fatal.log")), QString());
}

void tst_KillRestart::keepsEveryAcknowledgedEventAcrossKills()
{
    const int kills = envInt("MORV_KILL_COUNT", 20);
    const quint32 seed =
        quint32(envInt("MORV_KILL_SEED", int(QRandomGenerator::global()->bounded(1, 1 << 30))));
    QRandomGenerator random(seed);
    qInfo("kills %d, seed %u", kills, seed);

    // Two consoles; about 25 events each per kill, one every 40 ms: the script outlasts
    // most of the kill loop and the last run of the server takes the rest.
    Site site;
    QVERIFY(site.start(2, kills * 25, 40));

    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < kills; ++k) {
        QVERIFY(site.startServer());
        // Anywhere from the start-up to well into polling.
        QTest::qWait(int(random.bounded(50, 1500)));
        site.collectAcks();
        site.signalServer(SIGKILL);
        QVERIFY(site.server.waitForFinished(5000));
        QCOMPARE(site.server.exitStatus(), QProcess::CrashExit);
    }
    const qint64 killLoopMs = clock.elapsed();
    const int ackedDuringKills = int(site.acked.size());

    // The last run takes what is left and stops cleanly.
    QVERIFY(site.startServer());
    QTRY_VERIFY_WITH_TIMEOUT((site.collectAcks(), site.acked.size() >= site.expected()), 60000);
    QTest::qWait(300); // nothing beyond the script's events may come
    site.collectAcks();
    site.signalServer(SIGTERM);
    QVERIFY(site.server.waitForFinished(10000));
    QCOMPARE(site.server.exitStatus(), QProcess::NormalExit);

    checkAllAcknowledged(site);
    JournalCheck result;
    checkJournals(site, &result);
    if (QTest::currentTestFailed())
        return;
    // A kill repeats at most the one record in flight per console.
    QVERIFY2(result.repeated <= kills * site.count, qPrintable(QString::number(result.repeated)));
    qInfo("kills %d in %lld ms (%d events acknowledged meanwhile); events acknowledged %d, "
          "found %d (alarms %d, keys %d), written twice across a kill %d",
          kills, killLoopMs, ackedDuringKills, int(site.acked.size()), result.found, result.alarms,
          result.keys, result.repeated);
}

void tst_KillRestart::soakKeepsMemoryFlatAndLosesNothing()
{
    const int minutes = envInt("MORV_SOAK_MINUTES", 0);
    if (minutes == 0)
        QSKIP("a soak of many minutes: scripts/soak.sh sets MORV_SOAK_MINUTES");
    // Eight consoles on eight lines (eight poller threads), five events a second each; 64 key
    // holders per console, so the name tables stop growing and the memory can be flat.
    constexpr int consoles = 8;
    constexpr int intervalMs = 200;
    const int perConsole = minutes * 60 * 1000 / intervalMs;
    Site site;
    QVERIFY(site.start(consoles, perConsole, intervalMs, 64));
    QVERIFY(site.startServer());

    QFile samples(qEnvironmentVariable("MORV_SOAK_RSS_FILE"));
    const bool keep = !samples.fileName().isEmpty() && samples.open(QIODevice::WriteOnly);
    if (keep)
        samples.write("seconds,rss_kib,events_acknowledged\n");
    QList<qint64> rss;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(minutes) * 60 * 1000 + 120000;
    while (site.acked.size() < site.expected() && clock.elapsed() < limitMs) {
        QTest::qWait(5000);
        site.collectAcks();
        const qint64 kib = residentKiB(site.server.processId());
        QVERIFY2(kib > 0, "the server is gone");
        rss.append(kib);
        if (keep) {
            samples.write(QStringLiteral("%1,%2,%3\n")
                              .arg(clock.elapsed() / 1000)
                              .arg(kib)
                              .arg(site.acked.size())
                              .toUtf8());
            samples.flush();
        }
    }
    site.collectAcks();
    site.signalServer(SIGTERM);
    QVERIFY(site.server.waitForFinished(10000));
    QCOMPARE(site.server.exitStatus(), QProcess::NormalExit);

    checkAllAcknowledged(site);
    JournalCheck result;
    checkJournals(site, &result);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result.repeated, 0);

    // Flat: past the first minute (caches and journals warm), the last samples stay within
    // a few MiB of the ones after warming up.
    QVERIFY(rss.size() >= 6);
    const qsizetype warm = qMin<qsizetype>(12, rss.size() / 3);
    const qint64 early = *std::max_element(rss.cbegin() + warm, rss.cbegin() + warm + 3);
    const qint64 late = *std::max_element(rss.cend() - 3, rss.cend());
    const qint64 peak = *std::max_element(rss.cbegin(), rss.cend());
    qInfo("soak %d min, %d consoles: events acknowledged %d, found %d (alarms %d, keys %d); "
          "RSS KiB first %lld, after warm-up %lld, last %lld, peak %lld",
          minutes, consoles, int(site.acked.size()), result.found, result.alarms, result.keys,
          rss.first(), early, late, peak);
    QVERIFY2(late - early < 8 * 1024, "the server's memory grows");
}

QTEST_GUILESS_MAIN(tst_KillRestart)
#include "tst_killrestart.moc"
