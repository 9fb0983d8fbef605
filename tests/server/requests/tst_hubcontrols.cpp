/*
 * Sends control requests to a hub rig with one emulated console and compares, as hex text, the
 * controls that console received. init() builds a new rig for each data row, with operators whose
 * profiles differ in rights. A dropped request leaves nothing to wait for at the console, so
 * controlsBefore() follows it with a permitted marker control and returns what came before the
 * marker. The last test silences the console instead, to see queued controls discarded with the
 * link and later ones refused until it is back.
 */
#include "tests/support/hubrig.h"

#include <QtTest>

#include <memory>

namespace {

// Spaces only group the digits for the reader: hex("1c 01 0101 18") gives the five bytes 1c 01 01
// 01 18.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

constexpr quint16 zoneControl = 0x0913;

// Control commands the emulated console got, as "code unit parameter extra" (the reader:
// code, parameter, unit) in hex: the bytes after group, counter and device.
QStringList controlsOf(const ConsoleSite &site, quint8 console)
{
    QStringList out;
    for (const EmuCommand &c : site.commands(console)) {
        // Other commands sent to the console are left out, so the size of this list grows only
        // when a control arrives. The tests wait on that size.
        if (ZuvivPKU::isControlCommand(c.word))
            out << QString::fromLatin1(c.data.mid(3).toHex(' '));
    }
    return out;
}

} // namespace

// Control requests from clients with and without rights, as the emulated console receives
// them, and the rule that no control outlives the console's link.
class TestHubControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void armingNamesOperatorAndWorkstationInTheJournal();
    void zoneRightsOfAProfile_data();
    void zoneRightsOfAProfile();
    void relayReaderBeepAndText_data();
    void relayReaderBeepAndText();
    void controlsRefusedAndDroppedWhileTheLinkIsDown();

private:
    // Sends the request, then arms zone 2 with profile 1 as a marker; the controls that came
    // before the marker.
    QStringList controlsBefore(TestClient &client, const QByteArray &request);

    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubControls::initTestCase()
{
    // Installed once for the whole run. init() empties it before each data row, so a log check
    // sees the lines of its own rig and not those of an earlier one.
    pollerrig::LogCapture::instance().install();
}

void TestHubControls::init()
{
    pollerrig::LogCapture::instance().clear();
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    // The configuration names zones 1 and 2, while the emulated panel below also has zone 3. The
    // tests address that zone as 0x0103, and its controls are expected to pass like the others.
    one.device(1, 2, 204, "С2000-4").zone(1, 1, "Вход", 1).zone(1, 2, "Окно", 1).relay(1, 1);
    one.device(2, 4, 150).reader(2, 1).partition(1, "Склад");
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    panel.zones = {{1, hex("6d")}, {2, hex("6d")}, {3, hex("6d")}};
    panel.relays = {{1, 2}};
    e1.devices.insert(1, panel);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    e1.devices.insert(2, reader);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    access.op(0, "Никто").password("zero").profile(1);
    access.op(1, "Иванов").password("op1").profile(1);
    access.op(5, "Петров").password("op5").profile(5);
    access.op(7, "Сидоров").password("op7").profile(0);
    // An address holds the device in its high byte and the unit in its low byte, so 0x0103 is zone
    // 3 of device 1. For zones, the value 1 lets the profile arm and 2 lets it disarm; 0x0102 has
    // no entry, which permits neither. Profile 1 gets no entries at all here, yet its controls are
    // expected to pass.
    access.zoneRights(5, 1, {{0x0101, 1}, {0x0103, 2}});
    access.relayRights(5, 1, {{0x0101, 1}});
    access.readerRights(5, 1, {{0x0201, 0}});
    QVERIFY(rig->start({one}, {e1}, access, 3));
    // The test bodies start after the first poll of console 1. If this or the start fails, Qt Test
    // does not run the test function for that row.
    QVERIFY(rig->waitPollFinished(1));
}

void TestHubControls::cleanup()
{
    rig.reset();
}

QStringList TestHubControls::controlsBefore(TestClient &client, const QByteArray &request)
{
    // Controls received earlier in the same test are skipped by their number, so only those from
    // this request on are looked at.
    const qsizetype before = controlsOf(rig->site, 1).size();
    client.send(request);
    // The marker goes through a connection of its own with a permitted operator. It therefore
    // arrives even when the client under test has no operator or no rights.
    auto marker = rig->client("arm-1", "one", "op1");
    if (!marker)
        return {"no marker client"};
    marker->send(TestClient::controlZones(1, 2, {0x0102}));
    // Zone 2 with command 2 reads as 13 02 02. A request under test must not produce this same
    // text, because the list is cut at its first occurrence and the rest of the result would be
    // lost.
    const QString markerText = QStringLiteral("13 02 02");
    // QVERIFY returns without a value and cannot be used in this function. A failure comes back as
    // a text that no expected list contains, so the caller's comparison fails and shows the
    // reason.
    if (!pollerrig::waitUntil(
            [&] { return controlsOf(rig->site, 1).mid(before).contains(markerText); }, 8000))
        return {"the marker never arrived"};
    QStringList got = controlsOf(rig->site, 1).mid(before);
    got = got.mid(0, got.indexOf(markerText));
    return got;
}

void TestHubControls::armingNamesOperatorAndWorkstationInTheJournal()
{
    auto client = rig->client("arm-1", "one", "op1");
    QVERIFY(client);
    const int events = rig->pku(1)->events.getCount();
    client->send(TestClient::controlZones(1, 2, {0x0101, 0x0102}));
    RIG_TRY_VERIFY(controlsOf(rig->site, 1).size() == 2, 8000);
    QStringList got = controlsOf(rig->site, 1);
    // The zones may reach the console in either order; sorting keeps the order out of the
    // comparison.
    got.sort();
    QCOMPARE(got, (QStringList{"13 01 02", "13 02 02"}));
    // The console reports the arming; the journal names who did it.
    RIG_TRY_VERIFY(rig->pku(1)->events.getCount() >= events + 2, 8000);
    QStringList users;
    for (int n = events; n < rig->pku(1)->events.getCount(); ++n) {
        // 24 is 0x18, the same code that ends the pushed state below. Other events that arrive
        // meanwhile are passed over.
        if (rig->pku(1)->events.getEvent(n) == 24)
            users << rig->pku(1)->events.getUser(n);
    }
    QCOMPARE(users, (QStringList{"Иванов, [АРМ]: Пост 1", "Иванов, [АРМ]: Пост 1"}));
    // And every client that sees the console is told the new state.
    QByteArray pushed;
    // Message 28 (0x1c) carries console, zone address and state. Pushes for other zones or states
    // are skipped until zone 0x0101 reports 0x18; an empty answer means no further push came in
    // time, and fails the test instead of looping on.
    while (pushed != hex("1c 01 0101 18")) {
        pushed = client->waitFor(28);
        QVERIFY(!pushed.isEmpty());
    }
}

void TestHubControls::zoneRightsOfAProfile_data()
{
    QTest::addColumn<QString>("operatorPassword");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QStringList>("expected");
    // Profile 5: zone 0x0101 may be armed only, 0x0103 disarmed only, 0x0102 neither.
    QTest::newRow("profile 5 arms what it may arm")
        << "op5" << quint8(2) << QStringList{"13 01 02"};
    QTest::newRow("profile 5 disarms what it may disarm")
        << "op5" << quint8(0) << QStringList{"13 03 00"};
    QTest::newRow("profile 5, command 6 passes no right") << "op5" << quint8(6) << QStringList{};
    QTest::newRow("profile 1, command 6 goes to the console")
        << "op1" << quint8(6) << QStringList{"13 01 06", "13 02 06", "13 03 06"};
    QTest::newRow("profile 1, command 11 is out of range") << "op1" << quint8(11) << QStringList{};
    QTest::newRow("profile 0") << "op7" << quint8(2) << QStringList{};
    QTest::newRow("no operator") << QString() << quint8(2) << QStringList{};
    QTest::newRow("operator 0 is no operator") << "zero" << quint8(2) << QStringList{};
}

void TestHubControls::zoneRightsOfAProfile()
{
    QFETCH(QString, operatorPassword);
    QFETCH(quint8, command);
    QFETCH(QStringList, expected);
    // The row with operator 0 logs in without an operator, like the row with none, and sends its
    // proof by hand below, where the missing answer can be checked.
    auto client = operatorPassword.isEmpty() || operatorPassword == "zero"
                      ? rig->client("arm-1", "one")
                      : rig->client("arm-1", "one", operatorPassword);
    QVERIFY(client);
    if (operatorPassword == "zero") {
        // Operator 0 is never identified, whatever the table holds.
        client->send(TestClient::message(
            80, TestClient::proof(client->lastChallenge, AccessFixture::digest("zero"))));
        // An accepted operator is answered with message 81, so 300 ms without one counts as a
        // refusal. The connection stays usable for the control that follows.
        QVERIFY(client->waitFor(81, 300).isEmpty());
    }
    QStringList got =
        controlsBefore(*client, TestClient::controlZones(1, command, {0x0103, 0x0102, 0x0101}));
    got.sort();
    QCOMPARE(got, expected);
    QVERIFY(client->isConnected());
}

void TestHubControls::relayReaderBeepAndText_data()
{
    QTest::addColumn<QString>("operatorPassword");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("relay program 9 is dropped")
        << "op1" << hex("53 01 09 0101 00 0000 0000") << QStringList{};
    QTest::newRow("relay program 1, plain")
        << "op1" << hex("53 01 01 0101 00 0000 0000") << QStringList{"15 01 01"};
    // The time follows the parameter and changes its byte order: 0005 in the request reaches the
    // console as 05 00. With all trailing fields zero, as in the row above, the command ends after
    // three bytes.
    QTest::newRow("relay program 1 with time 5")
        << "op1" << hex("53 01 01 0101 00 0000 0005") << QStringList{"15 01 01 00 00 00 05 00"};
    QTest::newRow("relay with its right")
        << "op5" << hex("53 01 02 0101 00 0000 0000") << QStringList{"15 01 02"};
    QTest::newRow("relay without a right")
        << "op5" << hex("53 01 02 0102 00 0000 0000") << QStringList{};
    QTest::newRow("reader") << "op1" << hex("54 01 03 0201") << QStringList{"23 03 01"};
    QTest::newRow("reader command 8 is dropped") << "op1" << hex("54 01 08 0201") << QStringList{};
    QTest::newRow("reader without a right") << "op5" << hex("54 01 03 0201") << QStringList{};
    // Profile 5 was given no entry for beeps, so this row shows that a beep needs an identified
    // operator but no right of its own.
    QTest::newRow("beep") << "op5" << hex("55 01 01 04") << QStringList{"2b 0b 04"};
    QTest::newRow("beep program 6 is dropped") << "op1" << hex("55 01 01 06") << QStringList{};
    QTest::newRow("beep without an operator") << "" << hex("55 01 01 04") << QStringList{};
    // mid(1) cuts the message code off, leaving the string as the stream writes it. The console
    // gets the two letters as 84 a0, their codes in code page 866.
    QTest::newRow("text") << "op1" << (hex("56 01 01") + TestClient::message(0, QString("Да")).mid(1))
                          << QStringList{"2b 0c 02 84 a0"};
    QTest::newRow("text without an operator")
        << "" << (hex("56 01 01") + TestClient::message(0, QString("Да")).mid(1)) << QStringList{};
    QTest::newRow("relay without an operator")
        << "" << hex("53 01 01 0101 00 0000 0000") << QStringList{};
}

void TestHubControls::relayReaderBeepAndText()
{
    QFETCH(QString, operatorPassword);
    QFETCH(QByteArray, request);
    QFETCH(QStringList, expected);
    auto client = rig->client("arm-1", "one", operatorPassword);
    QVERIFY(client);
    // A row expects one control at most, so the list needs no sorting here.
    QCOMPARE(controlsBefore(*client, request), expected);
}

void TestHubControls::controlsRefusedAndDroppedWhileTheLinkIsDown()
{
    auto client = rig->client("arm-1", "one", "op1");
    QVERIFY(client);
    auto &log = pollerrig::LogCapture::instance();

    // The console stops answering; a control given before the loss is declared is queued,
    // and goes with the link.
    EmuStep silence;
    silence.kind = EmuStep::Silent;
    silence.console = 1;
    silence.count = 12;
    rig->site.addStep(silence);
    // One request for three zones makes three queued commands, which is the 3 in the log line
    // awaited below.
    client->send(TestClient::controlZones(1, 2, {0x0101, 0x0102, 0x0103}));
    RIG_TRY_VERIFY(!rig->linkUp(1), 8000);
    RIG_TRY_VERIFY(!log.matching('C', "удалено команд управления из очереди: 3").isEmpty(), 3000);

    // While it is down a control is refused, said once for the outage.
    client->send(TestClient::controlZones(1, 2, {0x0101}));
    // Both requests are counted, but the log line appears once and carries the count at the first
    // refusal, hence (1) and not (2).
    client->send(TestClient::controlZones(1, 0, {0x0102}));
    const auto refused = [this] {
        QMutexLocker lock(&rig->pku(1)->queueMutex);
        return rig->pku(1)->refusedControls;
    };
    RIG_TRY_VERIFY(refused() == 2, 3000);
    // Checked after both refusals are counted; an earlier look could miss a second line.
    QCOMPARE(log.matching('C', "Нет связи с ПКУ 1: команды управления отклонены (1)").size(), 1);

    // Back again: nothing of that reaches the console.
    QVERIFY(rig->waitLinkUp(1, 10000));
    QVERIFY(rig->waitPollFinished(1));
    // Leaves time for a leftover control to arrive, since its absence cannot be waited for. The
    // zones must then still hold the 6d set in init().
    pollerrig::runFor(300);
    for (quint8 unit : {1, 2, 3})
        QCOMPARE(rig->site.console(1)->devices[1].zones.value(unit), hex("6d"));
    RIG_TRY_VERIFY(!log.matching('I', "отклонено команд управления: 2").isEmpty(), 3000);

    // A control after the link is back arrives.
    const qsizetype before = hubrig::commandsOf(rig->site, 1, zoneControl).size();
    client->send(TestClient::controlZones(1, 2, {0x0103}));
    RIG_TRY_VERIFY(hubrig::commandsOf(rig->site, 1, zoneControl).size() == before + 1, 8000);
    RIG_TRY_VERIFY(rig->site.console(1)->devices[1].zones.value(3) == hex("18"), 8000);
}

QTEST_GUILESS_MAIN(TestHubControls)
#include "tst_hubcontrols.moc"
