/*
 * Drives a ZuvivCSKD client through a real local or TCP socket against FakeCanalPeer, which
 * answers from emulated controllers. init() builds a new peer and client and turns the client's
 * signals into lines of one event log; start() then chooses the socket, registers the client on
 * canal 3 and waits for the link. Jobs are begun by setting the client's queue fields and calling
 * its job method, after which answers from the peer move the job on until it reports a stop. The
 * tests compare the order of events with the payloads the peer received.
 */
#include "keytool/device/canallocalsocket.h"
#include "keytool/device/canaltcpsocket.h"
#include "keytool/device/zuvivcskd.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/fakecanalpeer.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The key service client over real canal sockets against the fake peer serving emulated
// С2000-2 controllers.
class TestZuvivCSKD : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<FakeCanalPeer> peer;
    std::unique_ptr<CanalClientSocket> socket;
    std::unique_ptr<ZuvivCSKD> client;
    // One list for all job signals, so that the order between different signals can be compared
    // and not just their number.
    QStringList events;
    // Link changes are kept apart from the job events, as pairs of up or down and the text that
    // came with them.
    QList<QPair<QString, QString>> states;

    // Call it after the peer is set up, since requests may follow as soon as the link is up. A
    // password matters only over TCP.
    void start(bool tcp, const QByteArray &password = {})
    {
        // Must be set before the connection is made: a local client counts as authorised at once,
        // while a TCP client sends its password first.
        client->isLocal = !tcp;
        client->password = password;
        if (tcp) {
            // The plain pointer is kept just long enough to set fields the base class lacks;
            // socket then owns the object.
            auto *s = new CanalTcpSocket;
            QVERIFY(peer->listenTcp());
            s->host = QHostAddress::LocalHost;
            s->port = peer->tcpPort();
            socket.reset(s);
        } else {
            auto *s = new CanalLocalSocket;
            QVERIFY(peer->listenLocal("keyservice"));
            s->serverName = "keyservice";
            socket.reset(s);
        }
        // Registering comes before connecting, so the client's link is already known on canal 3
        // when the connection comes up.
        socket->slotReg(&client->link, 3);
        socket->reconnect();
        QTRY_VERIFY(client->linked);
    }

    // The payloads the peer got on canal 3, as hex.
    QStringList requests() const
    {
        // The first byte is the request type: "0801" is type 8, a read, for controller 1, and "04"
        // is the end of a job.
        QStringList out;
        for (const FakeCanalPeer::Frame &f : peer->framesOn(3))
            out.append(QString::fromLatin1(f.payload.toHex()));
        return out;
    }

    // Makes the same keys for the same arguments. Types alternate between 3 and 0, levels run from
    // 0 to 3, and each fifth key has validity dates while the others keep null ones, so both forms
    // of a date are covered.
    static QList<EmuKey> keys(int n, int seed = 0)
    {
        QList<EmuKey> out;
        for (int i = 0; i < n; ++i) {
            EmuKey k;
            // The leading 1 keeps the number at 16 hex digits, which is 8 bytes. Seed 1 with i = 2
            // adds 100002, giving 10000000000186a2. Seeds lie 100000 apart, so sets with different
            // seeds share no code while n stays below that.
            k.code = QByteArray::fromHex(
                QByteArray::number(0x1000000000000000LL + seed * 100000 + i, 16));
            k.type = quint8(i % 3 == 0 ? 3 : 0);
            k.level = quint8(i % 4);
            if (i % 5 == 0) {
                k.validFrom = QDate(2026, 1, 1 + i % 20);
                k.validTo = QDate(2027, 6, 1 + i % 20);
            }
            out.append(k);
        }
        return out;
    }

    // The bytes signalKeys should carry for these keys. The five lists run in parallel, so an
    // entry must be added to each of them for every key.
    static QByteArray keySetOf(const QList<EmuKey> &list)
    {
        KeySetBlock block;
        for (const EmuKey &k : list) {
            block.codes.append(k.code);
            block.types.append(qint8(k.type));
            block.levels.append(qint8(k.level));
            block.validFrom.append(k.validFrom);
            block.validTo.append(k.validTo);
        }
        return block.toBytes();
    }

    // Builds an answer as the server would send it: the type byte, then the items in QDataStream
    // form, where a byte array is preceded by its length.
    static QByteArray payload(quint8 type, const std::function<void(QDataStream &)> &items = {})
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << type;
        if (items)
            items(s);
        return out;
    }

    // Stands in for the owner of the client, which checks the link and the authorisation and marks
    // the client busy before a job. The addresses are then asked one after another.
    void startRead(const QList<quint8> &addresses)
    {
        QVERIFY(client->linked && client->authorised && !client->busy);
        client->busy = true;
        client->readQueue = addresses;
        client->readKeys();
    }

    // As above for writing. The block list may be empty, in which case the job ends at once.
    void startWrite(const QList<quint8> &addresses, const QList<QByteArray> &blocks)
    {
        client->busy = true;
        client->writeAddresses = addresses;
        client->writeBlocks = blocks;
        client->writeKeys();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
    }

    // A new set of objects for each data row. The logs are emptied before the signals are
    // connected, so they start with this row's events.
    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        peer = std::make_unique<FakeCanalPeer>();
        client = std::make_unique<ZuvivCSKD>();
        events.clear();
        states.clear();
        ZuvivCSKD *c = client.get();
        connect(c, &ZuvivCSKD::changeConnectionState, this, [this](bool up, const QString &info) {
            states.append({up ? "up" : "down", info});
        });
        connect(c, &ZuvivCSKD::signalProgtess1, this,
                [this](signed char n) { events << QString("p1 %1").arg(n); });
        connect(c, &ZuvivCSKD::signalProgtess2, this,
                [this](signed char n) { events << QString("p2 %1").arg(n); });
        connect(c, &ZuvivCSKD::signalError, this,
                [this](const QString &s) { events << "error " + s; });
        connect(c, &ZuvivCSKD::signalStop, this, [this] { events << "stop"; });
        connect(c, &ZuvivCSKD::signalFoundDev, this, [this](uchar a, uchar t, ushort v) {
            events << QString("found %1 %2 %3").arg(a).arg(t).arg(v);
        });
        connect(c, &ZuvivCSKD::signalKeys, this,
                [this](uchar a, const QByteArray &) { events << QString("keys %1").arg(a); });
        connect(c, &ZuvivCSKD::signalKeysProgrammed, this,
                [this](uchar a) { events << QString("programmed %1").arg(a); });
    }

    // The socket goes first, because it was given the address of the client's link and must not
    // outlive the client.
    void cleanup()
    {
        socket.reset();
        client.reset();
        peer.reset();
        folder.reset();
    }

    void localLinkIsAuthorisedAtOnce()
    {
        start(false);
        QVERIFY(client->authorised);
        QCOMPARE(states, (QList<QPair<QString, QString>>{{"up", ""}}));
        // Gives an unwanted request time to reach the peer; checking at once would pass even if
        // one were on its way.
        QTest::qWait(50);
        QVERIFY(requests().isEmpty()); // no skdAuth
    }

    void tcpAuthorisation_data()
    {
        QTest::addColumn<QByteArray>("password");
        // Zero lets the peer judge the password itself; another number makes it refuse for that
        // reason, even when the password is right.
        QTest::addColumn<int>("forced");
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<QString>("text");
        QTest::newRow("accepted") << QByteArray("секрет") << 0 << true << "";
        QTest::newRow("wrong password") << QByteArray("wrong") << 0 << false << "Не верный пароль.";
        QTest::newRow("empty password") << QByteArray() << 0 << false << "Не верный пароль.";
        QTest::newRow("authorisation needed")
            << QByteArray("секрет") << 2 << false << "Требуется авторизация.";
        QTest::newRow("another application")
            << QByteArray("секрет") << 3 << false
            << "К серверу можно подключиться только одним приложением.";
    }

    // Two link states are expected in each case: first waiting for authorisation, then the
    // outcome, with an empty text on success. A refusal leaves the link up.
    void tcpAuthorisation()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, forced);
        QFETCH(bool, authorised);
        QFETCH(QString, text);
        peer->password = QByteArray("секрет");
        peer->forcedRefusal = forced;
        peer->devices.insert(5, FakeCanalPeer::controller(5, keys(2)));
        start(true, password);
        QTRY_COMPARE(states.size(), 2);
        QCOMPARE(states.at(0), (QPair<QString, QString>{"up", "Ожидается авторизация."}));
        QCOMPARE(states.at(1), (QPair<QString, QString>{"up", text}));
        QCOMPARE(client->authorised, authorised);
        // The request is type 2 followed by the password with its length in four bytes, so "wrong"
        // goes out as 02 00000005 77726f6e67.
        QByteArray expected;
        QDataStream(&expected, QIODevice::WriteOnly) << quint8(2) << password;
        QCOMPARE(peer->framesOn(3).at(0).payload, expected);
        if (authorised)
            return;
        // Every job is refused now, as the owner starts it.
        for (int job = 0; job < 3; ++job) {
            // The condition an owner tests before a job. When it doesn't hold, the owner reports
            // through errorNoConnection(), which must give an error and a stop each time.
            QVERIFY(!(client->linked && client->authorised));
            client->errorNoConnection();
        }
        QCOMPARE(events,
                 QStringList({"error Нет связи с сервером.", "stop", "error Нет связи с сервером.",
                              "stop", "error Нет связи с сервером.", "stop"}));
    }

    // The second controller has no keys, yet it must still deliver a key set and the read must go
    // on to the third.
    void readsThreeControllers()
    {
        const QList<EmuKey> k1 = keys(3, 1), k2 = keys(0, 2), k3 = keys(5, 3);
        peer->devices.insert(1, FakeCanalPeer::controller(1, k1));
        peer->devices.insert(2, FakeCanalPeer::controller(2, k2));
        peer->devices.insert(3, FakeCanalPeer::controller(3, k3));
        // One progress answer for each controller, which is the "p2 50" between "p2 0" and the
        // keys.
        peer->progressAnswers = 1;
        start(false);
        // The event log keeps only the address, so the key bytes are taken from this spy.
        QSignalSpy keysSpy(client.get(), &ZuvivCSKD::signalKeys);
        startRead({1, 2, 3});
        QTRY_VERIFY(events.contains("stop"));
        // Leaves time for the closing request to arrive, and for any event after the stop to show
        // itself.
        QTest::qWait(50);
        QCOMPARE(events, QStringList({"p2 0", "p2 50", "keys 1", "p2 0", "p2 50", "keys 2", "p2 0",
                                      "p2 50", "keys 3", "stop"}));
        QCOMPARE(requests(), QStringList({"0801", "0802", "0803", "04"}));
        QCOMPARE(keysSpy.count(), 3);
        QCOMPARE(keysSpy.at(0).at(1).toByteArray(), keySetOf(k1));
        QCOMPARE(keysSpy.at(1).at(1).toByteArray(), keySetOf(k2));
        QCOMPARE(keysSpy.at(2).at(1).toByteArray(), keySetOf(k3));
        QVERIFY(!client->busy);
    }

    // Checks whole frames. After bf fa comes a length with the low byte first, then the canal and
    // the payload. The length counts the canal byte too: 08 05 is two bytes, so the length is 3.
    void requestsOnTheWire()
    {
        peer->devices.insert(5, FakeCanalPeer::controller(5, keys(1)));
        start(false);
        startRead({5});
        QTRY_VERIFY(events.contains("stop"));
        QVERIFY(peer->rawReceived.toHex(' ').contains("bf fa 03 00 00 00 03 08 05"));
        client->busy = true;
        client->sendRequest(ZuvivCSKD::skdFindDev);
        // The read above already gave one stop, so the search is over at the second.
        QTRY_COMPARE(events.count("stop"), 2);
        // The search request is the single byte 05, so with the canal byte the length is 2.
        QVERIFY(peer->rawReceived.toHex(' ').endsWith("bf fa 02 00 00 00 03 05"));
    }

    // Two controllers are found, so progress goes 50 and then 100, each time after the controller
    // it belongs to. The peer ends the search itself.
    void searchesControllers()
    {
        peer->devices.insert(4, FakeCanalPeer::controller(4));
        peer->devices.insert(9, FakeCanalPeer::controller(9, {}, 120));
        start(false);
        client->busy = true;
        client->sendRequest(ZuvivCSKD::skdFindDev);
        QTRY_VERIFY(events.contains("stop"));
        QCOMPARE(events,
                 QStringList({"found 4 16 102", "p1 50", "found 9 16 120", "p1 100", "stop"}));
    }

    void foundDeviceThenProgress()
    {
        start(false);
        // Type 06, then 28 for 40 percent, 05 for the address, 10 for device type 16 and 0066 for
        // version 102. The percentage comes first in the bytes, but the found device must be
        // reported first.
        peer->sendFrame(3, QByteArray::fromHex("0628051000"
                                               "66"));
        QTRY_COMPARE(events, QStringList({"found 5 16 102", "p1 40"}));
    }

    // The block must reach the server unchanged and alter only the records it names.
    void writesBlockByteIdentical()
    {
        const QList<EmuKey> before = keys(4, 7);
        peer->devices.insert(6, FakeCanalPeer::controller(6, before));
        start(false);
        KeyWriteBlock block;
        block.oldCount = 4;
        block.newCount = 5;
        const QList<EmuKey> changes = keys(2, 8);
        // Positions count from 0 and controller records from 1. Position 1 replaces record 2, and
        // position 4 lies just past the four old keys, so it adds record 5.
        block.positions = {1, 4};
        for (const EmuKey &k : changes) {
            block.codes.append(k.code);
            block.types.append(qint8(0x23)); // blocked master
            block.levels.append(qint8(2));
            block.validFrom.append(QDate(2026, 3, 4));
            block.validTo.append(QDate(2026, 12, 31));
        }
        const QByteArray bytes = block.toBytes();
        startWrite({6}, {bytes});
        QTRY_VERIFY(events.contains("stop"));
        QCOMPARE(events.first(), QString("p2 0"));
        QVERIFY(events.contains("programmed 6"));
        QVERIFY(!events.join(',').contains("error"));
        QByteArray sent;
        // The payload is type 10, the address, and the block as a byte array with its length, read
        // back here in the same order.
        QDataStream in(peer->framesOn(3).at(0).payload);
        quint8 type = 0, address = 0;
        in >> type >> address >> sent;
        QCOMPARE(type, quint8(10));
        QCOMPARE(address, quint8(6));
        QCOMPARE(sent, bytes);
        // "04" is written as the job stops: the peer may read it a moment later
        QTRY_COMPARE(requests().constLast(), QString("04"));
        const EmuDevice &d = peer->devices[6];
        QCOMPARE(d.keyCount, quint16(5));
        const QByteArray record = d.keyRecords.value(5);
        // In a controller record byte 8 holds the type and byte 9 the level.
        QCOMPARE(quint8(record.at(8)), quint8(0x23));
        QCOMPARE(quint8(record.at(9)), quint8(2));
        QCOMPARE(EmuKey::fromRecord(d.keyRecords.value(2)).code, changes.at(0).code);
        // Record 1 isn't named in the block and must keep its old bytes.
        QCOMPARE(d.keyRecords.value(1), before.at(0).toRecord());
    }

    void emptyBlockQueueEndsAtOnce()
    {
        start(false);
        startWrite({6, 7}, {});
        // Compared without waiting: the stop is reported inside the call that starts the job. Only
        // the "04" has to travel to the peer.
        QCOMPARE(events, QStringList{"stop"});
        QTRY_COMPARE(requests(), QStringList{"04"});
        QVERIFY(!client->busy);
    }

    void errorWithoutStopLetsReadGoOn()
    {
        peer->devices.insert(1, FakeCanalPeer::controller(1, keys(2)));
        peer->progressAnswers = 0;
        // The entry holds the request type it answers, the text, and whether the job is to stop.
        // With false the error is only reported and the keys still follow.
        peer->errors.append({8, "Предупреждение.", false});
        start(false);
        startRead({1});
        QTRY_VERIFY(events.contains("stop"));
        QCOMPARE(events, QStringList({"p2 0", "error Предупреждение.", "keys 1", "stop"}));
    }

    // The server's error ends the whole job: controller 2 is never asked, and no "04" goes out,
    // unlike when the client itself ends a job.
    void errorWithStopEndsJob()
    {
        peer->devices.insert(1, FakeCanalPeer::controller(1, keys(2)));
        peer->errors.append({8, "Ошибка прибора.", true});
        start(false);
        startRead({1, 2});
        QTRY_VERIFY(events.contains("stop"));
        QTest::qWait(50);
        QCOMPARE(events, QStringList({"p2 0", "error Ошибка прибора.", "stop"}));
        QCOMPARE(requests(), QStringList{"0801"});
    }

    void linkLostDuringWrite()
    {
        peer->devices.insert(6, FakeCanalPeer::controller(6, keys(1)));
        // The peer drops the connection on the write request, type 10, so the loss falls in the
        // middle of the job.
        peer->dropOnRequest = 10;
        start(false);
        KeyWriteBlock block;
        block.oldCount = 1;
        block.newCount = 1;
        startWrite({6}, {block.toBytes()});
        QTRY_VERIFY(events.contains("stop"));
        QTRY_COMPARE(states.last().first, QString("down"));
        // The loss must end the job with exactly one stop and no error text, since the link change
        // already tells the owner. Both flags must be cleared, or the client would look busy after
        // reconnecting.
        QCOMPARE(events.count("stop"), 1);
        QVERIFY(!events.join(',').contains("error"));
        QVERIFY(!client->linked && !client->busy);
    }

    void damagedKeySetEndsJob_data()
    {
        QTest::addColumn<QByteArray>("block");
        KeySetBlock unequal;
        unequal.codes = {QByteArray(8, 1), QByteArray(8, 2)};
        // One type for two codes, while the other lists have two entries.
        unequal.types = {0};
        unequal.levels = {0, 0};
        unequal.validFrom = {QDate(), QDate()};
        unequal.validTo = {QDate(), QDate()};
        KeySetBlock shortCode;
        // A code of 5 bytes where 8 are needed.
        shortCode.codes = {QByteArray(5, 1)};
        shortCode.types = {0};
        shortCode.levels = {0};
        shortCode.validFrom = {QDate()};
        shortCode.validTo = {QDate()};
        QTest::newRow("unequal lists") << unequal.toBytes();
        QTest::newRow("short code") << shortCode.toBytes();
        QTest::newRow("truncated") << keySetOf(keys(3)).left(30);
        // A count of 2147483647 with nothing behind it; it must be rejected for lack of data.
        QTest::newRow("huge count") << QByteArray::fromHex("7fffffff");
    }

    void damagedKeySetEndsJob()
    {
        QFETCH(QByteArray, block);
        // The peer is kept from answering, so the damaged answer sent below is the only one the
        // client gets.
        peer->silent = true;
        start(false);
        startRead({1, 2});
        // The answer is sent only after the request has arrived, so that it falls within a running
        // read.
        QTRY_COMPARE(requests(), QStringList{"0801"});
        peer->sendFrame(3, payload(9, [&](QDataStream &s) { s << quint8(1) << block; }));
        QTRY_VERIFY(events.contains("stop"));
        QCOMPARE(events, QStringList({"p2 0", "error Неверный формат ответа сервера.", "stop"}));
        // Here the client ends the job itself, so it tells the server with "04" and doesn't ask
        // controller 2.
        QTRY_COMPARE(requests(), QStringList({"0801", "04"}));
    }

    // Fields missing from an answer read as empty or zero and don't discard the answer. "0101" is
    // an error with the stop flag set and no text, so an empty error and a stop are expected; "07"
    // without its percentage counts as 0. Unknown types and empty payloads give no event.
    void shortAnswersReadWhatIsThere_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("error without text")
            << QByteArray::fromHex("0101") << QStringList({"error ", "stop"});
        QTest::newRow("error with a huge text length")
            << QByteArray::fromHex("01017ffffff0") << QStringList({"error ", "stop"});
        QTest::newRow("stop while idle") << QByteArray::fromHex("04") << QStringList{"stop"};
        QTest::newRow("progress without percent")
            << QByteArray::fromHex("07") << QStringList{"p2 0"};
        QTest::newRow("unknown type") << QByteArray::fromHex("0c01") << QStringList{};
        QTest::newRow("empty payload") << QByteArray() << QStringList{};
    }

    void shortAnswersReadWhatIsThere()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, expected);
        start(false);
        peer->sendFrame(3, answer);
        // Type 7 with 0x64, or 100 percent. Frames arrive in order, so once this event is seen the
        // answer before it has been handled. Without it, the rows that expect no event would pass
        // before anything had arrived.
        peer->sendFrame(3, QByteArray::fromHex("0764")); // a marker that all came through
        expected.append("p2 100");
        QTRY_COMPARE(events, expected);
    }

    // A full round trip at 4096 keys: what is read from controller 10 is written to the empty
    // controller 11, and the records must match.
    void controllerOf4096Keys()
    {
        const QList<EmuKey> all = keys(4096, 9);
        peer->devices.insert(10, FakeCanalPeer::controller(10, all));
        peer->devices.insert(11, FakeCanalPeer::controller(11));
        start(false);
        QSignalSpy keysSpy(client.get(), &ZuvivCSKD::signalKeys);
        startRead({10});
        QTRY_VERIFY(events.contains("stop"));
        QCOMPARE(keysSpy.count(), 1);
        KeySetBlock read;
        QVERIFY(KeySetBlock::fromBytes(keysSpy.at(0).at(1).toByteArray(), &read));
        QCOMPARE(read.count(), 4096);
        QCOMPARE(keysSpy.at(0).at(1).toByteArray(), keySetOf(all));

        // The same keys into an empty controller.
        KeyWriteBlock block;
        block.oldCount = 0;
        block.newCount = 4096;
        for (int i = 0; i < 4096; ++i) {
            // Positions run from 0 to 4095 and fill records 1 to 4096. All are new, since the old
            // count is 0.
            block.positions.append(quint16(i));
            block.codes.append(read.codes.at(i));
            block.types.append(read.types.at(i));
            block.levels.append(read.levels.at(i));
            block.validFrom.append(read.validFrom.at(i));
            block.validTo.append(read.validTo.at(i));
        }
        // The log still holds the stop of the read, which would end the wait for the write at
        // once.
        events.clear();
        startWrite({11}, {block.toBytes()});
        QTRY_VERIFY(events.contains("stop"));
        QVERIFY(events.contains("programmed 11"));
        QCOMPARE(peer->devices[11].keyCount, quint16(4096));
        for (quint16 i = 1; i <= 4096; ++i)
            QCOMPARE(peer->devices[11].keyRecords.value(i), peer->devices[10].keyRecords.value(i));
    }
};

// No window system is needed; the core application's event loop is enough for sockets and signals.
QTEST_GUILESS_MAIN(TestZuvivCSKD)
#include "tst_zuvivcskd.moc"
