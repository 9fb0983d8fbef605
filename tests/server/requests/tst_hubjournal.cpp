/*
 * Runs a server with two consoles and three logged-in clients and checks what it sends about its
 * journals. The transfer tests fill console 3's journals or mark file directly, send a numbered
 * request and collect the replies with drainUntilMarker(); blocksIn() and withCode() then pick out
 * the transfer blocks (code 20) and the closing stamps (code 11). The last two tests queue an
 * event on the emulated console 1 instead and wait for the push that follows. init() and cleanup()
 * build and drop the whole setup around each test, so the expected counts can be absolute numbers.
 */
#include "server/journal/zuvivevents.h"
#include "server/journal/zuvivievent.h"
#include "server/polling/orionproframe.h"
#include "tests/support/hubrig.h"
#include "tests/support/journalfollower.h"

#include <QtTest>

#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    // Request 5 is sent after the requests under test, so the collected list is complete as long
    // as the server answers in order.
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        // An empty result ends the loop as well, so a marker that does not come within the wait
        // looks to the caller like a normal end with whatever was received.
        const QByteArray m = client.next(10000);
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// One decoded transfer block. Either entries or marks is filled, depending on kind, and next keeps
// -1 for the kinds that do not carry it.
struct Block
{
    qint8 kind = 0;
    qint32 start = 0;
    QList<QByteArray> entries;
    qint32 next = -1;    // kind 1
    QByteArray marks;    // kind 6
};

Block decode20(const QByteArray &m)
{
    Block b;
    // The reader starts behind the code byte, so the first value taken is the console number. It
    // has to be read even though it is not kept, because the fields are found by order alone.
    hubrig::Reader r(m);
    qint8 console = 0;
    r.in >> console >> b.kind >> b.start;
    // Kind 6 carries one run of bytes where the other kinds carry a list of records, so the type
    // to read depends on the kind read just before.
    if (b.kind == 6)
        r.in >> b.marks;
    else
        r.in >> b.entries;
    // The number of the next event to ask for follows the entries in event blocks (kind 1) and is
    // absent from the others.
    if (b.kind == 1)
        r.in >> b.next;
    return b;
}

QList<Block> blocksIn(const QList<QByteArray> &messages)
{
    QList<Block> out;
    for (const QByteArray &m : messages) {
        // at(0) needs a non-empty message; drainUntilMarker() stops at an empty one and never puts
        // it in the list.
        if (quint8(m.at(0)) == 20)
            out.append(decode20(m));
    }
    return out;
}

QList<QByteArray> withCode(const QList<QByteArray> &messages, quint8 code)
{
    QList<QByteArray> out;
    for (const QByteArray &m : messages) {
        if (quint8(m.at(0)) == code)
            out.append(m);
    }
    return out;
}

QByteArray hex(const char *text)
{
    // Spaces let an expected message be grouped by field: "10 03 000005dc 00000000" is ten bytes,
    // a code, a console and two four-byte numbers.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

// Journal counters, transfers in blocks, journal filters and the name-table push. Console 3
// is not on the line, so its journals hold only what the test writes.
class TestHubJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eventsComeInBlocksOf699();
    void filterOneSendsOneEmptyBlock();
    void hiddenDeviceIsLeftOutOfEventsAndBlankedInAlarms();
    void emptyAlarmJournalSendsOnlyTheClosingStamp();
    void treatedMarksComeInChunks();
    void clientGoneStopsALongTransfer();
    void positionsNearTheTopAreRefusedWithoutOverflow_data();
    void positionsNearTheTopAreRefusedWithoutOverflow();
    void newEventPushesTheCounters();
    void newKeyHolderNamePushesTheNameTable();

private:
    void addEvents(int count, quint8 device, quint8 unit, quint8 code = 3);

    std::unique_ptr<hubrig::Rig> rig;
    std::unique_ptr<TestClient> all;      // filter 0
    std::unique_ptr<TestClient> none;     // filter 1
    std::unique_ptr<TestClient> filtered; // filter 2: device 5 of console 3 hidden
};

void TestHubJournal::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(2, 4, 150).reader(2, 1).partition(1, "Склад");
    ConsoleFixture three(3);
    three.address(3).device(5, 2, 204).zone(5, 1, {}, 1).partition(1, "Офис");
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    e1.devices.insert(2, reader);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1, 3});
    // This workstation is given console 3 alone; newEventPushesTheCounters() relies on it to show
    // that news of console 1 stays away from such a client.
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({3})
        .journalFilter(1);
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({1, 3})
        .journalFilter(2);
    // The value packs console, device and unit as 3 * 65536 + 5 * 256 + 0 = 0x030500. The unit is
    // 0, so the device's own events are hidden while those of its zone 1 (0x030501) are not.
    access.journalFilterSets.insert(2, {3 * 65536 + 5 * 256});
    // Both consoles are configured but just console 1 gets an emulated counterpart.
    QVERIFY(rig->start({one, three}, {e1}, access));
    // The tests add up to 200000 records to this journal one at a time, so syncing on each add is
    // switched off first.
    rig->pku(3)->events.setSyncOnAdd(false);
    all = rig->client("arm-1", "one");
    none = rig->client("arm-2", "two");
    filtered = rig->client("arm-3", "three");
    QVERIFY(all && none && filtered);
}

void TestHubJournal::cleanup()
{
    // The clients go before the rig that holds the server they are connected to.
    all.reset();
    none.reset();
    filtered.reset();
    rig.reset();
}

void TestHubJournal::addEvents(int count, quint8 device, quint8 unit, quint8 code)
{
    // The same record is added over and over, so the entries share event, device and unit, and a
    // test tells them apart by their number in the journal.
    JournalRecord record;
    record.event = code;
    record.device = device;
    record.unit = unit;
    for (int i = 0; i < count; ++i) {
        QString name;
        rig->pku(3)->events.addConsoleEvent(record, QByteArray(), name);
    }
}

void TestHubJournal::eventsComeInBlocksOf699()
{
    addEvents(1500, 5, 1);
    all->send(TestClient::message(15, qint8(3)));
    // 0x10 is code 16, 03 the console and 0x000005dc the 1500 events just added; the second
    // counter is still zero.
    QCOMPARE(all->waitFor(16), hex("10 03 000005dc 00000000"));
    // A negative first number is read from 0.
    for (qint32 first : {0, -7}) {
        // The arguments are console, kind, the position at which the client wants the first block
        // placed, and the first event number. Position and event number are independent: here the
        // blocks start at 100 although reading starts at event 0.
        all->send(TestClient::message(19, qint8(3), qint8(1), qint32(100), first));
        const QList<Block> blocks = blocksIn(drainUntilMarker(*all));
        QCOMPARE(blocks.size(), 3);
        // 1500 events split into 699 + 699 + 102. Starts grow from the requested position (100,
        // 799, 1498), while next counts journal events from 0 (699, 1398, 1500).
        const QList<qint32> sizes{699, 699, 102}, starts{100, 799, 1498}, nexts{699, 1398, 1500};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(blocks[i].kind, qint8(1));
            QCOMPARE(blocks[i].entries.size(), sizes[i]);
            QCOMPARE(blocks[i].start, starts[i]);
            QCOMPARE(blocks[i].next, nexts[i]);
        }
        QCOMPARE(blocks[0].entries.first(), rig->pku(3)->events.readBlock(0));
        QCOMPARE(blocks[2].entries.last(), rig->pku(3)->events.readBlock(1499));
        QCOMPARE(blocks[2].entries.last().size(), 18);
    }
    // From the end on: nothing.
    all->send(TestClient::message(19, qint8(3), qint8(1), qint32(0), qint32(1500)));
    // A first number equal to the count gives no block at all, unlike filter 1, which answers with
    // an empty one.
    QVERIFY(blocksIn(drainUntilMarker(*all)).isEmpty());
}

void TestHubJournal::filterOneSendsOneEmptyBlock()
{
    addEvents(10, 5, 1);
    none->send(TestClient::message(19, qint8(3), qint8(1), qint32(0), qint32(0)));
    const QList<Block> blocks = blocksIn(drainUntilMarker(*none));
    QCOMPARE(blocks.size(), 1);
    QVERIFY(blocks[0].entries.isEmpty());
    // The block lists nothing, yet next is the journal's count, so a client that asks again from
    // there does not go over the same ten events.
    QCOMPARE(blocks[0].next, 10);
}

void TestHubJournal::hiddenDeviceIsLeftOutOfEventsAndBlankedInAlarms()
{
    addEvents(2, 5, 0); // the device itself: hidden
    addEvents(3, 5, 1); // its zone: shown
    addEvents(1, 6, 0); // another device: shown
    JournalRecord alarm;
    alarm.event = 3;
    alarm.device = 5;
    rig->pku(3)->alarms.addEvent(alarm); // hidden
    // The same record with unit 1 no longer matches the hidden entry, which names unit 0.
    alarm.unit = 1;
    rig->pku(3)->alarms.addEvent(alarm); // shown
    filtered->send(TestClient::message(19, qint8(3), qint8(1), qint32(0), qint32(0)));
    filtered->send(TestClient::message(19, qint8(3), qint8(2), qint32(0)));
    // Two transfers were requested in a row and one marker closes both; their blocks are expected
    // in the order of the requests.
    const QList<Block> blocks = blocksIn(drainUntilMarker(*filtered));
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks[0].entries.size(), 4);
    // Of the 2 + 3 + 1 events four are listed, but next is 6: it counts the hidden ones too, since
    // it is a number in the server's journal and not in the client's view.
    QCOMPARE(blocks[0].next, 6);
    for (const QByteArray &e : blocks[0].entries)
        QVERIFY(quint8(e.at(10)) != 0 || quint8(e.at(9)) == 6); // unit, device
    QCOMPARE(blocks[1].kind, qint8(2));
    QCOMPARE(blocks[1].entries.size(), 2);
    // A hidden alarm is sent as 34 zero bytes instead of being dropped, so that the following
    // alarm keeps its index: entry 1 is still record 1 of the server's journal.
    QCOMPARE(blocks[1].entries[0], QByteArray(34, '\0'));
    QCOMPARE(blocks[1].entries[1], rig->pku(3)->alarms.readBlock(1));
    // Another workstation sees everything.
    all->send(TestClient::message(19, qint8(3), qint8(1), qint32(0), qint32(0)));
    // value(0) yields a default Block when no block came, so the comparison fails on 0 entries
    // instead of indexing an empty list.
    QCOMPARE(blocksIn(drainUntilMarker(*all)).value(0).entries.size(), 6);
}

void TestHubJournal::emptyAlarmJournalSendsOnlyTheClosingStamp()
{
    for (qint8 kind : {4, 5}) {
        all->send(TestClient::message(19, qint8(3), kind));
        const QList<QByteArray> got = drainUntilMarker(*all);
        QVERIFY(blocksIn(got).isEmpty());
        // With no alarms there is no block to send, and the client learns that the transfer is
        // over from message 11 alone: console, kind and a 64-bit stamp, which is the journal's 8
        // stamp for kind 4 and its 16 stamp for kind 5.
        const QList<QByteArray> closing = withCode(got, 11);
        QCOMPARE(closing.size(), 1);
        hubrig::Reader r(closing.first());
        QCOMPARE(r.take<qint8>(), qint8(3));
        QCOMPARE(r.take<qint8>(), kind);
        QCOMPARE(r.take<qint64>(), kind == 4 ? rig->pku(3)->alarms.getStamp8()
                                             : rig->pku(3)->alarms.getStamp16());
    }
}

void TestHubJournal::treatedMarksComeInChunks()
{
    // Marks written before the journal opened the workstation's file.
    QByteArray marks(20000, '\0');
    // Neighbouring marks differ, so a byte lost or repeated inside a chunk shows up in the
    // comparison.
    for (int i = 0; i < marks.size(); ++i)
        marks[i] = char(i * 7);
    QVERIFY(FixtureWriter(rig->dir.path()).writeTreated(3, 1, 0x2A, marks));
    // Checks that the file just written lies where the journal will look for it; with another path
    // the transfer would not contain these marks.
    QCOMPARE(rig->pku(3)->alarms.prefixPath() + "Treated-001.bin",
             FixtureWriter(rig->dir.path()).journalFolder(3) + "aTreated-001.bin");
    all->send(TestClient::message(19, qint8(3), qint8(6)));
    const QList<QByteArray> got = drainUntilMarker(*all);
    const QList<Block> blocks = blocksIn(got);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks[0].start, 0);
    // The 20000 marks are cut at 15360 bytes, leaving 4640 for the second block, whose start is a
    // byte offset into the marks.
    QCOMPARE(blocks[0].marks, marks.left(15360));
    QCOMPARE(blocks[1].start, 15360);
    QCOMPARE(blocks[1].marks, marks.mid(15360));
    QCOMPARE(withCode(got, 11).size(), 1);
    // 0x0b is code 11, followed by console 3, kind 6 and the stamp 0x2A that was written into the
    // file with the marks.
    QCOMPARE(withCode(got, 11).first(), hex("0b 03 06 000000000000002a"));
    QCOMPARE(quint8(got.last().at(0)), quint8(11)); // the stamp comes last
}

void TestHubJournal::clientGoneStopsALongTransfer()
{
    // 287 blocks of events that differ, so that they do not shrink to nothing compressed.
    JournalRecord record;
    record.event = 3;
    record.device = 5;
    for (int i = 0; i < 200000; ++i) {
        record.unit = quint8(i);
        // The product stays within int (199999 * 7919 is about 1.58 billion) and is then cut to 16
        // bits, which scatters the values from one event to the next.
        record.other1 = quint16(i * 7919);
        record.other2 = quint16(i >> 3);
        QString name;
        rig->pku(3)->events.addConsoleEvent(record, QByteArray(), name);
    }
    // The sockets known before the extra client logs in; a send to a socket outside this list is
    // taken as one to the client that will leave.
    const QList<qintptr> before = rig->hub->loggedInSockets.keys();
    int blocks = 0;
    int blocksAfterLeaving = 0;
    // Replies to the other clients sent after the transfer's first block, and how many blocks
    // had gone by then.
    QList<int> othersAt;
    std::atomic<bool> left{false};
    // With this object as context the lambda runs in the test's thread, so the counters can be
    // plain ints. The flag left is atomic because the other thread sets it.
    connect(rig->hub->tcpWorker, &TcpThread::signalSendData, this,
            [&](qintptr to, QByteArray data, bool) {
                if (!before.contains(to) && quint8(data.at(0)) == 20) {
                    ++blocks;
                    if (left.load())
                        ++blocksAfterLeaving;
                } else if (before.contains(to) && blocks > 0) {
                    othersAt.append(blocks);
                }
            });
    // A client in a thread of its own with a small receive window: it logs in, asks for the
    // whole journal, reads the first block, reads nothing for a second and goes.
    std::atomic<bool> done{false};
    // Kept apart from done, which is set even when connecting or logging in failed.
    std::atomic<bool> gotBlock{false};
    // Read here so that the thread does not have to touch the rig.
    const quint16 port = rig->port();
    std::thread leaving([&] {
        QTcpSocket s;
        const bool connected = connectWithSmallWindow(s, port);
        TcpFrameReader reader;
        // Returns the next non-empty message, or an empty array when the stream is bad or nothing
        // arrives for 30 seconds. The thread runs no event loop, so the socket is driven by its
        // blocking waitFor calls.
        const auto next = [&]() -> QByteArray {
            for (;;) {
                QByteArray body;
                const auto result = reader.read(&s, &body);
                if (result == TcpFrameReader::Result::Frame) {
                    if (!body.isEmpty())
                        return body;
                    continue;
                }
                if (result != TcpFrameReader::Result::Incomplete || !s.waitForReadyRead(30000))
                    return {};
            }
        };
        if (connected) {
            s.write(TcpFrame::encode(TestClient::message(1, QStringLiteral("arm-1")), false));
            s.waitForBytesWritten(1000);
            QByteArray m = next();
            // The answer must hold a code byte and a four-byte big-endian challenge. The proof
            // sent back is made from that challenge and the password's digest.
            if (m.size() >= 5) {
                const quint32 challenge = qFromBigEndian<quint32>(m.constData() + 1);
                s.write(TcpFrame::encode(
                    TestClient::message(3, TestClient::proof(challenge,
                                                             AccessFixture::digest("one"))),
                    false));
                s.waitForBytesWritten(1000);
                // Other messages may arrive first, so they are skipped until code 4; an empty
                // result ends the loop too.
                while (!(m = next()).isEmpty() && quint8(m.at(0)) != 4) {
                }
                s.write(TcpFrame::encode(
                    TestClient::message(19, qint8(3), qint8(1), qint32(0), qint32(0)), false));
                s.waitForBytesWritten(1000);
                while (!(m = next()).isEmpty() && quint8(m.at(0)) != 20) {
                }
                // The loop above ends on a block or on an empty result, and just the former counts
                // as having received one.
                gotBlock = !m.isEmpty();
                QThread::msleep(1000);
            }
        }
        // The connection is dropped before left is set, so the blocks counted as sent after
        // leaving really follow the break.
        s.abort();
        left = true;
        done = true;
    });
    // Meanwhile another client asks and asks.
    const bool finished = pollerrig::waitUntil(
        [&] {
            // The condition is evaluated repeatedly while waiting, and each round sends one more
            // request, whose reply the lambda above records in othersAt.
            all->send(TestClient::message(5));
            return done.load();
        },
        90000);
    // Joined before any check: a failing QVERIFY returns from the function, and destroying a
    // thread that is still joinable ends the program.
    leaving.join();
    QVERIFY(finished && gotBlock);
    // The others are served, and the transfer has stopped within a block of the leaving: a
    // block goes only once the one before it has left for the client.
    all->send(TestClient::message(15, qint8(3)));
    // 0x00030d40 is 200000.
    QCOMPARE(all->waitFor(16), hex("10 03 00030d40 00000000"));
    // Leaves time for blocks still being sent to be counted before the totals are judged.
    pollerrig::runFor(300);
    // The other client was served between the transfer's blocks, not only after them.
    const int servedBetween = int(std::count_if(othersAt.cbegin(), othersAt.cend(),
                                                [&](int at) { return at < blocks; }));
    qInfo("blocks sent: %d, after the client left: %d; replies to others between blocks: %d",
          blocks, blocksAfterLeaving, servedBetween);
    QVERIFY2(blocksAfterLeaving <= 1, qPrintable(QString::number(blocksAfterLeaving)));
    QVERIFY(servedBetween > 0);
}

void TestHubJournal::positionsNearTheTopAreRefusedWithoutOverflow_data()
{
    constexpr qint32 top = std::numeric_limits<qint32>::max();
    QTest::addColumn<qint32>("position");
    QTest::addColumn<qint32>("first");
    QTest::addColumn<QList<qint32>>("starts"); // of the blocks sent

    // The 1500 events end exactly at the top: the third block starts at top - 102 and holds 102
    // events.
    QTest::newRow("the last block ends at the top") << top - 1500 << 0
                                                    << QList<qint32>{top - 1500, top - 801, top - 102};
    // One position higher, the third block would run from top - 101 to top + 1, so it is not sent,
    // while the two before it still fit.
    QTest::newRow("one event past the top") << top - 1499 << 0 << QList<qint32>{top - 1499, top - 800};
    QTest::newRow("at the top") << top << 0 << QList<qint32>{};
    QTest::newRow("first event at the top") << 0 << top << QList<qint32>{};
    // From event 1400 on 100 events remain, which fit into one block; a negative position is
    // echoed as it is.
    QTest::newRow("lowest position") << std::numeric_limits<qint32>::min() << 1400
                                     << QList<qint32>{std::numeric_limits<qint32>::min()};
}

void TestHubJournal::positionsNearTheTopAreRefusedWithoutOverflow()
{
    QFETCH(qint32, position);
    QFETCH(qint32, first);
    QFETCH(QList<qint32>, starts);
    addEvents(1500, 5, 1);
    all->send(TestClient::message(19, qint8(3), qint8(1), position, first));
    QList<qint32> got;
    for (const Block &b : blocksIn(drainUntilMarker(*all)))
        got.append(b.start);
    QCOMPARE(got, starts);
}

void TestHubJournal::newEventPushesTheCounters()
{
    QVERIFY(rig->waitPollFinished(1));
    drainUntilMarker(*all);
    drainUntilMarker(*none);
    // Taken once the first poll is over and before the event is queued, so the pushed counter must
    // be exactly one higher.
    const quint32 events = rig->pku(1)->events.getCount();
    EmuEvent event;
    event.device = 2;
    event.code = 3;
    rig->site.queueEvent(1, event);
    hubrig::Reader r(all->waitFor(16, 8000));
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(quint32(r.take<qint32>()), events + 1);
    // This check comes after the other client has received its push.
    for (const QByteArray &m : drainUntilMarker(*none))
        QVERIFY(quint8(m.at(0)) != 16); // its workstation does not see console 1
}

void TestHubJournal::newKeyHolderNamePushesTheNameTable()
{
    QVERIFY(rig->waitPollFinished(1));
    EmuEvent key;
    key.length = 20;
    key.device = 2;
    key.unit = 1;
    key.code = 28;
    // A key code the console vouches for: its last byte is the check byte of the others.
    key.key = hex("01020304050607");
    // Seven bytes plus their crc8 make the eight-byte key code.
    key.key.append(char(crc8(key.key)));
    // The key has no entry in the access tables, so its own code, reversed and in hex, is expected
    // as the holder's name.
    const QString text = QString::fromLatin1(reverseKeyCode(key.key).toHex());
    rig->site.queueEvent(1, key);
    hubrig::Reader r(all->waitFor(12, 8000));
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(r.take<qint8>(), qint8(1));
    // The push carries the table's stamp before and after the change; the second must equal the
    // stamp the server's table reports now.
    const qint64 before = r.take<qint64>();
    const qint64 after = r.take<qint64>();
    const qint16 number = r.take<qint16>();
    QCOMPARE(r.take<QString>(), text);
    qint64 tableStamp = 0;
    const QMap<quint16, QString> table = rig->pku(1)->events.tNameTable(nullptr, &tableStamp);
    QCOMPARE(table.value(quint16(number)), text);
    QCOMPARE(after, tableStamp);
    QVERIFY(after > before);
}

QTEST_GUILESS_MAIN(TestHubJournal)
#include "tst_hubjournal.moc"
