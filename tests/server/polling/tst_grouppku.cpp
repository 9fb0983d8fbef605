/*
 * Runs a polling group without a serial line: each round takes the bytes of GroupPKU::makeRequest,
 * splits them into frames and hands a scripted answer to readAnswer, then checks the console's
 * tables, command queue, journals and signals. The effect of an answer often shows only in the
 * next makeRequest, which carries the acknowledge, counts a miss or repeats a command, so many
 * tests call the pair once more before they compare. Consoles come from addConsole with a fixed
 * clock and keep their journals in a temporary program folder that is new for each test. The last
 * test swaps the scripted answers for the console emulator when its header is present.
 */
#include "server/journal/dictionaries.h"
#include "server/journal/filebase.h"
#include "server/journal/zuvivievent.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/polling/grouppku.h"
#include "server/polling/orionproframe.h"
#include "server/polling/zuvivskd.h"
#include "server/service/morvconstants.h"

#if __has_include("tests/support/emulator/consolesite.h")
#include "tests/support/emulator/consolesite.h"
// Defined only when the emulator header was found. Without it the last test still compiles and
// reports itself as skipped, so the rest of the suite does not depend on the emulator sources.
#define HAVE_CONSOLE_EMULATOR 1
#endif

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

namespace {

// One frame as it went over the line.
struct WireFrame
{
    quint8 address = 0;
    quint8 sequence = 0;
    quint8 type = 0;
    // The payload after the length byte, already unescaped. It stays empty for frames that end
    // with their header, such as an acknowledge.
    QByteArray data;
    bool valid = false; // a full header (a dropped request is only FF 00)
};

// The line only ever carries 0xFF as a start byte, so the bytes split into frames there.
QList<WireFrame> parseWire(const QByteArray &wire)
{
    // An empty wire gives no frames, because split returns one empty part and the loop starts at
    // 1. Part 0 is whatever came before the first start byte. The bare bytes FF 00 give one frame
    // with valid still false, which lets a caller tell a dropped request from no output.
    QList<WireFrame> frames;
    const QList<QByteArray> parts = wire.split(char(0xFF));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Unescaping has to follow the split. Done earlier, a payload byte FF restored from its
        // stuffed form would be taken for the start of another frame.
        const QByteArray body = frameUnescape(parts.at(i));
        WireFrame f;
        // Bytes 0 to 2 are address, sequence and type. Byte 3 is required for a full header but
        // not looked at, so these tests do not check it here.
        if (body.size() >= 4) {
            f.valid = true;
            f.address = quint8(body[0]);
            f.sequence = quint8(body[1]);
            f.type = quint8(body[2]);
            // The length byte sits at index 4 and the data starts at 5. The cast keeps lengths
            // above 127 positive where char is signed, and mid clips the result when fewer bytes
            // arrived than the length promises.
            if (body.size() > 4)
                f.data = body.mid(5, quint8(body[4]));
        }
        frames.append(f);
    }
    return frames;
}

QByteArray answerFrame(quint8 address, quint8 sequence, quint8 type, const QByteArray &data = {})
{
    // Header and data are escaped in one go, so callers pass plain payload bytes, FF and FE
    // included, and do no stuffing of their own.
    return frameEscape(OrionProFrame::header(address, sequence, type), data);
}

QByteArray hex(const char *text)
{
    // Spaces only group the bytes for reading: "09 10" becomes the two bytes 0x09 and 0x10.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A console on the line that answers the group's frames as the protocol says: polls
// get "nothing new" or the next queued data part, commands are accepted (and their data
// answer, when the script gives one, comes with the next poll).
class ScriptedConsole
{
public:
    explicit ScriptedConsole(quint8 address) : address(address) {}

    // Returns the bytes this console puts on the line for one request; an empty array means that
    // it stays silent.
    QByteArray respond(const WireFrame &request)
    {
        // The request is recorded before the silent check, so a test can still inspect what was
        // sent to a console that did not answer.
        requests.append(request);
        if (silent)
            return {};
        if (request.type == orionpro::TypePoll) {
            // A queued data part is handed out once and forgotten; this console does not wait for
            // the acknowledge or send the part again. The sequence is raised first, so with the
            // default start value 0x40 the first data frame carries 0x41. The busy form of each
            // answer type differs by bit 0x80.
            if (!dataParts.isEmpty())
                return answerFrame(address, ++dataSequence, busy ? 0x84 : 0x04,
                                   dataParts.takeFirst());
            return answerFrame(address, 0, busy ? 0x82 : 0x02);
        }
        // The reply of onCommand is queued, not returned, so the group first sees the bare
        // acceptance and gets the data on a later poll. The acceptance repeats the request's own
        // sequence, which is what the group compares before it lets go of the command.
        if (request.type == orionpro::TypeCommand) {
            if (onCommand) {
                const QByteArray reply = onCommand(request);
                if (!reply.isEmpty())
                    dataParts.append(reply);
            }
            return answerFrame(address, request.sequence, busy ? 0x88 : 0x08);
        }
        return {};
    }

    quint8 address;
    bool silent = false;
    bool busy = false;
    quint8 dataSequence = 0x40;
    QList<QByteArray> dataParts;
    // May stay unset: commands are then accepted without a data answer. An empty return value has
    // the same effect.
    std::function<QByteArray(const WireFrame &)> onCommand;
    QList<WireFrame> requests;
};

// The peer of one group: takes the group's bytes, lets the addressed console answer and
// feeds the answer back, optionally one byte per read.
class ScriptedLine
{
public:
    // Only the pointer is kept, so the console object has to outlive the exchanges made on this
    // line.
    void add(ScriptedConsole *console) { consoles.append(console); }

    // Plays one complete round and returns the request, so a test can check which console was
    // asked and with what type. An unanswered request still reaches readAnswer as an empty array,
    // except with bytewise, where no byte means no call.
    WireFrame exchange(GroupPKU &group, bool bytewise = false)
    {
        lastWire = group.makeRequest();
        const QList<WireFrame> frames = parseWire(lastWire);
        // Acknowledges travel in front of the request in the same output, so the last frame is the
        // request and all frames before it count as acknowledges.
        lastAcks = frames.mid(0, frames.size() - 1);
        const WireFrame request = frames.isEmpty() ? WireFrame() : frames.last();
        QByteArray answer;
        // Only the console with the requested address speaks. If two were added with the same
        // address, both would record the request and the answer of the later one would be used.
        for (ScriptedConsole *c : std::as_const(consoles)) {
            if (request.valid && c->address == request.address)
                answer = c->respond(request);
        }
        if (bytewise) {
            for (char b : std::as_const(answer))
                group.readAnswer(QByteArray(1, b));
        } else {
            group.readAnswer(answer);
        }
        return request;
    }

    QList<ScriptedConsole *> consoles;
    QByteArray lastWire;
    QList<WireFrame> lastAcks;
};

// The present time for each console made by addConsole. Records stamped with it are exactly now,
// neither late nor in the future, so repairs of the date do not interfere unless a test shifts the
// time on purpose.
const QDateTime hostNow(QDate(2024, 3, 5), QTime(12, 0, 0));

// Byte 8 of a stored record holds its flags. The tests below expect 0x01 for a partition in
// other1, 0x08 for an attached operator text, 0x10 for a key code whose check holds, 0x20 for
// event 254, and 0x40 and 0x80 for a time and a date taken from the host.
quint8 recordFlags(ZuvivEvents &journal, int n)
{
    return quint8(journal.readBlock(n).at(8));
}

// Lists the command words in sending order and leaves out elements and parameters, for tests where
// only the sequence of commands matters.
QList<quint32> queuedWords(ZuvivPKU *pku)
{
    QList<quint32> words;
    for (const PkuCommand &c : std::as_const(pku->commandQueue))
        words.append(c.command);
    return words;
}

// Event record: kind, device, code, unit, fields, then the time bytes.
QByteArray eventRecord(quint8 kind, quint8 device, quint8 code, quint8 unit,
                       const QByteArray &fields, const QDateTime &t)
{
    // The result is 10 bytes plus the fields, and the group chooses the layout of the fields by
    // that total length. With empty fields, mid(4) of the result leaves just the six time bytes,
    // which the clock tests reuse as the body of a clock answer.
    QByteArray r;
    r.append(char(kind));
    r.append(char(device));
    r.append(char(code));
    r.append(char(unit));
    r.append(fields);
    r.append(char(t.time().hour()));
    r.append(char(t.time().minute()));
    r.append(char(t.time().second()));
    r.append(char(t.date().day()));
    r.append(char(t.date().month()));
    // The year travels as an offset from 2000 in one byte: 2024 is sent as 0x18.
    r.append(char(t.date().year() - 2000));
    return r;
}

} // namespace

// The slots share no console: init gives each one, and each data row, a new program folder, and
// cleanup deletes the consoles made in it. What does carry over is global: the dictionaries filled
// in initTestCase, and any hook, signal setting or process limit a test changes and does not put
// back.
class TestGroupPKU : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buildsDataPartOfEachCommand_data();
    void buildsDataPartOfEachCommand();
    void dropsCommandsThatCannotBeEncoded_data();
    void dropsCommandsThatCannotBeEncoded();
    void setsClockWithHostTime();

    void pollsConsolesInTurn();
    void asksSlowConsoleAtMostOncePerSecond();
    void asksSomeConsoleWhenAllAreSlow();
    void writesLinkLostOnceAndRestoredOnFirstAnswer();
    void silentSinceStartWritesNoLinkLost();
    void findsFramesSplitOverReads();

    void acknowledgesDataAnswersBeforeNextRequest();
    void dropsAnswerOfUnknownAddress();
    void signalsPollFinishedAfterTwentyEmptyAnswers();
    void resendsCommandUntilAcceptedWithItsSequence();
    void pollsBusyConsoleInsteadOfCommands();

    void takesConsoleVersion_data();
    void takesConsoleVersion();
    void handlesClockAnswer_data();
    void handlesClockAnswer();
    void setsHostClockFromConsoleBeforeTrustedYear();
    void formsHostClockArgumentInUtc();
    void queuesReportsForNewDevicesAndRemovesMissingOnes();
    void takesDeviceReport();
    void handlesDeviceAnswers();
    void takesBatchedValues();
    void readStepBatchesReadLists();
    void readStepEndsOnUnreachableEntries();

    void journalsEventRecordsOfEveryLength_data();
    void journalsEventRecordsOfEveryLength();
    void attachesOperatorTextAndKeepsItForZoneEvent23();
    void namesKeyHolder();
    void repairsMissingTime();
    void movesDateByClockLag();
    void writesAlarmJournalBeforeEventJournal();
    void journalsOutsideConsoleLockBeforeAcknowledging();
    void keepsEventWithConsoleWhileDiskRefuses_data();
    void keepsEventWithConsoleWhileDiskRefuses();
    void appliesDirectEffectsOfEventCodes_data();
    void appliesDirectEffectsOfEventCodes();
    void eventBeforeClockSettingChangesNoState();

    void keyStepBuildsKindsAndWaits();
    void keyStepWritesKeyRecords();
    void keyConsoleDataAnswersGoToKeyService();

    void talksToEmulatedConsole();

private:
    // Number names the console to the rest of the server, for instance in signals, while address
    // is what goes on the line. Tests give the two different values where mixing them up should
    // show. The returned object belongs to the fixture and must not be deleted by the test.
    ZuvivPKU *addConsole(quint16 number, quint8 address);
    // Makes the console ready for a command: it answered its last request.
    void markAnswered(ZuvivPKU *pku);

    std::unique_ptr<QTemporaryDir> dir;
    // Consoles made by addConsole; cleanup deletes them, also after a test that ended early on a
    // failed check.
    QList<ZuvivPKU *> owned;
};

// The dictionaries are global and are filled once for the whole run, so a test that changed them
// would affect the tests after it.
void TestGroupPKU::initTestCase()
{
    // Just the dictionary entries these tests rely on.
    eventPriorities.insert(0x18, 20);
    // A smaller rank wins when a unit reports several states at once: among 0x18 (rank 20) and
    // 0x25 (rank 5) the result is 0x25. States 0x77 and 0x66 are deliberately absent here, so the
    // tests can use them as unranked.
    eventPriorities.insert(0x25, 5);
    eventPriorities.insert(0x95, 8);
    eventPriorities.insert(0xC7, 9);
    eventPriorities.insert(24, 30);
    eventPriorities.insert(3, 2);
    // The Alarm bit sends event 3 to the alarm journal as well as the event journal. The unit bits
    // say which table the unit number refers to, so they decide whether an event touches a zone, a
    // reader or a relay.
    EventClass.insert(3, EventClassBit::Alarm | EventClassBit::UnitIsZone);
    EventClass.insert(24, EventClassBit::MayHavePart | EventClassBit::UnitIsZone);
    EventClass.insert(23, EventClassBit::UnitIsZone);
    EventClass.insert(20, EventClassBit::UnitIsZone);
    EventClass.insert(28, EventClassBit::UnitIsReader);
    EventClass.insert(19, EventClassBit::UnitIsRelay);
    // Event 254 may carry a partition field but names no zone. Its record is expected to get flag
    // 0x20 and not the partition flag 0x01.
    EventClass.insert(254, EventClassBit::MayHavePart);
}

void TestGroupPKU::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Has to run before the first openBase, since the journals are created below the program
    // folder set at that moment.
    setProgramFolder(dir->path());
}

void TestGroupPKU::cleanup()
{
    // Consoles go first and the folder last: their journals live in that folder, and removing it
    // under an open journal would pull the files away while objects still refer to them.
    qDeleteAll(owned);
    owned.clear();
    dir.reset();
}

ZuvivPKU *TestGroupPKU::addConsole(quint16 number, quint8 address)
{
    auto *pku = new ZuvivPKU;
    owned.append(pku);
    pku->config.pkuAddress = address;
    // The clock is replaced before openBase runs, so the console does not see the real time at any
    // point of the test unless the test sets another clock.
    pku->setClock([] { return hostNow; });
    pku->openBase(number);
    return pku;
}

void TestGroupPKU::markAnswered(ZuvivPKU *pku)
{
    // Both answered and busy matter for sending: a console that did not answer its last request,
    // or that reported busy, is only polled and its queued commands wait.
    pku->answered = 1;
    pku->busy = 0;
    pku->missedAnswers = 0;
    // With linkLost cleared, the first answer does not count as a restored link. Otherwise it
    // would write event 251 and shift the index of every record a test reads afterwards.
    pku->linkLost = 0;
    pku->linkUp = 1;
}

// ---- requests ------------------------------------------------------------------------------

void TestGroupPKU::buildsDataPartOfEachCommand_data()
{
    // Each row gives the call to make, its arguments, the command counter before it and the
    // complete data part. The second expected byte is that counter plus one, so counterBefore 0x0F
    // appears as 10 on the wire.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<int>("counterBefore");
    QTest::addColumn<QByteArray>("expected");

    // Word 0x0913 and element 0x0503 spread over the frame as group 09, counter 10, device 05,
    // code 13 and unit 03. Parameter 9 is followed by three more bytes, which the disarm row with
    // parameter 0 does not have.
    QTest::newRow("zone arm with parameter 9")
        << "controlSh" << QVariantList{0x0503, 9} << 0x0F << hex("09 10 05 13 03 09 10 0E 00");
    QTest::newRow("zone disarm") << "controlSh" << QVariantList{0x0503, 0} << 0x20
                                 << hex("09 21 05 13 03 00");
    // The two timing values go out as 16-bit numbers, low byte first: 300 is 0x012C and becomes 2C
    // 01, and 10 becomes 0A 00.
    QTest::newRow("relay with timing") << "controlRelay" << QVariantList{0x0702, 3, 1, 300, 10} << 0
                                       << hex("09 01 07 15 02 03 01 2C 01 0A 00");
    QTest::newRow("relay program only")
        << "controlRelayProg" << QVariantList{0x0702, 2} << 4 << hex("09 05 07 15 02 02");
    QTest::newRow("reader: parameter before unit")
        << "controlReader" << QVariantList{0x0702, 4} << 0x10 << hex("09 11 07 23 04 02");
    QTest::newRow("device beep") << "sendDeviceBeep" << QVariantList{5, 3} << 1
                                 << hex("09 02 05 2B 0B 03");
    // The byte before the text is its length after cutting: 20 letters are shortened to 16, so it
    // reads 0x10 and not 0x14.
    QTest::newRow("device text cut to 16")
        << "sendDeviceText" << QVariantList{5, QString("ABCDEFGHIJKLMNOPQRST")} << 1
        << (hex("09 02 05 2B 0C 10") + QByteArray("ABCDEFGHIJKLMNOP"));
    // The length counts encoded bytes. In IBM 866 each of the two letters takes one byte, so it is
    // 2; in UTF-8 they would take four.
    QTest::newRow("device text in IBM 866") << "sendDeviceText" << QVariantList{5, QString("Да")}
                                            << 1 << hex("09 02 05 2B 0C 02 84 A0");
    QTest::newRow("zone read") << "raw" << QVariantList{0x0919, 0x0503, 0, QByteArray()} << 7
                               << hex("09 08 05 19 03 00");
    QTest::newRow("analog read") << "raw" << QVariantList{0x091B, 0x0503, 0, QByteArray()} << 7
                                 << hex("09 08 05 1B 03 00");
    QTest::newRow("exit read") << "raw" << QVariantList{0x0939, 0x0502, 7, QByteArray()} << 7
                               << hex("09 08 05 39 02 07");
    // The counter is one byte and wraps: after 0xFF the next command carries 00.
    QTest::newRow("reader state read") << "raw" << QVariantList{0x0947, 0x0701, 0, QByteArray()}
                                       << 0xFF << hex("09 00 07 47 01 00");
    // A batched read puts the number of units in front of the list, here 03 for units 1, 2 and 3.
    // The low byte of the element is not a unit in this command but the kind of value asked for.
    QTest::newRow("batched zone read") << "raw" << QVariantList{0x0957, 0x0502, 0, hex("01 02 03")}
                                       << 1 << hex("09 02 05 57 02 00 03 01 02 03");
    QTest::newRow("device report 090D")
        << "raw" << QVariantList{0x090D, 0x0500, 0, QByteArray()} << 1 << hex("09 02 05 0D 00 00");
    // Commands of group 07 go to the console itself, so no device address follows the counter.
    // Here the code 01 is followed by one fixed byte, whereas the version and clock reads end with
    // their code.
    QTest::newRow("0701") << "raw" << QVariantList{0x0701, 0, 0, QByteArray()} << 1
                          << hex("07 02 01 5F");
    QTest::newRow("version") << "raw" << QVariantList{0x0703, 0, 0, QByteArray()} << 1
                             << hex("07 02 03");
    QTest::newRow("clock read") << "raw" << QVariantList{0x0705, 0, 0, QByteArray()} << 1
                                << hex("07 02 05");
    QTest::newRow("device list") << "raw" << QVariantList{0x0706, 0, 0, QByteArray()} << 1
                                 << hex("07 02 06");
    QTest::newRow("device report 0707")
        << "raw" << QVariantList{0x0707, 0x0900, 0, QByteArray()} << 1 << hex("07 02 07 09");
}

void TestGroupPKU::buildsDataPartOfEachCommand()
{
    QFETCH(QString, operation);
    QFETCH(QVariantList, args);
    QFETCH(int, counterBefore);
    QFETCH(QByteArray, expected);

    ZuvivPKU *pku = addConsole(1, 3);
    pku->config.deviceLinkedRelays.insert(7, {9});
    markAnswered(pku);
    // The command counter inside the data and the sequence in the frame header run separately.
    // They start from different values here, so that an exchange of the two would show.
    pku->commandCounter = quint8(counterBefore);
    pku->requestSequence = 0x30;

    // For the named operations the first argument is the element. In the raw rows it is the
    // command word instead and the element comes second, so this value goes unused there.
    const quint16 element = quint16(args.value(0).toInt());
    if (operation == "controlSh")
        pku->controlSh({element}, quint8(args.value(1).toInt()));
    else if (operation == "controlRelay")
        pku->controlRelay(element, quint8(args.value(1).toInt()), quint8(args.value(2).toInt()),
                          quint16(args.value(3).toInt()), quint16(args.value(4).toInt()));
    else if (operation == "controlRelayProg")
        pku->controlRelayProg(element, quint8(args.value(1).toInt()));
    else if (operation == "controlReader")
        pku->controlReader(element, quint8(args.value(1).toInt()));
    else if (operation == "sendDeviceBeep")
        pku->sendDeviceBeep(quint8(element), quint8(args.value(1).toInt()));
    else if (operation == "sendDeviceText")
        pku->sendDeviceText(quint8(element), args.value(1).toString());
    else
        pku->commandQueue.append(
            PkuCommand(quint32(args.value(0).toInt()), quint16(args.value(1).toInt()),
                       quint8(args.value(2).toInt()), args.value(3).toByteArray()));
    QCOMPARE(pku->commandQueue.size(), 1);
    // Copied before makeRequest, which takes the command off the queue and would leave nothing to
    // compare with.
    const PkuCommand sent = pku->commandQueue.first();

    GroupPKU group;
    group.setConsoles({pku});
    const QList<WireFrame> frames = parseWire(group.makeRequest());
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].address, quint8(3));
    QCOMPARE(frames[0].type, quint8(orionpro::TypeCommand));
    QCOMPARE(frames[0].sequence, quint8(0x31));
    QCOMPARE(frames[0].data.toHex(' '), expected.toHex(' '));
    QVERIFY(pku->commandQueue.isEmpty());
    // Sending moves the command from the queue to currentCommand, where it stays until the console
    // accepts it. That is what makes a repeat possible when the acceptance does not come.
    QCOMPARE(pku->currentCommand.command, sent.command);

    // Confirmation entries and remembered units of the commands that keep them.
    switch (sent.command) {
    // The default of 99 separates an entry holding 0 from no entry at all; a default of 0 would
    // let a missing entry pass.
    case 0x0913:
        QCOMPARE(pku->zoneControlWatch.value(sent.element, 99), quint8(0));
        break;
    case 0x0915:
        QCOMPARE(pku->relayControlWatch.value(sent.element, 99), quint8(0));
        break;
    case 0x0923:
        QCOMPARE(pku->readerControlWatch.value(sent.element, 99), quint8(0));
        break;
    case 0x0939:
        // The answer to an exit read does not name the unit in a form the group uses, so the unit
        // is stored under the counter the request went out with and looked up again when the
        // answer brings that counter back.
        QCOMPARE(pku->counterUnits.value(pku->commandCounter, 99), quint8(sent.element & 0xFF));
        break;
    default:
        break;
    }
}

void TestGroupPKU::dropsCommandsThatCannotBeEncoded_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<quint16>("element");

    QTest::newRow("0702") << quint32(0x0702) << quint16(0);
    QTest::newRow("unknown group") << quint32(0x0A13) << quint16(0x0501);
    QTest::newRow("unknown device code") << quint32(0x0999) << quint16(0x0501);
    // For code 2B the low byte of the element is a sub-command. The rows of the previous test send
    // 0B and 0C; 0D has no data part to build.
    QTest::newRow("device sub-command 13") << quint32(0x092B) << quint16(0x050D);
    // Element 0x0900 is unit 0 of device 9, that is the device's own value. The test body gives
    // device 9 version 399, one below the first version that can report it.
    QTest::newRow("own analog value of an old device") << quint32(0x091B) << quint16(0x0900);
}

void TestGroupPKU::dropsCommandsThatCannotBeEncoded()
{
    QFETCH(quint32, word);
    QFETCH(quint16, element);

    ZuvivPKU *pku = addConsole(1, 3);
    pku->liveDeviceTypes.insert(9, 14); // type 14 below version 400 cannot report its own value
    pku->liveDeviceVersions.insert(9, 399);
    markAnswered(pku);
    pku->commandQueue.append(PkuCommand(word, element));
    // A valid command behind the bad one shows that a dropped command is removed. If it stayed at
    // the head of the queue, this one would never be sent.
    pku->commandQueue.append(PkuCommand(0x0705));

    GroupPKU group;
    group.setConsoles({pku});
    // FF 00 addresses nobody, so the turn passes without a request that a console could answer,
    // and no current command is left waiting for an acceptance.
    QCOMPARE(group.makeRequest(), hex("FF 00"));
    QCOMPARE(pku->currentCommand.command, quint32(0));

    // The next turn goes on with the queue.
    pku->answered = 1;
    const QList<WireFrame> frames = parseWire(group.makeRequest());
    QCOMPARE(frames.size(), 1);
    // The first two bytes, group and counter, are skipped, so the check does not depend on whether
    // the dropped command used up a counter value.
    QCOMPARE(frames[0].data.mid(2), hex("05"));
}

void TestGroupPKU::setsClockWithHostTime()
{
    ZuvivPKU *pku = addConsole(1, 1);
    const QDateTime t(QDate(2024, 11, 28), QTime(21, 7, 9));
    pku->setClock([t] { return t; });
    markAnswered(pku);
    pku->commandQueue.append(PkuCommand(0x0704));

    GroupPKU group;
    group.setConsoles({pku});
    const QList<WireFrame> frames = parseWire(group.makeRequest());
    // After code 04 the time follows as hour, minute, second, day, month and year since 2000:
    // 21:07:09 on 28.11.2024 is 15 07 09 1C 0B 18.
    QCOMPARE(frames[0].data.mid(2).toHex(' '), hex("04 15 07 09 1C 0B 18").toHex(' '));
    // The moment is kept because events stamped earlier than it are journalled without changing
    // any state.
    QCOMPARE(pku->clockSetTime, dateTimeToPacked(t));
}

// ---- choosing the console, misses and the link --------------------------------------------

void TestGroupPKU::pollsConsolesInTurn()
{
    ZuvivPKU *a = addConsole(1, 1);
    ZuvivPKU *b = addConsole(2, 2);
    ZuvivPKU *c = addConsole(3, 3);
    for (ZuvivPKU *p : {a, b, c})
        markAnswered(p);
    GroupPKU group;
    group.setConsoles({a, b, c});
    ScriptedConsole ca(1), cb(2), cc(3);
    ScriptedLine line;
    for (ScriptedConsole *s : {&ca, &cb, &cc})
        line.add(s);

    QList<int> order;
    for (int i = 0; i < 6; ++i)
        order.append(line.exchange(group).address);
    // The ring steps on before it asks, so a new group begins with its second console and comes to
    // the first one last.
    QCOMPARE(order, (QList<int>{2, 3, 1, 2, 3, 1}));
    QCOMPARE(group.currentConsole(), a);
    // Every answer was taken: nobody counts a miss.
    for (ZuvivPKU *p : {a, b, c}) {
        QCOMPARE(p->missedAnswers, quint32(0));
        QCOMPARE(p->answered, quint8(1));
    }
}

void TestGroupPKU::asksSlowConsoleAtMostOncePerSecond()
{
    ZuvivPKU *x = addConsole(1, 1);
    ZuvivPKU *y = addConsole(2, 2);
    markAnswered(x);
    // Ten misses are enough to make this console a slow one, while the other, marked as answered,
    // is asked on every turn.
    y->missedAnswers = 10;

    QMap<const ZuvivPKU *, qint64> sinceRequest;
    GroupPKU group;
    // Replaces the measured time since the last request with a table, so the one-second rule can
    // be tested at its exact edge without waiting. Consoles absent from the table read as 0 ms.
    group.setElapsedFunction([&](const ZuvivPKU *p) { return sinceRequest.value(p); });
    group.setConsoles({x, y});
    ScriptedConsole cx(1), cy(2);
    cy.silent = true;
    ScriptedLine line;
    line.add(&cx);
    line.add(&cy);

    // Y was asked 1000 ms ago: not yet due.
    sinceRequest[y] = 1000;
    QList<int> order;
    for (int i = 0; i < 4; ++i)
        order.append(line.exchange(group).address);
    QCOMPARE(order, (QList<int>{1, 1, 1, 1}));

    // The limit is strict: at 1000 ms the console was passed over four times, at 1001 ms it is
    // due.
    sinceRequest[y] = 1001;
    QCOMPARE(line.exchange(group).address, quint8(2));
    // The miss is counted while the request is built, because the request before it is still
    // unanswered: 10 becomes 11 here, before this request's own silence is known.
    QCOMPARE(y->missedAnswers, quint32(11));
    // The table does not advance by itself, so the test has to record that the console was just
    // asked. Left at 1001 it would be due again at once.
    sinceRequest[y] = 0;
    QCOMPARE(line.exchange(group).address, quint8(1));
    QCOMPARE(line.exchange(group).address, quint8(1));
}

void TestGroupPKU::asksSomeConsoleWhenAllAreSlow()
{
    ZuvivPKU *a = addConsole(1, 1);
    ZuvivPKU *b = addConsole(2, 2);
    ZuvivPKU *c = addConsole(3, 3);
    GroupPKU group;
    group.setElapsedFunction([](const ZuvivPKU *) { return qint64(5); });
    group.setConsoles({a, b, c});

    // None is due: the one reached after consoles + 1 steps is asked, and the ring moves on.
    QList<int> order;
    for (int i = 0; i < 3; ++i)
        order.append(parseWire(group.makeRequest()).last().address);
    // With three consoles the walk ends after four steps. From index 0 that is (0 + 4) mod 3 = 1,
    // the console with address 2; then (1 + 4) mod 3 = 2 and (2 + 4) mod 3 = 0 give 3 and 1. A
    // group of slow consoles therefore still asks one on each turn and favours none.
    QCOMPARE(order, (QList<int>{2, 3, 1}));
}

void TestGroupPKU::writesLinkLostOnceAndRestoredOnFirstAnswer()
{
    ZuvivPKU *pku = addConsole(1, 1);
    pku->missLimit = 20;
    GroupPKU group;
    group.setConsoles({pku});
    ScriptedConsole console(1);
    ScriptedLine line;
    line.add(&console);

    // The first answer since start-up writes 251.
    line.exchange(group);
    QCOMPARE(pku->events.getCount(), quint32(1));
    QCOMPARE(pku->events.getEvent(0), quint8(251));
    QCOMPARE(pku->missedAnswers, quint32(0));

    // A miss is counted by the request after the unanswered one.
    console.silent = true;
    // The first silent request follows an answered one and counts nothing, the second counts 1,
    // and the twentieth brings the count to 19. The limit of 20 is thus reached by the
    // twenty-first request.
    for (int request = 1; request <= 20; ++request) {
        line.exchange(group);
        QCOMPARE(pku->missedAnswers, quint32(request - 1));
    }
    QCOMPARE(pku->events.getCount(), quint32(1));
    line.exchange(group); // counts the 20th miss
    QCOMPARE(pku->missedAnswers, quint32(20));
    QCOMPARE(pku->events.getCount(), quint32(2));
    QCOMPARE(pku->events.getEvent(1), quint8(250));
    QCOMPARE(pku->alarms.getCount(), quint32(1));
    QCOMPARE(pku->alarms.getEvent(0), quint8(250));
    // The reset queued the start-up commands again.
    QCOMPARE(queuedWords(pku), (QList<quint32>{0x0705, 0x0704, 0x0703, 0x0701, 0x0706}));

    // Further misses go on counting but write no second event 250: the loss is recorded on the
    // change of state, not for as long as the count is over the limit.
    for (int i = 0; i < 30; ++i)
        line.exchange(group);
    QCOMPARE(pku->events.getCount(), quint32(2));

    console.silent = false;
    line.exchange(group);
    QCOMPARE(pku->events.getCount(), quint32(3));
    QCOMPARE(pku->events.getEvent(2), quint8(251));
    QCOMPARE(pku->missedAnswers, quint32(0));
    // The next answer finds the link already up and adds nothing, so each loss in the journal is
    // followed by one restoration.
    line.exchange(group);
    QCOMPARE(pku->events.getCount(), quint32(3));
}

void TestGroupPKU::silentSinceStartWritesNoLinkLost()
{
    ZuvivPKU *pku = addConsole(1, 1);
    pku->missLimit = 20;
    // Starts exactly at the limit, so a check of the count alone would write event 250 at once. It
    // is not written because the link was never up since the start.
    pku->missedAnswers = 20;
    GroupPKU group;
    group.setConsoles({pku});
    for (int i = 0; i < 50; ++i) {
        const QList<WireFrame> frames = parseWire(group.makeRequest());
        // Never answered: every request is a poll with sequence 0.
        QCOMPARE(frames.last().type, quint8(orionpro::TypePoll));
        QCOMPARE(frames.last().sequence, quint8(0));
    }
    QCOMPARE(pku->events.getCount(), quint32(0));
    // Each of the 50 requests adds one miss to the 20 set above, the first included, as nothing
    // has been answered yet.
    QCOMPARE(pku->missedAnswers, quint32(70));
}

void TestGroupPKU::findsFramesSplitOverReads()
{
    // Together with the data FF FE this puts stuffed bytes into both the header and the payload.
    // Fed byte by byte, each stuffed pair is split over two reads, so the group has to keep the
    // unfinished frame between calls.
    ZuvivPKU *pku = addConsole(1, 0xFE); // the address itself must be stuffed
    markAnswered(pku);
    GroupPKU group;
    group.setConsoles({pku});
    ScriptedConsole console(0xFE);
    console.dataParts.append(hex("08 01 03 FF FE 00"));
    ScriptedLine line;
    line.add(&console);
    line.exchange(group, true);
    QCOMPARE(pku->liveType, quint8(0xFF));
    // The version comes low byte first: FE 00 is 0x00FE. A stuffed byte taken literally would
    // shift all that follows and spoil this value.
    QCOMPARE(pku->liveVersion, quint16(0xFE));
    QCOMPARE(pku->answered, quint8(1));
}

// ---- answers: acknowledge, empty answers, busy ---------------------------------------------

void TestGroupPKU::acknowledgesDataAnswersBeforeNextRequest()
{
    ZuvivPKU *pku = addConsole(1, 3);
    markAnswered(pku);
    GroupPKU group;
    group.setConsoles({pku});
    ScriptedConsole console(3);
    console.dataSequence = 0x41; // the next data frame carries 0x42
    console.dataParts.append(hex("08 01 03 01 CD 00"));
    ScriptedLine line;
    line.add(&console);

    // The acknowledge cannot be part of this round: the data arrives after the request was sent,
    // so the acknowledge travels at the front of the next one.
    line.exchange(group);
    QVERIFY(line.lastAcks.isEmpty());
    line.exchange(group);
    QCOMPARE(line.lastAcks.size(), 1);
    // It repeats the console's own sequence 0x42, not that of the group's request, since this is
    // how the console knows which data part was received.
    QVERIFY(line.lastWire.startsWith(frameEscape(hex("03 42 05"))));
    QCOMPARE(line.lastAcks[0].type, quint8(orionpro::TypeAck));
    // Nothing-new answers are not acknowledged, and an acknowledge goes out once.
    line.exchange(group);
    QVERIFY(line.lastAcks.isEmpty());
}

void TestGroupPKU::dropsAnswerOfUnknownAddress()
{
    ZuvivPKU *pku = addConsole(1, 3);
    // A non-zero start shows that the foreign frame does not clear the count: the request raises
    // it to 6 and it stays there, as if nothing had come.
    pku->missedAnswers = 5;
    GroupPKU group;
    group.setConsoles({pku});
    group.makeRequest();
    group.readAnswer(answerFrame(4, 0x10, 0x04, hex("08 01 03 01 02 00")));
    QCOMPARE(pku->answered, quint8(0));
    QCOMPARE(pku->liveType, quint8(0));
    QCOMPARE(pku->missedAnswers, quint32(6));
    // Neither is the unknown sender acknowledged; the next output does not start with an
    // acknowledge to address 4.
    QVERIFY(!group.makeRequest().startsWith(frameEscape(hex("04 10 05"))));
}

void TestGroupPKU::signalsPollFinishedAfterTwentyEmptyAnswers()
{
    ZuvivPKU *pku = addConsole(7, 1);
    markAnswered(pku);
    GroupPKU group;
    group.setConsoles({pku});
    QSignalSpy finished(pku, &ZuvivState::signalPollFinished);
    ScriptedConsole console(1);
    ScriptedLine line;
    line.add(&console);

    for (int i = 0; i < 19; ++i)
        line.exchange(group);
    // An accepted command in between starts the count again.
    pku->commandQueue.append(PkuCommand(0x0705));
    // This round sends the command and gets an acceptance, which is not an empty answer. It resets
    // the count, so the 19 empty answers before it are lost and 20 new ones are needed.
    line.exchange(group);
    QCOMPARE(console.requests.last().type, quint8(orionpro::TypeCommand));
    for (int i = 0; i < 19; ++i)
        line.exchange(group);
    QCOMPARE(finished.count(), 0);
    line.exchange(group);
    QCOMPARE(finished.count(), 1);
    // The signal carries the console number 7, not its line address 1.
    QCOMPARE(finished.first().at(0).value<ushort>(), ushort(7));
    // Thirty more empty answers pass the mark of 20 again, but the signal is given once and does
    // not repeat while the console stays idle.
    for (int i = 0; i < 30; ++i)
        line.exchange(group);
    QCOMPARE(finished.count(), 1);
}

void TestGroupPKU::resendsCommandUntilAcceptedWithItsSequence()
{
    ZuvivPKU *pku = addConsole(1, 1);
    markAnswered(pku);
    pku->commandQueue.append(PkuCommand(0x0913, 0x0201, 2));
    GroupPKU group;
    group.setConsoles({pku});

    WireFrame first = parseWire(group.makeRequest()).last();
    // Accepted, but for another sequence: the command stays and goes out again.
    group.readAnswer(answerFrame(1, quint8(first.sequence + 5), 0x08));
    // A repeat gets a fresh frame sequence but keeps the command counter inside the data. An
    // acceptance belonging to an earlier transmission therefore does not match, while the console
    // can still recognise the same command.
    WireFrame second = parseWire(group.makeRequest()).last();
    QCOMPARE(second.type, quint8(orionpro::TypeCommand));
    QCOMPARE(second.sequence, quint8(first.sequence + 1));
    QCOMPARE(second.data, first.data); // same counter, same data
    group.readAnswer(answerFrame(1, second.sequence, 0x08));
    QCOMPARE(pku->currentCommand.command, quint32(0));
    // With the command accepted and the queue empty, the console is polled again; the command does
    // not go out a third time.
    QCOMPARE(parseWire(group.makeRequest()).last().type, quint8(orionpro::TypePoll));
}

void TestGroupPKU::pollsBusyConsoleInsteadOfCommands()
{
    ZuvivPKU *pku = addConsole(1, 1);
    markAnswered(pku);
    pku->commandQueue.append(PkuCommand(0x0705));
    pku->commandQueue.append(PkuCommand(0x0706));
    GroupPKU group;
    group.setConsoles({pku});

    WireFrame cmd = parseWire(group.makeRequest()).last();
    QCOMPARE(cmd.type, quint8(orionpro::TypeCommand));
    // Busy but accepted: the command is done, yet the busy console is only polled.
    group.readAnswer(answerFrame(1, cmd.sequence, 0x8A));
    // Bit 0x80 of the answer type tells busy and the rest tells what happened to the request. The
    // two are handled separately, so the command can be finished while the console is still held
    // back.
    QCOMPARE(pku->busy, quint8(1));
    QCOMPARE(pku->currentCommand.command, quint32(0));
    QCOMPARE(parseWire(group.makeRequest()).last().type, quint8(orionpro::TypePoll));
    group.readAnswer(answerFrame(1, 0, 0x82));
    QCOMPARE(parseWire(group.makeRequest()).last().type, quint8(orionpro::TypePoll));
    // An answer without bit 0x80 ends the busy state, and the very next request already carries
    // the command that was waiting.
    group.readAnswer(answerFrame(1, 0, 0x02));
    QCOMPARE(pku->busy, quint8(0));
    const WireFrame next = parseWire(group.makeRequest()).last();
    QCOMPARE(next.type, quint8(orionpro::TypeCommand));
    QCOMPARE(next.data.mid(2), hex("06"));
    // Types outside the table are no answers.
    group.readAnswer(answerFrame(1, 0, 0x03));
    QCOMPARE(pku->answered, quint8(0));
}

// ---- console answers -----------------------------------------------------------------------

void TestGroupPKU::takesConsoleVersion_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");

    // The type stands at index 3 and the version at 4 and 5, low byte first: CD 00 is 205, and 10
    // 01 is 0x110, with the 77 behind it ignored.
    QTest::newRow("full") << hex("08 05 03 02 CD 00") << 2 << 205;
    QTest::newRow("two-byte version") << hex("08 05 03 02 10 01 77") << 2 << 0x110;
    QTest::newRow("one-byte version") << hex("08 05 03 02 CD") << 2 << 205;
    QTest::newRow("no version") << hex("08 05 03 02") << 2 << 0;
    QTest::newRow("code only") << hex("08 05 03") << 0 << 0;
}

void TestGroupPKU::takesConsoleVersion()
{
    QFETCH(QByteArray, data);
    QFETCH(int, type);
    QFETCH(int, version);

    ZuvivPKU *pku = addConsole(4, 1);
    // Old values are set on purpose: a short answer has to overwrite them with 0 for the parts it
    // lacks, not leave the previous type and version standing.
    pku->liveType = 9;
    pku->liveVersion = 999;
    GroupPKU group;
    group.setConsoles({pku});
    QSignalSpy list(pku, &ZuvivState::signalUpdateDeviceList);
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, data));
    QCOMPARE(int(pku->liveType), type);
    QCOMPARE(int(pku->liveVersion), version);
    QCOMPARE(list.count(), 1);
}

void TestGroupPKU::handlesClockAnswer_data()
{
    QTest::addColumn<QDateTime>("host");
    QTest::addColumn<int>("consoleBehindSecs");
    QTest::addColumn<bool>("checkRequested");
    QTest::addColumn<bool>("setQueued");
    QTest::addColumn<bool>("checkAfter");
    QTest::addColumn<int>("lag");

    // Rows with a check show the tolerance: 2 seconds either way is accepted and the check stays
    // requested, while 3 seconds queue a clock setting and end the check. Without a check nothing
    // is set and the difference is noted as lag, but only when the console is behind.
    const QDateTime h(QDate(2024, 6, 1), QTime(10, 0, 0));
    QTest::newRow("check, 3 s behind") << h << 3 << true << true << false << 0;
    QTest::newRow("check, 3 s ahead") << h << -3 << true << true << false << 0;
    QTest::newRow("check, 2 s behind") << h << 2 << true << false << true << 0;
    QTest::newRow("check, 2 s ahead") << h << -2 << true << false << true << 0;
    QTest::newRow("no check: lag noted") << h << 3600 << false << false << false << 3600;
    QTest::newRow("no check: ahead gives no lag") << h << -50 << false << false << false << 0;
}

void TestGroupPKU::handlesClockAnswer()
{
    QFETCH(QDateTime, host);
    QFETCH(int, consoleBehindSecs);
    QFETCH(bool, checkRequested);
    QFETCH(bool, setQueued);
    QFETCH(bool, checkAfter);
    QFETCH(int, lag);

    ZuvivPKU *pku = addConsole(1, 1);
    pku->setClock([host] { return host; });
    pku->clockCheck = checkRequested ? 1 : 0;
    // The marker 77 reveals whether the lag was touched. It survives an answer to a requested
    // check, while without a check it is replaced, even by 0 when the console runs ahead.
    pku->clockLag = 77;
    QStringList hostClock;
    GroupPKU group;
    group.setHostClockSetter([&](const QString &s) { hostClock.append(s); });
    group.setConsoles({pku});

    // Positive seconds put the console behind the host, so they are subtracted. With the host at
    // 10:00:00 and 3 seconds behind, the console reports 09:59:57.
    const QDateTime console = host.addSecs(-consoleBehindSecs);
    const QByteArray data = hex("08 11 05") + eventRecord(0, 0, 0, 0, {}, console).mid(4);
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, data));

    QCOMPARE(queuedWords(pku).count(0x0704), setQueued ? 1 : 0);
    QCOMPARE(bool(pku->clockCheck), checkAfter);
    QCOMPARE(int(pku->clockLag), checkRequested ? 77 : lag);
    // With the host in 2024 its own clock counts as right, so the host clock setter must not be
    // called whichever way the console differs.
    QVERIFY(hostClock.isEmpty());
}

void TestGroupPKU::setsHostClockFromConsoleBeforeTrustedYear()
{
    ZuvivPKU *pku = addConsole(1, 1);
    // A host in 2010 stands for one that has lost its time. The direction then turns round: the
    // console's time is given to the host and no clock setting is queued for the console.
    pku->setClock([] { return QDateTime(QDate(2010, 1, 1), QTime(0, 0, 5)); });
    QStringList hostClock;
    GroupPKU group;
    group.setHostClockSetter([&](const QString &s) { hostClock.append(s); });
    group.setConsoles({pku});

    const QDateTime console(QDate(2021, 5, 6), QTime(7, 8, 9));
    group.makeRequest();
    group.readAnswer(
        answerFrame(1, 0x10, 0x04, hex("08 11 05") + eventRecord(0, 0, 0, 0, {}, console).mid(4)));
    QCOMPARE(pku->clockSetTime, dateTimeToPacked(console));
    // The argument is month, day, hour, minute, year, a dot and the seconds: 05 06 07 08 2021 .09
    // for 07:08:09 on 6 May 2021.
    QCOMPARE(hostClock, QStringList{"050607082021.09"}); // TZ=UTC in the test run
    QVERIFY(queuedWords(pku).isEmpty());

    // A console year of 2019 or earlier leaves the host clock alone.
    const QDateTime old(QDate(2019, 12, 31), QTime(23, 0, 0));
    group.makeRequest();
    group.readAnswer(
        answerFrame(1, 0x11, 0x04, hex("08 12 05") + eventRecord(0, 0, 0, 0, {}, old).mid(4)));
    QCOMPARE(pku->clockSetTime, dateTimeToPacked(old));
    // The setter was not called a second time, yet clockSetTime above did take the old console
    // time: the two steps do not depend on each other.
    QCOMPARE(hostClock.size(), 1);
}

void TestGroupPKU::formsHostClockArgumentInUtc()
{
    const QDateTime moscow(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::OffsetFromUTC, 3 * 3600);
    // The zone offset is taken off before formatting, so 07:08:09 at three hours east of UTC
    // becomes 04:08:09. An invalid time gives an empty string, which setHostClock refuses.
    QCOMPARE(GroupPKU::hostClockArgument(moscow), QString("050604082021.09"));
    QVERIFY(GroupPKU::hostClockArgument(QDateTime()).isEmpty());
    // Only digits and one dot ever reach the date program.
    QVERIFY(!GroupPKU::setHostClock("0506; rm -rf /"));
    QVERIFY(!GroupPKU::setHostClock("-s 2021-05-06"));
    QVERIFY(!GroupPKU::setHostClock(""));
}

void TestGroupPKU::queuesReportsForNewDevicesAndRemovesMissingOnes()
{
    ZuvivPKU *pku = addConsole(2, 1);
    // Device 2 is the one that disappears, so it gets an entry in every table that could outlive
    // it. Zone 0x0101 of device 1 is the counter-example that has to stay.
    pku->config.deviceShs.insert(2, {1, 2});
    pku->config.shPart.insert(0x0201, 5);
    pku->config.partShs.insert(5, {0x0201});
    pku->liveDeviceTypes.insert(1, 4);
    pku->liveDeviceTypes.insert(2, 4);
    pku->liveDeviceVersions.insert(2, 210);
    pku->deviceStates.insert(2, 0x18);
    pku->deviceSupply.insert(2, 0x9518);
    pku->rememberedHigh.insert(2, 0x95);
    pku->zoneStates.insert(0x0201, 0x18);
    pku->zoneStates.insert(0x0202, 0x18);
    pku->zoneStates.insert(0x0101, 0x18);
    pku->relayStates.insert(0x0201, 1);
    pku->exitStates.insert(0x0203, 2);
    pku->readerStates.insert(0x0201, 3);
    pku->actionOperatorsSh.insert(0x0201, 0x0102);
    pku->partStates.insert(5, 0x18);

    GroupPKU group;
    group.setConsoles({pku});
    QSignalSpy sh(pku, &ZuvivState::signalUpdateSh);
    QSignalSpy rd(pku, &ZuvivState::signalUpdateRd);
    QSignalSpy rl(pku, &ZuvivState::signalUpdateRl);
    QSignalSpy ex(pku, &ZuvivState::signalUpdateEx);
    QSignalSpy devState(pku, &ZuvivState::signalUpdateDeviceState);
    QSignalSpy devList(pku, &ZuvivState::signalUpdateDeviceList);

    // Bits 0 (the console) and 1 in the first map, address 9 only in the second.
    QByteArray data = hex("08 12 06") + hex("03") + QByteArray(15, '\0') + hex("00 02");
    // Each map is 16 bytes, bit n of a byte k standing for address 8k + n. The second map is cut
    // after two bytes, 00 02, which still gives address 9; addresses beyond the end count as
    // absent. Device 2 is in neither map.
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, data));

    QVERIFY(!pku->liveDeviceTypes.contains(2));
    QVERIFY(pku->liveDeviceTypes.contains(1));
    QVERIFY(!pku->liveDeviceVersions.contains(2));
    QVERIFY(!pku->deviceStates.contains(2));
    QVERIFY(!pku->deviceSupply.contains(2));
    QVERIFY(!pku->rememberedHigh.contains(2));
    // Removal goes by the high byte of the key: 0x0201 and 0x0202 belong to device 2 and leave,
    // 0x0101 belongs to device 1 and stays.
    QCOMPARE(pku->zoneStates.keys(), QList<quint16>{0x0101});
    QVERIFY(pku->relayStates.isEmpty());
    QVERIFY(pku->exitStates.isEmpty());
    QVERIFY(pku->readerStates.isEmpty());
    QVERIFY(pku->actionOperatorsSh.isEmpty());
    // One signal for each of the two removed zones; the remaining zone gives none.
    QCOMPARE(sh.count(), 2);
    QCOMPARE(rd.count(), 1);
    QCOMPARE(rl.count(), 1);
    QCOMPARE(ex.count(), 1);
    QVERIFY(devList.count() >= 1);
    QCOMPARE(devState.last().at(1).value<uchar>(), uchar(2));
    // The partition lost its zone.
    QCOMPARE(pku->partStates.value(5, 99), quint8(0));

    // Reports for the new ones: the console (address 0) and address 9; nothing for device 1.
    QCOMPARE(pku->commandQueue.size(), 4);
    // A device counts as new when it has no live type yet. Each new one gets two commands, the
    // report first and then the read of unit 0, whose element is the device address in the high
    // byte.
    QCOMPARE(pku->commandQueue[0], PkuCommand(0x0707, 0x0000));
    QCOMPARE(pku->commandQueue[1], PkuCommand(0x0919, 0x0000));
    QCOMPARE(pku->commandQueue[2], PkuCommand(0x0707, 0x0900));
    QCOMPARE(pku->commandQueue[3], PkuCommand(0x0919, 0x0900));

    // Shorter than 19 bytes: nothing.
    pku->commandQueue.clear();
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x11, 0x04, hex("08 12 06 00 00")));
    QVERIFY(pku->liveDeviceTypes.contains(1));
    QVERIFY(pku->commandQueue.isEmpty());
}

void TestGroupPKU::takesDeviceReport()
{
    ZuvivPKU *pku = addConsole(2, 1);
    GroupPKU group;
    group.setConsoles({pku});
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, hex("08 12 07 05 02 CB 00")));
    // The two report formats differ. This one names the device at index 3 and has a two-byte
    // version, CB 00 for 203; the one below names the device at index 2, has code 0E and a single
    // version byte.
    QCOMPARE(pku->liveDeviceTypes.value(5), quint8(2));
    QCOMPARE(pku->liveDeviceVersions.value(5), quint16(203));
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x11, 0x04, hex("0A 13 06 0E 10 73")));
    QCOMPARE(pku->liveDeviceTypes.value(6), quint8(16));
    QCOMPARE(pku->liveDeviceVersions.value(6), quint16(0x73));
}

void TestGroupPKU::handlesDeviceAnswers()
{
    ZuvivPKU *pku = addConsole(2, 1);
    pku->liveDeviceTypes.insert(5, 2);
    pku->liveDeviceVersions.insert(5, 203);
    // Stands for an exit read of unit 3 that was sent with counter 0x21, so its answer can be
    // tried without sending the command.
    pku->counterUnits.insert(0x21, 3);
    GroupPKU group;
    group.setConsoles({pku});
    QSignalSpy rd(pku, &ZuvivState::signalUpdateRd);
    // All these answers carry the same frame sequence 0x10; the group is expected to handle each
    // one, not to drop the later ones as repeats.
    auto answer = [&](const char *data) {
        group.makeRequest();
        group.readAnswer(answerFrame(1, 0x10, 0x04, hex(data)));
    };

    // Zone read: the state of lowest rank wins, an unranked one never does.
    answer("0A 20 05 1A 04 18 77 25 18");
    // The list is 18 77 25 18. State 0x77 has no rank and is passed over, and of the others 0x25
    // with rank 5 beats 0x18 with rank 20, whatever their order.
    QCOMPARE(pku->zoneStates.value(0x0504), quint8(0x25));
    // With no ranked state in the list nothing is stored, which keeps an unknown code from
    // replacing or creating a zone state.
    answer("0A 20 05 1A 06 77 66");
    QVERIFY(!pku->zoneStates.contains(0x0506));

    // Device read: high and low codes are remembered and make the device state.
    answer("0A 20 05 1A 00 95 C7");
    // Unit 0 means the device itself. Codes 0x95 and 0xC7 belong to different halves and are
    // joined into one word, the high code in the upper byte.
    QCOMPARE(pku->deviceSupply.value(5), quint16(0x95C7));
    QCOMPARE(pku->rememberedHigh.value(5), quint8(0x95));
    QCOMPARE(pku->rememberedLow.value(5), quint8(0xC7));
    QCOMPARE(pku->deviceEventMarks.value(5), quint8(0x03));

    // Exit read answered through the counter it was sent with.
    answer("0A 21 05 3A 07 18");
    // The unit 3 comes from the entry for counter 0x21; the byte 07 in the answer is not used as
    // the unit, and the state is 0x18. The entry is used up, so the same answer again finds none
    // and changes nothing.
    QCOMPARE(pku->exitStates.value(0x0503), quint8(0x18));
    QVERIFY(pku->counterUnits.isEmpty());
    answer("0A 21 05 3A 07 25"); // no such counter any more
    QCOMPARE(pku->exitStates.value(0x0503), quint8(0x18));

    // Reader state: stored and signalled once.
    answer("0A 22 05 48 02 11");
    answer("0A 22 05 48 02 11");
    QCOMPARE(pku->readerStates.value(0x0502), quint8(0x11));
    // The second identical answer finds the value unchanged, so listeners hear about a reader only
    // when its state differs.
    QCOMPARE(rd.count(), 1);

    // Shorter than 4 bytes reports the device with type and version 0.
    answer("0A 22 07");
    QVERIFY(pku->liveDeviceTypes.contains(7));
    QCOMPARE(pku->liveDeviceTypes.value(7), quint8(0));
}

void TestGroupPKU::takesBatchedValues()
{
    ZuvivPKU *pku = addConsole(2, 1);
    pku->liveDeviceTypes.insert(5, 2);
    pku->liveDeviceVersions.insert(5, 203);
    GroupPKU group;
    group.setConsoles({pku});
    QList<QList<QVariant>> adcv;
    // Collected by a direct connection rather than a spy, keeping the element, value and kind and
    // leaving out the console number.
    connect(&pku->adc, &ZuvivADC::signalUpdateADCV, this,
            [&](ushort, ushort fsh, QVariant value, uchar type) {
                adcv.append({fsh, value, type});
            });
    QSignalSpy rl(pku, &ZuvivState::signalUpdateRl);
    auto answer = [&](const QByteArray &data) {
        group.makeRequest();
        group.readAnswer(answerFrame(1, 0x10, 0x04, data));
    };

    // Zone states: 05 00 02 18 25 -> 0x25; a status of 2 is skipped; the last record is cut.
    answer(hex("0A 20 05 58 02 05 00 02 18 25 06 02 01 25 07 04 01 18 08 00 05 25"));
    // After the kind byte each record is unit, status, count and that many values. The record of
    // unit 6 has status 2 and is skipped, but its length is still honoured, or unit 7 behind it
    // would be misread. The last record promises five values and has one, which is still used.
    QCOMPARE(pku->zoneStates.value(0x0505), quint8(0x25));
    QVERIFY(!pku->zoneStates.contains(0x0506));
    QCOMPARE(pku->zoneStates.value(0x0507), quint8(0x18));
    QCOMPARE(pku->zoneStates.value(0x0508), quint8(0x25));

    // Counters: eight value bytes, only the last six count; a cut record is not read.
    answer(hex("0A 20 05 58 07 03 01 08 FF FF 01 02 03 04 05 06 04 01 04 01 02"));
    // Here a cut record is dropped, unlike the zone states above: unit 4 promises four bytes and
    // has two, and part of a counter would be a wrong number, while part of a state list still
    // holds valid states.
    QCOMPARE(adcv.size(), 1);
    QCOMPARE(adcv[0][0].toInt(), 0x0503);
    // Of the eight bytes the leading FF FF is ignored. The other six, 01 to 06, are read low byte
    // first as 0x060504030201, which needs more than 32 bits.
    QCOMPARE(adcv[0][1].toString(), QString::number(0x060504030201ULL));
    QCOMPARE(adcv[0][2].toInt(), 7);

    // Intervals (last four bytes) and dust (last byte); status other than 1 skipped.
    answer(hex("0A 20 05 58 08 02 01 05 09 10 00 00 00 03 00 01 07"));
    answer(hex("0A 20 05 58 0A 04 01 02 01 2A"));
    QCOMPARE(adcv.size(), 3);
    // The five bytes 09 10 00 00 00 lose their first one, and 10 00 00 00 low byte first is 16.
    // The second interval record has status 0 and adds no value.
    QCOMPARE(adcv[1][1].toString(), QString("16"));
    QCOMPARE(adcv[1][2].toInt(), 8);
    QCOMPARE(adcv[2][1].toString(), QString("42"));
    QCOMPARE(adcv[2][0].toInt(), 0x0504);

    // Relay states: last value byte, signalled only on change.
    answer(hex("0A 20 05 58 0C 02 04 00 01 00 01 02"));
    answer(hex("0A 20 05 58 0C 01 00 01 02"));
    // Unit 1 brings one value, 2. Unit 2 has count 0, which is stored as state 0. Each is new and
    // gives one signal, and the repeated record for unit 1 gives none, hence two.
    QCOMPARE(pku->relayStates.value(0x0501), quint8(2));
    QCOMPARE(pku->relayStates.value(0x0502), quint8(0));
    QCOMPARE(rl.count(), 2);

    // Exit states: no ranked state gives 0.
    answer(hex("0A 20 05 58 06 01 01 01 77"));
    // State 0x77 is unranked, and a batched exit read then stores 0. The single zone read differs
    // here: it leaves the table without an entry.
    QCOMPARE(pku->exitStates.value(0x0501, 99), quint8(0));
}

void TestGroupPKU::readStepBatchesReadLists()
{
    ZuvivPKU *pku = addConsole(2, 1);
    // Device 5 new firmware (type 2 from 203), device 6 old, device 9 type 14 below 400.
    pku->liveDeviceTypes.insert(5, 2);
    pku->liveDeviceVersions.insert(5, 203);
    pku->liveDeviceTypes.insert(6, 2);
    pku->liveDeviceVersions.insert(6, 100);
    pku->liveDeviceTypes.insert(9, 14);
    pku->liveDeviceVersions.insert(9, 300);
    // Seven counters exceed the five that fit into one request and ten analog units exceed the
    // eight, so both lists have to be split.
    for (quint8 u = 1; u <= 7; ++u)
        pku->requestADC(quint16(0x0500 + u), 7);
    pku->requestADC(0x0501, 8);
    pku->requestADC(0x0503, 10);
    for (quint8 u = 1; u <= 10; ++u)
        pku->requestADC(quint16(0x0500 + u), 0);
    pku->requestADC(0x0602, 0);
    pku->requestADC(0x0900, 0);
    markAnswered(pku);

    GroupPKU group;
    group.setConsoles({pku});
    // The read step runs on an empty answer, so the queue has to be empty as well: with a command
    // waiting, makeRequest would send that instead of a poll.
    auto emptyAnswer = [&] {
        group.makeRequest();
        group.readAnswer(answerFrame(1, 0, 0x02));
    };

    emptyAnswer(); // no tick yet: nothing
    QVERIFY(pku->commandQueue.isEmpty());

    pku->secondTick = 1;
    // The tick is used up by one read step, which limits new requests to one round per tick
    // however often the console is polled.
    emptyAnswer();
    QCOMPARE(pku->secondTick, quint8(0));
    QList<PkuCommand> q = pku->commandQueue;
    QCOMPARE(q.size(), 5);
    // The element joins device 5 with kind 7. At most five counters go into one request, so units
    // 6 and 7 stay on the list for a later round.
    QCOMPARE(q[0], PkuCommand(0x0957, 0x0507, 0, hex("01 02 03 04 05")));
    QCOMPARE(q[1], PkuCommand(0x0957, 0x0508, 0, hex("01")));
    QCOMPARE(q[2], PkuCommand(0x0957, 0x050A, 0, hex("03")));
    // Analog values are asked for as kind 4 with at most eight units per request. Unlike the
    // counters, the rest follows in the same step, with units 9 and 10 in the next command.
    QCOMPARE(q[3], PkuCommand(0x0957, 0x0504, 0, hex("01 02 03 04 05 06 07 08")));
    QCOMPARE(q[4], PkuCommand(0x0957, 0x0504, 0, hex("09 0A")));
    QVERIFY(pku->adcBatchRequests.contains(0x0501));
    QVERIFY(pku->adcBatchRequests.contains(0x050A));

    // The counter cursor moved on from device 5 and looks 127 addresses ahead: not back yet.
    // The old device is read one by one; type 14's own value is dropped.
    pku->commandQueue.clear();
    pku->secondTick = 1;
    emptyAnswer();
    q = pku->commandQueue;
    QCOMPARE(q.size(), 1);
    // Version 100 does not know the batched read, so unit 2 of device 6 gets a command of its own.
    QCOMPARE(q[0], PkuCommand(0x091B, 0x0602));
    QVERIFY(pku->adcReadList.isEmpty());
    QVERIFY(pku->adcBatchRequests.contains(0x0602));
    // Dropped entries leave the read list but are not marked as requested, since no answer will
    // come for them.
    QVERIFY(!pku->adcBatchRequests.contains(0x0900));

    // Past the wrap the rest of the counters comes.
    pku->commandQueue.clear();
    pku->secondTick = 1;
    emptyAnswer();
    // The two units left over from the limit of five: 7 - 5 = 2.
    QCOMPARE(pku->commandQueue, (QList<PkuCommand>{PkuCommand(0x0957, 0x0507, 0, hex("06 07"))}));
    QVERIFY(pku->counterReadList.isEmpty());

    // Old firmware: the counter units are used up without a request.
    pku->commandQueue.clear();
    pku->requestADC(0x0601, 7);
    pku->secondTick = 1;
    emptyAnswer();
    QVERIFY(pku->commandQueue.isEmpty());
    // The list has to be emptied even though nothing was sent. An entry that stayed would be
    // looked at again on every tick without ever being answered.
    QVERIFY(pku->counterReadList.isEmpty());
}

void TestGroupPKU::readStepEndsOnUnreachableEntries()
{
    ZuvivPKU *pku = addConsole(2, 1);
    // Addresses the cursor never visits (0 and 200): the walk must still end.
    pku->adcReadList.insert(0, hex("01"));
    pku->adcReadList.insert(200, hex("01"));
    pku->counterReadList.insert(0, hex("01"));
    pku->secondTick = 1;
    markAnswered(pku);
    GroupPKU group;
    group.setConsoles({pku});
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0, 0x02));
    QCOMPARE(pku->answered, quint8(1));
    // The entries remain, so the walk cannot stop by waiting for an empty list; it has to be
    // bounded by the number of addresses. Getting as far as this line shows that it is.
    QCOMPARE(pku->adcReadList.size(), 2);
}

// ---- events --------------------------------------------------------------------------------

void TestGroupPKU::journalsEventRecordsOfEveryLength_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("other1");
    QTest::addColumn<int>("other2");
    QTest::addColumn<int>("flags");

    // The number in each row name is the record length: the 10 bytes that every record has plus
    // the fields. The length alone selects how the fields are read.
    QTest::newRow("10: no fields") << QByteArray() << 3 << 0 << 0 << 0;
    QTest::newRow("11: other2") << hex("07") << 19 << 0 << 7 << 0;
    QTest::newRow("12: other1 a partition") << hex("2A 00") << 24 << 42 << 0 << 0x01;
    // 10 27 is 10000 low byte first. The number is journalled as it came, but the partition flag
    // is left out.
    QTest::newRow("12: partition out of range") << hex("10 27") << 24 << 10000 << 0 << 0;
    QTest::newRow("12: event 254 is the whole device") << hex("02 00") << 254 << 2 << 0 << 0x20;
    // The one-byte other2 comes before other1: 05 is other2, and 34 12 is 0x1234.
    QTest::newRow("13: other2 and other1") << hex("05 34 12") << 19 << 0x1234 << 5 << 0;
    QTest::newRow("14: both 16-bit") << hex("01 02 03 04") << 28 << 0x0403 << 0x0201 << 0;
    // Lengths without a layout of their own, here 15, 19 and 22, still give a journal record.
    // Their fields are ignored, so other1 and other2 are 0 and not taken from bytes of unknown
    // meaning.
    QTest::newRow("15: no fields") << hex("01 02 03 04 05") << 3 << 0 << 0 << 0;
    QTest::newRow("19: no fields") << QByteArray(9, '\x11') << 3 << 0 << 0 << 0;
    // A key code whose last byte is its own CRC-8 over the seven before it.
    QTest::newRow("20: key and other1")
        << hex("01 B8 C2 9E 0A 00 00 A4 05 00") << 28 << 5 << 0 << 0x10;
    // Only the last key byte differs from the row above, A5 for A4. The key flag is then missing,
    // while other1 behind the key is still read as 5.
    QTest::newRow("20: key with a bad check")
        << hex("01 B8 C2 9E 0A 00 00 A5 05 00") << 28 << 5 << 0 << 0;
    QTest::newRow("21: other2, key, other1")
        << hex("09 01 B8 C2 9E 0A 00 00 A4 06 01") << 28 << 0x0106 << 9 << 0x10;
    QTest::newRow("22: no fields") << QByteArray(12, '\x01') << 3 << 0 << 0 << 0;
}

void TestGroupPKU::journalsEventRecordsOfEveryLength()
{
    QFETCH(QByteArray, fields);
    QFETCH(int, code);
    QFETCH(int, other1);
    QFETCH(int, other2);
    QFETCH(int, flags);

    ZuvivPKU *pku = addConsole(3, 1);
    GroupPKU group;
    group.setConsoles({pku});
    // Keeps event 251 out of the journal, so the record under test is number 0.
    pku->linkLost = 0;
    const QDateTime t(QDate(2024, 3, 1), QTime(8, 30, 15));
    const QByteArray record = eventRecord(2, 5, quint8(code), 4, fields, t);
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, record));

    ZuvivEvents &ev = pku->events;
    QCOMPARE(ev.getCount(), quint32(1));
    QCOMPARE(int(ev.getEvent(0)), code);
    QCOMPARE(ev.getDev(0), quint8(5));
    QCOMPARE(ev.getUnit(0), quint8(4));
    QCOMPARE(int(ev.getOther1(0)), other1);
    QCOMPARE(int(ev.getOther2(0)), other2);
    QCOMPARE(int(recordFlags(ev, 0)), flags);
    QCOMPARE(ev.getDate(0), dateTimeToPacked(t));
    // The console's own time goes unchanged into the journal and into lastEventTime: it is
    // complete and lies before the host's present time.
    QCOMPARE(pku->lastEventTime, dateTimeToPacked(t));
}

void TestGroupPKU::attachesOperatorTextAndKeepsItForZoneEvent23()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    pku->workstationNames.insert(2, "АРМ-2");
    pku->operatorNames.insert(3, "Петров");
    // The code 0x0203 holds the workstation in the high byte and the operator in the low byte, so
    // it resolves through the two names entered above. The key is the element, device 5 and unit
    // 4.
    pku->actionOperatorsSh.insert(0x0504, 0x0203);
    pku->actionOperatorsRl.insert(0x0502, 0x0203);
    GroupPKU group;
    group.setConsoles({pku});
    auto event = [&](quint8 code, quint8 unit, const QByteArray &fields) {
        group.makeRequest();
        group.readAnswer(
            answerFrame(1, 0x10, 0x04, eventRecord(2, 5, code, unit, fields, hostNow)));
    };

    event(23, 4, hex("01 00"));
    QCOMPARE(int(recordFlags(pku->events, 0) & 0x08), 0x08);
    QCOMPARE(pku->events.getUser(0), QString("Петров, [АРМ]: АРМ-2"));
    // Event 23 shows the operator but leaves the code in place, because a later event of the same
    // action needs it too. Event 24 takes it out, so the same event a second time has no operator
    // text.
    QVERIFY(pku->actionOperatorsSh.contains(0x0504));
    event(24, 4, hex("01 00"));
    QCOMPARE(int(recordFlags(pku->events, 1) & 0x08), 0x08);
    QVERIFY(!pku->actionOperatorsSh.contains(0x0504));
    event(24, 4, hex("01 00"));
    QCOMPARE(int(recordFlags(pku->events, 2) & 0x08), 0);
    // A zone code only serves the listed zone events; a relay record takes the relay's code.
    pku->actionOperatorsSh.insert(0x0504, 0x0203);
    event(3, 4, hex("01 00"));
    QCOMPARE(int(recordFlags(pku->events, 3) & 0x08), 0);
    event(19, 2, hex("01"));
    QCOMPARE(int(recordFlags(pku->events, 4) & 0x08), 0x08);
    // The relay event used the entry for device 5, unit 2. The zone code set just before does not
    // stand in its way, as each kind of unit has its own table.
    QVERIFY(pku->actionOperatorsRl.isEmpty());
}

void TestGroupPKU::namesKeyHolder()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    // The key arrives low byte first and is turned round for use as text: 01 B8 C2 9E 0A 00 00 A4
    // becomes a400000a9ec2b801. The holder table is searched with that lower-case form.
    const QByteArray key = hex("01 B8 C2 9E 0A 00 00 A4");
    pku->keyHolderNames.insert(QByteArray("a400000a9ec2b801"), "Сидоров");
    pku->liveDeviceTypes.insert(5, 16);
    GroupPKU group;
    group.setConsoles({pku});
    QSignalSpy keys(pku, &ZuvivState::signalKey);
    QSignalSpy zones(pku, &ZuvivState::signalZone);

    group.makeRequest();
    group.readAnswer(
        answerFrame(1, 0x10, 0x04, eventRecord(2, 5, 28, 1, key + hex("00 00"), hostNow)));
    QCOMPARE(pku->events.getUser(0), QString("Сидоров (a400000a9ec2b801)"));
    QCOMPARE(keys.count(), 1);
    QCOMPARE(keys[0].at(1).value<ushort>(), ushort(0x0501));
    QCOMPARE(keys[0].at(2).toByteArray(), QByteArray("a400000a9ec2b801"));
    QCOMPARE(keys[0].at(3).toString(), QString("Сидоров"));

    // Event 32 with an unknown key: the key text is the code itself.
    const QByteArray other = hex("02 00 00 00 00 00 00 00");
    group.makeRequest();
    group.readAnswer(
        answerFrame(1, 0x11, 0x04, eventRecord(2, 5, 32, 2, other + hex("07 00"), hostNow)));
    // The field 07 00 is other1, the zone number 7. The signal and both holder tables use it
    // together with the reader 0x0502, so the last place of a holder is known by key text even
    // when no name is.
    QCOMPARE(zones.count(), 1);
    QCOMPARE(zones[0].at(2).value<ushort>(), ushort(7));
    QCOMPARE(zones[0].at(3).toString(), QString("0000000000000002"));
    QCOMPARE(pku->holderReaders.value("0000000000000002"), quint16(0x0502));
    QCOMPARE(pku->holderZones.value("0000000000000002"), quint16(7));
}

void TestGroupPKU::repairsMissingTime()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    pku->clockLag = 400 * 86400; // the lag is not used for a kind-4 record (late events)
    GroupPKU group;
    group.setConsoles({pku});

    QByteArray r = hex("04 05 03 01 05 00 00 00 00 00"); // hour 5, year and minute 0
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, r));
    // 0x40 marks the time and 0x80 the date as taken from the host. With minute and year both 0
    // the whole stamp is replaced, so the hour 5 that did arrive is dropped too.
    QCOMPARE(int(recordFlags(pku->events, 0) & 0xC0), 0xC0);
    QCOMPARE(pku->events.getDate(0), dateTimeToPacked(hostNow));
    QCOMPARE(pku->lateEvents, quint8(0));

    // Only the date missing: the console's time stays, the host's date is taken.
    r = hex("04 05 03 01 05 06 07 00 00 00");
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x11, 0x04, r));
    // Here 05:06:07 is complete, so only the date flag is set and the stored value joins the
    // host's date with the console's time.
    QCOMPARE(int(recordFlags(pku->events, 1) & 0xC0), 0x80);
    QCOMPARE(packedToDateTime(pku->events.getDate(1)), QDateTime(hostNow.date(), QTime(5, 6, 7)));
}

void TestGroupPKU::movesDateByClockLag()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    pku->clockLag = 400 * 86400;
    GroupPKU group;
    group.setConsoles({pku});

    // A console 401 days back, moved by the lag of 400 days, lands one day before now and is
    // accepted. In the second half 399 days back lands one day after now, which cannot be right
    // for an event that has already happened.
    const QDateTime consoleTime = hostNow.addSecs(-qint64(401) * 86400);
    QByteArray r = eventRecord(2, 5, 3, 1, {}, consoleTime);
    // Bit 7 of the hour byte is set beside the hour. The expected time of day is unchanged, so the
    // group has to strip the bit before it uses the hour.
    r[4] = char(quint8(r[4]) | 0x80);
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, r));
    QCOMPARE(packedToDateTime(pku->events.getDate(0)), consoleTime.addSecs(400 * 86400));

    // Moved past now: the host's date is taken instead.
    const QDateTime late = hostNow.addSecs(-qint64(399) * 86400);
    r = eventRecord(2, 5, 3, 1, {}, late);
    r[4] = char(quint8(r[4]) | 0x80);
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x11, 0x04, r));
    QCOMPARE(packedToDateTime(pku->events.getDate(1)), QDateTime(hostNow.date(), late.time()));
}

void TestGroupPKU::writesAlarmJournalBeforeEventJournal()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    GroupPKU group;
    group.setConsoles({pku});
    // Each handler notes how many records the other journal holds at that moment, which shows the
    // order of the writes and not just the order of the signals.
    QStringList order;
    connect(&pku->alarms, &ZuvivIAlarms::signalUpdateEvents, this,
            [&] { order << QString("alarm:%1").arg(pku->events.getCount()); });
    connect(&pku->events, &ZuvivIEvents::signalUpdateEvents, this,
            [&] { order << QString("event:%1").arg(pku->alarms.getCount()); });

    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x10, 0x04, eventRecord(2, 5, 3, 1, {}, hostNow)));
    // The alarm journal had the record while the event journal was still empty.
    QCOMPARE(order, (QStringList{"alarm:0", "event:1"}));
    QCOMPARE(pku->alarms.getEvent(0), quint8(3));

    order.clear();
    group.makeRequest();
    group.readAnswer(answerFrame(1, 0x11, 0x04, eventRecord(2, 5, 23, 1, {}, hostNow)));
    // Event 23 has no Alarm bit, so the alarm journal gives no signal and still holds its one
    // record.
    QCOMPARE(order, (QStringList{"event:1"}));
}

void TestGroupPKU::journalsOutsideConsoleLockBeforeAcknowledging()
{
    // The journal's disk commit of an event is held up: the console's tables stay open to
    // other threads meanwhile, and the acknowledge goes out only after the commit.
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    GroupPKU group;
    group.setConsoles({pku});
    // The first semaphore tells the test that a commit has begun, the second keeps that commit
    // waiting until the test lets it go.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<int> commits{0};
    filebase::setCommitHook([&](int) {
        // Only the first commit is held. Later ones pass straight through, otherwise they would
        // wait for a release that never comes.
        if (commits++ == 0) {
            entered.release();
            release.acquire();
        }
    });
    std::atomic<bool> acknowledged{false};
    // A plain int is enough here: the polling thread writes it, and the test reads it only after
    // waiting for that thread to end.
    int commitsAtAck = -1;
    QByteArray wire;
    QThread *poller = QThread::create([&] {
        group.makeRequest();
        group.readAnswer(answerFrame(1, 0x10, 0x04, eventRecord(2, 5, 24, 1, {}, hostNow)));
        // The acknowledge can leave only with this second request, so taking the commit count
        // right after it tells whether the commit was already done.
        wire = group.makeRequest();
        commitsAtAck = commits;
        acknowledged = true;
    });
    poller->start();
    // The limit of ten seconds turns a commit that never starts into a failed check instead of a
    // hang. The result is only checked further down, after both threads have ended.
    const bool held = entered.tryAcquire(1, 10000);
    // Another thread's reads and commands, in a thread of their own so that one stuck behind
    // the commit fails the test instead of blocking it.
    QThread *client = QThread::create([&] {
        // One table read and one queued command, the two things other threads do with a console.
        // Both would block here if the commit ran under the console's lock.
        pku->copyTable(pku->zoneStates);
        pku->controlShOne(0x0501, 2);
    });
    client->start();
    const bool answered = client->wait(2000);
    const bool ackedEarly = acknowledged;
    // Comes before the first QVERIFY on purpose. A failed check returns from the test, and
    // returning with the commit still held would leave the polling thread stuck on objects that no
    // longer exist.
    release.release();
    QVERIFY(poller->wait(10000));
    QVERIFY(client->wait(10000));
    delete poller;
    delete client;
    // The hook is global and refers to local variables of this test, so it has to be removed
    // before they go out of scope.
    filebase::setCommitHook({});

    QVERIFY(held);
    QVERIFY(answered);
    QVERIFY(!ackedEarly);
    QCOMPARE(commitsAtAck, 1);
    QVERIFY(wire.startsWith(OrionProFrame::ack(1, 0x10)));
    QCOMPARE(pku->events.getCount(), quint32(1));
    QCOMPARE(pku->events.getEvent(0), quint8(24));
}

namespace {

// Criticals written while it lives, besides what the test's own handler shows.
struct CriticalCounter
{
    CriticalCounter()
    {
        // The list is shared by all instances, so lines left over from an earlier data row are
        // cleared first.
        lines().clear();
        previous = qInstallMessageHandler(&CriticalCounter::handle);
    }
    ~CriticalCounter() { stop(); }
    QStringList stop()
    {
        // May be called more than once: the handler is put back only the first time, so the
        // destructor after an explicit stop does not disturb a handler installed since.
        if (installed) {
            qInstallMessageHandler(previous); // null gives back the default handler
            installed = false;
        }
        return lines();
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Messages of other types are not kept and not passed on, so output meant for the reader
        // has to wait until stop has put the old handler back.
        if (type == QtCriticalMsg)
            lines().append(text);
    }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    QtMessageHandler previous = nullptr;
    bool installed = true;
};

// A disk that refuses: writes beyond 0 bytes fail as on a full file system (the process's file
// size limit), or the syncs fail.
class RefusingDisk
{
public:
    explicit RefusingDisk(const QString &kind) : kind(kind) {}
    // Restores the disk on any way out of the test, including a failed check. The size limit
    // belongs to the whole process and would otherwise break the tests that follow.
    ~RefusingDisk() { recover(); }

    void refuse()
    {
        // A second call must not save again: it would store the limit of 0 as the one to go back
        // to.
        if (on)
            return;
        on = true;
        if (kind == QLatin1String("write")) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit none = saved;
            // Only the soft limit is lowered. The hard limit stays as it was, so the process may
            // raise the soft one again without special rights.
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        } else {
            // Writes are let through and the later steps fail with EIO, so the bytes reach the
            // file but their storage is not confirmed. That has to count as a refusal as well.
            filebase::setFaultHook(
                [](filebase::Step step, int) { return step == filebase::Step::Write ? 0 : EIO; });
        }
    }
    void recover()
    {
        if (!on)
            return;
        on = false;
        if (kind == QLatin1String("write"))
            ::setrlimit(RLIMIT_FSIZE, &saved);
        else
            filebase::setFaultHook({});
    }

private:
    QString kind;
    bool on = false;
    rlimit saved{};
};

} // namespace

void TestGroupPKU::keepsEventWithConsoleWhileDiskRefuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("write refused") << QStringLiteral("write");
    QTest::newRow("sync refused") << QStringLiteral("sync");
}

void TestGroupPKU::keepsEventWithConsoleWhileDiskRefuses()
{
    // A console that sends each event until it is acknowledged, as the protocol says. Its
    // fourth event arrives on a refusing disk, which recovers a few polls later: nothing is
    // acknowledged before it is in the journal, the console sends it again meanwhile, and
    // every event ends in the journals once, in order.
    QFETCH(QString, fault);
    // Going over the file size limit raises this signal, which by default ends the process. When
    // it is ignored, the write call returns an error that the journal can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    ZuvivPKU *pku = addConsole(1, 3);
    markAnswered(pku);
    GroupPKU group;
    group.setConsoles({pku});

    constexpr int offeredCount = 12;
    // Index 3 carries code 3, which goes to both journals, so the refusal falls on the case where
    // one journal could keep a record that the other lacks.
    constexpr int faultAt = 3;
    constexpr int faultPolls = 6;
    QList<QByteArray> offers;
    int alarmsOffered = 0;
    for (int i = 0; i < offeredCount; ++i) {
        // Codes 3 fall on indexes 0, 3, 6 and 9, which makes four alarms out of twelve events. The
        // unit i + 1 identifies each event when the journals are read back.
        const quint8 code = i % 3 == 0 ? 3 : 24; // 3 goes to the alarm journal too
        alarmsOffered += code == 3 ? 1 : 0;
        offers.append(eventRecord(2, 5, code, quint8(i + 1), {}, hostNow));
    }

    RefusingDisk disk(fault);
    CriticalCounter criticals;
    int next = 0;
    int acknowledged = 0;
    int resent = 0;
    // A negative value means that no countdown runs. It is set to 6 when the disk starts to
    // refuse, is down to 0 after six more turns, and the seventh turn begins with the recovery.
    int faultPollsLeft = -1;
    bool outstanding = false;
    quint8 sequence = 0x40;
    QList<quint32> journalledAtAck;
    // The bound of 400 turns lets the test fail on the counts below if an event is never
    // acknowledged, instead of looping for ever.
    for (int step = 0; step < 400 && (next < offeredCount || outstanding); ++step) {
        if (faultPollsLeft == 0)
            disk.recover();
        if (faultPollsLeft >= 0)
            --faultPollsLeft;
        const QList<WireFrame> frames = parseWire(group.makeRequest());
        QVERIFY(!frames.isEmpty());
        // The last frame is the request and is left out. An acknowledge counts only with the
        // sequence of the event still outstanding, so a repeated one for an earlier event changes
        // nothing.
        for (qsizetype k = 0; k + 1 < frames.size(); ++k) {
            if (frames[k].type == orionpro::TypeAck && outstanding &&
                frames[k].sequence == sequence) {
                outstanding = false;
                ++acknowledged;
                // The journal size is taken at the moment of the acknowledge. The entry at index k
                // must be at least k + 1, which is checked after the loop.
                journalledAtAck.append(pku->events.getCount());
            }
        }
        const WireFrame request = frames.last();
        QByteArray answer;
        if (request.type == orionpro::TypePoll) {
            if (outstanding) {
                // The resend has the same sequence and the same bytes as before. The index is next
                // - 1 because next already moved on when the event was first offered.
                answer = answerFrame(3, sequence, 0x04, offers.at(next - 1));
                ++resent;
            } else if (next < offeredCount) {
                if (next == faultAt) {
                    disk.refuse();
                    faultPollsLeft = faultPolls;
                }
                answer = answerFrame(3, ++sequence, 0x04, offers.at(next++));
                outstanding = true;
            } else {
                answer = answerFrame(3, 0, 0x02);
            }
        } else {
            answer = answerFrame(3, request.sequence, 0x08);
        }
        group.readAnswer(answer);
    }
    disk.recover();
    const QStringList lines = criticals.stop();
    qInfo("failing disk (%s refused): offered %d, acknowledged %d, journalled %u, resent %d",
          qPrintable(fault), offeredCount, acknowledged, pku->events.getCount(), resent);

    QCOMPARE(acknowledged, offeredCount);
    // Shows that the refusal really lasted several polls. Without this check the test would pass
    // even if the disk had recovered before the first resend.
    QVERIFY(resent >= faultPolls - 1);
    // No event was acknowledged before the journal held it.
    for (int k = 0; k < journalledAtAck.size(); ++k)
        QVERIFY2(journalledAtAck[k] >= quint32(k + 1), qPrintable(QString::number(k)));
    // Equality matters here: a smaller count means a lost event, and a larger one means that a
    // resent event was journalled twice. The alarm count below checks the same for the other
    // journal.
    QCOMPARE(pku->events.getCount(), quint32(offeredCount));
    QCOMPARE(pku->alarms.getCount(), quint32(alarmsOffered));
    int alarm = 0;
    for (int i = 0; i < offeredCount; ++i) {
        QCOMPARE(pku->events.getUnit(i), quint8(i + 1));
        QCOMPARE(pku->events.getEvent(i), quint8(i % 3 == 0 ? 3 : 24));
        QCOMPARE(pku->events.getDev(i), quint8(5));
        if (i % 3 == 0)
            QCOMPARE(pku->alarms.getUnit(alarm++), quint8(i + 1));
    }
    // One line for the episode, not one per refused event.
    QCOMPARE(lines.filter(QStringLiteral("[ZuvivEvent]")).size(), 1);
}

void TestGroupPKU::appliesDirectEffectsOfEventCodes_data()
{
    // The check column names the branch of the test body that looks at the result; missed is the
    // number of misses the answer meets, which only matters for code 253.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("missed");
    QTest::addColumn<QString>("check");

    QTest::newRow("15: exit state") << 15 << 2 << 0 << "exit";
    QTest::newRow("27: exit state") << 27 << 2 << 0 << "exit";
    QTest::newRow("31: exit state") << 31 << 2 << 0 << "exit";
    QTest::newRow("33: exit state") << 33 << 2 << 0 << "exit";
    QTest::newRow("149: high code") << 149 << 0 << 0 << "high";
    QTest::newRow("152: high code") << 152 << 0 << 0 << "high";
    // Code 149 describes the device only when the unit is 0. With unit 1 the record is journalled,
    // but the device tables stay as they were.
    QTest::newRow("149 of a zone: nothing") << 149 << 1 << 0 << "none";
    QTest::newRow("198: low code") << 198 << 0 << 0 << "low";
    QTest::newRow("199: low code") << 199 << 0 << 0 << "low";
    QTest::newRow("251: low code cleared") << 251 << 0 << 0 << "low cleared";
    QTest::newRow("253 without misses: nothing") << 253 << 0 << 0 << "none";
    QTest::newRow("253 with misses: link lost") << 253 << 0 << 3 << "link lost";
    QTest::newRow("254: clock check") << 254 << 0 << 0 << "clock";
    QTest::newRow("255: clock check") << 255 << 0 << 0 << "clock";
    QTest::newRow("217: device list") << 217 << 0 << 0 << "device list";
    QTest::newRow("252: device list") << 252 << 0 << 0 << "device list";
}

void TestGroupPKU::appliesDirectEffectsOfEventCodes()
{
    QFETCH(int, code);
    QFETCH(int, unit);
    QFETCH(int, missed);
    QFETCH(QString, check);

    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    pku->missLimit = 20;
    pku->liveDeviceTypes.insert(5, 2);
    pku->liveDeviceVersions.insert(5, 203);
    // A known starting value of 0 makes it visible which half of the word an event changes.
    pku->deviceSupply.insert(5, 0x0000);
    if (check == "low cleared")
        pku->rememberedLow.insert(5, 0xC7);
    GroupPKU group;
    group.setConsoles({pku});
    group.makeRequest();
    pku->missedAnswers = quint32(missed); // as the answer finds it
    group.readAnswer(
        answerFrame(1, 0x10, 0x04, eventRecord(2, 5, quint8(code), quint8(unit), {}, hostNow)));
    // Code 253 on a console with misses writes its own record and then event 250 for the lost
    // link, hence two.
    QCOMPARE(pku->events.getCount(), quint32(check == "link lost" ? 2 : 1));

    const quint8 c = quint8(code);
    if (check == "exit") {
        QCOMPARE(pku->rememberedExits.value(0x0502), c);
        QCOMPARE(pku->exitStates.value(0x0502), c);
    } else if (check == "high") {
        QCOMPARE(pku->rememberedHigh.value(5), c);
        // A high code fills the upper byte and leaves the lower one: 149 is 0x95, so the word
        // becomes 0x9500. A low code such as 198 gives 0x00C6.
        QCOMPARE(pku->deviceSupply.value(5), quint16(c * 256));
    } else if (check == "low") {
        QCOMPARE(pku->rememberedLow.value(5), c);
        QCOMPARE(pku->deviceSupply.value(5), quint16(c));
    } else if (check == "low cleared") {
        QVERIFY(!pku->rememberedLow.contains(5));
        // Clearing the remembered low code also asks for the device list again.
        QVERIFY(queuedWords(pku).contains(0x0706));
    } else if (check == "link lost") {
        QCOMPARE(pku->events.getEvent(1), quint8(250));
        QVERIFY(pku->liveDeviceTypes.isEmpty());
        // Only the first five words are compared: they are the start-up commands in the order the
        // reset queues them.
        QCOMPARE(queuedWords(pku).mid(0, 5),
                 (QList<quint32>{0x0705, 0x0704, 0x0703, 0x0701, 0x0706}));
    } else if (check == "clock") {
        QCOMPARE(pku->clockCheck, quint8(1));
        QCOMPARE(queuedWords(pku), QList<quint32>{0x0705});
    } else if (check == "device list") {
        QCOMPARE(queuedWords(pku), QList<quint32>{0x0706});
    } else {
        QVERIFY(pku->rememberedHigh.isEmpty());
        QVERIFY(pku->rememberedLow.isEmpty());
        QVERIFY(pku->commandQueue.isEmpty());
        QCOMPARE(pku->deviceSupply.value(5), quint16(0));
    }
    if (check != "link lost" && check != "exit" && check != "high" && check != "low")
        QVERIFY(pku->exitStates.isEmpty());
}

void TestGroupPKU::eventBeforeClockSettingChangesNoState()
{
    ZuvivPKU *pku = addConsole(3, 1);
    pku->linkLost = 0;
    pku->liveDeviceTypes.insert(5, 16);
    pku->liveDeviceTypes.insert(6, 2);
    pku->readerControlWatch.insert(0x0501, 1);
    pku->readerControlWatch.insert(0x0601, 1);
    pku->zoneControlWatch.insert(0x0502, 1);
    GroupPKU group;
    group.setConsoles({pku});
    auto event = [&](quint8 device, quint8 code, quint8 unit, const QDateTime &t) {
        pku->answered = 0; // only polls: the queue stays as the events leave it
        group.makeRequest();
        group.readAnswer(answerFrame(1, 0x10, 0x04, eventRecord(2, device, code, unit, {}, t)));
    };

    pku->clockSetTime = dateTimeToPacked(hostNow);
    // One minute before the clock was set: the event is only journalled. The next event is stamped
    // exactly at that moment and does count, so the comparison treats an equal time as current.
    event(5, 28, 1, hostNow.addSecs(-60));
    QVERIFY(pku->commandQueue.isEmpty());
    QVERIFY(pku->readerControlWatch.contains(0x0501));
    QCOMPARE(pku->events.getCount(), quint32(1)); // journaled all the same

    // A reader event on a С2000-2 reads the reader back; on type 2 it only ends the watch.
    event(5, 28, 1, hostNow);
    QCOMPARE(pku->commandQueue.size(), 1);
    QCOMPARE(pku->commandQueue[0], PkuCommand(0x0947, 0x0501));
    QVERIFY(!pku->readerControlWatch.contains(0x0501));
    event(6, 28, 1, hostNow);
    // Still the one command from before. The type 2 device ends its watch without a read-back, so
    // nothing was added.
    QCOMPARE(pku->commandQueue.size(), 1);
    QVERIFY(!pku->readerControlWatch.contains(0x0601));
    // A zone event ends the zone's watch, except event 23.
    event(5, 23, 2, hostNow);
    QVERIFY(pku->zoneControlWatch.contains(0x0502));
    event(5, 24, 2, hostNow);
    QVERIFY(!pku->zoneControlWatch.contains(0x0502));
}

// ---- key-service console -------------------------------------------------------------------

void TestGroupPKU::keyStepBuildsKindsAndWaits()
{
    ZuvivPKU *pku = addConsole(1, 2);
    pku->keyFlag = 1;
    markAnswered(pku);
    // An ordinary command waits in the queue from the start. It shows when the key job goes first
    // and when the console's own traffic gets its turn.
    pku->commandQueue.append(PkuCommand(0x0705));
    ZuvivSKD skd;
    GroupPKU group;
    group.setConsoles({pku});
    group.setKeyService(&skd);

    // The list is worked off from the front, one step per request. Kind 2 asks for the device list
    // and kind 4 for the report of the job's device.
    skd.kinds = {2, 4, 5};
    skd.jobAddress = 9;
    pku->commandCounter = 0x0F;
    WireFrame f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.type, quint8(orionpro::TypeCommand));
    QCOMPARE(f.data, hex("07 10 06"));
    // The counter of the awaited answer, or -1 when none is awaited. While it is set, no further
    // step of the job that has to wait is sent.
    QCOMPARE(skd.pendingCounter, qint16(0x10));
    QCOMPARE(skd.pendingKinds.value(0x10), 2);
    // The key step neither counts the answer nor a miss.
    QCOMPARE(pku->answered, quint8(1));

    // While an answer is awaited the console path runs: the queued command.
    f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.data, hex("07 11 05"));
    group.readAnswer(answerFrame(2, f.sequence, 0x08));

    // Plays the arrival of the awaited answer. The same line is repeated below wherever the job
    // should go on.
    skd.pendingCounter = -1;
    f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.data, hex("07 12 07 09"));
    QCOMPARE(skd.pendingValues.value(0x12), quint16(9));

    // Kind 5 on a controller that is no С2000-2 ends the job with an error and sends nothing.
    skd.pendingCounter = -1;
    skd.deviceType = 4;
    f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.type, quint8(orionpro::TypePoll));
    // The whole list is dropped, not just the failing step, and the same turn still makes a poll,
    // so the console is not left out.
    QVERIFY(skd.kinds.isEmpty());

    // Kind 5 on a С2000-2 of version 102 asks for the high byte first and queues kind 7.
    skd.kinds = {5};
    skd.deviceType = 16;
    skd.deviceVersion = 102;
    pku->answered = 1;
    f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.data.mid(2), hex("09 05 2F 00"));
    QCOMPARE(skd.kinds, QList<qint32>{7});
    // The index starts at 1 for the step that follows and counts on from there with each request
    // of that step.
    QCOMPARE(skd.nextIndex, quint16(1));

    // Kind 11: eleven reads go out unawaited, the twelfth waits.
    skd.pendingCounter = -1;
    skd.kinds = {11};
    skd.deviceKeyCount = 20;
    skd.readBurst = 0;
    for (int i = 1; i <= 12; ++i) {
        f = parseWire(group.makeRequest()).last();
        // The record number goes out low byte first in two bytes, so for these small numbers the
        // second one is 00.
        QCOMPARE(f.data.mid(2), hex("09 1D 00") + QByteArray(1, char(i)) + QByteArray(1, '\0'));
        QCOMPARE(skd.pendingCounter != -1, i == 12);
    }
    // With 20 keys on the device and 12 asked for, the next one is number 13 and kind 11 stays on
    // the list. Waiting on the twelfth gives the answers time to arrive before the next group of
    // reads.
    QCOMPARE(skd.nextIndex, quint16(13));
    QCOMPARE(skd.kinds, QList<qint32>{11});
}

void TestGroupPKU::keyStepWritesKeyRecords()
{
    ZuvivPKU *pku = addConsole(1, 2);
    pku->keyFlag = 1;
    markAnswered(pku);
    ZuvivSKD skd;
    GroupPKU group;
    group.setConsoles({pku});
    group.setKeyService(&skd);

    skd.kinds = {12};
    skd.jobAddress = 9;
    skd.deviceType = 16;
    skd.deviceVersion = 120;
    skd.knownKeyCount = 3;
    skd.deviceKeyCount = 3;
    skd.newKeyCount = 4;
    // Positions count from 0 and record numbers on the device from 1. Position 1 therefore
    // overwrites record 2, while position 3 lies past the three known keys and has to be appended.
    skd.positions = {1, 3};
    skd.codes = {hex("01 02 03"), hex("01 02 03 04 05 06 07 08 09")};
    skd.types = {0x20, 0};
    skd.levels = {5, 6};
    skd.validFrom = {QDate(2025, 3, 7), QDate()};
    skd.validTo = {QDate(2026, 12, 31), QDate(2026, 12, 31)};

    WireFrame f = parseWire(group.makeRequest()).last();
    // The code 01 02 03 is sent back to front and filled with zeros in front to eight bytes,
    // giving 00 00 00 00 00 03 02 01. Then come type 20, level 05 and the two dates as day, month
    // and year since 2000: 07 03 19 and 1F 0C 1A.
    QCOMPARE(
        f.data.toHex(' '),
        hex("09 00 09 25 0C 02 00 00 00 00 00 00 03 02 01 20 05 07 03 19 1F 0C 1A").toHex(' '));
    QCOMPARE(skd.kinds, QList<qint32>{12});
    // Sent although no answer to the first record was taken in between: key records go out without
    // waiting. The code has nine bytes, of which the first eight are used, again back to front.
    f = parseWire(group.makeRequest()).last();
    // Beyond the known count the record number is FFFF; no valid-from date: six FF bytes.
    QCOMPARE(f.data.mid(4).toHex(' '),
             hex("0C FF FF 08 07 06 05 04 03 02 01 00 06 FF FF FF FF FF FF").toHex(' '));
    // The count changes: write it first, then close.
    QCOMPARE(skd.kinds, (QList<qint32>{8, 13}));
    f = parseWire(group.makeRequest()).last();
    // The value 04 00 is the new key count. This write is awaited, so the closing command cannot
    // go out before the console has answered it.
    QCOMPARE(f.data.mid(2), hex("09 3D 28 04 00"));
    QCOMPARE(skd.pendingCounter, qint16(f.data.at(1)));
    skd.pendingCounter = -1;
    f = parseWire(group.makeRequest()).last();
    QCOMPARE(f.data.mid(2), hex("09 17 00 00"));
}

void TestGroupPKU::keyConsoleDataAnswersGoToKeyService()
{
    // Lets the spy store the arguments of result, which are lists of bytes.
    qRegisterMetaType<QList<quint8>>();
    ZuvivPKU *key = addConsole(1, 2);
    ZuvivPKU *other = addConsole(2, 3);
    key->keyFlag = 1;
    ZuvivSKD skd;
    GroupPKU group;
    group.setConsoles({key, other});
    group.setKeyService(&skd);
    QSignalSpy result(&group, &GroupPKU::result);

    group.makeRequest();
    group.readAnswer(answerFrame(2, 0x33, 0x04, hex("0A 05 09 1E 0C")));
    QCOMPARE(result.count(), 1);
    // The first argument is the frame header as address, sequence and type; the second is the data
    // with its leading bytes still in place.
    QCOMPARE(result[0].at(0).value<QList<quint8>>(), (QList<quint8>{2, 0x33, 0x04}));
    QCOMPARE(result[0].at(1).value<QList<quint8>>(), (QList<quint8>{0x0A, 0x05, 0x09, 0x1E, 0x0C}));
    // Passing the answer to the key service does not replace the acknowledge; the console gets one
    // either way.
    QVERIFY(group.makeRequest().startsWith(frameEscape(hex("02 33 05"))));

    // Not the key console: acknowledged, not passed on.
    group.readAnswer(answerFrame(3, 0x34, 0x04, hex("0A 05 09 1E 0C")));
    QCOMPARE(result.count(), 1);
    QVERIFY(group.makeRequest().startsWith(frameEscape(hex("03 34 05"))));
}

// ---- a whole conversation with the console emulator ---------------------------------------

void TestGroupPKU::talksToEmulatedConsole()
{
#ifndef HAVE_CONSOLE_EMULATOR
    QSKIP("the console emulator is not built");
#else
    EmuDevice device;
    device.address = 3;
    device.type = 2;
    device.version = 203;
    device.zones.insert(1, hex("18"));
    device.zones.insert(2, hex("18"));
    EmuConsole emulated;
    emulated.address = 1;
    emulated.version = 205;
    emulated.devices.insert(3, device);
    ConsoleSite site;
    site.addConsole(emulated);

    ZuvivPKU *pku = addConsole(6, 1);
    // Takes away the fixed clock that addConsole had set. The emulator keeps its own time, and a
    // console frozen in 2024 would treat its stamps as wrong.
    pku->setClock({});
    pku->config.deviceTypes.insert(3, 2);
    pku->config.deviceShs.insert(3, {1, 2});
    pku->onlyShInPart = 0;
    GroupPKU group;
    group.setConsoles({pku});
    group.beginCycle();

    auto exchange = [&] { group.readAnswer(site.receive(group.makeRequest())); };
    // Tests the condition before each round and once more at the end, so it makes no needless
    // exchange and gives up after 200 rounds instead of hanging.
    auto runUntil = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 200 && !done(); ++i)
            exchange();
        return done();
    };

    // Start-up: version, device list, device report, zone reads.
    QVERIFY(runUntil([&] {
        // The zone table is read under the console's queue mutex, as a reader on another thread
        // would have to do.
        QMutexLocker lock(&pku->queueMutex);
        return pku->liveVersion == 205 && pku->zoneStates.value(0x0302) == 0x18;
    }));
    QCOMPARE(pku->liveDeviceTypes.value(3), quint8(2));
    QCOMPARE(pku->liveDeviceVersions.value(3), quint16(203));
    // The first record is the restored link, because here the console was not marked as answered
    // beforehand.
    QCOMPARE(pku->events.getEvent(0), quint8(251));

    // An event is journaled and acknowledged.
    EmuEvent alarm;
    // A length of 12 leaves two bytes for other1 between the unit and the time.
    alarm.length = 12;
    alarm.kind = 2;
    alarm.device = 3;
    alarm.code = 3;
    alarm.unit = 1;
    site.queueEvent(1, alarm);
    QVERIFY(runUntil([&] { return site.acknowledged(1).size() == 1; }));
    // Waiting for the acknowledge is enough to read the journal: an event is acknowledged only
    // after it has been written.
    QCOMPARE(pku->events.getEvent(pku->events.getCount() - 1), quint8(3));
    QCOMPARE(pku->alarms.getEvent(pku->alarms.getCount() - 1), quint8(3));

    // An operator's arm command reaches the console, which reports the zone armed.
    pku->setActionOperator({0x0302}, 0x0101);
    // The operator was noted first, since the event that reports the armed zone takes the operator
    // text from that entry. The other way round, a quick answer could be journalled without it.
    pku->controlSh({0x0302}, 2);
    QVERIFY(runUntil([&] { return site.acknowledged(1).size() == 2; }));
    const int last = int(pku->events.getCount()) - 1;
    QCOMPARE(pku->events.getEvent(last), quint8(24));
    QCOMPARE(int(recordFlags(pku->events, last) & 0x08), 0x08);
    QByteArray zoneCommand;
    for (const EmuCommand &c : site.commands(1)) {
        if (c.word == 0x0913)
            zoneCommand = c.data;
    }
    // Group and counter are skipped. The rest is device 03, code 13, unit 02 and the arm parameter
    // 02, as given to controlSh.
    QCOMPARE(zoneCommand.mid(2), hex("03 13 02 02"));
#endif
}

// Runs on a core application without a display. The moc output is included below because the test
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGroupPKU)
#include "tst_grouppku.moc"
