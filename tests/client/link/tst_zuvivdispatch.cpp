/*
 * Feeds server messages straight into a ZuvivClient and checks two results: the state they leave
 * in the console registry and its journals, and the requests that come back to a ScriptedPeer.
 * init() builds a fresh program folder, registry, peer and client for each test and logs the
 * client in; cacheConsole() then gives it a console to work on. exchange() hands over one message,
 * sends a sentinel behind it and returns the requests that arrived ahead of the sentinel. Damaged
 * and foreign messages are judged by comparing snapshot() taken before and after. The raw pointers
 * between these objects fix the order in which cleanup() destroys them.
 */
#include "../support/scriptedpeer.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "registrytesthelpers.h"
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"
#include "tests/support/servermessagewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

using W = ServerMessageWriter;

namespace {

constexpr quint8 server = 2;
constexpr qint64 stamp = 1700000000000;
// Request code that marks the end of a message's own requests in exchange(). It must differ from
// every code a test expects back, or the list would be cut short there.
constexpr quint8 sentinel = 99;

// The registry key: server number in the high byte, console in the low one. Console 1 of server 2
// gives 2 * 256 + 1 = 513, so the consoles of one server have neighbouring keys in console order.
ushort keyOf(quint8 console)
{
    return ushort(server * 256 + console);
}

QByteArray proofOf(qint32 challenge, const QByteArray &digest)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(challenge, bytes.data());
    return QCryptographicHash::hash(bytes + digest, QCryptographicHash::Sha1);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison of two
// results does not tell a missing file from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The configuration reply as the server writes it: stamp, format number, record.
QByteArray configReply(quint8 console, qint8 part, qint64 configStamp, const PkuConfig &record)
{
    // Header of 12 bytes: code 1, console 1, part 1, stamp 8, format number 1. The record must
    // follow in the stream version set below, which is the same number 12.
    QByteArray out = W::message(14, qint8(console), part, configStamp, qint8(12));
    // Append makes the record start behind the header. With WriteOnly alone the stream would write
    // from byte 0, over the header.
    QDataStream stream(&out, QIODevice::WriteOnly | QIODevice::Append);
    stream.setVersion(12);
    PkuConfig::write(stream, record);
    return out;
}

// A 32-bit count no message can hold, at the given offset of a valid message.
QByteArray withHugeCount(QByteArray message, int offset)
{
    // Big-endian, as QDataStream writes its counts by default. The four bytes from offset on must
    // lie inside the message, since nothing checks it here. The message is taken by value, so the
    // caller's copy stays intact and can serve for further rows.
    qToBigEndian<quint32>(0x7FFFFFF0u, message.data() + offset);
    return message;
}

// n records of 18 bytes, the size of one event record. Record i is filled with i + 1, so
// eventRecords(3) gives blocks of 1s, 2s and 3s that can be told apart.
QList<QByteArray> eventRecords(int n)
{
    QList<QByteArray> out;
    for (int i = 0; i < n; ++i)
        out << QByteArray(18, char(i + 1));
    return out;
}

QMap<quint16, quint8> zoneMap()
{
    return {{257, 3}, {258, 4}};
}

} // namespace

// The dispatcher of server messages, offline: a scripted server takes the requests, the
// messages go straight into the link's slot.
class TestZuvivDispatch : public QObject
{
    Q_OBJECT

private:
    // Declared in the order of dependence: the registry holds raw pointers to cEvents and cAlarms,
    // the client one to the registry. Whoever adds a member here must also place it in init() and
    // cleanup().
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivCEvents> cEvents;
    std::unique_ptr<ZuvivCAlarms> cAlarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<ZuvivClient> client;

    // Plays the server's side of the login step by step: code 1 is answered with the challenge,
    // code 3 with the acceptance, code 5 with the version. Each answer goes out only after its
    // request has arrived. A step that takes longer than 5 seconds ends the login with false,
    // which fails init().
    bool logIn()
    {
        client->lanReadyDelayMs = 0;
        client->link.retryMs = 100;
        // Far beyond the length of a test, so that frames sent on a timer do not turn up among the
        // requests exchange() collects.
        client->link.setTimers(600000, 600000);
        // Twenty bytes, the length of a SHA-1 digest. The content does not matter: the login here
        // waits for a frame with code 3 and does not look at the proof in it.
        client->serverPassword = QByteArray(20, 'p');
        client->link.address = QHostAddress::LocalHost;
        client->link.port = peer->port();
        client->link.reConnect();
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(1).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::challenge(7), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(3).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::loggedIn(), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(5).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::version(525)));
        // Being connected is not enough. The request with code 39 follows the login, and if it
        // were still under way when a test began, it would be counted as an answer to the first
        // message.
        return QTest::qWaitFor([&] { return client->isConnected(); }, 5000) &&
               QTest::qWaitFor([&] { return peer->framesWithCode(39).size() == 1; }, 5000);
    }

    // Hands the message to the dispatcher; the requests it sent, in order.
    QList<QByteArray> exchange(const QByteArray &message)
    {
        // Both counts must be taken before the message is handed over, since the peer keeps the
        // frames of the whole test, the login and earlier sentinels included.
        const qsizetype before = peer->frames.size();
        const qsizetype sentinels = peer->framesWithCode(sentinel).size();
        client->readyRead(message);
        // The link keeps the order of frames, so once the sentinel has arrived, every request sent
        // during readyRead() has arrived too. This spares a fixed waiting time and also proves
        // that nothing was sent when the result is empty.
        client->sendCode(sentinel);
        // On a time-out the result is a text no test expects, so the comparison fails instead of
        // passing for "no requests".
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(sentinel).size() == sentinels + 1; },
                             5000))
            return {QByteArray("no sentinel")};
        QList<QByteArray> out;
        for (qsizetype i = before; i < peer->frames.size(); ++i) {
            const QByteArray body = peer->frames.at(i).body;
            // What lies behind the sentinel was sent in a later turn of the event loop, by a timer
            // for instance, and is no direct answer to this message.
            if (!body.isEmpty() && quint8(body.at(0)) == sentinel)
                break;
            if (!body.isEmpty())
                out << body;
        }
        return out;
    }

    // Reads byte 0 of each request without a check. That holds for the results of exchange() and
    // burst(), which contain no empty bodies.
    static QList<quint8> codesOf(const QList<QByteArray> &requests)
    {
        QList<quint8> out;
        for (const QByteArray &r : requests)
            out << quint8(r.at(0));
        return out;
    }

    // The requests that bring a console's live state, in the exact order the client sends them,
    // since the tests compare whole lists. Ten requests of two bytes, code and console; a virtual
    // port adds an eleventh, 55 with the console and a 1. A change in the client's order must be
    // repeated here.
    static QList<QByteArray> burst(quint8 console, bool virtualPort)
    {
        QList<QByteArray> out;
        for (quint8 code : {9, 21, 25, 29, 37, 33, 63, 67, 58, 53})
            out << (QByteArray(1, char(code)) + char(console));
        if (virtualPort)
            out << (QByteArray(1, char(55)) + char(console) + char(1));
        return out;
    }

    // Puts a console into the registry by way of its cache file, as at a program start, then
    // announces it with a console list. The stamp in the file and the stamp in the list are the
    // same, so the client asks for state and not for the configuration. A QVERIFY that fails here
    // leaves only this helper; the calling test runs on with the failure recorded.
    void cacheConsole(quint8 console, quint8 portType = 0, qint64 configStamp = stamp,
                      bool announce = true)
    {
        ConsoleFixture f = registrytest::consoleFixture(server, console);
        f.config.portType = portType;
        QVERIFY(savePkuCache(f.config, pkuCachePath(server, console), configStamp));
        registry->loadPKU(keyOf(console));
        QVERIFY(registry->getPKU(server, console));
        // Tests that examine the console list itself stop here, so that the list they send is the
        // first one the client sees.
        if (!announce)
            return;
        // As after a login: the list puts the console on this link.
        listed.insert(console, configStamp);
        // The list names all consoles cached so far and not just the new one: a console missing
        // from a list is removed from the registry together with its file.
        exchange(W::consoleList(listed));
    }

    // Consoles announced so far in this test with their stamps. It grows with each cacheConsole()
    // call and is emptied in cleanup().
    QMap<quint8, qint64> listed;

    // What a damaged message must leave as it was.
    QByteArray snapshot(quint8 console)
    {
        // Everything goes into one byte array, so a single comparison covers registry keys, cache
        // file, live states and both journals. For a console the registry does not hold, only the
        // keys and the file are in it. State added to ZuvivPKU must be added here too, or the
        // tests for damaged messages will not notice its loss.
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        // A copy that an earlier message handed to the cache writer is on disk first.
        ZuvivCPKU::waitForCacheWrites();
        // The keys of the whole registry are included, so a console created or removed by a bad
        // message shows even when the one examined is unchanged.
        s << registry->mapPKU.keys() << fileBytes(pkuCachePath(server, console));
        if (ZuvivPKU *pku = registry->getPKU(server, console)) {
            s << pku->zoneStates << pku->relayStates << pku->readerStates << pku->exitStates
              << pku->deviceSupply << pku->liveDeviceTypes << pku->notes << pku->infoText
              << pku->holderReaders << pku->holderZones << pku->events.getCount()
              << pku->alarms.getCount() << pku->events.tableName() << pku->configStamp
              << pku->adc.historyCount(257) << pku->events.serverPosition();
        }
        return out;
    }

private slots:
    void initTestCase() { bindata::initTypeVersions(); }

    // The program folder is set first, so that the cache paths lead into the temporary directory.
    // The peer must exist before logIn() asks for its port. When a check fails here, Qt Test skips
    // the test function.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        cEvents = std::make_unique<ZuvivCEvents>();
        cAlarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(cEvents.get(), cAlarms.get());
        peer = std::make_unique<ScriptedPeer>();
        client = std::make_unique<ZuvivClient>();
        client->setup(server, "Сервер", registry.get(), nullptr);
        // exchange() reads what a message sent in its own turn: a list is taken whole here
        // however slow the machine (consoleListIsTakenInTurns takes it in turns).
        client->consoleListBudgetMs = 600000;
        QVERIFY(logIn());
    }

    // The reverse of init(): the client goes before the registry it points to, the registry before
    // the two journal collections, and the folder last, when nobody has files in it any more.
    void cleanup()
    {
        client.reset();
        peer.reset();
        registry.reset();
        cAlarms.reset();
        cEvents.reset();
        dir.reset();
        listed.clear();
    }

    // The stamp in the list is compared with the stamp of the cached copy. Equal stamps ask for
    // the live state; a different stamp or a missing copy asks for the configuration with code 13,
    // console 1, part 0. The byte arrays are given their length of 3, because the last byte is a
    // zero that would end a plain C string early.
    void consoleListAsksForWhatIsStale_data()
    {
        QTest::addColumn<quint8>("portType");
        QTest::addColumn<qint64>("listed");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("equal stamp: state burst") << quint8(0) << stamp << true << burst(1, false);
        QTest::newRow("virtual port: burst ends with information")
            << quint8(7) << stamp << true << burst(1, true);
        QTest::newRow("other stamp: configuration")
            << quint8(0) << stamp + 1 << true << QList<QByteArray>{QByteArray("\x0d\x01\x00", 3)};
        QTest::newRow("new console: configuration")
            << quint8(0) << stamp << false << QList<QByteArray>{QByteArray("\x0d\x01\x00", 3)};
    }

    void consoleListAsksForWhatIsStale()
    {
        QFETCH(quint8, portType);
        // This local hides the member of the same name. The member stays empty here, as
        // cacheConsole() is called without announcing.
        QFETCH(qint64, listed);
        QFETCH(bool, cached);
        QFETCH(QList<QByteArray>, expected);
        if (cached)
            cacheConsole(1, portType, stamp, false);
        QSignalSpy rs(client.get(), &ZuvivClient::signalUpdateRS);
        const QMap<quint8, qint64> list{{1, listed}};
        QCOMPARE(exchange(W::consoleList(list)), expected);
        // One byte per console of the last list, the console number itself.
        QCOMPARE(client->listPKU, QByteArray(1, '\x01'));
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QVERIFY(pku);
        // The cast gives both sides the same pointer type, which QCOMPARE needs. The list must tie
        // the console to this link, also when the console was in the registry before it came.
        QCOMPARE(pku->client, static_cast<ZuvivClientA *>(client.get()));
        QCOMPARE(rs.size(), 1);
        QCOMPARE(rs.at(0).at(0).value<ushort>(), keyOf(1));
    }

    // Consoles 1 and 3 are cached, the list names 0 and 3. Console 1 has to vanish from registry
    // and disk, 3 gets its state burst, and 0 is passed over: it gets neither a registry entry nor
    // a place in listPKU.
    void consoleListRemovesMissingConsolesFirst()
    {
        cacheConsole(1, 0, stamp, false);
        cacheConsole(3, 0, stamp, false);
        const QString gone = pkuCachePath(server, 1);
        QVERIFY(QFile::exists(gone));
        bool removedFirst = false;
        // Looks at the registry and the disk at the moment the signal is emitted. Receivers of
        // signalUpdateRS read the registry, so the removal must be complete by then. Each emission
        // overwrites the flag, so the last one decides.
        connect(client.get(), &ZuvivClient::signalUpdateRS, this,
                [&] { removedFirst = !registry->getPKU(server, 1) && !QFile::exists(gone); });
        const QMap<quint8, qint64> list{{0, stamp}, {3, stamp}};
        QCOMPARE(codesOf(exchange(W::consoleList(list))), codesOf(burst(3, false)));
        QVERIFY(removedFirst);
        QVERIFY(!registry->getPKU(server, 0));
        QVERIFY(registry->getPKU(server, 3));
        QCOMPARE(client->listPKU, QByteArray(1, '\x03'));
    }

    // A large list is taken a console per turn here (no time budget), in order; a list that
    // comes before the last one is done replaces what it had still to do.
    void consoleListIsTakenInTurns()
    {
        // Undoes the large budget from init(), under which the whole list would be finished inside
        // readyRead().
        client->consoleListBudgetMs = 0;
        QMap<quint8, qint64> large;
        for (int console = 1; console <= 40; ++console)
            large.insert(quint8(console), stamp);
        client->readyRead(W::consoleList(large));
        // The list of numbers is complete at once, but only the first console has been taken: the
        // other 39 wait for the event loop, which has not run since readyRead() returned.
        QCOMPARE(client->listPKU.size(), 40);
        QCOMPARE(registry->mapPKU.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(registry->mapPKU.size(), 40, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(peer->framesWithCode(13).size(), 40, 5000);
        const auto asked = peer->framesWithCode(13);
        // None of the 40 is cached, so each gets one configuration request: 13, console number,
        // part 0. Comparing by index also proves the ascending order.
        for (int i = 0; i < 40; ++i)
            QCOMPARE(asked.at(i).body, QByteArray("\x0d", 1) + char(i + 1) + char(0));

        const QMap<quint8, qint64> other{{50, stamp}, {51, stamp}};
        // Two lists without a turn of the event loop between them. The second must discard the
        // waiting rest of the first and also remove the consoles the first brought in, which
        // leaves 2 * 256 + 50 = 562 and 563.
        client->readyRead(W::consoleList(large));
        client->readyRead(W::consoleList(other));
        QTRY_COMPARE_WITH_TIMEOUT(registry->mapPKU.keys(), (QList<ushort>{keyOf(50), keyOf(51)}),
                                  5000);
        // The keys can already be right while turns of the replaced list are still pending. The
        // pause gives those turns time to run, and the second comparison would show a console they
        // brought back.
        QTest::qWait(50);
        QCOMPARE(registry->mapPKU.keys(), (QList<ushort>{keyOf(50), keyOf(51)}));
        QCOMPARE(client->listPKU, QByteArray("\x32\x33"));
    }

    // Ten requests are the state burst of a console without a virtual port. A part above 4 brings
    // none and writes no cache file.
    void configurationReply_data()
    {
        QTest::addColumn<qint8>("part");
        QTest::addColumn<bool>("cacheWritten");
        QTest::addColumn<int>("requests");
        QTest::newRow("configuration of an unknown console") << qint8(0) << true << 10;
        QTest::newRow("part above 4") << qint8(5) << false << 0;
    }

    void configurationReply()
    {
        QFETCH(qint8, part);
        QFETCH(bool, cacheWritten);
        QFETCH(int, requests);
        const ConsoleFixture f = registrytest::consoleFixture(server, 4);
        // The console is not cached beforehand, so the reply itself has to create it. The stamp is
        // moved by 9 to show that configStamp comes from the message.
        const QList<QByteArray> sent = exchange(configReply(4, part, stamp + 9, f.config));
        ZuvivPKU *pku = registry->getPKU(server, 4);
        // Holds in both rows: the console is entered in the registry even when the part is not
        // accepted.
        QVERIFY(pku);
        QCOMPARE(sent.size(), requests);
        // The cache file is written apart from the message's turn. Without this wait the check for
        // the file would depend on timing, in the row that expects none as well.
        ZuvivCPKU::waitForCacheWrites();
        QCOMPARE(QFile::exists(pkuCachePath(server, 4)), cacheWritten);
        if (cacheWritten) {
            QCOMPARE(sent, burst(4, false));
            QCOMPARE(pku->configStamp, stamp + 9);
            QCOMPARE(pku->getPKUDescription(), f.config.pkuDescription);
        }
    }

    // A cached copy that does not load must not pass for the server's current one, or the
    // console would never get its configuration.
    void damagedCachedCopyIsFetchedAgain_data()
    {
        QTest::addColumn<QByteArray>("fileBytes"); // empty: a container around the body below
        QTest::addColumn<QByteArray>("body");
        const QByteArray payload =
            registrytest::consoleFixture(server, 1).configPayload();
        QByteArray eleven = payload;
        // Byte 0 of the payload is the format number, which configReply() sends as 12. With 11 the
        // rest is a whole record that still must not be loaded.
        eleven[0] = 11;
        QTest::newRow("first byte 11") << QByteArray() << eleven;
        QTest::newRow("record cut short") << QByteArray() << payload.left(payload.size() / 2);
        QTest::newRow("format number only") << QByteArray() << payload.left(1);
        QTest::newRow("not a container") << QByteArray("PKU, but no container", 21)
                                         << QByteArray();
    }

    void damagedCachedCopyIsFetchedAgain()
    {
        // The column hides the helper function fileBytes() inside this test. Filled, it is the
        // complete content of the file; empty, the body is wrapped in a regular container.
        QFETCH(QByteArray, fileBytes);
        QFETCH(QByteArray, body);
        const QString path = pkuCachePath(server, 1);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (fileBytes.isEmpty()) {
            // The container carries the very stamp the server will list. Were that stamp kept
            // although the record does not load, the list below would find the copy current and
            // ask only for state.
            QVERIFY(bindata::saveBinFile(path, bindata::TypePkuConfig, body, stamp) > 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(fileBytes), fileBytes.size());
        }
        {
            // Catches critical log lines while the damaged copy is loaded. The braces end that
            // before the exchanges begin.
            registrytest::CriticalLines criticals; // the container reader may name the file
            registry->loadPKU(keyOf(1));
        }
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QVERIFY(pku);
        // Stamp 0 stands for "no usable copy": it differs from the listed stamp and so leads to
        // the configuration request.
        QCOMPARE(pku->configStamp, qint64(0));
        // No journal is opened for a console without a configuration. The reply below opens both,
        // under the key 513.
        QVERIFY(cEvents->keys().isEmpty());

        const QMap<quint8, qint64> list{{1, stamp}};
        QCOMPARE(exchange(W::consoleList(list)),
                 QList<QByteArray>{QByteArray("\x0d\x01\x00", 3)});
        const ConsoleFixture f = registrytest::consoleFixture(server, 1);
        // The reply is taken into the object that already exists: pku was fetched before the
        // exchange and shows the new stamp and description afterwards.
        QCOMPARE(exchange(configReply(1, 0, stamp, f.config)), burst(1, false));
        QCOMPARE(pku->configStamp, stamp);
        QCOMPARE(pku->getPKUDescription(), f.config.pkuDescription);
        QCOMPARE(cEvents->keys(), QList<quint16>({keyOf(1)}));
        QCOMPARE(cAlarms->keys(), QList<quint16>({keyOf(1)}));
        // Now whole, the copy passes at the next list.
        QCOMPARE(exchange(W::consoleList(list)), burst(1, false));
    }

    // Table part 1 goes through the registry into the event journal of the console, together with
    // its stamp. The journal needs that stamp later to judge whether its names are still current.
    void nameTableReplyReachesTheJournals()
    {
        cacheConsole(1);
        const QMap<quint16, QString> users{{1, "Иванов"}, {2, "Петров"}};
        exchange(W::nameTable(1, 1, 555, users));
        QCOMPARE(registry->getPKU(server, 1)->events.tableName(), users);
        QCOMPARE(registry->getPKU(server, 1)->events.tableNameStamp(), qint64(555));
    }

    // The number is the position of the one stamp that differs, -1 for none. Positions 2, 3 and 5
    // ask for configuration parts 1, 2 and 4 with code 13; position 8 asks with code 19, kind 6.
    // The counts request, 15 with the console, comes last in every row, so that the journals go on
    // after the tables.
    void informationStamps_data()
    {
        QTest::addColumn<int>("differing");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray count("\x0f\x01", 2);
        QTest::newRow("all match: only counts") << -1 << QList<QByteArray>{count};
        QTest::newRow("user names") << 2 << QList<QByteArray>{QByteArray("\x0d\x01\x01", 3), count};
        QTest::newRow("operators") << 3 << QList<QByteArray>{QByteArray("\x0d\x01\x02", 3), count};
        QTest::newRow("measures") << 5 << QList<QByteArray>{QByteArray("\x0d\x01\x04", 3), count};
        QTest::newRow("treated marks")
            << 8 << QList<QByteArray>{QByteArray("\x13\x01\x06", 3), count};
    }

    void informationStamps()
    {
        QFETCH(int, differing);
        QFETCH(QList<QByteArray>, expected);
        cacheConsole(1);
        // Nine stamps. The first two belong to the event and alarm journals and stay the same in
        // both replies, so that a request in the second exchange can only come from the changed
        // position.
        QList<qint64> s(9, 0);
        s[0] = 11;
        s[1] = 12;
        // Captures s by reference: the second call builds its message from the changed list. With
        // a copy both replies would be the same.
        auto reply = [&] { return W::stamps(1, s); };
        // The first reply takes the journals' identities; the second compares.
        exchange(reply());
        if (differing >= 0)
            s[differing] = 77;
        QCOMPARE(exchange(reply()), expected);
    }

    // The server holds 3 events and 2 alarms, the cache nothing, so one message leads to two
    // requests with code 19. Their third byte names the journal: 1 for events, 2 for alarms. The
    // block then fills the event journal from index 0 with the server position 3.
    void countsAskForRecords()
    {
        cacheConsole(1);
        const QList<QByteArray> sent = exchange(W::counts(1, 3, 2));
        QCOMPARE(codesOf(sent), (QList<quint8>{19, 19}));
        QCOMPARE(quint8(sent.at(0).at(2)), quint8(1));
        QCOMPARE(quint8(sent.at(1).at(2)), quint8(2));
        exchange(W::eventBlocks(1, 0, eventRecords(3), 3));
        QCOMPARE(registry->getPKU(server, 1)->events.getCount(), quint32(3));
    }

    // An entry names the stamp it follows on. The console's reason stamp is 0 after the stamps
    // reply, so 0 is in step and is applied. The entry with 4 shows that something was missed; it
    // is dropped and the column is requested whole with code 19, kind 4.
    void alarmReasonReplies_data()
    {
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("in step: stored") << qint64(0) << true << QList<QByteArray>{};
        QTest::newRow("out of step: column asked again")
            << qint64(4) << false << QList<QByteArray>{QByteArray("\x13\x01\x04", 3)};
    }

    void alarmReasonReplies()
    {
        QFETCH(qint64, previous);
        QFETCH(bool, applied);
        QFETCH(QList<QByteArray>, expected);
        cacheConsole(1);
        ZuvivPKU *pku = registry->getPKU(server, 1);
        // The order counts: identity first, then the count, then the record. The entry below needs
        // an alarm at index 0 to attach the reason to.
        exchange(W::stamps(1, {11, 12, 0, 0, 0, 0, 0, 0, 0}));
        exchange(W::counts(1, 0, 1));
        exchange(W::alarmBlocks(1, 2, 0, {QByteArray(34, '\x05')}));
        QCOMPARE(pku->alarms.getCount(), quint32(1));
        QSignalSpy changed(client.get(), &ZuvivClient::signalSetAlamsReasonMeasure);
        const QList<QByteArray> sent = exchange(W::alarmEntry(false, 1, previous, 50, 0, 3, 5, 1));
        QCOMPARE(sent, expected);
        QCOMPARE(changed.size(), applied ? 1 : 0);
        QCOMPARE(pku->alarms.hasReason(0), applied);
    }

    // A push for one relay or reader signals only when the stored state changes, and the signal
    // carries its number. A push of the whole map signals even when its content is what was
    // stored, and carries 0 for "all of them".
    void singleRelayAndReaderPushes()
    {
        cacheConsole(1);
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QSignalSpy relays(registry.get(), &ZuvivCPKU::signalUpdateRl);
        QSignalSpy readers(registry.get(), &ZuvivCPKU::signalUpdateRd);
        client->readyRead(W::relayState(1, 513, 2));
        QCOMPARE(relays.size(), 1);
        QCOMPARE(relays.at(0).at(1).value<ushort>(), ushort(513));
        client->readyRead(W::relayState(1, 513, 2));
        QCOMPARE(relays.size(), 1);
        client->readyRead(W::relayState(1, 513, 1));
        QCOMPARE(relays.size(), 2);
        QCOMPARE(pku->relayStates.value(513), quint8(1));
        // The same state 1 that is already stored: still a third signal, since a full map is not
        // compared.
        client->readyRead(W::relayStates(1, {{513, 1}}));
        QCOMPARE(relays.size(), 3);
        QCOMPARE(relays.at(2).at(1).value<ushort>(), ushort(0));

        // State 0 for a reader without an entry counts as a change. Having no state and having
        // state 0 are different things.
        client->readyRead(W::readerState(1, 769, 0));
        QCOMPARE(readers.size(), 1);
        client->readyRead(W::readerState(1, 769, 0));
        QCOMPARE(readers.size(), 1);
        // The map replaces the stored one and is not merged into it, so an empty map clears the
        // states.
        client->readyRead(W::readerStates(1, {}));
        QCOMPARE(readers.size(), 2);
        QCOMPARE(readers.at(1).at(1).value<ushort>(), ushort(0));
        QVERIFY(pku->readerStates.isEmpty());
    }

    // Each pair sends a full map and then a single push for the same number, which must overwrite
    // the entry.
    void zoneDeviceAndExitStates()
    {
        cacheConsole(1);
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QSignalSpy zones(registry.get(), &ZuvivCPKU::signalUpdateSh);
        client->readyRead(W::zoneStates(1, {{769, 4}}));
        QCOMPARE(pku->zoneStates.value(769), quint8(4));
        client->readyRead(W::zoneState(1, 769, 3));
        QCOMPARE(pku->zoneStates.value(769), quint8(3));
        QVERIFY(!zones.isEmpty());
        client->readyRead(W::exitStates(1, {{770, 5}}));
        QCOMPARE(pku->exitStates.value(770), quint8(5));
        client->readyRead(W::exitState(1, 770, 6));
        QCOMPARE(pku->exitStates.value(770), quint8(6));
        // The two halves of the supply value differ, so swapped or lost bytes would show in the
        // comparison.
        client->readyRead(W::deviceStates(1, {{3, 0x0102}}));
        QCOMPARE(pku->deviceSupply.value(3), quint16(0x0102));
        client->readyRead(W::deviceState(1, 3, 0x0304));
        QCOMPARE(pku->deviceSupply.value(3), quint16(0x0304));
    }

    // 312 is 0x138 and does not fit into the 8-bit field, which carries only 0x38 = 56. The 16-bit
    // field at the end of the message restores the full number; a 0 in it means that only the
    // 8-bit value is to be had.
    void deviceListVersion_data()
    {
        QTest::addColumn<qint16>("wide");
        QTest::addColumn<quint16>("expected");
        QTest::newRow("16-bit version wins") << qint16(312) << quint16(312);
        QTest::newRow("16-bit 0 keeps the 8-bit one") << qint16(0) << quint16(0x38);
    }

    void deviceListVersion()
    {
        QFETCH(qint16, wide);
        QFETCH(quint16, expected);
        cacheConsole(1);
        const QMap<quint8, quint8> types{{3, 16}};
        const QMap<quint8, qint16> versions{{3, 120}};
        client->readyRead(W::message(22, qint8(1), qint8(312 & 0xFF), types, versions, wide));
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QCOMPARE(pku->liveVersion, expected);
        QCOMPARE(pku->liveDeviceTypes, types);
    }

    // The alarm belongs to the change from a text to an empty one. The first text does not raise
    // it, and an empty text after an empty one does not raise it again.
    void informationTextSoundsAlarmWhenItEmpties()
    {
        cacheConsole(1);
        QSignalSpy alarm(client.get(), &ZuvivClient::signalAlarm);
        QSignalSpy info(registry->getPKU(server, 1), &ZuvivState::signalUpdateInfo);
        auto text = [&](const QString &t) {
            client->readyRead(W::message(56, qint8(1), qint8(1), QVariant(t)));
        };
        text("Пожар в зоне 3");
        QCOMPARE(alarm.size(), 0);
        QCOMPARE(registry->getPKU(server, 1)->infoText, QString("Пожар в зоне 3"));
        text("");
        QCOMPARE(alarm.size(), 1);
        text("");
        QCOMPARE(alarm.size(), 1);
        // Kind 2 carries a number and not a text. It is passed on through the signal but leaves
        // infoText alone.
        client->readyRead(W::message(56, qint8(1), qint8(2), QVariant(5)));
        // Three texts and the number: signalUpdateInfo comes for every message, also for the
        // repeated empty text.
        QCOMPARE(info.size(), 4);
        QCOMPARE(info.at(3).at(1).value<uchar>(), uchar(2));
        QVERIFY(registry->getPKU(server, 1)->infoText.isEmpty());
    }

    // Only the end of a poll is reported, not its start. Notes are stored in the object and on
    // disk within the same turn, so the file can be checked without waiting.
    void pollNotesAndAccessZones()
    {
        cacheConsole(1);
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QSignalSpy poll(registry.get(), &ZuvivCPKU::signalPollFinished);
        client->readyRead(W::pollState(1, false));
        QCOMPARE(poll.size(), 0);
        client->readyRead(W::pollState(1, true));
        QCOMPARE(poll.size(), 1);

        const QMap<qint16, QString> notes{{10, "Ключ у охраны"}};
        client->readyRead(W::notes(1, notes));
        QCOMPARE(pku->notes.value(10), QString("Ключ у охраны"));
        QVERIFY(QFile::exists(pku->notePath()));

        QSignalSpy zone(pku, &ZuvivState::signalZone);
        client->readyRead(W::holderZone(1, 769, 4, "Сидоров"));
        QCOMPARE(pku->holderReaders.value("Сидоров"), quint16(769));
        QCOMPARE(pku->holderZones.value("Сидоров"), quint16(4));
        // Full maps replace the single entry made above, so the earlier holder must be gone from
        // both. The zone signal then carries 0 in place of a reader number.
        const QMap<QString, quint16> readers{{"А", 1}}, areas{{"А", 2}};
        client->readyRead(W::message(68, qint8(1), readers, areas));
        QCOMPARE(pku->holderReaders, readers);
        QCOMPARE(pku->holderZones, areas);
        QCOMPARE(zone.size(), 2);
        QCOMPARE(zone.at(1).at(1).value<ushort>(), ushort(0));
    }

    // The raw value of message 44 and the measured value of message 60 reach different signals
    // although both concern input 257. Neither adds to the history, whose count is taken
    // beforehand and compared afterwards.
    void analogSpeedsAndTime()
    {
        cacheConsole(1);
        ZuvivPKU *pku = registry->getPKU(server, 1);
        // The signal has overloads, so the one with three arguments must be named.
        QSignalSpy adc(registry.get(),
                       qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC));
        QSignalSpy adcv(registry.get(), &ZuvivCPKU::signalUpdateADCV);
        const int history = pku->adc.historyCount(257);
        client->readyRead(W::message(44, qint8(1), qint16(257), qint8(42)));
        client->readyRead(W::message(60, qint8(1), qint16(257), QVariant(21.5), qint8(3)));
        QCOMPARE(adc.size(), 1);
        QCOMPARE(adc.at(0).at(2).value<uchar>(), uchar(42));
        QCOMPARE(adcv.size(), 1);
        QCOMPARE(adcv.at(0).at(2).toDouble(), 21.5);
        QCOMPARE(pku->adc.historyCount(257), history);

        QSignalSpy rs(client.get(), &ZuvivClient::signalUpdateRS);
        client->readyRead(W::message(46, qint8(1), qint32(17), qint32(900)));
        QCOMPARE(rs.size(), 1);
        QCOMPARE(rs.at(0).at(2).value<uint>(), 900u);
        QSignalSpy time(client.get(), &ZuvivClient::signalCurrentDateTime);
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC);
        client->readyRead(W::message(77, now));
        QCOMPARE(time.size(), 1);
        QCOMPARE(time.at(0).at(1).toDateTime(), now);
    }

    // Messages that are well formed but concern nobody here, and the empty one, in which not even
    // a code can be read. The row for console 9 carries zones that a held console would accept.
    void ignoresWhatIsNotForIt_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("code above 81") << W::message(90, qint8(1), qint16(769), qint8(3));
        QTest::newRow("unknown code") << W::message(70, qint8(1), qint16(769), qint8(3));
        QTest::newRow("console not held") << W::message(30, qint8(9), zoneMap());
        QTest::newRow("file reply") << W::message(18, qint8(1), QString("x"), QByteArray("y"));
        QTest::newRow("empty message") << QByteArray();
    }

    // Nothing may happen: no request, no change, no signal, and no registry entry for console 9,
    // which would otherwise appear just because a message names it.
    void ignoresWhatIsNotForIt()
    {
        QFETCH(QByteArray, message);
        cacheConsole(1);
        const QByteArray before = snapshot(1);
        QSignalSpy zones(registry.get(), &ZuvivCPKU::signalUpdateSh);
        QCOMPARE(exchange(message), QList<QByteArray>());
        QCOMPARE(snapshot(1), before);
        QCOMPARE(zones.size(), 0);
        QVERIFY(!registry->getPKU(server, 9));
    }

    // The rows begin with the message code. Each message is valid up to the damage, so a handler
    // that stores values while still reading would leave traces. A cut tests the end of the data;
    // a huge count tests that no memory is reserved on the word of the message.
    void damagedMessagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QMap<quint8, qint64> list{{3, stamp}};
        const QByteArray listReply = W::consoleList(list);
        // The list names console 3 and not console 1. Acting on it before the last stamp is read
        // would remove console 1 and its file.
        QTest::newRow("8 cut") << listReply.left(listReply.size() - 3);
        // The count follows directly on the code byte, hence offset 1. For the messages with
        // offset 2 the console number lies between.
        QTest::newRow("8 huge count") << withHugeCount(listReply, 1);
        // The two identities differ from the 11 and 12 that the test sets up. Taking them before
        // the ninth stamp is read would empty the event journal.
        const QByteArray info = W::stamps(1, {91, 92, 1, 1, 1, 1, 1, 1, 1});
        QTest::newRow("10 cut in the last stamp") << info.left(info.size() - 2);
        const QByteArray config =
            configReply(1, 0, stamp + 5, registrytest::consoleFixture(server, 1).config);
        QTest::newRow("14 configuration cut") << config.left(config.size() - 7);
        const QByteArray table = W::nameTable(1, 1, 5, {{1, "И"}});
        QTest::newRow("14 table cut") << table.left(table.size() - 1);
        // Offset 12 skips the same header that configReply() writes: 1 + 1 + 1 + 8 + 1 bytes.
        QTest::newRow("14 table huge count") << withHugeCount(table, 12);
        const QByteArray counts = W::counts(1, 0, 0);
        QTest::newRow("16 cut") << counts.left(counts.size() - 1);
        const QByteArray block = W::eventBlocks(1, 0, eventRecords(2), 2);
        QTest::newRow("20 cut") << block.left(block.size() - 2);
        QTest::newRow("20 huge count") << withHugeCount(block, 7);
        const QByteArray history =
            W::message(42, qint8(1), qint16(257), qint32(0), qint8(5), qint32(9));
        QTest::newRow("42 cut") << history.left(history.size() - 2);
        const QByteArray reason = W::alarmEntry(false, 1, 0, 3, 0, 1, 1, 1);
        QTest::newRow("48 cut") << reason.left(reason.size() - 1);
        const QByteArray states = W::zoneStates(1, {{257, 9}});
        QTest::newRow("30 cut") << states.left(states.size() - 1);
        QTest::newRow("30 huge count") << withHugeCount(states, 2);
        const QByteArray notes = W::notes(1, {});
        QTest::newRow("59 huge count") << withHugeCount(notes, 2);
        // The first map is complete and empty, the second is cut. Both must be read before either
        // is stored, or the holders' readers would already be cleared.
        const QByteArray names =
            W::message(68, qint8(1), QMap<QString, quint16>{}, QMap<QString, quint16>{{"Б", 1}});
        // The bytes are complete here; what is wrong is the type of the value, a list where a
        // plain value belongs.
        QTest::newRow("56 value holding a list")
            << W::message(56, qint8(1), qint8(1), QVariant(QStringList{"А", "Б"}));
        QTest::newRow("68 second map cut") << names.left(names.size() - 1);
    }

    // Fills every store a message could spoil, takes a snapshot, then sends the damaged message
    // twice. It must cause no request and no change, and be reported in the log once.
    void damagedMessagesChangeNothing()
    {
        QFETCH(QByteArray, message);
        cacheConsole(1);
        // Something for every step to lose.
        exchange(W::message(30, qint8(1), zoneMap()));
        exchange(W::relayStates(1, {{513, 1}}));
        exchange(W::notes(1, {{10, "Ключ"}}));
        exchange(W::message(68, qint8(1), QMap<QString, quint16>{{"А", 1}},
                            QMap<QString, quint16>{{"А", 2}}));
        exchange(W::nameTable(1, 1, 5, {{1, "Я"}}));
        // Before the event block, because a new identity empties the event journal. The third
        // stamp is 5, as in the name table just sent, so the table counts as current.
        exchange(W::stamps(1, {11, 12, 5, 0, 0, 0, 0, 0, 0}));
        exchange(W::eventBlocks(1, 0, eventRecords(2), 2));
        // Makes sure the preparation took hold. With an empty journal the comparison below would
        // pass without proving anything.
        QCOMPARE(registry->getPKU(server, 1)->events.getCount(), quint32(2));
        const QByteArray before = snapshot(1);

        // Created after the preparation, so the lines it collects belong to the damaged message.
        registrytest::CriticalLines lines;
        QCOMPARE(exchange(message), QList<QByteArray>());
        QCOMPARE(snapshot(1), before);
        QVERIFY(lines.contains("[ZuvivClient]"));
        // One line per code, however often it comes.
        const qsizetype count = lines.lines.size();
        exchange(message);
        QCOMPARE(lines.lines.size(), count);
    }

    void alarmRecordsGoAheadOfWaitingHistories()
    {
        for (quint8 c = 1; c <= 4; ++c)
            cacheConsole(c);
        // Console and kind of each record request, in the order they went out.
        const auto journalRequests = [](const QList<QByteArray> &requests) {
            QList<QPair<int, int>> out;
            // Codes other than 19 are passed over before bytes 1 and 2 are read, which shorter
            // requests might not have.
            for (const QByteArray &r : requests) {
                if (quint8(r.at(0)) == 19)
                    out << qMakePair(int(quint8(r.at(1))), int(quint8(r.at(2))));
            }
            return out;
        };
        // Histories longer than the link lets out beside each other.
        constexpr qint32 history = qint32(RequestPlaces::maxRecords);
        QList<QByteArray> sent;
        for (quint8 c = 1; c <= 4; ++c)
            sent += exchange(W::counts(c, history, 2));
        // Every alarm journal asks at once; the histories wait until every listed console has
        // its counts, then go two at a time in the order asked.
        QCOMPARE(journalRequests(sent),
                 (QList<QPair<int, int>>{{1, 2}, {2, 2}, {3, 2}, {1, 1}, {2, 1}, {4, 2}}));
        QCOMPARE(client->historyPlaces.taken(), 2);
        QCOMPARE(client->historyPlaces.queued(), 2);
        // A new alarm of a console whose history waits is asked for at once too.
        exchange(W::alarmBlocks(3, 2, 0, {QByteArray(34, '\x05'), QByteArray(34, '\x05')}));
        // The block before completed console 3's first alarm request; while that was open, a
        // higher count would have had to wait. The history is queued already and is not asked for
        // a second time.
        QCOMPARE(journalRequests(exchange(W::counts(3, history, 3))),
                 (QList<QPair<int, int>>{{3, 2}}));

        // The end of console 1's history (the server skips what the workstation may not see)
        // lets console 3's go.
        QCOMPARE(journalRequests(exchange(W::eventBlocks(1, 0, eventRecords(3), history))),
                 (QList<QPair<int, int>>{{3, 1}}));
        // Console 3 took the free place beside console 2, so console 4 still waits.
        QVERIFY(registry->getPKU(server, 4)->events.requestQueued());

        // A drop leaves nothing waiting; after the next login the counts ask again.
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        // Both sides must forget the requests: the places of the link and the marks in the
        // journals. If one kept them, a place would stay taken or a journal would not ask again
        // after the next login.
        QCOMPARE(client->historyPlaces.taken(), 0);
        QCOMPARE(client->historyPlaces.queued(), 0);
        for (quint8 c = 1; c <= 4; ++c) {
            QVERIFY(!registry->getPKU(server, c)->events.requestQueued());
            QVERIFY(!registry->getPKU(server, c)->events.requestOutstanding());
        }
    }

    void aConsoleWithoutCountsHoldsTheHistoriesOnlyAWhile()
    {
        // Set before the consoles are listed, so that the shorter wait already applies when their
        // counts are due.
        client->firstCountsWaitMs = 200;
        cacheConsole(1);
        cacheConsole(2);
        // Console 2 never brings its counts: console 1's history waits, then goes.
        QCOMPARE(codesOf(exchange(W::counts(1, 3, 0))), QList<quint8>{});
        // Asked for but not sent: the hold keeps the request back although both places are free.
        // After the wait it goes out by itself, without a further message, and the hold is lifted
        // for the link as a whole.
        QVERIFY(registry->getPKU(server, 1)->events.requestQueued());
        QTRY_VERIFY_WITH_TIMEOUT(registry->getPKU(server, 1)->events.requestOutstanding(), 5000);
        QVERIFY(!client->historyPlaces.isHeld());
    }

    void dropReleasesOutstandingJournalRequests()
    {
        cacheConsole(1);
        // The only listed console has its counts with this message, so nothing is held and the
        // request goes out at once. This makes the drop meet a request that is really under way.
        exchange(W::counts(1, 3, 0));
        ZuvivPKU *pku = registry->getPKU(server, 1);
        QVERIFY(pku->events.requestOutstanding());
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        QVERIFY(!pku->events.requestOutstanding());
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestZuvivDispatch)
#include "tst_zuvivdispatch.moc"
