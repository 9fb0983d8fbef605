/*
 * Tests the console emulator at three levels: console sites and controller lines called directly,
 * a link carrying datagrams over loopback, and the whole program run as a child process over a
 * pty, UDP and TCP. Requests are built with the server's own frame code and console answers are
 * decoded with its receiver, so both ends must agree on the bytes. Commands are accepted at once,
 * but their results and events wait in a queue that polls empty one data frame at a time. A data
 * frame is repeated until an acknowledge with its sequence arrives, which is why the helpers pass
 * that sequence on to the next poll.
 */
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorformats.h"
#include "tests/support/emulator/emulatorlink.h"

#include "server/polling/ethernethead.h"
#include "server/polling/orionproframe.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The outcome of decoding some answer bytes. When valid is false nothing decodable arrived, either
// silence or a damaged frame, and type stays 0, so a later comparison with an expected type fails.
struct Answer
{
    bool valid = false;
    quint8 address = 0;
    quint8 sequence = 0;
    quint8 type = 0;
    QByteArray data;
};

// One answer frame as the server's receiver takes it (leading noise is skipped).
Answer decode(const QByteArray &bytes)
{
    Answer answer;
    OrionProReceiver receiver;
    receiver.setFrameHandler([&] {
        // Only the first complete frame is kept. A test that expects several frames in one answer
        // has to compare the raw bytes instead, as handlesInputSplitAnywhere does.
        if (answer.valid)
            return;
        answer.valid = true;
        answer.address = receiver.address();
        answer.sequence = receiver.sequence();
        answer.type = receiver.type();
        answer.data = receiver.data();
    });
    // The handler has to run inside feed, because the answer is returned straight afterwards and
    // the receiver is destroyed with this call.
    receiver.feed(bytes);
    return answer;
}

// fromHex skips characters that are not hex digits, so spaces in the literals group bytes for the
// reader and may even fall inside a byte: "0910015 70c" is 09 10 01 57 0c.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The console most tests talk to. Its values are chosen to be recognisable in answers, and
// expected records elsewhere are written against them, so a change here has to be carried into
// those rows.
EmuConsole sampleConsole()
{
    EmuConsole console;
    console.address = 1;
    console.version = 205;
    // 0x0103 is device 1 × 256 + zone 3. Partition 7 is therefore what a zone event for that zone
    // must carry in other1.
    console.partitions.insert(7, {0x0103});
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 203;
    panel.state = hex("c6");
    panel.zones = {{3, hex("18")}, {9, hex("6d")}};
    panel.analog = {{2, 0x78}};
    panel.exits = {{1, 0x1b}};
    panel.counters = {{4, 0x010203040506ULL}};
    console.devices.insert(1, panel);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    console.devices.insert(2, reader);
    // Listed by the console but without answers, so a command to it is accepted and then ends in a
    // 0c result.
    EmuDevice silent;
    silent.address = 5;
    silent.type = 2;
    silent.answers = false;
    console.devices.insert(5, silent);
    EmuDevice controller;
    controller.address = 16;
    controller.type = 16;
    controller.version = 110;
    console.devices.insert(16, controller);
    return console;
}

// A second console with a version below 200, needed for the relay request that is written as
// ranges. Address 2 lets it share a site with sampleConsole.
EmuConsole oldConsole()
{
    EmuConsole console;
    console.address = 2;
    console.version = 150;
    EmuDevice relays;
    relays.address = 1;
    relays.type = 3;
    relays.version = 150;
    relays.relays = {{1, 5}, {2, 6}, {3, 7}};
    console.devices.insert(1, relays);
    return console;
}

// Polls (after acknowledging ackSequence, when given) and decodes the answer.
Answer pollOnce(ConsoleSite &site, quint8 address, int ackSequence = -1)
{
    // The acknowledge and the poll go in as one request with the acknowledge first, so the
    // previous data frame is released before the poll asks for the next one. The default of -1
    // leaves the acknowledge out, which is how a test provokes a repeat.
    QByteArray request;
    if (ackSequence >= 0)
        request += OrionProFrame::ack(address, quint8(ackSequence));
    request += OrionProFrame::poll(address);
    // This form of receive returns what was answered during the call. Answers held back by a lag
    // step need the form with a sink.
    return decode(site.receive(request));
}

// Polls until "nothing new", acknowledging every data frame; returns the data parts.
QList<QByteArray> drain(ConsoleSite &site, quint8 address)
{
    QList<QByteArray> records;
    int ack = -1;
    // The bound keeps a site that never runs out of data from hanging the test.
    for (int i = 0; i < 100; ++i) {
        const Answer a = pollOnce(site, address, ack);
        // The mask removes the busy bit, so a busy data frame (0x84) still counts as data (0x04).
        // Silence, a damaged answer or another type ends the loop.
        if (!a.valid || (a.type & 0x7F) != orionpro::TypeData)
            break;
        records.append(a.data);
        ack = a.sequence;
    }
    // If the loop stopped at its bound, the last record is still unacknowledged and is released
    // here. After an ordinary end this repeats the acknowledge sent with the last poll; callers
    // that compare acknowledged() with the returned records rely on it adding no second entry.
    if (ack >= 0)
        site.receive(OrionProFrame::ack(address, quint8(ack)));
    return records;
}

// Copies the built program into the test's temporary directory and returns the new path. The
// directory must outlive the process started from it; the tests declare it before the QProcess so
// that it is destroyed later.
QString copyProgram(const QTemporaryDir &dir)
{
    const QString target = dir.filePath(QStringLiteral("ConsoleEmulator"));
    QFile::copy(QStringLiteral(MORV_EMULATOR_PATH), target);
    return target;
}

bool writeText(const QString &path, const QByteArray &text)
{
    // The file is closed when this object goes out of scope, so the text is on disk before a
    // program is started to read it. A short write returns false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Reads from a tty until one complete answer frame arrived or the time is up.
Answer readTty(int fd, int timeoutMs)
{
    // Bytes collect over all reads, because a tty may hand over a frame in pieces.
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Short waits of 20 ms let the loop look at its own deadline between reads.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
        }
        // Everything received so far is decoded again with a new receiver, so a frame that was
        // incomplete in the last round is found once its remaining bytes are in.
        const Answer a = decode(bytes);
        if (a.valid)
            return a;
    }
    // On a timeout the invalid answer with type 0 makes the caller's type comparison fail.
    return {};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows
// that its partner reads with QFETCH. The class has no fields: each test builds the sites, lines
// or processes it needs, so tests do not depend on the order they run in.
class tst_ConsoleEmulator : public QObject
{
    Q_OBJECT

private slots:
    void answersPollWithNothingNew();
    void acceptsCommandAndQueuesItsResult_data();
    void acceptsCommandAndQueuesItsResult();
    void reportsZoneControlAsEvent_data();
    void reportsZoneControlAsEvent();
    void playedZoneEventBecomesTheZonesState_data();
    void playedZoneEventBecomesTheZonesState();
    void producesScriptedEventOfEveryLength_data();
    void producesScriptedEventOfEveryLength();
    void producesScriptedEventsInOrderAfterWaits();
    void repeatsUnacknowledgedEvent();
    void handlesInputSplitAnywhere_data();
    void handlesInputSplitAnywhere();
    void ignoresFramesForOthersAndBadFrames_data();
    void ignoresFramesForOthersAndBadFrames();
    void appliesScriptedLineFaults_data();
    void appliesScriptedLineFaults();
    void delaysAnswersUnderLag();
    void readsAndWritesControllerKeys_data();
    void readsAndWritesControllerKeys();
    void readsSiteDescription();
    void rejectsBadScriptLines_data();
    void rejectsBadScriptLines();
    void linkCarriesFramesBehindConverterHead();
    void programAnswersOverPtyAndReportsAcknowledgedEvents();
    void programAnswersOverUdp_data();
    void programAnswersOverUdp();
    void programAnswersOverTcp_data();
    void programAnswersOverTcp();
    void controllerLineAnswersDeviceFrames_data();
    void controllerLineAnswersDeviceFrames();
    void controllerLineSharesKeyCommandsWithConsole();
    void programPlaysControllerLine();
};

// The expected header 01 00 02 is address 1, sequence 0, type 2. Polling twice shows that an idle
// answer needs no acknowledge and does not advance the sequence.
void tst_ConsoleEmulator::answersPollWithNothingNew()
{
    ConsoleSite site;
    site.addConsole(sampleConsole());
    QCOMPARE(site.receive(OrionProFrame::poll(1)), frameEscape(hex("010002")));
    QCOMPARE(site.receive(OrionProFrame::poll(1)), frameEscape(hex("010002")));
    QCOMPARE(site.counters(1).polls, 2);
    QCOMPARE(site.counters(1).answers, 2);
}

// Each command begins with its group and a counter, and the result repeats the counter. The zone
// read 09 09 01 19 03 is group 9, counter 9, device 1, code 0x19, unit 3; its result 0a 09 01 1a
// 03 18 ends in the state that sampleConsole gives zone 3.
void tst_ConsoleEmulator::acceptsCommandAndQueuesItsResult_data()
{
    QTest::addColumn<quint8>("console");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<quint16>("word");
    QTest::addColumn<QByteArray>("result");

    // After the type byte 00 the version follows low byte first: 205 is cd 00.
    QTest::newRow("console version")
        << quint8(1) << hex("070503") << quint16(0x0703) << hex("08050300cd00");
    // The list is a bit map of 16 bytes, lowest bit first. 0x26 has bits 1, 2 and 5 set, and the
    // 01 two bytes later is bit 16, which gives devices 1, 2, 5 and 16. Device 5 is listed
    // although it does not answer.
    QTest::newRow("device list") << quint8(1) << hex("070606") << quint16(0x0706)
                                 << hex("08060626000100000000000000000000000000");
    QTest::newRow("device report")
        << quint8(1) << hex("07070702") << quint16(0x0707) << hex("08070702049600");
    // A report on an address that holds no device still gives a full result, with type and version
    // zero.
    QTest::newRow("report of an absent device")
        << quint8(1) << hex("07080709") << quint16(0x0707) << hex("08080709000000");
    QTest::newRow("zone read") << quint8(1) << hex("0909011903") << quint16(0x0919)
                               << hex("0a09011a0318");
    QTest::newRow("device read") << quint8(1) << hex("090a011900") << quint16(0x0919)
                                 << hex("0a0a011a00c6");
    QTest::newRow("analog value") << quint8(1) << hex("090b011b0200") << quint16(0x091b)
                                  << hex("0a0b011c0278");
    QTest::newRow("exit read") << quint8(1) << hex("090c01390107") << quint16(0x0939)
                               << hex("0a0c013a071b");
    QTest::newRow("reader state") << quint8(1) << hex("090d02470100") << quint16(0x0947)
                                  << hex("0a0d02480122");
    // The request names three units: 3, 9 and 4. A known unit is answered with the unit, 01, the
    // value length and the value, as in 03 01 01 18. Unit 4, which the device lacks, gives 04 02
    // 00 and does not spoil the others.
    QTest::newRow("batched zones, one unknown")
        << quint8(1) << hex("090e0157020003 030904") << quint16(0x0957)
        << hex("0a0e0158 02 03010118 0901016d 040200");
    // The entry has length 6, and the counter 0x010203040506 follows low byte first as 06 05 04 03
    // 02 01.
    QTest::newRow("batched counter") << quint8(1) << hex("090f0157070001 04") << quint16(0x0957)
                                     << hex("0a0f0158 07 04010 6060504030201");
    // Here the four bytes 01 02 03 03 are two pairs of first and last unit, 1 to 2 and 3 to 3, so
    // three relays are answered. Console 2 has version 150 and reads them this way.
    QTest::newRow("batched relay ranges below version 200")
        << quint8(2) << hex("0910015 70c000401020303") << quint16(0x0957)
        << hex("0a10015 80c 01010105 02010106 03010107");
    // The 0c result holds just the counter and the device address. The next row expects the same
    // form for device 0x33, which is not in the configuration.
    QTest::newRow("device that does not answer")
        << quint8(1) << hex("0911051900 00") << quint16(0x0919) << hex("0c1105");
    QTest::newRow("device not on the line")
        << quint8(1) << hex("0912331900 00") << quint16(0x0919) << hex("0c1233");
}

// Follows one command through its two stages: an immediate acceptance that echoes the sequence
// 0x21, then a result fetched by a later poll. Both consoles are on the site, so the command must
// also reach the one it is addressed to.
void tst_ConsoleEmulator::acceptsCommandAndQueuesItsResult()
{
    QFETCH(quint8, console);
    QFETCH(QByteArray, command);
    QFETCH(quint16, word);
    QFETCH(QByteArray, result);

    ConsoleSite site;
    site.addConsole(sampleConsole());
    site.addConsole(oldConsole());
    QSignalSpy commands(&site, &ConsoleSite::commandReceived);

    const Answer accepted = decode(site.receive(OrionProFrame::command(console, 0x21, command)));
    QVERIFY(accepted.valid);
    QCOMPARE(accepted.type, quint8(orionpro::TypeAccepted));
    QCOMPARE(accepted.sequence, quint8(0x21));
    QCOMPARE(commands.count(), 1);
    QCOMPARE(site.commands(console).last().word, word);
    QCOMPARE(site.commands(console).last().counter, quint8(command[1]));

    // The result is a data frame like an event and occupies the queue until it is acknowledged;
    // the poll that carries the acknowledge then finds nothing new.
    const Answer data = pollOnce(site, console);
    QCOMPARE(data.type, quint8(orionpro::TypeData));
    QCOMPARE(data.data.toHex(), result.toHex());
    QCOMPARE(pollOnce(site, console, data.sequence).type, quint8(orionpro::TypeNothingNew));
    QVERIFY(site.acknowledged(console).isEmpty()); // results are not events
}

void tst_ConsoleEmulator::reportsZoneControlAsEvent_data()
{
    QTest::addColumn<quint8>("action");
    QTest::addColumn<quint8>("state");
    // Zone 3 starts at 0x18, which is 24, so arming leaves its state byte as it was, while
    // disarming turns it into 109 (0x6d).
    QTest::newRow("arm") << quint8(2) << quint8(24);
    QTest::newRow("disarm") << quint8(0) << quint8(109);
}

void tst_ConsoleEmulator::reportsZoneControlAsEvent()
{
    QFETCH(quint8, action);
    QFETCH(quint8, state);
    ConsoleSite site;
    site.addConsole(sampleConsole());
    // Group 9, counter 0x30, device 1, code 0x13, zone 3; the action byte is appended from the
    // row.
    QByteArray command = hex("0930011303");
    command.append(char(action));
    QCOMPARE(decode(site.receive(OrionProFrame::command(1, 5, command))).type,
             quint8(orionpro::TypeAccepted));

    const QList<QByteArray> records = drain(site, 1);
    // One record in all: the event stands for the outcome, and no separate result frame follows
    // it.
    QCOMPARE(records.size(), 1);
    const QByteArray r = records.first();
    QCOMPARE(r.size(), 12);
    QCOMPARE(quint8(r[1]), quint8(1));
    QCOMPARE(quint8(r[2]), state);
    QCOMPARE(quint8(r[3]), quint8(3));
    QCOMPARE(quint8(r[4]) | quint8(r[5]) << 8, 7); // the zone's partition
    // The command must change the stored zone as well as report it, so that a later state read
    // agrees with the event.
    QCOMPARE(site.console(1)->devices[1].zones[3], QByteArray(1, char(state)));
    QCOMPARE(site.acknowledged(1), records);
}

// The first two rows send the same alarm along two paths, through a script step and through
// queueEvent, and expect the same effect. In the last row the unit does not exist: its state stays
// empty, so no zone is created, and zone 3 keeps 0x18.
void tst_ConsoleEmulator::playedZoneEventBecomesTheZonesState_data()
{
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<quint8>("unit");
    QTest::addColumn<QByteArray>("readState");
    QTest::addColumn<QByteArray>("zone3");
    QTest::newRow("scripted alarm on zone 3") << true << quint8(3) << hex("03") << hex("03");
    QTest::newRow("queued alarm on zone 3") << false << quint8(3) << hex("03") << hex("03");
    QTest::newRow("zone the device lacks") << true << quint8(4) << QByteArray() << hex("18");
}

void tst_ConsoleEmulator::playedZoneEventBecomesTheZonesState()
{
    QFETCH(bool, scripted);
    QFETCH(quint8, unit);
    QFETCH(QByteArray, readState);
    QFETCH(QByteArray, zone3);
    ConsoleSite site;
    site.addConsole(sampleConsole());
    EmuEvent alarm;
    alarm.device = 1;
    alarm.code = 3;
    alarm.unit = unit;
    if (scripted) {
        // A default step already is one event for the first console, so only the event itself has
        // to be set.
        EmuStep step;
        step.event = alarm;
        site.setScript({step});
    } else {
        site.queueEvent(1, alarm);
    }
    // Draining here also empties the queue, so the state read below finds exactly its own result.
    QCOMPARE(drain(site, 1).size(), 1);
    QCOMPARE(site.console(1)->devices[1].zones.value(unit), readState);
    QCOMPARE(site.console(1)->devices[1].zones.value(9), hex("6d")); // others stay
    // The state read of zone 3 answers with what it holds now.
    site.receive(OrionProFrame::command(1, 6, hex("0931011903")));
    const QList<QByteArray> results = drain(site, 1);
    QCOMPARE(results.size(), 1);
    // The state is the last byte of the zone read result.
    QCOMPARE(results.first().right(1), zone3);
}

// All the numbered rows use the same field values, so each expected record shows which fields that
// length carries and where. A value without a place at a given length is dropped without an error.
void tst_ConsoleEmulator::producesScriptedEventOfEveryLength_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("record");
    const QString fields =
        QStringLiteral("dev=3 code=40 unit=2 other1=0x1234 other2=0x0156 key=0102030405060708 "
                       "time=2024-03-05T14:07:09");
    // 14:07:09 on 2024-03-05 as hour, minute, second, day, month and year minus 2000; 24 is 0x18.
    const QByteArray time = hex("0e0709050318");
    QTest::newRow("10") << QStringLiteral("event len=10 ") + fields << hex("04032802") + time;
    // One byte is left for other2, so 0x0156 is cut to 56.
    QTest::newRow("11") << QStringLiteral("event len=11 ") + fields << hex("0403280256") + time;
    // Two bytes carry other1, low byte first: 0x1234 is 34 12.
    QTest::newRow("12") << QStringLiteral("event len=12 ") + fields << hex("040328023412") + time;
    QTest::newRow("13") << QStringLiteral("event len=13 ") + fields << hex("04032802563412") + time;
    QTest::newRow("14") << QStringLiteral("event len=14 ") + fields
                        << hex("0403280256013412") + time;
    // A length without a layout of its own keeps the first four bytes and the time; the 17 - 4 - 6
    // = 7 bytes between them are zero. Length 23 leaves 13 zero bytes in the same way.
    QTest::newRow("17") << QStringLiteral("event len=17 ") + fields
                        << hex("0403280200000000000000") + time;
    // 4 + 8 key bytes + 2 for other1 + 6 for the time make 20. The key is stored in the order
    // given, unlike the reversed code in a key record.
    QTest::newRow("20") << QStringLiteral("event len=20 ") + fields
                        << hex("0403280201020304050607083412") + time;
    QTest::newRow("21") << QStringLiteral("event len=21 ") + fields
                        << hex("040328025601020304050607083412") + time;
    QTest::newRow("23") << QStringLiteral("event len=23 ") + fields
                        << hex("0403280200000000000000000000000000") + time;
    // The hour stays 0e without a flag bit, because year 0 and minute 0 carry both marks on kind
    // 4. Second, day and month keep their values.
    QTest::newRow("kind 4 without date and time")
        << QStringLiteral("event len=10 dev=1 code=3 nodate notime time=2024-03-05T14:07:09")
        << hex("04010300 0e0009050300");
    // On kind 2 the missing date sets bit 7 of the hour, 0e to 8e, and clears the year; the minute
    // 07 stays since the time is present.
    QTest::newRow("kind 2 without date")
        << QStringLiteral("event len=10 kind=2 dev=1 code=3 nodate time=2024-03-05T14:07:09")
        << hex("02010300 8e0709050300");
    // A raw step supplies the finished record, so the bytes must come out exactly as written,
    // whatever the event fields would have produced.
    QTest::newRow("raw record") << QStringLiteral("raw 04 01 fe 00 ff 0e 07 09 05 03 18")
                                << hex("0401fe00ff0e0709050318");
}

// Takes each line the whole way: parsed into steps, played by a site, fetched with a poll,
// acknowledged. The acknowledged list must hold the same bytes that the poll returned.
void tst_ConsoleEmulator::producesScriptedEventOfEveryLength()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, record);
    QList<EmuStep> steps;
    QString error;
    QVERIFY2(parseScript(line, &steps, &error), qPrintable(error));

    ConsoleSite site;
    site.addConsole(sampleConsole());
    site.setScript(steps);
    const QList<QByteArray> records = drain(site, 1);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().toHex(), record.toHex());
    QCOMPARE(site.acknowledged(1), records);
    QVERIFY(site.scriptDone());
}

void tst_ConsoleEmulator::producesScriptedEventsInOrderAfterWaits()
{
    QList<EmuStep> steps;
    // A console line redirects the events after it, and the wait holds back the steps behind it.
    // Console 1 therefore gets 1, 1 and later 3, while console 2 gets 2.
    QVERIFY(parseScript(QStringLiteral("event code=1 count=2\n"
                                       "console 2\n"
                                       "event code=2\n"
                                       "console 1\n"
                                       "wait 150 # the rest comes later\n"
                                       "event code=3\n"),
                        &steps));
    ConsoleSite site;
    site.addConsole(sampleConsole());
    site.addConsole(oldConsole());
    QSignalSpy acknowledged(&site, &ConsoleSite::eventAcknowledged);
    site.setScript(steps);

    // Byte 2 of a record is the event code.
    auto codes = [](const QList<QByteArray> &records) {
        QList<int> out;
        for (const QByteArray &r : records)
            out.append(quint8(r[2]));
        return out;
    };
    QCOMPARE(codes(drain(site, 1)), (QList<int>{1, 1}));
    QCOMPARE(codes(drain(site, 2)), (QList<int>{2}));
    // This holds as long as both drains above take less than the 150 ms of the wait.
    QVERIFY(!site.scriptDone());
    // The wait ends through the event loop, which this macro keeps running while it checks the
    // condition.
    QTRY_VERIFY_WITH_TIMEOUT(site.scriptDone(), 2000);
    QCOMPARE(codes(drain(site, 1)), (QList<int>{3}));
    QCOMPARE(acknowledged.count(), 4);
    // The first argument of the signal is the console address. The third acknowledge, at index 2,
    // belongs to the event of console 2.
    QCOMPARE(acknowledged.at(2).at(0).value<quint8>(), quint8(2));
}

// An event may leave the queue only when its own sequence has been acknowledged. The second event
// is queued from the start, so skipping ahead too early would show as code 22 instead of 11.
void tst_ConsoleEmulator::repeatsUnacknowledgedEvent()
{
    ConsoleSite site;
    site.addConsole(sampleConsole());
    EmuEvent first;
    first.code = 11;
    EmuEvent second;
    second.code = 22;
    site.queueEvent(1, first);
    site.queueEvent(1, second);

    const Answer a = pollOnce(site, 1);
    QCOMPARE(quint8(a.data[2]), quint8(11));
    // A poll without an acknowledge brings the same frame again with the same sequence, which lets
    // a receiver recognise the repeat.
    const Answer again = pollOnce(site, 1);
    QCOMPARE(again.sequence, a.sequence);
    QCOMPARE(again.data, a.data);
    // An acknowledge with a wrong sequence counts as none, so this is the second repeat.
    const Answer wrongAck = pollOnce(site, 1, quint8(a.sequence + 1));
    QCOMPARE(wrongAck.data, a.data);
    QCOMPARE(site.counters(1).repeats, 2);
    QVERIFY(site.acknowledged(1).isEmpty());

    // With the matching sequence the first event is released, and the same request already brings
    // the second one under a new sequence.
    const Answer b = pollOnce(site, 1, a.sequence);
    QCOMPARE(quint8(b.data[2]), quint8(22));
    QVERIFY(b.sequence != a.sequence);
    QCOMPARE(site.acknowledged(1).size(), 1);
    QCOMPARE(pollOnce(site, 1, b.sequence).type, quint8(orionpro::TypeNothingNew));
    QCOMPARE(site.acknowledged(1).size(), 2);
    QCOMPARE(site.pendingData(1), 0);
}

void tst_ConsoleEmulator::handlesInputSplitAnywhere_data()
{
    QTest::addColumn<int>("chunk");
    // Small chunks cut the stream inside headers, data, checksums and stuffed pairs, at different
    // places for each size.
    for (int n : {1, 2, 3, 5, 8})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes per read").arg(n))) << n;
}

void tst_ConsoleEmulator::handlesInputSplitAnywhere()
{
    QFETCH(int, chunk);
    // Noise, a dropped request (FF 00), then an exchange whose bytes need stuffing: device
    // report of address 0xFE with counter 0xFF and sequence 0xFE.
    QByteArray stream = hex("1234") + frameEscape({}) + OrionProFrame::poll(1) +
                        OrionProFrame::command(1, 0xFE, hex("07ff07fe")) + OrionProFrame::poll(1);
    // The expected bytes come from a second site that is given the whole stream in one call, so
    // the test compares the two ways of delivery directly.
    ConsoleSite whole;
    whole.addConsole(sampleConsole());
    const QByteArray expected = whole.receive(stream);

    ConsoleSite split;
    split.addConsole(sampleConsole());
    QByteArray answers;
    // The last piece may be shorter than chunk, since mid stops at the end of the stream. Answers
    // are collected from each call, because a frame is answered in the call that completes it.
    for (qsizetype i = 0; i < stream.size(); i += chunk)
        answers += split.receive(stream.mid(i, chunk));
    QCOMPARE(answers.toHex(), expected.toHex());
    QCOMPARE(split.counters(1).polls, 2);
    QCOMPARE(split.commands(1).size(), 1);
    // The stored command has to be the data before stuffing; doubled or altered 0xFF and 0xFE
    // bytes would show here.
    QCOMPARE(split.commands(1).first().data, hex("07ff07fe"));
    QCOMPARE(split.commands(1).first().sequence, quint8(0xFE));
    // Neither the leading noise nor the dropped request counts as a bad frame.
    QCOMPARE(split.badFrames(), 0);
    // The last answer is address 1, sequence 1, type 4, with counter 0xFF and device 0xFE. That
    // device does not exist, so type and version are zero.
    QVERIFY(answers.endsWith(frameEscape(hex("0101 04"), hex("08ff07fe000000"))));
}

// Each row gives one frame and the counter it must raise: a sound frame for another address and a
// damaged frame are both met with silence but are counted apart.
void tst_ConsoleEmulator::ignoresFramesForOthersAndBadFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("forOthers");
    QTest::addColumn<int>("bad");

    QTest::newRow("poll of another console") << OrionProFrame::poll(3) << 1 << 0;
    QTest::newRow("command to another console")
        << OrionProFrame::command(9, 1, hex("070103")) << 1 << 0;
    QByteArray header = OrionProFrame::poll(1);
    // Index 4 is the checksum, after the start byte, address, sequence and type. One flipped bit
    // is enough to make it wrong.
    header[4] = char(header[4] ^ 0x01);
    QTest::newRow("header checksum wrong") << header << 0 << 1;
    QByteArray data = OrionProFrame::command(1, 2, hex("070103"));
    // The last byte belongs to the data checksum, so the header is still valid and just the data
    // part fails.
    data[data.size() - 1] = char(data[data.size() - 1] ^ 0x01);
    QTest::newRow("data checksum wrong") << data << 0 << 1;
}

void tst_ConsoleEmulator::ignoresFramesForOthersAndBadFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, forOthers);
    QFETCH(int, bad);
    ConsoleSite site;
    site.addConsole(sampleConsole());
    QVERIFY(site.receive(frame).isEmpty());
    QCOMPARE(site.framesForOthers(), forOthers);
    QCOMPARE(site.badFrames(), bad);
    // The console's own frame counter stays at zero, because it counts valid frames addressed to
    // that console.
    QCOMPARE(site.counters(1).frames, 0);
    QVERIFY(site.commands().isEmpty());
    // The next good frame is answered as usual.
    QCOMPARE(pollOnce(site, 1).type, quint8(orionpro::TypeNothingNew));
}

void tst_ConsoleEmulator::appliesScriptedLineFaults_data()
{
    QTest::addColumn<QString>("script");
    // Per poll: the answer type, -1 for no answer, -2 for an answer that fails its checksum.
    QTest::addColumn<QList<int>>("answers");

    // Two polls go unanswered while the event waits; the third brings it, and the fourth
    // acknowledges it and finds nothing new.
    QTest::newRow("silent") << QStringLiteral("silent 2\nevent code=5")
                            << QList<int>{-1, -1, 0x04, 0x02};
    QTest::newRow("busy") << QStringLiteral("busy 2") << QList<int>{0x82, 0x82, 0x02};
    // 0x84 is a data frame with the busy bit added to 0x04. It is acknowledged like a plain one,
    // so the next poll is already empty.
    QTest::newRow("busy with data")
        << QStringLiteral("event code=5\nbusy 1") << QList<int>{0x84, 0x02};
    // The damaged frame cannot be acknowledged, so the next poll gets the same event intact.
    QTest::newRow("corrupt") << QStringLiteral("event code=5\ncorrupt 1")
                             << QList<int>{-2, 0x04, 0x02};
    QTest::newRow("reply busy frame")
        << QStringLiteral("reply 0x8a count=2") << QList<int>{0x8A, 0x8A, 0x02};
    // The receiver skips the bytes in front of the frame, so the answer types look the same as
    // without the garbage.
    QTest::newRow("garbage in front")
        << QStringLiteral("garbage 00 11 fe\nevent code=5") << QList<int>{0x04, 0x02};
}

void tst_ConsoleEmulator::appliesScriptedLineFaults()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, answers);
    QList<EmuStep> steps;
    QString error;
    QVERIFY2(parseScript(script, &steps, &error), qPrintable(error));
    ConsoleSite site;
    site.addConsole(sampleConsole());
    site.setScript(steps);
    int ack = -1;
    // Each pass is one poll of the server, preceded by the acknowledge of the last answer if that
    // was data.
    for (int expected : answers) {
        QByteArray request;
        if (ack >= 0)
            request += OrionProFrame::ack(1, quint8(ack));
        request += OrionProFrame::poll(1);
        const QByteArray bytes = site.receive(request);
        const Answer a = decode(bytes);
        // Cleared in each pass, so a data frame is acknowledged once and a poll after silence or a
        // damaged answer carries no acknowledge.
        ack = -1;
        if (expected == -1) {
            QVERIFY(bytes.isEmpty());
        } else if (expected == -2) {
            QVERIFY(!bytes.isEmpty());
            QVERIFY(!a.valid);
        } else {
            QVERIFY(a.valid);
            QCOMPARE(int(a.type), expected);
            if ((a.type & 0x7F) == orionpro::TypeData)
                ack = a.sequence;
        }
    }
    // A script here has at most one event, and the last poll of its row acknowledges it. Rows
    // without an event must leave the list empty.
    QCOMPARE(site.acknowledged(1).size(), script.contains(QLatin1String("event")) ? 1 : 0);
    QVERIFY(site.scriptDone());
}

void tst_ConsoleEmulator::delaysAnswersUnderLag()
{
    QList<EmuStep> steps;
    QVERIFY(parseScript(QStringLiteral("lag 150"), &steps));
    ConsoleSite site;
    site.addConsole(sampleConsole());
    site.setScript(steps);
    QByteArray late;
    QElapsedTimer timer;
    timer.start();
    // The delayed answer can reach the test only through this sink. It writes into late by
    // reference, so late is declared before the request is sent.
    site.receive(OrionProFrame::poll(1), [&late](const QByteArray &a) { late += a; });
    // Nothing may arrive during the call itself.
    QVERIFY(late.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!late.isEmpty(), 2000);
    // The 10 ms below the scripted 150 allow for a timer that fires slightly early.
    QVERIFY(timer.elapsed() >= 140);
    QCOMPARE(decode(late).type, quint8(orionpro::TypeNothingNew));
}

// The two versions use different commands for the key count: 102 handles its high and low byte
// separately through 2f and 2e, while 110 uses one command that also reports the capacity.
void tst_ConsoleEmulator::readsAndWritesControllerKeys_data()
{
    QTest::addColumn<quint16>("version");
    QTest::newRow("version 110") << quint16(110);
    QTest::newRow("version 102") << quint16(102);
}

void tst_ConsoleEmulator::readsAndWritesControllerKeys()
{
    QFETCH(quint16, version);
    EmuConsole console = sampleConsole();
    // The controller is set up through this reference before the console is handed to the site.
    // From then on the test reads the state through site.console(1).
    EmuDevice &controller = console.devices[16];
    controller.version = version;
    EmuKey one{hex("0102030405060708"), 0, 1, QDate(2025, 3, 7), QDate(2026, 12, 31)};
    // Without dates the record ends in six 0xFF bytes, and the key must read back without a
    // validity period.
    EmuKey two{hex("a1a2a3a4a5a6a7a8"), 0x20, 2, {}, {}};
    controller.setKeys({one, two});
    ConsoleSite site;
    site.addConsole(console);

    quint8 counter = 0x40;
    // Sequences chosen so that no answer's start byte forms a false header with its first
    // three bytes, which the server's receiver would take (FF 01 17 does).
    quint8 sequence = 0x60;
    // Sends one command to the controller at address 16 and returns the part of the result after
    // group, counter and address. A refusal, or anything other than one result with the same
    // counter, comes back as readable text, so the caller's comparison shows what failed. The
    // sequence and, after a result, the counter move on, so calls have to stay in this order.
    auto exchange = [&](const QByteArray &tail) {
        QByteArray command = hex("09");
        command.append(char(counter)).append(char(16)).append(tail);
        const Answer accepted =
            decode(site.receive(OrionProFrame::command(1, sequence++, command)));
        if (accepted.type != orionpro::TypeAccepted)
            return QByteArray("not accepted");
        const QList<QByteArray> results = drain(site, 1);
        if (results.size() != 1 || quint8(results[0][1]) != counter++)
            return QByteArray("no result");
        return results[0].mid(3); // after group, counter and address
    };

    if (version == 102) {
        // High byte 00 and low byte 02 together give the two keys set above.
        QCOMPARE(exchange(hex("052f00")).toHex(), hex("062f00").toHex());
        QCOMPARE(exchange(hex("052e00")).toHex(), hex("062e02").toHex());
    } else {
        // The count 2 and the capacity 4096 (0x1000) follow low byte first as 02 00 and 00 10.
        QCOMPARE(exchange(hex("3f2800")).toHex(), hex("3e2802000010").toHex());
    }
    // Index 2 is sent as 02 00. Records are counted from 1, so this is the second key.
    QCOMPARE(exchange(hex("1d000200")).toHex(), (hex("1e0c") + two.toRecord()).toHex());
    QCOMPARE(EmuKey::fromRecord(one.toRecord()).validTo, one.validTo);

    // Append one key, set the count to 3, close the write.
    EmuKey three{hex("0a0b0c"), 0, 3, QDate(2025, 1, 1), QDate(2025, 12, 31)};
    // Index FFFF means append, so the key lands behind the two counted ones as record 3. The
    // answer 26 01 reports success, and 26 00 further down a refusal.
    QCOMPARE(exchange(hex("250cffff") + three.toRecord()).toHex(), hex("2601").toHex());
    if (version == 102) {
        // Version 102 takes the count in two writes, low byte 03 and then high byte 00.
        QCOMPARE(exchange(hex("092e0003")).toHex(), hex("062e03").toHex());
        QCOMPARE(exchange(hex("092f0000")).toHex(), hex("062f00").toHex());
    } else {
        QCOMPARE(exchange(hex("3d280300")).toHex(), hex("3e280300").toHex());
    }
    QCOMPARE(exchange(hex("170000")).toHex(), hex("180000").toHex());
    // keys() stops at the count, so three entries prove that both the record and the new count
    // were stored.
    const QList<EmuKey> keys = site.console(1)->devices[16].keys();
    QCOMPARE(keys.size(), 3);
    // The three code bytes were padded with zeros to eight when the record was made, and the
    // padding stays on reading.
    QCOMPARE(keys[2].code, hex("0a0b0c0000000000"));
    QCOMPARE(keys[2].level, quint8(3));
    QCOMPARE(keys[2].validTo, QDate(2025, 12, 31));
    QCOMPARE(keys[1].type, quint8(0x20));
    QVERIFY(!keys[1].validFrom.isValid());

    // A refused record write changes nothing.
    QList<EmuStep> steps;
    QVERIFY(parseScript(QStringLiteral("refusewrite 1"), &steps));
    site.setScript(steps);
    // The write aims at record 1 and is answered with 26 00; the check below confirms that the
    // first key still has its old code.
    QCOMPARE(exchange(hex("250c0100") + three.toRecord()).toHex(), hex("2600").toHex());
    QCOMPARE(site.console(1)->devices[16].keys().first().code, one.code);
}

void tst_ConsoleEmulator::readsSiteDescription()
{
    // Numbers in the JSON are decimal, while the checks below use hex: 198 is c6, and 257 and 258
    // are zones 1 and 2 of device 1. A zone may be given as one number or as a list of state
    // codes.
    const QByteArray json = R"({"consoles": [
        {"address": 3, "version": 199, "typeByte": 2, "clockOffset": -60,
         "partitions": {"4": [257, 258]},
         "devices": [{"address": 1, "type": 2, "version": 203, "state": [198],
                      "zones": {"1": 24, "2": [109, 3]}, "relays": {"1": 5},
                      "readers": {"2": 7}, "exits": {"3": 27}, "analog": {"1": 120},
                      "counters": {"4": 70000}, "intervals": {"5": 9}, "dust": {"6": 2}},
                     {"address": 16, "type": 16, "version": 102, "keyCapacity": 500,
                      "answers": false,
                      "keys": [{"code": "0102", "type": 3, "level": 9,
                                "from": "2025-03-07", "to": "2026-12-31"}]}]},
        {"address": 4}]})";
    QString error;
    const QList<EmuConsole> consoles = parseSiteDescription(json, &error);
    // The size is checked first, because the lines below index both consoles.
    QVERIFY2(consoles.size() == 2, qPrintable(error));
    const EmuConsole &c = consoles[0];
    QCOMPARE(c.address, quint8(3));
    QCOMPARE(c.version, quint16(199));
    QCOMPARE(c.typeByte, quint8(2));
    QCOMPARE(c.clockOffset, qint64(-60));
    QCOMPARE(c.partitions.value(4), (QList<quint16>{257, 258}));
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function.
    const EmuDevice &d = c.devices.value(1);
    QCOMPARE(d.state, hex("c6"));
    QCOMPARE(d.zones.value(2), hex("6d03"));
    QCOMPARE(d.relays.value(1), quint8(5));
    QCOMPARE(d.readers.value(2), quint8(7));
    QCOMPARE(d.exits.value(3), quint8(27));
    QCOMPARE(d.analog.value(1), quint8(120));
    QCOMPARE(d.counters.value(4), quint64(70000));
    QCOMPARE(d.intervals.value(5), quint32(9));
    QCOMPARE(d.dust.value(6), quint8(2));
    const EmuDevice &k = c.devices.value(16);
    QVERIFY(!k.answers);
    QCOMPARE(k.keyCapacity, quint16(500));
    QCOMPARE(k.keyCount, quint16(1));
    // A code of two bytes is padded to eight on its way through the stored record.
    QCOMPARE(k.keys().first().code, hex("0102000000000000"));
    QCOMPARE(k.keys().first().validFrom, QDate(2025, 3, 7));
    // The second console gives no version, so the default 205 applies.
    QCOMPARE(consoles[1].version, quint16(205));

    // Cut-off JSON has to give an empty list together with an error text, since an empty list
    // alone would not tell a user what is wrong.
    QVERIFY(parseSiteDescription("{\"consoles\": [", &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void tst_ConsoleEmulator::rejectsBadScriptLines_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("unknown step") << QStringLiteral("event code=1\nexplode 3");
    QTest::newRow("unknown event field") << QStringLiteral("event colour=3");
    QTest::newRow("odd hex") << QStringLiteral("raw 04 01 0");
    QTest::newRow("wait without time") << QStringLiteral("wait");
    QTest::newRow("console 0") << QStringLiteral("console 0");
    QTest::newRow("bad count") << QStringLiteral("silent many");
}

void tst_ConsoleEmulator::rejectsBadScriptLines()
{
    QFETCH(QString, script);
    QList<EmuStep> steps;
    QString error;
    QVERIFY(!parseScript(script, &steps, &error));
    QVERIFY2(error.startsWith(QStringLiteral("line %1:").arg(script.count(QLatin1Char('\n')) + 1)),
             qPrintable(error));
}

void tst_ConsoleEmulator::linkCarriesFramesBehindConverterHead()
{
    QUdpSocket server;
    // Port 0 lets the system choose a free port. The emulator then uses the same port number on
    // 127.0.0.2.
    QVERIFY(server.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = server.localPort();
    ConsoleSite site;
    site.addConsole(sampleConsole());
    QList<EmuStep> steps;
    // Damages the head of the first answer only, so one exchange shows the fault and the next one
    // normal service.
    QVERIFY(parseScript(QStringLiteral("badhead 1"), &steps));
    site.setScript(steps);
    EmulatorLink link(&site);
    QVERIFY2(link.openUdp(QHostAddress(QStringLiteral("127.0.0.2")), port, true),
             qPrintable(link.errorString()));

    const QHostAddress emulator(QStringLiteral("127.0.0.2"));
    // The link lives in this same thread, so the wait has to run the event loop through qWait; a
    // blocking read would stop the link from answering. After about two seconds an empty reply is
    // returned.
    auto exchange = [&](quint16 sequence) {
        server.writeDatagram(EthernetHead::wrap(sequence, OrionProFrame::poll(1)), emulator, port);
        QByteArray reply;
        for (int i = 0; i < 200 && !server.hasPendingDatagrams(); ++i)
            QTest::qWait(10);
        if (server.hasPendingDatagrams()) {
            reply.resize(server.pendingDatagramSize());
            server.readDatagram(reply.data(), reply.size());
        }
        return reply;
    };
    const QByteArray damaged = exchange(0);
    QVERIFY(!damaged.isEmpty());
    QVERIFY(!EthernetHead::isValid(damaged));
    const QByteArray sound = exchange(1);
    QVERIFY(EthernetHead::isValid(sound));
    QCOMPARE(decode(EthernetHead::unwrap(sound)).type, quint8(orionpro::TypeNothingNew));
    // A datagram with a damaged head is not answered.
    QByteArray bad = EthernetHead::wrap(2, OrionProFrame::poll(1));
    // The changed byte lies in the head, so the frame behind it is still correct and silence can
    // only come from the head check.
    bad[1] = char(bad[1] + 1);
    server.writeDatagram(bad, emulator, port);
    QTRY_COMPARE_WITH_TIMEOUT(link.badHeads(), 1, 2000);
    // Sequence 2 does not appear, since its datagram was rejected. The site likewise saw two
    // polls, one of them the poll whose answer left with a damaged head.
    QCOMPARE(link.headSequences(), (QList<quint16>{0, 1}));
    QCOMPARE(site.counters(1).polls, 2);
}

void tst_ConsoleEmulator::programAnswersOverPtyAndReportsAcknowledgedEvents()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = copyProgram(dir);
    const QString script = dir.filePath(QStringLiteral("script.txt"));
    QVERIFY(writeText(script, "event len=12 dev=2 code=24 unit=1 time=2024-03-05T14:07:09\n"));
    QProcess process;
    const QString line = dir.filePath(QStringLiteral("line"));
    process.start(program, {QStringLiteral("--pty"), QStringLiteral("--link"), line,
                            QStringLiteral("--script"), script});
    QVERIFY(process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    // The program's first line is the slave path of its new pseudo-terminal.
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed();
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    QCOMPARE(QFileInfo(line).symLinkTarget(), path);

    // Opened through the symlink, as a server would do it. O_NOCTTY keeps the terminal from
    // becoming the controlling terminal of the test.
    const int fd = ::open(line.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios t{};
    tcgetattr(fd, &t);
    // Without raw mode the terminal layer would echo bytes, translate some of them and hold input
    // back until a line end, which breaks binary frames.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    const QByteArray poll = OrionProFrame::poll(1);
    QCOMPARE(::write(fd, poll.constData(), size_t(poll.size())), ssize_t(poll.size()));
    const Answer data = readTty(fd, 3000);
    QCOMPARE(data.type, quint8(orionpro::TypeData));
    // Kind 4, device 2, code 24 (0x18), unit 1 and an empty other1, followed by the time from the
    // script.
    QCOMPARE(data.data.toHex(), QByteArray("040218010000 0e0709050318").replace(' ', ""));
    // Acknowledge and poll go out in one write, so the program has to find two frames in one read.
    const QByteArray next = OrionProFrame::ack(1, data.sequence) + poll;
    QCOMPARE(::write(fd, next.constData(), size_t(next.size())), ssize_t(next.size()));
    QCOMPARE(readTty(fd, 3000).type, quint8(orionpro::TypeNothingNew));
    ::close(fd);

    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 3000);
    // The line is printed for the acknowledge, not for the sending, and carries the console
    // address and the record in hex.
    QCOMPARE(process.readLine().trimmed(), QByteArray("ACK 1 040218010000") + "0e0709050318");
    // terminate sends SIGTERM on Unix, which the program turns into an ordinary exit with code 0.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // isSymLink is also true for a link whose target is gone, so this shows that the program
    // removed the link itself.
    QVERIFY(!QFileInfo(line).isSymLink());
}

void tst_ConsoleEmulator::programAnswersOverUdp_data()
{
    QTest::addColumn<bool>("withHead");
    QTest::newRow("bare frames") << false;
    QTest::newRow("converter head") << true;
}

void tst_ConsoleEmulator::programAnswersOverUdp()
{
    QFETCH(bool, withHead);
    QTemporaryDir dir;
    const QString program = copyProgram(dir);
    QUdpSocket server;
    QVERIFY(server.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = server.localPort();
    QStringList args{QStringLiteral("--udp"), QStringLiteral("127.0.0.2:%1").arg(port)};
    if (withHead)
        args << QStringLiteral("--head");
    QProcess process;
    process.start(program, args);
    // READY is printed after the transport has been opened, so the datagram below cannot arrive
    // too early.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    QCOMPARE(process.readLine().trimmed(), QByteArray("READY"));

    const QByteArray frame = OrionProFrame::command(1, 9, hex("070103"));
    server.writeDatagram(withHead ? EthernetHead::wrap(0, frame) : frame,
                         QHostAddress(QStringLiteral("127.0.0.2")), port);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingDatagrams(), 3000);
    QByteArray reply(server.pendingDatagramSize(), '\0');
    QHostAddress sender;
    quint16 senderPort = 0;
    server.readDatagram(reply.data(), reply.size(), &sender, &senderPort);
    // The answer must come from the address and port the request was sent to, since a server may
    // tell its converters apart by them.
    QCOMPARE(sender.toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(senderPort, port);
    if (withHead) {
        QVERIFY(EthernetHead::isValid(reply));
        reply = EthernetHead::unwrap(reply);
    }
    const Answer a = decode(reply);
    QCOMPARE(a.type, quint8(orionpro::TypeAccepted));
    QCOMPARE(a.sequence, quint8(9));
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

void tst_ConsoleEmulator::programAnswersOverTcp_data()
{
    QTest::addColumn<bool>("emulatorListens");
    QTest::newRow("serial device server") << true;
    QTest::newRow("client of a listening server") << false;
}

void tst_ConsoleEmulator::programAnswersOverTcp()
{
    QFETCH(bool, emulatorListens);
    QTemporaryDir dir;
    const QString program = copyProgram(dir);
    QTcpServer listener;
    QTcpSocket client;
    // Points either to the local client or to a socket owned by the listener, so the test must not
    // delete it.
    QTcpSocket *socket = nullptr;
    QProcess process;
    if (emulatorListens) {
        // A free port: take one, release it and hand it to the program.
        QVERIFY(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const quint16 port = listener.serverPort();
        listener.close();
        process.start(program, {QStringLiteral("--tcp-server"), QString::number(port)});
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
        // The first output line has been seen by now, so the program is already listening.
        client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
        QVERIFY(client.waitForConnected(3000));
        socket = &client;
    } else {
        QVERIFY(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        process.start(program, {QStringLiteral("--tcp-client"),
                                QStringLiteral("127.0.0.1:%1").arg(listener.serverPort()),
                                QStringLiteral("--bind"), QStringLiteral("127.0.0.2")});
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 5000);
        socket = listener.nextPendingConnection();
        // The peer address shows that --bind took effect, as a plain loopback connection would
        // come from 127.0.0.1.
        QCOMPARE(socket->peerAddress().toString(), QStringLiteral("127.0.0.2"));
    }
    socket->write(OrionProFrame::poll(1));
    // Five bytes are the whole poll answer: start byte, address, sequence, type and checksum. TCP
    // may deliver them in parts, so the test waits for all of them.
    QTRY_VERIFY_WITH_TIMEOUT(socket->bytesAvailable() >= 5, 3000);
    QCOMPARE(decode(socket->readAll()).type, quint8(orionpro::TypeNothingNew));
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

namespace {

// A bare-line frame [address][L][bytes][CRC-8].
QByteArray lineFrame(quint8 address, const QByteArray &bytes)
{
    QByteArray frame;
    frame.append(char(address));
    // The length counts the address and itself but not the checksum: four bytes of content give 6.
    frame.append(char(bytes.size() + 2));
    frame += bytes;
    // The checksum covers address, length and content, so it has to be computed last.
    frame.append(char(crc8(frame)));
    return frame;
}

// A line with a key controller at address 5 and a device of another type at address 6. The tests
// delete it themselves; if a check fails and returns early, the parent still frees it.
ControllerLine *makeLine(QObject *parent)
{
    auto *line = new ControllerLine(parent);
    EmuDevice controller;
    controller.address = 5;
    controller.type = 16;
    // The two bytes differ, so the answer 78 01 proves that the version is sent low byte first.
    controller.version = 0x0178;
    EmuKey key;
    key.code = hex("0102030405060708");
    key.level = 3;
    controller.setKeys({key});
    line->addDevice(controller);
    EmuDevice other;
    other.address = 6;
    other.type = 4;
    other.version = 150;
    line->addDevice(other);
    return line;
}

} // namespace

void tst_ConsoleEmulator::controllerLineAnswersDeviceFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("answer");
    // Requests start with 00 and answers do not. The answer holds 0e, type 16 and the version.
    QTest::newRow("device info") << lineFrame(5, hex("000d0000")) << lineFrame(5, hex("0e107801"));
    QTest::newRow("device info of another type")
        << lineFrame(6, hex("000d0000")) << lineFrame(6, hex("0e049600"));
    // One key and the default capacity 4096, both low byte first.
    QTest::newRow("key count") << lineFrame(5, hex("003f2800"))
                               << lineFrame(5, hex("3e2801000010"));
    QTest::newRow("key record") << lineFrame(5, hex("001d000100")) << QByteArray(); // below
    QTest::newRow("clock") << lineFrame(5, hex("00290c1e00010219")) << lineFrame(5, hex("2a"));
    // Address 6 exists and reports its type, but key commands are answered only by a controller of
    // type 16, so silence is expected.
    QTest::newRow("key command to another type") << lineFrame(6, hex("003f2800")) << QByteArray();
    QTest::newRow("absent address") << lineFrame(7, hex("000d0000")) << QByteArray();
    QByteArray broken = lineFrame(5, hex("000d0000"));
    broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 1);
    QTest::newRow("broken crc") << broken << QByteArray();
    // The two bytes in front are no valid frame; the line has to drop them and still recognise the
    // request behind them.
    QTest::newRow("junk, then a frame")
        << (hex("ff00") + lineFrame(5, hex("000d0000"))) << lineFrame(5, hex("0e107801"));
}

void tst_ConsoleEmulator::controllerLineAnswersDeviceFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, answer);
    ControllerLine *line = makeLine(this);
    // The expected record is taken from the device itself, so this row checks the framing and the
    // choice of index 1 rather than the record layout.
    if (QByteArray(QTest::currentDataTag()) == "key record") {
        // The record as stored: code reversed, type, level, six date bytes.
        answer = lineFrame(5, hex("1e0c") + line->device(5)->keyRecords.value(1));
    }
    // Byte by byte, as a serial line may deliver it.
    QByteArray out;
    for (char c : std::as_const(input))
        out += line->receive(QByteArray(1, c));
    QCOMPARE(out.toHex(), answer.toHex());
    delete line;
}

// A write through the bare line and a read of the same records through a console give the
// same bytes: one implementation serves both.
void tst_ConsoleEmulator::controllerLineSharesKeyCommandsWithConsole()
{
    ControllerLine *line = makeLine(this);
    EmuKey key;
    key.code = hex("a1a2a3a4a5a6a7a8");
    key.type = 0x23;
    key.validFrom = QDate(2025, 2, 3);
    key.validTo = QDate(2026, 4, 5);
    // The line already holds one key, so the append becomes record 2.
    QCOMPARE(line->receive(lineFrame(5, hex("00250cffff") + key.toRecord())),
             lineFrame(5, hex("2601")));
    QCOMPARE(line->receive(lineFrame(5, hex("003d280200"))), lineFrame(5, hex("3e280200")));
    QCOMPARE(line->receive(lineFrame(5, hex("00170000"))), lineFrame(5, hex("180000")));
    // Refuses one write; the count of the step is 1 by default.
    line->setScript({[] {
        EmuStep s;
        s.kind = EmuStep::RefuseWrite;
        return s;
    }()});
    QCOMPARE(line->receive(lineFrame(5, hex("00250c0100") + key.toRecord())),
             lineFrame(5, hex("2600")));

    ConsoleSite site;
    EmuConsole console;
    // Copies the device with the records just written, so the console below serves exactly the
    // bytes that the line stored.
    console.devices.insert(5, *line->device(5));
    site.addConsole(console);
    // Group 9, counter 0x11, device 5, then the same read command 1d as on the bare line, for
    // record 2.
    site.receive(OrionProFrame::command(1, 0x60, hex("0911051d000200")));
    const QList<QByteArray> results = drain(site, 1);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first(), hex("0a1105"
                                  "1e0c") +
                                  key.toRecord());
    // The refused write left the device with the two keys it had.
    QCOMPARE(line->device(5)->keys().size(), 2);
    delete line;
}

void tst_ConsoleEmulator::programPlaysControllerLine()
{
    QTemporaryDir dir;
    const QString program = copyProgram(dir);
    const QString config = dir.filePath(QStringLiteral("site.json"));
    // With --line the program serves the devices of the first console in the file, and the
    // console's own address plays no part.
    QVERIFY(writeText(config, R"({"consoles": [{"address": 1, "devices": [
        {"address": 9, "type": 16, "version": 120,
         "keys": [{"code": "0102030405060708", "level": 1}]}]}]})"));
    QUdpSocket tool;
    QVERIFY(tool.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = tool.localPort();
    QProcess process;
    process.start(program,
                  {QStringLiteral("--line"), QStringLiteral("--head"), QStringLiteral("--config"),
                   config, QStringLiteral("--udp"), QStringLiteral("127.0.0.2:%1").arg(port)});
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    QCOMPARE(process.readLine().trimmed(), QByteArray("READY"));
    // The bare-line frame travels behind the same converter head that console frames use.
    tool.writeDatagram(EthernetHead::wrap(1, lineFrame(9, hex("003f2800"))),
                       QHostAddress(QStringLiteral("127.0.0.2")), port);
    QTRY_VERIFY_WITH_TIMEOUT(tool.hasPendingDatagrams(), 3000);
    const QByteArray reply = tool.receiveDatagram().data();
    QVERIFY(EthernetHead::isDeviceAnswer(reply));
    // The head takes the first five bytes, and the rest must be the plain line frame: one key and
    // the capacity 4096, as the configuration gives no other.
    QCOMPARE(reply.mid(5), lineFrame(9, hex("3e2801000010")));
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

// Creates a QCoreApplication, which the sockets, timers and processes used here need for their
// event loop, without requiring a display.
QTEST_GUILESS_MAIN(tst_ConsoleEmulator)
#include "tst_consoleemulator.moc"
