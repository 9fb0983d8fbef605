/*
 * Checks how the states held by a console turn into colours and blinking for its units, into one
 * summary state per kind of unit and for the scene, and into commands on a double click.
 * initTestCase loads the dictionaries and then overwrites chosen codes in the global tables, so
 * the expected bytes do not depend on the dictionaries' own entries for them. The tests build a
 * fresh console per row, put the row's states straight into its maps, and compare the result;
 * commands are caught by a RecordingClientA instead of being sent.
 */
#include "client/plans/pkuitem.h"
#include "client/plans/unitlook.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/planconsole.h"

#include <QtTest>

namespace {

// Dictionary entries with chosen class bits, ranks and colour pairs.
constexpr quint8 blinking = 200;    // class bit 0, rank 3, pair 0x41
constexpr quint8 steady = 201;      // rank 3, pair 0x14
constexpr quint8 unranked = 202;    // rank 0, pair 0x22
constexpr quint8 rank5 = 203;       // pair 0x33
constexpr quint8 rank2 = 204;       // pair 0x55
constexpr quint8 rank2Other = 205;  // pair 0x66
constexpr quint8 rank1 = 206;

using StateMap = QMap<quint16, quint8>;

// A console's symbols for the summary: units of the kinds given, one placed symbol each.
std::unique_ptr<PKUItem> symbols(quint16 key, const QList<quint16> &parts,
                                 const QList<quint16> &devices, const QList<quint16> &relays)
{
    // The key matches the console that the symbols are paired with in summaries. There is no
    // parent, so the caller's pointer owns the set.
    auto set = std::make_unique<PKUItem>(key, nullptr);
    // Gives each unit a list with one symbol byte. A unit listed twice would still get one entry,
    // because it is the map's key. The bytes used here are below 0x80, so they keep their value as
    // qint8.
    auto map = [](const QList<quint16> &units, quint8 symbolByte) {
        QMap<quint16, QList<qint8>> m;
        for (const quint16 unit : units)
            m.insert(unit, {qint8(symbolByte)});
        return m;
    };
    set->createItems(map(parts, 0x00), {}, unitPartition);
    set->createItems(map(devices, 0x70), {}, unitDevice);
    set->createItems(map(relays, 0x61), {}, unitRelay);
    return set;
}

} // namespace

class TestUnitLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void looksOfUnits_data();
    void looksOfUnits();
    void readerDisplayBytes_data();
    void readerDisplayBytes();
    void summaries_data();
    void summaries();
    void doubleClicksControlByState_data();
    void doubleClicksControlByState();

private:
    QTemporaryDir folder;
};

void TestUnitLook::initTestCase()
{
    // Loading has to come first, since the entries below replace what the dictionaries may hold
    // for the same codes.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    const QList<std::tuple<quint8, quint8, quint8, quint8>> entries = {
        {blinking, 1, 3, 0x41}, {steady, 0, 3, 0x14}, {unranked, 0, 0, 0x22},
        {rank5, 0, 5, 0x33},    {rank2, 0, 2, 0x55},  {rank2Other, 0, 2, 0x66},
        {rank1, 0, 1, 0x77}};
    for (const auto &[code, classBits, rank, pair] : entries) {
        EventClass[code] = classBits;
        // Rank 0 is expressed by having no entry, so an entry left by the dictionaries has to be
        // removed. This concerns the code unranked.
        if (rank)
            eventPriorities[code] = rank;
        else
            eventPriorities.remove(code);
        deviceTypeClasses[code] = pair;
    }
    // Code 152 stands in for a found device that has no code. Its own pair and class bit make that
    // visible: looksOfUnits expects 0x99 and blinking there.
    deviceTypeClasses[152] = 0x99;
    EventClass[152] = 1;
}

void TestUnitLook::looksOfUnits_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<StateMap>("zones");
    QTest::addColumn<StateMap>("relays");
    QTest::addColumn<StateMap>("exits");
    QTest::addColumn<StateMap>("parts");
    QTest::addColumn<StateMap>("devices");
    QTest::addColumn<QList<int>>("found");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("display");
    QTest::addColumn<bool>("blink");

    const StateMap none;
    const QList<int> noDevices;
    // The first number is the unit type: 0 zone, 1 relay, 3 partition, 4 device. A unit such as
    // 0x0301 has the device in its high byte and the number within it in the low byte.
    QTest::newRow("zone blinking") << 0 << 0x0301 << StateMap{{0x0301, blinking}} << none << none
                                   << none << none << noDevices << int(blinking) << 0x41 << true;
    QTest::newRow("zone steady") << 0 << 0x0301 << StateMap{{0x0301, steady}} << none << none
                                 << none << none << noDevices << int(steady) << 0x14 << false;
    // The state belongs to the neighbour 0x0301, so unit 0x0302 must fall back to code 0. The
    // expected byte is looked up at run time, after initTestCase has loaded the tables, because
    // code 0 is not overwritten there.
    QTest::newRow("zone without state") << 0 << 0x0302 << StateMap{{0x0301, blinking}} << none
                                        << none << none << none << noDevices << 0
                                        << int(deviceTypeClass(0)) << false;
    // Two maps feed one look: the raw byte 2 comes from relayStates, while 0x41 and the blinking
    // come from the code in exitStates.
    QTest::newRow("relay takes colour and blinking from its exit")
        << 1 << 0x0305 << none << StateMap{{0x0305, 2}} << StateMap{{0x0305, blinking}} << none
        << none << noDevices << 2 << 0x41 << true;
    QTest::newRow("relay raw byte is the relay's own")
        << 1 << 0x0305 << none << StateMap{{0x0305, 7}} << StateMap{{0x0305, steady}} << none
        << none << noDevices << 7 << 0x14 << false;
    // Partitions and devices report raw 0 even when they have a code; here the code 200 shows in
    // the pair 0x41 and the blinking alone.
    QTest::newRow("partition blinking") << 3 << 1 << none << none << none
                                        << StateMap{{1, blinking}} << none << noDevices << 0
                                        << 0x41 << true;
    QTest::newRow("found device with a code") << 4 << 3 << none << none << none << none
                                              << StateMap{{3, steady}} << QList<int>{3} << 0
                                              << 0x14 << false;
    QTest::newRow("found device without a code is 152")
        << 4 << 3 << none << none << none << none << none << QList<int>{3} << 0 << 0x99 << true;
    QTest::newRow("device not found is 0") << 4 << 3 << none << none << none << none
                                           << StateMap{{3, steady}} << noDevices << 0
                                           << int(deviceTypeClass(0)) << false;
}

void TestUnitLook::looksOfUnits()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(StateMap, zones);
    QFETCH(StateMap, relays);
    QFETCH(StateMap, exits);
    QFETCH(StateMap, parts);
    QFETCH(StateMap, devices);
    QFETCH(QList<int>, found);
    QFETCH(int, raw);
    QFETCH(int, display);
    QFETCH(bool, blink);

    // The console gets a pointer to link, so link is declared first and is destroyed after it.
    RecordingClientA link;
    auto pku = makePlanConsole(&link);
    QVERIFY(pku);
    pku->zoneStates = zones;
    pku->relayStates = relays;
    pku->exitStates = exits;
    pku->partStates = parts;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        pku->deviceStates.insert(quint8(it.key()), it.value());
    // An entry in liveDeviceTypes is what makes a device count as found. A code in deviceStates is
    // not enough, as the last row of the data shows.
    for (const int d : found)
        pku->liveDeviceTypes.insert(quint8(d), 2);

    const UnitLook look = unitLook(*pku, quint16(unit), unitType(type));
    QCOMPARE(int(look.raw), raw);
    QCOMPARE(int(look.display), display);
    QCOMPARE(look.blink, blink);
}

void TestUnitLook::readerDisplayBytes_data()
{
    QTest::addColumn<bool>("deviceFound");
    QTest::addColumn<int>("bits"); // -1: no entry
    QTest::addColumn<int>("display");
    // A missing device overrides the bits for the display byte, but the raw byte still has to be
    // 0x07.
    QTest::newRow("device not found, whatever the bits") << false << 0x07 << 0x88;
    QTest::newRow("no entry") << true << -1 << 0x44;
    QTest::newRow("bits 1 and 0") << true << 0x03 << 0x11;
    QTest::newRow("bits 1 and 2") << true << 0x06 << 0x16;
    QTest::newRow("bit 1 only") << true << 0x02 << 0x14;
    // 0x05 is binary 101, so bits 2 and 0 are set and bit 1 is clear. In the last row 0xF8 has its
    // three low bits clear and must look the same as a reader without an entry.
    QTest::newRow("bits 2 and 0") << true << 0x05 << 0x61;
    QTest::newRow("bit 2 only") << true << 0x04 << 0x66;
    QTest::newRow("bit 0 only") << true << 0x01 << 0x41;
    QTest::newRow("none of bits 0 to 2") << true << 0xF8 << 0x44;
}

void TestUnitLook::readerDisplayBytes()
{
    QFETCH(bool, deviceFound);
    QFETCH(int, bits);
    QFETCH(int, display);
    RecordingClientA link;
    auto pku = makePlanConsole(&link);
    if (deviceFound)
        pku->liveDeviceTypes.insert(4, 4);
    if (bits >= 0)
        pku->readerStates.insert(0x0401, quint8(bits));
    QCOMPARE(int(readerDisplayByte(*pku, 0x0401)), display);
    const UnitLook look = unitLook(*pku, 0x0401, unitReader);
    QCOMPARE(int(look.display), display);
    QCOMPARE(int(look.raw), bits < 0 ? 0 : bits);
    QVERIFY(!look.blink);
}

// Two consoles (keys 0x0102 and 0x0103) with partitions 1, 2, devices 3, 4 (found when they have
// a code) and relays 3/5 (configured) and 3/6 (on the plan but not in the device's relay list).
void TestUnitLook::summaries_data()
{
    QTest::addColumn<StateMap>("partsA");
    QTest::addColumn<StateMap>("partsB");
    QTest::addColumn<StateMap>("devicesA");
    QTest::addColumn<StateMap>("exitsA");
    QTest::addColumn<bool>("secondHeld");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("relays");
    QTest::addColumn<int>("scene");

    const StateMap none;
    // Both codes have rank 3, so rank cannot decide. The one from console 0x0102 is expected
    // because it comes before 0x0103.
    QTest::newRow("two partitions of one rank: the first in key order")
        << StateMap{{1, steady}} << StateMap{{1, blinking}} << none << none << true
        << int(steady) << 0 << 0 << int(steady);
    QTest::newRow("a partition code of rank 0 is never chosen")
        << StateMap{{1, unranked}, {2, rank5}} << none << none << none << true << int(rank5)
        << 0 << 0 << int(rank5);
    // Differs from partitions: device 3 with rank 0 is kept, although device 4 has a ranked code.
    // With no partition or relay state, the scene takes it over.
    QTest::newRow("a device code of rank 0 is chosen and blocks later devices")
        << none << none << StateMap{{3, unranked}, {4, rank1}} << none << true << 0
        << int(unranked) << 0 << int(unranked);
    // rank2 and rank2Other share a rank but are different codes, so the result shows which source
    // won the tie. The partition's rank 5 loses to rank 2 in the scene.
    QTest::newRow("parts rank 5, devices rank 2, relays rank 2: the devices'")
        << StateMap{{1, rank5}} << none << StateMap{{3, rank2}, {4, rank5}}
        << StateMap{{0x0305, rank2Other}} << true << int(rank5) << int(rank2)
        << int(rank2Other) << int(rank2);
    // Rank 1 would beat the partition's rank 5 if this relay were counted, so the scene value
    // proves that it was left out.
    QTest::newRow("a relay outside the relay list does not count")
        << StateMap{{1, rank5}} << none << none << StateMap{{0x0306, rank1}} << true
        << int(rank5) << 0 << 0 << int(rank5);
    QTest::newRow("a console the registry lacks adds nothing")
        << none << StateMap{{1, rank1}} << none << none << false << 0 << 0 << 0 << 0;
}

void TestUnitLook::summaries()
{
    QFETCH(StateMap, partsA);
    QFETCH(StateMap, partsB);
    QFETCH(StateMap, devicesA);
    QFETCH(StateMap, exitsA);
    QFETCH(bool, secondHeld);
    QFETCH(int, parts);
    QFETCH(int, devices);
    QFETCH(int, relays);
    QFETCH(int, scene);

    RecordingClientA link;
    auto a = makePlanConsole(&link, 0x0102);
    auto b = makePlanConsole(&link, 0x0103);
    a->partStates = partsA;
    b->partStates = partsB;
    for (auto it = devicesA.cbegin(); it != devicesA.cend(); ++it) {
        a->deviceStates.insert(quint8(it.key()), it.value());
        // Every device with a code is also entered as found, so these rows do not cover codes of
        // devices that were not found.
        a->liveDeviceTypes.insert(quint8(it.key()), 2);
    }
    a->exitStates = exitsA;
    auto symbolsA = symbols(0x0102, {1, 2}, {3, 4}, {0x0305, 0x0306});
    auto symbolsB = symbols(0x0103, {1, 2}, {}, {});
    // The list holds plain pointers, so the consoles and symbol sets above must outlive it. A null
    // console stands for one the registry lacks: its symbols are still there, and b has its
    // states, but none of them may show up.
    const QList<PlanConsole> consoles = {{a.get(), symbolsA.get()},
                                         {secondHeld ? b.get() : nullptr, symbolsB.get()}};

    const SummaryChoice p = partsSummary(consoles);
    const SummaryChoice d = devicesSummary(consoles);
    const SummaryChoice r = relaysSummary(consoles);
    QCOMPARE(int(p.state), parts);
    QCOMPARE(int(d.state), devices);
    QCOMPARE(int(r.state), relays);
    QCOMPARE(int(sceneSummary(p, d, r)), scene);
}

void TestUnitLook::doubleClicksControlByState_data()
{
    using Call = RecordingClientA::Call;
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("state"); // -1: none reported
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QList<Call>>("calls");

    QTest::newRow("zone 112 arms") << 0 << 0x0301 << 112 << 1
                                   << QList<Call>{{"controlSh", 2, {2}, {0x0301}, {}}};
    QTest::newRow("zone 109 arms") << 0 << 0x0301 << 109 << 1
                                   << QList<Call>{{"controlSh", 2, {2}, {0x0301}, {}}};
    QTest::newRow("zone 24 disarms") << 0 << 0x0301 << 24 << 1
                                     << QList<Call>{{"controlSh", 2, {0}, {0x0301}, {}}};
    // A partition is not commanded itself. The call names its zones, 0x0301 and 0x0302, which come
    // from the console that makePlanConsole sets up.
    QTest::newRow("partition 112 arms its zones")
        << 3 << 1 << 112 << 1 << QList<Call>{{"controlSh", 2, {2}, {0x0301, 0x0302}, {}}};
    // The console's relay state does not change between the three clicks, so the alternation 1, 2,
    // 1 has to come from the switchedOn set. The summaries leave this relay out, yet it can still
    // be controlled.
    QTest::newRow("relay in state 0 goes on, off, on")
        << 1 << 0x0306 << -1 << 3
        << QList<Call>{{"controlRelay", 2, {0x0306, 1, 0, 0, 0}, {}, {}},
                       {"controlRelay", 2, {0x0306, 2, 0, 0, 0}, {}, {}},
                       {"controlRelay", 2, {0x0306, 1, 0, 0, 0}, {}, {}}};
    QTest::newRow("relay in state 2 goes on") << 1 << 0x0306 << 2 << 1
                                              << QList<Call>{{"controlRelay", 2,
                                                              {0x0306, 1, 0, 0, 0}, {}, {}}};
    QTest::newRow("relay in another state goes off")
        << 1 << 0x0306 << 1 << 1 << QList<Call>{{"controlRelay", 2, {0x0306, 2, 0, 0, 0}, {}, {}}};
    QTest::newRow("reader gets program 0") << 2 << 0x0401 << -1 << 1
                                           << QList<Call>{{"controlReader", 2, {0x0401, 0}, {}, {}}};
    QTest::newRow("device gets nothing") << 4 << 3 << -1 << 1 << QList<Call>{};
}

void TestUnitLook::doubleClicksControlByState()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(int, state);
    QFETCH(int, clicks);
    QFETCH(QList<RecordingClientA::Call>, calls);
    RecordingClientA link;
    auto pku = makePlanConsole(&link);
    // The state goes into three maps under the same unit number, so the row works for whichever
    // type it names. With -1 the maps get no entry for it.
    if (state >= 0) {
        pku->zoneStates.insert(quint16(unit), quint8(state));
        pku->partStates.insert(quint16(unit), quint8(state));
        pku->relayStates.insert(quint16(unit), quint8(state));
    }
    // Lives outside the loop because it carries what earlier clicks switched on; a new set per
    // click would lose the alternation.
    QSet<quint32> switchedOn;
    for (int i = 0; i < clicks; ++i)
        doubleClickControl(*pku, planConsoleKey, quint16(unit), unitType(type), switchedOn);
    // Compares number, order and arguments of the calls, so an extra command fails the row too.
    // For a device the list must stay empty.
    QCOMPARE(link.calls, calls);
}

QTEST_MAIN(TestUnitLook)
#include "tst_unitlook.moc"
