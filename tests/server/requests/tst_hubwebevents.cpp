/*
 * Runs "getEvents" requests over a local web connection against journals whose contents are known
 * record by record. Before a test, three consoles are built, the first is filled with 120 records
 * and a hub is started on a free port; a client then identifies itself as a workstation that may
 * see consoles 1 and 3. Asking for the newest page also makes the connection a follower, which the
 * tests observe in webEventWatch and in the pages pushed when more records are added.
 */
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/requests/webthread.h"
#include "server/requests/zuvivserver.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/pollerrig.h"
#include "tests/support/webtestclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QDateTime firstEvent(QDate(2026, 3, 14), QTime(10, 20, 0));

QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The console time of record n: one second after the one before.
qint64 recordMs(int n)
{
    // Record 119, for example, falls 119 seconds after 10:20:00, at 10:21:59.
    return firstEvent.addSecs(n).toMSecsSinceEpoch();
}

} // namespace

// "getEvents" on the event journals of consoles built by hand, and the pages pushed to the
// connections that follow them.
class TestHubWebEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pages_data();
    void pages();
    void emptyJournalGivesNoReplyButIsFollowed();
    void pageIsCutAtAThousand();
    void eventObjectCarriesTimeCodeAndKind();
    void followerGetsTheNewestPageOfTheChangedConsole();
    void consoleNotOfTheWorkstationGivesNothing();

private:
    std::unique_ptr<WebTestClient> identified();
    void addEvents(ZuvivPKU *pku, int count, quint8 event = 24);
    // Gives 0 while the web worker has no server, so init() can poll it until the listener is up
    // and the port number is known.
    quint16 port() const
    {
        const QPointer<WebServer> server = hub->webWorker->server();
        return server ? server->serverPort() : 0;
    }

    std::unique_ptr<QTemporaryDir> dir;
    // Owns the consoles. The map below holds plain pointers to them and is handed to the hub by
    // address, so both must outlive the hub.
    std::vector<std::unique_ptr<ZuvivPKU>> owned;
    QMap<quint8, ZuvivPKU *> consoles;
    ZuvivServer *hub = nullptr;
};

void TestHubWebEvents::init()
{
    dir = std::make_unique<QTemporaryDir>();
    setProgramFolder(dir->path());
    QDir().mkpath(logPath());
    bindata::initTypeVersions();
    QVERIFY(FixtureWriter(dir->path()).copyDictionaries());
    QVERIFY(loadDictionaries());
    AccessFixture a;
    a.workstation(1, "Пост").byIdentifier("arm-1").password("one").consoles({1, 3});
    QVERIFY(a.writeAll(dir->path()));

    for (quint8 number : {1, 2, 3}) {
        auto pku = std::make_unique<ZuvivPKU>();
        pku->config.portType = 1;
        pku->config.deviceTypes.insert(1, 2);
        pku->config.deviceShs.insert(1, {1});
        pku->events.setSyncOnAdd(false);
        pku->alarms.setSyncOnAdd(false);
        pku->openBase(number);
        consoles.insert(number, pku.get());
        owned.push_back(std::move(pku));
    }
    addEvents(consoles[1], 120);

    hub = new ZuvivServer;
    hub->webWorker->listenAddress = QHostAddress::LocalHost;
    hub->webWorker->anyPort = true;
    hub->listenDelayMs = 0;
    // An hour, so that this interval does not run out during a test.
    hub->secondIntervalMs = 3600000;
    hub->start(&consoles, nullptr);
    QTRY_VERIFY(port() != 0);
    // The journal signals of the records above have reached the hub.
    pollerrig::runFor(50);
}

// The hub goes first because it was given the address of the map and, through it, the consoles.
// The folder goes last, after the consoles that were opened while it was the program folder.
void TestHubWebEvents::cleanup()
{
    delete hub;
    hub = nullptr;
    consoles.clear();
    owned.clear();
    dir.reset();
}

// Numbering goes on from the journal's present length, so a record's offset in seconds equals its
// number however many calls filled the journal. One record added after 120 gets n = 120 and the
// time 10:22:00.
void TestHubWebEvents::addEvents(ZuvivPKU *pku, int count, quint8 event)
{
    const int first = int(pku->events.getCount());
    for (int n = first; n < first + count; ++n) {
        JournalRecord record;
        record.date = dateTimeToPacked(firstEvent.addSecs(n));
        record.event = event;
        record.device = 1;
        record.unit = 1;
        pku->events.addEvent(record);
    }
}

// Null means that connecting failed or the answer was not exactly the expected text. QVERIFY
// returns without a value and so cannot be used here; callers must check the result.
std::unique_ptr<WebTestClient> TestHubWebEvents::identified()
{
    auto client = std::make_unique<WebTestClient>();
    if (!client->open(port()) ||
        client->ask(
            QStringLiteral(R"({"funct":"armId","id":"arm-1","pwd":"%1"})").arg(pwd("one"))) !=
            QStringLiteral(R"({"funct":"armId","ret":true})"))
        return nullptr;
    return client;
}

// Console 1 holds records 0 to 119. A "first" outside that range asks for the newest page and
// starts the following; one inside it ends the following. The columns "first" and "count" are what
// the reply must contain, not what is sent.
void TestHubWebEvents::pages_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<int>("page"); // kept for the follower

    QTest::newRow("newest 50") << R"("first":-1,"count":50)" << 70 << 50 << true << 50;
    QTest::newRow("first past the end is the newest")
        << R"("first":120,"count":50)" << 70 << 50 << true << 50;
    // The follower keeps the size cut to 1000, while the reply can hold no more than the 120
    // records there are, starting at 0.
    QTest::newRow("count 5000 gives 1000 at most")
        << R"("first":-1,"count":5000)" << 0 << 120 << true << 1000;
    QTest::newRow("count 0 gives one") << R"("first":-1,"count":0)" << 119 << 1 << true << 1;
    QTest::newRow("no count gives one") << R"("first":-1)" << 119 << 1 << true << 1;
    // Records 100 to 119 are left, 20 of the 50 asked for.
    QTest::newRow("from 100, cut at the end")
        << R"("first":100,"count":50)" << 100 << 20 << false << 0;
    // A missing "first" counts as 0, a valid number, so unlike -1 it does not follow.
    QTest::newRow("no first gives the oldest") << R"("count":30)" << 0 << 30 << false << 0;
    QTest::newRow("first as a string of digits")
        << R"("first":"10","count":5)" << 10 << 5 << false << 0;
}

void TestHubWebEvents::pages()
{
    QFETCH(QString, arguments);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(bool, follows);
    QFETCH(int, page);
    auto client = identified();
    QVERIFY(client);
    // A follower from before: any request with a valid "first" ends the following.
    client->ask(QStringLiteral(R"({"funct":"getEvents","pku":1,"first":-1,"count":2})"));
    QCOMPARE(hub->webEventWatch.size(), 1);

    // 257 is 256 + 1: the console number is reduced to its low eight bits, and the reply names
    // console 1.
    const QJsonObject reply =
        parsed(client->ask(QStringLiteral(R"({"funct":"getEvents","pku":257,%1})").arg(arguments)));
    QCOMPARE(reply.keys().size(), 6);
    QCOMPARE(reply["funct"].toString(), QStringLiteral("getEvents"));
    QCOMPARE(reply["pku"].toInt(), 1);
    QCOMPARE(reply["first"].toInt(), first);
    QCOMPARE(reply["count"].toInt(), count);
    QCOMPARE(reply["total"].toInt(), 120);
    const QJsonArray events = reply["ret"].toArray();
    QCOMPARE(events.size(), count);
    // Each row expects at least one record and the size was compared above, so first() and last()
    // do not meet an empty array.
    QCOMPARE(events.first().toObject()["date"].toString(), QString::number(recordMs(first)));
    QCOMPARE(events.last().toObject()["date"].toString(),
             QString::number(recordMs(first + count - 1)));
    QCOMPARE(hub->webEventWatch.size(), follows ? 1 : 0);
    if (follows)
        QCOMPARE(hub->webEventWatch.first(), quint16(page));
}

void TestHubWebEvents::emptyJournalGivesNoReplyButIsFollowed()
{
    auto client = identified();
    QVERIFY(client);
    client->send(QStringLiteral(R"({"funct":"getEvents","pku":3,"first":-1,"count":10})"));
    QVERIFY(client->silentFor(300));
    // Silence alone would not tell an empty journal that is followed from a request that was
    // ignored.
    QCOMPARE(hub->webEventWatch.size(), 1);
    // On an empty journal no record number is valid, so even "first" 0 asks for the newest.
    client->send(QStringLiteral(R"({"funct":"getEvents","pku":3,"first":0,"count":10})"));
    QVERIFY(client->silentFor(300));
    QCOMPARE(hub->webEventWatch.value(hub->webEventWatch.firstKey()), quint16(10));
    // The first record then reaches the follower.
    addEvents(consoles[3], 1);
    QCOMPARE(parsed(client->next())["count"].toInt(), 1);
}

void TestHubWebEvents::pageIsCutAtAThousand()
{
    addEvents(consoles[3], 1100);
    pollerrig::runFor(50);
    auto client = identified();
    QVERIFY(client);
    const QJsonObject reply = parsed(
        client->ask(QStringLiteral(R"({"funct":"getEvents","pku":3,"first":-1,"count":5000})")));
    QCOMPARE(reply["first"].toInt(), 100);
    QCOMPARE(reply["count"].toInt(), 1000);
    QCOMPARE(reply["total"].toInt(), 1100);
    QCOMPARE(reply["ret"].toArray().size(), 1000);
}

void TestHubWebEvents::eventObjectCarriesTimeCodeAndKind()
{
    // A console event kind of its own: event 3 of zone 1/1 in set 4 is named "*Протечка".
    ZuvivPKU *pku = consoles[1];
    // 0x0101 is device 1, zone 1, and its set is 4. Key 7 stands for event 3 of that set, as 4 *
    // 256 + 3 = 1027, and leads to the text.
    pku->config.shEventSets.insert(0x0101, 4);
    pku->config.customEventKeys.insert(7, quint16(4 * 256 + 3));
    pku->config.customEventTexts.insert(7, QStringLiteral("Протечка"));
    addEvents(pku, 1, 3);
    auto client = identified();
    QVERIFY(client);
    const QJsonObject reply = parsed(
        client->ask(QStringLiteral(R"({"funct":"getEvents","pku":1,"first":119,"count":2})")));
    const QJsonArray events = reply["ret"].toArray();
    QCOMPARE(events.size(), 2);
    const QJsonObject plain = events.at(0).toObject();
    QCOMPARE(plain.keys().size(), 8);
    // Milliseconds since 1970 UTC as a string of digits, the console's time.
    QCOMPARE(plain["date"].toString(),
             QString::number(
                 QDateTime(QDate(2026, 3, 14), QTime(10, 21, 59), Qt::UTC).toMSecsSinceEpoch()));
    QCOMPARE(plain["evnt"].toInt(), 24);
    // The journal has a text for event 24, yet "rvnt" is empty: it carries a name only where the
    // console defines its own.
    QVERIFY(!pku->events.getEventText(119).isEmpty());
    QCOMPARE(plain["rvnt"].toString(), QString());
    const QJsonObject kind = events.at(1).toObject();
    QCOMPARE(kind["evnt"].toInt(), 3);
    QCOMPARE(kind["rvnt"].toString(), QStringLiteral("*Протечка"));
}

// Following belongs to the connection, not to the console asked about: the page size given with a
// request for console 1 is used for console 3 too.
void TestHubWebEvents::followerGetsTheNewestPageOfTheChangedConsole()
{
    addEvents(consoles[3], 24);
    // Without this pause, signals of the 24 records could still be under way when the connection
    // starts to follow, and bring a page too early.
    pollerrig::runFor(50);
    auto follower = identified();
    auto reader = identified();
    QVERIFY(follower && reader);
    QCOMPARE(parsed(follower->ask(
                 QStringLiteral(R"({"funct":"getEvents","pku":1,"first":-1,"count":20})")))["first"]
                 .toInt(),
             100);
    QCOMPARE(parsed(reader->ask(
                 QStringLiteral(R"({"funct":"getEvents","pku":1,"first":0,"count":20})")))["first"]
                 .toInt(),
             0);

    addEvents(consoles[3], 1);
    const QJsonObject pushed = parsed(follower->next());
    QCOMPARE(pushed["funct"].toString(), QStringLiteral("getEvents"));
    QCOMPARE(pushed["pku"].toInt(), 3);
    // 25 records less the page size of 20.
    QCOMPARE(pushed["first"].toInt(), 5);
    QCOMPARE(pushed["count"].toInt(), 20);
    QCOMPARE(pushed["total"].toInt(), 25);
    QCOMPARE(pushed["ret"].toArray().last().toObject()["date"].toString(),
             QString::number(recordMs(24)));
    // One page per change; the connection still follows, and the reader gets nothing.
    QVERIFY(follower->silentFor(200));
    QVERIFY(reader->received.isEmpty());
    addEvents(consoles[1], 1);
    QCOMPARE(parsed(follower->next())["total"].toInt(), 121);
    // A journal its workstation may not see is not pushed.
    addEvents(consoles[2], 1);
    QVERIFY(follower->silentFor(300));
}

// Console 2 exists but is hidden from the workstation, and there is no console 9. Both requests
// meet silence, not an error. The second has a "first" of -1, so the empty watch shows that a
// refused request starts no following.
void TestHubWebEvents::consoleNotOfTheWorkstationGivesNothing()
{
    addEvents(consoles[2], 5);
    auto client = identified();
    QVERIFY(client);
    client->send(QStringLiteral(R"({"funct":"getEvents","pku":2,"first":0,"count":5})"));
    client->send(QStringLiteral(R"({"funct":"getEvents","pku":9,"first":-1,"count":5})"));
    QVERIFY(client->silentFor(300));
    QVERIFY(hub->webEventWatch.isEmpty());
    QVERIFY(!client->closed);
}

QTEST_GUILESS_MAIN(TestHubWebEvents)
#include "tst_hubwebevents.moc"
