/*
 * Checks that the dictionary files of the program folder fill the process-wide lookup tables, and
 * that device classes and colours are then found in them. Before each test the tables are emptied
 * and a fresh copy of the dictionaries goes into a temporary folder, where a test may damage,
 * replace or delete a file before it calls loadDataTables. Tables that are already filled are not
 * read again, so that order matters. The colour tests follow a stored byte through its two halves
 * to entries of displayColors, with the caller's fallback for an index outside the table.
 */
#include "client/link/zuvivstatic.h"

#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"
#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The tables live once per process; each test starts from the state before any load.
void clearTables()
{
    // loadDataTables does not read the files again once its tables are filled, so anything left
    // from an earlier test would hide the files that the next one prepares. A table added to the
    // loader has to be cleared here too.
    eventNames.clear();
    stateDescriptions.clear();
    eventGroups.clear();
    deviceTypeClasses.clear();
    eventPriorities.clear();
    EventClass.clear();
    relayPrograms.clear();
    relayProgramNames.clear();
    shRequest2Versions.clear();
    shRequest2SingleVersions.clear();
    batchRequestVersions.clear();
    analogKindByType.clear();
    eventGroupColors.clear();
    displayColors.clear();
}

// Builds a dictionary payload: one format byte, then whatever the callback writes. The format
// argument changes that byte alone, as the stream version stays 12, so a test can offer an unknown
// format with otherwise valid content.
QByteArray formatted(const std::function<void(QDataStream &)> &write, qint8 format = 12)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << format;
    out.setVersion(12);
    write(out);
    return payload;
}

bool writeRele(const QString &folder, const QMap<quint16, QString> &programs)
{
    // The payload is the format byte and a single map. Any positive result of saveBinFile counts
    // as success.
    const QByteArray payload = formatted([&](QDataStream &out) { out << programs; });
    return bindata::saveBinFile(folder + "/Data/Rele.bin", releDictionaryType, payload, 0) > 0;
}

} // namespace

class TestZuvivStatic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fillsEveryTable();
    void secondCallReadsNothing();
    void missingReleKeepsEventTablesOnly();
    void builtInRelayStateTextsWinOverTheFile();
    void damagedEventsGiveAResult_data();
    void damagedEventsGiveAResult();
    void stateColorFallsBackOutsideTheTable_data();
    void stateColorFallsBackOutsideTheTable();
    void deviceTypeClassGivesTheStatePair();
    void eventGroupColorsSplitIntoDisplayColors_data();
    void eventGroupColorsSplitIntoDisplayColors();

private:
    // The copy that the current test may change. It is made anew for each test and each data row,
    // while dataDir names the generated originals, which are only read.
    std::unique_ptr<QTemporaryDir> dir;
    QString dataDir;
};

void TestZuvivStatic::initTestCase()
{
    dataDir = FixtureWriter::defaultDictionaryFolder();
    // Skipping in initTestCase skips the whole test class, so the tests below can rely on the
    // dictionaries being there.
    if (dataDir.isEmpty())
        QSKIP("the build has no generated dictionaries");
    bindata::initTypeVersions();
}

void TestZuvivStatic::init()
{
    // Clearing happens here and not in cleanup, so the first test starts from empty tables as
    // well. The program folder is set only after the copy is complete.
    clearTables();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(FixtureWriter(dir->path()).copyDictionaries(dataDir));
    setProgramFolder(dir->path());
}

void TestZuvivStatic::cleanup()
{
    dir.reset();
}

void TestZuvivStatic::fillsEveryTable()
{
    QVERIFY(loadDataTables());
    QVERIFY(!eventNames.isEmpty());
    QVERIFY(!stateDescriptions.isEmpty());
    QVERIFY(!eventGroups.isEmpty());
    QVERIFY(!deviceTypeClasses.isEmpty());
    QVERIFY(!eventPriorities.isEmpty());
    QVERIFY(!EventClass.isEmpty());
    QVERIFY(!relayPrograms.isEmpty());
    QCOMPARE(relayProgramNames.value(1), QStringLiteral("Включено"));
    QCOMPARE(relayProgramNames.value(2), QStringLiteral("Выключено"));
    QCOMPARE(relayProgramNames.value(3), QStringLiteral("Мигает"));
    // Programs 1 to 3 carry the built-in names checked above. Those with higher numbers must keep
    // the text from the file.
    for (auto it = relayPrograms.cbegin(); it != relayPrograms.cend(); ++it) {
        if (it.key() > 3)
            QCOMPARE(relayProgramNames.value(it.key()), it.value());
    }
    const QMap<quint8, quint8> voltage{{2, 21}, {3, 1}, {4, 5}, {26, 21}, {34, 11}};
    QCOMPARE(analogKindByType, voltage);
    QCOMPARE(eventGroupColors.size(), 9);
    // Twelve distinct keys with 1 as the lowest and 12 as the highest leave no gap, so every index
    // from 1 to 12 has a colour and 0 has none.
    QCOMPARE(displayColors.size(), 12);
    QCOMPARE(displayColors.firstKey(), quint8(1));
    QCOMPARE(displayColors.lastKey(), quint8(12));
    for (const QColor &colour : std::as_const(displayColors))
        QCOMPARE(colour.alpha(), 255);
}

void TestZuvivStatic::secondCallReadsNothing()
{
    QVERIFY(loadDataTables());
    const auto names = eventNames;
    const auto relays = relayProgramNames;
    // With both files gone, another read would fail and return false, as the test for a missing
    // Rele.bin shows. A true result therefore means that the filled tables were kept.
    QVERIFY(QFile::remove(dir->path() + "/Data/Events.bin"));
    QVERIFY(QFile::remove(dir->path() + "/Data/Rele.bin"));
    QVERIFY(loadDataTables());
    QCOMPARE(eventNames, names);
    QCOMPARE(relayProgramNames, relays);
    QCOMPARE(eventGroupColors.size(), 9);
}

void TestZuvivStatic::missingReleKeepsEventTablesOnly()
{
    // Without the relay file the load reports failure but does not undo the event tables. The
    // relay, analog and colour tables stay empty, so a false result can leave the tables partly
    // filled.
    QVERIFY(QFile::remove(dir->path() + "/Data/Rele.bin"));
    // The container reader names the file it could not open.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^\\[bindata::loadBinFile\\] .*Rele\\.bin"));
    QVERIFY(!loadDataTables());
    QVERIFY(!eventNames.isEmpty());
    QVERIFY(!stateDescriptions.isEmpty());
    QVERIFY(!eventGroups.isEmpty());
    QVERIFY(!deviceTypeClasses.isEmpty());
    QVERIFY(!eventPriorities.isEmpty());
    QVERIFY(!EventClass.isEmpty());
    QVERIFY(relayPrograms.isEmpty());
    QVERIFY(relayProgramNames.isEmpty());
    QVERIFY(analogKindByType.isEmpty());
    QVERIFY(eventGroupColors.isEmpty());
    QVERIFY(displayColors.isEmpty());
}

void TestZuvivStatic::builtInRelayStateTextsWinOverTheFile()
{
    // Keys 1 and 2 clash with built-in names and 40 does not. The file's texts all go to
    // relayPrograms, while relayProgramNames takes the built-in text where there is one, so the
    // two tables differ for program 2.
    QVERIFY(
        writeRele(dir->path(), {{1, "Своё включение"}, {2, "Своё выключение"}, {40, "Особая"}}));
    QVERIFY(loadDataTables());
    QCOMPARE(relayProgramNames.value(1), QStringLiteral("Включено"));
    QCOMPARE(relayProgramNames.value(2), QStringLiteral("Выключено"));
    QCOMPARE(relayProgramNames.value(40), QStringLiteral("Особая"));
    QCOMPARE(relayPrograms.value(2), QStringLiteral("Своё выключение"));

    // A journal's description of a relay event names program 2 with the file's own text.
    FixtureWriter folder(dir->path());
    ConsoleFixture pku(5);
    pku.device(3, 4, 210, "С2000-4 вход").relay(3, 2, "Сирена");
    QVERIFY(folder.writeConsole(pku));
    // The journal is given this object's address. Declared first, the console is destroyed after
    // the journal.
    ZuvivData console;
    QVERIFY(console.loadConfig(dir->path() + "/Base/PKU005.bin"));
    ZuvivEvent journal;
    // The root is set before the journal is opened, so its files land in the temporary folder and
    // go away with it.
    journal.setJournalRoot(dir->path() + "/Cache/Events");
    journal.setSyncOnAdd(false);
    journal.openJournal(&console, false, 5);
    JournalRecord record;
    record.event = 201;
    record.device = 3;
    // Both unit and other2 are 2, so the expected text alone does not show which of them supplies
    // the program or the number in brackets. Use different values when that matters.
    record.unit = 2;
    record.other2 = 2;
    journal.addEvent(record);
    QCOMPARE(journal.getDescr(0), QStringLiteral("<С2000-4 вход> Своё выключение (2)"));
}

void TestZuvivStatic::damagedEventsGiveAResult_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("names"); // entries of eventNames after the load

    const QMap<quint8, QString> names{{3, "Тревога"}, {24, "Взятие"}};
    const QMap<quint8, quint8> bytes{{3, 1}};
    // A complete file holds six maps, two with texts and four with bytes. The first one fills
    // eventNames, which is why its two entries are the count expected here.
    QTest::newRow("whole") << formatted([&](QDataStream &out) {
        out << names << names << bytes << bytes << bytes << bytes;
    }) << true << 2;
    // The count promises over two billion entries but a single byte follows. The load has to stop
    // at the end of the data and leave the table empty.
    QTest::newRow("count far beyond the bytes")
        << formatted([](QDataStream &out) { out << quint32(0x7FFFFFFF) << quint8(1); }) << true
        << 0;
    // One entry with key 3 whose text claims almost 4 GB. The length is not 0xFFFFFFFF, which
    // QDataStream uses for a null string, so it is taken as a real size.
    QTest::newRow("huge string length") << formatted([](QDataStream &out) {
        out << quint32(1) << quint8(3) << quint32(0xFFFFFFF0);
    }) << true << 0;
    // QDataStream stores text as two-byte units and gives its length in bytes, so a length of 3
    // cannot be valid even though three bytes follow.
    QTest::newRow("odd string length") << formatted([](QDataStream &out) {
        out << quint32(1) << quint8(3) << quint32(3) << quint8(0) << quint8(0) << quint8(0);
    }) << true << 0;
    // A map that was read whole is kept although the other five are absent.
    QTest::newRow("ends after the first map")
        << formatted([&](QDataStream &out) { out << names; }) << true << 2;
    // The map announces five entries and ends after the first key, so it counts as damaged and
    // none of it is kept.
    QTest::newRow("ends inside the first map")
        << formatted([&](QDataStream &out) { out << quint32(5) << quint8(3); }) << true << 0;
    QTest::newRow("only the format") << formatted([](QDataStream &) {}) << true << 0;
    // The only row that expects false: an unknown format is refused, while damaged content still
    // counts as a load. The names are valid but must not be read.
    QTest::newRow("format 13") << formatted([&](QDataStream &out) { out << names; }, 13) << false
                               << 0;
}

void TestZuvivStatic::damagedEventsGiveAResult()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, result);
    QFETCH(int, names);
    QVERIFY(bindata::saveBinFile(dir->path() + "/Data/Events.bin", eventsDictionaryType, payload,
                                 0) > 0);
    // Rele.bin is still the intact copy, so the result depends on Events.bin alone.
    QCOMPARE(loadDataTables(), result);
    QCOMPARE(eventNames.size(), names);
    // Nothing read from a damaged map is kept half-way.
    for (const QString &text : std::as_const(eventNames))
        QVERIFY(text.size() < 100);
}

void TestZuvivStatic::stateColorFallsBackOutsideTheTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<QColor>("colour");
    // 0 and 13 lie just outside the table's range of 1 to 12, so the fallback comes back.
    QTest::newRow("0 black") << 0 << int(Qt::black) << QColor(Qt::black);
    QTest::newRow("13 black") << 13 << int(Qt::black) << QColor(Qt::black);
    QTest::newRow("8 black") << 8 << int(Qt::black) << QColor(150, 75, 0);
    QTest::newRow("12 white") << 12 << int(Qt::white) << QColor(255, 128, 0);
    QTest::newRow("1 black") << 1 << int(Qt::black) << QColor(Qt::red);
    // The fallback is white and the stored colour black, so a lookup that wrongly used the
    // fallback would show. The next row does the same the other way round.
    QTest::newRow("10 white") << 10 << int(Qt::white) << QColor(Qt::black);
    QTest::newRow("11 black") << 11 << int(Qt::black) << QColor(Qt::white);
    QTest::newRow("0 transparent") << 0 << int(Qt::transparent) << QColor(Qt::transparent);
    QTest::newRow("255 gray") << 255 << int(Qt::gray) << QColor(Qt::gray);
}

void TestZuvivStatic::stateColorFallsBackOutsideTheTable()
{
    QFETCH(int, index);
    QFETCH(int, fallback);
    QFETCH(QColor, colour);
    QVERIFY(loadDataTables());
    QCOMPARE(stateColor(quint8(index), Qt::GlobalColor(fallback)), colour);
}

void TestZuvivStatic::deviceTypeClassGivesTheStatePair()
{
    QVERIFY(loadDataTables());
    QVERIFY(!deviceTypeClasses.contains(0));
    // A type without an entry gives 0. Both halves of that byte are index 0, which has no colour,
    // and this is how an unknown type ends up with the caller's colours.
    QCOMPARE(deviceTypeClass(0), quint8(0));
    // Both halves of a missing pair fall back to the caller's colours.
    QCOMPARE(stateColor(foregroundIndex(deviceTypeClass(0)), Qt::black), QColor(Qt::black));
    QCOMPARE(stateColor(backgroundIndex(deviceTypeClass(0)), Qt::transparent),
             QColor(Qt::transparent));
    for (auto it = deviceTypeClasses.cbegin(); it != deviceTypeClasses.cend(); ++it)
        QCOMPARE(deviceTypeClass(it.key()), it.value());
    // The shipped data colours an intrusion alarm black on red.
    QCOMPARE(deviceTypeClass(3), quint8(0xA1));
}

void TestZuvivStatic::eventGroupColorsSplitIntoDisplayColors_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("pair");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    QTest::newRow("1 fires") << 1 << 0xA2 << QColor(Qt::black) << QColor(Qt::magenta);
    QTest::newRow("2 alarms") << 2 << 0xA1 << QColor(Qt::black) << QColor(Qt::red);
    // The high half of the byte is the foreground and the low half the background: 0x3A splits
    // into 3, yellow, and 10, black. Swapping the halves would give black on yellow, which is 0xA3
    // of group 7.
    QTest::newRow("3 faults") << 3 << 0x3A << QColor(Qt::yellow) << QColor(Qt::black);
    QTest::newRow("4 arming") << 4 << 0xA4 << QColor(Qt::black) << QColor(Qt::green);
    QTest::newRow("5 zone arming") << 5 << 0x54 << QColor(Qt::darkGreen) << QColor(Qt::green);
    QTest::newRow("6 service") << 6 << 0xAB << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("7 technological") << 7 << 0xA3 << QColor(Qt::black) << QColor(Qt::yellow);
    QTest::newRow("8 access") << 8 << 0xA9 << QColor(Qt::black) << QColor(Qt::gray);
    QTest::newRow("9 relays") << 9 << 0xB6 << QColor(Qt::white) << QColor(Qt::blue);
}

void TestZuvivStatic::eventGroupColorsSplitIntoDisplayColors()
{
    QFETCH(int, group);
    QFETCH(int, pair);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QVERIFY(loadDataTables());
    // A missing group would give 0 here and fail the next comparison, since no expected pair is 0.
    const quint8 stored = eventGroupColors.value(quint8(group));
    QCOMPARE(int(stored), pair);
    // The table's colours are all opaque, so the transparent fallback cannot pass for an expected
    // colour if an index is missing.
    QCOMPARE(stateColor(foregroundIndex(stored), Qt::transparent), foreground);
    QCOMPARE(stateColor(backgroundIndex(stored), Qt::transparent), background);
}

// QColor is a plain value type that works without a GUI application, so the colour tests can run
// without a display.
QTEST_GUILESS_MAIN(TestZuvivStatic)
#include "tst_zuvivstatic.moc"
