/*
 * Checks which web connections hear of a change on a console, using emulated consoles that are
 * really polled. A change enters either as an event queued on the emulated line, which passes
 * through the poller, or as a signal emitted directly on the console object. Workstation 1 may see
 * both consoles, 2 just the second and 3 just the first, so a single change tells the connections
 * apart. Texts that must come are awaited one by one; where none may come, a fixed time is waited
 * out.
 */
#include "server/model/zuvivadc.h"
#include "tests/support/hubrig.h"
#include "tests/support/webtestclient.h"

#include <QElapsedTimer>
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

// Finds the method only where "funct" is the first member, written without blanks; otherwise the
// result is empty. Being static, the expression is compiled once.
QString funct(const QString &text)
{
    static const QRegularExpression head(QStringLiteral("^\\{\"funct\":\"([^\"]*)\""));
    return head.match(text).captured(1);
}

// The next text of one of these methods; others are skipped. Empty when none arrives.
QString nextOf(WebTestClient &client, const QStringList &methods, int timeoutMs = 8000)
{
    // The timeout covers the whole call: each wait gets what is left of it, so a stream of other
    // texts cannot prolong it. Skipped texts are lost to later calls.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QString got = client.next(int(qMax<qint64>(1, timeoutMs - timer.elapsed())));
        if (got.isEmpty())
            return {};
        if (methods.contains(funct(got)))
            return got;
    }
    return {};
}

// Texts of these methods that arrived within the time.
QStringList collect(WebTestClient &client, const QStringList &methods, int ms)
{
    // The full time is used even if a text comes early, since the callers check for silence. Texts
    // that came before the call count as well, and the list is emptied of all methods, so the next
    // check starts afresh.
    pollerrig::runFor(ms);
    QStringList out;
    for (const QString &text : std::as_const(client.received)) {
        if (methods.contains(funct(text)))
            out << text;
    }
    client.received.clear();
    return out;
}

} // namespace

// Pushes to web connections from a polled console on an emulated line: state changes through
// the JSON dispatcher of each connection, analog values straight to the waiting workstation.
class TestHubWebPush : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void zoneChangeReachesConnectionsThatMaySeeTheConsole();
    void deviceChangeGivesStateTamperAndPowerInOrder();
    void partitionAndGroupChangesGivePartState();
    void consoleWithoutDevicesGivesNothingForAllItems();
    void noteOfAnOperatorClientReachesWebClients();
    void analogValueReachesEveryConnectionOfTheWorkstationOnce();
    void blockedAddressGetsItsAnalogValueButNoStates();

private:
    std::unique_ptr<WebTestClient> web(const QString &id, const QString &password);

    std::unique_ptr<hubrig::Rig> rig;
    int rawReadings = 0;
};

// Console 1 is described twice: ConsoleFixture gives its configuration and EmuConsole what answers
// on the line, with device address 1, type 2 and version 204 in both. Console 2 has no devices.
void TestHubWebPush::init()
{
    rig = std::make_unique<hubrig::Rig>();
    rawReadings = 0;
    ConsoleFixture one(1);
    one.device(1, 2, 204).zone(1, 1, {}, 1).zone(1, 2, {}, 1).relay(1, 1).partition(1, "Склад");
    one.partitionGroup(100, {1});
    ConsoleFixture two(2);
    two.address(2);
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    panel.zones = {{1, hex("6d")}, {2, hex("6d")}};
    panel.relays = {{1, 2}};
    // 0x78 is 120, the "ret" that the analog test expects.
    panel.analog = {{1, 0x78}};
    e1.devices.insert(1, panel);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1, 2});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({2});
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({1});
    access.op(1, "Иванов").password("op1").profile(1);
    rig->web = true;
    // The one-second step lets the poller make its batched analog reads.
    QVERIFY(rig->start({one, two}, {e1, pollerrig::emuConsole(2)}, access, 20, 100));
    QVERIFY(rig->waitPollFinished(1));
    QVERIFY(rig->waitPollFinished(2));
    // Queued with the test object as context, so the counter changes on the test's own thread
    // while its event loop runs, and needs no lock.
    connect(
        &rig->pku(1)->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
        [this] { ++rawReadings; }, Qt::QueuedConnection);
}

void TestHubWebPush::cleanup()
{
    rig.reset();
}

std::unique_ptr<WebTestClient> TestHubWebPush::web(const QString &id, const QString &password)
{
    auto client = std::make_unique<WebTestClient>();
    if (!client->open(rig->webPort()))
        return nullptr;
    client->send(
        QStringLiteral(R"({"funct":"armId","id":"%1","pwd":"%2"})").arg(id, pwd(password)));
    if (nextOf(*client, {"armId"}) != QStringLiteral(R"({"funct":"armId","ret":true})"))
        return nullptr;
    return client;
}

void TestHubWebPush::zoneChangeReachesConnectionsThatMaySeeTheConsole()
{
    auto first = web("arm-1", "one");
    auto second = web("arm-3", "three");
    auto blind = web("arm-2", "two");
    auto pending = std::make_unique<WebTestClient>();
    QVERIFY(first && second && blind && pending->open(rig->webPort()));
    // Code 3 comes back as the state of the zone: "req" holds 1 * 256 + 1 = 257 and "ret" holds 3.
    EmuEvent alarm;
    alarm.device = 1;
    alarm.code = 3;
    alarm.unit = 1;
    rig->site.queueEvent(1, alarm);
    const QString expected =
        QStringLiteral(R"({"funct":"getShState","pku":1,"req":[257],"ret":[3]})");
    for (WebTestClient *c : {first.get(), second.get()})
        QCOMPARE(nextOf(*c, {"getShState"}), expected);
    // The two texts above show that the change has been pushed, so silence here is not mere delay.
    QVERIFY(collect(*blind, {"getShState"}, 300).isEmpty());
    // A connection that has not identified gets nothing, and is not dropped for it.
    QVERIFY(pending->received.isEmpty());
    QVERIFY(!pending->closed);
}

void TestHubWebPush::deviceChangeGivesStateTamperAndPowerInOrder()
{
    auto first = web("arm-1", "one");
    auto second = web("arm-3", "three");
    QVERIFY(first && second);
    emit rig->pku(1)->signalUpdateDeviceState(1, 1);
    // Serves both as the filter and as the expected order: nextOf() accepts all three methods, so
    // their names are noted as they arrive.
    const QStringList methods{"getDeviceState", "getDeviceTamperState", "getDevicePowerState"};
    for (WebTestClient *c : {first.get(), second.get()}) {
        QStringList got;
        for (int i = 0; i < 3; ++i)
            got << funct(nextOf(*c, methods));
        QCOMPARE(got, methods);
    }
    // Item 0: every configured device, address 0 only when configured.
    emit rig->pku(1)->signalUpdateDeviceState(1, 0);
    const QString all = nextOf(*first, {"getDeviceState"});
    QVERIFY2(all.startsWith(QStringLiteral(R"({"funct":"getDeviceState","pku":1,"req":[1],)")),
             qPrintable(all));
}

void TestHubWebPush::partitionAndGroupChangesGivePartState()
{
    auto client = web("arm-1", "one");
    QVERIFY(client);
    emit rig->pku(1)->signalUpdateGPart(1, 100);
    QVERIFY(
        nextOf(*client, {"getPartState"})
            .startsWith(QStringLiteral(R"({"funct":"getPartState","pku":1,"req":[100],"ret":[)")));
    // Item 0 stands for all partitions. One is configured, and group 100 is not listed with it.
    emit rig->pku(1)->signalUpdatePart(1, 0);
    QVERIFY(
        nextOf(*client, {"getPartState"})
            .startsWith(QStringLiteral(R"({"funct":"getPartState","pku":1,"req":[1],"ret":[)")));
    emit rig->pku(1)->signalUpdatePart(1, 1);
    QCOMPARE(nextOf(*client, {"getPartState"}),
             QStringLiteral(R"({"funct":"getPartState","pku":1,"req":[1],"ret":[%1]})")
                 .arg(rig->pku(1)->copyTable(rig->pku(1)->partStates).value(1)));
}

void TestHubWebPush::consoleWithoutDevicesGivesNothingForAllItems()
{
    auto client = web("arm-1", "one");
    QVERIFY(client);
    ZuvivPKU *empty = rig->pku(2);
    // Item 0 means all items of a kind, and console 2 has none. The workstation may see console 2,
    // so a text with an empty list would reach it and be caught below.
    emit empty->signalUpdateSh(2, 0);
    emit empty->signalUpdateEx(2, 0);
    emit empty->signalUpdateRl(2, 0);
    emit empty->signalUpdateRd(2, 0);
    emit empty->signalUpdateDeviceState(2, 0);
    emit empty->signalUpdatePart(2, 0);
    emit empty->signalUpdateGPart(2, 0);
    // A change of console 1 after them is the first thing that arrives.
    emit rig->pku(1)->signalUpdateSh(1, 0);
    // A filter as in nextOf() would skip the very texts that must not be there, so the next text
    // of any method is taken. Zones 1 and 2 of device 1 are 257 and 258.
    const QString got = client->next();
    QVERIFY2(got.startsWith(QStringLiteral(R"({"funct":"getShState","pku":1,"req":[257,258],)")),
             qPrintable(got));
}

void TestHubWebPush::noteOfAnOperatorClientReachesWebClients()
{
    auto client = web("arm-1", "one");
    auto writer = rig->client("arm-1", "one", "op1");
    QVERIFY(client && writer);
    writer->send(TestClient::message(57, qint8(1), qint16(1), QStringLiteral("Открыта дверь")));
    QVERIFY(
        nextOf(*client, {"getPartState"})
            .startsWith(QStringLiteral(R"({"funct":"getPartState","pku":1,"req":[1],"ret":[)")));
    // The hub is free: the next request is answered at once.
    QElapsedTimer timer;
    timer.start();
    client->send(QStringLiteral(R"({"funct":"getListPKU"})"));
    QCOMPARE(nextOf(*client, {"getListPKU"}, 2000),
             QStringLiteral(R"({"funct":"getListPKU","ret":[1,2]})"));
    QVERIFY(timer.elapsed() < 2000);
}

// One connection asks, and both connections of its workstation get the value. Workstation 3 may
// see console 1 too but has not asked, so the right to see a console is not enough here.
void TestHubWebPush::analogValueReachesEveryConnectionOfTheWorkstationOnce()
{
    auto first = web("arm-1", "one");
    auto second = web("arm-1", "one");
    auto other = web("arm-3", "three");
    QVERIFY(first && second && other);
    first->send(QStringLiteral(R"({"funct":"getShADC","pku":1,"req":[257]})"));
    QString expected;
    {
        // The live device tables are read under their mutex. The block ends before the waiting
        // begins, because a lock held that long would stall other threads that need it.
        ZuvivPKU *pku = rig->pku(1);
        QMutexLocker lock(&pku->stateMutex);
        expected = QStringLiteral(R"({"funct":"getShADC","pku":1,"sh":257,"ret":120,"val":"%1"})")
                       .arg(adcValueText(pku->liveDeviceTypes.value(1, 255), 1, 0x78,
                                         pku->liveDeviceVersions.value(1, 0)));
    }
    for (WebTestClient *c : {first.get(), second.get()}) {
        QCOMPARE(nextOf(*c, {"getShADC"}), expected);
        // Two connections share the workstation, so a value sent once on behalf of each would show
        // up here as a second text.
        QVERIFY(collect(*c, {"getShADC"}, 200).isEmpty());
    }
    QVERIFY(collect(*other, {"getShADC"}, 100).isEmpty());
    QVERIFY(rig->hub->webAdcWanted.value(1).isEmpty());

    // A second value, asked for by nobody, reaches nobody.
    const int readings = rawReadings;
    // The counter was saved before this request, so its rise proves that a value was read and that
    // the silence below is not for want of one.
    rig->pku(1)->requestADC(0x0101, 0);
    RIG_TRY_VERIFY(rawReadings > readings, 8000);
    for (WebTestClient *c : {first.get(), second.get(), other.get()})
        QVERIFY(collect(*c, {"getShADC"}, 300).isEmpty());
}

void TestHubWebPush::blockedAddressGetsItsAnalogValueButNoStates()
{
    auto client = web("arm-1", "one");
    QVERIFY(client);
    // The value is asked for first; the delay of the poller's read step keeps it in flight
    // while the address is blocked (the lock-out itself is the identification tests' part).
    client->send(QStringLiteral(R"({"funct":"getShADC","pku":1,"req":[257]})"));
    // send() does not wait for the hub. If the address were blocked before the request is
    // registered, the request itself would go unanswered.
    RIG_TRY_VERIFY(!rig->hub->webAdcWanted.value(1).isEmpty(), 10000);
    rig->hub->webGuard.blockedAddresses.insert(QStringLiteral("127.0.0.1"));
    EmuEvent alarm;
    alarm.device = 1;
    alarm.code = 3;
    alarm.unit = 2;
    rig->site.queueEvent(1, alarm);
    QVERIFY(nextOf(*client, {"getShADC"})
                .startsWith(QStringLiteral(R"({"funct":"getShADC","pku":1,"sh":257,)")));
    // 0x0102 is device 1, zone 2. Once the console holds state 3 there has been a change to push,
    // which gives the silence that follows its meaning.
    RIG_TRY_VERIFY(rig->pku(1)->copyTable(rig->pku(1)->zoneStates).value(0x0102) == 3, 8000);
    QVERIFY(collect(*client, {"getShState"}, 300).isEmpty());
    // Requests get nothing either, and the connection stays open.
    client->send(QStringLiteral(R"({"funct":"getListPKU"})"));
    QVERIFY(client->silentFor(300));
    QVERIFY(!client->closed);
}

QTEST_GUILESS_MAIN(TestHubWebPush)
#include "tst_hubwebpush.moc"
