/*
 * Checks a journal that keeps its records as one file per field, from folder naming up to the
 * texts shown for a record. A console configuration is built once, loaded into memory and shared
 * by the tests, while init gives every test its own temporary program folder and an open journal
 * in it. The tests append or overwrite records, then compare the fields, the packed 16-byte
 * blocks, the file sizes and the cached texts with expected values. Hooks on the disk steps and
 * extra threads let a test look at the journal in the middle of an append or make that append
 * fail. Started with --open-journal, the same program only tries to open a journal, so that a
 * fatal error ends a child process and not the test run.
 */
#include "server/journal/dictionaries.h"
#include "server/journal/zuvivevent.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivdata.h"
#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "tests/support/fixturewriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <memory>

namespace {

// Builds a record from its console side only: there is no parameter for the reception time,
// because addEvent stamps that itself. The date is in packed form and stays 0 unless a test is
// about dates.
JournalRecord record(quint8 event, quint8 device, quint8 unit, quint8 flags = 0, quint16 other1 = 0,
                     quint16 other2 = 0, quint32 date = 0)
{
    JournalRecord r;
    r.date = date;
    r.flags = flags;
    r.event = event;
    r.device = device;
    r.unit = unit;
    r.other1 = other1;
    r.other2 = other2;
    return r;
}

// Gives the four bytes of a number in the order readBlock uses, whatever the byte order of the
// host, so expected blocks can be put together by concatenation.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Opens a record file of a journal the way the store holds it; the test's child mode.
int openUnwritable(const QString &folder)
{
    setProgramFolder(folder);
    // Installed before the open, because the parent test searches the child's stderr for the
    // failure text as it comes out of the program's own handler.
    qInstallMessageHandler(messageHandler);
    ZuvivEvent journal;
    journal.openJournal(nullptr, false, 5);
    // Reached only when the open succeeded. The parent test accepts a crash or a non-zero exit
    // code, so this 0 makes it fail.
    return 0;
}

} // namespace

class TestZuvivEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void namesJournalFolders_data();
    void namesJournalFolders();
    void startsEmpty();
    void addEventReturnsIndexAndStampsReceptionTime();
    void keepsRecordsAndCreationStampAcrossReopen();
    void refusesBlocksOutsideTheJournal_data();
    void refusesBlocksOutsideTheJournal();
    void countsOnlyCompleteRecords();
    void answersReadersWhileTheDiskCommitWaits();
    void refusedAppendIsNotCounted_data();
    void refusedAppendIsNotCounted();
    void truncateEmptiesRecordsButKeepsCreationStamp();
    void testsClassAndFlagBits_data();
    void testsClassAndFlagBits();
    void findsCustomKindsAndGroups_data();
    void findsCustomKindsAndGroups();
    void namesEvents();
    void marksDateAndTimeTexts();
    void describesPlaces_data();
    void describesPlaces();
    void textCachesForgetTheOldestAt101_data();
    void textCachesForgetTheOldestAt101();
    void textOfARecordNotYetThereIsNotKept_data();
    void textOfARecordNotYetThereIsNotKept();
    void textOfATakenBackRecordIsNotKept();
    void boundedCacheKeepsTheLastHundredInInsertionOrder_data();
    void boundedCacheKeepsTheLastHundredInInsertionOrder();
    void dateAndTimeTextsMatchTheFormatters();
    void concurrentReadersGetTheTextsOfTheirRecords();
    void endsProgramWhenRecordFileCannotOpen();

private:
    // Declared before the journal, so that even without cleanup the journal is destroyed first and
    // the folder with its files afterwards.
    std::unique_ptr<QTemporaryDir> dir;
    // Both consoles are loaded once in initTestCase and handed to journals by address, so they
    // have to outlive every journal opened on them.
    ZuvivData console;
    ZuvivData oldConsole;
    std::unique_ptr<ZuvivEvent> journal;
};

void TestZuvivEvent::initTestCase()
{
    // A skip in initTestCase skips the whole test class, since the expected event names and groups
    // come from the dictionaries.
    if (FixtureWriter::defaultDictionaryFolder().isEmpty())
        QSKIP("the build has no generated dictionaries");
    bindata::initTypeVersions();

    // This folder is removed when the function returns. Dictionaries and both configurations
    // therefore have to be loaded before the end of it; init later points the program folder
    // somewhere else.
    QTemporaryDir fixture;
    QVERIFY(fixture.isValid());
    FixtureWriter folder(fixture.path());
    ConsoleFixture pku(5);
    // The custom events read as kind, event set, event code, text and group byte. The expected
    // group is the byte divided by 4 plus 1, so 24 in set 2 gives 8/4 + 1 = 3 and 28 in set 6
    // gives 28/4 + 1 = 8. Set 7 has an empty text and -1 for the group byte, the case of a kind
    // that names nothing.
    pku.description("Склад")
        .version(205)
        .partition(1, "Корпус А")
        .device(3, 4, 210, "С2000-4 вход")
        .zone(3, 1, "Дверь", 1)
        .zone(3, 2)
        .relay(3, 2, "Сирена")
        .reader(3, 3, "Считыватель")
        .customEvent(3, 2, 24, "Взят особо", 8)
        .customEvent(1, 2, 109, "Снят особо", 4)
        .customEvent(4, 7, 24, "", -1)
        .customEvent(5, 6, 28, "Свой проход", 28);
    // Keys for zones and readers are device * 256 + unit: zone 3/1 is 769 and uses set 2, zone 3/4
    // is 772 and uses set 7, reader 3/3 is 771 and uses set 6. Device sets are keyed by the device
    // alone. Zone 3/2 is left out on purpose of the lookup tests, which need a zone without a set.
    pku.config.shEventSets.insert(3 * 256 + 1, 2);
    pku.config.shEventSets.insert(3 * 256 + 4, 7);
    pku.config.deviceEventSets.insert(3, 2);
    pku.config.readerEventSets.insert(3 * 256 + 3, 6);
    ConsoleFixture old(6);
    // The version is what sets this console apart in kind: describesPlaces expects another model
    // name for 150 than for 205.
    old.description("Старый").version(150);
    QVERIFY(folder.writeAll({pku, old}));

    setProgramFolder(fixture.path());
    QVERIFY(loadDictionaries());
    QVERIFY(console.loadConfig(fixture.path() + "/Base/PKU005.bin"));
    QVERIFY(oldConsole.loadConfig(fixture.path() + "/Base/PKU006.bin"));
}

void TestZuvivEvent::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The program folder is global and decides where openJournal puts its files, so it has to be
    // set before the journal is opened.
    setProgramFolder(dir->path());
    journal = std::make_unique<ZuvivEvent>();
    journal->setSyncOnAdd(false); // the synced form is the same code path plus fdatasync
    journal->openJournal(&console, false, 5);
}

void TestZuvivEvent::cleanup()
{
    // The journal goes first, because its files lie in the folder that the next line removes.
    journal.reset();
    dir.reset();
}

void TestZuvivEvent::namesJournalFolders_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QString>("prefix"); // below the program folder

    // Numbers up to 255 give a plain P folder. Above that the high byte becomes the A part and the
    // low byte the P part: 261 = 1 * 256 + 5 gives A001-P005, and 65535 gives A255-P255. The last
    // letter is the start of the file names, e for events and a for alarms.
    QTest::newRow("0") << 0 << false << "Events/P000/e";
    QTest::newRow("5 alarms") << 5 << true << "Events/P005/a";
    QTest::newRow("255") << 255 << false << "Events/P255/e";
    QTest::newRow("256 client form") << 256 << false << "Events/A001-P000/e";
    QTest::newRow("261 client form") << 261 << true << "Events/A001-P005/a";
    QTest::newRow("65535 client form") << 65535 << false << "Events/A255-P255/e";
}

void TestZuvivEvent::namesJournalFolders()
{
    QFETCH(int, number);
    QFETCH(bool, alarm);
    QFETCH(QString, prefix);
    ZuvivEvent other;
    // The result is a path prefix and not a folder: field names such as CDate are appended to it
    // directly, as the loop below does.
    const QString got = other.openJournal(&console, alarm, quint16(number));
    QCOMPARE(got, dir->path() + "/" + prefix);
    QCOMPARE(ZuvivEvent::journalDir(quint16(number)) + (alarm ? "a" : "e"), got);
    for (const char *name :
         {"CDate", "Date", "Flags", "Event", "Device", "Unit", "Other1", "Other2", "TimeStamp"})
        QVERIFY2(QFile::exists(got + name + ".bin"), name);

    // The operator program keeps its copies below a root of its own.
    ZuvivEvent copy;
    // The root has to be set before the open. It stands in for the program folder together with
    // its Events part, so the same numbered folders appear below it.
    copy.setJournalRoot(dir->path() + "/cache/Events");
    copy.setSyncOnAdd(false);
    QCOMPARE(copy.openJournal(&console, alarm, quint16(number)), dir->path() + "/cache/" + prefix);
}

void TestZuvivEvent::startsEmpty()
{
    QCOMPARE(journal->getCount(), 0u);
    // A read outside the journal yields a full block of 16 zero bytes, not an empty array, so a
    // caller can take fields out of it without checking the length.
    QCOMPARE(journal->readBlock(0), QByteArray(16, '\0'));
    QCOMPARE(journal->readBlock(-1), QByteArray(16, '\0'));
    QCOMPARE(journal->readBlock(1000000), QByteArray(16, '\0'));
    QCOMPARE(journal->getEvent(0), quint8(0));
    QCOMPARE(journal->getOther2(0), quint16(0));
    QCOMPARE(journal->getCDate(0), 0u);
    QCOMPARE(journal->recordSize(), 16);
    const qint64 created = journal->getTimeStamp();
    QVERIFY(qAbs(created - QDateTime::currentMSecsSinceEpoch()) < 10000);
    // The creation stamp is a single 8-byte value written at the open, while the field files stay
    // empty until a record is added.
    QCOMPARE(QFile(dir->path() + "/Events/P005/eTimeStamp.bin").size(), 8);
    QCOMPARE(QFile(dir->path() + "/Events/P005/eEvent.bin").size(), 0);
}

void TestZuvivEvent::addEventReturnsIndexAndStampsReceptionTime()
{
    const quint32 consoleDate = dateTimeToPacked(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)));
    // In the packed form the year takes the highest bits and the seconds the lowest, so comparing
    // the numbers compares the times. Reading the clock before and after the appends brackets the
    // reception time at the resolution of one second.
    const quint32 before = dateTimeToPacked(QDateTime::currentDateTime());
    QCOMPARE(journal->addEvent(record(24, 3, 1, 0x01, 1, 0, consoleDate)), 0u);
    QCOMPARE(journal->addEvent(record(201, 3, 2, 0, 0, 0x1234, consoleDate)), 1u);
    QCOMPARE(journal->addEvent(record(37, 3, 1, 0xC1, 0x0102, 0x0304, consoleDate)), 2u);
    const quint32 after = dateTimeToPacked(QDateTime::currentDateTime());
    QCOMPARE(journal->getCount(), 3u);

    // Reception time is the server's own clock, whatever the console said.
    QVERIFY(journal->getCDate(2) >= before && journal->getCDate(2) <= after);
    QCOMPARE(journal->getDate(2), consoleDate);
    QCOMPARE(journal->getOther2(1), quint16(0x1234));
    // Device and unit are combined as in the keys of the event sets: 3 * 256 + 2 = 770.
    QCOMPARE(journal->getDevUnit(1), quint16(3 * 256 + 2));

    // The packed form, little-endian fields in file order.
    const QByteArray expected = le32(journal->getCDate(2)) + le32(consoleDate) +
                                QByteArray::fromHex("c1250301"
                                                    "0201"
                                                    "0403");
    QCOMPARE(journal->readBlock(2), expected);
    // Three records of a two-byte field make six bytes; the files hold bare values with nothing in
    // front of them.
    QCOMPARE(QFile(dir->path() + "/Events/P005/eOther1.bin").size(), 6);
}

void TestZuvivEvent::keepsRecordsAndCreationStampAcrossReopen()
{
    const qint64 created = journal->getTimeStamp();
    journal->addEvent(record(24, 3, 1));
    journal->addEvent(record(109, 3, 1));
    const QByteArray block = journal->readBlock(1);
    // The first journal is destroyed before the second one opens the same files, so what is read
    // below comes from the files and not from the state of the first object.
    journal.reset();

    ZuvivEvent again;
    again.setSyncOnAdd(false);
    again.openJournal(&console, false, 5);
    QCOMPARE(again.getCount(), 2u);
    QCOMPARE(again.readBlock(1), block);
    QCOMPARE(again.getTimeStamp(), created);
    // Appending goes on at the index after the stored records, which shows that the count was
    // taken over from the files.
    QCOMPARE(again.addEvent(record(24, 3, 1)), 2u);
}

void TestZuvivEvent::refusesBlocksOutsideTheJournal_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("stored");

    // The journal holds two records when these are tried, so indexes 0 to 2 can be written: 0 and
    // 1 replace a record and 2 appends one. Index 3 would leave a gap and is refused.
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("most negative") << int(0x80000000) << false;
    QTest::newRow("beyond the next") << 3 << false;
    QTest::newRow("far beyond") << 0x7FFFFFFF << false;
    QTest::newRow("the next record") << 2 << true;
    QTest::newRow("an existing record") << 1 << true;
}

void TestZuvivEvent::refusesBlocksOutsideTheJournal()
{
    QFETCH(int, index);
    QFETCH(bool, stored);
    journal->addEvent(record(24, 3, 1));
    journal->addEvent(record(109, 3, 1));
    // One packed record with a different value in each field from the reception time to the last:
    // 1, 2, flags 0, event 37, device 4, unit 5, then 6 and 7 as two-byte values. A field written
    // to the wrong file would show in the block read back.
    const QByteArray block = QByteArray::fromHex("01000000"
                                                 "02000000"
                                                 "00"
                                                 "25"
                                                 "04"
                                                 "05"
                                                 "0600"
                                                 "0700");
    QCOMPARE(journal->writeBlock(index, block), stored);
    if (stored) {
        QCOMPARE(journal->readBlock(index), block);
        // Replacing index 1 leaves the count at 2, and writing index 2 raises it to 3.
        QCOMPARE(journal->getCount(), quint32(qMax(index + 1, 2)));
    } else {
        QCOMPARE(journal->getCount(), 2u);
        // Two records take 8 bytes in CDate, the widest of these three files. A refused write must
        // not have lengthened it, not even by one field before the index was checked.
        for (const char *name : {"Event", "CDate", "Other2"})
            QVERIFY(QFile(dir->path() + "/Events/P005/e" + name + ".bin").size() <= 8);
    }
}

void TestZuvivEvent::countsOnlyCompleteRecords()
{
    // A reader that sees a record counted finds all its fields written, even while the
    // next records are being added.
    constexpr int total = 3000;
    std::atomic<bool> done{false};
    // The reader thread only counts mismatches. The comparison waits until the thread has ended,
    // because a failing QCOMPARE returns at once and would leave the thread using destroyed
    // locals.
    std::atomic<int> incomplete{0};
    QThread *reader = QThread::create([&] {
        while (!done) {
            const quint32 count = journal->getCount();
            if (count == 0)
                continue;
            // Single fields, as the scripts read them, without the journal mutex.
            const int n = int(count - 1);
            if (journal->getOther2(n) != 0x1100 || journal->getUnit(n) != 9 ||
                journal->getDev(n) != 7 || journal->getCDate(n) == 0)
                ++incomplete;
        }
    });
    reader->start();
    // All records are alike, so the reader can check the newest one against constants without
    // knowing its index in advance. The two-byte value and the reception time are 0 in a record
    // that is not written yet, which makes a record counted too early visible.
    for (int i = 0; i < total; ++i)
        journal->addEvent(record(24, 7, 9, 0, 0, 0x1100));
    done = true;
    reader->wait();
    delete reader;
    QCOMPARE(incomplete.load(), 0);
    QCOMPARE(journal->getCount(), quint32(total));
}

void TestZuvivEvent::answersReadersWhileTheDiskCommitWaits()
{
    // The disk commit of an added record is held up; readers of the journal are answered
    // meanwhile, and what the commit makes durable is the event file, with every other field
    // of the record already in place.
    journal->addEvent(record(24, 7, 9, 0, 3, 0x1100));
    // Switched on only after the first record is stored, so the hook below sees the commit of
    // record 1 and nothing else.
    journal->setSyncOnAdd(true);
    QSemaphore entered;
    QSemaphore release;
    QString committedFile;
    QList<int> fieldsAtCommit;
    // Runs in the adding thread at the moment of the commit. It notes which file is being
    // committed and what the fields of record 1 hold, reports through one semaphore and then
    // blocks on the other. Only one unit is released later, so a second commit for the same append
    // would block again and fail the wait on the adder.
    filebase::setCommitHook([&](int fd) {
        // On Linux the links in /proc/self/fd lead from a descriptor to the path of its open file,
        // which is how the test learns the file name.
        committedFile = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        // Single fields: they take only their own file's lock.
        fieldsAtCommit = {journal->getDev(1), journal->getUnit(1), journal->getOther1(1),
                          journal->getOther2(1), int(journal->getCDate(1) != 0 ? 1 : 0)};
        entered.release();
        release.acquire();
    });
    QThread *adder = QThread::create([&] { journal->addEvent(record(109, 5, 2, 1, 4, 0x2200)); });
    adder->start();
    // The result is kept and checked at the end. Returning here on a failure would leave the adder
    // blocked on semaphores that no longer exist.
    const bool held = entered.tryAcquire(1, 10000);
    // The reads run in a thread of their own, so that a read stuck behind the commit fails
    // the test instead of blocking it.
    quint32 count = 0;
    QByteArray first;
    quint8 device = 0;
    QThread *reader = QThread::create([&] {
        count = journal->getCount();
        first = journal->readBlocks(0, 1);
        device = journal->getDev(0);
    });
    reader->start();
    // Two seconds are given while the commit is still held. The commit is released afterwards in
    // either case, so a reader that was stuck can finish and be joined before the verdict.
    const bool answered = reader->wait(2000);
    release.release();
    QVERIFY(adder->wait(10000));
    QVERIFY(reader->wait(10000));
    delete adder;
    delete reader;
    // The hook is global and captures locals of this function by reference, so it has to be gone
    // before the function ends.
    filebase::setCommitHook({});

    QVERIFY(held);
    QVERIFY(answered);
    // Whether the record under commit is already counted is left open here; record 0 has to be
    // counted in both cases.
    QVERIFY(count >= 1);
    QCOMPARE(first, journal->readBlock(0));
    QCOMPARE(device, quint8(7));
    QVERIFY2(committedFile.endsWith(QStringLiteral("/eEvent.bin")), qPrintable(committedFile));
    // Device 5, unit 2, the values 4 and 0x2200 and a reception time that is set: the fields of
    // record 1 could already be read when the commit of the event file began.
    QCOMPARE(fieldsAtCommit, (QList<int>{5, 2, 4, 0x2200, 1}));
    QCOMPARE(journal->getCount(), quint32(2));
    QCOMPARE(journal->getEvent(1), quint8(109));
}

void TestZuvivEvent::refusedAppendIsNotCounted_data()
{
    QTest::addColumn<int>("step"); // the disk step that fails
    QTest::newRow("write") << int(filebase::Step::Write);
    QTest::newRow("sync of a field file") << int(filebase::Step::SyncRange);
    QTest::newRow("sync of the count file") << int(filebase::Step::DataSync);
}

void TestZuvivEvent::refusedAppendIsNotCounted()
{
    // While the disk refuses a write or a sync, an added event is reported as not added, is
    // not counted and leaves no half record; one critical line tells of the episode. Once the
    // disk takes writes again the next event gets that index, whole.
    QFETCH(int, step);
    journal->setSyncOnAdd(true);
    // Stored before any fault is set, so the failures hit index 1 of a journal that holds one good
    // record.
    journal->addEvent(record(24, 7, 9, 0, 3, 0x1100));
    // On a file system without an ordered journal each field file is fdatasync'ed: a field
    // file's sync is then a data sync of a descriptor other than the event file's.
    const int eventFd = journal->fEvent.file.handle();
    const bool sharedCommit = filebase::sharedCommit(eventFd);
    // Translates the row into the disk steps to refuse. Only the chosen kind of step fails;
    // resizing is left working in all three rows, so the journal can cut a half-written record off
    // again.
    auto refuses = [&](filebase::Step s, int fd) {
        switch (filebase::Step(step)) {
        case filebase::Step::Write:
            return s == filebase::Step::Write;
        case filebase::Step::SyncRange:
            return sharedCommit ? s == filebase::Step::SyncRange
                                : s == filebase::Step::DataSync && fd != eventFd;
        case filebase::Step::DataSync:
            return s == filebase::Step::DataSync && fd == eventFd;
        // No row selects this step, so the function answers false for it.
        case filebase::Step::Resize:
            break;
        }
        return false;
    };
    // Static because a message handler is a plain function pointer and its lambda cannot capture.
    // It therefore keeps its contents between rows and has to be cleared.
    static QStringList criticals;
    criticals.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &t) {
            if (type == QtCriticalMsg)
                criticals.append(t);
        });
    // The hook returns the error number that the step shall fail with, and 0 lets the step go
    // ahead.
    filebase::setFaultHook([&](filebase::Step s, int fd) { return refuses(s, fd) ? EIO : 0; });
    const quint32 first = journal->addEvent(record(109, 5, 2, 1, 4, 0x2200));
    // A second refusal in the same episode. Both calls have to report the failure, but only the
    // first may write a critical line.
    const quint32 second = journal->addEvent(record(110, 6, 3, 1, 4, 0x2300));
    // Count and block are read while the disk still refuses, so they show the state during the
    // failure and not the one after recovery.
    const quint32 countWhileRefused = journal->getCount();
    const QByteArray blockWhileRefused = journal->readBlock(1);
    filebase::setFaultHook({});
    const quint32 recovered = journal->addEvent(record(111, 8, 4, 0, 5, 0x2400));
    // The old handler is back and the fault hook cleared before the first comparison, since a
    // failed comparison leaves the function and later tests would inherit both.
    qInstallMessageHandler(previous);

    QCOMPARE(first, ZuvivEvent::notAdded);
    QCOMPARE(second, ZuvivEvent::notAdded);
    QCOMPARE(countWhileRefused, quint32(1));
    QCOMPARE(blockWhileRefused, QByteArray(16, '\0'));
    QCOMPARE(criticals.size(), 1);
    QVERIFY2(criticals.first().startsWith(QStringLiteral("[ZuvivEvent] Ошибка записи журнала")),
             qPrintable(criticals.first()));
    // The refused events used up no index: the next good one gets 1, right after the record stored
    // at the start.
    QCOMPARE(recovered, quint32(1));
    QCOMPARE(journal->getCount(), quint32(2));
    QCOMPARE(journal->getEvent(1), quint8(111));
    QCOMPARE(journal->getDev(1), quint8(8));
    QCOMPARE(journal->getOther2(1), quint16(0x2400));
    // Every file holds exactly the two records: nothing of the refused ones in between.
    QCOMPARE(QFileInfo(journal->fEvent.file.fileName()).size(), qint64(2));
    QCOMPARE(QFileInfo(journal->fOther2.file.fileName()).size(), qint64(4));
    QCOMPARE(journal->readBlocks(0, 2).mid(16), journal->readBlock(1));
}

void TestZuvivEvent::truncateEmptiesRecordsButKeepsCreationStamp()
{
    const qint64 created = journal->getTimeStamp();
    journal->addEvent(record(24, 3, 1));
    journal->addEvent(record(24, 3, 1));
    // These reads put the texts of index 0 into the caches. After truncate the same index belongs
    // to a different record, so the comparisons below fail if the caches survive.
    QCOMPARE(journal->getEventText(0), QStringLiteral("*Взят особо"));
    QCOMPARE(journal->getAddr(0), QStringLiteral("ШС 3/1"));
    journal->truncate();
    QCOMPARE(journal->getCount(), 0u);
    QCOMPARE(QFile(dir->path() + "/Events/P005/eCDate.bin").size(), 0);
    QCOMPARE(journal->addEvent(record(109, 0, 0)), 0u);
    // Code 109 has a custom text in set 2, but a record with device 0 and unit 0 uses no set, so
    // the dictionary name is expected.
    QCOMPARE(journal->getEventText(0), eventNames.value(109));
    QCOMPARE(journal->getAddr(0), QStringLiteral("ПКУ"));
    QCOMPARE(journal->getTimeStamp(), created);
}

void TestZuvivEvent::testsClassAndFlagBits_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("zone");   // isClassBit3Off
    QTest::addColumn<bool>("relay");  // isClassBit3On
    QTest::addColumn<bool>("reader"); // isClassBit5
    QTest::addColumn<bool>("alarm");  // isClassBit0
    QTest::addColumn<bool>("hasZone");

    // The rows pair an event code with flag bits. Flag 0x02 moves a zone event to the relay side:
    // code 24 is a zone event with flags 0 and a relay event with 0x02.
    QTest::newRow("zone event") << 24 << 0x00 << true << false << false << false << false;
    QTest::newRow("zone event on a relay unit")
        << 24 << 0x02 << false << true << false << false << false;
    QTest::newRow("fire is an alarm") << 37 << 0x00 << true << false << false << true << false;
    QTest::newRow("relay event") << 201 << 0x00 << false << true << false << false << false;
    QTest::newRow("reader event with access zone")
        << 28 << 0x00 << false << false << true << false << true;
    QTest::newRow("unknown code has class 0")
        << 5 << 0x00 << false << false << false << false << false;
}

void TestZuvivEvent::testsClassAndFlagBits()
{
    QFETCH(int, event);
    QFETCH(int, flags);
    QFETCH(bool, zone);
    QFETCH(bool, relay);
    QFETCH(bool, reader);
    QFETCH(bool, alarm);
    QFETCH(bool, hasZone);
    journal->addEvent(record(quint8(event), 3, 1, quint8(flags), 12));
    // Another record in between so the class lookup of record 0 is not the last one.
    journal->addEvent(record(201, 3, 2, 0xFF));
    // Asking for record 1 first makes its class the most recently looked up, so the answers for
    // record 0 cannot come from a lookup of their own record.
    QCOMPARE(journal->isClassBit3On(1), true);
    QCOMPARE(journal->isClassBit3Off(0), zone);
    QCOMPARE(journal->isClassBit3On(0), relay);
    QCOMPARE(journal->isClassBit5(0), reader);
    QCOMPARE(journal->isClassBit0(0), alarm);
    QCOMPARE(journal->hasZone(0), hasZone);
    QCOMPARE(journal->getEventClass(0), EventClass.value(quint8(event), 0));
    QCOMPARE(journal->getPart(0), quint16(0)); // flags bit 0 clear whatever other1 holds
    // Record 1 was added with flags 0xFF, so each of these flag tests has its bit set.
    QCOMPARE(journal->isFlagBit3or4(1) && journal->isFlagBit5(1) && journal->isFlagBit6(1) &&
                 journal->isFlagBit7(1) && journal->hasPart(1),
             true);
}

void TestZuvivEvent::findsCustomKindsAndGroups_data()
{
    // Kind 255 means that no custom kind applies; group and text then come from the dictionary. A
    // leading asterisk marks a text that comes from a custom kind, even an empty one, which is
    // shown as the asterisk alone.
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("text");

    // Zone 3/1 uses event set 2: code 24 is kind 3 with group byte 8 (8/4 + 1 = 3).
    QTest::newRow("custom zone event") << 24 << 3 << 1 << 0 << 3 << 3 << "*Взят особо";
    QTest::newRow("custom kind with group byte 4") << 109 << 3 << 1 << 0 << 1 << 2 << "*Снят особо";
    // Zone 3/4 uses set 7, whose kind 4 has neither text nor group byte.
    QTest::newRow("custom kind without group") << 24 << 3 << 4 << 0 << 4 << 1 << "*";
    // The device's own zone events use the device's set.
    QTest::newRow("device event uses device set") << 24 << 3 << 0 << 0 << 3 << 3 << "*Взят особо";
    // Zone 3/2 has no set: the dictionary's group and name.
    QTest::newRow("zone without set") << 24 << 3 << 2 << 0 << 255 << 4 << "Взятие на охрану";
    // A zone code on a relay unit is neither zone nor reader.
    QTest::newRow("relay unit") << 24 << 3 << 1 << 0x02 << 255 << 4 << "Взятие на охрану";
    // The set is found through the reader's own table, under 3 * 256 + 3 = 771, and gives kind 5
    // of set 6.
    QTest::newRow("custom reader event") << 28 << 3 << 3 << 0 << 5 << 8 << "*Свой проход";
    QTest::newRow("code no kind names") << 37 << 3 << 1 << 0 << 255 << 1 << "Пожар";
    // Without a dictionary entry the group is 0 and the text carries the code itself, so the event
    // can still be identified.
    QTest::newRow("code without dictionary entry")
        << 5 << 3 << 1 << 0 << 255 << 0 << "Неизвестное событие (5)";
}

void TestZuvivEvent::findsCustomKindsAndGroups()
{
    QFETCH(int, event);
    QFETCH(int, device);
    QFETCH(int, unit);
    QFETCH(int, flags);
    QFETCH(int, kind);
    QFETCH(int, group);
    QFETCH(QString, text);
    journal->addEvent(record(quint8(event), quint8(device), quint8(unit), quint8(flags)));
    QCOMPARE(int(journal->getKind(0)), kind);
    QCOMPARE(int(journal->getKindValue(0)), group);
    QCOMPARE(journal->getEventText(0), text);
}

void TestZuvivEvent::namesEvents()
{
    journal->addEvent(record(37, 3, 1, 0x01, 12));
    journal->addEvent(record(37, 3, 1, 0x00, 12));
    QCOMPARE(journal->getEventText(0), QStringLiteral("Пожар"));
    QCOMPARE(journal->getPartText(0), QStringLiteral("12"));
    // The value 12 is stored in both records, but it counts as a partition only when flag bit 0 is
    // set; otherwise the text is empty.
    QCOMPARE(journal->getPartText(1), QString());
    QCOMPARE(journal->getPart(0), quint16(12));
    QCOMPARE(journal->getNumPKU(), quint16(5));
    QCOMPARE(journal->getPath(), QStringLiteral("Склад"));
}

void TestZuvivEvent::marksDateAndTimeTexts()
{
    const quint32 date = dateTimeToPacked(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    // Flag 0x80 puts an asterisk before the date and 0x40 one before the time. 0xC0 therefore
    // marks both texts and 0x80 the date alone.
    journal->addEvent(record(24, 3, 1, 0xC0, 0, 0, date));
    journal->addEvent(record(24, 3, 1, 0x80, 0, 0, date));
    journal->addEvent(record(24, 3, 1, 0x00, 0, 0, 0));
    QCOMPARE(journal->getDateText(0), QStringLiteral("*05 мар 2024"));
    QCOMPARE(journal->getTimeText(0), QStringLiteral("*14:07:09"));
    QCOMPARE(journal->getDateText(1), QStringLiteral("*05 мар 2024"));
    QCOMPARE(journal->getTimeText(1), QStringLiteral("14:07:09"));
    // A packed date of 0 has day 0, month 0 and year 0. It is shown as 00, an empty month name and
    // 2000, which is why there are two spaces.
    QCOMPARE(journal->getDateText(2), QStringLiteral("00  2000"));
    const quint32 received = journal->getCDate(0);
    QCOMPARE(journal->getCDateText(0), dateText(received));
    QCOMPARE(journal->getCTimeText(0), timeText(received));
    // Record 0 has both mark bits set, yet the reception texts stay plain: the marks belong to the
    // date the console sent.
    QVERIFY(!journal->getCDateText(0).startsWith('*'));
    QVERIFY(!journal->getCTimeText(0).startsWith('*'));
}

void TestZuvivEvent::describesPlaces_data()
{
    QTest::addColumn<bool>("old");
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("other1");
    QTest::addColumn<int>("other2");
    QTest::addColumn<QString>("descr");
    QTest::addColumn<QString>("addr");

    QTest::newRow("console event") << false << 253 << 0 << 0 << 0 << 0 << 0 << "Пульт С2000М: Склад"
                                   << "ПКУ";
    QTest::newRow("old console event")
        << true << 253 << 0 << 0 << 0 << 0 << 0 << "Пульт С2000: Старый"
        << "ПКУ";
    // The partition name brings a trailing space even when no unit text follows it. The expected
    // strings keep that space, so trimming the description would break them.
    QTest::newRow("console event in a partition")
        << false << 24 << 0x01 << 0 << 0 << 1 << 0 << "Корпус А "
        << "ПКУ";
    QTest::newRow("device event") << false << 198 << 0 << 3 << 0 << 0 << 0 << "С2000-4 вход"
                                  << "Пр 3";
    QTest::newRow("device event in a partition keeps the space")
        << false << 198 << 0x01 << 3 << 0 << 1 << 0 << "Корпус А "
        << "Пр 3";
    QTest::newRow("zone with partition")
        << false << 37 << 0x01 << 3 << 1 << 1 << 0 << "Корпус А (Дверь)"
        << "ШС 3/1";
    QTest::newRow("zone without partition") << false << 37 << 0 << 3 << 1 << 0 << 0 << "(Дверь)"
                                            << "ШС 3/1";
    // Zone 3/2 was given no text, so the description falls back to the name of its device, without
    // the parentheses of a zone.
    QTest::newRow("zone without text") << false << 37 << 0 << 3 << 2 << 0 << 0 << "С2000-4 вход"
                                       << "ШС 3/2";
    // Without a partition the angle brackets hold the name of the device; with one they hold the
    // relay's own text. The program number follows in parentheses, after its name if the
    // dictionary has one.
    QTest::newRow("relay without partition")
        << false << 201 << 0 << 3 << 2 << 0 << 2 << "<С2000-4 вход> Выключить (2)"
        << "Рл 3/2";
    QTest::newRow("relay with partition")
        << false << 201 << 0x01 << 3 << 2 << 1 << 2 << "Корпус А <Сирена> Выключить (2)"
        << "Рл 3/2";
    QTest::newRow("relay program not in the dictionary")
        << false << 201 << 0 << 3 << 2 << 0 << 999 << "<С2000-4 вход> (999)"
        << "Рл 3/2";
    QTest::newRow("zone code on a relay unit")
        << false << 24 << 0x02 << 3 << 2 << 0 << 0 << "<С2000-4 вход>"
        << "Рл 3/2";
    QTest::newRow("reader") << false << 28 << 0 << 3 << 3 << 0 << 0 << "[Считыватель]"
                            << "Сч 3/3";
    // Flag 0x20 changes only the address, which names the device instead of the reader; the
    // description still shows the reader's text.
    QTest::newRow("whole device flag") << false << 28 << 0x20 << 3 << 3 << 0 << 0 << "[Считыватель]"
                                       << "Пр 3";
    QTest::newRow("code of no class") << false << 5 << 0 << 3 << 1 << 0 << 0 << "С2000-4 вход"
                                      << "3/1";
}

void TestZuvivEvent::describesPlaces()
{
    QFETCH(bool, old);
    QFETCH(int, event);
    QFETCH(int, flags);
    QFETCH(int, device);
    QFETCH(int, unit);
    QFETCH(int, other1);
    QFETCH(int, other2);
    QFETCH(QString, descr);
    QFETCH(QString, addr);
    ZuvivEvent other;
    other.setSyncOnAdd(false);
    // Opened as an alarm journal, so its files begin with another letter than those of the journal
    // that init holds open in the same folder for number 5.
    other.openJournal(old ? &oldConsole : &console, true, old ? 6 : 5);
    other.addEvent(record(quint8(event), quint8(device), quint8(unit), quint8(flags),
                          quint16(other1), quint16(other2)));
    QCOMPARE(other.getDescr(0), descr);
    QCOMPARE(other.getAddr(0), addr);
}

void TestZuvivEvent::textCachesForgetTheOldestAt101_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("getAddr") << 0;
    QTest::newRow("getDescr") << 1;
    QTest::newRow("getEventText") << 2;
    QTest::newRow("getKindValue") << 3;
}

void TestZuvivEvent::textCachesForgetTheOldestAt101()
{
    QFETCH(int, operation);
    // Brings the four cached lookups to one string type, so that the same sequence of steps can
    // test each of them.
    auto ask = [&](int n) -> QString {
        switch (operation) {
        case 0:
            return journal->getAddr(n);
        case 1:
            return journal->getDescr(n);
        case 2:
            return journal->getEventText(n);
        default:
            return QString::number(journal->getKindValue(n));
        }
    };
    for (int i = 0; i < 101; ++i)
        journal->addEvent(record(37, 3, 1));
    // Fills the cache exactly to its limit of 100 with records 0 to 99, inserted in that order.
    for (int i = 0; i < 100; ++i)
        ask(i);
    // Rewrite records 0 and 1 underneath the caches.
    const QByteArray other = QByteArray(8, '\0') + QByteArray::fromHex("00"
                                                                       "f9"
                                                                       "00"
                                                                       "00"
                                                                       "0000"
                                                                       "0000");
    // Read once more from the cache. This does not refresh record 0: it stays the oldest entry and
    // is still the first to be pushed out.
    const QString before0 = ask(0);
    QVERIFY(journal->writeBlock(0, other));
    QVERIFY(journal->writeBlock(1, other));
    QCOMPARE(ask(0), before0);  // still cached
    ask(100);                   // the 101st entry pushes record 0 out
    // Has to come before the last check: computing record 0 afresh inserts it again as the newest
    // entry and pushes out record 1, which is by then the oldest.
    QCOMPARE(ask(1), before0);  // record 1 stays cached
    QVERIFY(ask(0) != before0); // record 0 is computed afresh
}

void TestZuvivEvent::textOfARecordNotYetThereIsNotKept_data()
{
    textCachesForgetTheOldestAt101_data();
}

void TestZuvivEvent::textOfARecordNotYetThereIsNotKept()
{
    QFETCH(int, operation);
    auto ask = [&](int n) -> QString {
        switch (operation) {
        case 0:
            return journal->getAddr(n);
        case 1:
            return journal->getDescr(n);
        case 2:
            return journal->getEventText(n);
        default:
            return QString::number(journal->getKindValue(n));
        }
    };
    journal->addEvent(record(37, 3, 1));
    const QString first = ask(0);
    // The record does not exist yet, so the answer is made from zeros. Keeping it in the cache
    // would give the wrong text once index 1 is filled.
    const QString empty = ask(1); // past the count: all fields 0
    journal->addEvent(record(37, 3, 1));
    QCOMPARE(ask(1), first);
    // Left out for the group numbers, where an all-zero record is not required to differ from one
    // with code 37.
    if (operation != 3)
        QVERIFY(first != empty);
    // The same rule for the event class: index 2 is asked for before it exists, and the answer for
    // code 0 must not stick to it.
    QCOMPARE(journal->getEventClass(2), EventClass.value(0, 0));
    journal->addEvent(record(37, 3, 1));
    QCOMPARE(journal->getEventClass(2), EventClass.value(37, 0));
}

void TestZuvivEvent::textOfATakenBackRecordIsNotKept()
{
    // The disk refuses the commit of record 1 after its event byte is written: a reader that
    // asked for its texts meanwhile must not keep them for the record that later takes index 1.
    journal->setSyncOnAdd(true);
    journal->addEvent(record(24, 3, 1));
    const int eventFd = journal->fEvent.file.handle();
    QStringList seen;
    // Runs inside the append of record 1, when its fields can already be read but the append has
    // not succeeded. These are the reads that could leave texts in the caches for a record that is
    // about to be taken back.
    filebase::setCommitHook([&](int) {
        seen = {journal->getAddr(1), journal->getDateText(1), journal->getEventText(1)};
    });
    filebase::setFaultHook([&](filebase::Step s, int fd) {
        return s == filebase::Step::DataSync && fd == eventFd ? EIO : 0;
    });
    // The refused append reports an error that is expected here, so the messages are swallowed
    // until the old handler is put back.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Differs from the record added later in event, device, unit, mark flag and date, so a text
    // left over from it would be noticed in any of the three lookups.
    const quint32 refused = journal->addEvent(record(37, 3, 1, 0x80, 0, 0, 0x20000000u));
    filebase::setFaultHook({});
    filebase::setCommitHook({});
    qInstallMessageHandler(previous);
    const quint32 date = dateTimeToPacked(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    const quint32 added = journal->addEvent(record(109, 5, 0, 0, 0, 0, date));

    QCOMPARE(refused, ZuvivEvent::notAdded);
    QCOMPARE(added, quint32(1));
    QCOMPARE(seen.size(), 3);
    // Shows that the hook did read the refused record; without this the checks below could pass
    // with nothing ever cached.
    QCOMPARE(seen.at(0), QStringLiteral("ШС 3/1")); // its fields were on the file when read
    QCOMPARE(journal->getAddr(1), QStringLiteral("Пр 5"));
    QCOMPARE(journal->getDateText(1), QStringLiteral("05 мар 2024"));
    QCOMPARE(journal->getEventText(1), eventNames.value(109));
}

void TestZuvivEvent::boundedCacheKeepsTheLastHundredInInsertionOrder_data()
{
    QTest::addColumn<int>("spread"); // indexes drawn from 0 .. spread - 1
    QTest::addColumn<int>("first");  // added to every index
    QTest::newRow("rows in view, many repeats") << 150 << 0;
    QTest::newRow("a journal's length") << 1000000 << 0;
    // The range runs from -2048 to 2047, so negative indexes are covered as well.
    QTest::newRow("colliding homes") << 4096 << -2048;
    // Starts 500 below the largest int with a spread of 1000, so about half of the indexes pass
    // the limit and wrap round to the most negative values.
    QTest::newRow("extremes") << 1000 << std::numeric_limits<int>::max() - 500;
}

void TestZuvivEvent::boundedCacheKeepsTheLastHundredInInsertionOrder()
{
    // Against a plain model of the cache: a queue of indexes in insertion order, at most 100,
    // an index already held neither moves nor changes its value, a read refreshes nothing.
    QFETCH(int, spread);
    QFETCH(int, first);
    BoundedCache<QString> cache;
    std::deque<std::pair<qint32, QString>> model;
    // The seed depends only on the row, so a failure can be repeated with the same sequence of
    // steps.
    QRandomGenerator random(quint32(spread) ^ 0x5eed);
    auto modelFind = [&](qint32 index) {
        return std::find_if(model.begin(), model.end(),
                            [index](const auto &e) { return e.first == index; });
    };
    for (int step = 0; step < 20000; ++step) {
        // Mostly runs of neighbours, as views read, with jumps between them.
        const qint32 index =
            step % 7 == 0 ? qint32(qint64(first) + random.bounded(spread))
                          : qint32(qint64(first) + (qint64(step) * 13 + step / 50) % spread);
        // Clearing in the middle of the run checks that a used cache starts again like a new one;
        // the remaining 8000 steps fill it anew.
        if (step == 12000) {
            cache.clear();
            model.clear();
        }
        // The step number is different at each insertion, so a value kept from the wrong insertion
        // of the same index can be told apart.
        const QString value = QString::number(step);
        // About one step in three only looks up. The model is left as it is, so the cache must not
        // change its order on a read either.
        if (random.bounded(3) == 0) {
            QString got;
            const auto it = modelFind(index);
            QCOMPARE(cache.lookup(index, got), it != model.end());
            if (it != model.end())
                QCOMPARE(got, it->second);
            continue;
        }
        ZuvivEvent::cacheInsert(cache, index, value);
        // The model takes an index only if it does not hold it yet, and drops the oldest entry
        // when the new one makes 101.
        if (modelFind(index) == model.end()) {
            model.emplace_back(index, value);
            if (model.size() > size_t(BoundedCache<QString>::capacity))
                model.pop_front();
        }
        QCOMPARE(cache.size(), int(model.size()));
    }
    // This direction finds entries the cache has lost. The loop after it looks the other way, for
    // indexes that are still found after they should have been pushed out.
    for (const auto &[index, value] : model) {
        const QString *kept = cache.find(index);
        QVERIFY(kept);
        QCOMPARE(*kept, value);
    }
    int held = 0;
    // Counts in 64 bits so that the range may run past the largest int; the cast wraps the indexes
    // in the same way as at insertion. Wide ranges are searched only over their first 5000
    // indexes.
    for (qint64 i = first; i < qint64(first) + qMin(spread, 5000); ++i)
        held += cache.find(qint32(i)) != nullptr;
    QVERIFY(held <= BoundedCache<QString>::capacity);
}

void TestZuvivEvent::dateAndTimeTextsMatchTheFormatters()
{
    // Every day and month field a packed date can hold (the impossible ones too), every year,
    // and hours, minutes and seconds through their whole fields, marked and not.
    QList<quint32> dates;
    for (quint32 day = 0; day < 32; ++day) {
        for (quint32 month = 0; month < 16; ++month) {
            // Numbers the 512 pairs of day and month and derives the other fields from that
            // number. Since 7 and 11 are odd, their products run through all 64 values of minutes
            // and seconds. Day 31 and month 15 give i = 511: year field 63, hour 31, minute 57,
            // second 53.
            const quint32 i = day * 16 + month;
            dates << ((i % 64) << 26 | month << 22 | day << 17 | (i % 32) << 12 |
                      ((i * 7) % 64) << 6 | ((i * 11) % 64));
        }
    }
    QList<QByteArray> blocks;
    for (int n = 0; n < dates.size(); ++n) {
        QByteArray block(16, '\0');
        // The same date goes into the reception time at offset 0 and the console date at offset 4;
        // flags are at offset 8 and the event code at 9.
        qToLittleEndian(dates[n], block.data());
        qToLittleEndian(dates[n], block.data() + 4);
        block[8] = char(n % 4 == 0 ? 0xC0 : n % 4 == 1 ? 0x80 : n % 4 == 2 ? 0x40 : 0);
        block[9] = char(24);
        // Every index equals the current count, so each write is accepted as an append.
        QVERIFY(journal->writeBlock(n, block));
    }
    journal->flush();
    for (int n = 0; n < dates.size(); ++n) {
        const quint32 d = dates[n];
        // The four flag values repeat in the order 0xC0, 0x80, 0x40, 0. The date mark is thus
        // expected for remainders 0 and 1, and the time mark for 0 and 2, the even indexes.
        const QString dateMark = n % 4 <= 1 ? QStringLiteral("*") : QString();
        const QString timeMark = n % 2 == 0 ? QStringLiteral("*") : QString();
        QCOMPARE(journal->getDateText(n), dateMark + dateText(d));
        QCOMPARE(journal->getTimeText(n), timeMark + timeText(d));
        QCOMPARE(journal->getCDateText(n), dateText(d));
        QCOMPARE(journal->getCTimeText(n), timeText(d));
    }
}

void TestZuvivEvent::concurrentReadersGetTheTextsOfTheirRecords()
{
    // Two reading threads ask for texts of records old and new while the poller's thread
    // appends: each answer is the text of the record asked for, whatever the caches hold.
    constexpr int total = 600;
    // Derives the record from its index alone, so the readers can work out the expected texts
    // without sharing data with the writer. Index 21 gives device 22, unit 0, flag 0x80 and 22
    // March 2024, hence the address "Пр 22" and a date with an asterisk.
    auto recordOf = [](int n) {
        return record(24, quint8(1 + n % 200), quint8(n % 7), quint8(n % 3 == 0 ? 0x80 : 0), 0,
                      0, quint32(n % 28 + 1) << 17 | 3u << 22 | 24u << 26);
    };
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    auto read = [&](quint32 seed) {
        QRandomGenerator random(seed);
        while (!done.load()) {
            const int count = int(journal->getCount());
            if (count == 0)
                continue;
            // Draws from the records counted so far. With up to 600 records and caches of 100
            // entries, both readers keep inserting and pushing out entries while the writer
            // appends.
            const int n = int(random.bounded(count));
            const JournalRecord r = recordOf(n);
            const QString addr = journal->getAddr(n);
            const QString date = journal->getDateText(n);
            const QString wantAddr =
                r.unit == 0 ? QStringLiteral("Пр %1").arg(r.device)
                            : QStringLiteral("ШС %1/%2").arg(r.device).arg(r.unit);
            const QString wantDate = (r.flags & 0x80 ? QStringLiteral("*") : QString()) +
                                     dateText(r.date);
            if (addr != wantAddr || date != wantDate)
                ++wrong;
        }
    };
    QThread *one = QThread::create(read, 1u);
    QThread *two = QThread::create(read, 2u);
    one->start();
    two->start();
    for (int n = 0; n < total; ++n)
        journal->addEvent(recordOf(n));
    done = true;
    // The readers use locals of this function by reference, so they are joined before the result
    // is compared.
    QVERIFY(one->wait(30000));
    QVERIFY(two->wait(30000));
    delete one;
    delete two;
    QCOMPARE(wrong.load(), 0);
}

void TestZuvivEvent::endsProgramWhenRecordFileCannotOpen()
{
    // The journal folder exists but its event file is a folder: the open must fail.
    QVERIFY(QDir().mkpath(dir->path() + "/child/Events/P005/eCDate.bin"));
    QProcess child;
    // The open ends the process on failure, so it runs in a second instance of this program, which
    // main sends to openUnwritable because of the argument.
    child.start(QCoreApplication::applicationFilePath(),
                {"--open-journal", dir->path() + "/child"});
    QVERIFY(child.waitForFinished(10000));
    // Depending on the platform a fatal end shows as a crash or as an exit code other than 0, and
    // both are accepted.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(err.contains("Fatal: [FileBase::openFile]: ") && err.contains("eCDate.bin"),
             qPrintable(err));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before QTest::qExec, which would try to read the argument as one of its own options.
    // The folder has to follow it, hence exactly three arguments.
    if (argc == 3 && qstrcmp(argv[1], "--open-journal") == 0)
        return openUnwritable(QString::fromLocal8Bit(argv[2]));
    TestZuvivEvent test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zuvivevent.moc"
