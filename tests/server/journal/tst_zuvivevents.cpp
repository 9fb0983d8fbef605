/*
 * Exercises an event journal that keeps one file per record field and numbers its users through
 * two table files, etPaswd.bin (key to number) and etName.bin (number to name). Each test starts
 * in a new temporary program folder, usually opens a journal through a helper, adds events and
 * then checks record blocks, table files, signals and logged lines. The later tests install
 * process-wide fault and commit hooks and a message handler of their own, to refuse disk steps or
 * to read in the middle of an add. Those hooks capture locals by reference, so they must be
 * cleared before the test's variables go away. One test fills a small mounted tmpfs instead, and
 * is skipped where mounting is refused.
 */
#include "server/journal/dictionaries.h"
#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpaswd.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Filled by captureCriticals() and emptied in init(), so a count covers the current test or data
// row alone.
QStringList criticals;
QtMessageHandler previousHandler = nullptr;

// Critical lines are swallowed here and stay out of the test output. Everything else goes on to
// the handler that was active before init(), so QtTest still reports warnings as usual.
void captureCriticals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg)
        criticals << text;
    else if (previousHandler)
        previousHandler(type, context, text);
}

// Compared as a whole string by criticals.count(), so this has to match the journal's log line
// character for character, including the prefix.
const QString runOutText =
    QStringLiteral("[ZuvivEvents] Закончились свободные номера уникальных имен (>65534)");

// The fields hold fixed, mutually different bytes, so a swapped field or a wrong byte order shows
// up when a block is compared. The flags decide how a user is numbered in these tests: 0x10 goes
// by the key, 0x08 by the name alone, and 0x00 gives no number.
JournalRecord record(quint8 flags, quint8 event = 0x21)
{
    JournalRecord r;
    r.date = 0x12345678;
    r.flags = flags;
    r.event = event;
    r.device = 3;
    r.unit = 4;
    r.other1 = 0x0102;
    r.other2 = 0x0304;
    return r;
}

// Takes the user number from the end of a record block: the 16 bytes before it are CDate (4), date
// (4), flags, event, device and unit (1 each), other1 and other2 (2 each). A block beyond the end
// reads as zeros, so a result of 0 alone does not prove that the record exists.
quint16 numberOf(ZuvivEvents &journal, int n)
{
    const QByteArray block = journal.readBlock(n);
    return qFromLittleEndian<quint16>(block.constData() + 16);
}

// Builds the inner bytes of a table file: one format byte, then the map as QDataStream writes it.
// Passing another format, as the damaged-file rows do with 11, gives a payload whose map is well
// formed but whose format byte differs from the 12 the journal writes.
QByteArray tablePayload(const auto &table, qint8 format = 12)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The stream version has to be the same on both sides, because it governs how Qt types are
    // laid out. The test that reads etPaswd.bin back sets 12 as well.
    out.setVersion(12);
    out << format << table;
    return payload;
}

} // namespace

// Fixture whose init() and cleanup() run around each test function and, for the tests with a _data
// partner, around each row. No journal is kept as a member: the tests own them as locals, so they
// are closed before cleanup() deletes the folder.
class TestZuvivEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reversesKeyCode_data();
    void reversesKeyCode();
    void sameKeyKeepsItsNumberAndWritesTableOnce();
    void worksOutNamesForKeys_data();
    void worksOutNamesForKeys();
    void numbersNameOnlyUsers();
    void eventWithoutUserGetsNoNumber();
    void numbersRunOutAt65534();
    void tNameStampsMoveOnlyWithTheTable();
    void blocksAreEighteenBytes();
    void writtenBlockReadsBack();
    void rangeReadsMatchRecordReads_data();
    void rangeReadsMatchRecordReads();
    void truncateKeepsNameTables();
    void reopenedJournalGivesBackRecordsAndNames();
    void damagedTableFilesLeaveTablesEmpty_data();
    void damagedTableFilesLeaveTablesEmpty();
    void receiverMayReadJournalFromSignal();
    void readerNeverSeesARecordBeforeItIsDurable();
    void takenBackRecordLeavesNoUserOrZone();
    void refusedCutKeepsTheRecordUncounted();
    void oneEpisodePerJournal();
    void oneEpisodePerJournalOnAFullDisk();

private:
    std::unique_ptr<ZuvivEvents> openJournal(quint16 number = 1);
    // Already ends in a separator, since callers append file names such as "etPaswd.bin" to it
    // directly.
    QString folder(quint16 number = 1) const { return ZuvivEvent::journalDir(number); }

    // Held by pointer so that init() can replace the folder and cleanup() can delete it between
    // tests, while the fixture object itself lives through the whole run.
    std::unique_ptr<QTemporaryDir> dir;
    ZuvivData console;
    // Journals are handed the address of this member, so entries must be in place before the event
    // that needs them is added.
    ZuvivPaswd paswd;
};

// The program folder is pointed at the new directory before a journal is opened, because folder()
// and the journals take their paths from it. With a stale folder the tests would find the files of
// the test before.
void TestZuvivEvents::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    // One test inserts a key and a user name here. Without the reset, later rows would find a name
    // for a key they expect to be unknown.
    paswd = ZuvivPaswd();
    criticals.clear();
    previousHandler = qInstallMessageHandler(captureCriticals);
}

// Puts the earlier message handler back, so lines logged between tests are not collected, and then
// removes the temporary folder with its journal files.
void TestZuvivEvents::cleanup()
{
    qInstallMessageHandler(previousHandler);
    dir.reset();
}

// The password tables are set before opening, so they are in place for the first event. The caller
// owns the journal, and opening the same number again in one test gives a journal built from the
// files already there.
std::unique_ptr<ZuvivEvents> TestZuvivEvents::openJournal(quint16 number)
{
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setPaswd(&paswd);
    journal->openJournal(&console, false, number);
    return journal;
}

void TestZuvivEvents::reversesKeyCode_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("reversed");
    QTest::newRow("touch memory") << QByteArray::fromHex("0102030405060708")
                                  << QByteArray::fromHex("0807060504030201");
    QTest::newRow("one byte") << QByteArray::fromHex("7f") << QByteArray::fromHex("7f");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A leading 0xF0 marks a made-up code, which has no reversed form: the result is empty, not
    // 0201f0. The next row shows that position matters, as 0xF0 in the second place is reversed
    // like other bytes.
    QTest::newRow("made-up code") << QByteArray::fromHex("f00102") << QByteArray();
    QTest::newRow("0xF0 not first") << QByteArray::fromHex("01f0") << QByteArray::fromHex("f001");
}

void TestZuvivEvents::reversesKeyCode()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, reversed);
    QCOMPARE(reverseKeyCode(code), reversed);
}

// The first event with a key gives it a number and writes etPaswd.bin, a repeat reuses the number
// without touching the file, and a second key gets number 2 and brings the file back with both
// entries.
void TestZuvivEvents::sameKeyKeepsItsNumberAndWritesTableOnce()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    QSignalSpy updates(journal.get(), &ZuvivEvents::signalUpdateEvents);
    const QByteArray key = QByteArray::fromHex("0102030405060708");
    const QString tPaswdFile = folder() + "etPaswd.bin";

    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QVERIFY(QFile::exists(tPaswdFile));
    QCOMPARE(numberOf(*journal, 0), quint16(1));

    // A second event with the key must not rewrite the table: take the file away and see
    // that it does not come back.
    QVERIFY(QFile::remove(tPaswdFile));
    // The name is passed by reference and can be changed by the call, so it is set again before
    // the repeat. The same key with the same name leaves the name table alone, hence one name
    // signal for two events.
    name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(1));
    QVERIFY(!QFile::exists(tPaswdFile));
    QCOMPARE(names.count(), 1);
    QCOMPARE(updates.count(), 2);
    QCOMPARE(updates.at(1).at(0).value<ushort>(), ushort(1));

    // A new key gets the next number and the whole table is written again.
    name.clear();
    // No name is given and the password tables are empty, so the name comes from the key itself:
    // bytes 0a 0b are reversed to 0b 0a and written as hex, which is the "0b0a" checked below.
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0a0b"), name);
    QCOMPARE(numberOf(*journal, 2), quint16(2));
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(tPaswdFile, 0x88, payload, stamp) > 0);
    QDataStream in(payload);
    in.setVersion(12);
    qint8 format = 0;
    QMap<QByteArray, quint16> table;
    in >> format >> table;
    QCOMPARE(format, qint8(12));
    QCOMPARE(table, (QMap<QByteArray, quint16>{{key, 1}, {QByteArray::fromHex("0a0b"), 2}}));
    QCOMPARE(journal->getUser(0), QStringLiteral("Иванов"));
    QCOMPARE(journal->getUser(2), QStringLiteral("0b0a"));
}

// The rows run through the order in which a name is chosen: the given name first, then the user
// found in the password tables, then the reversed key as hex. The first row has both a given name
// and a table entry, which shows that the given one wins.
void TestZuvivEvents::worksOutNamesForKeys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("inPasswords");
    QTest::addColumn<QString>("used");     // name on return
    QTest::addColumn<QString>("userText"); // getUser of the record
    QTest::addColumn<QByteArray>("paswdText");

    const QByteArray key = QByteArray::fromHex("0102a0ff");
    QTest::newRow("given name") << key << "Петров" << true << "Петров"
                                << "Петров" << QByteArray::fromHex("ffa00201");
    QTest::newRow("user of the password tables") << key << "" << true << "Сидоров"
                                                 << "Сидоров" << QByteArray::fromHex("ffa00201");
    QTest::newRow("unknown key: bytes reversed as hex")
        << key << "" << false << "ffa00201"
        << "ffa00201" << QByteArray::fromHex("ffa00201");
    // Starts with 0xF0, so there is no reversed code to use as a name. The key is still numbered,
    // and getUser() answers with a text that quotes number 1 instead of a name.
    QTest::newRow("made-up key: number but no name")
        << QByteArray::fromHex("f0a1b2") << "" << false << ""
        << "Пароля (№1) нет в базе" << QByteArray();
}

void TestZuvivEvents::worksOutNamesForKeys()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, given);
    QFETCH(bool, inPasswords);
    QFETCH(QString, used);
    QFETCH(QString, userText);
    QFETCH(QByteArray, paswdText);

    // The lookup has two steps: the key code leads to user 7, and 7 leads to the name. Both maps
    // need an entry for the row to find a user.
    if (inPasswords) {
        paswd.keyCodes.insert(key, 7);
        paswd.userNames.insert(7, QStringLiteral("Сидоров"));
    }
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);

    QString name = given;
    journal->addConsoleEvent(record(0x10), key, name);
    // The argument works both ways: on return it holds the name that was chosen, or stays empty
    // for a made-up key.
    QCOMPARE(name, used);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
    QCOMPARE(journal->getUser(0), userText);
    QCOMPARE(journal->getPaswdText(0), paswdText);
    QCOMPARE(journal->tPaswdTable().value(key), quint16(1));
    // A key without a name still enters the key table, but there is nothing to store under its
    // number: no name signal is sent and etName.bin is not created.
    if (used.isEmpty()) {
        QCOMPARE(names.count(), 0);
        QVERIFY(journal->tNameTable().isEmpty());
        QVERIFY(!QFile::exists(folder() + "etName.bin"));
    } else {
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.at(0).at(1).value<ushort>(), ushort(1));
        QCOMPARE(journal->tNameEntry(1), used);
    }
}

// Flags 0x08 mean a user known by name and without a key, so the name itself is looked up to find
// the number. Two new names get 1 and 2, and the first one used again gets 1.
void TestZuvivEvents::numbersNameOnlyUsers()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    const QString tNameFile = folder() + "etName.bin";

    QString name = QStringLiteral("Оператор 1");
    journal->addConsoleEvent(record(0x08), {}, name);
    name = QStringLiteral("Оператор 2");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
    QCOMPARE(numberOf(*journal, 1), quint16(2));
    QCOMPARE(names.count(), 2);

    // A known name keeps its number and the table file is left alone.
    QVERIFY(QFile::remove(tNameFile));
    name = QStringLiteral("Оператор 1");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 2), quint16(1));
    QVERIFY(!QFile::exists(tNameFile));
    QCOMPARE(names.count(), 2);

    // Without a name there is nothing to keep a number by: none is given away.
    name.clear();
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 3), quint16(0));
    name = QStringLiteral("Оператор 3");
    journal->addConsoleEvent(record(0x08), {}, name);
    // The nameless event before this one did not use up a number: the third name gets 3, not 4.
    QCOMPARE(numberOf(*journal, 4), quint16(3));
    QCOMPARE(journal->getUser(4), QStringLiteral("Оператор 3"));
}

// With flags 0x00 both the key and the name are ignored although they were passed in: the record
// holds number 0 and neither table gains an entry.
void TestZuvivEvents::eventWithoutUserGetsNoNumber()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    QString name = QStringLiteral("Кто-то");
    journal->addConsoleEvent(record(0x00), QByteArray::fromHex("0102"), name);
    QCOMPARE(numberOf(*journal, 0), quint16(0));
    QCOMPARE(journal->getUser(0), QString());
    QCOMPARE(journal->getPaswdText(0), QByteArray());
    QVERIFY(journal->tPaswdTable().isEmpty());
    QVERIFY(journal->tNameTable().isEmpty());
    QCOMPARE(names.count(), 0);
    QVERIFY(!QFile::exists(folder() + "etPaswd.bin"));
}

// Starts from a key table that already uses numbers 1 to 65534, so the next new key cannot get
// one. The table has to be on disk before the journal is opened, since opening is what loads it.
void TestZuvivEvents::numbersRunOutAt65534()
{
    QVERIFY(QDir().mkpath(folder()));
    QMap<QByteArray, quint16> full;
    for (quint32 n = 1; n <= 65534; ++n) {
        QByteArray key(4, '\0');
        // Big-endian keys sort in the same order as their numbers, so full.firstKey() at the end
        // of the test is 00 00 00 01, which holds number 1.
        qToBigEndian<quint32>(n, key.data());
        full.insert(key, quint16(n));
    }
    QVERIFY(bindata::saveBinFile(folder() + "etPaswd.bin", 0x88, tablePayload(full), 0) > 0);

    auto journal = openJournal();
    // Five bytes long, while the keys in the full table have four, so it cannot be one of them.
    const QByteArray key = QByteArray::fromHex("ffffffffff");
    QString name = QStringLiteral("Новый");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 0), quint16(0));
    QCOMPARE(criticals.count(runOutText), 1);
    // Number 0 stands for no user. Storing the name under it would give that name to the records
    // without a user.
    QVERIFY(!journal->tNameTable().contains(0));

    // The key holds 0, so the next event asks again and logs again.
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(0));
    QCOMPARE(criticals.count(runOutText), 2);
    // The default of 99 tells the two cases apart: a missing key would give 99, so 0 means that
    // the key is stored with number 0.
    QCOMPARE(journal->tPaswdTable().value(key, 99), quint16(0));

    // A known key still gets its own number.
    journal->addConsoleEvent(record(0x10), full.firstKey(), name);
    QCOMPARE(numberOf(*journal, 2), quint16(1));
}

// The name table carries two stamps, its current one and the one before. They start at 0 and 0,
// become 0 and stamp1 with the first name, stay so while the names stay the same, and become
// stamp1 and stamp2 when the holder of number 1 is renamed.
void TestZuvivEvents::tNameStampsMoveOnlyWithTheTable()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    const QByteArray key = QByteArray::fromHex("0102");
    // Reads the stamp kept inside etName.bin, to check that the file and the journal's memory
    // agree after a change.
    auto fileStamp = [&] {
        QByteArray payload;
        qint64 stamp = -1;
        bindata::loadBinFile(folder() + "etName.bin", 0x89, payload, stamp);
        return stamp;
    };

    qint64 previous = -1, stamp = -1;
    journal->tNameTable(&previous, &stamp);
    QCOMPARE(previous, qint64(0));
    QCOMPARE(stamp, qint64(0));

    QString name = QStringLiteral("Первое");
    journal->addConsoleEvent(record(0x10), key, name);
    qint64 previous1 = 0, stamp1 = 0;
    journal->tNameTable(&previous1, &stamp1);
    QCOMPARE(previous1, qint64(0));
    QVERIFY(stamp1 > 0);
    QCOMPARE(fileStamp(), stamp1);

    // The same name again: nothing changes.
    name = QStringLiteral("Первое");
    journal->addConsoleEvent(record(0x10), key, name);
    journal->addEvent(record(0x00));
    journal->tNameTable(&previous, &stamp);
    QCOMPARE(previous, previous1);
    QCOMPARE(stamp, stamp1);
    QCOMPARE(names.count(), 1);

    // A renamed holder: the old stamp moves back, a later one takes its place, even within
    // the same millisecond.
    name = QStringLiteral("Второе");
    journal->addConsoleEvent(record(0x10), key, name);
    qint64 previous2 = 0, stamp2 = 0;
    const QString entry = journal->tNameEntry(1, &previous2, &stamp2);
    QCOMPARE(entry, QStringLiteral("Второе"));
    QCOMPARE(previous2, stamp1);
    // Strictly greater, even if both changes fall into one millisecond. With equal stamps, whoever
    // compares them could not tell that the table had changed.
    QVERIFY(stamp2 > stamp1);
    QCOMPARE(fileStamp(), stamp2);
    QCOMPARE(names.count(), 2);
    QCOMPARE(names.at(1).at(1).value<ushort>(), ushort(1));
    // The renamed holder keeps number 1. The index is 3 because the plain event added above took
    // index 2.
    QCOMPARE(numberOf(*journal, 3), quint16(1));
}

// Pins the byte layout of a record, little-endian throughout: the date 0x12345678 is stored as 78
// 56 34 12, other1 0x0102 as 02 01, and the second key's number as 02 00.
void TestZuvivEvents::blocksAreEighteenBytes()
{
    auto journal = openJournal();
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    name = QStringLiteral("Петров");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0304"), name);

    const QByteArray block = journal->readBlock(1);
    QCOMPARE(block.size(), 18);
    QCOMPARE(journal->recordSize(), 18);
    // The first four bytes are left out because they hold CDate, which the test does not choose.
    // They are compared with getCDate() further down.
    QCOMPARE(block.mid(4), QByteArray::fromHex("78563412"
                                               "10"
                                               "21"
                                               "03"
                                               "04"
                                               "0201"
                                               "0403"
                                               "0200"));
    QCOMPARE(qFromLittleEndian<quint32>(block.constData()), journal->getCDate(1));

    QFile paswdFile(folder() + "ePaswd.bin");
    QVERIFY(paswdFile.open(QIODevice::ReadOnly));
    // Two bytes per record and no header: number 1 as 01 00, then number 2 as 02 00.
    QCOMPARE(paswdFile.readAll(), QByteArray::fromHex("01000200"));

    // Reading past the end gives a full block of zeros, not an empty array, so a caller can rely
    // on the size but has to use the count to know whether a record exists.
    QCOMPARE(journal->readBlock(2), QByteArray(18, '\0'));
}

// The journal has 3000 records, so the rows cover both edges. Starting at 2990 with a count of
// 699, ten records exist and 689 do not; starting at -5 with a count of 20, the range holds five
// places before record 0 and then records 0 to 14.
void TestZuvivEvents::rangeReadsMatchRecordReads_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("one block from 0") << 0 << 699;
    QTest::newRow("inside") << 1234 << 699;
    QTest::newRow("single record") << 2999 << 1;
    QTest::newRow("across the end") << 2990 << 699;
    QTest::newRow("beyond the end") << 3000 << 5;
    QTest::newRow("across record 0") << -5 << 20;
    QTest::newRow("before record 0") << -100 << 50;
    QTest::newRow("whole journal") << 0 << 3000;
    QTest::newRow("nothing") << 10 << 0;
}

void TestZuvivEvents::rangeReadsMatchRecordReads()
{
    QFETCH(int, first);
    QFETCH(int, count);
    constexpr int records = 3000;
    auto journal = openJournal(3);
    // Turned off while 3000 records are written, and made up for by one flush() after the loop,
    // before a second journal opens the same files.
    journal->setSyncOnAdd(false);
    // Every byte of every record differs from its neighbours', so a field read from the wrong
    // record or put at the wrong offset shows.
    for (int n = 0; n < records; ++n) {
        QByteArray block(18, '\0');
        // The term n >> 8 keeps the pattern from repeating after 256 records: byte 0 is 0 in
        // record 0 but 1 in record 256, as 256 * 31 is a multiple of 256. Without it, a read that
        // is off by 256 records would go unnoticed.
        for (int b = 0; b < 18; ++b)
            block[b] = char((n * 31 + b * 7 + (n >> 8)) & 0xff);
        QVERIFY(journal->writeBlock(n, block));
    }
    journal->flush();
    QCOMPARE(journal->getCount(), quint32(records));

    const QByteArray range = journal->readBlocks(first, count);
    // The size follows the request and not what exists, so places outside the journal are still
    // present in the result and later records keep their offsets.
    QCOMPARE(range.size(), qMax(count, 0) * 18);
    for (int i = 0; i < count; ++i)
        QCOMPARE(range.mid(i * 18, 18), journal->readBlock(first + i));

    // The same through a journal opened afresh from its files.
    ZuvivEvents again;
    again.setPaswd(&paswd);
    again.openJournal(&console, false, 3);
    QCOMPARE(again.readBlocks(first, count), range);
}

// Writing at the index equal to the count appends a record with the bytes exactly as given, CDate
// included. An index further on is refused: with one record present, 5 would leave places 1 to 4
// undefined.
void TestZuvivEvents::writtenBlockReadsBack()
{
    auto journal = openJournal(2);
    const QByteArray block = QByteArray::fromHex("11223344"
                                                 "78563412"
                                                 "18"
                                                 "21"
                                                 "03"
                                                 "04"
                                                 "0201"
                                                 "0403"
                                                 "3412");
    QVERIFY(journal->writeBlock(0, block));
    QCOMPARE(journal->getCount(), quint32(1));
    QCOMPARE(journal->readBlock(0), block);
    // A block beyond the end would leave a hole: refused, nothing written.
    QVERIFY(!journal->writeBlock(5, block));
    QCOMPARE(journal->getCount(), quint32(1));
    QCOMPARE(QFileInfo(folder(2) + "ePaswd.bin").size(), qint64(2));
}

// Cutting the journal empties the record files but keeps both tables, so numbers given out earlier
// stay valid. The names are added again in the other order afterwards and still get 2 and 1.
void TestZuvivEvents::truncateKeepsNameTables()
{
    auto journal = openJournal();
    const QByteArray key = QByteArray::fromHex("0102");
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    name = QStringLiteral("Оператор");
    journal->addConsoleEvent(record(0x08), {}, name);
    // Asked before the cut as well as after it, so a user text remembered for index 1 would be
    // noticed if it outlived its record.
    QCOMPARE(journal->getUser(1), QStringLiteral("Оператор"));
    qint64 stamp = 0;
    const auto tName = journal->tNameTable(nullptr, &stamp);

    QSignalSpy updates(journal.get(), &ZuvivEvents::signalUpdateEvents);
    journal->truncate();
    QCOMPARE(updates.count(), 1);
    QCOMPARE(journal->getCount(), quint32(0));
    QCOMPARE(QFileInfo(folder() + "ePaswd.bin").size(), qint64(0));
    QCOMPARE(journal->getUser(1), QString());
    QCOMPARE(journal->readBlock(0), QByteArray(18, '\0'));

    qint64 stampAfter = 0;
    QCOMPARE(journal->tNameTable(nullptr, &stampAfter), tName);
    QCOMPARE(stampAfter, stamp);
    journal->addEvent(record(0x00));
    name = QStringLiteral("Оператор");
    journal->addConsoleEvent(record(0x08), {}, name);
    name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(2));
    QCOMPARE(numberOf(*journal, 2), quint16(1));
    QCOMPARE(journal->getUser(1), QStringLiteral("Оператор"));
    QCOMPARE(journal->getUser(2), QStringLiteral("Иванов"));
}

// The journal is closed by the end of the inner block and then opened again from its files. The
// twelve events mix empty and given names, five keys used repeatedly, and both ways of numbering,
// so the tables hold reused numbers and renamed holders.
void TestZuvivEvents::reopenedJournalGivesBackRecordsAndNames()
{
    QList<QByteArray> blocks;
    QStringList users;
    QMap<quint16, QString> tName;
    QMap<QByteArray, quint16> tPaswd;
    qint64 previous = 0, stamp = 0;
    {
        auto journal = openJournal(7);
        QString name;
        for (int i = 0; i < 12; ++i) {
            name = i % 3 == 0 ? QString() : QStringLiteral("Держатель %1").arg(i % 4);
            // Gives the one-byte keys 10 to 14 hex in turn. Key 10 comes first at i = 0 without a
            // name and again at i = 5 with "Держатель 1", so its entry is renamed on the way.
            const QByteArray key = QByteArray::fromHex(QByteArray::number(0x10 + i % 5, 16));
            journal->addConsoleEvent(record(i % 4 == 3 ? 0x08 : 0x10, quint8(i)), key, name);
        }
        journal->addEvent(record(0x00));
        for (int i = 0; i < int(journal->getCount()); ++i) {
            blocks << journal->readBlock(i);
            users << journal->getUser(i);
        }
        tName = journal->tNameTable(&previous, &stamp);
        tPaswd = journal->tPaswdTable();
        QVERIFY(!tName.isEmpty());
    }
    auto journal = openJournal(7);
    QCOMPARE(journal->getCount(), quint32(blocks.size()));
    for (int i = 0; i < blocks.size(); ++i) {
        QCOMPARE(journal->readBlock(i), blocks.at(i));
        QCOMPARE(journal->getUser(i), users.at(i));
    }
    qint64 previousAfter = -1, stampAfter = -1;
    QCOMPARE(journal->tNameTable(&previousAfter, &stampAfter), tName);
    QCOMPARE(journal->tPaswdTable(), tPaswd);
    QCOMPARE(stampAfter, stamp);
    QCOMPARE(previousAfter, stamp); // a fresh start knows one stamp only
}

// The same damaged bytes go into both files in three of the rows, though the two maps have
// different key and value types. Each table reader therefore has to notice the damage in its own
// way.
void TestZuvivEvents::damagedTableFilesLeaveTablesEmpty_data()
{
    QTest::addColumn<QByteArray>("tPaswdFile");
    QTest::addColumn<QByteArray>("tNameFile");
    QTest::addColumn<bool>("container"); // wrap the bytes as a container payload

    QByteArray hugeCount;
    {
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        // Announces 0x7FFFFFFF entries and then supplies two bytes. A reader that reserved memory
        // or looped by the count alone would get into trouble long before the data ran out.
        out << qint8(12) << quint32(0x7FFFFFFF) << quint16(1);
    }
    QByteArray shortEntry;
    {
        QDataStream out(&shortEntry, QIODevice::WriteOnly);
        // In the name table this reads as key 1 followed by a string of 0x10000000 bytes that is
        // not there. In the key table the same bytes 00 01 10 00 are the length of the first key,
        // 69632, with two bytes left.
        out << qint8(12) << quint32(2) << quint16(1) << quint32(0x10000000);
    }
    // A well-formed name table except for its format byte, so that byte alone has to make the name
    // table reader turn it down.
    QByteArray format11 = tablePayload(QMap<quint16, QString>{{1, "x"}}, 11);
    QTest::newRow("huge counts") << hugeCount << hugeCount << true;
    QTest::newRow("entry runs past the end") << shortEntry << shortEntry << true;
    QTest::newRow("format 11") << format11 << format11 << true;
    QTest::newRow("not a container")
        << QByteArray("garbage!") << QByteArray("\xA8\xD5\x89") << false;
}

void TestZuvivEvents::damagedTableFilesLeaveTablesEmpty()
{
    QFETCH(QByteArray, tPaswdFile);
    QFETCH(QByteArray, tNameFile);
    QFETCH(bool, container);
    QVERIFY(QDir().mkpath(folder()));
    if (container) {
        QVERIFY(bindata::saveBinFile(folder() + "etPaswd.bin", 0x88, tPaswdFile, 0) > 0);
        QVERIFY(bindata::saveBinFile(folder() + "etName.bin", 0x89, tNameFile, 0) > 0);
    } else {
        // Both files are locals of this branch and are closed at its end, so their bytes are on
        // disk when the journal is opened below.
        QFile a(folder() + "etPaswd.bin");
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(tPaswdFile);
        QFile b(folder() + "etName.bin");
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(tNameFile);
    }
    // Opening goes on without the damaged tables, and numbering starts again at 1.
    auto journal = openJournal();
    QVERIFY(journal->tPaswdTable().isEmpty());
    QVERIFY(journal->tNameTable().isEmpty());
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
}

// Direct connections run the receivers inside the emit, on the adding thread. The name must
// already be in the table and the record already counted at that point, and the journal must not
// hold a lock there that its getters wait for, or the call would hang.
void TestZuvivEvents::receiverMayReadJournalFromSignal()
{
    auto journal = openJournal();
    QStringList seen;
    ZuvivEvents *j = journal.get();
    connect(
        j, &ZuvivEvents::signalUpdateTableName, this,
        [&](ushort, ushort n) { seen << j->tNameEntry(n); }, Qt::DirectConnection);
    connect(
        j, &ZuvivEvents::signalUpdateEvents, this,
        [&](ushort) { seen << j->getUser(int(j->getCount()) - 1); }, Qt::DirectConnection);
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    QCOMPARE(seen, (QStringList{"Иванов", "Иванов"}));
}

namespace {

// The descriptors of every record file of an event journal.
std::set<int> descriptorsOf(ZuvivEvents &journal)
{
    std::set<int> fds;
    for (QFile *f : {&journal.fCDate.file, &journal.fDate.file, &journal.fFlags.file,
                     &journal.fEvent.file, &journal.fDevice.file, &journal.fUnit.file,
                     &journal.fOther1.file, &journal.fOther2.file, &journal.fPaswd.file})
        fds.insert(f->handle());
    return fds;
}

// Critical and info lines of the journals' disk episodes.
QStringList episodeLines;
// Keeps the level as a prefix so one list shows the order of critical and info lines. The closing
// bracket in the filter matters: lines that start with "[ZuvivEvents]" do not match. Other
// messages are dropped.
void captureEpisodes(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if ((type == QtCriticalMsg || type == QtInfoMsg) && text.startsWith("[ZuvivEvent]"))
        episodeLines << (type == QtCriticalMsg ? QStringLiteral("critical ")
                                               : QStringLiteral("info ")) +
                            text;
}

// The caller puts a telling value into other1, which shows later which event ended up at an index.
JournalRecord keyRecord(quint16 other1, quint32 date)
{
    JournalRecord r = record(JournalFlag::KeyCode, 0x22);
    r.other1 = other1;
    r.date = date;
    return r;
}

} // namespace

void TestZuvivEvents::readerNeverSeesARecordBeforeItIsDurable()
{
    // The disk refuses the last sync (the event file's commit) of every third record, and the
    // console repeats the event, so another record takes the index. A reader asks counts and
    // records all the while, as an operator program keeps its copy: it fetches the records past
    // its count, never again. Inside each commit the record is not counted yet and reads as
    // zero bytes; the count never drops; and the copy equals the journal afterwards.
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setPaswd(&paswd);
    journal->setSyncOnAdd(true);
    journal->openJournal(&console, false, 1);
    // The handle identifies the event file in the fault hook. Refusing its sync makes a record
    // fail at the last moment, after its fields have been written.
    const int eventFd = journal->fEvent.file.handle();
    ZuvivEvents *j = journal.get();

    int attempt = 0;
    int added = 0;     // the count, and the index of the record being added
    QStringList early; // what a reader saw of a record before its commit
    QSemaphore ask;
    QSemaphore answered;
    bool handedOver = true;
    // Runs on the adding thread while the record's commit is pending. At that moment the added
    // variable is the record's index and also the count a reader should get, and both ways of
    // reading blocks must give zeros for that index.
    filebase::setCommitHook([&](int) {
        const int n = added;
        if (j->getCount() != quint32(n))
            early << QStringLiteral("count %1 at record %2").arg(j->getCount()).arg(n);
        if (j->readBlock(n) != QByteArray(ZuvivEvents::blockSize, '\0'))
            early << QStringLiteral("block of record %1").arg(n);
        if (j->readBlocks(0, n + 1).mid(n * ZuvivEvents::blockSize) !=
            QByteArray(ZuvivEvents::blockSize, '\0'))
            early << QStringLiteral("range with record %1").arg(n);
        // The reader takes its turn inside every commit too.
        ask.release();
        // The acquire stands before the && so that it runs even after an earlier timeout; the
        // other way round it would be skipped and the semaphores would get out of step. Ten
        // seconds is the limit for a reader that is blocked by the commit.
        handedOver = answered.tryAcquire(1, 10000) && handedOver;
    });
    filebase::setFaultHook([&](filebase::Step step, int fd) {
        // Refuses attempts 1, 4, 7 and so on. The variable is read through a reference, so the
        // loop's counter steers the hook.
        return step == filebase::Step::DataSync && fd == eventFd && attempt % 3 == 1 ? EIO : 0;
    });

    std::atomic<bool> done{false};
    std::atomic<int> drops{0};
    QByteArray copy;
    // Fetches just the records past the copy's end. A record that was counted too early would stay
    // in the copy with its wrong bytes and show in the final comparison.
    auto catchUp = [&] {
        const qint64 have = copy.size() / ZuvivEvents::blockSize;
        const qint64 count = j->getCount();
        if (count < have)
            ++drops;
        else if (count > have)
            copy += j->readBlocks(int(have), int(count - have));
    };
    QThread *reader = QThread::create([&] {
        while (!done) {
            // Waits one millisecond at most, so the reader also polls between commits. It answers
            // only when it was asked, which keeps one answer to one question.
            const bool asked = ask.tryAcquire(1, 1);
            catchUp();
            if (asked)
                answered.release();
        }
    });
    reader->start();
    const QtMessageHandler before = qInstallMessageHandler(captureEpisodes);
    episodeLines.clear();
    // The index moves on only when the record was accepted, so a refused event is tried again at
    // the same index with the next attempt.
    for (attempt = 0; added < 60; ++attempt) {
        QString name;
        // A repeat of a refused event is the same event, received again: another CDate.
        if (j->addConsoleEvent(keyRecord(quint16(added), quint32(0x1000 + attempt)),
                               QByteArray::fromHex("0a0b0c") + char(added % 5), name))
            ++added;
    }
    // The reader has to be finished before the hooks are cleared and the copy is used here, as the
    // copy has no lock of its own. The catchUp() below then fetches records added after the
    // reader's last pass.
    done = true;
    QVERIFY(reader->wait(10000));
    delete reader;
    filebase::setFaultHook({});
    filebase::setCommitHook({});
    qInstallMessageHandler(before);
    catchUp();

    QVERIFY(handedOver);
    QCOMPARE(early, QStringList());
    QCOMPARE(drops.load(), 0);
    QCOMPARE(j->getCount(), quint32(60));
    // Two attempts in three succeed, so 60 records take 90 attempts: numbers 0 to 89, of which 30
    // are refused, the last being 88.
    QCOMPARE(attempt, 90);
    QCOMPARE(copy.size(), 60 * ZuvivEvents::blockSize);
    QCOMPARE(copy, j->readBlocks(0, 60));
    QCOMPARE(QFileInfo(j->fEvent.file.fileName()).size(), qint64(60));
    for (int n = 0; n < 60; ++n)
        QCOMPARE(j->getOther1(n), quint16(n));
    // Each refused commit ended its episode with the next record: one of each per refusal.
    QCOMPARE(episodeLines.size(), 60);
}

// The second record is refused after its texts have been read, and the third one then takes index
// 1. If the journal kept the texts looked up for the refused record, index 1 would go on answering
// "Второй" and "8".
void TestZuvivEvents::takenBackRecordLeavesNoUserOrZone()
{
    // Readers ask for the texts of a record while its commit waits and the disk then refuses
    // it: the record that takes its index next answers with its own user and zone.
    struct ZoneClass
    {
        const quint8 saved = EventClass.value(0x22, 0);
        ZoneClass() { EventClass.insert(0x22, EventClassBit::HasZone); }
        ~ZoneClass() { EventClass.insert(0x22, saved); }
    } zoneClass;
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setPaswd(&paswd);
    journal->setSyncOnAdd(true);
    journal->openJournal(&console, false, 1);
    ZuvivEvents *j = journal.get();
    QString name = QStringLiteral("Первый");
    QVERIFY(j->addConsoleEvent(keyRecord(7, 1), QByteArray::fromHex("01"), name));
    const int eventFd = j->fEvent.file.handle();
    QStringList seen;
    // Set after the first record, so it sees the second one alone. It is cleared before the third
    // is added, which keeps the texts read during the refused commit for the check below.
    filebase::setCommitHook([&](int) { seen = {j->getUser(1), j->getZoneName(1)}; });
    filebase::setFaultHook([&](filebase::Step step, int fd) {
        return step == filebase::Step::DataSync && fd == eventFd ? EIO : 0;
    });
    name = QStringLiteral("Второй");
    // The result is kept and checked later: a failing QVERIFY returns at once, and would leave
    // hooks behind that refer to this function's locals.
    const bool refused = !j->addConsoleEvent(keyRecord(8, 2), QByteArray::fromHex("02"), name);
    filebase::setFaultHook({});
    filebase::setCommitHook({});
    name = QStringLiteral("Третий");
    const bool added = j->addConsoleEvent(keyRecord(9, 3), QByteArray::fromHex("03"), name);

    QVERIFY(refused);
    QVERIFY(added);
    QCOMPARE(seen, (QStringList{"Второй", "8"})); // its fields were on the file
    QCOMPARE(j->getCount(), quint32(2));
    QCOMPARE(j->getUser(1), QStringLiteral("Третий"));
    QCOMPARE(j->getZoneName(1), QStringLiteral("9"));
    QCOMPARE(j->getUser(0), QStringLiteral("Первый"));
}

void TestZuvivEvents::refusedCutKeepsTheRecordUncounted()
{
    // The disk refuses the event file's commit and then the cut that takes the record back:
    // the record stays on the file but is not counted, one critical line names the file, and
    // the next record takes its place.
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setSyncOnAdd(true);
    journal->openJournal(&console, false, 1);
    ZuvivEvents *j = journal.get();
    QString name;
    QVERIFY(j->addConsoleEvent(record(0, 0x21), {}, name));
    const int eventFd = j->fEvent.file.handle();
    // Resize is refused for whichever file is being cut, while syncs are refused for the event
    // file alone. Taking the record back therefore fails as well.
    filebase::setFaultHook([&](filebase::Step step, int fd) {
        return (step == filebase::Step::DataSync && fd == eventFd) || step == filebase::Step::Resize
                   ? EIO
                   : 0;
    });
    const QtMessageHandler before = qInstallMessageHandler(captureEpisodes);
    episodeLines.clear();
    const bool refused = !j->addConsoleEvent(record(0, 0x23), {}, name);
    const quint32 countWhileRefused = j->getCount();
    // Measured before the next add, which writes over the leftover. An event takes one byte, so
    // size 2 against a count of 1 shows the uncounted record still on the file.
    const qint64 eventFileWhileRefused = QFileInfo(j->fEvent.file.fileName()).size();
    filebase::setFaultHook({});
    const bool added = j->addConsoleEvent(record(0, 0x24), {}, name);
    qInstallMessageHandler(before);

    QVERIFY(refused);
    QCOMPARE(countWhileRefused, quint32(1));
    QCOMPARE(eventFileWhileRefused, qint64(2));
    QVERIFY(added);
    QCOMPARE(j->getCount(), quint32(2));
    // The value 0x24 shows that the leftover 0x23 was replaced, and the size of 2 that nothing was
    // appended behind it.
    QCOMPARE(j->getEvent(1), quint8(0x24));
    QCOMPARE(QFileInfo(j->fEvent.file.fileName()).size(), qint64(2));
    // One line for the episode, which names the file that could not be cut.
    QVERIFY2(episodeLines.filter("critical").size() == 1, qPrintable(episodeLines.join('\n')));
    QVERIFY2(
        episodeLines.first().contains("не удалось укоротить " + j->fEvent.file.fileName() + ": "),
        qPrintable(episodeLines.join('\n')));
}

void TestZuvivEvents::oneEpisodePerJournal()
{
    // Console 1's event journal is refused for a while (thirty of its events) while console
    // 2's takes every event: one critical line for console 1's journal when it starts, one
    // info line naming it when it ends, nothing for console 2's.
    auto first = openJournal(1);
    auto second = openJournal(2);
    // Both journals are open at this point, so their descriptors cannot coincide and the second
    // journal's writes pass the hook.
    const std::set<int> refusing = descriptorsOf(*first);
    filebase::setFaultHook([&](filebase::Step step, int fd) {
        return step == filebase::Step::Write && refusing.count(fd) ? ENOSPC : 0;
    });
    const QtMessageHandler before = qInstallMessageHandler(captureEpisodes);
    episodeLines.clear();
    int refused = 0;
    int taken = 0;
    for (int i = 0; i < 30; ++i) {
        QString name;
        refused += first->addConsoleEvent(record(0), {}, name) ? 0 : 1;
        taken += second->addConsoleEvent(record(0), {}, name) ? 1 : 0;
    }
    filebase::setFaultHook({});
    QString name;
    // The first accepted record ends the episode and brings out the info line with the number of
    // refused records.
    const bool recovered = first->addConsoleEvent(record(0), {}, name);
    QVERIFY(second->addConsoleEvent(record(0), {}, name));
    qInstallMessageHandler(before);

    QCOMPARE(refused, 30);
    QCOMPARE(taken, 30);
    QVERIFY(recovered);
    QCOMPARE(episodeLines.size(), 2);
    // The journal's folder followed by the "e" that its record file names begin with, so the line
    // must name a file or prefix of journal 1.
    const QString folder = QDir(dir->path()).filePath("Events/P001/e");
    QVERIFY2(episodeLines.at(0).startsWith("critical [ZuvivEvent] Ошибка записи журнала " + folder),
             qPrintable(episodeLines.join('\n')));
    QCOMPARE(episodeLines.at(1), "info [ZuvivEvent] Запись журнала восстановлена (" + folder +
                                     "), отклонено записей: 30");
}

void TestZuvivEvents::oneEpisodePerJournalOnAFullDisk()
{
    // A small file system filled up: console 1's new journal cannot take its first record
    // while console 2's, which has room left in its files' pages, goes on; then the space is
    // freed. One critical and one info line for console 1's journal, none for console 2's.
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // Mounting normally needs privileges, so a refusal skips the test instead of failing it.
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (%1): the full disk "
                                        "is tried with refused writes only")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // Declared after the temporary directory and before the journals, so on an early return the
    // journals close first, then the file system is unmounted, and then the directory is removed.
    // MNT_DETACH lets the unmount go through even while a file is still open.
    struct Unmount
    {
        QByteArray where;
        ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
    } unmount{where};
    const QString root = mountPoint.filePath("Events");
    auto open = [&](quint16 number) {
        auto journal = std::make_unique<ZuvivEvents>();
        journal->setPaswd(&paswd);
        journal->setJournalRoot(root);
        journal->setSyncOnAdd(true);
        journal->openJournal(&console, false, number);
        return journal;
    };
    auto second = open(2);
    QString name;
    // This record gives the files of journal 2 their first pages. Its 32 records in this test need
    // at most 128 bytes per file, at 4 bytes for the widest field, so they fit there without new
    // space.
    QVERIFY(second->addConsoleEvent(record(0), {}, name));
    auto first = open(1); // files of 0 bytes: its first record needs new pages
    const QString fillerPath = mountPoint.filePath("filler");
    const int filler =
        ::open(QFile::encodeName(fillerPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(filler >= 0);
    const QByteArray chunk(4096, 'x');
    // Writes straight to the descriptor, without a buffer, until a write fails or comes back
    // short. By then the file system has no room for another page.
    while (::write(filler, chunk.constData(), size_t(chunk.size())) == chunk.size()) {
    }
    ::close(filler);

    const QtMessageHandler before = qInstallMessageHandler(captureEpisodes);
    episodeLines.clear();
    int refused = 0;
    int taken = 0;
    for (int i = 0; i < 30; ++i) {
        refused += first->addConsoleEvent(record(0), {}, name) ? 0 : 1;
        taken += second->addConsoleEvent(record(0), {}, name) ? 1 : 0;
    }
    // The descriptor was closed above, so removing the name really frees the pages; with the file
    // still open they would stay in use and the next record would be refused too.
    QVERIFY(QFile::remove(fillerPath));
    const bool recovered = first->addConsoleEvent(record(0), {}, name);
    QVERIFY(second->addConsoleEvent(record(0), {}, name));
    qInstallMessageHandler(before);
    // The journals are closed before the checks, so their files are no longer open when the file
    // system is unmounted.
    first.reset();
    second.reset();

    QCOMPARE(refused, 30);
    QCOMPARE(taken, 30);
    QVERIFY(recovered);
    const QString folder = root + "/P001/e";
    QCOMPARE(episodeLines.size(), 2);
    QVERIFY2(episodeLines.at(0).startsWith("critical [ZuvivEvent] Ошибка записи журнала " + folder),
             qPrintable(episodeLines.join('\n')));
    QCOMPARE(episodeLines.at(1), "info [ZuvivEvent] Запись журнала восстановлена (" + folder +
                                     "), отклонено записей: 30");
}

// Runs with a core application and needs no display. The moc output is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestZuvivEvents)
#include "tst_zuvivevents.moc"
