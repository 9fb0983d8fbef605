/*
 * Runs the server and an emulated console on loopback, logs a client in from a temporary program
 * folder, and checks that the client's cached configuration, zone states and journals match the
 * server's own files. The slots run in declaration order over one shared site, client and payload
 * list, so later ones rely on earlier state: the reason test needs the alarm raised before it, and
 * the console is removed last. ClientSide builds the client with its registry and journals, while
 * ServerJournal opens the server's files directly for comparison. Data arrive asynchronously, so
 * tests wait for synchronised() or the connection and then poll with a time limit.
 */
#include "client/link/linkidentity.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/journal/alarmcolumns.h"
#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/serversite.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Forms the high byte of the registry's console key: console 1 of this server is 7 * 256 + 1 =
// 1793, or 0x0701.
constexpr quint8 serverNumber = 7;

// Gives the raw 20-byte digest of the UTF-8 text, not its hex form; the login passes both the
// server password and the operator's password in this shape.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A console's configuration copy once every copy handed to the cache writer is on disk: the
// console takes a configuration at once, its copy follows on the writer's thread.
QString writtenCopy(quint8 console)
{
    ZuvivCPKU::waitForCacheWrites();
    return pkuCachePath(serverNumber, console);
}

// A client's registry of consoles in its own program folder.
struct ClientSide
{
    explicit ClientSide(const QString &folder)
    {
        // The program folder belongs to the whole process, not to this object: pkuCachePath takes
        // no folder argument, so building a second ClientSide redirects the cache paths seen by
        // every test until the folder is set back.
        setProgramFolder(folder);
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
        client = std::make_unique<ZuvivClient>();
        client->setup(serverNumber, "Сервер", registry.get(), nullptr);
    }
    // Takes the objects down in the reverse of their construction, because the client was given a
    // raw pointer to the registry, and the registry raw pointers to both journals.
    ~ClientSide()
    {
        client.reset();
        registry.reset();
        alarms.reset();
        events.reset();
    }
    // Null while the registry has no console 1, which the removal test waits for; other callers
    // check it or wait for synchronised() first.
    ZuvivPKU *console() const { return registry->getPKU(serverNumber, 1); }
    QList<QByteArray> eventRecords() const
    {
        QList<QByteArray> out;
        ZuvivPKU *pku = console();
        // The test of pku inside the loop condition makes a missing console give an empty list
        // instead of a null access.
        for (quint32 n = 0; pku && n < pku->events.getCount(); ++n)
            out << pku->events.readBlock(int(n));
        return out;
    }

    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<ZuvivClient> client;
};

// The server's journal of console 1, read from its own folder with the shared record store:
// the 16-byte records, then the user number (events) or the alarm columns (alarms), the blocks
// the server sends.
struct ServerJournal
{
    // The record store is configured before openJournal, and the prefix that call returns then
    // locates the file or columns kept beside the records. Callers must check opened before
    // reading blocks.
    ServerJournal(const QString &serverFolder, bool alarm) : alarm(alarm)
    {
        records.setJournalRoot(serverFolder + QLatin1Char('/') + pathEvents);
        records.setFatalOpen(false);
        records.setJournalLock(false);
        records.setSyncOnAdd(false);
        const QString prefix = records.openJournal(nullptr, alarm, 1);
        // The two helpers report success in opposite senses: openColumns gives a false value when
        // it succeeds, openFile a true one, hence the single negation.
        if (alarm)
            opened = records.isJournalOpen() && !columns.openColumns(prefix, false);
        else
            opened = records.isJournalOpen() && users.openFile(prefix + "Paswd.bin", false);
    }
    QList<QByteArray> blocks()
    {
        QList<QByteArray> out;
        // Record n and its extra part share the index n. For events the extra part is one quint16,
        // so a block is 16 + 2 = 18 bytes, to be compared with what the client's readBlock gives.
        for (quint32 n = 0; n < records.getCount(); ++n)
            out << records.readBlock(int(n)) +
                       (alarm ? columns.readColumns(int(n)) : users.readBlock(qint32(n), 1));
        return out;
    }

    bool alarm;
    bool opened = false;
    ZuvivEvent records;
    AlarmColumns columns;
    FileBase<quint16> users;
};

// What identifies a record of a merged journal without its index.
using RecordKey = std::tuple<quint16, quint32, quint32, quint8, quint16, quint16, quint16>;

// Works for a console's own journal and for the merged one, since both offer the same getters. The
// console number is passed in because only the merged journal is asked for it.
template <typename Journal>
RecordKey recordKey(Journal &journal, quint16 console, int n)
{
    return {console,
            journal.getCDate(n),
            journal.getDate(n),
            journal.getEvent(n),
            journal.getDevUnit(n),
            journal.getOther1(n),
            journal.getOther2(n)};
}

// The merged journal holds each record of the console's journal once, and nothing else.
// Alarms with event code 0 have no entry there.
template <typename Merged, typename Console>
bool mergedHoldsEachOnce(Merged &merged, Console &journal, quint16 console, bool skipZero)
{
    // Compares the two journals as sorted lists of keys, so the order of merging does not matter
    // but repetition does: a record merged twice makes the joined list longer, and a record of
    // another console leaves a key with no partner.
    QList<RecordKey> own, joined;
    for (quint32 n = 0; n < journal.getCount(); ++n)
        if (!skipZero || journal.getEvent(int(n)) != 0)
            own << recordKey(journal, console, int(n));
    // Only the low byte of the merged number is kept, because the caller passes the console number
    // without the server: 0x0701 becomes 1.
    for (quint32 n = 0; n < merged.getCount(); ++n)
        joined << recordKey(merged, quint16(merged.getNumPKU(int(n)) & 0xFF), int(n));
    std::sort(own.begin(), own.end());
    std::sort(joined.begin(), joined.end());
    return own == joined;
}

} // namespace

// The dispatcher against the server of this tree polling an emulated console, on loopback: the
// client's cache, states and journals follow the server, through drops and folder changes.
class TestDispatchEndToEnd : public QObject
{
    Q_OBJECT

private:
    ServerSite site;
    QTemporaryDir clientDir;
    std::unique_ptr<ClientSide> side;
    // Payloads received by the logged-in client, in order of arrival. The replay test feeds them
    // to a second client, and the damaged-copy test clears them to see only what the new session
    // brings.
    QList<QByteArray> recorded;

    bool writeServerFolder(const QString &description, bool withConsole)
    {
        // The console's files are written even when withConsole is false, and its configuration is
        // removed afterwards, so the rest of the folder stays the same in both cases. A failed
        // write or a failed removal gives false.
        FixtureWriter writer(site.serverFolder());
        ConsoleFixture console(1);
        console.description(description);
        console.tcpClient(site.consolePort).device(1, 4, 210, "Вход").zone(1, 1, "Дверь", 1);
        console.zone(1, 2, "Окно", 1).relay(1, 1, "Сирена").partition(1, "Склад");
        endtoend::setServerPorts(writer, site.serverPort);
        if (!writer.writeAll({console}))
            return false;
        return withConsole || QFile::remove(serverConfig());
    }

    bool synchronised() const
    {
        // Zone keys hold the device in the high byte and the zone in the low one, so 0x0102 is
        // zone 2 of device 1. Both zones must have a state and no event request may be pending;
        // otherwise a test could take its starting counts in the middle of a transfer. Side must
        // not be null.
        ZuvivPKU *pku = side->console();
        return side->client->isConnected() && pku && pku->zoneStates.contains(0x0101) &&
               pku->zoneStates.contains(0x0102) && !pku->events.requestOutstanding();
    }

    QString serverConfig() const
    {
        return site.serverDir.filePath("Base/" + FixtureWriter::pkuFileName(1));
    }

    // A client in the shared folder that logs in to the server.
    void startSide(const std::function<void(ClientSide &)> &beforeLogin = {})
    {
        // Make_unique builds the new client before the assignment destroys an old one, so a
        // restart must reset side first or two clients would use the same folder for a moment.
        side = std::make_unique<ClientSide>(clientDir.path());
        connect(&side->client->link, &TcpClient::readyRead, this,
                [this](const QByteArray &payload) { recorded << payload; });
        // Runs with the registry built but the link still idle, so a test can load cached files
        // before any message from the server can change them.
        if (beforeLogin)
            beforeLogin(*side);
        // Password, address, port and operator are all set before reConnect starts the login, and
        // the recorder above is connected by then too, so the first payload is not missed.
        side->client->serverPassword = sha1("secret");
        side->client->link.address = QHostAddress::LocalHost;
        side->client->link.port = site.serverPort;
        side->client->setOperator(sha1("op5"));
        side->client->link.reConnect();
    }

private slots:
    void initTestCase()
    {
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
        // The steps build on each other: type versions before any fixture file, the server's
        // folder and access rights before the server starts, and the emulator before the server
        // that polls it.
        QVERIFY(site.isValid() && clientDir.isValid());
        bindata::initTypeVersions();
        QVERIFY(writeServerFolder("Пульт 1", true));
        AccessFixture access;
        endtoend::addWorkstation(access);
        access.op(5, "Сидоров").password("op5").profile(7);
        // Operator 5 gets different rights on the two zones, 1 on zone 1/1 and 2 on zone 1/2;
        // zoneCommandNeedsTheOperatorsRight expects the first to refuse disarming and the second
        // to allow it.
        access.zoneRights(7, 1, {{0x0101, 1}, { 0x0102, 2 }});
        QVERIFY(access.writeAll(site.serverFolder()));

        QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205, "devices": [
            {"address": 1, "type": 4, "version": 210, "zones": {"1": 24, "2": 24}}]}]})",
                                   {"--stdin"}));
        site.emulator.readAll();
        QVERIFY(site.startServer());

        startSide();
#else
        // A skip in initTestCase skips every test slot, so none of them runs with side still null.
        QSKIP("needs the server and the console emulator");
#endif
    }

    void cleanupTestCase()
    {
        // The client goes first, so stopping the server is not seen by it as a dropped link. After
        // a skip side is null, which reset accepts.
        side.reset();
        site.stop();
    }

    void consolesStatesAndConfigurationArrive()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        ZuvivPKU *pku = side->console();
        // One byte per console: the list holds just the number 1.
        QCOMPARE(side->client->listPKU, QByteArray(1, '\x01'));
        QCOMPARE(pku->getPKUDescription(), QString("Пульт 1"));

        // The cache holds the server's record under the server's stamp.
        QByteArray serverBody, clientBody;
        qint64 serverStamp = 0, clientStamp = 0;
        QVERIFY(bindata::loadBinFile(serverConfig(), bindata::TypePkuConfig, serverBody,
                                     serverStamp) > 0);
        QVERIFY(bindata::loadBinFile(writtenCopy(1), bindata::TypePkuConfig, clientBody,
                                     clientStamp) > 0);
        QCOMPARE(clientStamp, serverStamp);
        QCOMPARE(pku->configStamp, serverStamp);
        QCOMPARE(clientBody, serverBody);
        // Live device types are not part of synchronised(), so they get a wait of their own.
        QTRY_VERIFY_WITH_TIMEOUT(pku->liveDeviceTypes.contains(1), 15000);
    }

    void journalsEqualTheServersFiles()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        ZuvivPKU *pku = side->console();
        ServerJournal events(site.serverFolder(), false);
        ServerJournal alarms(site.serverFolder(), true);
        QVERIFY(events.opened && alarms.opened);
        QVERIFY(events.records.getCount() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(side->eventRecords(), events.blocks(), 15000);
        QList<QByteArray> clientAlarms;
        // The lambda is called on the spot and the macro evaluates the whole expression again at
        // each attempt, so the list must be cleared first or records would pile up from one
        // attempt to the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                clientAlarms.clear();
                for (quint32 n = 0; n < pku->alarms.getCount(); ++n)
                    clientAlarms << pku->alarms.readBlock(int(n));
                return clientAlarms == alarms.blocks();
            }(),
            15000);
        QTRY_VERIFY_WITH_TIMEOUT(mergedHoldsEachOnce(*side->events, pku->events, 1, false), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(mergedHoldsEachOnce(*side->alarms, pku->alarms, 1, true), 5000);
    }

    void emulatedAlarmArrivesAsPushes()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        ZuvivPKU *pku = side->console();
        // The spy and both counts are taken before the emulator is told to raise the alarm, so
        // whatever it causes is seen as new.
        QSignalSpy zoneSignal(side->registry.get(), &ZuvivCPKU::signalUpdateSh);
        const quint32 events = pku->events.getCount();
        const quint32 merged = side->events->getCount();
        // Were the zone already in state 3, the wait below would succeed without any push having
        // arrived.
        QVERIFY(pku->zoneStates.value(0x0101) != 3);
        // Zone 1 of device 1 reports an alarm (code 3).
        site.emulator.write("event dev=1 code=3 unit=1\n");
        QTRY_COMPARE_WITH_TIMEOUT(pku->zoneStates.value(0x0101), quint8(3), 15000);
        // The signal may come for other zones as well, so any emission whose second argument is
        // the zone's key will do.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(zoneSignal.cbegin(), zoneSignal.cend(),
                                             [](const QList<QVariant> &args) {
                                                 return args.value(1).toUInt() == 0x0101;
                                             }),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pku->events.getCount() > events, 15000);
        bool found = false;
        // Looks only at records added since the alarm was raised; an older record with the same
        // code and zone does not count.
        for (quint32 n = events; n < pku->events.getCount(); ++n)
            found = found ||
                    (pku->events.getEvent(int(n)) == 3 && pku->events.getDevUnit(int(n)) == 0x0101);
        QVERIFY(found);
        // Both journals must grow by the same amount: with 12 records in each before and 14 in the
        // console's now, the merged one must reach 12 + 14 - 12 = 14.
        QTRY_COMPARE_WITH_TIMEOUT(side->events->getCount(),
                                  merged + pku->events.getCount() - events, 5000);
        QVERIFY(mergedHoldsEachOnce(*side->events, pku->events, 1, false));
        // The alarm is in the alarm journal as well, as on the server.
        QTRY_VERIFY_WITH_TIMEOUT(pku->alarms.getCount() > 0 &&
                                     pku->alarms.getEvent(int(pku->alarms.getCount() - 1)) == 3,
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(mergedHoldsEachOnce(*side->alarms, pku->alarms, 1, true), 5000);
    }

    void reasonComesBackIntoTheAlarmJournal()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        ZuvivPKU *pku = side->console();
        // Uses the last alarm, left by the alarm test before this one, and requires that it has no
        // reason yet, so the later wait proves the reason came through the server.
        QVERIFY(pku->alarms.getCount() > 0);
        const qint32 alarm = qint32(pku->alarms.getCount() - 1);
        QVERIFY(!pku->alarms.hasReason(alarm));
        const QString reason = QStringLiteral("Проверка датчика");
        QByteArray request;
        // Writes two single bytes, the 32-bit alarm index and the string as a 32-bit byte length
        // with UTF-16 text. For these 16 characters that is 1 + 1 + 4 + 4 + 32 = 42 bytes.
        // Changing a type or the order changes what the server reads.
        QDataStream out(&request, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint8(47) << qint8(1) << alarm << reason;
        side->client->link.sendData(request, false);
        QTRY_VERIFY_WITH_TIMEOUT(pku->alarms.hasReason(alarm), 15000);
        QCOMPARE(pku->alarms.getReasonText(alarm), reason);
        // The request carries no operator name, yet the alarm must come back with one.
        QVERIFY(!pku->alarms.getOperatorRText(alarm).isEmpty());
        // The column equals the server's.
        ServerJournal server(site.serverFolder(), true);
        QVERIFY(server.opened);
        // QList::value gives an empty block when the server's journal is shorter than the index,
        // so the comparison fails instead of reading out of range.
        QTRY_COMPARE_WITH_TIMEOUT(pku->alarms.readBlock(alarm), server.blocks().value(alarm), 5000);
    }

    void replayedFramesGiveTheSameCache()
    {
        // The dispatcher depends on nothing but the messages: the same frames into a second
        // client in a fresh folder leave the same files.
        QTemporaryDir second;
        QVERIFY(second.isValid());
        // The expected values are taken now, because building the second client moves the program
        // folder and writtenCopy would then point into it.
        const QByteArray config = fileBytes(writtenCopy(1));
        const QMap<quint16, quint8> zones = side->console()->zoneStates;
        const QList<QByteArray> records = side->eventRecords();
        {
            // This client never connects; payloads go straight into readyRead in their recorded
            // order. The inner scope destroys it before the folder is set back and before the
            // second directory is deleted.
            ClientSide replay(second.path());
            for (const QByteArray &payload : std::as_const(recorded))
                replay.client->readyRead(payload);
            QVERIFY(replay.console());
            QCOMPARE(fileBytes(writtenCopy(1)), config);
            QCOMPARE(replay.console()->zoneStates, zones);
            QCOMPARE(replay.eventRecords().size(), records.size());
        }
        // Later slots look for the cache in the first client's folder again; without this line
        // their paths would lead into the deleted directory.
        setProgramFolder(clientDir.path());
    }

    void zoneCommandNeedsTheOperatorsRight()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        // Rights depend on who is logged in, so the commands wait until the operator's name has
        // arrived.
        QTRY_COMPARE_WITH_TIMEOUT(side->client->operatorName(), QString("Сидоров"), 10000);
        ZuvivPKU *pku = side->console();
        // The emulated zones start armed. Zone 1/1: this operator may only arm it.
        const quint8 refused = pku->zoneStates.value(0x0101);
        pku->controlShOne(0x0101, 0);
        // A refusal produces no change to wait for, so the test allows a fixed two seconds for a
        // wrongly accepted command to show itself.
        QTest::qWait(2000);
        QCOMPARE(pku->zoneStates.value(0x0101), refused);
        // Zone 1/2: this operator may disarm it.
        const quint8 before = pku->zoneStates.value(0x0102);
        const quint32 events = pku->events.getCount();
        pku->controlShOne(0x0102, 0);
        QTRY_VERIFY_WITH_TIMEOUT(pku->zoneStates.value(0x0102) != before, 15000);
        // The console's event comes as a count push and a record transfer, into the console's
        // journal and the merged one.
        QTRY_VERIFY_WITH_TIMEOUT(pku->events.getCount() > events, 15000);
        // Equal totals are enough here because console 1 is the only source of the merged journal.
        QTRY_COMPARE_WITH_TIMEOUT(side->events->getCount(), pku->events.getCount(), 5000);
        // Records with the operator's user number equal the server's as well.
        ServerJournal server(site.serverFolder(), false);
        QVERIFY(server.opened);
        QTRY_COMPARE_WITH_TIMEOUT(side->eventRecords(), server.blocks(), 5000);
    }

    void droppedLinkResynchronisesWithoutDuplicates()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        const QList<QByteArray> records = side->eventRecords();
        QVERIFY(!records.isEmpty());
        QSignalSpy connection(side->client.get(), &ZuvivClient::signalChangedConnection);
        // Whether the zone states were cleared must be noted inside the signal, since a
        // reconnection fills them again. The watch object is the connection's context and is
        // destroyed before this flag, so the lambda cannot run after the test returns, even on an
        // early failure.
        bool resetSeen = false;
        QObject watch;
        connect(side->client.get(), &ZuvivClient::signalChangedConnection, &watch, [&] {
            if (!side->client->isConnected() && side->console())
                resetSeen = side->console()->zoneStates.isEmpty();
        });
        ::kill(pid_t(site.server.processId()), SIGKILL);
        // The server was killed with SIGKILL and could not close its connections or files in an
        // orderly way, unlike in the tests that use stopServer.
        QVERIFY(site.server.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!side->client->isConnected(), 15000);
        QVERIFY(resetSeen);
        QVERIFY(site.startServer());
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 60000);
        const QList<QByteArray> after = side->eventRecords();
        QVERIFY(after.size() >= records.size());
        // The earlier records must still be the start of the journal, in the same order; new ones
        // may only follow them.
        QCOMPARE(after.mid(0, records.size()), records);
        // A set drops equal blocks, so a record fetched twice after the reconnection would make it
        // smaller than the list.
        QCOMPARE(QSet<QByteArray>(after.cbegin(), after.cend()).size(), after.size());
        // The merged journal holds each record once.
        QTRY_COMPARE_WITH_TIMEOUT(side->events->getCount(), quint32(after.size()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(side->alarms->getCount(), side->console()->alarms.getCount(),
                                  5000);
    }

    // The program restarted over a damaged copy of the configuration that still carries the
    // server's stamp: the copy is fetched again, and the console's events reach the merged
    // journal.
    void damagedCachedConfigurationIsFetchedAgain_data()
    {
        QTest::addColumn<int>("damage"); // 0: first byte 11, 1: record cut short
        QTest::newRow("first byte 11") << 0;
        QTest::newRow("record cut short") << 1;
    }

    void damagedCachedConfigurationIsFetchedAgain()
    {
        QFETCH(int, damage);
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        const quint32 events = side->console()->events.getCount();
        QVERIFY(events > 0);
        // The running client is removed before its cache file is edited, so it can neither
        // overwrite the damage nor share the folder with the client started below.
        side.reset();

        const QString cache = pkuCachePath(serverNumber, 1);
        QByteArray body;
        qint64 stamp = 0;
        QVERIFY(bindata::loadBinFile(cache, bindata::TypePkuConfig, body, stamp) > 0);
        if (damage == 0)
            body[0] = 11;
        else
            body.truncate(body.size() - 7);
        // Saved under the old stamp on purpose: comparing stamps alone would take this copy for
        // current, so only its content can show that it must be fetched again.
        QVERIFY(bindata::saveBinFile(cache, bindata::TypePkuConfig, body, stamp) > 0);

        // Drops the first session's payloads; its own configuration reply would otherwise satisfy
        // the check for reply 14 below.
        recorded.clear();
        // As the main window's cache scan does before the links start.
        startSide([](ClientSide &client) {
            // Loads console 7 * 256 + 1 = 1793 from the damaged file. The stamp of 0 shows that
            // the copy was not accepted as the server's version, so the later match with the saved
            // stamp must come from a new download.
            client.registry->loadPKU(ushort(serverNumber * 256 + 1));
            QCOMPARE(client.console()->configStamp, qint64(0));
        });
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 60000);
        ZuvivPKU *pku = side->console();
        QCOMPARE(pku->configStamp, stamp);
        QCOMPARE(pku->getPKUDescription(), QString("Пульт 1"));
        // The configuration came again (reply 14 of part 0), into a whole copy.
        QVERIFY(std::any_of(recorded.cbegin(), recorded.cend(), [](const QByteArray &payload) {
            return payload.size() > 2 && quint8(payload.at(0)) == 14 && payload.at(2) == 0;
        }));
        QByteArray serverBody, clientBody;
        qint64 serverStamp = 0, clientStamp = 0;
        QVERIFY(bindata::loadBinFile(serverConfig(), bindata::TypePkuConfig, serverBody,
                                     serverStamp) > 0);
        QVERIFY(bindata::loadBinFile(writtenCopy(1), bindata::TypePkuConfig, clientBody,
                                     clientStamp) > 0);
        QCOMPARE(clientBody, serverBody);
        QCOMPARE(clientStamp, serverStamp);
        // The merged journal must know exactly one console, under the full key 1793; a second
        // entry would mean that the damaged load left something behind.
        QCOMPARE(side->events->keys(), QList<quint16>({ushort(serverNumber * 256 + 1)}));
        // At least the earlier count, not exactly it, since the console may have reported more
        // events after the count was taken.
        QTRY_VERIFY_WITH_TIMEOUT(pku->events.getCount() >= events, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(side->events->getCount() >= events &&
                                     mergedHoldsEachOnce(*side->events, pku->events, 1, false),
                                 15000);
    }

    void changedConfigurationIsDownloadedAgain()
    {
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 30000);
        // First half: a server restart with an unchanged configuration must leave the cached file
        // untouched, which its modification time shows.
        const QDateTime written = QFileInfo(writtenCopy(1)).lastModified();
        QVERIFY(site.stopServer());
        QTRY_VERIFY_WITH_TIMEOUT(!side->client->isConnected(), 15000);
        // More than one second, so a rewritten copy would show a different time even where file
        // times are kept in whole seconds.
        QTest::qWait(1100);
        QVERIFY(site.startServer());
        QTRY_VERIFY_WITH_TIMEOUT(synchronised(), 60000);
        QCOMPARE(QFileInfo(writtenCopy(1)).lastModified(), written);

        QVERIFY(site.stopServer());
        QVERIFY(writeServerFolder("Пульт 1, новый", true));
        // Waits until the client has noticed the stop, so what it shows after the restart comes
        // from a new session.
        QTRY_VERIFY_WITH_TIMEOUT(!side->client->isConnected(), 15000);
        QVERIFY(site.startServer());
        QTRY_COMPARE_WITH_TIMEOUT(side->console()->getPKUDescription(), QString("Пульт 1, новый"),
                                  60000);
    }

    void removedConsoleDisappearsWithItsCache()
    {
        // Waits only for the connection, and synchronised() cannot serve after the restart either,
        // because it requires the very console that is removed here. This slot leaves the server
        // without a console, so tests that need one must stand before it.
        QTRY_VERIFY_WITH_TIMEOUT(side->client->isConnected(), 30000);
        QVERIFY(site.stopServer());
        QVERIFY(writeServerFolder("Пульт 1", false));
        QTRY_VERIFY_WITH_TIMEOUT(!side->client->isConnected(), 15000);
        QVERIFY(site.startServer());
        QTRY_VERIFY_WITH_TIMEOUT(side->client->isConnected() && !side->console(), 60000);
        // WrittenCopy first waits for queued cache writes, so a write still pending cannot bring
        // the file back after this check.
        QVERIFY(!QFile::exists(writtenCopy(1)));
        QVERIFY(side->client->listPKU.isEmpty());
    }
};

QTEST_MAIN(TestDispatchEndToEnd)
#include "tst_dispatchendtoend.moc"
