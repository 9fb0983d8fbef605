/*
 * Runs the server program as a child process and checks it from outside, through its TCP port, the
 * canal link, its log files and its exit code. Each test writes the configuration and access files
 * and sets up the console side before the server starts. The first test runs the emulator as a
 * second process, the other two serve the emulated line from the test itself. A client then logs
 * in by answering a challenge, and replies are recognised by the message code in their first byte.
 * Each test ends by sending SIGTERM and expecting exit code 0.
 */
#include "server/model/bindata.h"
#include "server/requests/canalname.h"
#include "tests/support/accesswriter.h"
#include "tests/support/canaltestclient.h"
#include "tests/support/fixturewriter.h"
#include "tests/support/freeport.h"
#include "tests/support/serverlauncher.h"
#include "tests/support/testclient.h"

#if __has_include("tests/support/emulator/consolesite.h")
#include "tests/support/emulator/consolesite.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/hubrig.h"
#include "tests/support/pollerrig.h"
// Defined when the emulator headers are found. Without it the two tests that emulate the line in
// this process compile to a QSKIP.
#define HAVE_CONSOLE_EMULATOR 1
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

} // namespace

// The program copied into a temporary folder with a console behind the emulator, reached by
// the test client over TCP and by a local monitor over the canal link.
class TestHubEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void logsInServesNoticesAndStopsOnSignal();
    void servesConsolesStatesAndControls();
    void servesJournalsAlarmsNotesFilesAndKeys();

private:
    // Opens the file anew on each call, so repeated calls see lines added since. A file that does
    // not exist yet reads as an empty string, which lets a test poll for a line while the server
    // is still starting.
    QString readLog(const QString &name) const
    {
        QFile file(dir.filePath("log/ServerMorv/" + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Used by the first test and by readLog(). The other two tests make folders of their own, so
    // neither configuration nor journals pass from one test to another.
    QTemporaryDir dir;
};

void TestHubEndToEnd::logsInServesNoticesAndStopsOnSignal()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    // Both ports are picked before anything starts, because they have to be written into the
    // server's configuration and given to the emulator.
    const quint16 consolePort = testports::freeTcpPort();
    const quint16 clientPort = testports::freeTcpPort();
    FixtureWriter writer(dir.path());
    ConsoleFixture console(1);
    console.tcpClient(consolePort).device(1, 4, 210).zone(1, 1);
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({console}));
    AccessFixture access;
    access.workstation(1, "Пост").byIdentifier("e2e-arm").password("secret").consoles({1});
    access.op(1, "Иванов").password("op").profile(1);
    QVERIFY(access.writeAll(dir.path()));

    QTemporaryDir emulatorDir;
    QProcess peer;
    QVERIFY(
        serverlauncher::startEmulator(peer, MORV_EMULATOR_PATH, emulatorDir.path(), consolePort,
                                      R"({"consoles": [{"address": 1, "version": 205, "devices": [
        {"address": 1, "type": 4, "version": 210, "zones": {"1": 24}}]}]})"));

    QProcess server;
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, dir.path()));

    // A local monitor on canal 1: the canal server listens from the hub's construction on.
    CanalTestClient monitor;
    // The canal's name is derived from the server's folder, so the monitor reaches the server of
    // this test. The attempt is repeated while the process is still starting.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.connectTo(canalServerName(dir.path())), 10000);
    monitor.subscribe({1});
    // The count covers everything received on the canal so far. Two payloads arrive before any
    // client logs in, so the login notice is the third, at index 2, and the one for the disconnect
    // is the fourth, at index 3.
    QVERIFY(monitor.waitFor(1, 2, 10000));

    TestClient client;
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(clientPort, "127.0.0.1", 500), 10000);
    quint32 challenge = 0;
    // The login is done step by step here: the identifier is answered with a challenge, and
    // message 3 returns a proof made from that challenge and the password's digest. Success is
    // message 4, a single byte.
    QVERIFY(client.challenge("e2e-arm", &challenge));
    client.send(
        TestClient::message(3, TestClient::proof(challenge, AccessFixture::digest("secret"))));
    QCOMPARE(client.waitFor(4), QByteArray(1, '\x04'));
    // The log line may be written after the reply has reached the client, so it is polled for.
    QTRY_VERIFY(readLog("Connections.log").contains("[09] Подключение IP: 127.0.0.1, ID: e2e-arm"));

    QVERIFY(monitor.waitFor(1, 3));
    HubNotice notice = HubNotice::decode(monitor.payloads(1).at(2));
    QCOMPARE(notice.type, qint8(1));
    QCOMPARE(notice.ids.values(), QStringList{"e2e-arm"});
    QCOMPARE(notice.addresses.values(), QStringList{"127.0.0.1"});

    client.send(TestClient::message(5));
    QCOMPARE(client.waitFor(6), QByteArray::fromHex("06020d"));
    // A second of slack on both sides keeps rounding of the transmitted time from failing the
    // comparison.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    client.send(TestClient::message(76));
    QDataStream in(client.waitFor(77));
    // Stream version 12 is the format of Qt 4.6 to 4.8. Both ends must use the same one, because
    // the layout of types such as QDateTime depends on it.
    in.setVersion(12);
    qint8 code = 0;
    QDateTime time;
    in >> code >> time;
    QCOMPARE(time.timeSpec(), Qt::UTC);
    QVERIFY(time >= before && time <= QDateTime::currentDateTimeUtc().addSecs(1));

    client.close();
    QVERIFY(monitor.waitFor(1, 4));
    notice = HubNotice::decode(monitor.payloads(1).at(3));
    QCOMPARE(notice.type, qint8(1));
    // Closing the connection brings a notice of the same type with no identifiers left, so a
    // notice carries the current set of clients and not just the change.
    QVERIFY(notice.ids.isEmpty());

    // Stopped with a client connected.
    TestClient staying;
    QVERIFY(staying.connectTo(clientPort));
    QVERIFY(staying.login("e2e-arm", AccessFixture::digest("secret")));
    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    // A process ended by the signal itself would be reported as CrashExit. NormalExit with code 0
    // therefore shows that the server handled SIGTERM and left through its own shutdown.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(staying.waitClosed());
    // The process has exited by now, so its logs are complete and can be read once without
    // polling.
    QVERIFY(readLog("Connections.log").contains("[02] Останов сервера"));
    QVERIFY(readLog("WebSocket.log").contains("[01] Запуск сервера"));
    QVERIFY(readLog("WebSocket.log").contains("[02] Останов сервера"));
    peer.terminate();
    QVERIFY(peer.waitForFinished(5000));
#else
    QSKIP("needs the server and the console emulator");
#endif
}

// The copied program polls two consoles of an emulated line in this process; a client lists
// them, reads their stamps, configuration and information, sees a zone change and arms zones.
void TestHubEndToEnd::servesConsolesStatesAndControls()
{
#if defined(MORV_SERVER_PATH) && defined(HAVE_CONSOLE_EMULATOR)
    const auto hex = [](const char *text) {
        return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    };
    QTemporaryDir folder;
    ConsoleSite site;
    // The link works on the site through its address, so the site is declared first and is
    // destroyed after the link.
    EmulatorLink line(&site);
    // Port 0 lets the system choose a free port; localPort() then supplies it for the
    // configuration.
    QVERIFY(line.listenTcp(QHostAddress::LocalHost, 0));
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    panel.zones = {{1, hex("6d")}, {2, hex("6d")}};
    e1.devices.insert(1, panel);
    site.addConsole(e1);
    site.addConsole(pollerrig::emuConsole(2));

    const quint16 clientPort = testports::freeTcpPort();
    FixtureWriter writer(folder.path());
    ConsoleFixture one(1);
    one.tcpClient(line.localPort()).device(1, 2, 204).zone(1, 1, "Вход", 1).zone(1, 2, {}, 1);
    one.partition(1, "Склад");
    ConsoleFixture two(2);
    // Both consoles are reached through the port of the same emulated line, and the address tells
    // them apart.
    two.tcpClient(line.localPort()).address(2);
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({one, two}));
    AccessFixture access;
    // Console 9 is granted to the workstation but has no configuration, so the list of consoles
    // must leave it out.
    access.workstation(1, "Пост").byIdentifier("e2e-arm").password("secret").consoles({1, 2, 9});
    access.op(1, "Иванов").password("op").profile(1);
    QVERIFY(access.writeAll(folder.path()));

    QProcess server;
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, folder.path()));

    TestClient client;
    QVERIFY(pollerrig::waitUntil([&] { return client.connectTo(clientPort, "127.0.0.1", 300); },
                                 10000));
    QVERIFY(client.login("e2e-arm", AccessFixture::digest("secret")));
    // The operator is identified after the workstation, with a proof over the connection's last
    // challenge. The arming at the end of the test is sent under this operator.
    client.send(TestClient::message(
        80, TestClient::proof(client.lastChallenge, AccessFixture::digest("op"))));
    QVERIFY(!client.waitFor(81).isEmpty());

    // Consoles 1 and 2 of the set {1, 2, 9}, with the stamps of their files.
    QByteArray payload;
    qint64 stamp = 0;
    // Reads the configuration file directly, so the stamp and contents the server sends can be
    // compared with what is on disk.
    QVERIFY(bindata::loadBinFile(folder.filePath("Base/PKU001.bin"), bindata::TypePkuConfig,
                                 payload, stamp) > 0);
    client.send(TestClient::message(7));
    const QByteArray list = client.waitFor(8);
    // One byte of code, four of count, then nine per console: its number and an eight-byte stamp.
    // That makes 23 bytes for two consoles, with the first stamp at offset 6 and the second
    // console's number at offset 14.
    QCOMPARE(list.size(), 1 + 4 + 2 * 9);
    QCOMPARE(list.mid(1, 5), hex("00000002 01"));
    QCOMPARE(qFromBigEndian<qint64>(list.constData() + 6), stamp);
    QCOMPARE(quint8(list.at(14)), quint8(2));

    client.send(TestClient::message(9, qint8(1)));
    const QByteArray stamps = client.waitFor(10);
    // Code and console, then nine stamps of eight bytes: 2 + 72 = 74.
    QCOMPARE(stamps.size(), 2 + 9 * 8);
    QCOMPARE(stamps.right(8), QByteArray(8, '\0')); // never treated an alarm

    client.send(TestClient::message(13, qint8(1), qint8(0)));
    const QByteArray config = client.waitFor(14);
    // Code, console and part take three bytes and the stamp eight, so the file's contents begin at
    // offset 11. The stamp must be the one already given in the list.
    QCOMPARE(config.mid(3, 8), list.mid(6, 8));
    QCOMPARE(config.mid(11), payload);
    client.send(TestClient::message(13, qint8(1), qint8(5)));
    client.send(TestClient::message(55, qint8(1), qint8(2)));
    QByteArray info;
    // Silence cannot be told from a slow reply, so request 55 is sent right after the one for part
    // 5. Each message up to reply 56 is looked at, and a 14 among them fails the test.
    while (info.isEmpty() || quint8(info.at(0)) != 56) {
        info = client.next();
        QVERIFY(!info.isEmpty());
        QVERIFY(quint8(info.at(0)) != 14); // part 5 has no reply
    }
    QDataStream in(info);
    in.setVersion(12);
    qint8 code = 0, console = 0, type = 0;
    QVariant value;
    in >> code >> console >> type >> value;
    QCOMPARE(console, qint8(1));
    QCOMPARE(type, qint8(2));
    // For type 2 the reply still comes, but with an invalid value; type 1 below gives a string.
    QVERIFY(!value.isValid());
    client.send(TestClient::message(55, qint8(1), qint8(1)));
    QDataStream text(client.waitFor(56));
    text.setVersion(12);
    text >> code >> console >> type >> value;
    QCOMPARE(value.typeId(), QMetaType::QString);

    // A zone change on the line reaches the client; an arming reaches the console.
    EmuEvent alarm;
    alarm.device = 1;
    alarm.code = 3;
    alarm.unit = 1;
    site.queueEvent(1, alarm);
    QByteArray pushed;
    // Pushes for other states may come first and are skipped. The awaited one is console 1, zone
    // 0x0101, with the event's code 3 as its state.
    while (pushed != hex("1c 01 0101 03")) {
        pushed = client.waitFor(28, 10000);
        QVERIFY(!pushed.isEmpty());
    }
    client.send(TestClient::controlZones(1, 2, {0x0102}));
    QVERIFY(pollerrig::waitUntil(
        [&] { return site.console(1)->devices[1].zones.value(2) == hex("18"); }, 10000));

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
#else
    QSKIP("needs the server and the console emulator");
#endif
}

// Journals, alarms, notes, plan folders and keys through the copied program: a journal and
// files written before it starts, a console of an emulated line presenting a key.
void TestHubEndToEnd::servesJournalsAlarmsNotesFilesAndKeys()
{
#if defined(MORV_SERVER_PATH) && defined(HAVE_CONSOLE_EMULATOR)
    const auto hex = [](const char *text) {
        return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    };
    const auto md4 = [](const QByteArray &data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Md4);
    };
    // Everything a client got before the answer to request 5.
    const auto drain = [](TestClient &c) {
        c.send(TestClient::message(5));
        QList<QByteArray> got;
        for (;;) {
            // The answer to request 5 marks the end, so the normal case needs no timeout. If
            // nothing arrives for 15 seconds the messages collected so far are returned, and the
            // caller's comparisons have to reveal what is absent.
            const QByteArray m = c.next(15000);
            if (m.isEmpty() || quint8(m.at(0)) == 6)
                return got;
            got.append(m);
        }
    };
    QTemporaryDir folder;
    ConsoleSite site;
    EmulatorLink line(&site);
    QVERIFY(line.listenTcp(QHostAddress::LocalHost, 0));
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    panel.zones = {{1, hex("6d")}};
    e1.devices.insert(1, panel);
    EmuDevice reader;
    reader.address = 2;
    reader.type = 4;
    reader.version = 150;
    reader.readers = {{1, 0x22}};
    e1.devices.insert(2, reader);
    site.addConsole(e1);

    const quint16 clientPort = testports::freeTcpPort();
    FixtureWriter writer(folder.path());
    ConsoleFixture one(1);
    one.tcpClient(line.localPort()).device(1, 2, 204).zone(1, 1, "Вход", 1).partition(1, "Склад");
    one.device(2, 4, 150).reader(2, 1);
    // Console 3 is on no line: its journal holds only what was written before the start.
    ConsoleFixture three(3);
    three.tcpClient(testports::freeTcpPort()).address(3);
    writer.setOption("serverPort", clientPort);
    writer.setOption("webPort", 0);
    QVERIFY(writer.writeAll({one, three}));
    QVERIFY(writer.writeEvents(3, 1500, 5, 1));
    JournalRecord alarm;
    alarm.event = 3;
    alarm.device = 1;
    alarm.unit = 1;
    QVERIFY(writer.writeJournal(1, true, {alarm, alarm}));
    QVERIFY(writer.writeTreated(1, 1, 0x2A, hex("0100")));
    QVERIFY(writer.writePlanTitle("A", "Этаж 1"));
    QVERIFY(writer.writePlanImage("A", QByteArray(20000, 'i')));
    QVERIFY(writer.writePlan("A", 1, "plan of console 1"));
    QVERIFY(writer.writeKeyPhoto("0807060504030201", "photo of Petrov"));
    AccessFixture access;
    access.workstation(1, "Пост")
        .byIdentifier("e2e-arm")
        .password("secret")
        .consoles({1, 3})
        .planFolders({"A"});
    access.op(1, "Иванов").password("op").profile(1).level(5);
    access.keyLine("0807060504030201,Петров,Ночная смена,Охрана,Старший");
    QVERIFY(access.writeAll(folder.path()));

    QProcess server;
    QVERIFY(serverlauncher::startServer(server, MORV_SERVER_PATH, folder.path()));

    TestClient client;
    QVERIFY(pollerrig::waitUntil([&] { return client.connectTo(clientPort, "127.0.0.1", 300); },
                                 10000));
    QVERIFY(client.login("e2e-arm", AccessFixture::digest("secret")));
    client.send(TestClient::message(
        80, TestClient::proof(client.lastChallenge, AccessFixture::digest("op"))));
    QVERIFY(!client.waitFor(81).isEmpty());

    // Events in blocks of 699, 699 and 102, each with the next number to ask for.
    client.send(TestClient::message(15, qint8(3)));
    // 0x5dc is 1500, the number of events written for console 3 before the start.
    QCOMPARE(client.waitFor(16), hex("10 03 000005dc 00000000"));
    // The 40 is the client's own position: it returns as the start of the first block and grows by
    // the events already sent, giving 739 and 1438. The last argument, 0, is the first event
    // wanted, and each block's next number counts from it.
    client.send(TestClient::message(19, qint8(3), qint8(1), qint32(40), qint32(0)));
    QList<QByteArray> events;
    QList<qint32> starts, nexts;
    for (const QByteArray &m : drain(client)) {
        if (quint8(m.at(0)) != 20)
            continue;
        hubrig::Reader r(m);
        qint8 console = 0, kind = 0;
        qint32 start = 0, next = 0;
        QList<QByteArray> block;
        r.in >> console >> kind >> start >> block >> next;
        QCOMPARE(console, qint8(3));
        QCOMPARE(kind, qint8(1));
        starts << start;
        nexts << next;
        // The current number is already in the list, so the previous one is second from the end,
        // or 0 for the first block. The last block holds 1500 - 1398 = 102 events.
        QCOMPARE(block.size(), next - (nexts.size() > 1 ? nexts[nexts.size() - 2] : 0));
        events += block;
    }
    QCOMPARE(starts, (QList<qint32>{40, 739, 1438}));
    QCOMPARE(nexts, (QList<qint32>{699, 1398, 1500}));
    QCOMPARE(events.size(), 1500);
    // The first and last event, and the two on either side of the first block boundary, where a
    // lost or repeated event would show.
    for (int n : {0, 698, 699, 1499}) {
        QCOMPARE(events[n].size(), 18);
        // The records travel as raw bytes, so the time at offset 4 is little-endian although the
        // stream around it is big-endian.
        QCOMPARE(qFromLittleEndian<quint32>(events[n].constData() + 4), 0x60000000u + quint32(n));
        QCOMPARE(events[n].mid(9, 3), hex("03 05 01"));
    }

    // The workstation's treated marks as written before the start, then their stamp.
    client.send(TestClient::message(19, qint8(1), qint8(6)));
    QByteArray marks, treatedStamp;
    for (const QByteArray &m : drain(client)) {
        hubrig::Reader r(m);
        if (r.code == 20) {
            qint8 console = 0, kind = 0;
            qint32 start = -1;
            // Kind 6 sends the marks as one byte array, not as the list of blocks used for events,
            // so the reply is read differently under the same code 20.
            r.in >> console >> kind >> start >> marks;
            QCOMPARE(start, 0);
        } else if (r.code == 11) {
            treatedStamp = m;
        }
    }
    QCOMPARE(marks, hex("0100"));
    // Message 11 names console 1 and kind 6, and ends with the 0x2A given to writeTreated() as an
    // eight-byte stamp.
    QCOMPARE(treatedStamp, hex("0b 01 06 000000000000002a"));

    // An alarm's first reason: its operator label and text (messages 12), then reply 48.
    client.send(TestClient::message(47, qint8(1), qint32(0), QStringLiteral("Ложная тревога")));
    QStringList alarmReplies;
    for (const QByteArray &m : drain(client)) {
        hubrig::Reader r(m);
        if (r.code == 12) {
            QCOMPARE(r.take<qint8>(), qint8(1));
            const qint8 sub = r.take<qint8>();
            if (sub == 1)
                continue; // the journal counters
            // These fields are not compared, but they must be taken with their exact types: the
            // text follows them in the stream.
            r.take<qint64>();
            r.take<qint64>();
            r.take<qint16>();
            alarmReplies << QStringLiteral("12/%1/%2").arg(sub).arg(r.take<QString>());
        } else if (r.code == 48) {
            alarmReplies << "48";
        }
    }
    // The order matters too: the operator's label comes before the reason, and reply 48 after
    // both.
    QCOMPARE(alarmReplies, (QStringList{"12/2/Иванов, [АРМ]: Пост", "12/3/Ложная тревога", "48"}));

    // A note on partition 1, signed with the operator, in reply 59.
    client.send(TestClient::message(57, qint8(1), qint16(1), QStringLiteral("Открыта дверь")));
    hubrig::Reader notes(client.waitFor(59));
    QCOMPARE(notes.take<qint8>(), qint8(1));
    const QMap<quint16, QString> note = notes.take<QMap<quint16, QString>>();
    QCOMPARE(note.keys(), QList<quint16>{1});
    // The note keeps the given text as its first line and the operator's label as its last. What
    // stands between them is not compared.
    QVERIFY(note.value(1).startsWith("Открыта дверь\n"));
    QVERIFY(note.value(1).endsWith("\nИванов, [АРМ]: Пост"));

    // The plan folder with its digests, and the image in chunks.
    client.send(TestClient::message(39));
    hubrig::Reader folders(client.waitFor(40));
    QCOMPARE(folders.take<QStringList>(), QStringList{"A"});
    QString name;
    QByteArray title, image;
    quint32 count = 0;
    folders.in >> name >> title >> image >> count;
    QMap<qint8, QByteArray> plans;
    for (quint32 i = 0; i < count; ++i) {
        qint8 console = 0;
        QByteArray digest;
        folders.in >> console >> digest;
        plans.insert(console, digest);
    }
    QCOMPARE(name, QStringLiteral("A"));
    QCOMPARE(title, md4("Этаж 1"));
    QCOMPARE(image, md4(QByteArray(20000, 'i')));
    // Every console of the workstation, an empty digest where it has no plan.
    QCOMPARE(plans.keys(), (QList<qint8>{1, 3}));
    QCOMPARE(plans.value(1), md4("plan of console 1"));
    QVERIFY(plans.value(3).isEmpty());
    client.send(TestClient::message(17, qint8(1), QStringLiteral("A")));
    QByteArray whole;
    for (const QByteArray &m : drain(client)) {
        hubrig::Reader r(m);
        if (r.code != 18)
            continue;
        qint8 kind = 0;
        QString file;
        qint32 offset = 0, size = 0;
        QByteArray bytes;
        r.in >> kind >> file >> offset >> size >> bytes;
        // Each chunk must start where the collected bytes end, so a gap, a repeat or a changed
        // order fails at once. The size stays that of the whole image in every chunk.
        QCOMPARE(offset, qint32(whole.size()));
        QCOMPARE(size, 20000);
        whole += bytes;
    }
    QCOMPARE(whole, QByteArray(20000, 'i'));

    // A key at the console's reader: the holder's texts and the photo's digest.
    EmuEvent key;
    key.length = 20;
    key.device = 2;
    key.unit = 1;
    key.code = 28;
    // The key's bytes are sent in the reverse order of its text: 01 to 08 becomes
    // 0807060504030201, the text under which the photo and the key's line were written.
    key.key = hex("0102030405060708");
    site.queueEvent(1, key);
    hubrig::Reader push(client.waitFor(65, 20000));
    qint8 keyConsole = 0;
    qint16 keyReader = 0;
    QByteArray keyText, photo;
    QString holder;
    push.in >> keyConsole >> keyReader >> keyText >> holder >> photo;
    QCOMPARE(keyConsole, qint8(1));
    // Device 2 in the high byte and its reader 1 in the low byte.
    QCOMPARE(keyReader, qint16(0x0201));
    QCOMPARE(keyText, QByteArray("0807060504030201"));
    QCOMPARE(holder, QStringLiteral("Петров"));
    QCOMPARE(photo, md4("photo of Petrov"));

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
#else
    QSKIP("needs the server and the console emulator");
#endif
}

QTEST_GUILESS_MAIN(TestHubEndToEnd)
#include "tst_hubendtoend.moc"
