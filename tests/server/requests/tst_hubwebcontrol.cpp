/*
 * Runs a hub with two emulated consoles, sends it JSON control requests over web connections and
 * compares the command bytes that reach the consoles with the expected ones. init() builds a fresh
 * rig for each test and each data row, and web() logs a connection in, first as a workstation and
 * then, if asked, as an operator. Controls get no answer, so controlsBefore() sends a marker beep
 * after the request and takes what console 1 logged ahead of it. That also lets a row prove that
 * nothing was sent.
 */
#include "tests/support/hubrig.h"
#include "tests/support/webtestclient.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Gives a password the form used by both the armId and the userId request: its digest in base64.
QString pwd(const QString &password)
{
    return QString::fromLatin1(AccessFixture::digest(password).toBase64());
}

// Control commands the emulated console got, as "code unit parameter extra" in hex.
// Sends the text and takes what arrives until the reply of that method; pushes are skipped.
QString replyOf(WebTestClient &client, const QString &text, const QString &funct)
{
    client.send(text);
    // The quote after the name is part of the match, so a longer name with the same beginning does
    // not pass: controlRelay is not taken for controlRelay_Inv. The match also needs "funct" to be
    // the first key of the reply.
    const QString head = QStringLiteral(R"({"funct":"%1")").arg(funct);
    for (;;) {
        const QString got = client.next();
        if (got.isEmpty() || got.startsWith(head))
            return got;
    }
}

// Reads the whole log of a console since the rig started, in order of arrival. A caller interested
// in one request has to remember the size of the list beforehand.
QStringList controlsOf(const ConsoleSite &site, quint8 console)
{
    QStringList out;
    for (const EmuCommand &c : site.commands(console)) {
        // The first three bytes are dropped, so the text begins with the command code: arming zone
        // 2 reads "13 02 02".
        if (ZuvivPKU::isControlCommand(c.word))
            out << QString::fromLatin1(c.data.mid(3).toHex(' '));
    }
    return out;
}

// A beep of device 1 with program 0: no test asks for it, so it marks the end of a run.
const QString markerRequest =
    QStringLiteral(R"({"funct":"sendDeviceBeep","pku":1,"dev":1,"prog":0})");
// The last byte is the beep program. Rows that test the beep use programs 5 and 6, because a real
// "2b 0b 00" would be mistaken for the marker.
const QString markerControl = QStringLiteral("2b 0b 00");

} // namespace

// The JSON control methods from web connections with and without rights, as the emulated
// console receives them.
class TestHubWebControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void relayOfUnknownStateAlternates();
    void consoleOutsideTheWorkstationGetsNothing();
    void controlsShareTheRuleOfALostLink();

private:
    // Returns null if the connection, the workstation login or the operator login fails, so
    // callers check the pointer before use. With an empty operator password no userId is sent and
    // the connection stays without an operator.
    std::unique_ptr<WebTestClient> web(const QString &id, const QString &password,
                                       const QString &operatorPassword = {});
    // Sends the request, then the marker from a connection with every right; the controls of
    // console 1 that came before the marker.
    QStringList controlsBefore(WebTestClient &client, const QString &request);
    // A negative state removes the entry, which differs from state 0: that one stays in the table
    // as a value.
    void setState(QMap<quint16, quint8> ZuvivState::*table, quint16 element, int state);

    // Replaced in init() and destroyed in cleanup(), so command logs and state tables do not leak
    // from one data row into the next.
    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubWebControl::initTestCase()
{
    pollerrig::LogCapture::instance().install();
}

void TestHubWebControl::init()
{
    pollerrig::LogCapture::instance().clear();
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    // All three zones belong to partition 1, so a partition command for console 1 is expected to
    // turn into one command per zone.
    one.device(1, 2, 204, "С2000-4").zone(1, 1, "Вход", 1).zone(1, 2, "Окно", 1).zone(1, 3, {}, 1);
    one.relay(1, 1).relay(1, 2).partition(1, "Склад");
    one.device(2, 4, 150).reader(2, 1);
    ConsoleFixture two(2);
    two.address(2).device(1, 2, 204).zone(1, 1, {}, 1).partition(1, "Цех");
    // The emulated devices repeat the addresses, types and versions of the configuration above.
    // Change both sides together.
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    // 0x6d is 109, the zone state that most rows of controls_data() start from.
    panel.zones = {{1, hex("6d")}, {2, hex("6d")}, {3, hex("6d")}};
    panel.relays = {{1, 2}, {2, 2}};
    e1.devices.insert(1, panel);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    e1.devices.insert(2, reader);
    EmuConsole e2 = pollerrig::emuConsole(2);
    EmuDevice panel2 = panel;
    panel2.zones = {{1, hex("6d")}};
    e2.devices.insert(1, panel2);
    AccessFixture access;
    // Workstation 1 sees console 1 alone, workstation 2 sees both.
    // consoleOutsideTheWorkstationGetsNothing() rests on this difference.
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({1, 2});
    // Operator 0 has every right in the table, yet a connection without "userId" has none.
    access.op(0, "Никто").password("zero").profile(1);
    access.op(1, "Иванов").password("op1").profile(1);
    access.op(3, "Петров").password("op3").profile(3);
    access.op(7, "Сидоров").password("op7").profile(0);
    // Profile 3: zone 1 may be armed only, zone 3 disarmed only, zone 2 neither.
    access.zoneRights(3, 1, {{0x0101, 1}, {0x0103, 2}});
    // Relay 2 (0x0102) has no entry, so profile 3 is refused there, while relay 1 is allowed.
    access.relayRights(3, 1, {{0x0101, 1}});
    access.readerRights(3, 1, {{0x0201, 0}});
    rig->web = true;
    QVERIFY(rig->start({one, two}, {e1, e2}, access, 3));
    // The tests begin after both polls have finished, so setState() writes into tables that the
    // first poll has already filled.
    QVERIFY(rig->waitPollFinished(1));
    QVERIFY(rig->waitPollFinished(2));
}

void TestHubWebControl::cleanup()
{
    rig.reset();
}

std::unique_ptr<WebTestClient> TestHubWebControl::web(const QString &id, const QString &password,
                                                      const QString &operatorPassword)
{
    auto client = std::make_unique<WebTestClient>();
    // The order matters: armId goes out on an open connection, and userId follows after armId was
    // accepted.
    if (!client->open(rig->webPort()) ||
        replyOf(*client,
                QStringLiteral(R"({"funct":"armId","id":"%1","pwd":"%2"})").arg(id, pwd(password)),
                QStringLiteral("armId")) != QStringLiteral(R"({"funct":"armId","ret":true})"))
        return nullptr;
    if (!operatorPassword.isEmpty()) {
        const QString reply = replyOf(
            *client, QStringLiteral(R"({"funct":"userId","pwd":"%1"})").arg(pwd(operatorPassword)),
            QStringLiteral("userId"));
        // The end of the reply is compared, not the whole text, so fields between "funct" and
        // "ret" do not matter.
        if (!reply.endsWith(QStringLiteral(R"("ret":true})")))
            return nullptr;
    }
    return client;
}

QStringList TestHubWebControl::controlsBefore(WebTestClient &client, const QString &request)
{
    // The log grows through the whole test, so the commands already there are counted and skipped
    // later.
    const qsizetype before = controlsOf(rig->site, 1).size();
    client.send(request);
    // The marker needs its own connection, as the tested one may have no rights to beep. It is
    // opened after the request was sent, and its logins wait for replies, which gives the request
    // a head start.
    auto marker = web("arm-1", "one", "op1");
    if (!marker)
        return {"no marker client"};
    marker->send(markerRequest);
    // On a timeout the returned text cannot equal any expected list, so the comparison fails and
    // shows the reason.
    if (!pollerrig::waitUntil(
            [&] { return controlsOf(rig->site, 1).mid(before).contains(markerControl); }, 8000))
        return {"the marker never arrived"};
    QStringList got = controlsOf(rig->site, 1).mid(before);
    got = got.mid(0, got.indexOf(markerControl));
    // Sorting makes the order of a partition's zone commands irrelevant. Expected lists with
    // several entries must therefore be written in sorted order.
    got.sort();
    return got;
}

void TestHubWebControl::setState(QMap<quint16, quint8> ZuvivState::*table, quint16 element,
                                 int state)
{
    // Works on console 1 alone. The table is changed under stateMutex, which is held until the
    // function returns.
    ZuvivPKU *pku = rig->pku(1);
    QMutexLocker lock(&pku->stateMutex);
    if (state < 0)
        (pku->*table).remove(element);
    else
        (pku->*table).insert(element, quint8(state));
}

void TestHubWebControl::controls_data()
{
    QTest::addColumn<QString>("operatorPassword");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("zoneState");  // of zone 1, -1: no entry
    QTest::addColumn<int>("partState");  // of partition 1
    QTest::addColumn<int>("relayState"); // of relay 1
    QTest::addColumn<QStringList>("expected");

    // An element number holds the device in the high byte and the unit in the low one: zone 2 of
    // device 1 is 0x0102, sent as 258. The command's second byte is then 02, and its third is 02
    // for arming or 00 for disarming.
    const auto arm = [](int zone) {
        return QStringLiteral(R"({"funct":"controlSh_Arm","pku":1,"sh":%1})").arg(0x0100 + zone);
    };
    const auto disarm = [](int zone) {
        return QStringLiteral(R"({"funct":"controlSh_DisArm","pku":1,"sh":%1})").arg(0x0100 + zone);
    };
    QTest::newRow("arm without userId") << QString() << arm(1) << 109 << 0 << 2 << QStringList{};
    QTest::newRow("operator of profile 0") << "op7" << arm(1) << 109 << 0 << 2 << QStringList{};
    QTest::newRow("profile 1 arms") << "op1" << arm(2) << 109 << 0 << 2 << QStringList{"13 02 02"};
    QTest::newRow("profile 1 disarms")
        << "op1" << disarm(3) << 109 << 0 << 2 << QStringList{"13 03 00"};
    QTest::newRow("profile 3 arms a zone with bit 0")
        << "op3" << arm(1) << 109 << 0 << 2 << QStringList{"13 01 02"};
    QTest::newRow("profile 3 does not arm a zone with bit 1 only")
        << "op3" << arm(3) << 109 << 0 << 2 << QStringList{};
    QTest::newRow("profile 3 disarms a zone with bit 1")
        << "op3" << disarm(3) << 109 << 0 << 2 << QStringList{"13 03 00"};
    QTest::newRow("profile 3 does not disarm a zone with bit 0 only")
        << "op3" << disarm(1) << 109 << 0 << 2 << QStringList{};
    QTest::newRow("profile 3, zone without an entry")
        << "op3" << arm(2) << 109 << 0 << 2 << QStringList{};

    // The direction follows the stored zone state: 24 and 80 lead to disarming; 109, 0 and a
    // missing entry lead to arming.
    const QString inv = QStringLiteral(R"({"funct":"controlSh_Inv","pku":1,"sh":257})");
    QTest::newRow("inverting state 24 disarms")
        << "op1" << inv << 24 << 0 << 2 << QStringList{"13 01 00"};
    QTest::newRow("inverting state 80 disarms")
        << "op1" << inv << 80 << 0 << 2 << QStringList{"13 01 00"};
    QTest::newRow("inverting state 109 arms")
        << "op1" << inv << 109 << 0 << 2 << QStringList{"13 01 02"};
    QTest::newRow("inverting state 0 arms")
        << "op1" << inv << 0 << 0 << 2 << QStringList{"13 01 02"};
    QTest::newRow("inverting a zone of no state arms")
        << "op1" << inv << -1 << 0 << 2 << QStringList{"13 01 02"};

    const QStringList wholePart{"13 01 02", "13 02 02", "13 03 02"};
    const QStringList wholePartOff{"13 01 00", "13 02 00", "13 03 00"};
    QTest::newRow("partition armed")
        << "op1"
        << R"({"funct":"controlPart_Arm","pku":1,"part":1})" << 109 << 0 << 2 << wholePart;
    QTest::newRow("partition disarmed")
        << "op1"
        << R"({"funct":"controlPart_DisArm","pku":1,"part":1})" << 109 << 0 << 2 << wholePartOff;
    // Rights are applied zone by zone. Zone 1 has bit 0 and is armed, zone 2 has no entry and zone
    // 3 has bit 1 alone, so one command of three remains.
    QTest::newRow("partition of profile 3 arms what it may")
        << "op3"
        << R"({"funct":"controlPart_Arm","pku":1,"part":1})" << 109 << 0 << 2
        << QStringList{"13 01 02"};
    // Zone 1 stays at 109, which by itself would be armed on inversion. The disarming commands
    // show that the partition's own state decides.
    QTest::newRow("partition inverted from 24")
        << "op1"
        << R"({"funct":"controlPart_Inv","pku":1,"part":1})" << 109 << 24 << 2 << wholePartOff;
    QTest::newRow("partition inverted from 80")
        << "op1"
        << R"({"funct":"controlPart_Inv","pku":1,"part":1})" << 109 << 80 << 2 << wholePartOff;
    QTest::newRow("partition inverted from 0")
        << "op1"
        << R"({"funct":"controlPart_Inv","pku":1,"part":1})" << 109 << 0 << 2 << wholePart;

    QTest::newRow("relay program 9 does nothing")
        << "op1"
        << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":9})" << 109 << 0 << 2
        << QStringList{};
    QTest::newRow("relay program 1 without mask is the plain command")
        << "op1"
        << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":1})" << 109 << 0 << 2
        << QStringList{"15 01 01"};
    // It is the presence of "mask" that selects the long form, not its value, as 0 is enough. The
    // time comes last as two bytes, low byte first: 5 becomes "05 00".
    QTest::newRow("relay with mask 0, delay 0 and time 5 carries them")
        << "op1"
        << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":1,"mask":0,"delay":0,"time":5})"
        << 109 << 0 << 2 << QStringList{"15 01 01 00 00 00 05 00"};
    QTest::newRow("relay time without mask is not read")
        << "op1"
        << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":1,"time":5})" << 109 << 0 << 2
        << QStringList{"15 01 01"};
    QTest::newRow("relay with its right") << "op3"
                                          << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":2})"
                                          << 109 << 0 << 2 << QStringList{"15 01 02"};
    QTest::newRow("relay without a right")
        << "op3"
        << R"({"funct":"controlRelay","pku":1,"rl":258,"prog":2})" << 109 << 0 << 2
        << QStringList{};
    QTest::newRow("relay without an operator")
        << ""
        << R"({"funct":"controlRelay","pku":1,"rl":257,"prog":1})" << 109 << 0 << 2
        << QStringList{};
    // States 1 and 3 lead to program 2, state 2 to program 1.
    const QString relayInv = QStringLiteral(R"({"funct":"controlRelay_Inv","pku":1,"rl":257})");
    QTest::newRow("relay in state 2 switched on")
        << "op1" << relayInv << 109 << 0 << 2 << QStringList{"15 01 01"};
    QTest::newRow("relay in state 1 switched off")
        << "op1" << relayInv << 109 << 0 << 1 << QStringList{"15 01 02"};
    QTest::newRow("relay in state 3 switched off")
        << "op1" << relayInv << 109 << 0 << 3 << QStringList{"15 01 02"};
    QTest::newRow("relay inversion without rl does nothing")
        << "op1"
        << R"({"funct":"controlRelay_Inv","pku":1})" << 109 << 0 << 2 << QStringList{};

    // 513 is 0x0201, reader 1 of device 2. Here the program precedes the unit, unlike in zone and
    // relay commands: "23 03 01" is program 3 for reader 1.
    QTest::newRow("reader") << "op1"
                            << R"({"funct":"controlReader","pku":1,"rd":513,"prog":3})" << 109 << 0
                            << 2 << QStringList{"23 03 01"};
    QTest::newRow("reader command 8 does nothing")
        << "op1"
        << R"({"funct":"controlReader","pku":1,"rd":513,"prog":8})" << 109 << 0 << 2
        << QStringList{};
    QTest::newRow("reader without a right")
        << "op3"
        << R"({"funct":"controlReader","pku":1,"rd":513,"prog":3})" << 109 << 0 << 2
        << QStringList{};

    QTest::newRow("beep program 6 does nothing")
        << "op1"
        << R"({"funct":"sendDeviceBeep","pku":1,"dev":1,"prog":6})" << 109 << 0 << 2
        << QStringList{};
    // A beep needs an operator but no right of its own: profile 3 has no entry for it and still
    // gets through.
    QTest::newRow("beep program 5 with any profile")
        << "op3"
        << R"({"funct":"sendDeviceBeep","pku":1,"dev":1,"prog":5})" << 109 << 0 << 2
        << QStringList{"2b 0b 05"};
    QTest::newRow("beep without an operator")
        << ""
        << R"({"funct":"sendDeviceBeep","pku":1,"dev":1,"prog":5})" << 109 << 0 << 2
        << QStringList{};
    // The third byte is the length, 0x10 for 16, followed by the characters "0" to "F"; "GHIJ" is
    // cut off.
    QTest::newRow("text cut to 16 characters")
        << "op3"
        << R"({"funct":"sendDeviceText","pku":1,"dev":1,"text":"0123456789ABCDEFGHIJ"})" << 109 << 0
        << 2 << QStringList{"2b 0c 10 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"};
    QTest::newRow("text without an operator")
        << ""
        << R"({"funct":"sendDeviceText","pku":1,"dev":1,"text":"Да"})" << 109 << 0 << 2
        << QStringList{};
}

void TestHubWebControl::controls()
{
    QFETCH(QString, operatorPassword);
    QFETCH(QString, request);
    QFETCH(int, zoneState);
    QFETCH(int, partState);
    QFETCH(int, relayState);
    QFETCH(QStringList, expected);
    auto client = web("arm-1", "one", operatorPassword);
    QVERIFY(client);
    // The states are set after the login and right before the request, since the inverting methods
    // choose their direction from them.
    setState(&ZuvivState::zoneStates, 0x0101, zoneState);
    setState(&ZuvivState::partStates, 1, partState);
    setState(&ZuvivState::relayStates, 0x0101, relayState);
    QCOMPARE(controlsBefore(*client, request), expected);
    // Controls are never answered: what arrives is the pushed states of what they changed.
    for (const QString &text : std::as_const(client->received))
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\{"funct":"get\w+State","pku":1,)"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    // A refused or meaningless request must not cost the client its connection.
    QVERIFY(!client->closed);
}

// With state 0 the relay gives no direction, so the hub has to remember its last choice: on, off,
// on.
void TestHubWebControl::relayOfUnknownStateAlternates()
{
    auto client = web("arm-1", "one", "op1");
    QVERIFY(client);
    const QString relayInv = QStringLiteral(R"({"funct":"controlRelay_Inv","pku":1,"rl":258})");
    QStringList got;
    for (int i = 0; i < 3; ++i) {
        // The console's answers set a state; the relay is made unknown again each time.
        setState(&ZuvivState::relayStates, 0x0102, 0);
        // Each round yields one command, so joining the lists keeps the order of the rounds
        // although each list is sorted.
        got += controlsBefore(*client, relayInv);
    }
    QCOMPARE(got, (QStringList{"15 02 01", "15 02 02", "15 02 01"}));
    // The key is the console number above the relay number: console 1 and relay 0x0102 give
    // 0x00010102.
    QVERIFY(rig->hub->webRelayToggled.contains(0x00010102));
}

void TestHubWebControl::consoleOutsideTheWorkstationGetsNothing()
{
    auto outside = web("arm-1", "one", "op1");
    auto inside = web("arm-2", "two", "op1");
    QVERIFY(outside && inside);
    const QString arm = QStringLiteral(R"({"funct":"controlSh_Arm","pku":2,"sh":257})");
    // This waits for the marker on console 1, and the log of console 2 is checked after it.
    QCOMPARE(controlsBefore(*outside, arm), QStringList{});
    QVERIFY(controlsOf(rig->site, 2).isEmpty());
    // The same from a workstation that may see console 2 reaches it.
    inside->send(arm);
    // The same request now arrives, which shows that the workstation made the difference and not
    // the request or the operator.
    RIG_TRY_VERIFY(controlsOf(rig->site, 2) == QStringList{"13 01 02"}, 8000);
    // A console number above 255 is taken modulo 256.
    inside->send(QStringLiteral(R"({"funct":"controlSh_DisArm","pku":258,"sh":257})"));
    // 258 modulo 256 is 2, so the disarming must appear as the second command in the log of
    // console 2.
    RIG_TRY_VERIFY(controlsOf(rig->site, 2).size() == 2, 8000);
    QCOMPARE(controlsOf(rig->site, 2).last(), QStringLiteral("13 01 00"));
}

void TestHubWebControl::controlsShareTheRuleOfALostLink()
{
    auto client = web("arm-1", "one", "op1");
    QVERIFY(client);
    // Console 1 is made silent until the hub takes the link as lost. The marker method is of no
    // use here, as no command would get through.
    EmuStep silence;
    silence.kind = EmuStep::Silent;
    silence.console = 1;
    silence.count = 12;
    rig->site.addStep(silence);
    RIG_TRY_VERIFY(!rig->linkUp(1), 8000);
    // While the link is down a web control is refused, not kept for later.
    client->send(QStringLiteral(R"({"funct":"controlSh_Arm","pku":1,"sh":257})"));
    // The counter is read under queueMutex, held for the length of the read.
    const auto refused = [this] {
        QMutexLocker lock(&rig->pku(1)->queueMutex);
        return rig->pku(1)->refusedControls;
    };
    RIG_TRY_VERIFY(refused() >= 1, 3000);
    QVERIFY(rig->waitLinkUp(1, 10000));
    QVERIFY(rig->waitPollFinished(1));
    // After the link is back and the poll is done, a little more time is given in which a kept
    // command would still reach the console.
    pollerrig::runFor(300);
    // Zone 1 still has its initial 0x6d, so the arming request was not carried out after the link
    // returned.
    QCOMPARE(rig->site.console(1)->devices[1].zones.value(1), hex("6d"));
}

QTEST_GUILESS_MAIN(TestHubWebControl)
#include "tst_hubwebcontrol.moc"
