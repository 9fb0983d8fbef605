/*
 * Runs the whole chain: a CanalLocalSocket and a ZuvivCSKD in the test talk to a ServerMorv
 * process, which reaches the console emulator over TCP. initTestCase() prepares the program
 * folder, describes the consoles in a site file and starts the emulator before the server. The
 * single test then reads the controller's keys, writes a changed and an added one, and reads
 * again. The write is checked twice, in the emulator's output and in the block read back.
 * Processes and folders are shared by the whole run and stopped in cleanupTestCase().
 */
#include "keytool/device/canallocalsocket.h"
#include "keytool/device/zuvivcskd.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/requests/canalname.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/support/emulator/emulatormodel.h"
#include "tests/support/freeport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The key service client through a real ServerMorv, copied into a temporary program folder,
// whose key-service console (console 1, played by the console emulator) has a С2000-2 behind
// it: keys written through the server land in the controller's records, and read back they
// give the block that was written.
class TestKeyServiceEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Temporary folder for the test and the server alike. Qt places local sockets under TMPDIR on
    // Unix, so both processes must see the same value to meet. Both folders are declared before
    // the processes and are therefore removed after them.
    QTemporaryDir tmp;
    QTemporaryDir folder;
    QProcess emulator;
    QProcess server;
    // What the emulator has printed since the READY line, or since the test last cleared it; the
    // written records are looked up here as hex.
    QByteArray emulatorOutput;
    // Has to match in three places: the site file, the client's read queue and its write
    // addresses.
    static constexpr quint8 controllerAddress = 5;

    // The controller's starting records, in slot order. The first has no validity dates and the
    // second has both, so both forms pass through the chain.
    static QList<EmuKey> initialKeys()
    {
        EmuKey a;
        a.code = QByteArray::fromHex("3a00000012345601");
        a.type = 0;
        a.level = 1;
        EmuKey b;
        b.code = QByteArray::fromHex("c100000abcdef002");
        b.type = 3;
        b.level = 2;
        b.validFrom = QDate(2026, 1, 1);
        b.validTo = QDate(2026, 12, 31);
        return {a, b};
    }

    // Asks each process to end and kills it after a timeout. The server stops first, while the
    // emulator it talks to is still running. The state checks make this harmless for a process
    // that was never started, as after a skip.
    void stopProcesses()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000))
                server.kill();
            server.waitForFinished();
        }
        if (emulator.state() != QProcess::NotRunning) {
            emulator.terminate();
            if (!emulator.waitForFinished(5000))
                emulator.kill();
            emulator.waitForFinished();
        }
    }

private slots:
    void initTestCase()
    {
#if !defined(MORV_SERVERMORV_PATH) || !defined(MORV_CONSOLEEMULATOR_PATH) ||                       \
    !defined(MORV_SAMPLEFOLDER_PATH) || !defined(MORV_DATA_DIR)
        QSKIP("ServerMorv, the console emulator, SampleFolder and the dictionaries are not built");
#else
        QVERIFY(tmp.isValid() && folder.isValid());
        useOwnTempFolder(tmp);
        // One port for both sides: it goes into the sample folder's settings and to the emulator
        // as the port to listen on.
        const quint16 port = testports::freeTcpPort();

        QProcess writer;
        writer.start(MORV_SAMPLEFOLDER_PATH, {folder.path(), "--port", QString::number(port),
                                              "--dictionaries", MORV_DATA_DIR});
        QVERIFY(writer.waitForFinished(15000));
        QCOMPARE(writer.exitCode(), 0);

        // Console 1 serves the keys; a С2000-2 sits at line address 5 behind it.
        QJsonArray keys;
        for (const EmuKey &k : initialKeys()) {
            QJsonObject o{{"code", QString::fromLatin1(k.code.toHex())},
                          {"type", k.type},
                          {"level", k.level}};
            // A key without a start date gets neither date field in the site file.
            if (k.validFrom.isValid()) {
                o.insert("from", k.validFrom.toString(Qt::ISODate));
                o.insert("to", k.validTo.toString(Qt::ISODate));
            }
            keys.append(o);
        }
        const QJsonObject controller{
            {"address", controllerAddress}, {"type", 16}, {"version", 102}, {"keys", keys}};
        const QJsonObject reader{{"address", 1},
                                 {"type", 4},
                                 {"version", 210},
                                 {"state", QJsonArray{24}},
                                 {"zones", QJsonObject{{"1", 24}, {"2", 24}}}};
        const QJsonObject console{
            {"address", 1}, {"version", 205}, {"devices", QJsonArray{reader, controller}}};
        const QJsonObject console2{
            {"address", 2}, {"version", 205}, {"devices", QJsonArray{reader}}};
        const QString site = folder.filePath("emulator/site.json");
        QVERIFY(keytoolfixtures::writeFile(
            site,
            QJsonDocument(QJsonObject{{"consoles", QJsonArray{console, console2}}}).toJson()));

        const QString emulatorCopy = folder.filePath("emulator/ConsoleEmulator");
        QVERIFY(QFile::copy(MORV_CONSOLEEMULATOR_PATH, emulatorCopy));
        emulator.start(emulatorCopy,
                       {"--tcp-server", QString::number(port), "--config", site, "--verbose"});
        QVERIFY(emulator.waitForStarted());
        // READY is read before the handler below is connected, otherwise the handler could swallow
        // the line. Waiting for it also keeps the server from starting ahead of the emulator.
        QTRY_VERIFY_WITH_TIMEOUT(emulator.canReadLine(), 5000);
        QCOMPARE(emulator.readLine().trimmed(), QByteArray("READY"));
        connect(&emulator, &QProcess::readyReadStandardOutput, this,
                [this] { emulatorOutput += emulator.readAllStandardOutput(); });

        // The copy sits directly in the folder whose path the test later gives to
        // canalServerName(), and that name has to be the one the server listens on.
        const QString program = folder.filePath("ServerMorv");
        QVERIFY(QFile::copy(MORV_SERVERMORV_PATH, program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder.path());
        env.insert("MORV_CONTROL_SOCKET_DIR", folder.path());
        env.insert("TMPDIR", tmp.path());
        env.remove("QTSERVICE_RUN");
        server.setProcessEnvironment(env);
        server.setWorkingDirectory(folder.path());
        server.start(program, {"-e"});
        QVERIFY(server.waitForStarted());
#endif
    }

    void cleanupTestCase()
    {
        stopProcesses();
    }

    void writesAndReadsBackThroughTheServer()
    {
        // Declared ahead of the socket so that it is destroyed after it.
        keytoolfixtures::ProgramFolder logs;
        CanalLocalSocket socket;
        ZuvivCSKD client;
        socket.serverName = canalServerName(folder.path());
        QCOMPARE(socket.serverName.size(), 68);
        // Registered before connecting, so the canal is already in the first set the server
        // receives.
        socket.slotReg(&client.link, ZuvivCSKD::canal);
        socket.reconnect();
        // The server may still be starting, in which case the socket retries every second until it
        // listens. Requests wait for both flags.
        QTRY_VERIFY_WITH_TIMEOUT(client.linked && client.authorised, 20000);

        QSignalSpy keys(&client, &ZuvivCSKD::signalKeys);
        QSignalSpy errors(&client, &ZuvivCSKD::signalError);
        QSignalSpy stops(&client, &ZuvivCSKD::signalStop);
        QSignalSpy programmed(&client, &ZuvivCSKD::signalKeysProgrammed);

        // What the controller holds now.
        client.busy = true;
        // The test fills the client's fields itself and calls the working step directly, so busy
        // and the queue must be set before each call. signalStop marks the end of an operation,
        // and its count grows by one for each of the three.
        client.readQueue = {controllerAddress};
        client.readKeys();
        QTRY_VERIFY_WITH_TIMEOUT(stops.count() == 1, 30000);
        // value() yields an empty text when there is no error, where at() would fail on the empty
        // spy.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QCOMPARE(keys.count(), 1);
        KeySetBlock before;
        // The second argument of signalKeys holds the serialised key block.
        QVERIFY(KeySetBlock::fromBytes(keys.at(0).at(1).toByteArray(), &before));
        QCOMPARE(before.count(), 2);
        QCOMPARE(before.codes.at(1), initialKeys().at(1).code);

        // Change record 2 (slot 1) and append a third key.
        KeyWriteBlock block;
        // The lists run in parallel: entry i of each describes one key, and positions gives its
        // zero-based slot. Slot 1 replaces an existing record and slot 2 lies just past the old
        // count of 2, which makes the new count 3.
        block.oldCount = 2;
        block.newCount = 3;
        block.positions = {1, 2};
        // The first entry keeps the code the controller already holds and changes type, level and
        // dates; the second is a new key, and its invalid dates mean no validity period.
        block.codes = {before.codes.at(1), QByteArray::fromHex("0100000000abcd03")};
        block.types = {qint8(0x23), qint8(4)};
        block.levels = {qint8(7), qint8(0)};
        block.validFrom = {QDate(2026, 2, 3), QDate()};
        block.validTo = {QDate(2027, 4, 5), QDate()};
        // Drops the output of the first read, so a record found later must come from the write.
        emulatorOutput.clear();
        client.busy = true;
        client.writeAddresses = {controllerAddress};
        client.writeBlocks = {block.toBytes()};
        client.writeKeys();
        QTRY_VERIFY_WITH_TIMEOUT(stops.count() == 2, 30000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QCOMPARE(programmed.count(), 1);

        // The records the controller was sent, byte for byte: type at offset 8, level at 9.
        for (int i = 0; i < block.positions.size(); ++i) {
            EmuKey key;
            key.code = block.codes.at(i);
            key.type = quint8(block.types.at(i));
            key.level = quint8(block.levels.at(i));
            key.validFrom = block.validFrom.at(i);
            key.validTo = block.validTo.at(i);
            // Built by the emulator's own encoder from the block's values, so the comparison does
            // not rest on the client's encoding. The code's eight bytes fill offsets 0 to 7 ahead
            // of the type.
            const QByteArray record = key.toRecord();
            QCOMPARE(quint8(record.at(8)), quint8(block.types.at(i)));
            QCOMPARE(quint8(record.at(9)), quint8(block.levels.at(i)));
            QVERIFY2(emulatorOutput.contains(record.toHex()), record.toHex().constData());
        }

        // Read back: the block that was written.
        client.busy = true;
        client.readQueue = {controllerAddress};
        client.readKeys();
        QTRY_VERIFY_WITH_TIMEOUT(stops.count() == 3, 30000);
        QVERIFY(errors.isEmpty());
        // Two in total, one per read: the write in between emitted no key block.
        QCOMPARE(keys.count(), 2);
        KeySetBlock after;
        QVERIFY(KeySetBlock::fromBytes(keys.at(1).at(1).toByteArray(), &after));
        QCOMPARE(after.count(), 3);
        // Slot 0 was not in the write block and must come through unchanged.
        QCOMPARE(after.codes.at(0), before.codes.at(0));
        QCOMPARE(after.types.at(0), before.types.at(0));
        for (int i = 0; i < block.positions.size(); ++i) {
            // The written block is indexed by entry and the block read back by slot: entry 0 is
            // compared with slot 1, entry 1 with slot 2.
            const int slot = block.positions.at(i);
            QCOMPARE(after.codes.at(slot), block.codes.at(i));
            QCOMPARE(after.types.at(slot), block.types.at(i));
            QCOMPARE(after.levels.at(slot), block.levels.at(i));
            QCOMPARE(after.validFrom.at(slot), block.validFrom.at(i));
            QCOMPARE(after.validTo.at(slot), block.validTo.at(i));
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyServiceEndToEnd)
#include "tst_keyserviceendtoend.moc"
