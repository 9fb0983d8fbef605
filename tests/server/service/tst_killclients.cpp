// The server program killed with SIGKILL at random moments while operator clients are logged
// in and emulated consoles keep producing events. After every restart the clients connect,
// log in and catch up from their own copies with requests 15 and 19; at the end each client's
// copy of both journals is the server's journal, record for record, it holds every event the
// consoles saw acknowledged (twice only where a kill fell between writing and acknowledging),
// and no client ever got a block of another connection (each one's requests carry a marker
// that the server echoes).
//
// MORV_KILL_COUNT (default 6) sets the number of kills, MORV_KILL_SEED the random sequence,
// MORV_KILL_CLIENTS (default 4) the clients (scripts/killtest.sh runs it at length).
//
// The soak with clients (scripts/soak.sh, MORV_SOAK_MINUTES): eight consoles producing events,
// 100 operator and 20 web clients that reconnect now and then, and a server script that sends
// a UDP datagram and an MQTT message (to a local broker) for every zone change. The server's
// memory and descriptor count are sampled (MORV_SOAK_SAMPLES_FILE) and must stay flat; no
// acknowledged event is lost and every client's copy is the journal.

#include "server/journal/dictionaries.h"
#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/zuvivdata.h"
#include "server/scripts/mqtt.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"
#include "tests/support/eventsite.h"
#include "tests/support/journalfollower.h"
#include "tests/support/mosquittobroker.h"
#include "tests/support/webtestclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

using namespace eventsite;

namespace {

const QString clientId = QStringLiteral("arm-kill");
const QString clientPassword = QStringLiteral("secret");

// The event of a record as a client's copy holds it (18 bytes: dates, flags, code, device,
// unit, other1, other2, key number).
EventKey keyOfRecord(quint8 console, const QByteArray &record)
{
    return {console, quint8(record.at(9)), quint8(record.at(10)), quint8(record.at(11)),
            qFromLittleEndian<quint16>(record.constData() + 12)};
}

// Checks every client's copy of both journals against the journals on disk, and every
// acknowledged event against them; counts what was written twice.
void checkCopies(Site &site, const std::vector<std::unique_ptr<JournalFollower>> &clients,
                 const QList<quint8> &consoles, int *repeated, int *journalEvents)
{
    setProgramFolder(site.dir.path());
    QVERIFY(loadDictionaries());
    for (quint8 console : consoles) {
        ZuvivData data;
        QVERIFY(data.loadConfig(
            site.dir.filePath(QStringLiteral("Base/%1").arg(FixtureWriter::pkuFileName(console)))));
        ZuvivEvents events;
        ZuvivAlarms alarms;
        events.setJournalRoot(site.journalRoot());
        alarms.setJournalRoot(site.journalRoot());
        events.setSyncOnAdd(false);
        alarms.setSyncOnAdd(false);
        events.openJournal(&data, false, console);
        alarms.openJournal(&data, true, console);
        const int count = int(events.getCount());
        *journalEvents += count;
        const QByteArray onDisk = events.readBlocks(0, count);
        QList<QByteArray> alarmsOnDisk;
        for (int n = 0; n < int(alarms.getCount()); ++n)
            alarmsOnDisk.append(alarms.readBlock(n));
        QMap<EventKey, int> inJournal;
        for (int n = 0; n < count; ++n) {
            const EventKey k = keyOfRecord(
                console, onDisk.mid(n * ZuvivEvents::blockSize, ZuvivEvents::blockSize));
            if (k.device == eventDevice)
                inJournal[k] += 1;
        }
        for (const EventKey &k : std::as_const(site.acked)) {
            if (k.console != console)
                continue;
            QVERIFY2(inJournal.value(k) >= 1,
                     qPrintable(QStringLiteral("event %1 of console %2 is not in the journal")
                                    .arg(k.other1)
                                    .arg(console)));
            *repeated += inJournal.value(k) - 1;
        }
        for (const auto &c : clients) {
            const JournalFollower::Copy &copy = c->copies[console];
            QCOMPARE(c->foreignBlocks, 0);
            QCOMPARE(int(copy.events.size()), count);
            QVERIFY2(copy.events.join() == onDisk,
                     qPrintable(QStringLiteral("client %1's copy of console %2 differs")
                                    .arg(c->number)
                                    .arg(console)));
            QCOMPARE(copy.alarms, alarmsOnDisk);
        }
    }
}

// Waits until every client holds what the server last told it of; a client whose connection
// went (a login that timed out on a busy machine) logs in again.
bool waitSettled(std::vector<std::unique_ptr<JournalFollower>> &clients,
                 const QList<quint8> &consoles, int timeoutMs, quint16 port)
{
    const QByteArray digest = AccessFixture::digest(clientPassword);
    for (auto &c : clients)
        c->resync();
    const auto behind = [&](bool say) {
        for (auto &c : clients) {
            if (c->closed()) {
                if (say)
                    qWarning("client %d is not connected", c->number);
                return true;
            }
            for (quint8 console : consoles) {
                const JournalFollower::Copy &copy = c->copies[console];
                if (!c->countsAnswered(console) ||
                    !c->upToDate(console, copy.knownEvents, copy.knownAlarms)) {
                    if (say)
                        qWarning("client %d, console %d: events %d of %d%s, alarms %d of %d%s, "
                                 "out of step %d%s",
                                 c->number, console, int(copy.events.size()), copy.knownEvents,
                                 copy.eventsAsked ? " (asked)" : "", int(copy.alarms.size()),
                                 copy.knownAlarms, copy.alarmsAsked ? " (asked)" : "",
                                 c->outOfStep,
                                 c->countsAnswered(console) ? "" : ", counts not answered");
                    return true;
                }
            }
        }
        return false;
    };
    const auto settled = [&] {
        for (auto &c : clients) {
            if (c->closed())
                c->login(port, clientId, digest, 2000);
        }
        return !behind(false);
    };
    if (pollerrig::waitUntil(settled, timeoutMs, 20))
        return true;
    behind(true);
    return false;
}

} // namespace

class tst_KillClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientsResynchroniseAcrossKills();
    void soakWithClientsAndScripts();
};

void tst_KillClients::initTestCase()
{
    if (QByteArray(MORV_SERVER_PATH).isEmpty() || QByteArray(MORV_EMULATOR_PATH).isEmpty())
        QSKIP("ServerMorv and the console emulator are not built");
}

void tst_KillClients::clientsResynchroniseAcrossKills()
{
    const int kills = envInt("MORV_KILL_COUNT", 6);
    const int clientCount = envInt("MORV_KILL_CLIENTS", 4);
    const quint32 seed =
        quint32(envInt("MORV_KILL_SEED", int(QRandomGenerator::global()->bounded(1, 1 << 30))));
    QRandomGenerator random(seed);
    qInfo("kills %d, clients %d, seed %u", kills, clientCount, seed);

    // Two consoles, an event every 40 ms each: the script outlasts most of the kill loop.
    Site site;
    QVERIFY(site.start(2, kills * 40, 40));
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(clientId)
        .password(clientPassword)
        .consoles({1, 2});
    QVERIFY(access.writeAll(site.dir.path()));
    const QByteArray digest = AccessFixture::digest(clientPassword);

    std::vector<std::unique_ptr<JournalFollower>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<JournalFollower>(i, QList<quint8>{1, 2}));
    // Clients log in as soon as the listener is there, and again after each loss.
    const auto keepLoggedIn = [&] {
        for (auto &c : clients) {
            if (c->closed() && site.server.state() == QProcess::Running)
                c->login(site.serverPort, clientId, digest, 300);
        }
    };
    const auto runWithClients = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            keepLoggedIn();
            QTest::qWait(20);
        }
    };

    QElapsedTimer clock;
    clock.start();
    int loginsBeforeEnd = 0;
    for (int k = 0; k < kills; ++k) {
        QVERIFY(site.startServer());
        // Anywhere from the start-up to well into serving the clients.
        runWithClients(int(random.bounded(300, 2500)));
        site.collectAcks();
        site.signalServer(SIGKILL);
        QVERIFY(site.server.waitForFinished(5000));
        QCOMPARE(site.server.exitStatus(), QProcess::CrashExit);
        for (auto &c : clients)
            c->drop();
    }
    const qint64 killLoopMs = clock.elapsed();

    // The last run takes what is left; the clients catch up.
    QVERIFY(site.startServer());
    QElapsedTimer last;
    last.start();
    while (site.acked.size() < site.expected() && last.elapsed() < 90000) {
        runWithClients(200);
        site.collectAcks();
    }
    QCOMPARE(int(site.acked.size()), site.expected());
    runWithClients(500); // nothing beyond the script's events may come
    for (auto &c : clients)
        loginsBeforeEnd += c->logins;
    QVERIFY(waitSettled(clients, {1, 2}, 30000, site.serverPort));
    site.collectAcks();
    site.signalServer(SIGTERM);
    QVERIFY(site.server.waitForFinished(10000));
    QCOMPARE(site.server.exitStatus(), QProcess::NormalExit);

    // Each copy against the journals on disk.
    int repeated = 0;
    int journalEvents = 0;
    checkCopies(site, clients, {1, 2}, &repeated, &journalEvents);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(repeated <= kills * 2, qPrintable(QString::number(repeated)));
    qInfo("kills %d in %lld ms, %d clients (%d logins): events acknowledged %d, in the journals "
          "%d (written twice across a kill %d), in each client's copy %d",
          kills, killLoopMs, clientCount, loginsBeforeEnd, int(site.acked.size()), journalEvents,
          repeated, journalEvents);
}

void tst_KillClients::soakWithClientsAndScripts()
{
    const int minutes = envInt("MORV_SOAK_MINUTES", 0);
    if (minutes == 0)
        QSKIP("a soak of many minutes: scripts/soak.sh sets MORV_SOAK_MINUTES");
    const int tcpCount = envInt("MORV_SOAK_TCP", 100);
    const int webCount = envInt("MORV_SOAK_WEB", 20);
    constexpr int consoleCount = 8;
    constexpr int intervalMs = 200;
    const int perConsole = minutes * 60 * 1000 / intervalMs;
    QList<quint8> consoles;
    for (quint8 c = 1; c <= consoleCount; ++c)
        consoles.append(c);

    QTemporaryDir brokerDir;
    MosquittoBroker broker(brokerDir.path());
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // The server's own MQTT channel subscribes for the test.
    Mqtt subscriber;
    int published = 0;
    connect(&subscriber, &Mqtt::received, this,
            [&](const QString &, const QString &) { ++published; });
    connect(&subscriber, &Mqtt::connected, this, [&] { subscriber.subscribe("morv/soak"); });
    subscriber.init(QStringLiteral("127.0.0.1"), broker.plainPort, QStringLiteral("soak-watch"));
    subscriber.connect();
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));

    Site site;
    QVERIFY(site.start(consoleCount, perConsole, intervalMs, 64));
    AccessFixture access;
    access.workstation(1, QStringLiteral("Пост"))
        .byIdentifier(clientId)
        .password(clientPassword)
        .consoles(QSet<quint8>(consoles.cbegin(), consoles.cend()));
    QVERIFY(access.writeAll(site.dir.path()));
    QVERIFY(QDir().mkpath(site.dir.filePath("Scripts/ScriptsServer")));
    QFile js(site.dir.filePath("Scripts/ScriptsServer/soak.js"));
    QVERIFY(js.open(QIODevice::WriteOnly));
    js.write(QStringLiteral("mqtt.init('127.0.0.1', %1, 'morv-soak');\n"
                            "mqtt.connect();\n"
                            "armMorv.signalUpdateSh.connect(function(p, z) {\n"
                            "  var text = p + ',' + z + ',' + armMorv.getShState(p, z);\n"
                            "  udpSocket.writeDatagram(text, '127.0.0.1', %2);\n"
                            "  mqtt.publish('morv/soak', text);\n"
                            "});\n")
                 .arg(broker.plainPort)
                 .arg(receiver.localPort())
                 .toUtf8());
    js.close();
    QVERIFY(site.startServer());

    const QByteArray digest = AccessFixture::digest(clientPassword);
    std::vector<std::unique_ptr<JournalFollower>> clients;
    for (int i = 0; i < tcpCount; ++i)
        clients.push_back(std::make_unique<JournalFollower>(i, consoles));
    const QString armId = QStringLiteral(R"({"funct":"armId","id":"%1","pwd":"%2"})")
                              .arg(clientId, QString::fromLatin1(digest.toBase64()));
    std::vector<std::unique_ptr<WebTestClient>> web;
    web.resize(size_t(webCount));
    int webLogins = 0;
    int datagrams = 0;

    QFile samples(qEnvironmentVariable("MORV_SOAK_SAMPLES_FILE"));
    const bool keep = !samples.fileName().isEmpty() && samples.open(QIODevice::WriteOnly);
    if (keep)
        samples.write("seconds,rss_kib,descriptors,events_acknowledged,tcp_logins,web_logins,"
                      "datagrams\n");
    QList<qint64> rss;
    QList<int> fds;
    QRandomGenerator random(12345);
    QElapsedTimer clock;
    clock.start();
    qint64 nextSample = 5000;
    qint64 nextChurn = 10000;
    const qint64 limitMs = qint64(minutes) * 60 * 1000 + 120000;
    while (site.acked.size() < site.expected() && clock.elapsed() < limitMs) {
        for (auto &c : clients) {
            if (c->closed())
                c->login(site.serverPort, clientId, digest, 300);
        }
        for (auto &w : web) {
            if (!w || w->closed) {
                w = std::make_unique<WebTestClient>();
                if (w->open(site.webPort) && !w->ask(armId).isEmpty()) {
                    ++webLogins;
                    w->send(
                        QStringLiteral(R"({"funct":"getEvents","pku":1,"first":-1,"count":5})"));
                }
            }
            w->received.clear();
        }
        while (receiver.hasPendingDatagrams()) {
            char datagram[512];
            receiver.readDatagram(datagram, sizeof datagram);
            ++datagrams;
        }
        QTest::qWait(50);
        if (clock.elapsed() >= nextChurn) {
            // Reconnects: a tenth of the clients of each kind go and come back.
            nextChurn += 10000;
            for (int k = 0; k < tcpCount / 10; ++k)
                clients.at(random.bounded(tcpCount))->drop();
            for (int k = 0; k < qMax(1, webCount / 10); ++k)
                web.at(random.bounded(webCount))->close();
        }
        if (clock.elapsed() >= nextSample) {
            nextSample += 5000;
            site.collectAcks();
            const qint64 kib = residentKiB(site.server.processId());
            const int open = eventsite::descriptorCount(site.server.processId());
            QVERIFY2(kib > 0, "the server is gone");
            rss.append(kib);
            fds.append(open);
            int logins = 0;
            for (const auto &c : clients)
                logins += c->logins;
            if (keep) {
                samples.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7\n")
                                  .arg(clock.elapsed() / 1000)
                                  .arg(kib)
                                  .arg(open)
                                  .arg(site.acked.size())
                                  .arg(logins)
                                  .arg(webLogins)
                                  .arg(datagrams)
                                  .toUtf8());
                samples.flush();
            }
        }
    }
    site.collectAcks();
    QCOMPARE(int(site.acked.size()), site.expected());
    // The clients the last churn dropped come back before the copies are compared.
    for (auto &c : clients) {
        if (c->closed())
            QVERIFY(c->login(site.serverPort, clientId, digest));
    }
    QVERIFY(waitSettled(clients, consoles, 60000, site.serverPort));
    int tcpLogins = 0;
    for (const auto &c : clients)
        tcpLogins += c->logins;
    QTest::qWait(1000); // the last messages through the broker
    site.signalServer(SIGTERM);
    QVERIFY(site.server.waitForFinished(10000));
    QCOMPARE(site.server.exitStatus(), QProcess::NormalExit);
    subscriber.disconnect();

    int repeated = 0;
    int journalEvents = 0;
    checkCopies(site, clients, consoles, &repeated, &journalEvents);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(repeated, 0);
    QVERIFY(datagrams > 0);
    QVERIFY(published > 0);

    // Flat: past the warm-up the last samples stay within a few MiB and descriptors of the
    // ones after it.
    QVERIFY(rss.size() >= 6);
    const qsizetype warm = qMin<qsizetype>(12, rss.size() / 3);
    const qint64 early = *std::max_element(rss.cbegin() + warm, rss.cbegin() + warm + 3);
    const qint64 late = *std::max_element(rss.cend() - 3, rss.cend());
    const int fdEarly = *std::max_element(fds.cbegin() + warm, fds.cbegin() + warm + 3);
    const int fdLate = *std::max_element(fds.cend() - 3, fds.cend());
    qInfo("soak %d min, %d consoles, %d TCP clients (%d logins), %d web clients (%d logins): "
          "events acknowledged %d, in the journals %d, in each client's copy %d; datagrams %d, "
          "MQTT messages %d; RSS KiB first %lld, after warm-up %lld, last %lld; descriptors "
          "first %d, after warm-up %d, last %d",
          minutes, consoleCount, tcpCount, tcpLogins, webCount, webLogins, int(site.acked.size()),
          journalEvents, journalEvents, datagrams, published, rss.first(), early, late, fds.first(),
          fdEarly, fdLate);
    QVERIFY2(late - early < 8 * 1024, "the server's memory grows");
    QVERIFY2(fdLate - fdEarly <= 10, "the server's descriptors grow");
}

QTEST_GUILESS_MAIN(tst_KillClients)
#include "tst_killclients.moc"
