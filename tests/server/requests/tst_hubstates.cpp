/*
 * Checks requests for the live states of zones, exits, relays, readers and devices, and the pushes
 * that follow a change, with two consoles polled on an emulated line. Messages are written in hex:
 * code, console number, then the data, and a reply has the code of its request plus one, so 27
 * (1b) is answered by 28 (1c). Pushes use the same codes as replies, which is why the tests empty
 * the inbox or filter by console before they compare. init() just creates the rig; each test calls
 * startRig() with the line script and miss limit it needs.
 */
#include "tests/support/hubrig.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    // The spaces merely group the digits: "1b 01 0101" becomes the four bytes 1b 01 01 01.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// The first message with this code about this console, waiting for it.
QByteArray waitForConsole(TestClient &client, quint8 code, quint8 console, int timeoutMs = 8000)
{
    // One deadline covers all the rounds, so messages about other consoles, which are dropped
    // here, do not prolong the wait. An empty result means that the time is up, and it is tested
    // before byte 1 is read.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QByteArray m = client.waitFor(code, int(qMax<qint64>(0, deadline.remainingTime())));
        if (m.isEmpty() || quint8(m.at(1)) == console)
            return m;
    }
}

} // namespace

// Live state requests and their pushes, against consoles polled on an emulated line.
class TestHubStates : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersEachElementAndTable_data();
    void answersEachElementAndTable();
    void zoneChangeReachesEveryClientThatSeesTheConsole();
    void linkResetPushesTheWholeZoneTable();
    void deviceListCarriesConsoleVersionTwice();
    void pollStateTurnsToOneAfterTwentyEmptyAnswers();

private:
    // The script holds faults of the line from the first poll on. The lower miss limit lets a test
    // reach the loss of a console after a few silent polls.
    bool startRig(const QList<EmuStep> &script = {}, quint8 missLimit = 20);

    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubStates::init()
{
    rig = std::make_unique<hubrig::Rig>();
}

void TestHubStates::cleanup()
{
    rig.reset();
}

bool TestHubStates::startRig(const QList<EmuStep> &script, quint8 missLimit)
{
    // The configuration given to the server and the emulated devices below are described
    // separately and must agree on addresses, types and versions.
    ConsoleFixture one(1);
    one.device(1, 2, 204).zone(1, 1, {}, 1).zone(1, 2, {}, 1).exit(1, 1).relay(1, 1);
    one.partition(1, "Склад");
    one.device(2, 4, 150).reader(2, 1);
    ConsoleFixture two(2);
    two.address(2).device(3, 2, 203).zone(3, 1, {}, 1).partition(1, "Офис");
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204; // exits are read from this version on
    panel.state = hex("c6");
    // These state bytes come back unchanged in the replies: 6d for zone 1 and 18 for zone 2.
    panel.zones = {{1, hex("6d")}, {2, hex("18")}};
    panel.exits = {{1, 0x1b}};
    panel.relays = {{1, 2}};
    e1.devices.insert(1, panel);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    e1.devices.insert(2, reader);
    EmuConsole e2 = pollerrig::emuConsole(2);
    // Two different bytes, so that the device list test can tell the low byte from the whole
    // version.
    e2.version = 0x0102;
    EmuDevice other;
    other.address = 3;
    other.type = 2;
    other.version = 203;
    other.zones = {{1, hex("18")}};
    e2.devices.insert(3, other);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1, 2});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({1});
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({2});
    // Set before the start, because the poll state test needs its silence to meet the very first
    // polls.
    rig->site.setScript(script);
    return rig->start({one, two}, {e1, e2}, access, missLimit);
}

void TestHubStates::answersEachElementAndTable_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("compressed");
    // A key holds the device in its high byte and the element in its low byte, so 0101 is element
    // 1 of device 1.
    QTest::newRow("27 zone") << hex("1b 01 0101") << hex("1c 01 0101 6d") << false;
    QTest::newRow("27 zone the console does not know")
        << hex("1b 01 0509") << hex("1c 01 0509 00") << false;
    // A table is a 32-bit count followed by key and state pairs in key order: two entries, 0101
    // with 6d and 0102 with 18.
    QTest::newRow("29 zones") << hex("1d 01") << hex("1e 01 00000002 0101 6d 0102 18") << true;
    QTest::newRow("35 exit") << hex("23 01 0101") << hex("24 01 0101 1b") << false;
    QTest::newRow("31 relay of no state yet") << hex("1f 01 0309") << hex("20 01 0309 00") << false;
    QTest::newRow("61 reader") << hex("3d 01 0201") << hex("3e 01 0201 22") << false;
    QTest::newRow("63 readers") << hex("3f 01") << hex("40 01 00000001 0201 22") << true;
    // The empty reply marks a row whose expected value is read from the console model when the
    // test runs.
    QTest::newRow("23 device") << hex("17 01 01") << QByteArray() << false;
    QTest::newRow("23 device the console does not know")
        << hex("17 01 09") << hex("18 01 09 0000") << false;
    QTest::newRow("67 key holders") << hex("43 01") << hex("44 01 00000000 00000000") << true;
    // The missing key reads as zero, so the answer is about 0000 with state 00 instead of silence.
    QTest::newRow("request that ends early") << hex("1b 01") << hex("1c 01 0000 00") << false;
}

void TestHubStates::answersEachElementAndTable()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QVERIFY(startRig());
    QVERIFY(rig->waitPollFinished(1));
    // The reader's state comes with a read of its own after the first poll.
    RIG_TRY_VERIFY(rig->pku(1)->copyTable(rig->pku(1)->readerStates).contains(0x0201), 5000);
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    // A push left over from the first poll could have the same code as the reply.
    drainUntilMarker(*client);
    client->send(request);
    const QByteArray got = client->waitFor(quint8(request.at(0) + 1));
    if (reply.isEmpty()) {
        // The device's state word as the console model holds it.
        hubrig::Reader r(got);
        QCOMPARE(r.take<qint8>(), qint8(1));
        QCOMPARE(r.take<qint8>(), qint8(1));
        // The word is taken as signed and cast back, so one with its top bit set still equals the
        // unsigned table entry.
        QCOMPARE(quint16(r.take<qint16>()),
                 rig->pku(1)->copyTable(rig->pku(1)->deviceSupply).value(1));
        // value() gives 0 for a missing device, so without this check two absent states would pass
        // as equal.
        QVERIFY(rig->pku(1)->copyTable(rig->pku(1)->deviceSupply).value(1) != 0);
        return;
    }
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
}

void TestHubStates::zoneChangeReachesEveryClientThatSeesTheConsole()
{
    QVERIFY(startRig());
    // Both first polls must be over, or the initial zone states could be taken for the alarm.
    QVERIFY(rig->waitPollFinished(1) && rig->waitPollFinished(2));
    auto first = rig->client("arm-1", "one");
    auto second = rig->client("arm-2", "two");
    auto blind = rig->client("arm-3", "three");
    QVERIFY(first && second && blind);
    for (TestClient *c : {first.get(), second.get(), blind.get()})
        drainUntilMarker(*c);

    // The event's code becomes the state of zone 1 of device 1, so 03 replaces 6d.
    EmuEvent alarm;
    alarm.device = 1;
    alarm.code = 3;
    alarm.unit = 1;
    rig->site.queueEvent(1, alarm);
    for (TestClient *c : {first.get(), second.get()})
        QCOMPARE(waitForConsole(*c, 28, 1), hex("1c 01 0101 03"));
    // Messages about console 2 are allowed here. The check comes after both other clients got the
    // push, when one to this client would have been on its way as well.
    for (const QByteArray &m : drainUntilMarker(*blind))
        QVERIFY2(quint8(m.at(1)) != 1, m.toHex().constData());
    // The state stays what the console reports when read again.
    first->send(hex("1b 01 0101"));
    QCOMPARE(first->waitFor(28), hex("1c 01 0101 03"));
}

void TestHubStates::linkResetPushesTheWholeZoneTable()
{
    QVERIFY(startRig({}, 3));
    QVERIFY(rig->waitPollFinished(1));
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    client->send(hex("1d 01"));
    // The table must be full first, so that the empty one below is a real change.
    QCOMPARE(client->waitFor(30), hex("1e 01 00000002 0101 6d 0102 18"));

    EmuStep silence;
    silence.kind = EmuStep::Silent;
    silence.console = 1;
    // Four silent polls exceed the miss limit of 3 given to startRig().
    silence.count = 4;
    rig->site.addStep(silence);
    // The loss empties the console's tables, and the push says so with the whole table.
    QCOMPARE(waitForConsole(*client, 30, 1), hex("1e 01 00000000"));
    // Back again: the zones are read anew and pushed one by one.
    QCOMPARE(waitForConsole(*client, 28, 1).left(4), hex("1c 01 0101"));
}

void TestHubStates::deviceListCarriesConsoleVersionTwice()
{
    QVERIFY(startRig());
    QVERIFY(rig->waitPollFinished(2));
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    client->send(hex("15 02"));
    // Each map is a 32-bit count with its pairs: a type takes one byte, a version two, so 203
    // appears as 00cb.
    const QByteArray reply = waitForConsole(*client, 22, 2);
    // 02 (low byte of 0x0102), types {3: 2}, versions {3: 203}, then 0x0102 in full.
    QCOMPARE(reply.toHex(' '), hex("16 02 02 00000001 03 02 00000001 03 00cb 0102").toHex(' '));
}

void TestHubStates::pollStateTurnsToOneAfterTwentyEmptyAnswers()
{
    EmuStep silence;
    silence.kind = EmuStep::Silent;
    silence.console = 1;
    // Eight silent polls hold the console back while the client connects and asks, so the first
    // answer is still 00. They stay below the default miss limit of 20.
    silence.count = 8;
    QVERIFY(startRig({silence}));
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    client->send(hex("35 01"));
    QCOMPARE(waitForConsole(*client, 54, 1), hex("36 01 00"));
    // The console answers: after twenty answers with nothing new every client is told.
    QCOMPARE(waitForConsole(*client, 54, 1, 15000), hex("36 01 01"));
    QVERIFY(rig->pku(1)->emptyAnswerCount >= 20);
    // A request made after the push must tell the same state as the push did.
    client->send(hex("35 01"));
    QCOMPARE(waitForConsole(*client, 54, 1), hex("36 01 01"));
}

QTEST_GUILESS_MAIN(TestHubStates)
#include "tst_hubstates.moc"
