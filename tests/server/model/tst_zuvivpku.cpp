/*
 * Exercises the console object ZuvivPKU through its command queue, read lists, state tables and
 * deferred signals. One configuration is written to a temporary folder at the start, and
 * makeConsole() loads a new console from it for each case, with a fixed clock and the link marked
 * as up. A typical case calls an operation and compares the resulting queue with an expected list
 * of PkuCommand values. Signals raised under the console lock go out when it is released, so
 * several cases lock, act, check for silence and then unlock. Journals and analog histories stay
 * in the shared folder between cases, which is why those tests use zones of their own or compare
 * counts with earlier ones.
 */
#include "server/journal/dictionaries.h"
#include "server/model/sidefiles.h"
#include "server/model/zuvivpku.h"
#include "server/polling/grouppku.h"
#include "server/polling/orionproframe.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

// Lets PkuCommand, and with it QList<PkuCommand>, travel through the QVariant based test data
// columns.
Q_DECLARE_METATYPE(PkuCommand)

using Commands = QList<PkuCommand>;
using Words = QList<quint32>;

namespace {

// Names the fixture's console and its data folders, and is the number expected in signals and log
// lines.
constexpr quint16 consoleNumber = 5;

// Packs an element as device in the high byte and unit in the low byte, so el(3, 2) is 0x0302 =
// 770. Ascending element order is therefore by device first, then by unit.
constexpr quint16 el(quint8 device, quint8 unit)
{
    return quint16(device * 256 + unit);
}

// Reduces a queue to its command codes, for checks where order and kind matter but element and
// parameter do not.
Words words(const Commands &queue)
{
    Words result;
    for (const PkuCommand &c : queue)
        result << c.command;
    return result;
}

// Items of one set operation come in the set's order, which is no particular order.
Commands sortedByElement(Commands list)
{
    // The sort is stable, so commands for the same element keep their queue order and a wrong
    // order among them still shows.
    std::stable_sort(list.begin(), list.end(), [](const PkuCommand &a, const PkuCommand &b) {
        return a.element < b.element;
    });
    return list;
}

// Only the year varies between cases, so a difference in the start-up commands can come from
// nothing else in the clock.
QDateTime hostTime(int year)
{
    return QDateTime(QDate(year, 6, 15), QTime(10, 20, 30));
}

} // namespace

namespace QTest {
template <>
char *toString(const PkuCommand &c)
{
    // Gives failed comparisons a readable form, code/element/parameter/extra bytes, such as
    // 0915/0302/4/81 01 2c 03 e8. The test library frees the returned buffer itself, so it has to
    // be a qstrdup() copy.
    return qstrdup(QStringLiteral("%1/%2/%3/%4")
                       .arg(c.command, 4, 16, QLatin1Char('0'))
                       .arg(c.element, 4, 16, QLatin1Char('0'))
                       .arg(c.parameter)
                       .arg(QString::fromLatin1(c.extra.toHex(' ')))
                       .toLatin1()
                       .constData());
}
} // namespace QTest

// The console object as its producers and the poller use it: command queue, control
// operations, read lists, action texts, reset and link events, locking.
class TestZuvivPKU : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newConsoleQueuesNothingAndWaitsForItsFirstAnswer();
    void queuesStartUpCommands_data();
    void queuesStartUpCommands();
    void controlOperationsBecomeCommands_data();
    void controlOperationsBecomeCommands();
    void batchesStateReadsByTypeAndVersion_data();
    void batchesStateReadsByTypeAndVersion();
    void followUpReadsOnlyForReportedConfiguredDevices_data();
    void followUpReadsOnlyForReportedConfiguredDevices();
    void analogReadRespectsFirmwareLimit_data();
    void analogReadRespectsFirmwareLimit();
    void readListsCollectUnitsOnce_data();
    void readListsCollectUnitsOnce();
    void makesOperatorActionTexts_data();
    void makesOperatorActionTexts();
    void storesAnalogValuesByRequestAndHysteresis_data();
    void storesAnalogValuesByRequestAndHysteresis();
    void passesCountersOnAfterUnlock();
    void rawAnalogValueComesBeforeItsStoredRecord_data();
    void rawAnalogValueComesBeforeItsStoredRecord();
    void controlsAreRefusedWhileTheLinkIsDown_data();
    void controlsAreRefusedWhileTheLinkIsDown();
    void lostLinkDropsQueuedControlsAndSaysHowMany();
    void unpolledConsoleDropsCommands_data();
    void unpolledConsoleDropsCommands();
    void resetSignalsEverythingChangedAfterUnlock();
    void lostLinkResetsConsoleAndWritesLinkEventsOnce();
    void castsToEveryPartByClassName();
    void producersReadersAndPollerShareTheConsole();

private:
    std::unique_ptr<ZuvivPKU> makeConsole(quint8 portType = 0);

    // Lives as long as the test object, so whatever a test appends to a history or journal is
    // still there for the following ones.
    QTemporaryDir folder;
};

// Console 5 on a serial line: device 1 (type 2): zones 1-4 in partition 10, zone 5 in 11,
// exits 1-2, relays 1-3; device 2 (type 14): zones 7, 8; device 3 (type 3): relays 1-2;
// device 4 (type 16): readers 1-2; group 100 = partitions 10 and 11.
void TestZuvivPKU::initTestCase()
{
    QVERIFY(folder.isValid());
    ConsoleFixture pku(consoleNumber);
    pku.serial("/dev/null", 9600)
        .device(1, 2, 203, "С2000-4")
        .device(2, 14, 399)
        .device(3, 3, 150)
        .device(4, 16, 120)
        .partition(10, "Склад")
        .partition(11, "Офис")
        .partitionGroup(100, {10, 11});
    for (quint8 z = 1; z <= 4; ++z)
        pku.zone(1, z, QStringLiteral("Зона %1").arg(z), 10);
    pku.zone(1, 5, "Окно", 11).zone(2, 7).zone(2, 8);
    pku.exit(1, 1).exit(1, 2).relay(1, 1).relay(1, 2).relay(1, 3).relay(3, 1).relay(3, 2);
    pku.reader(4, 1).reader(4, 2);
    FixtureWriter writer(folder.path());
    // A skip at this point skips the whole class, since no console can be loaded without the
    // dictionaries.
    if (FixtureWriter::defaultDictionaryFolder().isEmpty())
        QSKIP("the generated dictionaries are not available to this build");
    // The files have to be written before the program folder is set and loadDictionaries() reads
    // from it.
    QVERIFY(writer.writeAll({pku}));
    setProgramFolder(folder.path());
    QVERIFY(loadDictionaries());
}

// Returns null when the configuration or the password file cannot be loaded. QVERIFY cannot be
// used here because it returns without a value, so each caller checks the pointer itself.
std::unique_ptr<ZuvivPKU> TestZuvivPKU::makeConsole(quint8 portType)
{
    auto pku = std::make_unique<ZuvivPKU>();
    if (!pku->loadConfig(folder.filePath("Base/" + FixtureWriter::pkuFileName(consoleNumber))) ||
        !loadPaswd(*pku, pwdPath(consoleNumber)))
        return nullptr;
    pku->openBase(consoleNumber);
    // Set after loading, as the configuration file brings its own port type. Port types 6 and 7
    // give a console that accepts no commands.
    pku->config.portType = portType;
    // With the clock in 2024 the start-up requests include 0x0704. Tests that need another year
    // replace the clock afterwards.
    pku->setClock([] { return hostTime(2024); });
    pku->linkUp = 1; // as after the console's first answer: controls are taken
    return pku;
}

void TestZuvivPKU::newConsoleQueuesNothingAndWaitsForItsFirstAnswer()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    QVERIFY(pku->commandQueue.isEmpty());
    // A new console starts out as lost, with its miss counter already at the limit. A test of
    // losing the link must therefore first put both fields into the talking state.
    QCOMPARE(pku->linkLost, quint8(1));
    QCOMPARE(pku->missedAnswers, quint32(pku->missLimit));
    QCOMPARE(pku->requestSequence, quint8(0xFF));
    QCOMPARE(pku->commandCounter, quint8(0xFF));
    QCOMPARE(pku->adcCursor, quint8(1));
    QCOMPARE(pku->dustCursor, quint8(1));
    QVERIFY(!pku->hasDeferredSignals());
}

void TestZuvivPKU::queuesStartUpCommands_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<Words>("expected");

    // The two lists differ only in 0x0704, which is left out while the host clock reads a year
    // before 2014. The rows for 2013 and 2014 pin that boundary.
    const Words trusted{0x0705, 0x0704, 0x0703, 0x0701, 0x0706};
    const Words untrusted{0x0705, 0x0703, 0x0701, 0x0706};
    QTest::newRow("new console, host in 2013") << 2013 << false << false << untrusted;
    QTest::newRow("new console, host in 2014") << 2014 << false << false << trusted;
    QTest::newRow("new console, host in 2024") << 2024 << false << false << trusted;
    QTest::newRow("reset console, host clock never set") << 1970 << true << false << untrusted;
    QTest::newRow("reset console, host in 2024") << 2024 << true << false << trusted;
    // Start-up requests are appended, so a zone command already queued is still first in line.
    QTest::newRow("queued items stay ahead") << 2024 << false << true << (Words{0x0913} + trusted);
}

void TestZuvivPKU::queuesStartUpCommands()
{
    QFETCH(int, year);
    QFETCH(bool, reset);
    QFETCH(bool, pending);
    QFETCH(Words, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    pku->setClock([year] { return hostTime(year); });
    // Queued before the lock is taken, because control operations lock the console themselves. In
    // the reset rows the command is there to be dropped: the expected lists hold no 0x0913.
    if (pending || reset)
        pku->controlShOne(el(1, 1), 2);
    ZuvivPKU::QueueLocker lock(pku.get());
    if (reset)
        pku->resetState();
    pku->queueStartRequests();
    QCOMPARE(words(pku->commandQueue), expected);
    for (const PkuCommand &c : std::as_const(pku->commandQueue)) {
        // Start-up requests consist of the code alone. Comparing with a command built from just
        // that code proves that element, parameter and extra bytes keep their defaults.
        if ((c.command >> 8) == 7)
            QCOMPARE(c, PkuCommand(c.command));
    }
}

void TestZuvivPKU::controlOperationsBecomeCommands_data()
{
    // The order of these names is a contract with the numbered cases in the test function: Relay
    // is 0, Text is 8. Inserting a name in the middle would shift the rows to other operations.
    enum Op { Relay, RelayProg, Reader, Zones, ZoneOne, Parts, PartZones, Beep, Text };
    QTest::addColumn<int>("op");
    QTest::addColumn<QList<quint16>>("elements");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Commands>("expected");

    // mask 0x81, delay 300, time 1000: one signed byte and two signed 16-bit values, big-endian
    QTest::newRow("relay with timing")
        << int(Relay) << QList<quint16>{el(3, 2)} << 4 << QString()
        << Commands{{0x0915, el(3, 2), 4, QByteArray::fromHex("81012c03e8")}};
    // Uses the same code 0x0915 as the timed relay but has no extra bytes. The timed form adds
    // five: 81 for the mask, 01 2c for 300 and 03 e8 for 1000.
    QTest::newRow("relay program") << int(RelayProg) << QList<quint16>{el(3, 1)} << 2 << QString()
                                   << Commands{{0x0915, el(3, 1), 2}};
    QTest::newRow("reader") << int(Reader) << QList<quint16>{el(4, 2)} << 4 << QString()
                            << Commands{{0x0923, el(4, 2), 4}};
    // A set operation queues one command per zone. The expected list is in ascending element
    // order, 0x0101, 0x0103, 0x0207, to match the sorted queue.
    QTest::newRow("arm zones") << int(Zones) << QList<quint16>{el(1, 3), el(2, 7), el(1, 1)} << 2
                               << QString()
                               << Commands{{0x0913, el(1, 1), 2},
                                           {0x0913, el(1, 3), 2},
                                           {0x0913, el(2, 7), 2}};
    QTest::newRow("no zones") << int(Zones) << QList<quint16>{} << 2 << QString() << Commands{};
    QTest::newRow("disarm one zone") << int(ZoneOne) << QList<quint16>{el(1, 5)} << 0 << QString()
                                     << Commands{{0x0913, el(1, 5), 0}};
    QTest::newRow("arm a partition") << int(Parts) << QList<quint16>{10} << 2 << QString()
                                     << Commands{{0x0913, el(1, 1), 2},
                                                 {0x0913, el(1, 2), 2},
                                                 {0x0913, el(1, 3), 2},
                                                 {0x0913, el(1, 4), 2}};
    // The group is resolved to partitions 10 and 11 and then to their zones: four from the first
    // and one from the second make five commands.
    QTest::newRow("disarm a partition group") << int(Parts) << QList<quint16>{100} << 0 << QString()
                                              << Commands{{0x0913, el(1, 1), 0},
                                                          {0x0913, el(1, 2), 0},
                                                          {0x0913, el(1, 3), 0},
                                                          {0x0913, el(1, 4), 0},
                                                          {0x0913, el(1, 5), 0}};
    // An unknown partition resolves to no zones and queues nothing.
    QTest::newRow("unknown partition")
        << int(Parts) << QList<quint16>{77} << 2 << QString() << Commands{};
    QTest::newRow("partition zones") << int(PartZones) << QList<quint16>{11} << 9 << QString()
                                     << Commands{{0x0913, el(1, 5), 9}};
    // Beep and text share code 0x092B and differ in the unit byte, 11 for the beep and 12 for the
    // text. The unit does not refer to a configured zone here.
    QTest::newRow("beep") << int(Beep) << QList<quint16>{4} << 3 << QString()
                          << Commands{{0x092B, el(4, 11), 3}};
    // IBM 866: П 8F, р E0, и A8, в A2, е A5, т E2
    QTest::newRow("text in IBM 866")
        << int(Text) << QList<quint16>{4} << 0 << QStringLiteral("Привет 1")
        << Commands{{0x092B, el(4, 12), 0, QByteArray::fromHex("8fe0a8a2a5e22031")}};
    // Twenty characters are queued whole: the request builder sends the first 16.
    QTest::newRow("twenty characters")
        << int(Text) << QList<quint16>{4} << 0 << QStringLiteral("Тревога: дверь склад")
        << Commands{{0x092B, el(4, 12), 0,
                     QByteArray::fromHex("92e0a5a2aea3a03a20a4a2a5e0ec20e1aaaba0a4")}};
}

void TestZuvivPKU::controlOperationsBecomeCommands()
{
    QFETCH(int, op);
    QFETCH(QList<quint16>, elements);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(Commands, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    ZuvivState *state = pku.get(); // the control operations are reached through the base
    const QSet<quint16> set(elements.cbegin(), elements.cend());
    // value(0) yields 0 for the row with an empty list, where at(0) would be out of range. That
    // row runs the set operation and does not use this number.
    const quint16 first = elements.value(0);
    switch (op) {
    case 0:
        state->controlRelay(first, quint8(value), 0x81, 300, 1000);
        break;
    case 1:
        pku->controlRelayProg(first, quint8(value));
        break;
    case 2:
        state->controlReader(first, quint8(value));
        break;
    case 3:
        state->controlSh(set, quint8(value));
        break;
    case 4:
        pku->controlShOne(first, quint8(value));
        break;
    case 5:
        state->controlPart(set, quint8(value));
        break;
    case 6:
        pku->controlPartZones(first, quint8(value));
        break;
    case 7:
        state->sendDeviceBeep(quint8(first), quint8(value));
        break;
    case 8:
        state->sendDeviceText(quint8(first), text);
        break;
    }
    // QSet has no defined iteration order, so the queue is sorted before the comparison.
    QCOMPARE(sortedByElement(pku->commandQueue), expected);
    QVERIFY(pku->queueMutex.tryLock()); // every operation let go of the lock
    pku->queueMutex.unlock();
}

void TestZuvivPKU::batchesStateReadsByTypeAndVersion_data()
{
    QTest::addColumn<int>("kind"); // 0 zones, 1 exits, 2 relays
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<quint16>("consoleVersion");
    QTest::addColumn<QList<quint8>>("units");
    QTest::addColumn<Commands>("expected");

    const quint8 d = 6;
    // Deliberately out of order: the expected batches and single reads are ascending, so the
    // queueing functions have to sort the set.
    const QList<quint8> ten{9, 3, 5, 1, 7, 2, 4, 6, 8, 10};
    // The unbatched form of the same ten zones: one 0x0919 per zone with neither parameter nor
    // extra bytes.
    Commands tenSingles;
    for (quint8 z = 1; z <= 10; ++z)
        tenSingles << PkuCommand(0x0919, el(d, z));

    // A batch carries up to eight units, so ten zones give one command with 1 to 8 and one with 9
    // and 10. The low byte of the element names the kind of state, 2 for zones, 6 for exits and 12
    // for relays, while the units themselves are in the extra bytes.
    QTest::newRow("zones batched from the type's version")
        << 0 << quint8(2) << quint16(203) << quint16(205) << ten
        << Commands{{0x0957, el(d, 2), 0, QByteArray::fromHex("0102030405060708")},
                    {0x0957, el(d, 2), 0, QByteArray::fromHex("090a")}};
    QTest::newRow("zones one by one below it")
        << 0 << quint8(2) << quint16(202) << quint16(205) << ten << tenSingles;
    // The version permits batching, but four zones still go out singly. The next row batches five,
    // so the switch lies between four and five.
    QTest::newRow("four zones one by one")
        << 0 << quint8(2) << quint16(203) << quint16(205) << QList<quint8>{4, 2, 3, 1}
        << Commands{{0x0919, el(d, 1)}, {0x0919, el(d, 2)}, {0x0919, el(d, 3)}, {0x0919, el(d, 4)}};
    // A type without a batching version of its own behaves as if its limit were 65535, the highest
    // quint16. At 65534 the same five zones are read one by one.
    QTest::newRow("unlisted type batches only at 65535")
        << 0 << quint8(77) << quint16(65535) << quint16(205) << QList<quint8>{5, 4, 3, 2, 1}
        << Commands{{0x0957, el(d, 2), 0, QByteArray::fromHex("0102030405")}};
    QTest::newRow("unlisted type at 65534")
        << 0 << quint8(77) << quint16(65534) << quint16(205) << QList<quint8>{5, 4, 3, 2, 1}
        << Commands{{0x0919, el(d, 1)},
                    {0x0919, el(d, 2)},
                    {0x0919, el(d, 3)},
                    {0x0919, el(d, 4)},
                    {0x0919, el(d, 5)}};
    // Type 14 has a lower limit for exits: at version 150 nothing is queued, and at 200 the exits
    // are read singly with parameter 7.
    QTest::newRow("exits of type 14 too old")
        << 1 << quint8(14) << quint16(150) << quint16(205) << QList<quint8>{2, 1} << Commands{};
    QTest::newRow("exits of type 14 one by one")
        << 1 << quint8(14) << quint16(200) << quint16(205) << QList<quint8>{2, 1}
        << Commands{{0x0939, el(d, 1), 7}, {0x0939, el(d, 2), 7}};
    QTest::newRow("exits batched by eight")
        << 1 << quint8(2) << quint16(204) << quint16(205)
        << QList<quint8>{9, 8, 7, 6, 5, 4, 3, 2, 1}
        << Commands{{0x0957, el(d, 6), 0, QByteArray::fromHex("0102030405060708")},
                    {0x0957, el(d, 6), 0, QByteArray::fromHex("09")}};
    // At console version 199 the extra bytes are a pair for one relay, 01 01 and 03 03. At 205
    // they are a list of units, so 01 03 means relays 1 and 3 in one command. The console's
    // version decides, not the device's.
    QTest::newRow("relays on an old console, one range each")
        << 2 << quint8(3) << quint16(150) << quint16(199) << QList<quint8>{3, 1}
        << Commands{{0x0957, el(d, 12), 0, QByteArray::fromHex("0101")},
                    {0x0957, el(d, 12), 0, QByteArray::fromHex("0303")}};
    QTest::newRow("relays on a new console, batched")
        << 2 << quint8(3) << quint16(150) << quint16(205) << QList<quint8>{3, 1}
        << Commands{{0x0957, el(d, 12), 0, QByteArray::fromHex("0103")}};
    QTest::newRow("relays of a device too old")
        << 2 << quint8(3) << quint16(149) << quint16(205) << QList<quint8>{3, 1} << Commands{};
}

void TestZuvivPKU::batchesStateReadsByTypeAndVersion()
{
    QFETCH(int, kind);
    QFETCH(quint8, type);
    QFETCH(quint16, version);
    QFETCH(quint16, consoleVersion);
    QFETCH(QList<quint8>, units);
    QFETCH(Commands, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    // The relay case reads the console's version from this field, whereas the device's version is
    // passed as an argument.
    pku->liveVersion = consoleVersion;
    const QSet<quint8> set(units.cbegin(), units.cend());
    // The queueing functions expect the caller to hold the lock, unlike the control operations,
    // which take it themselves.
    ZuvivPKU::QueueLocker lock(pku.get());
    if (kind == 0)
        pku->queueShRequests(type, 6, version, set);
    else if (kind == 1)
        pku->queueShRequests2(type, 6, version, set);
    else
        pku->queueRelayRequests(type, 6, version, set);
    // Compared without sorting, because ascending unit order is part of the expected result here.
    QCOMPARE(pku->commandQueue, expected);
}

void TestZuvivPKU::followUpReadsOnlyForReportedConfiguredDevices_data()
{
    // The number selects checkShRequests, checkShRequests2 or checkShRequests3.
    QTest::addColumn<int>("check"); // 1 zone, 2 exit, 3 relay
    QTest::addColumn<quint8>("device");
    QTest::addColumn<quint8>("unit");
    QTest::addColumn<int>("reportedType"); // -1 not reported
    QTest::addColumn<int>("reportedVersion");
    QTest::addColumn<Commands>("expected");

    QTest::newRow("configured zone")
        << 1 << quint8(1) << quint8(3) << 2 << 203 << Commands{{0x0919, el(1, 3)}};
    // Unit 0 stands for the device and passes although no zone 0 is configured. An unconfigured
    // zone such as 9 is dropped.
    QTest::newRow("the device itself")
        << 1 << quint8(1) << quint8(0) << 2 << 203 << Commands{{0x0919, el(1, 0)}};
    QTest::newRow("zone not configured") << 1 << quint8(1) << quint8(9) << 2 << 203 << Commands{};
    QTest::newRow("device not reported") << 1 << quint8(1) << quint8(3) << -1 << -1 << Commands{};
    QTest::newRow("version not reported") << 1 << quint8(1) << quint8(3) << 2 << -1 << Commands{};
    // The fixture configures device 1 as type 2. A report of type 9 does not match, so the
    // follow-up read is dropped even though zone 3 exists.
    QTest::newRow("reported with another type")
        << 1 << quint8(1) << quint8(3) << 9 << 203 << Commands{};
    // QByteArray(1, 2) is one byte of value 2, not two bytes: the count comes first.
    QTest::newRow("configured exit") << 2 << quint8(1) << quint8(2) << 2 << 204
                                     << Commands{{0x0957, el(1, 6), 0, QByteArray(1, 2)}};
    QTest::newRow("exit not configured") << 2 << quint8(1) << quint8(3) << 2 << 204 << Commands{};
    QTest::newRow("configured relay") << 3 << quint8(3) << quint8(2) << 3 << 150
                                      << Commands{{0x0957, el(3, 12), 0, QByteArray(1, 2)}};
    // An exit counts as a relay for the relay check (type 2 has no relay batch version:
    // only 65535 passes).
    QTest::newRow("exit read as relay") << 3 << quint8(1) << quint8(2) << 2 << 65535
                                        << Commands{{0x0957, el(1, 12), 0, QByteArray(1, 2)}};
    QTest::newRow("relay not configured") << 3 << quint8(3) << quint8(5) << 3 << 150 << Commands{};
}

void TestZuvivPKU::followUpReadsOnlyForReportedConfiguredDevices()
{
    QFETCH(int, check);
    QFETCH(quint8, device);
    QFETCH(quint8, unit);
    QFETCH(int, reportedType);
    QFETCH(int, reportedVersion);
    QFETCH(Commands, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    // With version 205 a relay read takes the list form, so relay 2 appears as the single byte 02
    // and not as the pair 02 02.
    pku->liveVersion = 205;
    // A value of -1 leaves the entry out of the map altogether, so the rows test a missing report
    // and not a reported 0.
    if (reportedType >= 0)
        pku->liveDeviceTypes.insert(device, quint8(reportedType));
    if (reportedVersion >= 0)
        pku->liveDeviceVersions.insert(device, quint16(reportedVersion));
    ZuvivPKU::QueueLocker lock(pku.get());
    if (check == 1)
        pku->checkShRequests(device, unit);
    else if (check == 2)
        pku->checkShRequests2(device, unit);
    else
        pku->checkShRequests3(device, unit);
    QCOMPARE(pku->commandQueue, expected);
}

void TestZuvivPKU::analogReadRespectsFirmwareLimit_data()
{
    QTest::addColumn<quint16>("fsh");
    QTest::addColumn<int>("reportedVersion"); // -1: device 2 (type 14) not reported
    QTest::addColumn<bool>("queued");

    // The limit applies to the device's own value, unit 0, of type 14: 399 is refused and 400 is
    // read. Zone 7 is read at 399 too, and a device that has reported nothing is not held back.
    QTest::newRow("own value below the limit") << el(2, 0) << 399 << false;
    QTest::newRow("own value at the limit") << el(2, 0) << 400 << true;
    QTest::newRow("zone value below the limit") << el(2, 7) << 399 << true;
    QTest::newRow("device not reported") << el(2, 0) << -1 << true;
}

void TestZuvivPKU::analogReadRespectsFirmwareLimit()
{
    QFETCH(quint16, fsh);
    QFETCH(int, reportedVersion);
    QFETCH(bool, queued);

    auto pku = makeConsole();
    QVERIFY(pku);
    if (reportedVersion >= 0) {
        pku->liveDeviceTypes.insert(2, 14);
        pku->liveDeviceVersions.insert(2, quint16(reportedVersion));
    }
    pku->requestShValue(fsh);
    const Commands expected = queued ? Commands{{0x091B, fsh}} : Commands{};
    QCOMPARE(pku->commandQueue, expected);
    // The request mark has to go with the command. It is what later makes updateADC() store the
    // answer without looking at the hysteresis, and a refused read must not leave one behind.
    QCOMPARE(pku->adcRequests.contains(fsh), queued);
}

void TestZuvivPKU::readListsCollectUnitsOnce_data()
{
    QTest::addColumn<quint16>("fsh");
    QTest::addColumn<quint8>("kind");
    QTest::addColumn<QByteArray>("expected"); // units of the device's entry, empty: none

    QTest::newRow("analog value") << el(1, 3) << quint8(0) << QByteArray(1, 3);
    QTest::newRow("counter") << el(1, 3) << quint8(7) << QByteArray(1, 3);
    QTest::newRow("interval") << el(1, 4) << quint8(8) << QByteArray(1, 4);
    QTest::newRow("dust") << el(1, 5) << quint8(10) << QByteArray(1, 5);
    // Kinds 0, 7, 8 and 10 each have a list. Another kind is ignored and appears in none of them.
    QTest::newRow("other kind") << el(1, 3) << quint8(3) << QByteArray();
    QTest::newRow("the console itself") << el(0, 3) << quint8(0) << QByteArray();
    // Device addresses 1 to 127 are accepted. The rows with 0, 127 and 128 mark both ends of the
    // range.
    QTest::newRow("address 128") << el(128, 3) << quint8(0) << QByteArray();
    QTest::newRow("address 127") << el(127, 1) << quint8(7) << QByteArray(1, 1);
}

void TestZuvivPKU::readListsCollectUnitsOnce()
{
    QFETCH(quint16, fsh);
    QFETCH(quint8, kind);
    QFETCH(QByteArray, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    pku->requestADC(fsh, kind);
    pku->requestADC(fsh, kind); // asked twice, listed once
    // Copies of the four lists, in the same order as the kinds below, so index i pairs a kind with
    // its list.
    QList<QMap<quint8, QByteArray>> lists{pku->adcReadList, pku->counterReadList,
                                          pku->intervalReadList, pku->dustReadList};
    const QList<quint8> kinds{0, 7, 8, 10};
    for (int i = 0; i < kinds.size(); ++i) {
        // The whole map is compared, so there must be exactly one device key and one unit byte
        // despite two requests. The lists of the other kinds have to stay empty.
        if (kinds.at(i) == kind && !expected.isEmpty())
            QCOMPARE(lists.at(i), (QMap<quint8, QByteArray>{{quint8(fsh >> 8), expected}}));
        else
            QVERIFY(lists.at(i).isEmpty());
    }
    // These reads are only collected in the lists and put no command into the queue.
    QVERIFY(pku->commandQueue.isEmpty());
}

void TestZuvivPKU::makesOperatorActionTexts_data()
{
    QTest::addColumn<int>("table"); // 1 zones, 2 readers, 3 relays
    QTest::addColumn<int>("code");  // -1: no entry
    QTest::addColumn<QString>("expected");

    // The code holds the workstation in the high byte and the operator in the low byte: 0x0203 is
    // workstation 2, Пост 2, and operator 3, Петров.
    QTest::newRow("zone") << 1 << 0x0203 << QStringLiteral("Петров, [АРМ]: Пост 2");
    // The %2 inside the name must survive. Filling in the name first and the next argument
    // afterwards would replace it with the workstation.
    QTest::newRow("reader") << 2 << 0x0101 << QStringLiteral("Иванов %2, [АРМ]: Пост 1");
    QTest::newRow("relay") << 3 << 0x0103 << QStringLiteral("Петров, [АРМ]: Пост 1");
    // The top bit selects the second pair of name tables. 0x8203 without that bit is 0x0203, so
    // operator 3 and workstation 2 are looked up there.
    QTest::newRow("second tables") << 1 << 0x8203 << QStringLiteral("Сидоров, [АРМ]: Пост Б");
    // Names that are not found become empty while the fixed part of the text stays. Code 0 or a
    // missing entry gives no text at all.
    QTest::newRow("unknown names") << 1 << 0x0909 << QStringLiteral(", [АРМ]: ");
    QTest::newRow("code 0") << 1 << 0 << QString();
    QTest::newRow("no entry") << 2 << -1 << QString();
}

void TestZuvivPKU::makesOperatorActionTexts()
{
    QFETCH(int, table);
    QFETCH(int, code);
    QFETCH(QString, expected);

    auto pku = makeConsole();
    QVERIFY(pku);
    pku->operatorNames = {{1, "Иванов %2"}, {3, "Петров"}};
    pku->workstationNames = {{1, "Пост 1"}, {2, "Пост 2"}};
    pku->secondOperatorNames = {{3, "Сидоров"}};
    pku->secondWorkstationNames = {{2, "Пост Б"}};
    const quint16 element = el(1, 2);
    if (code >= 0) {
        // Zone codes go in through setActionOperator(), which takes a set of elements. The reader
        // and relay tables are filled directly.
        if (table == 1)
            pku->setActionOperator({element}, quint16(code));
        else
            (table == 2 ? pku->actionOperatorsRd : pku->actionOperatorsRl)
                .insert(element, quint16(code));
    }
    const QString text = table == 1   ? pku->makeActionText(element)
                         : table == 2 ? pku->makeActionText2(element)
                                      : pku->makeActionText3(element);
    QCOMPARE(text, expected);
}

void TestZuvivPKU::storesAnalogValuesByRequestAndHysteresis_data()
{
    QTest::addColumn<quint8>("unit"); // a zone of its own per row: histories stay on disk
    QTest::addColumn<quint8>("hysteresis");
    QTest::addColumn<int>("lastStored"); // -1: no history yet
    QTest::addColumn<bool>("single");    // requested with a single read
    QTest::addColumn<bool>("batch");     // requested by the read step
    QTest::addColumn<quint8>("value");
    QTest::addColumn<int>("rawSignals");
    QTest::addColumn<int>("storedSignals");
    QTest::addColumn<int>("count");

    // Against a stored 100 and a hysteresis of 3, the value 102 is 2 away and is only signalled
    // raw. In the next row 97 is exactly 3 away and is stored as well.
    QTest::newRow("batch value within the hysteresis")
        << quint8(11) << quint8(3) << 100 << false << true << quint8(102) << 1 << 0 << 1;
    QTest::newRow("batch value at the hysteresis")
        << quint8(12) << quint8(3) << 100 << false << true << quint8(97) << 1 << 1 << 2;
    QTest::newRow("single read stored even when equal")
        << quint8(13) << quint8(3) << 100 << true << false << quint8(100) << 0 << 1 << 2;
    QTest::newRow("hysteresis 0 stores every batch value")
        << quint8(14) << quint8(0) << 100 << false << true << quint8(100) << 1 << 1 << 2;
    // With no earlier value there is nothing to compare with, so a first batch value is stored
    // whatever the hysteresis.
    QTest::newRow("first batch value")
        << quint8(15) << quint8(3) << -1 << false << true << quint8(50) << 1 << 1 << 1;
    // A value with neither request mark leaves no trace: no signal of either kind and no record.
    QTest::newRow("value nobody asked for")
        << quint8(16) << quint8(3) << -1 << false << false << quint8(50) << 0 << 0 << 0;
}

void TestZuvivPKU::storesAnalogValuesByRequestAndHysteresis()
{
    QFETCH(quint8, unit);
    QFETCH(quint8, hysteresis);
    QFETCH(int, lastStored);
    QFETCH(bool, single);
    QFETCH(bool, batch);
    QFETCH(quint8, value);

    auto pku = makeConsole();
    QVERIFY(pku);
    const quint16 fsh = el(1, unit);
    pku->hysteresisADC = hysteresis;
    // Seeded before the spies are attached, so the record counts in the history but not among the
    // signals.
    if (lastStored >= 0)
        pku->adc.appendValue(fsh, quint8(lastStored));
    if (single)
        pku->adcRequests.insert(fsh);
    if (batch)
        pku->adcBatchRequests.insert(fsh);
    QSignalSpy raw(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC));
    QSignalSpy stored(&pku->adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));

    // Locked and unlocked by hand instead of with a scoped locker, so that the silence before the
    // release can be checked.
    pku->lockQueue();
    pku->updateADC(fsh, value);
    QCOMPARE(raw.count(), 0); // not while the console is locked
    pku->unlockQueue();

    QTEST(int(raw.count()), "rawSignals");
    QTEST(int(stored.count()), "storedSignals");
    QTEST(pku->adc.historyCount(fsh), "count");
    if (raw.count() == 1)
        QCOMPARE(raw.at(0), (QList<QVariant>{ushort(consoleNumber), fsh, uchar(value)}));
    // Both marks are used up by the answer even when the value was not stored, so a second value
    // would count as one nobody asked for.
    QVERIFY(!pku->adcRequests.contains(fsh));
    QVERIFY(!pku->adcBatchRequests.contains(fsh));
}

void TestZuvivPKU::passesCountersOnAfterUnlock()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    QSignalSpy values(&pku->adc, &ZuvivADC::signalUpdateADCV);
    pku->lockQueue();
    // The value is a QVariant holding text and has to reach the receiver unchanged, together with
    // its kind, 7.
    pku->updateADCV(el(1, 2), QVariant(QStringLiteral("123456")), 7);
    QCOMPARE(values.count(), 0);
    pku->unlockQueue();
    QCOMPARE(values.count(), 1);
    QCOMPARE(values.at(0).at(0).value<ushort>(), consoleNumber);
    QCOMPARE(values.at(0).at(1).value<ushort>(), el(1, 2));
    QCOMPARE(values.at(0).at(2).toString(), QStringLiteral("123456"));
    QCOMPARE(values.at(0).at(3).value<uchar>(), uchar(7));
    QCOMPARE(pku->adc.historyCount(el(1, 2)), 0); // counters are not stored
}

void TestZuvivPKU::rawAnalogValueComesBeforeItsStoredRecord_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("batched read") << false << QStringList{"raw 150", "stored"};
    // With both marks set, one answer is handled twice: first as the single read, which stores it,
    // then as the batch value, which sends the raw signal and stores it again. The history becomes
    // 100, 150, 150.
    QTest::newRow("single and batched") << true << QStringList{"stored", "raw 150", "stored"};
}

void TestZuvivPKU::rawAnalogValueComesBeforeItsStoredRecord()
{
    QFETCH(bool, single);
    QFETCH(QStringList, expected);
    auto pku = makeConsole();
    QVERIFY(pku);
    const quint16 fsh = el(1, single ? 200 : 201); // zones no other test stores in
    // With hysteresis 0 the second store of 150 succeeds although it equals the record just
    // written.
    pku->hysteresisADC = 0;
    pku->adc.appendValue(fsh, 100);
    if (single)
        pku->adcRequests.insert(fsh);
    pku->adcBatchRequests.insert(fsh);
    QStringList order;
    connect(&pku->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
            [&order](ushort, ushort, uchar value) { order << QStringLiteral("raw %1").arg(value); });
    connect(&pku->adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC), this,
            [&order, &pku](ushort, ushort) {
                // A receiver finds the console unlocked.
                QVERIFY(pku->queueMutex.tryLock());
                pku->queueMutex.unlock();
                order << QStringLiteral("stored");
            });
    pku->lockQueue();
    pku->updateADC(fsh, 150);
    QVERIFY(order.isEmpty());
    pku->unlockQueue();
    QCOMPARE(order, expected);
    QCOMPARE(pku->adc.historyCount(fsh), single ? 3 : 2);
}

void TestZuvivPKU::controlsAreRefusedWhileTheLinkIsDown_data()
{
    // The count is the number of commands an operation stands for, not the number of calls:
    // partition 10 has four zones and so counts as 4.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("count");
    QTest::newRow("zones") << "zones" << 3;
    QTest::newRow("one zone") << "zone" << 1;
    QTest::newRow("partition") << "partition" << 4;
    QTest::newRow("relay program") << "relay" << 1;
    QTest::newRow("relay with timing") << "timed relay" << 1;
    QTest::newRow("reader") << "reader" << 1;
    QTest::newRow("beep") << "beep" << 1;
    QTest::newRow("text") << "text" << 1;
}

void TestZuvivPKU::controlsAreRefusedWhileTheLinkIsDown()
{
    QFETCH(QString, operation);
    QFETCH(int, count);
    auto pku = makeConsole();
    QVERIFY(pku);
    // The expected log lines below carry this number.
    pku->numPKU = consoleNumber;
    const auto control = [&] {
        if (operation == "zones")
            pku->controlSh({el(1, 1), el(1, 2), el(1, 3)}, 2);
        else if (operation == "zone")
            pku->controlShOne(el(1, 1), 0);
        else if (operation == "partition")
            pku->controlPart({10}, 2);
        else if (operation == "relay")
            pku->controlRelayProg(el(1, 1), 1);
        else if (operation == "timed relay")
            pku->controlRelay(el(1, 1), 1, 1, 2, 3);
        else if (operation == "reader")
            pku->controlReader(el(4, 1), 1);
        else if (operation == "beep")
            pku->sendDeviceBeep(1, 2);
        else
            pku->sendDeviceText(1, "Тревога");
    };
    {
        ZuvivPKU::QueueLocker lock(pku.get());
        pku->resetState(); // the transport closed: down until the next answer
    }
    QCOMPARE(pku->linkUp, quint8(0));
    // One line for the outage, at its first refusal; the second refusal only counts.
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("[ZuvivPKU] Нет связи с ПКУ %1: команды "
                                                   "управления отклонены (%2)")
                                        .arg(consoleNumber)
                                        .arg(count)));
    // Each call is refused completely and adds its count, so for the partition the refused total
    // is 4 + 4 = 8, and that is the figure in the line written when the link returns.
    control();
    control();
    QVERIFY(pku->commandQueue.isEmpty());
    QCOMPARE(pku->refusedControls, quint32(2 * count));
    // Reads go on: they find out when the console is back.
    pku->requestShValue(el(1, 1));
    QCOMPARE(pku->commandQueue.size(), 1);

    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(QStringLiteral("[ZuvivPKU] Связь с ПКУ %1 восстановлена, "
                                                   "отклонено команд управления: %2")
                                        .arg(consoleNumber)
                                        .arg(2 * count)));
    {
        ZuvivPKU::QueueLocker lock(pku.get());
        pku->noteLinkUp();
    }
    control();
    // The earlier read is still queued and the third call is now accepted, so the partition case
    // ends with 1 + 4 = 5 commands.
    QCOMPARE(pku->commandQueue.size(), 1 + count);
    QVERIFY(ZuvivPKU::isControlCommand(pku->commandQueue.last().command));
    // noteLinkUp() clears the total after reporting it, so the next outage starts counting from 0.
    QCOMPARE(pku->refusedControls, 0u);
}

void TestZuvivPKU::lostLinkDropsQueuedControlsAndSaysHowMany()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    pku->numPKU = consoleNumber;
    // This call, the read and the relay program put four commands into the queue: two for zones,
    // one read and one for the relay.
    pku->controlSh({el(1, 1), el(1, 2)}, 2);
    pku->requestShValue(el(1, 1));
    pku->controlRelayProg(el(1, 1), 1);
    ZuvivPKU::QueueLocker lock(pku.get());
    // The command on the line counts as lost too. With it the controls are one zone command in
    // progress, one zone command waiting and one relay command, hence 3 in the message. The read
    // is dropped without being counted.
    pku->currentCommand = pku->commandQueue.takeFirst(); // one zone command on the line
    QTest::ignoreMessage(
        QtCriticalMsg,
        qPrintable(QStringLiteral(
                       "[ZuvivPKU] Нет связи с ПКУ %1: удалено команд управления из очереди: 3")
                       .arg(consoleNumber)));
    pku->resetState();
    QVERIFY(pku->commandQueue.isEmpty());
    QCOMPARE(pku->linkUp, quint8(0));
}

void TestZuvivPKU::unpolledConsoleDropsCommands_data()
{
    QTest::addColumn<quint8>("portType");
    QTest::addColumn<bool>("polled");

    QTest::newRow("virtual console") << quint8(6) << false;
    QTest::newRow("virtual console server") << quint8(7) << false;
    QTest::newRow("TCP server from any address") << quint8(5) << true;
    QTest::newRow("serial line") << quint8(0) << true;
}

// Nothing ever polls a console of port type 6 or 7, so its queue would only grow: every
// command and read for it is dropped at once, as if the console were switched off.
void TestZuvivPKU::unpolledConsoleDropsCommands()
{
    QFETCH(quint8, portType);
    QFETCH(bool, polled);

    auto pku = makeConsole(portType);
    QVERIFY(pku);
    QCOMPARE(pku->isPolled(), polled);
    for (int i = 0; i < 1000; ++i) {
        pku->controlSh({el(1, 1), el(1, 2)}, 2);
        pku->controlPart({10}, 0);
        pku->controlRelay(el(3, 1), 1, 0, 0, 0);
        pku->controlRelayProg(el(3, 1), 2);
        pku->controlReader(el(4, 1), 1);
        pku->sendDeviceBeep(4, 1);
        pku->sendDeviceText(4, "Тест");
        pku->requestShValue(el(1, 3));
        // Odd rounds ask for kind 0 and even ones for kind 7, so both read lists would fill. The
        // cast wraps the unit after 255.
        pku->requestADC(el(1, quint8(i)), quint8(i % 2 ? 0 : 7));
    }
    {
        ZuvivPKU::QueueLocker lock(pku.get());
        pku->queueStartRequests();
    }
    if (polled) {
        // One round queues 2 zone commands, 4 for the partition, 6 single commands and reads, and
        // none for requestADC(): 12 in all. The five start-up requests bring 1000 rounds to 12005.
        QCOMPARE(pku->commandQueue.size(), 1000 * 12 + 5);
        QVERIFY(!pku->adcReadList.isEmpty());
        QVERIFY(!pku->counterReadList.isEmpty());
    } else {
        QVERIFY(pku->commandQueue.isEmpty());
        // A dropped read must not leave its request mark either, as no answer would ever remove
        // it.
        QVERIFY(pku->adcRequests.isEmpty());
        QVERIFY(pku->adcReadList.isEmpty());
        QVERIFY(pku->counterReadList.isEmpty());
    }
}

void TestZuvivPKU::resetSignalsEverythingChangedAfterUnlock()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    QList<QString> order;
    // Builds a receiver that records its name and checks the arguments. Element 0 means that the
    // whole table has changed, not one element.
    auto note = [&order](const char *name) {
        return [&order, name](ushort numPKU, ushort element) {
            QCOMPARE(numPKU, consoleNumber);
            QCOMPARE(element, ushort(0));
            order << QString::fromLatin1(name);
        };
    };
    // This signal carries the console number only, so it needs a receiver of its own.
    connect(pku.get(), &ZuvivState::signalUpdateDeviceList, this,
            [&order](ushort) { order << "DeviceList"; });
    connect(pku.get(), &ZuvivState::signalUpdateDeviceState, this, note("DeviceState"));
    connect(pku.get(), &ZuvivState::signalUpdateRd, this, note("Rd"));
    connect(pku.get(), &ZuvivState::signalUpdateRl, this, note("Rl"));
    connect(pku.get(), &ZuvivState::signalUpdateSh, this, note("Sh"));
    connect(pku.get(), &ZuvivState::signalUpdateEx, this, note("Ex"));
    connect(pku.get(), &ZuvivState::signalUpdatePart, this, note("Part"));
    connect(pku.get(), &ZuvivState::signalUpdateGPart, this, note("GPart"));

    pku->lockQueue();
    pku->resetState();
    QVERIFY(order.isEmpty());
    // A receiver may read the console: the lock is free when the signals go out.
    connect(pku.get(), &ZuvivState::signalUpdateSh, this, [&pku] {
        QVERIFY(pku->queueMutex.tryLock());
        pku->queueMutex.unlock();
    });
    pku->unlockQueue();
    // The order is part of the result: the device list goes out before the states that refer to
    // its devices.
    QCOMPARE(order, (QList<QString>{"DeviceList", "DeviceState", "Rd", "Rl", "Sh", "Ex", "Part",
                                    "GPart"}));
}

void TestZuvivPKU::lostLinkResetsConsoleAndWritesLinkEventsOnce()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    // A low limit lets the loop of six requests pass it with three to spare.
    pku->missLimit = 3;
    GroupPKU group;
    group.setConsoles({pku.get()});

    // A console that has been talking: state of every kind, queued work, bookkeeping.
    {
        ZuvivPKU::QueueLocker lock(pku.get());
        // A new console already counts as lost. Without these assignments there would be no
        // transition and no event to write.
        pku->linkLost = 0;
        pku->missedAnswers = 0;
        pku->answered = 0;
        pku->liveType = 1;
        pku->liveVersion = 205;
        pku->infoText = "info";
        pku->liveDeviceTypes = {{1, 2}};
        pku->liveDeviceVersions = {{1, 203}};
        pku->zoneStates = {{el(1, 1), 24}};
        pku->exitStates = {{el(1, 1), 24}};
        pku->relayStates = {{el(3, 1), 1}};
        pku->readerStates = {{el(4, 1), 5}};
        pku->partStates = {{10, 24}};
        pku->deviceStates = {{1, 200}};
        pku->deviceSupply = {{1, 200}};
        pku->deviceAgreg = {{1, 24}};
        pku->holderReaders = {{"Иванов", el(4, 1)}};
        pku->holderZones = {{"Иванов", 3}};
        pku->deviceEventMarks = {{1, 1}};
        pku->rememberedHigh = {{1, 20}};
        pku->zoneControlWatch = {{el(1, 1), 2}};
        pku->counterUnits = {{7, 3}};
        pku->adcBatchRequests = {el(1, 3)};
        pku->actionOperatorsSh = {{el(1, 1), 0x0101}};
        pku->actionOperatorsRd = {{el(4, 1), 0x0101}};
        pku->clockCheck = 1;
        pku->clockLag = 5;
    }
    // Made outside the block above because both calls lock the console themselves. They leave one
    // control command and one read list entry for the reset to drop.
    pku->controlShOne(el(1, 2), 2);
    pku->requestADC(el(1, 4), 0);

    // The journals are in the shared folder and may hold earlier records, so the checks use
    // differences. The old count is also the zero-based index of the first new record.
    const quint32 eventsBefore = pku->events.getCount();
    const quint32 alarmsBefore = pku->alarms.getCount();
    QSignalSpy sh(pku.get(), &ZuvivState::signalUpdateSh);

    // Three requests without an answer reach the limit; more misses write nothing further.
    for (int i = 0; i < 6; ++i)
        group.makeRequest();

    QCOMPARE(pku->events.getCount(), eventsBefore + 1);
    QCOMPARE(pku->alarms.getCount(), alarmsBefore + 1);
    // 250 is the event for the lost link and goes to both journals, once, although six requests
    // went unanswered.
    QCOMPARE(pku->events.getEvent(int(eventsBefore)), quint8(250));
    QCOMPARE(pku->alarms.getEvent(int(alarmsBefore)), quint8(250));
    QVERIFY(pku->events.isFlagBit6(int(eventsBefore)) && pku->events.isFlagBit7(int(eventsBefore)));
    QCOMPARE(pku->linkLost, quint8(1));
    // A single signal for the whole zone table shows that the reset also ran once and not again at
    // each further miss.
    QCOMPARE(sh.count(), 1);
    QCOMPARE(sh.at(0).at(1).value<ushort>(), ushort(0));

    // Emptied ...
    QCOMPARE(pku->liveType, quint8(0));
    QCOMPARE(pku->liveVersion, quint16(0));
    QVERIFY(pku->infoText.isEmpty());
    QVERIFY(pku->liveDeviceTypes.isEmpty());
    QVERIFY(pku->liveDeviceVersions.isEmpty());
    QVERIFY(pku->zoneStates.isEmpty());
    QVERIFY(pku->exitStates.isEmpty());
    QVERIFY(pku->relayStates.isEmpty());
    QVERIFY(pku->readerStates.isEmpty());
    QVERIFY(pku->partStates.isEmpty());
    QVERIFY(pku->deviceStates.isEmpty());
    QVERIFY(pku->deviceSupply.isEmpty());
    QVERIFY(pku->deviceEventMarks.isEmpty());
    QVERIFY(pku->actionOperatorsSh.isEmpty());
    QVERIFY(pku->actionOperatorsRd.isEmpty());
    QVERIFY(pku->adcReadList.isEmpty());
    QCOMPARE(pku->clockCheck, quint8(0));
    QCOMPARE(pku->clockLag, quint32(0));
    // ... kept ...
    QCOMPARE(pku->deviceAgreg, (QMap<quint8, quint8>{{1, 24}}));
    QCOMPARE(pku->holderReaders.value("Иванов"), el(4, 1));
    QCOMPARE(pku->holderZones.value("Иванов"), quint16(3));
    QCOMPARE(pku->rememberedHigh.value(1), quint8(20));
    QVERIFY(pku->zoneControlWatch.contains(el(1, 1)));
    QCOMPARE(pku->counterUnits.value(7), quint8(3));
    // The request marks survive the reset, while the list of units still to be read was emptied
    // above.
    QVERIFY(pku->adcBatchRequests.contains(el(1, 3)));
    // ... and the start-up commands instead of the old queue (later polls are not taken
    // from the queue while the console does not answer).
    QCOMPARE(words(pku->commandQueue), (Words{0x0705, 0x0704, 0x0703, 0x0701, 0x0706}));

    // The first answer writes 251 once; the alarm journal does not get it.
    const QByteArray nothingNew = frameEscape(QByteArray("\x01\x00\x02", 3));
    group.readAnswer(nothingNew);
    // The second answer follows a request of its own but finds the link already up. The total
    // therefore grows by one 250 and one 251, not by two of the latter.
    group.makeRequest();
    group.readAnswer(nothingNew);
    QCOMPARE(pku->events.getCount(), eventsBefore + 2);
    QCOMPARE(pku->events.getEvent(int(eventsBefore + 1)), quint8(251));
    QCOMPARE(pku->alarms.getCount(), alarmsBefore + 1);
    QCOMPARE(pku->linkLost, quint8(0));
    QCOMPARE(pku->missedAnswers, quint32(0));
}

void TestZuvivPKU::castsToEveryPartByClassName()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    QObject *object = pku.get();
    // The console has several base classes, and each may lie at a different offset in the object.
    // The cast by name has to return the address of that very part, which is what the matching
    // static_cast gives. Returning the plain object pointer would make qobject_cast read the wrong
    // memory.
    QCOMPARE(object->qt_metacast("ZuvivPKU"), static_cast<void *>(pku.get()));
    QCOMPARE(object->qt_metacast("ZuvivBD"),
             static_cast<void *>(static_cast<ZuvivBD *>(pku.get())));
    QCOMPARE(object->qt_metacast("ZuvivState"),
             static_cast<void *>(static_cast<ZuvivState *>(pku.get())));
    QCOMPARE(object->qt_metacast("ZuvivPaswd"),
             static_cast<void *>(static_cast<ZuvivPaswd *>(pku.get())));
    QCOMPARE(object->qt_metacast("ZuvivData"),
             static_cast<void *>(static_cast<ZuvivData *>(pku.get())));
    QCOMPARE(object->qt_metacast("QObject"), static_cast<void *>(object));
    // A class that is not a base must give null. The events journal is a member of the console,
    // not a part of its inheritance.
    QVERIFY(!object->qt_metacast("ZuvivEvents"));
    QCOMPARE(qobject_cast<ZuvivData *>(object)->config.portType, quint8(0));
    QCOMPARE(qobject_cast<ZuvivPaswd *>(object), static_cast<ZuvivPaswd *>(pku.get()));
    // As children of the console, both objects move with it when it is moved to another thread.
    QVERIFY(pku->events.parent() == object && pku->adc.parent() == object);
}

namespace {

// Receiver object for the queued connections: it ties the callbacks to the thread it was created
// in. It has no signals or slots of its own, so it needs no Q_OBJECT.
class Counter : public QObject
{
public:
    std::atomic<int> zones{0};
    std::atomic<int> relays{0};
};

} // namespace

// The script thread and the request handling queue commands and read states while the
// poller takes the queue apart and updates states. Run this under ThreadSanitizer
// (MORV_TSAN=ON) to check the locking; the checks below also hold in a normal build.
void TestZuvivPKU::producersReadersAndPollerShareTheConsole()
{
    auto pku = makeConsole();
    QVERIFY(pku);
    constexpr int rounds = 10000;
    // Three zones per operation, so the poller should find zone commands in unbroken runs of three
    // with the same parameter.
    const QSet<quint16> zoneSet{el(1, 1), el(1, 2), el(1, 3)};
    // The poller stops only after both producers have raised this to 2.
    std::atomic<int> producersDone{0};
    std::atomic<int> tornReads{0};
    std::atomic<int> splitOperations{0};

    Counter counter; // lives in this thread: the poller's signals reach it queued
    connect(
        pku.get(), &ZuvivState::signalUpdateSh, &counter,
        [&counter](ushort, ushort) { ++counter.zones; }, Qt::QueuedConnection);
    connect(
        pku.get(), &ZuvivState::signalUpdateRl, &counter,
        [&counter](ushort, ushort) { ++counter.relays; }, Qt::QueuedConnection);

    // Script thread: whole zone sets, one operation at a time.
    QThread *script = QThread::create([&] {
        // Neighbouring rounds use different parameters, so a run of three that mixes two
        // operations is noticed.
        for (int i = 0; i < rounds; ++i)
            pku->controlSh(zoneSet, quint8(i % 200));
        ++producersDone;
    });
    // Request handling: relay commands, analog reads and state copies.
    QThread *hub = QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            pku->controlRelay(el(3, 1), quint8(i % 8), 0, 0, 0);
            pku->requestADC(el(1, quint8(1 + i % 4)), 0);
            // Copies the table in one step, so the two zones in the copy must agree. The block
            // after it makes the same comparison on the live table while holding the state lock.
            const QMap<quint16, quint8> zones = pku->copyTable(pku->zoneStates);
            {
                QMutexLocker lock(&pku->stateMutex);
                if (pku->zoneStates.value(el(1, 1)) != pku->zoneStates.value(el(1, 2)))
                    ++tornReads;
            }
            // The poller writes both zones under one hold of the lock.
            if (zones.value(el(1, 1)) != zones.value(el(1, 2)))
                ++tornReads;
        }
        ++producersDone;
    });

    // These plain integers are written by the poller alone and read here only after its thread has
    // been waited for, so they need no atomics.
    int taken913 = 0;
    int taken915 = 0;
    int stateChanges = 0;
    int relayChanges = 0;
    int readUnits = 0;
    // Poller: takes the head as the request builder does and processes an "answer".
    QThread *poller = QThread::create([&] {
        // Position within the current run of three zone commands. It goes 0, 1, 2 and back to 0,
        // where the next parameter is remembered.
        int runLength = 0;
        int runParameter = -1;
        quint8 state = 24;
        for (int turn = 0;; ++turn) {
            // Held for one turn at a time. Its release at the end of the turn lets the producers
            // in and sends the signals noted meanwhile.
            ZuvivPKU::QueueLocker lock(pku.get());
            if (pku->commandQueue.isEmpty()) {
                // Checked with the queue locked. A producer raises the counter after its last
                // command, so an empty queue together with a count of 2 means that nothing more
                // can arrive.
                if (producersDone.load() == 2)
                    break;
            } else {
                const PkuCommand head = pku->commandQueue.takeFirst();
                if (head.command == 0x0913) {
                    ++taken913;
                    if (runLength == 0) {
                        runParameter = head.parameter;
                    } else if (head.parameter != runParameter) {
                        ++splitOperations;
                    }
                    runLength = (runLength + 1) % 3;
                } else if (head.command == 0x0915) {
                    ++taken915;
                    if (runLength != 0)
                        ++splitOperations; // a relay command inside a zone set
                    pku->relayStates.insert(head.element, quint8(1 + turn % 2));
                    // Noted under the lock and sent at its release. Each relay command adds one
                    // signal, which the final count relies on.
                    pku->deferSignal(ZuvivState::StateSignal::Rl, head.element);
                    ++relayChanges;
                }
            }
            if (turn % 5 == 0) {
                // The state alternates between 109 and 24, so each update is a real change and is
                // expected to give one signal, two per pass. Both zones are written in the same
                // turn, which is what the torn read checks depend on.
                state = state == 24 ? 109 : 24;
                pku->updateShState(el(1, 1), state);
                pku->updateShState(el(1, 2), state);
                stateChanges += 2;
            }
            if (turn % 7 == 0) {
                // The read lists have a lock of their own, taken here while the queue lock is
                // already held.
                pku->lockReadList();
                for (const QByteArray &units : std::as_const(pku->adcReadList))
                    readUnits += int(units.size());
                pku->adcReadList.clear();
                pku->unlockReadList();
            }
        }
    });

    poller->start();
    script->start();
    hub->start();
    for (QThread *t : {script, hub, poller})
        QVERIFY(t->wait(60000));
    delete script;
    delete hub;
    delete poller;

    // 10000 rounds of three zones give 30000 zone commands, and the relay commands number 10000.
    // Fewer would mean that a command was lost between threads.
    QCOMPARE(taken913, 3 * rounds);
    QCOMPARE(taken915, rounds);
    QCOMPARE(splitOperations.load(), 0);
    QCOMPARE(tornReads.load(), 0);
    QVERIFY(readUnits > 0);
    QVERIFY(!pku->hasDeferredSignals());
    // The queued signals are delivered only while this thread runs its event loop, which the
    // retrying comparison does. The totals must match exactly, so no signal may be merged or lost.
    QTRY_COMPARE_WITH_TIMEOUT(counter.zones.load(), stateChanges, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(counter.relays.load(), relayChanges, 10000);
}

QTEST_GUILESS_MAIN(TestZuvivPKU)
#include "tst_zuvivpku.moc"
