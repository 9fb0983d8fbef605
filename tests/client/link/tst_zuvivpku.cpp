/*
 * Exercises one console object, ZuvivPKU, from both sides: commands going out through a recording
 * link, and reported states coming in and turning into tables, texts, display bytes and signals.
 * Most tests parse one shared fixture with load(), and several replay a fresh connection with
 * bringUp() before checking the tables or the ordered entries of a SignalLog. Expected codes
 * follow from small priority, text and colour tables that initTestCase() puts into the global
 * dictionaries before the first test and cleanupTestCase() takes out again. Between tests, init()
 * supplies a new program folder and an empty link, so notes files, recorded calls and rights don't
 * carry over.
 */
#include "client/link/zuvivpku.h"

#include "../support/recordingclienta.h"

#include "client/link/zuvivstatic.h"
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/notesfile.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Call = RecordingClientA::Call;
using Action = std::function<void(ZuvivPKU &)>;
// addColumn and QFETCH move values through QVariant, so the function type needs a metatype. The
// macro has to stand at global scope, ahead of the test functions that use it.
Q_DECLARE_METATYPE(Action)

namespace {

// The two bytes show up separately in the expectations: recorded calls carry 7 alone, while the
// notes path and the text of device 0 use both 2 and 7.
constexpr quint16 consoleKey = 0x0207; // server 2, console 7

constexpr quint16 el(quint8 device, quint8 unit)
{
    // The device takes the high byte and the unit the low one, so el(1, 2) is 1 * 256 + 2 = 258
    // and el(2, 7) is 519. These are the numbers seen in log entries such as "ex 258" and "sh
    // 519".
    return quint16(device * 256 + unit);
}

// Priorities (smaller = more urgent), texts and display bytes the tests rely on.
const QMap<quint8, quint8> testPriorities = {
    {3, 1}, {20, 3}, {10, 5}, {24, 40}, {109, 60}, {152, 100}, {200, 120},
};
// Codes 109 and 200 are absent here but have an event name, and 24 stands in both tables with
// different wording, so a test can tell which table answered. Codes 3, 10 and 20 are in neither
// and have to give an empty text.
const QMap<quint8, QString> testStateTexts = {{0, "Нет связи"}, {24, "Взят"}, {152, "Норма"}};
const QMap<quint8, QString> testEventNames = {{24, "Взятие"}, {109, "Снят"}, {200, "Событие"}};
// Codes 3 and 10 have a priority but no entry here; the tests expect display byte 0 for them.
const QMap<quint8, quint8> testColours = {{0, 0x9A}, {24, 0x45}, {109, 0xA4}, {152, 0x5B}};
const QMap<quint16, QString> testRelayNames = {{1, "Включено"}, {2, "Выключено"}, {3, "Мигает"}};

// Console 7 of server 2:
//   device 1, type 2: zones 1, 2 (partition 10) and 3 (partition 11), exit 1 (partition 10),
//     relays 1 (also an exit) and 2 (no exit of its own); itself in partition 10;
//   device 2, type 14: zones 7 and 8 outside partitions;
//   device 3, type 48 (a power supply): zones 1 and 2 outside partitions; in partition 12,
//     with the console itself (device 0);
//   device 4, type 255; device 5, type 60 without a name; partition group 100 = 10 and 11.
ConsoleFixture fixture()
{
    // The number has to match the low byte of consoleKey, because recorded calls and the rights
    // maps are looked up by it.
    ConsoleFixture f(7);
    f.version(205).description("Пульт охраны");
    // Zones 1 and 2 share partition 10 while zone 3 is alone in 11, so a change of zone 3 reaches
    // partition 11 and group 100 but leaves partition 10 silent.
    f.device(1, 2, 210, "Сигнал-20П", 10)
        .zone(1, 1, "Дверь", 10)
        .zone(1, 2, "Окно", 10)
        .zone(1, 3, "Склад", 11)
        .exit(1, 1, 10)
        .relay(1, 1, "Сирена")
        .relay(1, 2, "Табло");
    f.device(2, 14, 400).zone(2, 7).zone(2, 8);
    f.device(3, 48, 100, "РИП", 12).zone(3, 1).zone(3, 2);
    f.device(4, 255, 0).device(5, 60, 201);
    f.reader(1, 1, "Вход");
    f.partition(10, "Склад").partition(11, "Офис").partition(12, "Питание");
    f.partition(14, ""); // an empty text of the first table still wins
    f.partitionGroup(100, {10, 11});
    // Partitions 11 and 14 have a text in both tables and 13 in this one alone, which makes the
    // lookup order visible.
    f.config.partDescriptionsExtra = {{11, "Офис второй"}, {13, "Запасной"}, {14, "Не он"}};
    // Device 0 is the console itself. This entry is why identifying the console is enough to
    // involve partition 12.
    f.config.devicePart.insert(0, 12);
    f.config.deviceTypeNames = {{2, "Сигнал-20П"}, {14, "С2000-КДЛ"}, {48, "РИП-12"}};
    // Zone el(3, 2) has no type at all, which must not count as a fire zone. Types 2, 6, 7 and 10
    // are expected to count, 1 and 11 are not.
    f.config.shFireTest = {{el(1, 1), 2}, {el(1, 2), 1},  {el(1, 3), 6},
                           {el(2, 7), 7}, {el(2, 8), 10}, {el(3, 1), 11}};
    return f;
}

// Records every state signal of a console as "<kind> <element>" in emission order.
class SignalLog
{
public:
    // The connected lambdas hold the address of this log, so it must neither move nor die while
    // the console can still emit. Declaring it after the console in a test is fine as long as
    // nothing is signalled once it is gone.
    explicit SignalLog(ZuvivPKU &pku)
    {
        // A wrong key is counted rather than dropped: the entry is still recorded, so the order
        // check and the key check fail independently.
        const auto add = [this](ushort key, const QString &entry) {
            if (key != consoleKey)
                wrongKeys++;
            entries << entry;
        };
        // With the console as context object and one thread, the slots run inside the emit itself.
        // That makes the order of entries the order of emission, and the connections end with the
        // console.
        QObject::connect(&pku, &ZuvivState::signalUpdateDeviceList, &pku,
                         [add](ushort k) { add(k, "list"); });
        QObject::connect(&pku, &ZuvivState::signalUpdateDeviceState, &pku,
                         [add](ushort k, uchar d) { add(k, QString("device %1").arg(d)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateDeviceAgreg, &pku,
                         [add](ushort k, uchar d) { add(k, QString("agreg %1").arg(d)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateRd, &pku,
                         [add](ushort k, ushort e) { add(k, QString("rd %1").arg(e)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateRl, &pku,
                         [add](ushort k, ushort e) { add(k, QString("rl %1").arg(e)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateEx, &pku,
                         [add](ushort k, ushort e) { add(k, QString("ex %1").arg(e)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateSh, &pku,
                         [add](ushort k, ushort e) { add(k, QString("sh %1").arg(e)); });
        QObject::connect(&pku, &ZuvivState::signalUpdatePart, &pku,
                         [add](ushort k, ushort e) { add(k, QString("part %1").arg(e)); });
        QObject::connect(&pku, &ZuvivState::signalUpdateGPart, &pku,
                         [add](ushort k, ushort e) { add(k, QString("gpart %1").arg(e)); });
    }

    QStringList take()
    {
        QStringList taken;
        // Swapping with an empty list hands over the entries and clears the log in one step, so
        // each comparison covers just the signals since the previous take().
        taken.swap(entries);
        return taken;
    }

    QStringList entries;
    // Comparing this with 0 at the end of a test shows that the signals logged so far carried
    // consoleKey.
    int wrongKeys = 0;
};

// A console whose own controlSh and controlPart leave a trace before doing their work.
class TracedPKU : public ZuvivPKU
{
public:
    // A trace entry appears only when a call is dispatched through the virtual method. A method
    // that talks to the link directly leaves none, which is how the two roads are told apart.
    void controlSh(const QSet<quint16> &zones, quint8 command) override
    {
        trace << "controlSh";
        ZuvivPKU::controlSh(zones, command);
    }
    void controlPart(const QSet<quint16> &parts, quint8 command) override
    {
        trace << "controlPart";
        ZuvivPKU::controlPart(parts, command);
    }
    QStringList trace;
};

} // namespace

// QtTest runs the private slots in declaration order, filling the rows from the slot of the same
// name ending in _data first. For a test with rows, init() and cleanup() run around each row.
class TestZuvivPKU : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Consoles receive a pointer to this member. init() assigns a new value to it instead of
    // replacing the object, so the address stays the same for the whole run.
    RecordingClientA link;
    QMap<quint8, quint8> savedPriorities;
    QMap<quint8, QString> savedStateTexts;
    QMap<quint8, QString> savedEventNames;
    QMap<quint8, quint8> savedColours;
    QMap<quint16, QString> savedRelayNames;

    // A console read from the fixture's configuration payload, keyed and linked.
    void load(ZuvivPKU &pku, quint16 key = consoleKey)
    {
        // The fixture travels through its serialised form instead of being copied into config, so
        // the tests built on load() also depend on the payload reader. Key and link are set by
        // hand afterwards.
        QVERIFY(pku.readConfigPayload(fixture().configPayload()));
        pku.numPKU = key;
        pku.client = &link;
    }

    // The replies of a fresh connection, in the order the link asks for them.
    static void bringUp(ZuvivPKU &pku)
    {
        // The device list comes first, so the console is identified and the devices count as found
        // before their words, exits and zones arrive.
        pku.setDeviceList(205, {{1, 2}, {2, 14}, {3, 48}}, {{1, 210}, {2, 400}, {3, 100}});
        // The word holds two codes: 0x6D is 109 and 0x18 is 24. Priority 40 is more urgent than
        // 60, so the device's state becomes 24.
        pku.setDeviceStates({{1, 0x6D18}});
        pku.setExStates({{el(1, 1), 109}});
        // Partition 10 gets 24 and partition 11 gets 109, so group 100 becomes 24 (40 against 60).
        // Device 2 is summarised as 10, since 5 beats 120, and device 3 as 20, since 3 beats 120.
        pku.setShStates({{el(1, 1), 24},
                         {el(1, 2), 24},
                         {el(1, 3), 109},
                         {el(2, 7), 200},
                         {el(2, 8), 10},
                         {el(3, 1), 200},
                         {el(3, 2), 20}});
    }

private slots:
    void initTestCase()
    {
        // The dictionaries are globals, so their contents have to be saved before the test tables
        // overwrite them; the other way round, cleanupTestCase() would restore test data.
        savedPriorities = eventPriorities;
        savedStateTexts = stateDescriptions;
        savedEventNames = eventNames;
        savedColours = deviceTypeClasses;
        savedRelayNames = relayProgramNames;
        eventPriorities = testPriorities;
        stateDescriptions = testStateTexts;
        eventNames = testEventNames;
        deviceTypeClasses = testColours;
        relayProgramNames = testRelayNames;
        bindata::initTypeVersions();
    }

    void cleanupTestCase()
    {
        eventPriorities = savedPriorities;
        stateDescriptions = savedStateTexts;
        eventNames = savedEventNames;
        deviceTypeClasses = savedColours;
        relayProgramNames = savedRelayNames;
    }

    void init()
    {
        // Assigning a new directory also deletes the one held before, if there still is one.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Note paths are built below the program folder, so this has to point at the temporary
        // directory before a test saves anything.
        setProgramFolder(dir->path());
        // Drops recorded calls and granted rights. Without it, a relay or zone right from one row
        // would still be in force in the next.
        link = RecordingClientA();
    }

    void cleanup() { dir.reset(); }

    void controlReachesTheLinkUnchanged_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<Call>("expected");
        // The largest 16-bit value and one above 255 show that the timing arguments are not
        // narrowed on the way. An expected call lists the method, the console number, the plain
        // numbers, the element set and the text.
        QTest::newRow("relay with full-range timing")
            << Action([](ZuvivPKU &p) { p.controlRelay(el(1, 2), 3, 0xF0, 0xFFFF, 300); })
            << Call{"controlRelay", 7, {el(1, 2), 3, 0xF0, 0xFFFF, 300}, {}, {}};
        QTest::newRow("reader") << Action([](ZuvivPKU &p) { p.controlReader(el(1, 1), 5); })
                                << Call{"controlReader", 7, {el(1, 1), 5}, {}, {}};
        // el(9, 9) is not in the fixture. It is sent all the same, so zones are not filtered
        // against the configuration.
        QTest::newRow("zones, unknown ones included") << Action([](ZuvivPKU &p) {
            p.controlSh({el(1, 1), el(9, 9)}, 2);
        }) << Call{"controlSh", 7, {2}, {el(1, 1), el(9, 9)}, {}};
        QTest::newRow("one zone") << Action([](ZuvivPKU &p) { p.controlShOne(5, 2); })
                                  << Call{"controlSh", 7, {2}, {5}, {}};
        // Both partitions are merged into a single call: zones 257 and 258 come from partition 10
        // and 259 from partition 11.
        QTest::newRow("partitions into their zones") << Action([](ZuvivPKU &p) {
            p.controlPart({10, 11}, 0);
        }) << Call{"controlSh", 7, {0}, {el(1, 1), el(1, 2), el(1, 3)}, {}};
        // Partition 12 holds devices but no zones, and 99 does not exist. The call still goes out
        // with an empty zone set, so the link and not the console has to cope with it.
        QTest::newRow("partition without zones: an empty set") << Action([](ZuvivPKU &p) {
            p.controlPart({12, 99}, 2);
        }) << Call{"controlSh", 7, {2}, {}, {}};
        QTest::newRow("no partition at all: an empty set")
            << Action([](ZuvivPKU &p) { p.controlPart({}, 2); })
            << Call{"controlSh", 7, {2}, {}, {}};
        QTest::newRow("one partition") << Action([](ZuvivPKU &p) { p.controlPartOne(11, 2); })
                                       << Call{"controlSh", 7, {2}, {el(1, 3)}, {}};
        QTest::newRow("beep") << Action([](ZuvivPKU &p) { p.sendDeviceBeep(3, 4); })
                              << Call{"sendDeviceBeep", 7, {3, 4}, {}, {}};
        QTest::newRow("text") << Action([](ZuvivPKU &p) { p.sendDeviceText(3, "Тревога"); })
                              << Call{"sendDeviceText", 7, {3}, {}, "Тревога"};
        QTest::newRow("analog history")
            << Action([](ZuvivPKU &p) { p.requestADCHistory(el(3, 1)); })
            << Call{"requestADCHistory", 7, {el(3, 1)}, {}, {}};
        QTest::newRow("analog values") << Action([](ZuvivPKU &p) {
            p.requestADC({el(3, 1), el(3, 2)}, 10);
        }) << Call{"requestADC", 7, {10}, {el(3, 1), el(3, 2)}, {}};
    }

    void controlReachesTheLinkUnchanged()
    {
        QFETCH(Action, action);
        QFETCH(Call, expected);
        ZuvivPKU pku;
        load(pku);
        action(pku);
        // Comparing the whole list also proves that the action caused exactly one call.
        QCOMPARE(link.calls, QList<Call>{expected});
    }

    // Calling the other data slot fills this test's own table with the same rows. The expected
    // column is simply not fetched here.
    void controlSendsNothingWithoutLink_data() { controlReachesTheLinkUnchanged_data(); }

    void controlSendsNothingWithoutLink()
    {
        QFETCH(Action, action);
        ZuvivPKU pku;
        load(pku);
        // load() has just attached the link, so it has to be removed after it. Each command must
        // then do nothing instead of following a null pointer.
        pku.client = nullptr;
        action(pku);
        QVERIFY(link.calls.isEmpty());
    }

    void singleFormsTakeTheirRoads()
    {
        TracedPKU pku;
        load(pku);
        // The link does receive controlSh, as the last comparison shows, yet the trace stays
        // empty: the single-zone form does not go through the virtual controlSh.
        pku.controlShOne(el(1, 1), 2);
        QCOMPARE(pku.trace, QStringList());
        // The single-partition form does use the virtual methods, first controlPart and from there
        // controlSh, so an override of either takes effect.
        pku.controlPartOne(10, 0);
        QCOMPARE(pku.trace, QStringList({"controlPart", "controlSh"}));
        QCOMPARE(link.calls, QList<Call>({{"controlSh", 7, {2}, {el(1, 1)}, {}},
                                          {"controlSh", 7, {0}, {el(1, 1), el(1, 2)}, {}}}));
    }

    void repliesFillTablesAndSignalInOrder()
    {
        ZuvivPKU pku;
        load(pku);
        SignalLog log(pku);

        pku.setDeviceList(205, {{1, 2}, {2, 14}, {3, 48}}, {{1, 210}, {2, 400}, {3, 100}});
        QCOMPARE(pku.liveVersion, quint16(205));
        QCOMPARE(pku.liveDeviceTypes, (QMap<quint8, quint8>{{1, 2}, {2, 14}, {3, 48}}));
        QCOMPARE(pku.liveDeviceVersions, (QMap<quint8, quint16>{{1, 210}, {2, 400}, {3, 100}}));
        // Partition 12 holds the console, now identified, and the found power supply.
        QCOMPARE(log.take(), QStringList({"list", "device 0", "part 12"}));
        // A found device or identified console without a word of its own counts as 152, and both
        // members of partition 12 are in that position here.
        QCOMPARE(pku.partStates.value(12), quint8(152));

        pku.setDeviceStates({{1, 0x6D18}});
        QCOMPARE(pku.deviceSupply, (QMap<quint8, quint16>{{1, 0x6D18}}));
        QCOMPARE(pku.deviceStates.value(1), quint8(24)); // low code 24 outranks high code 109
        // Relay 2 has no exit state of its own; found devices without a word are announced.
        QCOMPARE(log.take(),
                 QStringList({"device 1", "ex 258", "agreg 2", "device 2", "agreg 3", "device 3"}));

        // A whole-table reply is announced once with element 0 instead of once per exit. The zone
        // reply below does the same with "sh 0".
        pku.setExStates({{el(1, 1), 109}});
        QCOMPARE(pku.exitStates, (QMap<quint16, quint8>{{el(1, 1), 109}}));
        QCOMPARE(log.take(), QStringList({"ex 0"}));

        pku.setShStates({{el(1, 1), 24},
                         {el(1, 2), 24},
                         {el(1, 3), 109},
                         {el(2, 7), 200},
                         {el(2, 8), 10},
                         {el(3, 1), 200},
                         {el(3, 2), 20}});
        // The power supply's word follows its zones; the type-14 device waits for its word.
        QCOMPARE(log.take(), QStringList({"sh 0", "part 10", "part 11", "gpart 100", "agreg 1",
                                          "agreg 2", "part 12", "agreg 3", "device 3"}));
        QCOMPARE(pku.partStates, (QMap<quint16, quint8>{{10, 24}, {11, 109}, {12, 20}, {100, 24}}));
        QCOMPARE(pku.deviceAgreg, (QMap<quint8, quint8>{{1, 24}, {2, 10}, {3, 20}}));
        // Device 3 got no word from a device reply. The 0x0014 comes from its zones: high byte 0
        // and low byte 20, the more urgent of codes 200 and 20.
        QCOMPARE(pku.deviceSupply, (QMap<quint8, quint16>{{1, 0x6D18}, {3, 0x0014}}));
        QCOMPARE(pku.deviceStates, (QMap<quint8, quint8>{{1, 24}, {3, 20}}));

        // A device missing from a later reply falls to 0 once; its entry stays.
        pku.setDeviceStates({{3, 0x0014}});
        // Device 1 has dropped out, which touches its partition, the group above it and its
        // summary. Relay 2 follows because it has no exit state and shows its device's state.
        QCOMPARE(log.take(), QStringList({"part 10", "gpart 100", "agreg 1", "device 1", "ex 258",
                                          "device 2"}));
        // value() also gives 0 for a missing key, so contains() is needed to show that the entry
        // was kept.
        QVERIFY(pku.deviceSupply.contains(1));
        QCOMPARE(pku.deviceSupply.value(1), quint16(0));
        // With the same reply again, device 1 is already at 0 and stays silent. Device 2 is found
        // but still has no word, so it is announced each time.
        pku.setDeviceStates({{3, 0x0014}});
        QCOMPARE(log.take(), QStringList({"device 2"}));
        QCOMPARE(log.wrongKeys, 0);
    }

    void singleUpdatesSignalRightAway()
    {
        ZuvivPKU pku;
        load(pku);
        bringUp(pku);
        SignalLog log(pku);

        // Code 3 has priority 1, the most urgent in the table, so it wins in partition 11, in
        // group 100 and in the summary of device 1, and all of them change.
        pku.updateShState(el(1, 3), 3);
        QCOMPARE(log.take(), QStringList({"sh 259", "part 11", "gpart 100", "agreg 1"}));
        // Repeating the same code must not signal anything, or displays would refresh on each
        // identical report.
        pku.updateShState(el(1, 3), 3);
        QCOMPARE(log.take(), QStringList());
        // The type-14 device takes zone 8's code as its low code when it is more urgent.
        pku.updateShState(el(2, 7), 24);
        // Zone 7 now has 24 (priority 40) and zone 8 still has 10 (priority 5), so the word
        // becomes 0x000A.
        QCOMPARE(pku.deviceSupply.value(2), quint16(10));
        QCOMPARE(log.take(), QStringList({"sh 519", "device 2"})); // its summary stays 10
        pku.updateExState(el(1, 1), 3);
        QCOMPARE(log.take(), QStringList({"ex 257", "part 10"})); // group 100 was at 3 already
        // High code 3 beats low code 24, so the device changes from 24 to 3 and relay 2 changes
        // with it. The summary of device 1 and partition 10 were at 3 already and stay quiet.
        pku.updateDeviceState(1, 0x0318);
        QCOMPARE(log.take(), QStringList({"device 1", "ex 258"}));
        // Single updates emit inside the call, so nothing may be left queued for later.
        QVERIFY(!pku.hasDeferredSignals());
        QCOMPARE(log.wrongKeys, 0);
    }

    void firstReportOfZeroIsStoredAndSignalled()
    {
        ZuvivPKU pku;
        load(pku);
        SignalLog log(pku);
        // A missing entry also reads as 0, so comparing old and new values alone would miss this
        // first report. The entry has to be created and announced although the code looks
        // unchanged.
        pku.updateShState(el(2, 7), 0);
        QVERIFY(pku.zoneStates.contains(el(2, 7)));
        // The type-14 device's first word, 0, is stored and announced the same way.
        QCOMPARE(log.take(), QStringList({"sh 519", "device 2"}));
        QVERIFY(pku.deviceSupply.contains(2));
        pku.updateExState(el(1, 1), 0);
        QVERIFY(pku.exitStates.contains(el(1, 1)));
        QCOMPARE(log.take(), QStringList({"ex 257"}));
    }

    void savesNotes()
    {
        ZuvivPKU pku;
        load(pku);
        SignalLog log(pku);
        // The empty note for partition 11 is kept as an entry of its own and has to survive the
        // round trip through the file.
        const QMap<quint16, QString> notes = {{10, "Ключ у охраны"}, {11, ""}};
        pku.saveNotes(notes);
        QCOMPARE(pku.notes, notes);
        QCOMPARE(log.take(), QStringList({"part 0"}));
        // Server and console number are padded to three digits each, which keeps the notes of
        // different consoles in separate files.
        QCOMPARE(pku.notePath(), dir->path() + "/Cache/Base/Note/Note002-007.bin");
        QMap<quint16, QString> read;
        QVERIFY(loadNotes(read, pku.notePath()));
        QCOMPARE(read, notes);

        // Replaced whole, also by an empty map.
        pku.saveNotes({});
        // The map still holds the two notes from the first load, so finding it empty shows both
        // that the file was rewritten and that loading replaces old content.
        QVERIFY(loadNotes(read, pku.notePath()));
        QVERIFY(read.isEmpty());
        QCOMPARE(log.take(), QStringList({"part 0"}));
    }

    // A console without notes whose cache holds none writes no file (a first start at a large
    // site would otherwise write and sync one per console); it is still announced.
    void noNotesWriteNoFile()
    {
        ZuvivPKU pku;
        load(pku);
        SignalLog log(pku);
        pku.saveNotes({});
        QVERIFY(pku.notes.isEmpty());
        QVERIFY(!QFileInfo::exists(pku.notePath()));
        QCOMPARE(log.take(), QStringList({"part 0"}));
        // Notes that come later are stored, and their removal reaches the file.
        pku.saveNotes({{10, "Текст"}});
        QVERIFY(QFileInfo::exists(pku.notePath()));
        // The map is empty as in the first call, but now a file exists. It has to be rewritten,
        // otherwise the removed note would come back on the next load.
        pku.saveNotes({});
        // Starts with a dummy entry so that an empty result can only come from the load itself.
        QMap<quint16, QString> read{{1, "x"}};
        QVERIFY(loadNotes(read, pku.notePath()));
        QVERIFY(read.isEmpty());
    }

    void notesStayInMemoryWhenTheFileCannotBeWritten()
    {
        ZuvivPKU pku;
        load(pku);
        QVERIFY(QDir(dir->path()).mkpath("Cache/Base"));
        // A plain file with the folder's name makes it impossible to create the folder, so the
        // save fails whatever permissions the test runs with. It disappears with the temporary
        // directory.
        QFile blocker(dir->path() + "/Cache/Base/Note"); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SignalLog log(pku);
        // Besides hiding the message, this requires it: QtTest fails the test if no critical
        // message is logged, so the failed save has to be reported.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(".*"));
        pku.saveNotes({{10, "Текст"}});
        QCOMPARE(pku.notes.value(10), QString("Текст"));
        QCOMPARE(log.take(), QStringList({"part 0"}));
    }

    void resetOfUnkeyedConsoleIsSilent()
    {
        ZuvivPKU pku;
        // load() is not used because it would set numPKU, and this test needs a console without a
        // key.
        QVERIFY(pku.readConfigPayload(fixture().configPayload()));
        // The tables are filled before the log is attached, so the log sees what the reset does
        // and nothing of the replies.
        bringUp(pku);
        SignalLog log(pku);
        pku.resetState();
        QVERIFY(log.entries.isEmpty());
        QVERIFY(pku.zoneStates.isEmpty());
        QVERIFY(pku.deviceSupply.isEmpty());
        QCOMPARE(pku.liveVersion, quint16(0));
    }

    void resetEmptiesLiveTablesAndAnnouncesThem()
    {
        ZuvivPKU pku;
        load(pku);
        bringUp(pku);
        // bringUp() delivers no relay or reader states, so they are inserted directly; otherwise
        // their tables would be empty with or without a reset.
        pku.relayStates.insert(el(1, 1), 1);
        pku.readerStates.insert(el(1, 1), 4);
        pku.infoText = "Внимание";
        pku.holderReaders.insert("Иванов", el(1, 1));
        pku.holderZones.insert("Иванов", 3);
        pku.notes.insert(10, "Заметка");
        // Builds the stored device list, so that the check after the reset can show it was cleared
        // and not merely never built.
        pku.getListDevices(true);
        // A copy taken before the reset, to prove that the configuration survives it unchanged, as
        // do the notes and the holder tables.
        const PkuConfig config = pku.config;
        SignalLog log(pku);

        pku.resetState();
        // Element 0 stands for the whole table in the element signals, so one signal per kind is
        // enough to make listeners read everything again.
        QCOMPARE(log.take(), QStringList({"list", "device 0", "agreg 0", "sh 0", "rd 0", "rl 0",
                                          "ex 0", "part 0", "gpart 0"}));
        QCOMPARE(pku.liveVersion, quint16(0));
        QVERIFY(pku.liveDeviceTypes.isEmpty());
        QVERIFY(pku.liveDeviceVersions.isEmpty());
        QVERIFY(pku.deviceAgreg.isEmpty());
        QVERIFY(pku.deviceStates.isEmpty());
        QVERIFY(pku.deviceSupply.isEmpty());
        QVERIFY(pku.readerStates.isEmpty());
        QVERIFY(pku.relayStates.isEmpty());
        QVERIFY(pku.exitStates.isEmpty());
        QVERIFY(pku.zoneStates.isEmpty());
        QVERIFY(pku.partStates.isEmpty());
        QVERIFY(pku.infoText.isEmpty());
        QVERIFY(pku.getListDevices(false).isEmpty());
        QCOMPARE(pku.config, config);
        QCOMPARE(pku.notes.value(10), QString("Заметка"));
        QCOMPARE(pku.holderReaders.value("Иванов"), el(1, 1));
        QCOMPARE(pku.holderZones.value("Иванов"), quint16(3));
        QCOMPARE(log.wrongKeys, 0);
    }

    void versionText_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("text");
        // The last two digits are the minor part and are padded: 5 / 100 is 0 and 5 % 100 is 5,
        // giving "0.05". The row with 65535 covers the top of the 16-bit range.
        QTest::newRow("5") << 5 << "0.05";
        QTest::newRow("7") << 7 << "0.07";
        QTest::newRow("215") << 215 << "2.15";
        QTest::newRow("1234") << 1234 << "12.34";
        QTest::newRow("0") << 0 << "0.00";
        QTest::newRow("65535") << 65535 << "655.35";
    }

    void versionText()
    {
        QFETCH(int, version);
        QFETCH(QString, text);
        QCOMPARE(::versionText(quint16(version)), text);
    }

    void deviceTypeTexts_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("found");
        QTest::addColumn<int>("typeFound");
        QTest::newRow("named type") << 1 << "Сигнал-20П (вер. 2.10)"
                                    << "Сигнал-20П (вер. 2.11)" << 2;
        QTest::newRow("type 255") << 4 << ""
                                  << "" << 255;
        // Device 5 is configured but missing from the reply below. Its found text is empty, yet
        // the found type is 60, so the type lookup falls back to the configuration where the text
        // lookup does not.
        QTest::newRow("unnamed configured type") << 5 << "Неизвестный (вер. 2.01)"
                                                 << "" << 60;
        QTest::newRow("found only, unnamed type") << 9 << ""
                                                  << "Неизвестный (вер. 0.05)" << 77;
        // Type and version are taken from the same source: 48 with 100 from the configuration, 14
        // with 400 from the reply. The two texts are never mixed.
        QTest::newRow("found with another type") << 3 << "РИП-12 (вер. 1.00)"
                                                 << "С2000-КДЛ (вер. 4.00)" << 14;
        // A device known to neither side gives -1, which a real type cannot be, since types are
        // stored as unsigned bytes.
        QTest::newRow("neither") << 8 << ""
                                 << "" << -1;
    }

    void deviceTypeTexts()
    {
        QFETCH(int, device);
        QFETCH(QString, configured);
        QFETCH(QString, found);
        QFETCH(int, typeFound);
        ZuvivPKU pku;
        load(pku);
        pku.setDeviceList(205, {{1, 2}, {3, 14}, {4, 255}, {9, 77}},
                          {{1, 211}, {3, 400}, {4, 300}, {9, 5}});
        QCOMPARE(pku.getDeviceTypeStr(quint8(device)), configured);
        QCOMPARE(pku.getFoundDeviceTypeStr(quint8(device)), found);
        QCOMPARE(pku.getDeviceTypeFound(quint8(device)), typeFound);
    }

    void deviceListIsTheUnionAsLastBuilt()
    {
        ZuvivPKU pku;
        QVERIFY(pku.getListDevices(false).isEmpty());
        // The configuration gives 3 and 5 and the reply 3 and 10; the union lists 3 once and is
        // sorted by number.
        pku.config.deviceTypes = {{3, 2}, {5, 4}};
        pku.setDeviceList(205, {{3, 2}, {10, 4}}, {});
        QVERIFY(pku.getListDevices(false).isEmpty()); // nothing built yet
        QCOMPARE(pku.getListDevices(true), QList<quint8>({3, 5, 10}));
        pku.setDeviceList(205, {{3, 2}, {200, 4}, {1, 9}}, {});
        // Without a rebuild the caller gets the stored list, still with device 10, although the
        // reply has changed. Passing true is what brings in 1 and 200 and drops 10.
        QCOMPARE(pku.getListDevices(false), QList<quint8>({3, 5, 10}));
        QCOMPARE(pku.getListDevices(true), QList<quint8>({1, 3, 5, 200}));
        QCOMPARE(pku.listDevices, QList<quint8>({1, 3, 5, 200}));
    }

    void deviceStateBytes_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("text");
        QTest::newRow("high byte") << 1 << 1 << 0x6D << "Снят";
        // Only 1 selects the high byte; the rows with 0, 2 and 255 show that other values give the
        // low one.
        QTest::newRow("low byte, which 0") << 1 << 0 << 0x18 << "Взят";
        QTest::newRow("low byte, which 2") << 1 << 2 << 0x18 << "Взят";
        QTest::newRow("low byte, which 255") << 1 << 255 << 0x18 << "Взят";
        // A word of 0 and a missing word both read as byte 0. The text tells them apart: code 0
        // has one, a device without a word has none.
        QTest::newRow("word 0: state text of code 0") << 2 << 1 << 0 << "Нет связи";
        QTest::newRow("no word") << 3 << 0 << 0 << "";
    }

    void deviceStateBytes()
    {
        QFETCH(int, device);
        QFETCH(int, which);
        QFETCH(int, byte);
        QFETCH(QString, text);
        ZuvivPKU pku;
        load(pku);
        pku.setDeviceStates({{1, 0x6D18}, {2, 0}});
        QCOMPARE(pku.getDeviceStateByte(quint8(device), quint8(which)), quint8(byte));
        QCOMPARE(pku.getDeviceStateText(quint8(device), quint8(which)), text);
    }

    void displayedDeviceState()
    {
        ZuvivPKU pku;
        load(pku);
        QCOMPARE(pku.getDeviceState(0), quint8(0x9A)); // code 0 until the console is identified
        pku.setDeviceList(205, {{1, 2}}, {});
        QCOMPARE(pku.getDeviceState(0), quint8(0x5B)); // 152: identified, no word of its own
        QCOMPARE(pku.getDeviceState(1), quint8(0x5B));
        QCOMPARE(pku.getDeviceState(3), quint8(0x9A)); // not found: code 0
        pku.updateDeviceState(1, 0x6D18);
        QCOMPARE(pku.getDeviceState(1), quint8(0x45));
        // High code 10 has a priority and becomes the state, ahead of low code 0. Since it has no
        // colour, the result is 0 and not the 0x9A of code 0.
        pku.updateDeviceState(1, 0x0A00); // code 10 has no colour
        QCOMPARE(pku.getDeviceState(1), quint8(0));
    }

    void partitionTexts_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("text");
        QTest::newRow("first table") << 10 << "Склад";
        QTest::newRow("first table wins over second") << 11 << "Офис";
        // An entry that exists ends the lookup even when its text is empty; only a missing entry
        // leads on to the second table.
        QTest::newRow("empty text of the first table wins") << 14 << "";
        QTest::newRow("second table") << 13 << "Запасной";
        QTest::newRow("neither") << 15 << "";
    }

    void partitionTexts()
    {
        QFETCH(int, part);
        QFETCH(QString, text);
        ZuvivPKU pku;
        load(pku);
        QCOMPARE(pku.getPartDescription(quint16(part)), text);
    }

    void elementStates_data()
    {
        QTest::addColumn<Action>("prepare");
        QTest::addColumn<quint8>("exitByte");
        QTest::addColumn<QString>("exitText");
        QTest::newRow("exit with a state") << Action([](ZuvivPKU &p) {
            p.setDeviceList(205, {{1, 2}}, {});
            p.updateExState(el(1, 1), 24);
        }) << quint8(0x45) << "Взят";
        // 69 is 0x45, the same byte as in the row above, so the byte alone does not show whether
        // the exit has reported. The empty text does.
        QTest::newRow("no state, device found") << Action([](ZuvivPKU &p) {
            p.setDeviceList(205, {{1, 2}}, {});
        }) << quint8(69) << "";
        QTest::newRow("no state, device not found") << Action([](ZuvivPKU &) {}) << quint8(0) << "";
        // The device is not found here either, but a reported code is looked up as it is: code 3
        // has no colour and no text.
        QTest::newRow("state without colour or text")
            << Action([](ZuvivPKU &p) { p.updateExState(el(1, 1), 3); }) << quint8(0) << "";
    }

    void elementStates()
    {
        QFETCH(Action, prepare);
        QFETCH(quint8, exitByte);
        QFETCH(QString, exitText);
        ZuvivPKU pku;
        load(pku);
        prepare(pku);
        QCOMPARE(pku.getExitState(el(1, 1)), exitByte);
        QCOMPARE(pku.getExitStateText(el(1, 1)), exitText);
    }

    void zonePartitionAndRelayStates()
    {
        ZuvivPKU pku;
        load(pku);
        // Without live state: code 0 for zones and partitions.
        QCOMPARE(pku.getShState(el(1, 1)), quint8(0x9A));
        QCOMPARE(pku.getShStateText(el(1, 1)), QString("Нет связи"));
        QCOMPARE(pku.getPartState(10), quint8(0x9A));
        QCOMPARE(pku.getPartStateText(10), QString("Нет связи"));
        QCOMPARE(pku.getRelayStateText(el(1, 1)), QString());
        bringUp(pku);
        QCOMPARE(pku.getShState(el(1, 1)), quint8(0x45));
        // Code 24 also has an event name with another ending, so this fails if the two tables are
        // asked in the wrong order.
        QCOMPARE(pku.getShStateText(el(1, 1)), QString("Взят"));    // state text first
        QCOMPARE(pku.getShStateText(el(2, 7)), QString("Событие")); // then the event name
        QCOMPARE(pku.getShStateText(el(3, 2)), QString());          // neither
        QCOMPARE(pku.getPartState(11), quint8(0xA4));
        QCOMPARE(pku.getPartStateText(11), QString("Снят"));
        // Relay states are set directly, as bringUp() does not report them. Code 7 has no name and
        // gives an empty text.
        pku.relayStates = {{el(1, 1), 2}, {el(1, 2), 7}};
        QCOMPARE(pku.getRelayStateText(el(1, 1)), QString("Выключено"));
        QCOMPARE(pku.getRelayStateText(el(1, 2)), QString());
    }

    void consoleTypeTexts_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("199") << 199 << QString::fromUtf8("C2000 (вер. 1.99)");
        // From version 200 on, the name gains the Cyrillic letter U+041C, written as an escape
        // because it looks like a Latin M. The 199 and 200 rows pin both sides of that limit.
        QTest::newRow("200") << 200 << QString::fromUtf8("C2000\u041C (вер. 2.00)");
        QTest::newRow("305") << 305 << QString::fromUtf8("C2000\u041C (вер. 3.05)");
    }

    void consoleTypeTexts()
    {
        QFETCH(int, version);
        QFETCH(QString, text);
        ZuvivPKU pku;
        load(pku);
        // Empty device lists are enough, since the text depends on the live version alone. Passing
        // false asks for that one, true for the configured 205.
        pku.setDeviceList(quint16(version), {}, {});
        QCOMPARE(pku.getPKUTypeStr(false), text);
        QCOMPARE(pku.getPKUTypeStr(true), QString::fromUtf8("C2000\u041C (вер. 2.05)"));
        // The first letter is Latin but has a Cyrillic twin that looks the same, so the code point
        // is checked as well as the text.
        if (!text.isEmpty())
            QCOMPARE(text.at(0), QChar(u'C')); // the Latin letter
        pku.config.pkuVersion = 0;
        QCOMPARE(pku.getPKUTypeStr(true), QString());
    }

    void relayAccess_data()
    {
        QTest::addColumn<QList<quint8>>("excluded");
        QTest::addColumn<int>("output");
        QTest::addColumn<bool>("access");
        // A listed number n blocks outputs n + 1 and n + 2 and leaves n itself free: 1 blocks 2
        // and 3, and 2 blocks 3 and 4.
        QTest::newRow("excluded 1: output 1") << QList<quint8>{1} << 1 << true;
        QTest::newRow("excluded 1: output 2") << QList<quint8>{1} << 2 << false;
        QTest::newRow("excluded 1: output 3") << QList<quint8>{1} << 3 << false;
        QTest::newRow("excluded 1: output 4") << QList<quint8>{1} << 4 << true;
        QTest::newRow("excluded 2: output 3") << QList<quint8>{2} << 3 << false;
        QTest::newRow("excluded 2: output 4") << QList<quint8>{2} << 4 << false;
        QTest::newRow("excluded 1 and 2: output 3") << QList<quint8>{1, 2} << 3 << false;
        // 255 + 1 and 255 + 2 would wrap to 0 and 1 in a byte. Both outputs must stay accessible,
        // so the sums have to be compared in a wider type.
        QTest::newRow("excluded 255: output 0") << QList<quint8>{255} << 0 << true;
        QTest::newRow("excluded 255: output 1") << QList<quint8>{255} << 1 << true;
        QTest::newRow("nothing excluded") << QList<quint8>{} << 3 << true;
    }

    void relayAccess()
    {
        QFETCH(QList<quint8>, excluded);
        QFETCH(int, output);
        QFETCH(bool, access);
        ZuvivPKU pku;
        load(pku);
        pku.config.deviceLinkedRelays.insert(6, excluded);
        // With all rights granted, a refusal can come only from the excluded list.
        link.allRights = true;
        QCOMPARE(pku.isAccessRelay(el(6, quint8(output))), access);
    }

    void relayAccessFollowsTheOperatorsRights()
    {
        ZuvivPKU pku;
        load(pku);
        // The outer key is the console number. The next right is filed under 2, the high byte of
        // the key, and must have no effect.
        link.relayRights[7][el(1, 1)] = 1;
        link.relayRights[2][el(1, 2)] = 1; // the server number is not the console number
        QVERIFY(pku.isAccessRelay(el(1, 1)));
        QVERIFY(!pku.isAccessRelay(el(1, 2)));
        // Without a link there are no rights to ask for, so access is refused, even for the relay
        // that was allowed a moment ago.
        pku.client = nullptr;
        QVERIFY(!pku.isAccessRelay(el(1, 1)));
    }

    void partitionAccess_data()
    {
        QTest::addColumn<bool>("allRights");
        QTest::addColumn<int>("zoneBits");
        QTest::addColumn<int>("part");
        QTest::addColumn<bool>("arm");
        QTest::addColumn<bool>("disarm");
        // Access to a partition is derived from its zones, so one without zones is refused even to
        // an operator who has all rights.
        QTest::newRow("no zones, all rights") << true << 0 << 12 << false << false;
        QTest::newRow("unknown partition, all rights") << true << 0 << 99 << false << false;
        QTest::newRow("all rights") << true << 0 << 10 << true << true;
        // Bit 1 allows arming and bit 2 disarming. The right is given for zone 2 alone, while
        // partition 10 also holds zone 1, so one permitted zone is enough.
        QTest::newRow("one zone arm only") << false << 1 << 10 << true << false;
        QTest::newRow("one zone disarm only") << false << 2 << 10 << false << true;
        QTest::newRow("no rights") << false << 0 << 10 << false << false;
    }

    void partitionAccess()
    {
        QFETCH(bool, allRights);
        QFETCH(int, zoneBits);
        QFETCH(int, part);
        QFETCH(bool, arm);
        QFETCH(bool, disarm);
        ZuvivPKU pku;
        load(pku);
        link.allRights = allRights;
        link.zoneRights[7][el(1, 2)] = quint8(zoneBits);
        QCOMPARE(pku.isAccessPartArm(quint16(part)), arm);
        QCOMPARE(pku.isAccessPartDisArm(quint16(part)), disarm);
    }

    void fireZones_data()
    {
        QTest::addColumn<int>("zone");
        QTest::addColumn<bool>("fire");
        QTest::newRow("type 2") << int(el(1, 1)) << true;
        QTest::newRow("type 1") << int(el(1, 2)) << false;
        QTest::newRow("type 6") << int(el(1, 3)) << true;
        QTest::newRow("type 7") << int(el(2, 7)) << true;
        QTest::newRow("type 10") << int(el(2, 8)) << true;
        QTest::newRow("type 11") << int(el(3, 1)) << false;
        QTest::newRow("no type") << int(el(3, 2)) << false;
    }

    void fireZones()
    {
        QFETCH(int, zone);
        QFETCH(bool, fire);
        ZuvivPKU pku;
        load(pku);
        QCOMPARE(pku.isFireZone(quint16(zone)), fire);
    }

    void configurationLookups()
    {
        ZuvivPKU pku;
        load(pku);
        QCOMPARE(pku.getPKUDescription(), QString("Пульт охраны"));
        // The console has no configured device text of its own; this one is put together from the
        // two halves of its key.
        QCOMPARE(pku.getDeviceDescription(0), QString("ПКУ 2/7"));
        QCOMPARE(pku.getDeviceDescription(3), QString("РИП"));
        QCOMPARE(pku.getDeviceDescription(9), QString());
        // Zones of a device come back as bare unit numbers, those of a partition as full element
        // numbers, because a partition can span several devices.
        QCOMPARE(pku.getListSh(1), QList<quint8>({1, 2, 3}));
        QCOMPARE(pku.getListPartSh(10), QList<quint16>({el(1, 1), el(1, 2)}));
        QVERIFY(pku.getListPartSh(12).isEmpty());
        QCOMPARE(pku.getShDescription(el(1, 2)), QString("Окно"));
        QCOMPARE(pku.getRelayDescription(el(1, 2)), QString("Табло"));
        QCOMPARE(pku.getReaderDescription(el(1, 1)), QString("Вход"));
        QCOMPARE(pku.getListReader(1), QList<quint8>({1}));
        // A relay has no partition of its own in the fixture. Relay 1 gets 10 through the exit
        // with the same number, and relay 2, which has no such exit, gets 0.
        QCOMPARE(pku.getRelayPart(el(1, 1)), quint16(10));
        QCOMPARE(pku.getRelayPart(el(1, 2)), quint16(0));
        QCOMPARE(pku.getDeviceType(4), 255);
        QCOMPARE(pku.getDeviceType(9), -1);
        // For a device this is the third value given in the fixture, the same number that appears
        // as version 2.10 in its type text; an unknown device gives 0.
        QCOMPARE(pku.getDeviceOption(1), quint16(210));
        QCOMPARE(pku.getDeviceOption(9), quint16(0));
        pku.infoText = "Сообщение";
        QCOMPARE(pku.getInfoText(), QVariant(QString("Сообщение")));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestZuvivPKU)
#include "tst_zuvivpku.moc"
