/*
 * Feeds requests to a key service by emitting its link signals directly and records each message
 * it sends back, from both links, in one list that the checks then read. Tests about who may use
 * the service, and about malformed blocks, need nothing more, because those answers are there when
 * the request returns. Tests that read, write or search first call startLine(), which puts an
 * emulated console and a running poller behind the service, and then wait for a message code to
 * appear. One test plays the poller itself and hands answers to result(). init() builds a new
 * service for each test, and cleanup() takes everything down, users before what they use.
 */
#include "server/model/zuvivpku.h"
#include "server/polling/devkeyrecord.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/polling/zuvivcom.h"
#include "server/polling/zuvivskd.h"
#include "server/service/morvconstants.h"
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/emulatorformats.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/pollerrig.h"

#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// QTest keeps table columns as QVariant, so EmuDevice has to be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(EmuDevice)

// The access-key service as the key tool drives it: requests and answers on its canal
// endpoints, and the controllers behind an emulated key-service console polled over a pty.
class TestZuvivSKD : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void localRequesterIsAcceptedAndOthersRefused();
    void tcpRequesterMustAuthorise_data();
    void tcpRequesterMustAuthorise();
    void searchReportsPercentagesAndControllers_data();
    void searchReportsPercentagesAndControllers();
    void cancelIsSilent();
    void readsKeySet_data();
    void readsKeySet();
    void writesKeys_data();
    void writesKeys();
    void reportsEachError_data();
    void reportsEachError();
    void missingRecordEndsReadWithError_data();
    void missingRecordEndsReadWithError();
    void refusesWriteBlockWithImpossibleCounts();

private:
    // One message sent by the service. The link is kept beside the descriptor because the same
    // number can occur on both links. code() gives 0 for an empty payload, so a default Sent from
    // value(0) can be inspected without a bounds check.
    struct Sent
    {
        bool local = true;
        qintptr descriptor = 0;
        QByteArray payload;
        qint8 code() const { return payload.isEmpty() ? 0 : qint8(payload.at(0)); }
    };

    void startLine(const QList<EmuDevice> &devices, const QString &script = {});
    void request(qintptr descriptor, const QByteArray &payload, bool local = true);
    QList<Sent> sentWithCode(qint8 code) const;
    bool hasCode(qint8 code) const { return !sentWithCode(code).isEmpty(); }
    // Takes jobMutex for the read. reportsEachError() calls this before it locks the same mutex
    // itself; keep that order, since a plain QMutex cannot be locked twice by one thread.
    bool timeoutRunning()
    {
        QMutexLocker lock(&skd->jobMutex);
        return skd->timeoutTimer != 0;
    }
    EmuDevice &device(quint8 address);

    // Members are declared so that each comes after what it points to: link uses site, and poller
    // holds plain pointers to skd and console. Destruction in reverse order therefore removes the
    // users first, as cleanup() does explicitly.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ZuvivSKD> skd;
    std::unique_ptr<ConsoleSite> site;
    std::unique_ptr<EmulatorLink> link;
    std::unique_ptr<ZuvivPKU> console;
    std::unique_ptr<ZuvivCOM> poller;
    QList<Sent> sent;
};

namespace {

// Plain numbers with no socket behind them, passed straight through the link signals. They must
// differ from each other and from 0, which is the value of requester while nobody is accepted.
constexpr qintptr keyTool = 21;
constexpr qintptr otherTool = 22;

// Builds a payload as the code byte followed by the items in QDataStream form, so the type of each
// item decides its bytes. qint8(5) adds one byte, while QByteArray("x") adds a four-byte length
// and then the letter. A bare quint32 can thus pose as a length with no data after it.
template <typename... Items>
QByteArray message(qint8 code, const Items &...items)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << code;
    (s << ... << items);
    return out;
}

// Returns the accepted flag and the reason; the code byte is read just to step over it.
// QDataStream stores zero when data runs out, so a missing answer gives (false, 0). The refusals
// expected here carry 1, 2 or 3, so it cannot pass for one of them.
QPair<bool, qint8> authResult(const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 code = 0;
    bool ok = false;
    qint8 reason = -1;
    in >> code >> ok >> reason;
    return {ok, reason};
}

// A message without the stop flag gets a prefix, so a comparison with the plain text fails and the
// output shows why.
QString errorText(const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 code = 0;
    bool stop = false;
    QString text;
    in >> code >> stop >> text;
    return stop ? text : QStringLiteral("(stop flag not set) ") + text;
}

// Makes a type 16 device whose keys vary by index, so swapped or shifted records show up in a
// comparison. Key 4, for example, has a code ending in 04, type 0, level 4 and dates from
// 2025-01-05 to 2026-12-27. Keys whose index divides by 3 get no dates set. The last code byte
// wraps at 256, but key 256 still differs from key 0 in level.
EmuDevice controller(quint8 address, quint16 version, int keys = 0, quint16 capacity = 4096)
{
    EmuDevice d;
    d.address = address;
    d.type = 16;
    d.version = version;
    d.keyCapacity = capacity;
    QList<EmuKey> list;
    for (int i = 0; i < keys; ++i) {
        EmuKey k;
        k.code = QByteArray::fromHex("0102030405060708");
        k.code[7] = char(i);
        k.type = quint8(i % 2 ? 0x23 : 0);
        k.level = quint8(i % 7);
        if (i % 3) {
            k.validFrom = QDate(2025, 1, 1).addDays(i);
            k.validTo = QDate(2026, 12, 31).addDays(-i);
        }
        list << k;
    }
    d.setKeys(list);
    return d;
}

// Sets no keys and no capacity. The tables use it with types 2 and 4, for devices a search must
// list but a key read must refuse.
EmuDevice plainDevice(quint8 address, quint8 type, quint16 version)
{
    EmuDevice d;
    d.address = address;
    d.type = type;
    d.version = version;
    return d;
}

// A new key for slot `position`, recognisable by its code.
DevKeyRecord newKey(int position)
{
    DevKeyRecord r;
    // This prefix differs from the one controller() uses, so an old record cannot pass for a newly
    // written one. Only the low byte of the position fits in the code: positions 0 and 256 both
    // end in 00 and are told apart by their record numbers.
    r.code = QByteArray::fromHex("a0a1a2a3a4a5a6a7");
    r.code[7] = char(position);
    r.type = 0x04;
    r.level = 3;
    r.validFrom = QDate(2025, 3, 7);
    r.validTo = QDate(2026, 12, 31);
    return r;
}

} // namespace

void TestZuvivSKD::initTestCase()
{
    pollerrig::LogCapture::instance().install();
}

void TestZuvivSKD::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Set before the service is built, so that its constructor already sees the temporary folder.
    setProgramFolder(folder->path());
    sent.clear();
    skd = std::make_unique<ZuvivSKD>();
    // Passing this as the context makes Qt run the lambda in the test's thread. A message emitted
    // in that thread is recorded at once, and one from another thread waits for the event loop, so
    // sent needs no lock.
    connect(&skd->localLink, &ServerLink::sendData, this,
            [this](qintptr d, const QByteArray &data) {
                sent.append({true, d, data});
            });
    connect(&skd->tcpLink, &ServerLink::sendData, this, [this](qintptr d, const QByteArray &data) {
        sent.append({false, d, data});
    });
}

void TestZuvivSKD::cleanup()
{
    // The poller goes first because it works with the service, the console and the port of the
    // link. The link goes before the site it was given, and the folder stays until the service is
    // gone.
    poller.reset();
    console.reset();
    link.reset();
    site.reset();
    skd.reset();
    folder.reset();
}

// Brings up console 1 with the given devices and returns once polling is under way. The devices
// are stored by address, so two with the same address would leave just the later one.
void TestZuvivSKD::startLine(const QList<EmuDevice> &devices, const QString &script)
{
    EmuConsole c = pollerrig::emuConsole(1);
    for (const EmuDevice &d : devices)
        c.devices.insert(d.address, d);
    site = std::make_unique<ConsoleSite>();
    site->addConsole(c);
    if (!script.isEmpty()) {
        QList<EmuStep> steps;
        QString error;
        QVERIFY2(parseScript(script, &steps, &error), qPrintable(error));
        site->setScript(steps);
    }
    link = std::make_unique<EmulatorLink>(site.get());
    // The pty has to be open before slavePath() is used below as the poller's port name.
    QVERIFY(link->openPty());

    console = pollerrig::makeConsole(1, 1, 0);
    console->keyFlag = 1;
    poller = std::make_unique<ZuvivCOM>();
    // The service, console list and port settings are all filled in before start(), while nothing
    // is polling yet.
    poller->keyService = skd.get();
    poller->setPKU({console.get()}, 0);
    poller->portName = link->slavePath();
    poller->baudRate = 115200;
    poller->running = true;
    poller->start();
    // Ten answers show that the exchange works in both directions, so a later failure points to
    // the request under test and not to the start of the line.
    RIG_TRY_VERIFY(site->counters(1).answers >= 10, 5000);
}

void TestZuvivSKD::request(qintptr descriptor, const QByteArray &payload, bool local)
{
    // Emits readyRead on the chosen link as if a connection had delivered the payload. Slots
    // connected directly run before this returns, which is why several tests check sent straight
    // afterwards without waiting.
    emit(local ? skd->localLink : skd->tcpLink).readyRead(descriptor, payload);
}

// Returns copies in the order of sending, so first() is the earliest message and last() the latest
// one with that code.
QList<TestZuvivSKD::Sent> TestZuvivSKD::sentWithCode(qint8 code) const
{
    QList<Sent> out;
    for (const Sent &s : sent) {
        if (s.code() == code)
            out << s;
    }
    return out;
}

// Gives the emulator's live state, not a copy, so it shows what a write has changed. The index
// operator would create an entry for an unknown address; call it after startLine() and with an
// address that is on the line.
EmuDevice &TestZuvivSKD::device(quint8 address)
{
    return site->console(1)->devices[address];
}

void TestZuvivSKD::localRequesterIsAcceptedAndOthersRefused()
{
    // The first local request makes its connection the requester, answered before the job.
    request(keyTool, message(ZuvivSKD::MsgFindDev));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].descriptor, keyTool);
    QCOMPARE(authResult(sent[0].payload), qMakePair(true, qint8(0)));

    // Another key tool is refused with reason 3, whatever it asks, until the first goes.
    for (qint8 code : {ZuvivSKD::MsgReadKeys, ZuvivSKD::MsgStop, ZuvivSKD::MsgAuth}) {
        sent.clear();
        // The extra byte is an address for a read and makes no complete password for MsgAuth. The
        // answer is 3 all the same, because being occupied is decided before the content is looked
        // at.
        request(otherTool, message(code, qint8(5)));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].descriptor, otherTool);
        QCOMPARE(authResult(sent[0].payload), qMakePair(false, qint8(3)));
    }
    // A TCP connection with the same number is another connection.
    sent.clear();
    // No password has been configured here, yet the reason is 3 and not 1: an occupied service
    // refuses before it considers the password.
    request(keyTool, message(ZuvivSKD::MsgAuth, QByteArray("x")), false);
    QCOMPARE(authResult(sent.value(0).payload), qMakePair(false, qint8(3)));
    QVERIFY(!sent.value(0).local);

    // The requester's own requests are not answered with 3 again.
    sent.clear();
    request(keyTool, message(ZuvivSKD::MsgStop));
    QVERIFY(sent.isEmpty());

    // Closing another connection changes nothing; closing the requester frees the service.
    emit skd->localLink.delConnection(otherTool);
    // This has the requester's number but arrives on the other link, so it must not free the
    // service. The link is part of a connection's identity.
    emit skd->tcpLink.delConnection(keyTool);
    request(otherTool, message(ZuvivSKD::MsgStop));
    QCOMPARE(authResult(sent.value(0).payload), qMakePair(false, qint8(3)));
    sent.clear();
    emit skd->localLink.delConnection(keyTool);
    request(otherTool, message(ZuvivSKD::MsgStop));
    // Any first local request claims the free service, even a stop. The single message is the
    // acceptance; the stop adds none of its own.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].descriptor, otherTool);
    QCOMPARE(authResult(sent[0].payload), qMakePair(true, qint8(0)));
}

// The reasons expected are 2 for a request made before authorising, 1 for a password that is not
// accepted and 0 for success.
void TestZuvivSKD::tcpRequesterMustAuthorise_data()
{
    QTest::addColumn<QByteArray>("configured");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("reason");

    QTest::newRow("any request before authorising")
        << QByteArray("secret") << message(ZuvivSKD::MsgFindDev) << false << 2;
    QTest::newRow("no password configured")
        << QByteArray() << message(ZuvivSKD::MsgAuth, QByteArray()) << false << 1;
    QTest::newRow("empty password")
        << QByteArray("secret") << message(ZuvivSKD::MsgAuth, QByteArray()) << false << 1;
    QTest::newRow("wrong password")
        << QByteArray("secret") << message(ZuvivSKD::MsgAuth, QByteArray("secreT")) << false << 1;
    // The configured password is the beginning of this one, so a comparison that stopped at the
    // configured length would wrongly accept it.
    QTest::newRow("longer password")
        << QByteArray("secret") << message(ZuvivSKD::MsgAuth, QByteArray("secret2")) << false << 1;
    // The number takes the place of the password's length field and announces 1000000 bytes, none
    // of which follow.
    QTest::newRow("password length beyond the message")
        << QByteArray("secret") << message(ZuvivSKD::MsgAuth, quint32(1000000)) << false << 1;
    QTest::newRow("right password")
        << QByteArray("secret") << message(ZuvivSKD::MsgAuth, QByteArray("secret")) << true << 0;
}

void TestZuvivSKD::tcpRequesterMustAuthorise()
{
    QFETCH(QByteArray, configured);
    QFETCH(QByteArray, request);
    QFETCH(bool, accepted);
    QFETCH(int, reason);
    skd->password = configured;
    // The fetched variable request hides the method of the same name, hence this->. The same
    // happens in reportsEachError().
    this->request(keyTool, request, false);
    QCOMPARE(sent.size(), 1);
    QVERIFY(!sent[0].local);
    QCOMPARE(authResult(sent[0].payload), qMakePair(accepted, qint8(reason)));
    // A refused connection must not be left as the requester, or it would block the next one.
    QCOMPARE(skd->requester, accepted ? keyTool : qintptr(0));
}

void TestZuvivSKD::searchReportsPercentagesAndControllers_data()
{
    QTest::addColumn<QList<EmuDevice>>("devices");
    QTest::addColumn<QList<QList<int>>>("found"); // percent, address, type, version

    QTest::newRow("no devices") << QList<EmuDevice>{} << QList<QList<int>>{};
    // The percentage is the share of devices reported before this one, rounded down: 0, then 100 /
    // 3 = 33, then 200 / 3 = 66. With two devices it is 0 and 50, so 100 does not appear in these
    // rows.
    QTest::newRow("three devices")
        << QList<EmuDevice>{controller(2, 205), controller(5, 102), plainDevice(9, 2, 203)}
        << QList<QList<int>>{{0, 2, 16, 205}, {33, 5, 16, 102}, {66, 9, 2, 203}};
    QTest::newRow("addresses across the map")
        << QList<EmuDevice>{plainDevice(1, 4, 300), controller(127, 125)}
        << QList<QList<int>>{{0, 1, 4, 300}, {50, 127, 16, 125}};
}

void TestZuvivSKD::searchReportsPercentagesAndControllers()
{
    QFETCH(QList<EmuDevice>, devices);
    QFETCH(QList<QList<int>>, found);
    startLine(devices);
    request(keyTool, message(ZuvivSKD::MsgFindDev));
    RIG_TRY_VERIFY(hasCode(ZuvivSKD::MsgStop), 5000);

    QList<QList<int>> seen;
    for (const Sent &s : sentWithCode(ZuvivSKD::MsgFoundDev)) {
        // The fields must be read in the order and widths in which they were sent. The version
        // takes 16 bits because values such as 300 do not fit in one byte, and the casts below
        // undo the signed transfer types.
        QDataStream in(s.payload);
        qint8 code, percent, address, type;
        qint16 version;
        in >> code >> percent >> address >> type >> version;
        seen << QList<int>{percent, quint8(address), quint8(type), quint16(version)};
    }
    QCOMPARE(seen, found);
    // The end of the search comes last, and nothing is left running.
    QCOMPARE(sent.last().code(), qint8(ZuvivSKD::MsgStop));
    QVERIFY(!hasCode(ZuvivSKD::MsgError));
    QVERIFY(!timeoutRunning()); // nothing is left to time out
}

void TestZuvivSKD::cancelIsSilent()
{
    // Forty keys make the read long enough that it is still going on when the first progress
    // message arrives and the test cancels.
    startLine({controller(5, 205, 40)});
    request(keyTool, message(ZuvivSKD::MsgReadKeys, qint8(5)));
    RIG_TRY_VERIFY(hasCode(ZuvivSKD::MsgProgress), 5000);
    // Taken just before the stop, so the comparison at the end catches any later message, whatever
    // its code, including further progress.
    const int before = int(sent.size());
    request(keyTool, message(ZuvivSKD::MsgStop));
    // Answers to requests already on the line are no longer taken, and no time-out follows.
    pollerrig::runFor(1500);
    QVERIFY(!hasCode(ZuvivSKD::MsgKeys));
    QVERIFY(!hasCode(ZuvivSKD::MsgError));
    QVERIFY(!hasCode(ZuvivSKD::MsgStop));
    QCOMPARE(int(sent.size()), before);
}

void TestZuvivSKD::readsKeySet_data()
{
    QTest::addColumn<EmuDevice>("device");
    QTest::newRow("empty controller") << controller(5, 205, 0);
    QTest::newRow("one key") << controller(5, 205, 1);
    QTest::newRow("30 keys, beyond one burst") << controller(5, 205, 30);
    QTest::newRow("version 102, two-step count") << controller(5, 102, 14);
    // 260 is 0x104, so a count cut to one byte would come back as 4 and the size check would fail.
    QTest::newRow("version 102 with more than 255 keys") << controller(5, 102, 260);
}

void TestZuvivSKD::readsKeySet()
{
    // This local copy is the expected state and hides the device() method; the emulator works on
    // its own line started from it.
    QFETCH(EmuDevice, device);
    startLine({device});
    request(keyTool, message(ZuvivSKD::MsgReadKeys, qint8(5)));
    RIG_TRY_VERIFY(hasCode(ZuvivSKD::MsgKeys) || hasCode(ZuvivSKD::MsgError), 10000);
    QVERIFY2(!hasCode(ZuvivSKD::MsgError),
             qPrintable(errorText(sentWithCode(ZuvivSKD::MsgError).value(0).payload)));

    QDataStream in(sentWithCode(ZuvivSKD::MsgKeys).first().payload);
    qint8 code, address;
    QByteArray bytes;
    in >> code >> address >> bytes;
    QCOMPARE(address, qint8(5));
    KeySetBlock block;
    QVERIFY(KeySetBlock::fromBytes(bytes, &block));
    const QList<EmuKey> keys = device.keys();
    // The count and consistency checks come before the loop because it indexes the block's lists
    // by key number.
    QCOMPARE(block.count(), keys.size());
    QVERIFY(block.isConsistent());
    for (int i = 0; i < keys.size(); ++i) {
        QCOMPARE(block.codes[i], keys[i].code);
        QCOMPARE(block.types[i], qint8(keys[i].type));
        QCOMPARE(block.levels[i], qint8(keys[i].level));
        QCOMPARE(block.validFrom[i], keys[i].validFrom);
        QCOMPARE(block.validTo[i], keys[i].validTo);
    }
    // One progress answer per record, the last at 100 %.
    const QList<Sent> progress = sentWithCode(ZuvivSKD::MsgProgress);
    // An empty controller gives no progress at all, so the 100 % check applies only when there are
    // records.
    QCOMPARE(progress.size(), keys.size());
    if (!progress.isEmpty())
        QCOMPARE(progress.last().payload, message(ZuvivSKD::MsgProgress, qint8(100)));
    QVERIFY(!timeoutRunning()); // the job has ended: no time-out follows
}

// Positions count from 0, while the controller's records count from 1: position 5 is the sixth key
// and lands in record 6.
void TestZuvivSKD::writesKeys_data()
{
    QTest::addColumn<EmuDevice>("device");
    QTest::addColumn<int>("oldCount");
    QTest::addColumn<int>("newCount");
    QTest::addColumn<QList<quint16>>("positions");

    QTest::newRow("overwrite two of five")
        << controller(5, 205, 5) << 5 << 5 << QList<quint16>{1, 3};
    QTest::newRow("append two") << controller(5, 205, 5) << 5 << 7 << QList<quint16>{5, 6};
    QTest::newRow("only a smaller count") << controller(5, 205, 5) << 5 << 3 << QList<quint16>{};
    QTest::newRow("nothing to change") << controller(5, 205, 5) << 5 << 5 << QList<quint16>{};
    // Fifteen records are written here: five replace existing keys and ten are appended, taking
    // the count from 10 to 20.
    QTest::newRow("20 records, two bursts")
        << controller(5, 205, 10) << 10 << 20
        << QList<quint16>{0, 2, 4, 6, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    QTest::newRow("version 102 appends") << controller(5, 102, 2) << 2 << 4 << QList<quint16>{2, 3};
    // Position 255 is record 256, the first record number that does not fit in one byte, and the
    // new count of 257 does not fit either. Position 0 adds an overwrite at the other end.
    QTest::newRow("version 102 crosses 255 keys")
        << controller(5, 102, 255) << 255 << 257 << QList<quint16>{0, 255, 256};
}

void TestZuvivSKD::writesKeys()
{
    QFETCH(EmuDevice, device);
    QFETCH(int, oldCount);
    QFETCH(int, newCount);
    QFETCH(QList<quint16>, positions);
    startLine({device});

    // The lists run in parallel: entry n of each one describes the same key, so every position
    // must add one entry to all of them.
    KeyWriteBlock block;
    block.oldCount = qint16(oldCount);
    block.newCount = qint16(newCount);
    for (quint16 p : positions) {
        const DevKeyRecord r = newKey(p);
        block.positions << p;
        block.codes << r.code;
        block.types << qint8(r.type);
        block.levels << qint8(r.level);
        block.validFrom << r.validFrom;
        block.validTo << r.validTo;
    }
    request(keyTool, message(ZuvivSKD::MsgWriteKeys, qint8(5), block.toBytes()));
    RIG_TRY_VERIFY(hasCode(ZuvivSKD::MsgKeysProgrammed) || hasCode(ZuvivSKD::MsgError), 10000);
    QVERIFY2(!hasCode(ZuvivSKD::MsgError),
             qPrintable(errorText(sentWithCode(ZuvivSKD::MsgError).value(0).payload)));
    QCOMPARE(sentWithCode(ZuvivSKD::MsgKeysProgrammed).first().payload,
             message(ZuvivSKD::MsgKeysProgrammed, qint8(5)));

    // Here this-> reaches the emulator's state after the write, while the fetched device still
    // holds the state before it. The checks below compare the two.
    const EmuDevice &written = this->device(5);
    QCOMPARE(int(written.keyCount), newCount);
    for (quint16 p : positions)
        QCOMPARE(written.keyRecords.value(quint16(p + 1)).toHex(' '),
                 newKey(p).encode().toHex(' '));
    // Records that were not in the block keep their contents.
    for (int i = 1; i <= qMin(oldCount, newCount); ++i) {
        // The range stops at the smaller count. Going from 5 to 7 keys checks records 1 to 5 here;
        // going from 5 to 3 checks 1 to 3 and says nothing about the records cut off.
        if (!positions.contains(quint16(i - 1)))
            QCOMPARE(written.keyRecords.value(quint16(i)), device.keyRecords.value(quint16(i)));
    }
    // Progress is counted per record written. Changing just the key count reports none.
    QCOMPARE(sentWithCode(ZuvivSKD::MsgProgress).size(), positions.size());
}

void TestZuvivSKD::reportsEachError_data()
{
    QTest::addColumn<QList<EmuDevice>>("devices");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("text");

    // A valid request to append a sixth key to a controller with five. The two variants below each
    // change one number, so that each meets one particular check.
    KeyWriteBlock oneKey;
    oneKey.oldCount = 5;
    oneKey.newCount = 6;
    const DevKeyRecord r = newKey(5);
    oneKey.positions = {5};
    oneKey.codes = {r.code};
    oneKey.types = {qint8(r.type)};
    oneKey.levels = {qint8(r.level)};
    oneKey.validFrom = {r.validFrom};
    oneKey.validTo = {r.validTo};
    KeyWriteBlock staleCount = oneKey;
    staleCount.oldCount = 4;
    // The old count stays at 5 and matches the controller, so the request gets past that
    // comparison and fails on capacity, 11 keys against 10.
    KeyWriteBlock tooMany = oneKey;
    tooMany.newCount = 11;

    // This device is on the line but does not answer, which must give a different text from the
    // time-out row, where the script silences the line.
    EmuDevice silent = controller(5, 205, 5);
    silent.answers = false;

    QTest::newRow("no answer in time")
        << QList<EmuDevice>{controller(5, 205, 5)} << QStringLiteral("silent 1000")
        << message(ZuvivSKD::MsgReadKeys, qint8(5))
        << QStringLiteral("Превышено время ожидания ответа от прибора.");
    QTest::newRow("controller does not answer")
        << QList<EmuDevice>{silent} << QString() << message(ZuvivSKD::MsgReadKeys, qint8(5))
        << QStringLiteral("Прибор 5 не отвечает (5).");
    QTest::newRow("not a С2000-2") << QList<EmuDevice>{plainDevice(9, 2, 203)} << QString()
                                   << message(ZuvivSKD::MsgReadKeys, qint8(9))
                                   << QStringLiteral("Прибор 9 не является прибором С2000-2.");
    // An address with no device gets the same text as a device of another type.
    QTest::newRow("absent address") << QList<EmuDevice>{} << QString()
                                    << message(ZuvivSKD::MsgWriteKeys, qint8(40), oneKey.toBytes())
                                    << QStringLiteral("Прибор 40 не является прибором С2000-2.");
    QTest::newRow("count read earlier differs")
        << QList<EmuDevice>{controller(5, 205, 5)} << QString()
        << message(ZuvivSKD::MsgWriteKeys, qint8(5), staleCount.toBytes())
        << QStringLiteral("Не совпадает количество ключей в приборе №5 и ранее считанное "
                          "количество ключей для этого прибора. Требуется повторное считывание "
                          "ключей из прибора.");
    QTest::newRow("more keys than the controller holds")
        << QList<EmuDevice>{controller(5, 205, 5, 10)} << QString()
        << message(ZuvivSKD::MsgWriteKeys, qint8(5), tooMany.toBytes())
        << QStringLiteral("Прибор 5 поддерживает 10 ключей, а пытаемся записать 11.");
    QTest::newRow("record write refused")
        << QList<EmuDevice>{controller(5, 205, 5)} << QStringLiteral("refusewrite 1")
        << message(ZuvivSKD::MsgWriteKeys, qint8(5), oneKey.toBytes())
        << QStringLiteral("Один из ключей не записан.");
}

void TestZuvivSKD::reportsEachError()
{
    QFETCH(QList<EmuDevice>, devices);
    QFETCH(QString, script);
    QFETCH(QByteArray, request);
    QFETCH(QString, text);
    startLine(devices);
    // The script is set only after startLine() has seen its ten answers. Given earlier, a step
    // such as "silent 1000" would act on the start of polling instead of on the request.
    if (!script.isEmpty()) {
        QList<EmuStep> steps;
        QVERIFY(parseScript(script, &steps));
        site->setScript(steps);
    }
    this->request(keyTool, request);
    RIG_TRY_VERIFY(hasCode(ZuvivSKD::MsgError), 5000);
    const QList<Sent> errors = sentWithCode(ZuvivSKD::MsgError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errorText(errors.first().payload), text);
    // The job is over: nothing is queued or timed any more, and no result follows.
    pollerrig::runFor(100);
    QCOMPARE(sentWithCode(ZuvivSKD::MsgError).size(), 1);
    QVERIFY(!hasCode(ZuvivSKD::MsgKeys));
    QVERIFY(!hasCode(ZuvivSKD::MsgKeysProgrammed));
    QVERIFY(!timeoutRunning());
    // Locked only now, because timeoutRunning() takes and releases the same mutex.
    QMutexLocker lock(&skd->jobMutex);
    QVERIFY(skd->kinds.isEmpty());
}

void TestZuvivSKD::missingRecordEndsReadWithError_data()
{
    QTest::addColumn<int>("damaged"); // index of the damaged record answer, from 1
    QTest::addColumn<bool>("shortAnswer");
    QTest::newRow("first record lacks its mark") << 1 << false;
    QTest::newRow("last record too short") << 3 << true;
    QTest::newRow("middle record too short") << 2 << true;
}

void TestZuvivSKD::missingRecordEndsReadWithError()
{
    QFETCH(int, damaged);
    QFETCH(bool, shortAnswer);
    // The request builder's part is played here: it records the counter of each request
    // it sends, and the console's answers come back through result().
    request(keyTool, message(ZuvivSKD::MsgReadKeys, qint8(5)));
    const QList<quint8> header{1, 3, 4};
    // Moves one request from the queue to the pending maps under its counter, then delivers the
    // answer. The counter must equal the second byte of data. The inner scope releases jobMutex
    // before result() runs, so that result() is free to take it.
    const auto answer = [&](quint8 counter, qint32 kind, quint16 value, const QList<quint8> &data) {
        {
            QMutexLocker lock(&skd->jobMutex);
            skd->kinds.removeOne(kind);
            skd->pendingKinds.insert(counter, kind);
            skd->pendingValues.insert(counter, value);
        }
        skd->result(header, data);
    };
    answer(1, 4, 5, {8, 1, 7, 5, 16, 205, 0});
    // The 3 in this answer becomes deviceKeyCount, which is why three record answers follow.
    answer(2, 5, 0, {10, 2, 5, 0x3E, 0x28, 3, 0, 0, 0x10});
    QCOMPARE(skd->deviceKeyCount, quint16(3));
    for (int i = 1; i <= 3; ++i) {
        // Counters 1 and 2 were used above, so record i is answered under counter 2 + i. The
        // encoded record follows these five leading bytes.
        QList<quint8> data{10, quint8(2 + i), 5, 0x1E, 0x0C};
        for (char b : DevKeyRecord{QByteArray(8, char(i)), 0, 1, QDate(), QDate()}.encode())
            data << quint8(b);
        if (i == damaged) {
            // Either the record loses its last byte, or the fifth byte changes from 0x0C to 0x0B
            // while the length stays right. Both must count as a missing key.
            if (shortAnswer)
                data.removeLast();
            else
                data[4] = 0x0B;
        }
        // answer() takes one 11 off the queue, so one is added first; otherwise it would use up
        // the entry that the job queued for itself.
        skd->kinds.prepend(11);
        answer(quint8(2 + i), 11, quint16(i), data);
    }
    // A damaged answer does not cut the read short: all three records report progress, and there
    // is a single error in place of the key set.
    QCOMPARE(sentWithCode(ZuvivSKD::MsgProgress).size(), 3);
    QVERIFY(!hasCode(ZuvivSKD::MsgKeys));
    QCOMPARE(sentWithCode(ZuvivSKD::MsgError).size(), 1);
    QCOMPARE(errorText(sentWithCode(ZuvivSKD::MsgError).first().payload),
             QStringLiteral("Один из ключей пропущен."));
}

void TestZuvivSKD::refusesWriteBlockWithImpossibleCounts()
{
    // The key tool's block comes from another program: counts that the message cannot hold
    // drop the request before anything is allocated, and a running job is left alone.
    request(keyTool, message(ZuvivSKD::MsgReadKeys, qint8(5)));
    // The queue of a read job, used below to tell whether a refused write has touched it. A write
    // job ends in 12 instead of 11.
    QCOMPARE(skd->kinds, (QList<qint32>{4, 5, 11}));

    // The spaces are ignored by fromHex. The block holds the counts 1 and 2 and then a list length
    // of 0x7ffffff0, over two thousand million entries with no bytes behind them.
    const QByteArray block = QByteArray::fromHex("0001 0002 7ffffff0");
    request(keyTool, message(ZuvivSKD::MsgWriteKeys, qint8(5), block));
    QCOMPARE(skd->kinds, (QList<qint32>{4, 5, 11}));

    // Here the length of the block itself is impossible: it announces 0x40000000 bytes and the
    // message ends there.
    request(keyTool, message(ZuvivSKD::MsgWriteKeys, qint8(5), quint32(0x40000000)));
    QCOMPARE(skd->kinds, (QList<qint32>{4, 5, 11}));
    QCOMPARE(skd->jobAddress, quint8(5));

    // A block that simply ends early is taken as far as it goes.
    request(keyTool, message(ZuvivSKD::MsgWriteKeys, qint8(6), QByteArray::fromHex("0003")));
    // The accepted write replaces the running read, so both the last queue entry and the address
    // change.
    QCOMPARE(skd->kinds, (QList<qint32>{4, 5, 12}));
    QCOMPARE(skd->jobAddress, quint8(6));
    // The two bytes 0003 fill the old count, and the lists that were not sent stay empty.
    QCOMPARE(skd->knownKeyCount, quint16(3));
    QVERIFY(skd->positions.isEmpty());
}

// Runs with QCoreApplication, so no display is needed, while timers and queued signals still have
// an event loop. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestZuvivSKD)
#include "tst_zuvivskd.moc"
