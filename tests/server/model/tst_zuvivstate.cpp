/*
 * Drives a console object through its update calls and checks which states it stores, which
 * signals it emits and which read commands it queues. Tests start from makeConsole(), seed the
 * state maps directly, usually call an update with the queue locked, and compare maps and signal
 * spies afterwards. A changed zone, exit or device state is carried on to the partition it belongs
 * to, from there to the partition's groups, and to the device summary; a repeated value stops the
 * chain. Signals are held back until the queue is unlocked, so their counts are read after that.
 * Expected values rest on a small priority table that initTestCase() puts into global maps and
 * cleanupTestCase() takes out again.
 */
#include "server/journal/dictionaries.h"
#include "server/model/zuvivpku.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// State updates of the console object: how reported codes become device, zone, exit,
// partition, group and summary states, and which signals follow.
class TestZuvivState : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the first test function and cleanupTestCase() once after
    // the last, so the replaced global tables stay in force for the whole run.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name plus _data and runs the test once per row
    // of that table. Rename both together, or the test loses its rows and its QFETCH calls fail.
    void choosesDeviceStateByPriority_data();
    void choosesDeviceStateByPriority();
    void raisesSignalOncePerChange_data();
    void raisesSignalOncePerChange();
    void signalsWaitForTheQueueUnlock();
    void derivesPartitionState_data();
    void derivesPartitionState();
    void keepsGroupsWhenPartitionUnchanged();
    void sharesPartitionAndGroupEntry();
    void derivesDeviceSummary_data();
    void derivesDeviceSummary();
    void countsConsoleOnceIdentified();
    void derivesLowCodeFromZones_data();
    void derivesLowCodeFromZones();
    void deviceStateChangeSignalsRelaysWithoutExitState();
    void deviceReportQueuesFollowUpReads_data();
    void deviceReportQueuesFollowUpReads();
    void deviceReportRestoresRememberedStates();
    void zoneConfirmationKeptOnlyForRepeatOr23_data();
    void zoneConfirmationKeptOnlyForRepeatOr23();
    void devicePredicatesUseReportedTables();

private:
    std::unique_ptr<ZuvivPKU> makeConsole();
    // Copies of the global tables as they were before the run; they must be taken before the first
    // test writes to those tables.
    QMap<quint8, quint8> savedPriorities;
    QMap<quint8, quint8> savedAnalogKinds;
    QMap<quint8, quint16> savedExitBatch;
    QMap<quint8, quint16> savedExitSingle;
    QMap<quint8, quint16> savedRelayBatch;
};

using StateMap = QMap<quint16, quint8>;

namespace {

// Priorities the tests rely on (smaller = more important).
const QMap<quint8, quint8> testPriorities = {
    {3, 1},     // fire
    {20, 3},    // e.g. tamper
    {10, 5},    // e.g. power fault
    {24, 40},   // armed
    {25, 40},   // same rank as armed
    {109, 60},  // disarmed
    {152, 100}, // no state of its own
    {200, 120}, // quiet state
};

// Packs an element address into 16 bits: device in the high byte, unit in the low byte. el(1, 3)
// is 1 * 256 + 3 = 259, and the largest value, 255 * 256 + 255 = 65535, still fits.
constexpr quint16 el(quint8 device, quint8 unit)
{
    return quint16(device * 256 + unit);
}

// Reduces the queue to its command words, in queue order, so that a test can compare them with a
// plain list; the addressed elements are compared separately.
QList<quint32> words(const QList<PkuCommand> &queue)
{
    QList<quint32> result;
    for (const PkuCommand &c : queue)
        result << c.command;
    return result;
}

} // namespace

void TestZuvivState::initTestCase()
{
    // These maps are globals that the code under test shares. The other four are emptied below, so
    // that no entry from the program's own tables can influence an expected result.
    savedPriorities = eventPriorities;
    savedAnalogKinds = analogKindByType;
    savedExitBatch = shRequest2Versions;
    savedExitSingle = shRequest2SingleVersions;
    savedRelayBatch = batchRequestVersions;
    eventPriorities = testPriorities;
    analogKindByType.clear();
    shRequest2Versions.clear();
    shRequest2SingleVersions.clear();
    batchRequestVersions.clear();
}

void TestZuvivState::cleanupTestCase()
{
    eventPriorities = savedPriorities;
    analogKindByType = savedAnalogKinds;
    shRequest2Versions = savedExitBatch;
    shRequest2SingleVersions = savedExitSingle;
    batchRequestVersions = savedRelayBatch;
}

// Device 1: type 2, zones 1..6 (1-3 in partition 10, 4 in partition 11), exits 1..2
// (exit 1 in partition 10), relays 1..3 (relay 3 has no exit of its own).
// Device 2: type 14, zones 7 and 8. Device 3: type 48 (power supply), zones 1..3.
// Device 4: type 16 with readers 1, 2 and exits 1, 2. Device 5: type 9 with reader 1.
// Partition 10 also holds device 1; group 100 = partitions 10 and 11.
std::unique_ptr<ZuvivPKU> TestZuvivState::makeConsole()
{
    // The caller owns the console, and each test function or data row builds its own, so states
    // seeded in one cannot leak into another. No device has reported yet: tests that need a
    // present device add it to liveDeviceTypes themselves.
    auto pku = std::make_unique<ZuvivPKU>();
    pku->numPKU = 7;
    PkuConfig &c = pku->config;
    c.deviceTypes = {{1, 2}, {2, 14}, {3, 48}, {4, 16}, {5, 9}};
    c.deviceShs = {{1, {1, 2, 3, 4, 5, 6}}, {2, {7, 8}}, {3, {1, 2, 3}}, {5, {1, 2}}};
    c.deviceExits = {{1, {1, 2}}, {4, {1, 2}}};
    c.deviceRelays = {{1, {1, 2, 3}}};
    c.deviceReaders = {{4, {1, 2}}, {5, {1}}};
    // Zones left out here belong to no partition: 1.5, 1.6, 5.2 and those of devices 2 and 3.
    // Several rows below depend on that gap. Partition 12 holds zone 5.1 and is in no group.
    c.shPart = {{el(1, 1), 10}, {el(1, 2), 10}, {el(1, 3), 10}, {el(1, 4), 11}, {el(5, 1), 12}};
    c.exitPart = {{el(1, 1), 10}};
    c.devicePart = {{1, 10}};
    c.gpartParts = {{100, {10, 11}}};
    c.partDescriptions = {{10, "A"}, {11, "B"}, {12, "C"}};
    // Must come after the last change to the configuration; tests that edit the configuration
    // later call it again.
    PkuConfig::buildIndex(c);
    pku->resetState();
    // Drops signals and commands left over from the reset, so that spies and queue comparisons see
    // just what the test itself causes.
    pku->discardDeferredSignals();
    pku->commandQueue.clear();
    return pku;
}

void TestZuvivState::choosesDeviceStateByPriority_data()
{
    // The column type must match the streamed value exactly, which is why the rows wrap their
    // numbers in quint8(): a bare literal is an int and Qt Test rejects it at run time.
    QTest::addColumn<quint8>("low");
    QTest::addColumn<quint8>("high");
    QTest::addColumn<bool>("highRanked");
    QTest::addColumn<quint8>("expected");

    QTest::newRow("high code more important") << quint8(10) << quint8(20) << true << quint8(20);
    // A code missing from the priority table loses here to a ranked one: 10 has priority 5, 21 has
    // none, so 10 is chosen. Partitions treat unranked codes the other way round, see
    // derivesPartitionState_data().
    QTest::newRow("high code without priority") << quint8(10) << quint8(21) << false << quint8(10);
    QTest::newRow("neither ranked gives the high code")
        << quint8(11) << quint8(21) << false << quint8(21);
    QTest::newRow("low code more important") << quint8(3) << quint8(20) << true << quint8(3);
    QTest::newRow("equal codes") << quint8(10) << quint8(10) << true << quint8(10);
    // A high code of 0 means the pair carries the low code alone; 0 has no priority, so the ranked
    // 10 wins.
    QTest::newRow("low only") << quint8(10) << quint8(0) << false << quint8(10);
}

void TestZuvivState::choosesDeviceStateByPriority()
{
    QFETCH(quint8, low);
    QFETCH(quint8, high);
    QFETCH(quint8, expected);

    auto pku = makeConsole();
    pku->liveDeviceTypes.insert(1, 2);
    QSignalSpy stateSpy(pku.get(), &ZuvivState::signalUpdateDeviceState);

    pku->lockQueue();
    // Both codes travel in one word, the high one in the upper byte: 20 and 10 give 20 * 256 + 10
    // = 5130. The word is stored whole in deviceSupply, while deviceStates receives the single
    // code chosen from it.
    pku->updateDeviceState(1, quint16(high * 256 + low));
    pku->unlockQueue();
    QCOMPARE(pku->deviceStates.value(1), expected);
    QCOMPARE(pku->deviceSupply.value(1), quint16(high * 256 + low));
    QCOMPARE(pku->getDeviceByte(1, 1), high);
    QCOMPARE(pku->getDeviceByte(1, 0), low);
    QCOMPARE(stateSpy.count(), 1);
    QCOMPARE(stateSpy.at(0).at(0).value<ushort>(), ushort(7));
    QCOMPARE(stateSpy.at(0).at(1).value<uchar>(), uchar(1));

    // The same pair again changes nothing and says nothing.
    pku->lockQueue();
    pku->updateDeviceState(1, quint16(high * 256 + low));
    pku->unlockQueue();
    QCOMPARE(stateSpy.count(), 1);
}

void TestZuvivState::raisesSignalOncePerChange_data()
{
    QTest::addColumn<int>("update"); // 0 zone, 1 exit, 2 device pair, 3 partition recompute
    QTest::addColumn<quint16>("element");
    QTest::addColumn<quint8>("first");
    QTest::addColumn<quint8>("second");
    QTest::addColumn<int>("shSignals");
    QTest::addColumn<int>("exSignals");
    QTest::addColumn<int>("deviceSignals");
    QTest::addColumn<int>("partSignals");
    QTest::addColumn<int>("groupSignals");
    QTest::addColumn<int>("agregSignals");

    // Zone 1.1 (partition 10, group 100): armed, armed again, then fire.
    QTest::newRow("zone in partition")
        << 0 << el(1, 1) << quint8(24) << quint8(3) << 2 << 0 << 0 << 2 << 2 << 2;
    // Zone 1.5 has no partition: no partition or group signals.
    QTest::newRow("zone without partition")
        << 0 << el(1, 5) << quint8(24) << quint8(3) << 2 << 0 << 0 << 0 << 0 << 2;
    // The zone has no entry yet, so a reported 0 is a change although a lookup with a default
    // would also give 0. The summary stays at 200, since a zone without a partition and with state
    // 0 is no candidate; the later 24 changes it, hence two zone signals but one summary signal.
    QTest::newRow("first report of state 0")
        << 0 << el(1, 6) << quint8(0) << quint8(24) << 2 << 0 << 0 << 0 << 0 << 1;
    // 109 has priority 60 and beats the quiet 200 with 120, then 3 with priority 1 beats that.
    // Partition, group and summary therefore change twice, just like the exit.
    QTest::newRow("exit in partition")
        << 1 << el(1, 1) << quint8(109) << quint8(3) << 0 << 2 << 0 << 2 << 2 << 2;
    // Device 1 is in partition 10; relay 3 has no exit state and follows the device.
    QTest::newRow("device pair") << 2 << quint16(1) << quint8(10) << quint8(3) << 0 << 2 << 2 << 2
                                 << 2 << 2;
}

void TestZuvivState::raisesSignalOncePerChange()
{
    QFETCH(int, update);
    QFETCH(quint16, element);
    QFETCH(quint8, first);
    QFETCH(quint8, second);

    auto pku = makeConsole();
    pku->liveDeviceTypes.insert(1, 2);
    // Every other member of partition 10, group 100 and device 1's summary has a quiet state,
    // so the element under test decides them.
    pku->zoneStates = {{el(1, 1), 200}, {el(1, 2), 200}, {el(1, 3), 200}, {el(1, 4), 200}};
    // Zones 1.5 and 1.6 get no state above, which keeps them out of the summary and lets the row
    // for 1.6 test a first report.
    pku->exitStates = {{el(1, 1), 200}, {el(1, 2), 200}};
    pku->deviceSupply.insert(1, 200);
    pku->deviceStates.insert(1, 200);
    pku->deviceAgreg.insert(1, 200);
    // Partition 11 is the other member of group 100. Without an entry it would count as state 0,
    // which is unranked and would outrank the tested state, so the group would not follow it.
    pku->partStates.insert(11, 200);
    QSignalSpy sh(pku.get(), &ZuvivState::signalUpdateSh);
    QSignalSpy ex(pku.get(), &ZuvivState::signalUpdateEx);
    QSignalSpy dev(pku.get(), &ZuvivState::signalUpdateDeviceState);
    QSignalSpy part(pku.get(), &ZuvivState::signalUpdatePart);
    QSignalSpy group(pku.get(), &ZuvivState::signalUpdateGPart);
    QSignalSpy agreg(pku.get(), &ZuvivState::signalUpdateDeviceAgreg);

    auto apply = [&](quint8 state) {
        // The lock ends with each call, so the signals of one update are delivered before the next
        // update starts and before the spies are counted.
        ZuvivPKU::QueueLocker lock(pku.get());
        switch (update) {
        case 0:
            pku->updateShState(element, state);
            break;
        case 1:
            pku->updateExState(element, state);
            break;
        case 2:
            pku->updateDeviceState(quint8(element), state);
            break;
        }
    };
    // first, the same again, then a different state
    apply(first);
    // The repeat must add nothing to any count; the expected figures come from the first and third
    // calls.
    apply(first);
    apply(second);

    // QTEST compares the value with the column of that name in the current row, so the strings
    // here must match the addColumn() names.
    QTEST(int(sh.count()), "shSignals");
    QTEST(int(ex.count()), "exSignals");
    QTEST(int(dev.count()), "deviceSignals");
    QTEST(int(part.count()), "partSignals");
    QTEST(int(group.count()), "groupSignals");
    QTEST(int(agreg.count()), "agregSignals");
    // The first argument of these signals is the console number, 7 as set in makeConsole().
    for (const QSignalSpy *spy : {&sh, &ex, &dev, &part, &group, &agreg}) {
        for (const QList<QVariant> &args : *spy)
            QCOMPARE(args.at(0).value<ushort>(), ushort(7));
    }
    if (update == 0) {
        QCOMPARE(sh.at(0).at(1).value<ushort>(), element);
        QCOMPARE(pku->zoneStates.value(element), second);
    }
    if (part.count() > 0) {
        QCOMPARE(part.at(0).at(1).value<ushort>(), ushort(10));
        QCOMPARE(pku->partStates.value(10), second);
    }
    if (group.count() > 0) {
        // Groups keep their state in partStates too, under the group number, so partition and
        // group numbers share one key space.
        QCOMPARE(group.last().at(1).value<ushort>(), ushort(100));
        QCOMPARE(pku->partStates.value(100), second);
    }
}

void TestZuvivState::signalsWaitForTheQueueUnlock()
{
    auto pku = makeConsole();
    QSignalSpy sh(pku.get(), &ZuvivState::signalUpdateSh);
    pku->lockQueue();
    // Two different zones changed under one lock give two signals, and the checks below require
    // them in the order of the updates.
    pku->updateShState(el(1, 1), 24);
    pku->updateShState(el(1, 2), 24);
    QCOMPARE(sh.count(), 0);
    QVERIFY(pku->hasDeferredSignals());
    pku->unlockQueue();
    QCOMPARE(sh.count(), 2);
    QCOMPARE(sh.at(0).at(1).value<ushort>(), el(1, 1));
    QCOMPARE(sh.at(1).at(1).value<ushort>(), el(1, 2));
    QVERIFY(!pku->hasDeferredSignals());
}

void TestZuvivState::derivesPartitionState_data()
{
    QTest::addColumn<StateMap>("zones");
    QTest::addColumn<StateMap>("exits");
    QTest::addColumn<bool>("devicePresent");
    QTest::addColumn<int>("deviceState"); // -1: none
    QTest::addColumn<quint8>("expected");

    using Z = StateMap;
    // Partition 10 has five members: zones 1.1 to 1.3, exit 1.1 and device 1. A quiet exit and a
    // device state of 200 keep the last two out of the decision where a row is about zones.
    const Z quietExit{{el(1, 1), 200}};
    QTest::newRow("most important zone") << Z{{el(1, 1), 24}, {el(1, 2), 3}, {el(1, 3), 109}}
                                         << quietExit << true << 200 << quint8(3);
    // 25 and 24 share priority 40, so a later candidate needs a strictly smaller number to take
    // over. Zone 1.1 is looked at first and its 25 stays.
    QTest::newRow("earlier candidate wins on equal priority")
        << Z{{el(1, 1), 25}, {el(1, 2), 24}, {el(1, 3), 24}} << quietExit << true << 200
        << quint8(25);
    // Code 77 has no priority: it counts as the most important of all.
    QTest::newRow("unranked zone state wins") << Z{{el(1, 1), 3}, {el(1, 2), 77}, {el(1, 3), 24}}
                                              << quietExit << true << 200 << quint8(77);
    // Missing zone 1.1 counts as state 0, unranked, and comes first.
    QTest::newRow("missing zone counts as state 0 first")
        << Z{{el(1, 2), 3}} << quietExit << true << 200 << quint8(0);
    QTest::newRow("missing exit counts as state 0")
        << Z{{el(1, 1), 24}, {el(1, 2), 24}, {el(1, 3), 24}} << Z{} << true << 200 << quint8(0);
    QTest::newRow("exit counts") << Z{{el(1, 1), 24}, {el(1, 2), 24}, {el(1, 3), 24}}
                                 << Z{{el(1, 1), 3}} << true << 200 << quint8(3);
    // A device that has reported its type but no state enters as 152. Its priority 100 beats the
    // 120 of the quiet zones and exit, so it becomes the partition's state.
    QTest::newRow("present device without state counts 152")
        << Z{{el(1, 1), 200}, {el(1, 2), 200}, {el(1, 3), 200}} << quietExit << true << -1
        << quint8(152);
    QTest::newRow("absent device counts 0") << Z{{el(1, 1), 200}, {el(1, 2), 200}, {el(1, 3), 200}}
                                            << quietExit << false << -1 << quint8(0);
}

void TestZuvivState::derivesPartitionState()
{
    QFETCH(StateMap, zones);
    QFETCH(StateMap, exits);
    QFETCH(bool, devicePresent);
    QFETCH(int, deviceState);
    QFETCH(quint8, expected);

    auto pku = makeConsole();
    pku->zoneStates = zones;
    pku->exitStates = exits;
    if (devicePresent)
        pku->liveDeviceTypes.insert(1, 2);
    if (deviceState >= 0)
        pku->deviceStates.insert(1, quint8(deviceState));
    pku->partStates.insert(10, 250); // stale value, so every result is a change
    QSignalSpy part(pku.get(), &ZuvivState::signalUpdatePart);

    // The recompute is called directly, without an element update before it, so the result depends
    // on the seeded maps alone.
    pku->lockQueue();
    pku->updatePartStates(10);
    pku->unlockQueue();
    QCOMPARE(pku->partStates.value(10), expected);
    QCOMPARE(part.count(), 1);
}

void TestZuvivState::keepsGroupsWhenPartitionUnchanged()
{
    auto pku = makeConsole();
    pku->liveDeviceTypes.insert(1, 2);
    pku->deviceStates.insert(1, 200);
    // These members give 24 for partition 10, because 24 has priority 40 and the device's 200 has
    // 120. That equals the stored value, so the recompute finds no change.
    pku->zoneStates = {{el(1, 1), 24}, {el(1, 2), 24}, {el(1, 3), 24}};
    pku->exitStates = {{el(1, 1), 24}};
    pku->partStates.insert(10, 24);
    pku->partStates.insert(100, 99); // deliberately stale group entry
    QSignalSpy part(pku.get(), &ZuvivState::signalUpdatePart);
    QSignalSpy group(pku.get(), &ZuvivState::signalUpdateGPart);

    pku->lockQueue();
    pku->updatePartStates(10);
    pku->unlockQueue();
    QCOMPARE(part.count(), 0);
    QCOMPARE(group.count(), 0);
    // The wrong 99 surviving proves that groups are not recomputed when the partition's own result
    // stays the same. Code that writes partStates directly therefore leaves the groups behind.
    QCOMPARE(pku->partStates.value(100), quint8(99));

    // A change recomputes the group from its partitions (11 is missing: state 0, unranked).
    pku->lockQueue();
    // Zone 1.4 is the sole member of partition 11, which becomes 3. Group 100 then weighs
    // partition 10 with 24 (priority 40) against partition 11 with 3 (priority 1) and takes 3.
    pku->updateShState(el(1, 4), 3);
    pku->unlockQueue();
    QCOMPARE(pku->partStates.value(11), quint8(3));
    QCOMPARE(group.count(), 1);
    QCOMPARE(pku->partStates.value(100), quint8(3));
}

void TestZuvivState::sharesPartitionAndGroupEntry()
{
    auto pku = makeConsole();
    // Group 10 would be the same entry as partition 10.
    pku->config.gpartParts = {{10, {11}}};
    // The group table was replaced after makeConsole() had run this, so it is run again before the
    // update relies on the new group.
    PkuConfig::buildIndex(pku->config);
    pku->lockQueue();
    pku->updateShState(el(1, 4), 3); // partition 11 -> 3, group 10 -> 3
    pku->unlockQueue();
    QCOMPARE(pku->partStates.value(11), quint8(3));
    QCOMPARE(pku->partStates.value(10), quint8(3));
}

void TestZuvivState::derivesDeviceSummary_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<StateMap>("zones");
    QTest::addColumn<StateMap>("exits");
    QTest::addColumn<int>("deviceState"); // -1: none
    QTest::addColumn<quint8>("expected");

    using Z = StateMap;
    // Zones 1.1 to 1.4 are those of device 1 that have a partition. With the exits they form a
    // quiet background at priority 120, against which one differing member decides the summary.
    const Z quietZones{{el(1, 1), 200}, {el(1, 2), 200}, {el(1, 3), 200}, {el(1, 4), 200}};
    const Z quietExits{{el(1, 1), 200}, {el(1, 2), 200}};
    Z withZone5 = quietZones;
    withZone5.insert(el(1, 5), 24);
    QTest::newRow("absent device") << false << Z{{el(1, 1), 3}} << quietExits << 200 << quint8(0);
    // Zone 1.5 has no partition and no state: it is no candidate.
    QTest::newRow("quiet zone without partition skipped")
        << true << quietZones << quietExits << 109 << quint8(109);
    // Once zone 1.5 has a state it competes like the others: 24 with priority 40 beats the
    // device's 109 with 60.
    QTest::newRow("zone without partition counts once reported")
        << true << withZone5 << quietExits << 109 << quint8(24);
    // Zone 1.2 is in a partition but has no state, so it counts as 0. Being unranked, it outranks
    // even the 3 of zone 1.1, which has the best priority in the table.
    QTest::newRow("zone in partition without state counts 0")
        << true << Z{{el(1, 1), 3}} << quietExits << 109 << quint8(0);
    QTest::newRow("missing exit counts 0")
        << true << quietZones << Z{{el(1, 1), 200}} << 109 << quint8(0);
    QTest::newRow("device without state counts 152")
        << true << quietZones << quietExits << -1 << quint8(152);
}

void TestZuvivState::derivesDeviceSummary()
{
    QFETCH(bool, present);
    QFETCH(StateMap, zones);
    QFETCH(StateMap, exits);
    QFETCH(int, deviceState);
    QFETCH(quint8, expected);

    auto pku = makeConsole();
    if (present)
        pku->liveDeviceTypes.insert(1, 2);
    pku->zoneStates = zones;
    pku->exitStates = exits;
    if (deviceState >= 0)
        pku->deviceStates.insert(1, quint8(deviceState));
    // No row expects 250, so the first recompute below is a change in each of them, including the
    // rows that expect 0.
    pku->deviceAgreg.insert(1, 250);
    QSignalSpy agreg(pku.get(), &ZuvivState::signalUpdateDeviceAgreg);
    pku->lockQueue();
    pku->updateDeviceAgreg(1);
    // The second call finds the value already stored and must stay silent, which the count of one
    // signal checks.
    pku->updateDeviceAgreg(1);
    pku->unlockQueue();
    QCOMPARE(pku->deviceAgreg.value(1), expected);
    QCOMPARE(agreg.count(), 1);
}

void TestZuvivState::countsConsoleOnceIdentified()
{
    auto pku = makeConsole();
    // Device number 0 stands for the console itself. It is placed in partition 12 beside zone 5.1,
    // whose quiet 200 leaves the decision to the console.
    pku->config.devicePart.insert(0, 12);
    PkuConfig::buildIndex(pku->config);
    pku->zoneStates.insert(el(5, 1), 200);
    pku->partStates.insert(12, 250);

    // Held to the end of the test; that is fine because the checks read the stored states and not
    // signals.
    ZuvivPKU::QueueLocker lock(pku.get());
    pku->updatePartStates(12);
    QCOMPARE(pku->partStates.value(12), quint8(0)); // console not identified yet
    // A reported version marks the console as present. Before that it counts as 0; now, without a
    // state of its own, it counts as 152, and that beats the zone's 200.
    pku->liveVersion = 300;
    pku->updatePartStates(12);
    QCOMPARE(pku->partStates.value(12), quint8(152));
    pku->deviceStates.insert(0, 24);
    pku->updatePartStates(12);
    QCOMPARE(pku->partStates.value(12), quint8(24));
}

void TestZuvivState::derivesLowCodeFromZones_data()
{
    QTest::addColumn<quint8>("device");
    QTest::addColumn<StateMap>("zones");
    QTest::addColumn<quint8>("expectedLow");

    using Z = StateMap;
    // Type 14: zone 8 wins only with a priority smaller than zone 7's.
    QTest::newRow("type 14, zone 8 more important")
        << quint8(2) << Z{{el(2, 7), 24}, {el(2, 8), 3}} << quint8(3);
    // 77 has no priority, so it cannot displace zone 7's 24. The next row swaps the two and still
    // gets 24: for this low code a ranked zone beats an unranked one, unlike in partitions.
    QTest::newRow("type 14, zone 8 unranked")
        << quint8(2) << Z{{el(2, 7), 24}, {el(2, 8), 77}} << quint8(24);
    QTest::newRow("type 14, zone 7 unranked")
        << quint8(2) << Z{{el(2, 7), 77}, {el(2, 8), 24}} << quint8(24);
    // Power supply: most important ranked zone; unranked zones are no candidates.
    QTest::newRow("power supply") << quint8(3) << Z{{el(3, 1), 109}, {el(3, 2), 77}, {el(3, 3), 24}}
                                  << quint8(24);
    // With no ranked candidate the low code becomes 0, not the 1 it was seeded with, so the old
    // code does not linger.
    QTest::newRow("power supply, nothing ranked") << quint8(3) << Z{{el(3, 1), 77}} << quint8(0);
}

void TestZuvivState::derivesLowCodeFromZones()
{
    QFETCH(quint8, device);
    QFETCH(StateMap, zones);
    QFETCH(quint8, expectedLow);

    auto pku = makeConsole();
    pku->liveDeviceTypes.insert(device, pku->config.deviceTypes.value(device));
    // The stored word starts as 20 * 256 + 1 = 5121. A low code of 3 taken from the zones must
    // turn it into 5123, leaving the upper byte alone.
    pku->deviceSupply.insert(device, quint16(20 * 256 + 1)); // high code 20 stays
    pku->lockQueue();
    // Zones are reported in ascending address order, and the low code is checked after the last
    // one, when the zones of the row are known.
    for (auto it = zones.cbegin(); it != zones.cend(); ++it)
        pku->updateShState(it.key(), it.value());
    pku->unlockQueue();
    QCOMPARE(pku->getDeviceByte(device, 0), expectedLow);
    QCOMPARE(pku->getDeviceByte(device, 1), quint8(20));
}

void TestZuvivState::deviceStateChangeSignalsRelaysWithoutExitState()
{
    auto pku = makeConsole();
    pku->liveDeviceTypes.insert(1, 2);
    QSignalSpy ex(pku.get(), &ZuvivState::signalUpdateEx);
    pku->lockQueue();
    pku->updateDeviceState(1, 3);
    pku->unlockQueue();
    // Device 1 has three relays, but relays 1 and 2 are also exits with states of their own. Relay
    // 3 shows the device's state, so it alone is signalled.
    QCOMPARE(ex.count(), 1);
    QCOMPARE(ex.at(0).at(1).value<ushort>(), el(1, 3));
}

void TestZuvivState::deviceReportQueuesFollowUpReads_data()
{
    QTest::addColumn<quint8>("device");
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<bool>("onlyShInPart");
    QTest::addColumn<QList<quint32>>("expectedWords");
    QTest::addColumn<QList<quint16>>("expectedElements");
    QTest::addColumn<QList<quint16>>("readerSignals");

    using W = QList<quint32>;
    using E = QList<quint16>;
    // W(6, 0x0919) with round brackets is six copies of the word; braces would make a list of the
    // two numbers. Zones 1.5 and 1.6 are read although they have no partition and the setting is
    // on.
    QTest::newRow("power supply type 48 not as configured")
        << quint8(1) << quint8(48) << quint16(100) << true << W(6, 0x0919)
        << E{el(1, 1), el(1, 2), el(1, 3), el(1, 4), el(1, 5), el(1, 6)} << E{};
    QTest::newRow("other type not as configured")
        << quint8(1) << quint8(9) << quint16(200) << true << W{} << E{} << E{};
    // Type 9 with "onlyShInPart": only zone 1 of device 5 has a partition.
    QTest::newRow("type 9 reads zones in partitions only")
        << quint8(5) << quint8(9) << quint16(100) << true << W{0x0919} << E{el(5, 1)}
        << E{el(5, 1)};
    QTest::newRow("type 9 reads every zone without the setting")
        << quint8(5) << quint8(9) << quint16(100) << false << W{0x0919, 0x0919}
        << E{el(5, 1), el(5, 2)} << E{el(5, 1)};
    // Neither zone 2.7 nor 2.8 has a partition, yet both are read with the setting on: it does not
    // limit this type as it limits type 9.
    QTest::newRow("type 14 reads every zone") << quint8(2) << quint8(14) << quint16(100) << true
                                              << W{0x0919, 0x0919} << E{el(2, 7), el(2, 8)} << E{};
    // Reads are queued per reader with another command word. Unlike type 9, this type raises no
    // reader signal at this point.
    QTest::newRow("type 16 reads its readers") << quint8(4) << quint8(16) << quint16(100) << true
                                               << W{0x0947, 0x0947} << E{el(4, 1), el(4, 2)} << E{};
}

void TestZuvivState::deviceReportQueuesFollowUpReads()
{
    QFETCH(quint8, device);
    QFETCH(quint8, type);
    QFETCH(quint16, version);
    QFETCH(bool, onlyShInPart);
    QFETCH(QList<quint32>, expectedWords);
    QFETCH(QList<quint16>, expectedElements);
    QFETCH(QList<quint16>, readerSignals);

    auto pku = makeConsole();
    pku->onlyShInPart = onlyShInPart;
    QSignalSpy list(pku.get(), &ZuvivState::signalUpdateDeviceList);
    QSignalSpy rd(pku.get(), &ZuvivState::signalUpdateRd);

    pku->lockQueue();
    pku->updateStates(device, type, version);
    pku->unlockQueue();

    QCOMPARE(pku->liveDeviceTypes.value(device), type);
    QCOMPARE(pku->liveDeviceVersions.value(device), version);
    QCOMPARE(list.count(), 1);
    QCOMPARE(words(pku->commandQueue), expectedWords);
    QList<quint16> elements;
    // Words and elements are collected in the same queue order, so together the two comparisons
    // pin down which command goes to which address.
    for (const PkuCommand &c : std::as_const(pku->commandQueue))
        elements << c.element;
    QCOMPARE(elements, expectedElements);
    QList<quint16> signalled;
    for (const QList<QVariant> &args : std::as_const(rd))
        signalled << args.at(1).value<ushort>();
    QCOMPARE(signalled, readerSignals);
}

void TestZuvivState::deviceReportRestoresRememberedStates()
{
    auto pku = makeConsole();
    // Device 1 has just a remembered high code and device 4 just a low one; the missing half is
    // taken as 0. The stored words become 20 * 256 = 5120 and 10.
    pku->rememberedHigh.insert(1, 20);
    pku->rememberedLow.insert(4, 10);
    pku->rememberedExits = {{el(4, 1), 24}, {el(4, 2), 109}, {el(1, 1), 3}};
    QSignalSpy ex(pku.get(), &ZuvivState::signalUpdateEx);

    pku->lockQueue();
    pku->updateStates(1, 2, 100);
    pku->updateStates(4, 16, 100);
    pku->unlockQueue();

    QCOMPARE(pku->deviceSupply.value(1), quint16(20 * 256));
    QCOMPARE(pku->deviceStates.value(1), quint8(20));
    QCOMPARE(pku->deviceSupply.value(4), quint16(10));
    // Remembered exits come back for readers' devices only.
    QCOMPARE(pku->exitStates.value(el(4, 1)), quint8(24));
    QCOMPARE(pku->exitStates.value(el(4, 2)), quint8(109));
    QVERIFY(!pku->exitStates.contains(el(1, 1)));

    // Power supplies and type 14 take no remembered codes.
    pku->rememberedHigh.insert(3, 20);
    pku->lockQueue();
    pku->updateStates(3, 48, 100);
    pku->unlockQueue();
    // The key must be absent altogether: value() would return 0 for a missing entry and could not
    // tell it from a stored 0.
    QVERIFY(!pku->deviceSupply.contains(3));
}

void TestZuvivState::zoneConfirmationKeptOnlyForRepeatOr23_data()
{
    QTest::addColumn<int>("stored"); // -1: no entry
    QTest::addColumn<quint8>("state");
    QTest::addColumn<bool>("kept");

    QTest::newRow("new state") << 24 << quint8(109) << false;
    QTest::newRow("first state") << -1 << quint8(24) << false;
    QTest::newRow("same state") << 24 << quint8(24) << true;
    QTest::newRow("state 23") << 24 << quint8(23) << true;
}

void TestZuvivState::zoneConfirmationKeptOnlyForRepeatOr23()
{
    QFETCH(int, stored);
    QFETCH(quint8, state);
    QFETCH(bool, kept);

    auto pku = makeConsole();
    if (stored >= 0)
        pku->zoneStates.insert(el(1, 1), quint8(stored));
    // The second entry is a control: a state for zone 1.1 must leave the watch on zone 1.2 in
    // place.
    pku->zoneControlWatch.insert(el(1, 1), 3);
    pku->zoneControlWatch.insert(el(1, 2), 3);
    // The new state is compared with the one in zoneStates, and a difference other than 23 drops
    // the watch. The comparison needs the old state still stored, or a new state would look like a
    // repeat.
    pku->rememberState(el(1, 1), state);
    QCOMPARE(pku->zoneControlWatch.contains(el(1, 1)), kept);
    QVERIFY(pku->zoneControlWatch.contains(el(1, 2)));
}

void TestZuvivState::devicePredicatesUseReportedTables()
{
    auto pku = makeConsole();
    // Configured type decides until the device reports.
    QVERIFY(pku->isDeviceRip(3));
    QVERIFY(pku->isDeviceType14(2));
    QVERIFY(!pku->isDeviceRip(9));
    // A reported type overrides the configured one: device 3 is configured as 48, but once it
    // reports 2 it is no longer treated as a power supply.
    pku->liveDeviceTypes.insert(3, 2);
    QVERIFY(!pku->isDeviceRip(3));

    pku->liveDeviceTypes.insert(6, 14);
    // For type 14 the limit lies at 400 and is exclusive: 399 counts as low, 400 does not.
    pku->liveDeviceVersions.insert(6, 399);
    QVERIFY(pku->isDeviceVersionLow(6));
    pku->liveDeviceVersions.insert(6, 400);
    QVERIFY(!pku->isDeviceVersionLow(6));

    // A type without a firmwareNewTable entry is new only at 65535.
    pku->liveDeviceTypes.insert(7, 77);
    pku->liveDeviceVersions.insert(7, 65534);
    QVERIFY(!pku->isDeviceVersionNew(7));
    pku->liveDeviceVersions.insert(7, 65535);
    QVERIFY(pku->isDeviceVersionNew(7));
    QVERIFY(!pku->isDeviceVersionNew(8)); // nothing reported
    // A device without a stored code pair reads as 0, so this result alone cannot tell "no report"
    // from a reported 0.
    QCOMPARE(pku->getDeviceByte(8, 1), quint8(0));
}

// Supplies main() with a core application and no GUI. The .moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestZuvivState)
#include "tst_zuvivstate.moc"
