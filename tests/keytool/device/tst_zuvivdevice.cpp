/*
 * Runs the search, read and write jobs of ZuvivDevice against emulated controllers, over a
 * pseudo-terminal or UDP on loopback, and checks the requests sent, the signals received and what
 * the controllers hold afterwards. A Rig joins the parts: the device's requests reach
 * ControllerLine through EmulatorLink, the answers go back the same way, and Recorder collects the
 * signals. Timing and transport are set before a job starts, since a running device refuses new
 * timing and ignores a new transport. The signals arrive only while the test's thread handles
 * events, so a test waits for the stop signal before it looks at the results. Recorder's lists and
 * stop count grow over all jobs of a rig, so a second job is awaited as stop number 2.
 */
#include "keytool/device/zuvivdevice.h"

#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"

#include "server/polling/devkeyrecord.h"
#include "server/polling/ethernethead.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/polling/oriondevframe.h"
#include "server/polling/orionproframe.h"

#include "tests/keytool/support/devicewait.h"
#include "tests/support/buildspeed.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace {

// A loopback address of the emulator's own. The device uses the converter's port number as its
// local port too, and it tells the converter from other senders by address, so the emulator must
// not share an address with the sockets that play strangers.
const QHostAddress converterAddress(QStringLiteral("127.0.0.2"));

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

using devicewait::waitUntil;
using devicewait::fastTiming;

// Gives the same key for the same number each time, so a test can rebuild what a controller holds
// instead of storing it. The numbers also vary the shape: every third key has type 0x23, levels
// run from 0 to 6, and odd numbers have no dates.
EmuKey makeKey(int i)
{
    EmuKey key;
    // The large base keeps the number at 16 hex digits, so the code is 8 bytes even for small i.
    // The step of 7919 (0x1EEF) makes the low bytes differ: key 1 ends in 1e ef and, after the
    // first byte is replaced, reads 02 00 00 00 00 00 1e ef.
    key.code =
        QByteArray::fromHex(QByteArray::number(0x1000000000000000ULL + quint64(i) * 7919, 16));
    key.code[0] = char(0x01 + i % 200); // check byte first
    key.type = quint8(i % 3 == 0 ? 0x23 : 0x00);
    key.level = quint8(i % 7);
    if (i % 2 == 0) {
        // Months run from 1 to 12 and days from 1 to 28, so the date is valid in every month,
        // February included. Key 2 gets 3 March 2024.
        key.validFrom = QDate(2024, 1 + i % 12, 1 + i % 28);
        key.validTo = QDate(2030, 12, 31);
    }
    return key;
}

// A different start gives keys the controller does not hold yet: makeKeys(2, 50) is keys 50 and
// 51, while a controller built with two keys holds keys 0 and 1.
QList<EmuKey> makeKeys(int count, int from = 0)
{
    QList<EmuKey> keys;
    for (int i = 0; i < count; ++i)
        keys.append(makeKey(from + i));
    return keys;
}

// Builds a controller of type 16, the type that read and write jobs accept. Its keys are numbered
// from 0 and its records from 1, so record 1 holds makeKey(0). Equal arguments give equal records,
// which lets a test build a second one as the expected state.
EmuDevice controller(quint8 address, quint16 version, int keys)
{
    EmuDevice device;
    device.address = address;
    device.type = 16;
    device.version = version;
    device.setKeys(makeKeys(keys));
    return device;
}

// The key set a read must deliver: the controller's records 1 to its count, decoded here.
KeySetBlock recordsOf(const EmuDevice &device)
{
    KeySetBlock block;
    // The counter is an int, so a key count of 65535 still ends the loop; a 16-bit counter would
    // wrap to 0 before passing it.
    for (int i = 1; i <= device.keyCount; ++i) {
        const EmuKey key = EmuKey::fromRecord(device.keyRecords.value(quint16(i)));
        block.codes.append(key.code);
        block.types.append(qint8(key.type));
        block.levels.append(qint8(key.level));
        block.validFrom.append(key.validFrom);
        block.validTo.append(key.validTo);
    }
    return block;
}

// Packs one controller's changes as startWrite takes them. Positions count from 0 and pair with
// the keys by index: a position below oldCount replaces that record, and one from oldCount on is
// appended. With counts 2 and 3 and positions {1, 2}, the first key replaces record 2 and the
// second becomes record 3.
QByteArray writeBlock(qint16 oldCount, qint16 newCount, const QList<quint16> &positions,
                      const QList<EmuKey> &keys)
{
    KeyWriteBlock block;
    block.oldCount = oldCount;
    block.newCount = newCount;
    block.positions = positions;
    for (const EmuKey &key : keys) {
        block.codes.append(key.code);
        block.types.append(qint8(key.type));
        block.levels.append(qint8(key.level));
        block.validFrom.append(key.validFrom);
        block.validTo.append(key.validTo);
    }
    return block.toBytes();
}

// An answer frame [address][L][body][CRC].
QByteArray answerFrame(quint8 address, const QByteArray &body)
{
    // The length byte counts the address, itself and the body but not the CRC, hence body plus 2.
    // A body of 4 bytes gives length 6 in a frame of 7 bytes. The CRC is taken over everything
    // before it, so it has to be appended last.
    QByteArray frame;
    frame.append(char(address));
    frame.append(char(body.size() + 2));
    frame += body;
    frame.append(char(crc8(frame)));
    return frame;
}

// One entry of the emulator's script. Steps are used up in order: Pass with count 4 lets four
// requests be answered as usual, and the next step meets the fifth. The type and data fields
// depend on the kind; for Reply they are the answer's code and the bytes after it.
EmuStep step(EmuStep::Kind kind, int count = 1, quint8 type = 0, const QByteArray &data = {})
{
    EmuStep s;
    s.kind = kind;
    s.count = count;
    s.type = type;
    s.data = data;
    return s;
}

// The signals of one device, received in the test's thread (queued), in order.
class Recorder : public QObject
{
public:
    explicit Recorder(ZuvivDevice *device)
    {
        // Each connection names the Recorder as its context, so the handlers run in the Recorder's
        // thread and end with it. The lists therefore need no lock.
        connect(device, &ZuvivDevice::signalProgtess1, this,
                [this](signed char n) { progress1.append(n); });
        connect(device, &ZuvivDevice::signalProgtess2, this,
                [this](signed char n) { progress2.append(n); });
        connect(device, &ZuvivDevice::signalError, this, [this](const QString &text) {
            errors.append(text);
            events.append(QStringLiteral("error"));
        });
        connect(device, &ZuvivDevice::signalStop, this, [this] {
            // The count is what waitStop polls. Signals sent before the stop have been stored by
            // the time it rises, so the lists of that job are complete once the wait ends.
            ++stops;
            stopTimer.restart();
            events.append(QStringLiteral("stop"));
        });
        connect(device, &ZuvivDevice::signalFoundDev, this, [this](uchar a, uchar t, ushort v) {
            found.append({a, t, v});
        });
        connect(device, &ZuvivDevice::signalKeys, this, [this](uchar a, const QByteArray &b) {
            keys.append({a, b});
            events.append(QStringLiteral("keys %1").arg(a));
        });
        connect(device, &ZuvivDevice::signalKeysProgrammed, this, [this](uchar a) {
            programmed.append(a);
            events.append(QStringLiteral("programmed %1").arg(a));
        });
    }

    QList<int> progress1;
    QList<int> progress2;
    QStringList errors;
    int stops = 0;
    QElapsedTimer stopTimer;
    // One row per device found: address, type and version, in the order the signals came.
    QList<QList<int>> found;
    QList<QPair<int, QByteArray>> keys;
    QList<int> programmed;
    // Errors, keys, programmed and stop in one sequence. The separate lists cannot show the order
    // between different signals, for instance that an error comes before the stop.
    QStringList events;
};

// Everything one test needs, wired together. The order of the members matters: the link points to
// the line and the recorder to the device, so each is built after what it points to. Destruction
// runs the other way, and the device goes before the link and the line it talks to.
struct Rig
{
    ControllerLine line;
    EmulatorLink link{&line};
    ZuvivDevice device;
    Recorder record{&device};

    // Passing false for fast leaves the device's default times in place, for the test that
    // measures them. A failed opening is only noted in opened, since a constructor cannot end the
    // test function; each test has to check it first.
    explicit Rig(bool serial, bool fast = true)
    {
        if (fast)
            device.setTiming(fastTiming());
        opened = serial ? openPty() : openUdp();
    }

    bool openPty()
    {
        if (!link.openPty())
            return false;
        // The path exists only once the pseudo-terminal is open, so the device is told of it
        // afterwards.
        device.setSerialPort(link.slavePath());
        return true;
    }

    bool openUdp()
    {
        // Port 0 lets the system pick a free port, so tests do not collide with other programs.
        // The number is known only after the opening and is then handed to the device.
        if (!link.openUdp(converterAddress, 0, true))
            return false;
        device.setEthernet(converterAddress, link.localPort());
        return true;
    }

    // Waits until the rig has seen at least this many stop signals in total, not since the call.
    // After a first job, the second must be awaited with 2; the default of 1 would return at once,
    // with the second job still running.
    bool waitStop(int stops = 1, int ms = 60000)
    {
        return waitUntil([&] { return record.stops >= stops; }, ms);
    }

    // Frames of the job; a short wait lets the last bytes on the line arrive.
    QList<QByteArray> requests()
    {
        QTest::qWait(100);
        return line.requests();
    }

    bool opened = false;
};

QList<quint8> addressesOf(const QList<QByteArray> &frames)
{
    // Only the first byte of a frame is looked at, which is the address of the controller asked.
    QList<quint8> out;
    for (const QByteArray &f : frames)
        out.append(quint8(f.at(0)));
    return out;
}

QByteArray commandOf(const QByteArray &frame)
{
    // Drops the address, the length byte, the byte after it and the CRC. The length byte does not
    // count the CRC, so length minus 3 is the size of the command: 7f 06 00 0d 00 00 30 has length
    // 6 and gives the three bytes 0d 00 00.
    return frame.mid(3, quint8(frame.at(1)) - 3);
}

QList<QByteArray> commandsOf(const QList<QByteArray> &frames)
{
    QList<QByteArray> out;
    for (const QByteArray &f : frames)
        out.append(commandOf(f));
    return out;
}

// A write job's error: the controller, its records confirmed and to write, and the cause.
QString writeBroken(int address, int done, int total, const QString &cause)
{
    // The cause takes the highest marker although it stands first in the text. QString::arg fills
    // the lowest marker left, so the cause goes in last, and a percent sign within it cannot be
    // taken for a place of one of the numbers.
    return QStringLiteral("%4 (запись ключей в прибор №%1 не завершена, записано записей %2 "
                          "из %3)")
        .arg(address)
        .arg(done)
        .arg(total)
        .arg(cause);
}

// Unpacks the bytes that signalKeys carries, so a test can compare key sets by content and count.
KeySetBlock blockOf(const QByteArray &bytes)
{
    KeySetBlock block;
    KeySetBlock::fromBytes(bytes, &block);
    return block;
}

} // namespace

// Each private slot is one test, run by Qt Test with a fresh Rig or device of its own. A slot
// whose name ends in _data supplies the rows for the slot of the same name, which then runs once
// per row.
class TestZuvivDevice : public QObject
{
    Q_OBJECT

private slots:
    void searchAsksEveryAddressOnce_data();
    void searchAsksEveryAddressOnce();
    void searchOfEmptyLineTakesDefaultTimes();
    void readsKeySet_data();
    void readsKeySet();
    void readsSeveralControllersInTurn();
    void readOfHugeCountEnds_data();
    void readOfHugeCountEnds();
    void writesChangedRecordsThenCount_data();
    void writesChangedRecordsThenCount();
    void writesRecordBytes_data();
    void writesRecordBytes();
    void writesBothCountBytesOfVersion102();
    void keysWrittenReadBackAsProgrammed();
    void keysWrittenReadBackAsProgBlock();
    void refusesWriteIntoChangedController();
    void stopsAtRefusedRecord();
    void stopsAtUnansweredWrite();
    void writeCompletesOnLossyLine_data();
    void writeCompletesOnLossyLine();
    void retriesSilentControllerFourTimes();
    void refusesOtherDeviceType_data();
    void refusesOtherDeviceType();
    void rejectsBadAnswer_data();
    void rejectsBadAnswer();
    void rejectsUnconfirmedFinish();
    void skipsFrameOfOtherAddress();
    void udpHeadCarriesSequence();
    void sequenceContinuesAndWraps();
    void ignoresDatagramFromOtherAddress();
    void reportsMissingSerialPortOncePerJob();
    void reportsHeldUdpPortOncePerJob();
    void udpPortIsHeldAloneDuringJob();
    void keepsTransportDuringJob();
    void stopEndsSearchAfterRequestInFlight();
    void refusesJobStartWhileRunning();
    void startsNextJobFromStopSignal();
    void destructionEndsRunningJob();
};

void TestZuvivDevice::searchAsksEveryAddressOnce_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("pty") << true;
    QTest::newRow("udp") << false;
}

void TestZuvivDevice::searchAsksEveryAddressOnce()
{
    QFETCH(bool, serial);
    Rig rig(serial);
    QVERIFY2(rig.opened, qPrintable(rig.link.errorString()));
    // Long enough for a slow (sanitizer) build to answer in time; absent addresses cost it.
    ZuvivDevice::Timing timing = fastTiming();
    // With three devices on the line, 124 of the 127 addresses stay silent, so waiting costs about
    // 6.2 seconds in all.
    timing.searchTimeoutSerial = timing.searchTimeoutUdp = 50;
    QVERIFY(rig.device.setTiming(timing));
    rig.line.addDevice(controller(5, 120, 0));
    // A device of another type. A search reports whatever answers, while a read or a write would
    // refuse this one. Its version 0x0105 needs both bytes, so a version cut to one byte would
    // show up as 5.
    EmuDevice reader;
    reader.address = 9;
    reader.type = 4;
    reader.version = 0x0105;
    rig.line.addDevice(reader);
    rig.line.addDevice(controller(126, 102, 3));

    QVERIFY(rig.device.startSearch());
    QVERIFY(rig.waitStop());

    // Address 127 is asked first, then 1 to 126 in order, and none of them twice.
    QList<quint8> expected{127};
    for (int a = 1; a <= 126; ++a)
        expected.append(quint8(a));
    const QList<QByteArray> frames = rig.requests();
    QCOMPARE(addressesOf(frames), expected);
    // A whole request with its CRC, where the other tests compare only the command inside.
    QCOMPARE(frames.first(), hex("7f06000d000030"));
    // One progress signal for each address asked. The value has reached 100 at index 125, the last
    // but one, and is 100 again at the end, so 100 does not mean that the search is over; the stop
    // signal does.
    QCOMPARE(rig.record.progress1.size(), 127);
    QCOMPARE(rig.record.progress1.first(), 0);
    QCOMPARE(rig.record.progress1.at(1), 1);
    QCOMPARE(rig.record.progress1.last(), 100);
    QCOMPARE(rig.record.progress1.at(125), 100);
    const QList<QList<int>> found{{5, 16, 120}, {9, 4, 0x0105}, {126, 16, 102}};
    QCOMPARE(rig.record.found, found);
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.stops, 1);
}

void TestZuvivDevice::searchOfEmptyLineTakesDefaultTimes()
{
    // The default times are what is measured here, so the rig must not set the fast ones.
    Rig rig(true, false);
    QVERIFY(rig.opened);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(rig.device.startSearch());
    QVERIFY(rig.waitStop());
    const qint64 elapsed = timer.elapsed();
    // 127 × 100 ms of waiting for answers, then one second before the stop signal.
    QVERIFY2(elapsed >= 127 * 100 + 1000 - 50, qPrintable(QString::number(elapsed)));
    // The limits are 13650 and 17700 ms around the expected 13700. The lower one allows for timers
    // that fire slightly early, the upper one for a loaded machine.
    QVERIFY2(elapsed < 127 * 100 + 1000 + 4000, qPrintable(QString::number(elapsed)));
    QCOMPARE(rig.requests().size(), 127);
    QVERIFY(rig.record.found.isEmpty());
    QVERIFY(rig.record.errors.isEmpty());
}

void TestZuvivDevice::readsKeySet_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QList<int>>("progress");
    // An empty progress list in a row means that only the last value is checked. For three keys
    // the values are whole-number parts of 100: 33 after the first, 66 after the second and 100
    // after the third. An empty controller sends just the 0.
    QTest::newRow("empty controller") << true << 120 << 0 << QList<int>{0};
    QTest::newRow("three keys") << true << 120 << 3 << QList<int>{0, 33, 66, 100};
    QTest::newRow("three keys over udp") << false << 215 << 3 << QList<int>{0, 33, 66, 100};
    QTest::newRow("full controller over udp") << false << 120 << 4096 << QList<int>{};
    QTest::newRow("version 102, 300 keys") << true << 102 << 300 << QList<int>{};
}

void TestZuvivDevice::readsKeySet()
{
    QFETCH(bool, serial);
    QFETCH(int, version);
    QFETCH(int, keys);
    QFETCH(QList<int>, progress);
    Rig rig(serial);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(7, quint16(version), keys));

    QVERIFY(rig.device.startRead(QByteArray(1, char(7))));
    QVERIFY(rig.waitStop());

    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.keys.size(), 1);
    QCOMPARE(rig.record.keys.first().first, 7);
    const KeySetBlock block = blockOf(rig.record.keys.first().second);
    // The count is checked before the contents, so a short or long read fails with both numbers
    // shown; the comparison of whole blocks would only say that they differ.
    QCOMPARE(block.count(), qsizetype(keys));
    QVERIFY(block == recordsOf(*rig.line.device(7)));
    // A controller without keys is still reported, with a block of five empty lists and not with
    // an empty byte array.
    if (keys == 0)
        QCOMPARE(rig.record.keys.first().second.size(), 20);

    const QList<QByteArray> commands = commandsOf(rig.requests());
    // Device info and key count come before the records. Version 102 needs one request more, since
    // its count is fetched in two halves. With 300 keys that makes 303 requests; a controller of
    // version 120 with three keys takes 5.
    QCOMPARE(commands.size(), 2 + (version == 102 ? 1 : 0) + keys);
    QCOMPARE(commands.at(0), hex("0d0000"));
    if (version == 102) {
        // The high byte of the count is asked for first, then the low one. A write to this version
        // sends them the other way round.
        QCOMPARE(commands.at(1), hex("052f00"));
        QCOMPARE(commands.at(2), hex("052e00"));
    } else {
        QCOMPARE(commands.at(1), hex("3f2800"));
    }
    if (keys > 0) {
        // Counted back from the end, so the check holds for either form of the count request.
        // Records are numbered from 1, low byte first: record 300, 0x012C, is asked for as 1d 00
        // 2c 01.
        QCOMPARE(commands.at(commands.size() - keys), hex("1d000100"));
        const quint16 last = quint16(keys);
        QCOMPARE(commands.last(),
                 hex("1d00") + QByteArray(1, char(last & 0xFF)) + QByteArray(1, char(last >> 8)));
    }
    if (!progress.isEmpty())
        QCOMPARE(rig.record.progress2, progress);
    else
        QCOMPARE(rig.record.progress2.last(), 100);
    QCOMPARE(rig.record.events, (QStringList{QStringLiteral("keys 7"), QStringLiteral("stop")}));
}

void TestZuvivDevice::readsSeveralControllersInTurn()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    // The two versions need different count requests, so the job has to settle that anew for each
    // controller.
    rig.line.addDevice(controller(3, 120, 2));
    rig.line.addDevice(controller(4, 102, 1));
    // One byte per address; the controllers are read in the order given.
    QVERIFY(rig.device.startRead(hex("0304")));
    QVERIFY(rig.waitStop());
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.keys.size(), 2);
    QCOMPARE(rig.record.keys.at(0).first, 3);
    QCOMPARE(rig.record.keys.at(1).first, 4);
    QVERIFY(blockOf(rig.record.keys.at(0).second) == recordsOf(*rig.line.device(3)));
    QVERIFY(blockOf(rig.record.keys.at(1).second) == recordsOf(*rig.line.device(4)));
}

void TestZuvivDevice::readOfHugeCountEnds_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("refused");
    // Only a count above the capacity is refused. 4097 against 4096 is the smallest such case and
    // 300 against 300 the allowed limit, while 65535 is the largest count that 16 bits hold.
    QTest::newRow("65535 keys beyond a capacity of 4096") << 4096 << 65535 << true;
    QTest::newRow("4097 keys beyond a capacity of 4096") << 4096 << 4097 << true;
    QTest::newRow("as many keys as the capacity") << 300 << 300 << false;
    QTest::newRow("65535 keys in a controller holding 65535") << 65535 << 65535 << false;
}

// The last record number a 16-bit index can name ends the read like any other; a count the
// controller itself says it cannot hold is refused at once.
void TestZuvivDevice::readOfHugeCountEnds()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(bool, refused);
    Rig rig(false);
    QVERIFY(rig.opened);
    // At most 300 real keys are built. The count is then overwritten, so the controller claims
    // more records than it was given; what matters here is how many are asked for, not what they
    // contain.
    EmuDevice device = controller(7, 120, qMin(count, 300));
    device.keyCapacity = quint16(capacity);
    device.keyCount = quint16(count);
    rig.line.addDevice(device);
    QVERIFY(rig.device.startRead(QByteArray(1, char(7))));
    // A full read makes 65537 requests, so the limit is three minutes. If it runs out, the number
    // of requests shows how far the read got.
    QVERIFY2(rig.waitStop(1, 180000), qPrintable(QString::number(rig.line.requests().size())));
    if (refused) {
        QCOMPARE(rig.record.errors,
                 QStringList{QStringLiteral("Прибор №7 сообщает о %1 ключах, а вмещает не более "
                                            "%2. Ключи не считаны.")
                                 .arg(count)
                                 .arg(capacity)});
        QVERIFY(rig.record.keys.isEmpty());
        // Info and count are all that was asked, so the refusal came before the first record.
        QCOMPARE(commandsOf(rig.requests()), (QList<QByteArray>{hex("0d0000"), hex("3f2800")}));
        return;
    }
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.keys.size(), 1);
    QCOMPARE(blockOf(rig.record.keys.first().second).count(), qsizetype(count));
    const QList<QByteArray> commands = commandsOf(rig.requests());
    // Device info, count and one request per record. A repeated request would raise the number, so
    // this also shows that nothing was asked twice.
    QCOMPARE(commands.size(), 2 + count);
    const QByteArray last = hex("1d00") + char(count & 0xFF) + char(count >> 8);
    QCOMPARE(commands.last(), last);
}

void TestZuvivDevice::writesChangedRecordsThenCount_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("pty") << true;
    QTest::newRow("udp") << false;
}

// Records 2 and 0xFFFF, then the count 3; progress 0 with the device info, then 0, 33, 66.
void TestZuvivDevice::writesChangedRecordsThenCount()
{
    QFETCH(bool, serial);
    Rig rig(serial);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 2));
    // Keys 50 and 51 differ from keys 0 and 1 in the controller, so a record left unwritten cannot
    // pass for a written one.
    const QList<EmuKey> keys = makeKeys(2, 50);

    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(rig.device.startWrite(hex("05"), {writeBlock(2, 3, {1, 2}, keys)}));
    QVERIFY(rig.waitStop());

    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    // The job has three steps after the info, two records and the count, and each value is sent as
    // its step begins: 0, 33 and 66 of 100. No 100 follows; success is told by
    // signalKeysProgrammed.
    QCOMPARE(rig.record.progress2, (QList<int>{0, 0, 33, 66}));
    QCOMPARE(rig.record.programmed, QList<int>{5});
    QCOMPARE(rig.record.events,
             (QStringList{QStringLiteral("programmed 5"), QStringLiteral("stop")}));

    const QList<QByteArray> commands = commandsOf(rig.requests());
    QCOMPARE(commands.size(), 7);
    QCOMPARE(commands.at(0), hex("0d0000"));
    // The clock command holds the current time, so only its length and first byte can be compared.
    // The time itself is checked further down, in the controller.
    QCOMPARE(commands.at(1).size(), 7);
    QCOMPARE(quint8(commands.at(1).at(0)), quint8(0x29));
    QCOMPARE(commands.at(2), hex("3f2800"));
    // Position 1 lies below the old count of 2 and goes out as record number 2, low byte first.
    // Position 2 is past the end and goes out as 0xFFFF, which makes the controller append it,
    // here as record 3.
    QCOMPARE(commands.at(3), hex("250c0200") + keys.at(0).toRecord());
    QCOMPARE(commands.at(4), hex("250cffff") + keys.at(1).toRecord());
    // The new count follows the records. Were it sent first and the job broken off, the controller
    // would count records it had not received.
    QCOMPARE(commands.at(5), hex("3d280300"));
    QCOMPARE(commands.at(6), hex("170000"));

    // The clock carries the computer's local time as plain numbers.
    const QDateTime set = rig.line.device(5)->clockSet;
    QVERIFY(set.isValid());
    // The start time was taken before the job began, and the clock holds whole seconds, so a small
    // difference either way is allowed.
    QVERIFY(qAbs(before.secsTo(set)) <= 2);

    const EmuDevice &device = *rig.line.device(5);
    QCOMPARE(device.keyCount, quint16(3));
    QCOMPARE(device.keyRecords.value(2), keys.at(0).toRecord());
    QCOMPARE(device.keyRecords.value(3), keys.at(1).toRecord());
}

void TestZuvivDevice::writesRecordBytes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QByteArray>("record");
    // A record is the code in reverse byte order within eight bytes, then type, level and two
    // dates of day, month and year since 2000. The six-byte code is reversed to e5 d4 c3 b2 a1 f0
    // with two zero bytes ahead of it; 7 March 2025 becomes 07 03 19.
    QTest::newRow("six-byte code")
        << hex("f0a1b2c3d4e5") << QDate(2025, 3, 7) << QDate(2026, 12, 31)
        << hex("0000e5d4c3b2a1f0"
               "0302"
               "070319"
               "1f0c1a");
    // Without a start date the end date is dropped too, and all six date bytes are ff.
    QTest::newRow("no period") << hex("0102030405060708") << QDate() << QDate(2026, 12, 31)
                               << hex("0807060504030201"
                                      "0302"
                                      "ffffffffffff");
    // With a start but no end, the second date is written as 00 00 30. The year 2000 gives the
    // year byte 0, the lowest there is.
    QTest::newRow("open end") << hex("0102030405060708") << QDate(2000, 1, 1) << QDate()
                              << hex("0807060504030201"
                                     "0302"
                                     "010100"
                                     "000030");
}

void TestZuvivDevice::writesRecordBytes()
{
    QFETCH(QByteArray, code);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QByteArray, record);
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 0));
    EmuKey key;
    key.code = code;
    key.type = 3;
    key.level = 2;
    key.validFrom = from;
    key.validTo = to;
    QVERIFY(rig.device.startWrite(hex("05"), {writeBlock(0, 1, {0}, {key})}));
    QVERIFY(rig.waitStop());
    QVERIFY(rig.record.errors.isEmpty());
    const QList<QByteArray> commands = commandsOf(rig.requests());
    // Index 3 follows info, clock and count. The controller is empty, so position 0 is already
    // past the end and the record is appended.
    QCOMPARE(commands.at(3), hex("250cffff") + record);
    // The emulator's stored copy must match byte for byte as well; as the first key it is record
    // 1.
    QCOMPARE(rig.line.device(5)->keyRecords.value(1), record);
}

// Past 255 keys a version-102 controller needs both count bytes, low (0x2E) then high (0x2F).
void TestZuvivDevice::writesBothCountBytesOfVersion102()
{
    Rig rig(true);
    QVERIFY(rig.opened);
    // 250 keys fit in one count byte and 300 do not: 0x00FA becomes 0x012C. The high byte changes
    // from 0 to 1, so leaving it out would make the controller count 44 keys.
    rig.line.addDevice(controller(12, 102, 250));
    const QList<EmuKey> added = makeKeys(50, 1000);
    QList<quint16> positions;
    for (int i = 0; i < added.size(); ++i)
        positions.append(quint16(250 + i));
    QVERIFY(
        rig.device.startWrite(QByteArray(1, char(12)), {writeBlock(250, 300, positions, added)}));
    QVERIFY(rig.waitStop());
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.programmed, QList<int>{12});

    const QList<QByteArray> commands = commandsOf(rig.requests());
    QCOMPARE(commands.at(2), hex("052f00"));
    QCOMPARE(commands.at(3), hex("052e00"));
    // Four requests come ahead of the records: info, clock and the two halves of the count. After
    // the 50 records come both count bytes and the finish, 57 in all.
    QCOMPARE(commands.size(), 4 + 50 + 3);
    // The count 300 is 0x012C, so 2c goes to 2e and 01 to 2f.
    QCOMPARE(commands.at(commands.size() - 3), hex("092e002c"));
    QCOMPARE(commands.at(commands.size() - 2), hex("092f0001"));
    QCOMPARE(commands.last(), hex("170000"));

    const EmuDevice &device = *rig.line.device(12);
    QCOMPARE(device.keyCount, quint16(300));
    QList<EmuKey> expected = makeKeys(250) + added;
    const QList<EmuKey> held = device.keys();
    QCOMPARE(held.size(), expected.size());
    // Records are compared, not keys, since the record is the form the controller keeps. The first
    // 250 must have stayed as they were.
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(held.at(i).toRecord(), expected.at(i).toRecord());
}

// A write, then a read of the same controller: the read gives the keys as programmed.
void TestZuvivDevice::keysWrittenReadBackAsProgrammed()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(20, 120, 4));
    QList<EmuKey> all = makeKeys(4);
    const QList<EmuKey> changed{makeKey(100), makeKey(101), makeKey(102)};
    // The expected list is changed by hand in step with the positions: 1 replaces the second key,
    // while 4 and 5 lie past the old count of 4 and extend the list to 6.
    all[1] = changed.at(0);
    all.append(changed.at(1));
    all.append(changed.at(2));
    QVERIFY(rig.device.startWrite(QByteArray(1, char(20)), {writeBlock(4, 6, {1, 4, 5}, changed)}));
    QVERIFY(rig.waitStop());
    QVERIFY(rig.record.errors.isEmpty());
    QVERIFY(rig.device.startRead(QByteArray(1, char(20))));
    QVERIFY(rig.waitStop(2));
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.keys.size(), 1);
    const KeySetBlock block = blockOf(rig.record.keys.first().second);
    QCOMPARE(block.count(), qsizetype(6));
    for (int i = 0; i < 6; ++i) {
        // The keys read are encoded once more with DevKeyRecord and compared with the emulator's
        // own encoding, so two separate encoders have to agree.
        DevKeyRecord record;
        record.code = block.codes.at(i);
        record.type = quint8(block.types.at(i));
        record.level = quint8(block.levels.at(i));
        record.validFrom = block.validFrom.at(i);
        record.validTo = block.validTo.at(i);
        QCOMPARE(record.encode(), all.at(i).toRecord());
    }
}

// The key sets of a controller end to end: read, change the keys to program, write what
// differs, read again: the controller then holds the programming list.
void TestZuvivDevice::keysWrittenReadBackAsProgBlock()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(21, 120, 5));
    QVERIFY(rig.device.startRead(QByteArray(1, char(21))));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.keys.size(), 1);

    // Starts from what the first read delivered, so the changes are worked out against the
    // controller's real contents.
    DataKeys keys(21);
    QVERIFY(keys.loadDevBlock(rig.record.keys.first().second));
    const QList<EmuKey> held = makeKeys(5);
    // Held keys 1 and 4 are left out on purpose. The programming list then lacks them, and after
    // the write they must be gone from the controller.
    for (int i : {0, 2, 3})
        keys.setKey(keyCodeToText(held.at(i).code), 1 + i, 0, false, false, {}, {});
    // Key 3 was set a moment ago with other values. The second call uses the same code, so this
    // covers a key that is set twice.
    keys.setKey(keyCodeToText(held.at(3).code), 9, 1, true, true, QDate(2025, 1, 1),
                QDate(2027, 6, 30));
    // Limits of the date format: 29 February of a leap year, and 2255, the last year whose
    // distance from 2000 fits in one byte.
    keys.setKey(keyCodeToText(makeKey(300).code), 4, 2, false, true, QDate(2024, 2, 29),
                QDate(2255, 12, 31));
    keys.setKey(keyCodeToText(makeKey(301).code), 5, 3, false, false, {}, {});
    const QByteArray changes = keys.writeData();
    KeyWriteBlock change;
    QVERIFY(KeyWriteBlock::fromBytes(changes, &change));
    // At least three records must change: the altered key 3 and the new keys 300 and 301. More may
    // be needed to fill the places of the keys left out.
    QVERIFY(change.positions.size() >= 3);
    // Makes sure that the list really holds a new key; otherwise the final comparison could pass
    // with nothing programmed.
    QVERIFY(blockOf(keys.progBlock()).codes.contains(makeKey(300).code));

    QVERIFY(rig.device.startWrite(QByteArray(1, char(21)), {changes}));
    QVERIFY(rig.waitStop(2));
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.programmed, QList<int>{21});
    QVERIFY(rig.device.startRead(QByteArray(1, char(21))));
    QVERIFY(rig.waitStop(3));
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.keys.size(), 2);
    // The last read must equal the programming list in content and in order.
    QVERIFY(blockOf(rig.record.keys.last().second) == blockOf(keys.progBlock()));
}

void TestZuvivDevice::refusesWriteIntoChangedController()
{
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 3));
    // The block was made for 2 keys, but the controller holds 3. The positions of such a block no
    // longer fit, so the job has to stop before its first record.
    QVERIFY(rig.device.startWrite(hex("05"), {writeBlock(2, 3, {2}, {makeKey(9)})}));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors,
             QStringList{writeBroken(
                 5, 0, 1,
                 "Не совпадает количество ключей в приборе №5 и ранее считанное количество "
                 "ключей для этого прибора. Требуется повторное считывание ключей из прибора.")});
    QCOMPARE(rig.record.events, (QStringList{QStringLiteral("error"), QStringLiteral("stop")}));
    const QList<QByteArray> commands = commandsOf(rig.requests());
    QCOMPARE(commands.size(), 3); // info, clock, count: nothing written
    QCOMPARE(commands.last(), hex("3f2800"));
    // A controller built afresh with the same arguments serves as the untouched state.
    QCOMPARE(rig.line.device(5)->keyRecords, controller(5, 120, 3).keyRecords);
}

// A refused record: no count, no finish, no success.
void TestZuvivDevice::stopsAtRefusedRecord()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 2));
    // The four requests let through are info, clock, count and the record at position 0. The
    // refusal therefore meets the first append, and the error speaks of 1 record written out of 3.
    rig.line.setScript({step(EmuStep::Pass, 4), step(EmuStep::RefuseWrite, 1)});
    QVERIFY(rig.device.startWrite(hex("05"), {writeBlock(2, 4, {0, 2, 3}, makeKeys(3, 40))}));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors,
             QStringList{writeBroken(5, 1, 3, QStringLiteral("Один из ключей не записан."))});
    QVERIFY(rig.record.programmed.isEmpty());
    const QList<QByteArray> commands = commandsOf(rig.requests());
    QCOMPARE(commands.size(), 5); // info, clock, count, record 1, refused append
    QVERIFY(commands.last().startsWith(hex("250cffff")));
    // The old count stays in force, so the controller does not count any appended record.
    QCOMPARE(rig.line.device(5)->keyCount, quint16(2));
}

// An unanswered write request goes four times more, as a read does; an append goes again by
// its record number, where a second copy cannot land.
void TestZuvivDevice::stopsAtUnansweredWrite()
{
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(33, 120, 2));
    // The silence lasts for 100 requests, far more than the job sends, so the job ends by its own
    // limit and not because the script ran out.
    rig.line.setScript({step(EmuStep::Pass, 3), step(EmuStep::Silent, 100)});
    QVERIFY(rig.device.startWrite(QByteArray(1, char(33)), {writeBlock(2, 3, {2}, {makeKey(1)})}));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors,
             QStringList{writeBroken(33, 0, 1, "Ошибка при обмене данными с прибором №33")});
    QVERIFY(rig.record.programmed.isEmpty());
    const QList<QByteArray> commands = commandsOf(rig.requests());
    QCOMPARE(commands.size(), 3 + 5); // info, clock, count, the record and its four repeats
    QVERIFY(commands.at(3).startsWith(hex("250cffff")));
    // Position 2 is record 3. The first try may have been stored with only its answer lost;
    // writing to record 3 again changes nothing then, while a second append would add the key
    // twice.
    for (int i = 4; i < commands.size(); ++i)
        QCOMPARE(commands.at(i), hex("250c0300") + makeKey(1).toRecord());
}

void TestZuvivDevice::writeCompletesOnLossyLine_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("loseEvery");
    QTest::addColumn<int>("corruptEvery");
    // Zero switches a kind of fault off.
    QTest::newRow("udp, every 5th answer lost") << false << 5 << 0;
    QTest::newRow("udp, every 7th answer damaged") << false << 0 << 7;
    QTest::newRow("udp, both") << false << 5 << 7;
    QTest::newRow("udp, one answer in a hundred lost") << false << 100 << 0;
    QTest::newRow("pty, both") << true << 5 << 7;
}

// A lost or damaged answer is asked for again: a write of 477 keys through both count bytes'
// range ends with the controller holding exactly the programming list.
void TestZuvivDevice::writeCompletesOnLossyLine()
{
    QFETCH(bool, serial);
    QFETCH(int, loseEvery);
    QFETCH(int, corruptEvery);
    Rig rig(serial);
    QVERIFY(rig.opened);
    ZuvivDevice::Timing timing = fastTiming();
    // Some fifty answers are waited for in vain; an answer that comes later than this is taken
    // for lost too, and asked for again, which the write takes as well.
    timing.jobTimeout = 60 * buildspeed::slowdown;
    QVERIFY(rig.device.setTiming(timing));
    // 257 is 0x0101 and 477 is 0x01DD, so both bytes of the count are in use before and after the
    // write.
    rig.line.addDevice(controller(12, 120, 257));
    rig.line.setFaults({loseEvery, corruptEvery, -1});

    QList<EmuKey> expected = makeKeys(257);
    QList<quint16> positions;
    QList<EmuKey> changed;
    for (int slot = 0; slot < 477; ++slot) {
        // Of the old slots only 3, 13 and so on up to 253 change, which is 26 records. Together
        // with the 220 new ones the block has 246, a mix of replaced and appended records for the
        // faults to fall on.
        if (slot < 257 && slot % 10 != 3)
            continue;
        const EmuKey key = makeKey(1000 + slot);
        positions.append(quint16(slot));
        changed.append(key);
        // The expected list follows the block slot by slot: old slots are replaced and later ones
        // appended, so its index stays equal to the slot.
        if (slot < 257)
            expected[slot] = key;
        else
            expected.append(key);
    }
    QVERIFY(
        rig.device.startWrite(QByteArray(1, char(12)), {writeBlock(257, 477, positions, changed)}));
    QVERIFY(rig.waitStop(1, 240000));
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.programmed, QList<int>{12});
    // About 250 requests went out.
    QVERIFY(rig.line.lostAnswers() + rig.line.corruptAnswers() >= (loseEvery == 100 ? 2 : 30));
    const EmuDevice &held = *rig.line.device(12);
    QCOMPARE(int(held.keyCount), 477);
    // Slot i is record i + 1. A key appended twice would shift the ones after it and show up here.
    for (int i = 0; i < 477; ++i)
        QCOMPARE(held.keyRecords.value(quint16(i + 1)), expected.at(i).toRecord());
}

// The fifth unanswered request at one key index ends the read.
void TestZuvivDevice::retriesSilentControllerFourTimes()
{
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(8, 120, 5));
    // Info, count and record 1 are answered; from record 2 on the controller is silent.
    rig.line.setScript({step(EmuStep::Pass, 3), step(EmuStep::Silent, 100)});
    QVERIFY(rig.device.startRead(QByteArray(1, char(8))));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors, QStringList{QStringLiteral("Прибор не отвечает.")});
    QVERIFY(rig.record.keys.isEmpty());
    const QList<QByteArray> commands = commandsOf(rig.requests());
    // The first request for record 2 and four repeats. The limit applies at this record: the
    // answered requests before it do not count.
    QCOMPARE(commands.size(), 3 + 5);
    for (int i = 3; i < commands.size(); ++i)
        QCOMPARE(commands.at(i), hex("1d000200"));
}

void TestZuvivDevice::refusesOtherDeviceType_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestZuvivDevice::refusesOtherDeviceType()
{
    QFETCH(bool, write);
    Rig rig(false);
    QVERIFY(rig.opened);
    EmuDevice panel;
    // Type 1 in place of the 16 that controller() sets.
    panel.address = 2;
    panel.type = 1;
    panel.version = 200;
    rig.line.addDevice(panel);
    if (write)
        QVERIFY(rig.device.startWrite(hex("02"), {writeBlock(0, 1, {0}, {makeKey(1)})}));
    else
        QVERIFY(rig.device.startRead(hex("02")));
    QVERIFY(rig.waitStop());
    const QString cause = QStringLiteral("Адрес 2 не является прибором С2000-2");
    // A write wraps the cause with the number of records done, here 0 of 1; a read reports the
    // cause alone.
    QCOMPARE(rig.record.errors, QStringList{write ? writeBroken(2, 0, 1, cause) : cause});
    // The info request is all that went out, so a device of the wrong type is neither asked for
    // keys nor has its clock set.
    QCOMPARE(rig.requests().size(), 1);
}

void TestZuvivDevice::rejectsBadAnswer_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");
    // The pass column counts the requests answered normally before the bad answer. With 1 it hits
    // the count, with 2 the first record. The number in the text is the first data byte in
    // decimal: 0x29 is 41.
    QTest::newRow("count parameter")
        << 1 << quint8(0x3E) << hex("29000000") << QStringLiteral("Неверный формат ответа (41)");
    QTest::newRow("count without its high byte")
        << 1 << quint8(0x3E) << hex("2805") << QStringLiteral("Неверный формат ответа (40)");
    // The wrong first data byte is shown as a character, and 0x41 is A. The length is right, so
    // only the marker can be the cause.
    QTest::newRow("record marker") << 2 << quint8(0x1E) << (hex("41") + QByteArray(16, '\0'))
                                   << QStringLiteral("Неверный формат данных ключа (A)");
    // The length in the text leaves out the CRC: address, length byte, code and six data bytes
    // make 9.
    QTest::newRow("record length")
        << 2 << quint8(0x1E) << hex("0c0102030405") << QStringLiteral("Неверная длина пакета (9)");
    // The text quotes the answer without its CRC, 06 05 55 01 02, and then the whole request it
    // was meant for, here the one for record 1.
    QTest::newRow("unknown code") << 2 << quint8(0x55) << hex("0102")
                                  << QStringLiteral("Неверный ответ прибора (0605550102, %1)")
                                         .arg(QString::fromLatin1(
                                             makeOrionFrame(6, 0x1D, 0, 1, 0).toHex()));
}

void TestZuvivDevice::rejectsBadAnswer()
{
    QFETCH(int, pass);
    QFETCH(quint8, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(6, 120, 2));
    rig.line.setScript({step(EmuStep::Pass, pass), step(EmuStep::Reply, 1, code, data)});
    QVERIFY(rig.device.startRead(hex("06")));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors, QStringList{error});
    QVERIFY(rig.record.keys.isEmpty());
    // An answer that arrives whole but makes no sense ends the job at once. Only a missing or
    // damaged one is asked for again.
    QCOMPARE(rig.requests().size(), pass + 1);
}

// The write counts as done only when the controller confirms its end.
void TestZuvivDevice::rejectsUnconfirmedFinish()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(6, 120, 2));
    // Info, clock, count, the record and the new count pass; the sixth request is the finish. Its
    // answer has the data 01 00, which the job does not take as a confirmation.
    rig.line.setScript({step(EmuStep::Pass, 5), step(EmuStep::Reply, 1, 0x18, hex("0100"))});
    QVERIFY(rig.device.startWrite(hex("06"), {writeBlock(2, 3, {2}, {makeKey(3)})}));
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.errors,
             QStringList{writeBroken(
                 6, 1, 1,
                 QStringLiteral("Неверный ответ прибора (0605180100, %1)")
                     .arg(QString::fromLatin1(makeOrionFrame(6, 0x17, 0, 0).toHex())))});
    QVERIFY(rig.record.programmed.isEmpty());
    QCOMPARE(rig.requests().size(), 6);
}

// A valid answer of another controller ahead of the awaited one, junk ahead of an answer, a
// broken CRC and a damaged converter head.
void TestZuvivDevice::skipsFrameOfOtherAddress()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(10, 120, 2));
    rig.line.setScript({step(EmuStep::Pass, 2), step(EmuStep::Foreign, 1, 11),
                        step(EmuStep::Garbage, 1, 0, hex("aa")), step(EmuStep::Pass, 1),
                        step(EmuStep::Corrupt, 1), step(EmuStep::BadHead, 1)});
    QVERIFY(rig.device.startRead(hex("0a")));
    QVERIFY(rig.waitStop());
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.keys.size(), 1);
    QVERIFY(blockOf(rig.record.keys.first().second) == recordsOf(*rig.line.device(10)));
    // Record 1 taken behind the other controller's frame; record 2 asked again after the
    // junk, the broken CRC and the damaged head each left it unanswered.
    const QList<QByteArray> commands = commandsOf(rig.requests());
    // Info, count, one request for record 1 and four for record 2. Three failed tries stay below
    // the limit of five, so the read goes on.
    QCOMPARE(commands.size(), 2 + 1 + 4);
    for (int i = 3; i < 7; ++i)
        QCOMPARE(commands.at(i), hex("1d000200"));
}

void TestZuvivDevice::udpHeadCarriesSequence()
{
    // The datagrams whole, as the converter's port takes them.
    Rig rig(false);
    QVERIFY2(rig.opened, qPrintable(rig.link.errorString()));
    rig.line.addDevice(controller(5, 120, 0));
    QList<QByteArray> datagrams;
    QList<quint16> senderPorts;
    // Connected before the job starts, or the first datagram would be missed.
    connect(&rig.link, &EmulatorLink::datagramReceived, &rig.link,
            [&](const QByteArray &datagram, const QHostAddress &, quint16 senderPort) {
                datagrams.append(datagram);
                senderPorts.append(senderPort);
            });
    // Before any job the number is 0. It is raised before sending, so the first datagram carries
    // 1.
    QCOMPARE(rig.device.currentSequence(), quint16(0));
    QVERIFY(rig.device.startRead(hex("05")));
    QVERIFY(rig.waitStop());
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(datagrams.size(), 2);
    // The sequence number stands in the third and fourth byte of the head, high byte first: 00 01
    // here and 00 02 in the next datagram. The controller's frame follows the five head bytes
    // unchanged.
    QCOMPARE(datagrams.at(0), hex("1007000110") + makeOrionFrame(5, 0x0D, 0, 0));
    QCOMPARE(datagrams.at(1), hex("1007000210") + makeOrionFrame(5, 0x3F, 0x28, 0));
    // Sent from the port it is sent to: the converter's port is the local one too.
    QCOMPARE(senderPorts, (QList<quint16>{rig.link.localPort(), rig.link.localPort()}));
}

void TestZuvivDevice::sequenceContinuesAndWraps()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 0));
    // Two reads of an empty controller send two requests each. Starting from 65533, the four
    // numbers are 65534, 65535, 0 and 1: zero is used like any other number, and the second job
    // goes on where the first ended.
    QVERIFY(rig.device.setSequence(65533));
    QVERIFY(rig.device.startRead(hex("05")));
    QVERIFY(rig.waitStop());
    QVERIFY(rig.device.startRead(hex("05")));
    QVERIFY(rig.waitStop(2));
    QVERIFY(rig.record.errors.isEmpty());
    // Gives the link time to take in the last datagram before its list is read.
    QTest::qWait(50);
    QCOMPARE(rig.link.headSequences(), (QList<quint16>{65534, 65535, 0, 1}));
    // The current number is the last one sent, not the next.
    QCOMPARE(rig.device.currentSequence(), quint16(1));
}

// Only the converter's address is listened to; the sender's port is not looked at.
void TestZuvivDevice::ignoresDatagramFromOtherAddress()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 0));
    ZuvivDevice::Timing timing = fastTiming();
    timing.searchTimeoutUdp = 50;
    QVERIFY(rig.device.setTiming(timing));
    QUdpSocket intruder;
    QVERIFY(intruder.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    // Every request also gets a device-info answer from 127.0.0.3, sent ahead of the
    // emulator's own answer.
    connect(&rig.line, &ControllerLine::frameReceived, &intruder, [&](const EmuFrame &frame) {
        // The forged answer bears the address just asked and a valid CRC, so nothing but its
        // sender tells it from a real one. Were it taken, the search would report a device at
        // every address.
        intruder.writeDatagram(EthernetHead::wrap(1, answerFrame(frame.address, hex("0e100100"))),
                               QHostAddress::LocalHost, rig.link.localPort());
    });
    QVERIFY(rig.device.startSearch());
    QVERIFY(rig.waitStop());
    QCOMPARE(rig.record.found, (QList<QList<int>>{{5, 16, 120}}));
}

void TestZuvivDevice::reportsMissingSerialPortOncePerJob()
{
    ZuvivDevice device;
    Recorder record(&device);
    device.setSerialPort(QStringLiteral("/nonexistent/ttyMISSING0"));
    // The second round shows that a failed opening leaves the device able to start again, and that
    // its error is reported afresh.
    for (int job = 1; job <= 2; ++job) {
        QElapsedTimer timer;
        timer.start();
        QVERIFY(device.startRead(hex("05")));
        QVERIFY(waitUntil([&] { return record.stops == job; }, 10000));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(record.errors.size(), job);
        QVERIFY(record.errors.last().startsWith(
            QStringLiteral("Ошибка при работе с COM портом /nonexistent/ttyMISSING0: ")));
        QVERIFY(record.errors.last().endsWith(QStringLiteral(" (6)")));
        // No fast timing is set here, so the pause of one second before the stop signal applies to
        // a failed job too.
        QVERIFY2(elapsed >= 950 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    }
    QCOMPARE(record.events, (QStringList{QStringLiteral("error"), QStringLiteral("stop"),
                                         QStringLiteral("error"), QStringLiteral("stop")}));
}

void TestZuvivDevice::reportsHeldUdpPortOncePerJob()
{
    QUdpSocket holder;
    // The port is bound without sharing, so the device cannot open it, and the holder keeps it
    // through both jobs.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    ZuvivDevice device;
    Recorder record(&device);
    ZuvivDevice::Timing timing = fastTiming();
    device.setTiming(timing);
    device.setEthernet(converterAddress, holder.localPort());
    const QString prefix =
        QStringLiteral("Ошибка при работе с UDP портом %1: ").arg(holder.localPort());
    for (int job = 1; job <= 2; ++job) {
        // A search and then a read. The search would ask 127 addresses, yet only one error may
        // come: the failed port ends the job instead of failing at each address.
        QVERIFY(job == 1 ? device.startSearch() : device.startRead(hex("05")));
        QVERIFY(waitUntil([&] { return record.stops == job; }, 10000));
        QCOMPARE(record.errors.size(), job);
        QVERIFY2(record.errors.last().startsWith(prefix), qPrintable(record.errors.last()));
        QVERIFY(record.errors.last().endsWith(u'.'));
    }
}

// While a job runs no other socket binds the port, sharing or not, so none takes the
// controllers' answers.
void TestZuvivDevice::udpPortIsHeldAloneDuringJob()
{
    Rig rig(false);
    QVERIFY2(rig.opened, qPrintable(rig.link.errorString()));
    // With 4096 keys the read is still going on while the binds below are tried.
    rig.line.addDevice(controller(7, 120, 4096));
    QVERIFY(rig.device.startRead(QByteArray(1, char(7))));
    QVERIFY(waitUntil([&] { return rig.line.requests().size() > 20; }, 10000));
    const quint16 port = rig.link.localPort();
    for (const QAbstractSocket::BindMode mode :
         {QAbstractSocket::BindMode(QAbstractSocket::DefaultForPlatform),
          QAbstractSocket::BindMode(QAbstractSocket::ReuseAddressHint),
          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint}) {
        QUdpSocket other;
        QVERIFY2(!other.bind(QHostAddress::Any, port, mode), qPrintable(QString::number(mode)));
        // The reason is checked as well, since a bind refused for another cause would prove
        // nothing about the port being held.
        QCOMPARE(other.error(), QAbstractSocket::AddressInUseError);
    }
    // The read then finishes with all its keys, so the attempts did not disturb it.
    QVERIFY(rig.waitStop());
    QVERIFY2(rig.record.errors.isEmpty(), qPrintable(rig.record.errors.join(u'|')));
    QCOMPARE(rig.record.keys.size(), 1);
    QCOMPARE(blockOf(rig.record.keys.first().second).count(), 4096);
}

// setSerialPort and setEthernet while a job runs change nothing.
void TestZuvivDevice::keepsTransportDuringJob()
{
    Rig rig(true);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(100, 120, 200));
    QVERIFY(rig.device.startRead(QByteArray(1, char(100))));
    // Waits until requests are on the line, so that both calls below meet a running job.
    QVERIFY(waitUntil([&] { return rig.line.requests().size() >= 3; }, 5000));
    rig.device.setEthernet(converterAddress, 9);
    rig.device.setSerialPort(QStringLiteral("/nonexistent/ttyOTHER"));
    QVERIFY(rig.waitStop());
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.keys.size(), 1);
    QCOMPARE(blockOf(rig.record.keys.first().second).count(), qsizetype(200));

    // Once stopped, the pty is still the transport: a second read reaches it again.
    QVERIFY(rig.device.startRead(QByteArray(1, char(100))));
    QVERIFY(rig.waitStop(2));
    QVERIFY(rig.record.errors.isEmpty());
    QCOMPARE(rig.record.keys.size(), 2);
}

void TestZuvivDevice::stopEndsSearchAfterRequestInFlight()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    ZuvivDevice::Timing timing = fastTiming();
    timing.searchTimeoutUdp = 100;
    QVERIFY(rig.device.setTiming(timing));
    // The stop comes from the emulator's side as soon as address 10 is asked. No device answers
    // there, so the search is still waiting, for up to 100 ms, when the call reaches it.
    connect(&rig.line, &ControllerLine::frameReceived, &rig.device, [&](const EmuFrame &frame) {
        if (frame.address == 10)
            rig.device.stop();
    });
    QVERIFY(rig.device.startSearch());
    QVERIFY(rig.waitStop());
    const QList<quint8> addresses = addressesOf(rig.requests());
    // 127 and then 1 to 10. The request under way is the last one, and a stop that was asked for
    // is not an error.
    QCOMPARE(addresses.size(), 11);
    QCOMPARE(addresses.last(), quint8(10));
    QVERIFY(rig.record.errors.isEmpty());
}

void TestZuvivDevice::refusesJobStartWhileRunning()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    QVERIFY(rig.device.startSearch());
    QVERIFY(!rig.device.startRead(hex("05")));
    // The block is valid though empty, so the refusal can only come from the running job.
    QVERIFY(!rig.device.startWrite(hex("05"), {writeBlock(0, 0, {}, {})}));
    QVERIFY(!rig.device.startSearch());
    QVERIFY(!rig.device.setTiming(fastTiming()));
    QVERIFY(!rig.device.setSequence(5));
    QVERIFY(rig.waitStop());
    // The search still asked all its addresses, so the refused calls had no effect on it.
    QCOMPARE(rig.requests().size(), 127);

    // Refused as such: fewer blocks than addresses, or a block that does not read.
    QVERIFY(!rig.device.startWrite(hex("0506"), {writeBlock(0, 0, {}, {})}));
    QVERIFY(!rig.device.startWrite(hex("05"), {hex("0001")}));
    QVERIFY(!rig.device.startRead(QByteArray()));
    // The refused calls left the device idle, and a proper start is taken right after them. No
    // controller is on the line, so the read fails, but it still ends with a stop.
    QVERIFY(rig.device.startRead(hex("05")));
    QVERIFY(rig.waitStop(2));
}

// The slot that receives signalStop may start the next job at once.
void TestZuvivDevice::startsNextJobFromStopSignal()
{
    Rig rig(false);
    QVERIFY(rig.opened);
    rig.line.addDevice(controller(5, 120, 1));
    int started = 0;
    // Connected after the Recorder's own handler, so each stop is counted before the next job
    // begins. The first read and five started from here make the six that are awaited.
    connect(&rig.device, &ZuvivDevice::signalStop, &rig.record, [&] {
        if (started < 5 && rig.device.startRead(hex("05")))
            ++started;
    });
    QVERIFY(rig.device.startRead(hex("05")));
    QVERIFY(rig.waitStop(6));
    QCOMPARE(started, 5);
    QCOMPARE(rig.record.keys.size(), 6);
    QVERIFY(rig.record.errors.isEmpty());
}

void TestZuvivDevice::destructionEndsRunningJob()
{
    for (const bool serial : {true, false}) {
        ControllerLine line;
        EmulatorLink link(&line);
        // Held by a pointer so that the test can destroy the device in the middle of a job and
        // time it.
        auto device = std::make_unique<ZuvivDevice>();
        QVERIFY(serial ? link.openPty() : link.openUdp(converterAddress, 0, true));
        if (serial)
            device->setSerialPort(link.slavePath());
        else
            device->setEthernet(converterAddress, link.localPort());
        // Defaults: a pause of one second waits ahead of the stop signal.
        QVERIFY(device->startSearch());
        // Two requests show that the search is under way, with most of its 127 addresses still to
        // ask.
        QVERIFY(waitUntil([&] { return line.requests().size() >= 2; }, 5000));
        QElapsedTimer timer;
        timer.start();
        device.reset();
        // The rest of the search would take more than twelve seconds, and even the pause before
        // the stop signal a full one. Staying under a second means that destruction cuts both
        // short.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }
}

// Queued signals and sockets need an application object and its event loop; this main supplies one
// without a display.
QTEST_GUILESS_MAIN(TestZuvivDevice)
#include "tst_zuvivdevice.moc"
