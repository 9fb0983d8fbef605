/*
 * Checks the local copy of a zone's measured history, which ZuvivADC keeps in two parallel files
 * per zone: one byte of value and four bytes of time for each record. Each test starts in an empty
 * temporary program folder, and store() opens a ZuvivADC there whose requests are collected in
 * sent. A count announced by the server goes through historyCountReceived, which appends a record,
 * asks for the missing ones or empties the copy; the records asked for arrive through
 * historyBlockReceived. Zones that the configuration does not list get no files.
 */
#include "client/link/zuvivadc.h"

#include "journaltesthelpers.h"

#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace journaltest;

namespace {

constexpr ushort zone = 0x0C03; // device 12, zone 3 on it

// One record as the server sends it: the value, then the time in little-endian order. Value 7 at
// time 70 becomes 07 46 00 00 00.
QByteArray adcRecord(quint8 value, quint32 time)
{
    QByteArray b(5, '\0');
    b[0] = char(value);
    qToLittleEndian<quint32>(time, b.data() + 1);
    return b;
}

} // namespace

class TestZuvivADC : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Shared by the tests, so init clears and refills its device list each time.
    ZuvivData console;
    QList<QByteArray> sent;

    // The folder comes from the key: 5 gives P005. The path is set before the configuration and
    // the sender.
    std::unique_ptr<ZuvivADC> store(ushort key = 5)
    {
        auto adc = std::make_unique<ZuvivADC>();
        adc->setPath(key);
        adc->setConfiguration(&console);
        adc->setRequestSender([this](const QByteArray &r) { sent << r; });
        return adc;
    }

    // The name is built from the parts of zone: device 12 and zone 3 give D012-S003. The final A
    // marks the value file and D the time file.
    QString valueFile(const QString &folder = "P005") const
    {
        return dir->path() + "/Cache/ADC/" + folder + "/D012-S003A.bin";
    }
    QString timeFile(const QString &folder = "P005") const
    {
        return dir->path() + "/Cache/ADC/" + folder + "/D012-S003D.bin";
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Must come before store(), because the cache path is formed below the program folder.
        setProgramFolder(dir->path());
        console.config.deviceShs.clear();
        // Lists zones 1 to 3 only, which makes 0x0C09 an unlisted zone on a device that does
        // exist.
        console.config.deviceShs.insert(12, {1, 2, 3});
        sent.clear();
    }

    void cleanup() { dir.reset(); }

    // The high byte of the key is the server and the low byte the console. Server 0 leaves out the
    // A part, so 5 gives P005 while 0x0207 gives A002-P007.
    void folderOfTheConsole_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("folder");
        QTest::newRow("server 0") << 5 << "P005";
        QTest::newRow("server 2 console 7") << 0x0207 << "A002-P007";
    }

    void folderOfTheConsole()
    {
        QFETCH(int, key);
        QFETCH(QString, folder);
        auto adc = store(ushort(key));
        QCOMPARE(adc->numPKU, ushort(key));
        QCOMPARE(adc->path, dir->path() + "/Cache/ADC/" + folder);
        // The folder is there before the first value is written.
        QVERIFY(QFileInfo(adc->path).isDir());
        adc->writeValue(zone, 7, 0x01020304, 0);
        QVERIFY(QFile::exists(valueFile(folder)));
        QVERIFY(QFile::exists(timeFile(folder)));
    }

    void zonesWithoutHistoryCountZero_data()
    {
        QTest::addColumn<int>("zoneNumber");
        QTest::newRow("zone 0") << 0;
        QTest::newRow("configured zone without values") << int(zone);
        QTest::newRow("zone the configuration does not list") << 0x0C09;
    }

    void zonesWithoutHistoryCountZero()
    {
        QFETCH(int, zoneNumber);
        auto adc = store();
        QCOMPARE(adc->historyCount(ushort(zoneNumber)), 0);
        // Merely asking about a zone must leave no trace: no file on disk and no entry in either
        // map.
        QVERIFY(!adc->openHistory(ushort(zoneNumber), false));
        QVERIFY(QDir(adc->path).entryList(QDir::Files).isEmpty());
        QVERIFY(adc->mapFileA.isEmpty());
        QVERIFY(adc->mapFileD.isEmpty());
    }

    // Sends an unlisted zone through each way that could create a file, including openHistory with
    // true. A count of 4 would make a listed empty zone ask for records; here not even a request
    // goes out.
    void unconfiguredZoneGetsNoFile()
    {
        auto adc = store();
        QSignalSpy updates(adc.get(), qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
        adc->writeValue(0x0C09, 1, 2, 0);
        adc->historyCountReceived(0x0C09, 4, 0, 0);
        adc->historyBlockReceived(0x0C09, 0, {adcRecord(1, 2)});
        QVERIFY(!adc->openHistory(0x0C09, true));
        QVERIFY(QDir(adc->path).entryList(QDir::Files).isEmpty());
        QCOMPARE(updates.count(), 0);
        QVERIFY(sent.isEmpty());
    }

    // Writing record 3 into an empty history fills records 0 to 2 with zeros, so the count becomes
    // 4. The files are 4 and 16 bytes long, and they are read without a flush because writeValue
    // has already put its data on disk.
    void writeValueOnEmptyZone()
    {
        auto adc = store();
        QSignalSpy updates(adc.get(), qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
        adc->writeValue(zone, 0xAB, 0x11223344, 3);
        QCOMPARE(fileBytes(valueFile()), QByteArray(3, '\0') + "\xAB");
        QCOMPARE(fileBytes(timeFile()), QByteArray(12, '\0') + "\x44\x33\x22\x11");
        QCOMPARE(adc->historyCount(zone), 4);
        QCOMPARE(updates.count(), 1);
        // The zone is the second argument of the signal.
        QCOMPARE(updates.at(0).at(1).toInt(), int(zone));
        QCOMPARE(adc->mapFileA.value(zone)->readRecord8(3), quint8(0xAB));
        QCOMPARE(adc->mapFileD.value(zone)->readRecord32(3), 0x11223344u);
    }

    // The first byte goes to the value file and the next four to the time file. A block of 3 bytes
    // leaves a time of only 2 bytes, and bytes past the fifth are ignored.
    void writeRecordTakesFiveBytes_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("time");
        QTest::newRow("whole") << QByteArray("\x05\x01\x02\x03\x04", 5) << QByteArray("\x05")
                               << QByteArray("\x01\x02\x03\x04", 4);
        QTest::newRow("short") << QByteArray("\x05\x01\x02", 3) << QByteArray("\x05")
                               << QByteArray("\x01\x02", 2);
        QTest::newRow("long") << QByteArray("\x05\x01\x02\x03\x04\x09\x09", 7)
                              << QByteArray("\x05") << QByteArray("\x01\x02\x03\x04", 4);
    }

    void writeRecordTakesFiveBytes()
    {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, time);
        auto adc = store();
        QSignalSpy updates(adc.get(), qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
        adc->writeRecord(zone, 0, block);
        // writeRecord stays silent so that a run of records causes one signal, which flushHistory
        // sends.
        QCOMPARE(updates.count(), 0);
        adc->flushHistory(zone);
        QCOMPARE(updates.count(), 1);
        QCOMPARE(fileBytes(valueFile()), value);
        QCOMPARE(fileBytes(timeFile()), time);
    }

    void synchronisationSteps_data()
    {
        QTest::addColumn<int>("have");
        QTest::addColumn<int>("serverCount");
        QTest::addColumn<int>("expectCount");
        QTest::addColumn<QList<QByteArray>>("expectSent");
        QTest::addColumn<int>("expectSignals");
        using L = QList<QByteArray>;
        // A count equal to the copy's means that the announced value and time are the next record:
        // with 3 stored they become record 3, and no request is needed.
        QTest::newRow("one new record at the count") << 3 << 3 << 4 << L{} << 1;
        // With 3 stored and 6 announced, the record that came along is not written, since it would
        // leave a gap; records from 3 on are requested instead.
        QTest::newRow("more on the server asks from the count")
            << 3 << 6 << 3 << L{rqAdc(5, 3, zone)} << 0;
        // A copy longer than the server's cannot be its beginning, so it is emptied, signalled and
        // fetched again from 0.
        QTest::newRow("fewer on the server empties and asks from 0")
            << 3 << 2 << 0 << L{rqAdc(5, 0, zone)} << 1;
        QTest::newRow("negative count is made absolute") << 3 << -6 << 3
                                                         << L{rqAdc(5, 3, zone)} << 0;
        // -1 counts as 1, which is below 3, so the copy is emptied as in the row with 2.
        QTest::newRow("negative count below the copy empties it")
            << 3 << -1 << 0 << L{rqAdc(5, 0, zone)} << 1;
    }

    void synchronisationSteps()
    {
        QFETCH(int, have);
        QFETCH(int, serverCount);
        QFETCH(int, expectCount);
        QFETCH(QList<QByteArray>, expectSent);
        QFETCH(int, expectSignals);
        auto adc = store();
        for (int i = 0; i < have; ++i)
            adc->writeValue(zone, quint8(i), 100 + i, i);
        // Attached after the copy is filled, so those writes are not counted.
        QSignalSpy updates(adc.get(), qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
        adc->historyCountReceived(zone, serverCount, 0x77, 0x55);
        QCOMPARE(adc->historyCount(zone), expectCount);
        QCOMPARE(sent, expectSent);
        QCOMPARE(updates.count(), expectSignals);
        // Only the row that appends has a new record to look at.
        if (expectCount == have + 1) {
            QCOMPARE(adc->mapFileA.value(zone)->readRecord8(have), quint8(0x77));
            QCOMPARE(adc->mapFileD.value(zone)->readRecord32(have), 0x55u);
        }
    }

    // A block may start anywhere from 0 up to the count. Two records at 2 extend a copy of two to
    // four; a start at 3 would leave record 2 undefined, so the block is dropped whole.
    void blocksContinueTheCopy_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("expectCount");
        QTest::newRow("at the count") << 2 << 4;
        QTest::newRow("from 0 again") << 0 << 2;
        QTest::newRow("beyond the count is dropped") << 3 << 2;
        QTest::newRow("negative is dropped") << -1 << 2;
    }

    void blocksContinueTheCopy()
    {
        QFETCH(int, first);
        QFETCH(int, expectCount);
        auto adc = store();
        adc->writeValue(zone, 1, 10, 0);
        adc->writeValue(zone, 2, 20, 1);
        adc->historyBlockReceived(zone, first, {adcRecord(7, 70), adcRecord(8, 80)});
        QCOMPARE(adc->historyCount(zone), expectCount);
        // Holds for the two accepted rows only; the second record of the block is checked through
        // its time.
        if (expectCount == 4 || first == 0) {
            QCOMPARE(adc->mapFileA.value(zone)->readRecord8(first), quint8(7));
            QCOMPARE(adc->mapFileD.value(zone)->readRecord32(first + 1), 80u);
        }
    }

    void unwritableFolderCreatesNothing()
    {
        // A plain file takes the name of the folder, so the path below it cannot be created.
        QFile blocker(dir->path() + "/Cache");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Set up before store(), so that messages from setting the path are counted too. The
        // failed folder may be reported once, not again for each write.
        CriticalCounter criticals;
        auto adc = store();
        adc->writeValue(zone, 1, 2, 0);
        QCOMPARE(adc->historyCount(zone), 0);
        QVERIFY(adc->mapFileA.isEmpty());
        QCOMPARE(CriticalCounter::count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestZuvivADC)
#include "tst_zuvivadc.moc"
