// Every thread of the server at once on one console, in one process so that ThreadSanitizer
// sees them all (scripts/tsan.sh): the hub with its TCP and web listeners, the poller of an
// emulated console playing events, the script thread whose script controls that console, and
// operator clients on both links controlling it too.

#include "server/scripts/scriptthread.h"
#include "tests/support/hubrig.h"
#include "tests/support/journalfollower.h"
#include "tests/support/webtestclient.h"

#include <QNetworkAccessManager>
#include <QThread>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

// Zone controls (0x0913) the emulated console got, counted by zone of device 1.
QMap<quint8, int> zoneControlsOf(const ConsoleSite &site)
{
    QMap<quint8, int> out;
    for (const EmuCommand &c : site.commands(1)) {
        // group, counter, device, code, unit, parameter
        if (c.word == 0x0913 && c.data.size() >= 5 && quint8(c.data.at(2)) == 1)
            ++out[quint8(c.data.at(4))];
    }
    return out;
}

int linesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count('\n'));
}

constexpr int tcpClients = 2;
constexpr int webClients = 2;
constexpr int controlsPerClient = 15;
constexpr int playedEvents = 40;
constexpr int scriptControls = 30;

} // namespace

class TestConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void clientsScriptsAndEventsShareOneConsole();

private:
    std::unique_ptr<WebTestClient> web(quint16 port);
    void stopScripts();

    std::unique_ptr<hubrig::Rig> rig;
    QThread *scriptThread = nullptr;
    ScriptThread *script = nullptr;
};

void TestConcurrency::initTestCase()
{
    pollerrig::LogCapture::instance().install();
    // Qt Network builds its shared data on first use, under locks of its own that
    // ThreadSanitizer cannot see in the uninstrumented library; built here, before any other
    // thread starts, it is seen as made before their use.
    QWebSocket socket;
    QNetworkAccessManager network;
}

void TestConcurrency::stopScripts()
{
    if (!scriptThread)
        return;
    script->interruptScripts();
    scriptThread->quit();
    if (scriptThread->wait(10000))
        delete scriptThread;
    scriptThread = nullptr;
    script = nullptr;
}

void TestConcurrency::cleanup()
{
    // The script thread reads the consoles: it ends before they go.
    stopScripts();
    rig.reset();
}

std::unique_ptr<WebTestClient> TestConcurrency::web(quint16 port)
{
    auto client = std::make_unique<WebTestClient>();
    if (!client->open(port))
        return nullptr;
    const auto replyOf = [&](const QString &text, const QString &funct) {
        client->send(text);
        const QString head = QStringLiteral(R"({"funct":"%1")").arg(funct);
        for (;;) {
            const QString got = client->next(10000);
            if (got.isEmpty() || got.startsWith(head))
                return got;
        }
    };
    if (replyOf(QStringLiteral(R"({"funct":"armId","id":"arm-1","pwd":"%1"})").arg(pwd("one")),
                QStringLiteral("armId")) != QStringLiteral(R"({"funct":"armId","ret":true})") ||
        !replyOf(QStringLiteral(R"({"funct":"userId","pwd":"%1"})").arg(pwd("op1")),
                 QStringLiteral("userId"))
             .endsWith(QStringLiteral(R"("ret":true})")))
        return nullptr;
    return client;
}

void TestConcurrency::clientsScriptsAndEventsShareOneConsole()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(1, 2, 204).partition(1, "Склад");
    for (quint8 z = 1; z <= 5; ++z)
        one.zone(1, z, {}, 1);
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    for (quint8 z = 1; z <= 5; ++z)
        panel.zones.insert(z, hex("6d"));
    e1.devices.insert(1, panel);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    access.op(1, "Иванов").password("op1").profile(1);

    // The script arms zone 4 at each new event, a bounded number of times (each arming is an
    // event again), reading states as it goes; each control it sends is a line in sent.txt.
    QVERIFY(QDir().mkpath(rig->dir.filePath("Scripts/ScriptsServer")));
    QFile js(rig->dir.filePath("Scripts/ScriptsServer/control.js"));
    QVERIFY(js.open(QIODevice::WriteOnly));
    js.write("var sent = 0;\n"
             "armMorv.signalNewEvent.connect(function(p, n) {\n"
             "  armMorv.getShState(p, 257);\n"
             "  if (sent >= " +
             QByteArray::number(scriptControls) +
             ") return;\n"
             "  sent++;\n"
             "  armMorv.controlSh_Arm(p, 260);\n"
             "  armMorv.writeFile('sent.txt', 'arm');\n"
             "});\n"
             "armMorv.signalUpdateSh.connect(function(p, z) { armMorv.getShState(p, z); });\n");
    js.close();

    rig->web = true;
    // The hub's supervision runs too.
    QVERIFY(rig->start({one}, {e1}, access, 20, 200));
    QVERIFY(rig->waitPollFinished(1));

    scriptThread = new QThread;
    script = new ScriptThread;
    script->moveToThread(scriptThread);
    connect(scriptThread, &QThread::started, script, &ScriptThread::process);
    connect(scriptThread, &QThread::finished, script, &QObject::deleteLater);
    script->setConsoles(&rig->consoles);
    scriptThread->start();

    // A follower keeps its copy of the journal; the controlling clients log in as operator.
    JournalFollower follower(0, {1});
    QVERIFY(follower.login(rig->port(), "arm-1", AccessFixture::digest("one"), 10000));
    std::vector<std::unique_ptr<TestClient>> tcp;
    for (int i = 0; i < tcpClients; ++i) {
        tcp.push_back(rig->client("arm-1", "one", "op1"));
        QVERIFY(tcp.back());
    }
    std::vector<std::unique_ptr<WebTestClient>> webs;
    for (int i = 0; i < webClients; ++i) {
        webs.push_back(web(rig->webPort()));
        QVERIFY(webs.back());
    }
    const QMap<quint8, int> before = zoneControlsOf(rig->site);

    // Events played, and controls from every side, interleaved: TCP clients arm zone 1 and 2,
    // web clients zone 3, the script zone 4; the played events are alarms of zone 5.
    for (int i = 0; i < qMax(playedEvents, controlsPerClient); ++i) {
        if (i < playedEvents) {
            EmuEvent alarm;
            alarm.device = 1;
            alarm.code = i % 2 ? 3 : 24;
            alarm.unit = 5;
            alarm.other1 = quint16(1000 + i);
            rig->site.queueEvent(1, alarm);
        }
        if (i < controlsPerClient) {
            for (int c = 0; c < tcpClients; ++c)
                tcp[c]->send(TestClient::controlZones(1, 2, {quint16(0x0101 + c)}));
            for (auto &w : webs)
                w->send(QStringLiteral(R"({"funct":"controlSh_Arm","pku":1,"sh":259})"));
        }
        pollerrig::runFor(20);
    }

    // Every control reached the console once: the clients' all, and what the script sent.
    const QString sent = logPath() + QStringLiteral("/sent.txt");
    const auto controlsArrived = [&] {
        const QMap<quint8, int> now = zoneControlsOf(rig->site);
        return now.value(1) - before.value(1) == controlsPerClient &&
               now.value(2) - before.value(2) == controlsPerClient &&
               now.value(3) - before.value(3) == controlsPerClient * webClients &&
               now.value(4) - before.value(4) == scriptControls &&
               linesIn(sent) == scriptControls && rig->site.pendingData(1) == 0;
    };
    const bool arrived = pollerrig::waitUntil(controlsArrived, 60000);
    const QMap<quint8, int> now = zoneControlsOf(rig->site);
    QVERIFY2(arrived, qPrintable(QStringLiteral("zone 1: %1, 2: %2, 3: %3, 4: %4, script: %5")
                                     .arg(now.value(1) - before.value(1))
                                     .arg(now.value(2) - before.value(2))
                                     .arg(now.value(3) - before.value(3))
                                     .arg(now.value(4) - before.value(4))
                                     .arg(linesIn(sent))));
    // Nothing more comes from the script.
    pollerrig::runFor(300);
    QCOMPARE(zoneControlsOf(rig->site).value(4) - before.value(4), scriptControls);

    // The armed state of each controlled zone reached the clients on both links.
    const bool zonesPushed = pollerrig::waitUntil(
        [&] {
            const QMap<quint16, quint8> &zones = follower.copies[1].zones;
            for (quint16 z : {0x0101, 0x0102, 0x0103, 0x0104}) {
                if (zones.value(z) != 24)
                    return false;
            }
            for (auto &w : webs) {
                if (!w->received.contains(
                        QStringLiteral(R"({"funct":"getShState","pku":1,"req":[259],"ret":[24]})")))
                    return false;
            }
            return true;
        },
        10000);
    QVERIFY(zonesPushed);

    // Every played event and every arming is in the journal, and the follower's copy equals it
    // once the poller is stopped (the journal then stays as it is).
    stopScripts();
    rig->poller->Stop();
    QVERIFY(rig->poller->wait(10000));
    ZuvivPKU *pku = rig->pku(1);
    const qint32 events = qint32(pku->events.getCount());
    const qint32 alarms = qint32(pku->alarms.getCount());
    QVERIFY2(events >=
                 playedEvents + controlsPerClient * (tcpClients + webClients) + scriptControls,
             qPrintable(QString::number(events)));
    QVERIFY(pollerrig::waitUntil(
        [&] {
            follower.resync();
            pollerrig::runFor(50);
            return follower.upToDate(1, events, alarms);
        },
        30000));
    QCOMPARE(follower.foreignBlocks, 0);
    QCOMPARE(follower.outOfStep, 0);

    // The clients leave before the hub stops, and the hub hears of it.
    follower.drop();
    tcp.clear();
    webs.clear();
    QVERIFY(pollerrig::waitUntil(
        [&] {
            return rig->hub->loggedInSockets.isEmpty() && rig->hub->pendingSockets.isEmpty() &&
                   rig->hub->webIdentifiedSockets.isEmpty() &&
                   rig->hub->webPendingSockets.isEmpty();
        },
        10000));
}

QTEST_GUILESS_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
