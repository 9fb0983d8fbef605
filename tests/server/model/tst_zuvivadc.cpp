/*
 * Checks how a raw analog byte becomes display text and how such bytes are kept as a history on
 * disk. A history is a pair of files per zone, one byte per value in the first and a four-byte
 * packed time in the second, and record i of one belongs to record i of the other. The
 * dictionaries are loaded once for the whole run, while init() points the program folder at a new
 * empty directory before each function and data row, so histories start from nothing. Some cases
 * go through ZuvivPKU, which picks the storing rule by how the value was requested, and others
 * drive ZuvivADC directly.
 */
#include "server/journal/dictionaries.h"
#include "server/journal/filebase.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivadc.h"
#include "server/model/zuvivpku.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

class TestZuvivADC : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void showsValueTexts_data();
    void showsValueTexts();
    void storesBatchValuesOutsideHysteresis_data();
    void storesBatchValuesOutsideHysteresis();
    void storesSingleReadsAlways();
    void keepsHistoryFilesByNameAndWidth();
    void countsWithoutCreatingFiles();
    void readsHistoryEntriesInPairs();
    void refusedValueIsNotCountedAndReportedOnce_data();
    void refusedValueIsNotCountedAndReportedOnce();

private:
    // Holds the current program folder. Assigning a new one in init() deletes the previous folder
    // with its files, so a path built from it is valid only within one test or data row.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestZuvivADC::initTestCase()
{
    // A skip in initTestCase() skips the whole class, since the text conversion below depends on
    // tables read from the generated dictionaries.
    if (FixtureWriter::defaultDictionaryFolder().isEmpty())
        QSKIP("the build has no generated dictionaries");
    bindata::initTypeVersions();
    // This folder is gone when the function returns. Later tests rely on the tables loaded into
    // memory, not on these files.
    QTemporaryDir fixture;
    QVERIFY(FixtureWriter(fixture.path()).writeAll({}));
    setProgramFolder(fixture.path());
    QVERIFY(loadDictionaries()); // analogKindByType comes with the dictionaries
}

void TestZuvivADC::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
}

void TestZuvivADC::showsValueTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");

    // The columns are device type, unit, raw byte, firmware version and expected text. The same
    // byte 100 reads as 3.7 кОм, 13.2 В or 213 В depending on the first, second and fourth, and an
    // empty text means the combination has no conversion.
    QTest::newRow("Сигнал-20 zone") << 1 << 1 << 100 << 0 << "3.7 кОм";
    QTest::newRow("Сигнал-20 open loop") << 1 << 1 << 0 << 0 << "Обрыв";
    QTest::newRow("Сигнал-20П own voltage") << 2 << 21 << 150 << 0 << "20.1 В";
    QTest::newRow("Сигнал-20П low voltage shows raw") << 2 << 21 << 10 << 0 << "10 В";
    QTest::newRow("Сигнал-20П second voltage") << 2 << 22 << 150 << 0 << "20.1 В";
    QTest::newRow("unit 0 is the device") << 2 << 0 << 150 << 0 << "20.1 В";
    QTest::newRow("Сигнал-20П old firmware") << 2 << 1 << 100 << 250 << "1.7 кОм";
    QTest::newRow("Сигнал-20П short") << 2 << 1 << 230 << 300 << "0 Ом";
    QTest::newRow("Сигнал-20П open") << 2 << 1 << 3 << 300 << "Обрыв";
    QTest::newRow("Сигнал-20П ohms") << 2 << 1 << 200 << 300 << "200 Ом";
    QTest::newRow("Сигнал-20П kilo-ohms") << 2 << 1 << 100 << 300 << "1.3 кОм";
    QTest::newRow("Сигнал-20П highest range") << 2 << 1 << 4 << 300 << "54.5 кОм";
    QTest::newRow("С2000-4 own voltage") << 4 << 5 << 100 << 0 << "13.2 В";
    QTest::newRow("С2000-4 zone") << 4 << 1 << 100 << 0 << "1.8 кОм";
    QTest::newRow("С2000-КДЛ device") << 9 << 0 << 100 << 0 << "15.8 В";
    QTest::newRow("С2000-АСПТ zone") << 14 << 1 << 100 << 0 << "1.8 кОм";
    QTest::newRow("С2000-АСПТ zone 4") << 14 << 4 << 100 << 350 << "1.4 кОм";
    QTest::newRow("С2000-АСПТ zone 4 open") << 14 << 4 << 240 << 350 << "Обрыв";
    QTest::newRow("С2000-АСПТ voltage") << 14 << 7 << 100 << 0 << "111.5 В";
    QTest::newRow("С2000-АСПТ other firmware") << 14 << 1 << 100 << 200 << "";
    QTest::newRow("С2000-2 zone") << 16 << 1 << 100 << 0 << "10.6 кОм";
    QTest::newRow("РИП-12 current") << 33 << 2 << 50 << 0 << "0.99 А";
    QTest::newRow("РИП-12 voltage") << 33 << 1 << 200 << 0 << "13.93 В";
    QTest::newRow("РИП-12 mains") << 33 << 5 << 100 << 0 << "189 В";
    QTest::newRow("РИП-12 mains zero") << 33 << 5 << 0 << 0 << "0 В";
    QTest::newRow("РИП-12 beyond") << 33 << 6 << 100 << 0 << "";
    QTest::newRow("РИП-12-2А temperature") << 38 << 0 << 25 << 0 << "25 C";
    QTest::newRow("РИП-12-2А voltage") << 38 << 1 << 200 << 0 << "14.4 В";
    QTest::newRow("РИП-24-2А voltage") << 39 << 1 << 200 << 0 << "28.8 В";
    QTest::newRow("РИП-24-2А current") << 39 << 2 << 40 << 0 << "1 А";
    QTest::newRow("РИП-24-2А mains") << 39 << 5 << 100 << 0 << "172 В";
    QTest::newRow("РИП-24-2А mains high value") << 39 << 5 << 150 << 0 << "0 В";
    QTest::newRow("РИП-24-2А raw") << 39 << 7 << 9 << 0 << "9";
    // The version selects the scale here: byte 100 gives 187 В at version 100 and 213 В at version
    // 200.
    QTest::newRow("РИП-12-56 mains old firmware") << 54 << 6 << 100 << 100 << "187 В";
    QTest::newRow("РИП-12-56 mains new firmware") << 54 << 6 << 100 << 200 << "213 В";
    QTest::newRow("РИП-12-56 mains above 200") << 54 << 6 << 201 << 100 << "0 В";
    QTest::newRow("РИП-24-56 current") << 55 << 2 << 100 << 0 << "6.34 А";
    QTest::newRow("unknown type zone") << 99 << 1 << 100 << 0 << "";
    QTest::newRow("unknown type device") << 99 << 0 << 100 << 0 << "13.2 В";
}

void TestZuvivADC::showsValueTexts()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(int, value);
    QFETCH(int, version);
    QFETCH(QString, text);
    // The columns are int so that the rows can hold plain literals. The casts narrow them to the
    // parameter types, and the row values fit without loss.
    QCOMPARE(adcValueText(quint8(type), quint8(unit), quint8(value), quint16(version)), text);
}

void TestZuvivADC::storesBatchValuesOutsideHysteresis_data()
{
    QTest::addColumn<int>("hysteresis");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("stored");

    // The test seeds the history with 100, so the distance decides: |102 - 100| = 2 is below 3 and
    // is dropped, |103 - 100| = 3 reaches the limit and is stored. With hysteresis 0 even a
    // distance of 0 qualifies.
    QTest::newRow("2 up within 3") << 3 << 102 << false;
    QTest::newRow("3 up") << 3 << 103 << true;
    QTest::newRow("2 down within 3") << 3 << 98 << false;
    QTest::newRow("3 down") << 3 << 97 << true;
    QTest::newRow("same value, hysteresis 0") << 0 << 100 << true;
}

void TestZuvivADC::storesBatchValuesOutsideHysteresis()
{
    QFETCH(int, hysteresis);
    QFETCH(int, value);
    QFETCH(bool, stored);
    // An element number carries the device in the high byte and the unit in the low byte, here 769
    // for device 3, unit 1.
    const quint16 fsh = 3 * 256 + 1;

    // The console's own handling of a batched analog answer.
    ZuvivPKU pku;
    pku.openBase(5);
    pku.hysteresisADC = quint8(hysteresis);
    // The seed is stored before the spies are attached, so its own signal is not counted below.
    pku.adc.appendValue(fsh, 100);
    QSignalSpy raw(&pku.adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC));
    QSignalSpy appended(&pku.adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
    // This mark makes updateADC() treat the value as part of a batch and apply the hysteresis. A
    // mark in adcRequests instead would store it unconditionally.
    pku.adcBatchRequests.insert(fsh);
    pku.updateADC(fsh, quint8(value));
    // updateADC() only notes its signals. They go out here because this test does not use the
    // console lock, whose release would otherwise send them.
    pku.emitDeferredSignals();
    QCOMPARE(raw.count(), 1);
    QCOMPARE(raw.at(0).at(2).value<uchar>(), uchar(value));
    QCOMPARE(appended.count(), stored ? 1 : 0);
    QCOMPARE(pku.adc.historyCount(fsh), stored ? 2 : 1);

    // The store's own form of the same rule.
    ZuvivADC store;
    // Console 6 has its own folder, so the values stored for console 5 above do not show up in
    // this history.
    store.open(6);
    store.appendValue(fsh, 100);
    QCOMPARE(store.appendIfChanged(fsh, quint8(value), quint8(hysteresis)), stored);
    QCOMPARE(store.historyCount(fsh), stored ? 2 : 1);
}

void TestZuvivADC::storesSingleReadsAlways()
{
    const quint16 fsh = 3 * 256 + 1;
    ZuvivPKU pku;
    pku.openBase(5);
    pku.hysteresisADC = 3;
    pku.adc.appendValue(fsh, 100);
    QSignalSpy raw(&pku.adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC));
    QSignalSpy appended(&pku.adc, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
    pku.adcRequests.insert(fsh);
    // The value equals the seeded 100 and would fail a hysteresis of 3, yet a single read stores
    // it. It sends the two-argument signal with console and element, and no raw value signal.
    pku.updateADC(fsh, 100);
    pku.emitDeferredSignals();
    QCOMPARE(appended.count(), 1);
    QCOMPARE(appended.at(0).at(0).value<ushort>(), ushort(5));
    QCOMPARE(appended.at(0).at(1).value<ushort>(), ushort(fsh));
    QCOMPARE(raw.count(), 0);
    QCOMPARE(pku.adc.historyCount(fsh), 2);
}

void TestZuvivADC::keepsHistoryFilesByNameAndWidth()
{
    const quint16 fsh = 12 * 256 + 3;
    const QString base = dir->path() + "/ADC/P005/D012-S003";
    {
        // The inner scope destroys this store before another one opens the same console, so the
        // second has to get its data from the files.
        ZuvivADC store;
        store.open(5);
        QCOMPARE(store.folderPath(), dir->path() + "/ADC/P005");
        QSignalSpy appended(&store, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
        const quint32 before = dateTimeToPacked(QDateTime::currentDateTime());
        store.appendValue(fsh, 42);
        // The sizes are read through separate QFile objects, so they show what has reached the
        // files after each append: 1 and 4 bytes, then 2 and 8.
        QCOMPARE(QFile(base + "A.bin").size(), 1);
        QCOMPARE(QFile(base + "D.bin").size(), 4);
        store.appendValue(fsh, 43);
        const quint32 after = dateTimeToPacked(QDateTime::currentDateTime());
        QCOMPARE(QFile(base + "A.bin").size(), 2);
        QCOMPARE(QFile(base + "D.bin").size(), 8);
        QCOMPARE(appended.count(), 2);
        QCOMPARE(store.valueFile(fsh)->readRecord(1), quint8(43));
        const quint32 stamp = store.timeFile(fsh)->readRecord(1);
        // Packed times can be compared as plain numbers. The bounds are inclusive because all
        // three stamps may be equal.
        QVERIFY(stamp >= before && stamp <= after);
    }
    // A new store finds the history on disk.
    ZuvivADC again;
    again.open(5);
    QCOMPARE(again.historyCount(fsh), 2);
    quint8 last = 0;
    QVERIFY(again.lastValue(fsh, last));
    QCOMPARE(last, quint8(43));
}

void TestZuvivADC::countsWithoutCreatingFiles()
{
    ZuvivADC store;
    store.open(5);
    QCOMPARE(store.historyCount(3 * 256 + 1), 0);
    QVERIFY(!QFile::exists(dir->path() + "/ADC/P005/D003-S001A.bin"));
    QVERIFY(!store.openHistory(0, true)); // zone 0 has no history
    store.appendValue(0, 5);
    // Neither counting, nor opening with true, nor appending to element 0 may leave a file behind.
    QCOMPARE(QDir(dir->path() + "/ADC/P005").entryList(QDir::Files).size(), 0);
}

void TestZuvivADC::readsHistoryEntriesInPairs()
{
    const quint16 fsh = 2 * 256 + 7;
    ZuvivADC store;
    store.open(5);
    quint8 value = 0;
    quint32 time = 0;
    QVERIFY(!store.readHistoryEntry(fsh, 0, &value, &time));
    QVERIFY(!QFile::exists(dir->path() + "/ADC/P005/D002-S007A.bin")); // nothing created
    const quint32 before = dateTimeToPacked(QDateTime::currentDateTime());
    for (quint8 v : {10, 20, 30})
        QVERIFY(store.storeValue(fsh, v));
    const quint32 after = dateTimeToPacked(QDateTime::currentDateTime());
    for (qint32 i = 0; i < 3; ++i) {
        QVERIFY(store.readHistoryEntry(fsh, i, &value, &time));
        QCOMPARE(value, quint8(10 * (i + 1)));
        QVERIFY(time >= before && time <= after);
    }
    // Valid indexes run from 0 to count - 1, so with three entries both 3 and -1 are refused, as
    // is element 0.
    QVERIFY(!store.readHistoryEntry(fsh, 3, &value, &time));
    QVERIFY(!store.readHistoryEntry(fsh, -1, &value, &time));
    QVERIFY(!store.readHistoryEntry(0, 0, &value, &time));
}

namespace {
// A Qt message handler is a plain function and cannot capture, so the collected lines live at
// namespace scope and must be cleared before use.
QStringList adcLines;
void keepAdcLines(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (text.startsWith(QLatin1String("[ZuvivADC]")))
        adcLines << QStringLiteral("%1 %2").arg(type == QtCriticalMsg ? 'C' : 'I').arg(text);
}
} // namespace

void TestZuvivADC::refusedValueIsNotCountedAndReportedOnce_data()
{
    QTest::addColumn<bool>("refuseTime");
    QTest::addColumn<int>("error");
    QTest::newRow("time file, no space") << true << ENOSPC;
    QTest::newRow("value file, I/O error") << false << EIO;
}

void TestZuvivADC::refusedValueIsNotCountedAndReportedOnce()
{
    QFETCH(bool, refuseTime);
    QFETCH(int, error);
    const quint16 fsh = 3 * 256 + 2;
    ZuvivADC store;
    store.open(4);
    // One good value first: it opens both files, so their descriptors exist for the hook, and
    // leaves a known count of 1.
    QVERIFY(store.storeValue(fsh, 11));
    const int refusedFd = refuseTime ? store.timeFile(fsh)->file.handle()
                                     : store.valueFile(fsh)->file.handle();
    // The hook returns an errno value for the chosen descriptor and 0, meaning no fault, for
    // others. It captures by value, so it does not depend on the locals.
    filebase::setFaultHook([refusedFd, error](filebase::Step, int fd) {
        return fd == refusedFd ? error : 0;
    });
    adcLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepAdcLines);
    QSignalSpy updates(&store, qOverload<ushort, ushort>(&ZuvivADC::signalUpdateADC));
    for (quint8 v : {21, 22, 23})
        store.appendValue(fsh, v);
    const int countWhileRefused = store.historyCount(fsh);
    // The hook and the message handler are both put back before the first check, because a failing
    // check returns at once and would leave them in place for later tests.
    filebase::setFaultHook({});
    store.appendValue(fsh, 31);
    store.appendValue(fsh, 32);
    qInstallMessageHandler(previous);

    QCOMPARE(countWhileRefused, 1);
    QCOMPARE(updates.count(), 2); // only the stored values are announced
    // The history is 11, 31, 32. The refused 21, 22 and 23 take no index, so entry 1 is 31 with
    // its own time even when only one of the two files refused.
    QCOMPARE(store.historyCount(fsh), 3);
    quint8 value = 0;
    quint32 time = 0;
    QVERIFY(store.readHistoryEntry(fsh, 1, &value, &time));
    QCOMPARE(value, quint8(31));
    QVERIFY(time != 0);
    // Three refusals give one critical line, at the first of them, naming the file and the system
    // error. The next successful append adds an information line that ends with the number lost,
    // 3.
    QCOMPARE(adcLines.size(), 2);
    QVERIFY2(adcLines[0].startsWith("C ") && adcLines[0].contains(QString::fromUtf8(
                 std::strerror(error))) &&
                 adcLines[0].contains(refuseTime ? "D.bin" : "A.bin"),
             qPrintable(adcLines[0]));
    QVERIFY2(adcLines[1].startsWith("I ") && adcLines[1].endsWith(": 3"), qPrintable(adcLines[1]));
}

QTEST_GUILESS_MAIN(TestZuvivADC)
#include "tst_zuvivadc.moc"
