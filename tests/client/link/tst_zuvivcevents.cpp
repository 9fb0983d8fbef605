/*
 * Checks how a merged journal is built from the journals of several consoles: the order of its
 * entries, the signals it emits, its index files in the cache and the reads it passes on to the
 * consoles. Tests fill console journals through grow(), which also writes the same times and event
 * codes to the fixture's content map, so results can be compared with a plain reference. A merged
 * journal is then made over them with makeMerged() and given its consoles by registerAll() or
 * addJournal(). Rebuilds and removals run after a delay, so tests either wait for it, call
 * reorder() themselves or set it out of reach.
 */
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivevents.h"

#include "mergedfixture.h"
#include "mergedtesthelpers.h"

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

using namespace journaltest;
using namespace mergedtest;

using Op = std::function<QVariant(ZuvivIEvents *, int)>;
// Lets a test table carry a reader function in a column, so one test body can run against many
// getters.
Q_DECLARE_METATYPE(Op)

class TestZuvivCEvents : public QObject, private MergedFixture<ZuvivEvents, ZuvivCEvents>
{
    Q_OBJECT

public:
    TestZuvivCEvents() : MergedFixture(false) {}

private:
    // Creates a console's journal on first use and hands out the same one afterwards, so a test
    // can name a console by its key alone. The consoles map keeps ownership; erasing an entry
    // destroys the journal while a merged journal may still know it.
    ZuvivEvents *console(quint16 key) override
    {
        auto &slot = consoles[key];
        if (!slot) {
            slot = std::make_unique<ZuvivEvents>();
            slot->openJournal(nullptr, false, key);
            // The journal is given back its own two stamps, so its identity counts as unchanged;
            // emptyCopy() uses a stamp one higher to get the opposite effect.
            slot->identityReceived(slot->getTimeStamp(), slot->tableNameStamp());
            // The bare index creates an empty entry, so a console without records is also present
            // in the reference.
            content[key];
        }
        return slot.get();
    }

    // Appends records with these reception times through the journal's block write.
    void grow(quint16 key, const QList<quint32> &times)
    {
        ZuvivEvents *journal = console(key);
        // Numbering goes on from the records already held, so repeated calls extend the journal
        // instead of overwriting its start.
        const qint32 first = qint32(journal->getCount());
        QList<QByteArray> records;
        for (qsizetype k = 0; k < times.size(); ++k) {
            // Event codes run from 1 to 200 and start again, so code 0 does not occur: record 199
            // gets 1 + 199 % 200 = 200 and record 200 gets 1. The reference below must use the
            // same formula.
            records << eventWith(times.at(k), quint8(1 + (first + k) % 200), int(first + k));
            content[key].times << times.at(k);
            content[key].events << quint8(1 + (first + k) % 200);
        }
        // The last argument is the journal's total after the block: with 3 records held and 2 new
        // ones the call is made with first 3 and total 5.
        journal->blockReceived(first, records, first + qint32(times.size()));
    }

    // Times rise by one from firstTime, so growPlain(1, 3, 100) yields 100, 101 and 102 and
    // consoles with distant start times do not interleave.
    void growPlain(quint16 key, int count, quint32 firstTime)
    {
        QList<quint32> times;
        for (int k = 0; k < count; ++k)
            times << firstTime + quint32(k);
        grow(key, times);
    }

    // Takes over just the times; the event codes are computed afresh by grow() from the record
    // numbers.
    void growWith(quint16 key, const RefConsole &records) override { grow(key, records.times); }

    void emptyCopy(quint16 key) override
    {
        ZuvivEvents *journal = console(key);
        // A changed time stamp tells the journal that its copy belongs to another journal, which
        // empties it. The reference is emptied with it, or later comparisons would still expect
        // the old records.
        journal->identityReceived(journal->getTimeStamp() + 1, journal->tableNameStamp());
        content[key] = {};
    }

    // Adds 1 to 30 records, never none, because bounded(30) gives 0 to 29. The times need not
    // rise, so a console's own records can be out of time order.
    void growRandom(quint16 key, QRandomGenerator &rng) override
    {
        QList<quint32> times;
        const int count = 1 + rng.bounded(30);
        for (int k = 0; k < count; ++k)
            times << randomTime(rng);
        grow(key, times);
    }

private slots:
    void init()
    {
        initFixture();
        // This table is shared by the whole program and readsForwardToTheConsoleRecord() fills it,
        // so each test has to start with it empty.
        EventClass.clear();
    }

    void cleanup() { cleanupFixture(); }

    void mergesAsTheRuleDoes_data()
    {
        QTest::addColumn<quint32>("seed");
        // Fixed seeds make a failing random run repeatable by its row name.
        for (quint32 seed : {1u, 7u, 42u, 2024u, 99991u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    // Consoles join, grow and the program restarts in random order; the index files and the
    // counts must be those of the plain rule after every step.
    void mergesAsTheRuleDoes()
    {
        QFETCH(quint32, seed);
        checkRandomRun(seed);
    }

    void equalTimesGoLargerKeyFirstAndHighTimesLast()
    {
        // Both consoles share time 5, and the two high times lie on either side of the signed
        // 32-bit limit. Compared as signed numbers, 0x80000000 would be negative and come first;
        // compared as unsigned it comes last.
        grow(0x0102, {5, 0x80000000u});
        grow(0x0201, {5, 0x7FFFFFFFu});
        auto merged = makeMerged();
        QVERIFY(registerAll(*merged, {0x0102, 0x0201}));
        QCOMPARE(merged->getCount(), 4u);
        const QList<quint16> keys{merged->getNumPKU(0), merged->getNumPKU(1),
                                  merged->getNumPKU(2), merged->getNumPKU(3)};
        // At time 5 the key 0x0201 precedes 0x0102, although the consoles were registered the
        // other way round.
        QCOMPARE(keys, (QList<quint16>{0x0201, 0x0102, 0x0201, 0x0102}));
        QCOMPARE(merged->getCDate(3), 0x80000000u);
    }

    void signalsOncePerIdleConsoleAndOnceAfterAppending()
    {
        for (quint16 key : {1, 2, 3})
            growPlain(key, 3, 100 * key);
        auto merged = makeMerged();
        QVERIFY(registerAll(*merged, {1, 2, 3}));
        QSignalSpy spy(merged.get(), &ZuvivIEvents::signalUpdateEvents);

        // No console has new records here, so each of the three reports once, passing on the
        // number 7 it was called with.
        merged->slotUpdateEvents(7);
        QCOMPARE(spy.size(), 3);
        for (const auto &args : spy)
            QCOMPARE(args.at(0).value<ushort>(), ushort(7));

        spy.clear();
        growPlain(2, 2, 500); // the journal's own signal runs the merge
        QCOMPARE(spy.size(), 3); // consoles 1 and 3 idle, then the append
        for (const auto &args : spy)
            QCOMPARE(args.at(0).value<ushort>(), ushort(2));
        QCOMPARE(merged->getCount(), 11u);

        spy.clear();
        // A full rebuild gives one signal with number 0, however many consoles take part, and
        // leaves the count at 9 + 2 = 11.
        merged->reorder();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<ushort>(), ushort(0));
        QCOMPARE(merged->getCount(), 11u);
    }

    void noConsolesMergesNothing()
    {
        auto merged = makeMerged();
        QSignalSpy spy(merged.get(), &ZuvivIEvents::signalUpdateEvents);
        merged->slotUpdateEvents(1);
        merged->reorder();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(merged->getCount(), 0u);
        // With no consoles even the counts file is not written, so an empty start leaves no trace
        // in the cache.
        QVERIFY(!QFile::exists(cacheFile("NumDPKU.bin")));
    }

    // A copy that shrank loses its entries at once, the others keep theirs and merging goes
    // on; one that left loses its entries after the delay, reading empty meanwhile.
    void shrunkAndLeavingConsolesLoseTheirEntries()
    {
        for (quint16 key : {1, 2, 3})
            growPlain(key, 3, 100 * key);
        auto merged = makeMerged(300);
        QVERIFY(registerAll(*merged, {1, 2, 3}));
        QSignalSpy spy(merged.get(), &ZuvivIEvents::signalUpdateEvents);

        emptyCopy(2);
        QCOMPARE(merged->getCount(), 6u);
        QCOMPARE(spy.last().at(0).value<ushort>(), ushort(0)); // the views lay out anew
        // Entries 0 to 2 belong to console 1 and console 2's three are gone, so entry 3 is now the
        // first of console 3.
        QCOMPARE(merged->getNumPKU(3), quint16(3));
        growPlain(3, 2, 900);
        QCOMPARE(merged->getCount(), 8u);

        QElapsedTimer clock;
        clock.start();
        merged->removeJournal(1);
        // The entries are still in the index during the delay, but they no longer lead to a
        // journal and read as zero.
        QVERIFY(merged->journalAt(0) == nullptr);
        QCOMPARE(merged->getCDate(0), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(merged->getCount(), 5u, 5000); // console 3 alone
        // The delay is 300 ms; the bound of 250 leaves room for timer tolerance while still
        // proving that the removal was not immediate.
        QVERIFY(clock.elapsed() >= 250);
        // Console 2 is still registered and keeps a count of 0, whereas console 1 left and has no
        // count at all. Console 3 has its 3 first records plus 2.
        QCOMPARE(merged->counts(), (QMap<quint16, quint32>{{2, 0}, {3, 5}}));
        // Both consoles were cut out of the existing index; a rebuild would have sorted everything
        // anew.
        QCOMPARE(merged->rebuildCount(), 0u);
        QCOMPARE(countsOnDisk(), merged->counts());
    }

    void joiningConsolesRebuildOnlyForOlderRecords_data() { addJoinRows(false); }

    void joiningConsolesRebuildOnlyForOlderRecords() { checkJoin(); }

    // Several causes within the delay: one rebuild.
    void causesWithinTheDelayRebuildOnce()
    {
        growPlain(1, 2, 10);
        growPlain(2, 2, 20);
        {
            auto merged = makeMerged();
            // This first merged journal exists to leave an index and counts for consoles 1 and 2
            // on disk, which the next one loads.
            QVERIFY(registerAll(*merged, {1, 2}));
        }
        auto merged = makeMerged(200);
        merged->addJournal(1, console(1));
        QVERIFY(!merged->isReorderPending()); // known to the loaded counts
        // Times 5 and 6 are older than the merged 10 to 21, so consoles 3 and 4 cannot simply be
        // appended and each of them is a cause for a rebuild.
        growPlain(3, 1, 5);
        growPlain(4, 1, 6);
        merged->addJournal(2, console(2));
        merged->addJournal(3, console(3));
        merged->addJournal(4, console(4));
        QVERIFY(merged->isReorderPending());
        QSignalSpy spy(merged.get(), &ZuvivIEvents::signalUpdateEvents);
        QTRY_VERIFY_WITH_TIMEOUT(!merged->isReorderPending(), 5000);
        QCOMPARE(spy.size(), 1);
        // Waiting twice the 200 ms delay would reveal a second rebuild started by a later cause.
        QTest::qWait(400);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(merged->rebuildCount(), 1u);
        QCOMPARE(merged->getCount(), 6u);
        QCOMPARE(merged->getCDate(0), 5u);
    }

    void destroyedJournalLeavesAtOnce()
    {
        growPlain(1, 2, 10);
        growPlain(2, 2, 20);
        // The delay is far longer than the test, so the rebuilds seen here are the ones called
        // directly.
        auto merged = makeMerged(100000);
        merged->addJournal(1, console(1));
        merged->addJournal(2, console(2));
        merged->reorder();
        QCOMPARE(merged->getCount(), 4u);
        QVERIFY(merged->journalAt(3) == console(2)); // the row last read is not kept past it
        // Destroys the journal without removeJournal(). The row read just before must not leave a
        // pointer to it behind, which the following reads at the same row check.
        consoles.erase(2);
        QCOMPARE(merged->keys(), QList<quint16>{1});
        QVERIFY(merged->journalAt(3) == nullptr);
        QCOMPARE(merged->getCDate(3), 0u);
        merged->reorder(); // no read reaches the deleted journal
        QCOMPARE(merged->getCount(), 2u);
    }

    void leavingAndEmptiedConsolesTakeOnlyTheirEntriesOut() { checkCut(); }

    void readsForwardToTheConsoleRecord_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QVariant>("empty");
        addEventReadRows<ZuvivIEvents>();
        // Each row pairs a getter with the empty value it must give when no record can be reached,
        // so the type of that value has to match the getter's.
        const auto add = [](const char *name, Op op, QVariant empty) {
            QTest::newRow(name) << op << empty;
        };
        add("getUser", [](ZuvivIEvents *j, int n) { return QVariant(j->getUser(n)); }, QString());
        add("getZoneName", [](ZuvivIEvents *j, int n) { return QVariant(j->getZoneName(n)); }, QString());
    }

    // Each merged record answers as its console record does; numbers outside the index and
    // records of a removed console give the empty result.
    void readsForwardToTheConsoleRecord()
    {
        QFETCH(Op, op);
        QFETCH(QVariant, empty);
        // Maps each code that grow() can produce to itself, so none of the records has an event
        // unknown to the table.
        for (int e = 1; e <= 200; ++e)
            EventClass.insert(quint8(e), quint8(e));
        console(0x0203)->tableReceived(5, {{1, "Иванов"}, {2, "Петров"}});
        // The times alternate between the two consoles, so even rows come from 0x0203 and odd ones
        // from 0x0101, and row n is record n / 2 of its console: row 5 (time 60) is record 2 of
        // 0x0101.
        grow(0x0203, {10, 30, 50, 70});
        grow(0x0101, {20, 40, 60});
        auto merged = makeMerged(100000);
        merged->addJournal(0x0203, console(0x0203));
        merged->addJournal(0x0101, console(0x0101));
        merged->reorder();
        QCOMPARE(merged->getCount(), 7u);
        for (int n = 0; n < 7; ++n) {
            const quint16 key = n % 2 == 0 ? 0x0203 : 0x0101;
            const int i = n / 2;
            QCOMPARE(op(merged.get(), n), op(console(key), i));
            QCOMPARE(merged->getNumPKU(n), key);
            QVERIFY(merged->journalAt(n) == console(key));
        }
        QCOMPARE(merged->getNumPKU(0), quint16(515));
        QCOMPARE(op(merged.get(), -1), empty);
        QCOMPARE(op(merged.get(), 7), empty);
        // Reads a valid row again after two failed ones, since a failed read must not spoil the
        // next.
        QCOMPARE(op(merged.get(), 0), op(console(0x0203), 0));
        merged->removeJournal(0x0203);
        QCOMPARE(op(merged.get(), 0), empty);
        QVERIFY(merged->journalAt(0) == nullptr);
        QCOMPARE(op(merged.get(), 1), op(console(0x0101), 0));
        // With 0x0203 gone, row 1 moves from record 0 to record 1 of console 0x0101. A row
        // remembered from before the rebuild would give the old answer.
        merged->reorder(); // row 1 now names another record of another place in the index
        QCOMPARE(op(merged.get(), 1), op(console(0x0101), 1));
    }

    void stubsChangeNothing()
    {
        grow(1, {1, 2});
        auto merged = makeMerged(100000);
        merged->addJournal(1, console(1));
        merged->reorder();
        // A snapshot of the whole cache folder shows a write to any file there, not just to the
        // index.
        const auto before = snapshot(dir->path() + "/Cache/Events");
        QCOMPARE(merged->openJournal(nullptr, false, 9), QString());
        // Reports 0 and adds nothing: a merged journal gets its records from consoles alone.
        QCOMPARE(merged->addEvent(JournalRecord{7, 0, 5, 1, 1, 1, 1}), 0u);
        QCOMPARE(merged->getTimeStamp(), qint64(0));
        QCOMPARE(snapshot(dir->path() + "/Cache/Events"), before);
        QCOMPARE(merged->getCount(), 2u);
        QVERIFY(!QDir(dir->path() + "/Cache/Events/P009").exists());
    }

    void restartContinuesWhereItStopped()
    {
        grow(1, {10, 30});
        grow(2, {20});
        {
            auto merged = makeMerged();
            QVERIFY(registerAll(*merged, {1, 2}));
            QCOMPARE(merged->getCount(), 3u);
        }
        grow(1, {5}); // arrives while the program is down
        const QByteArray keysBefore = fileBytes(cacheFile("NumPKU.bin"));
        auto merged = makeMerged();
        merged->addJournal(1, console(1));
        merged->addJournal(2, console(2));
        // Both consoles are in the loaded counts, so the one extra record of console 1 is left for
        // the next merge and does not call for a rebuild.
        QVERIFY(!merged->isReorderPending());
        QCOMPARE(fileBytes(cacheFile("NumPKU.bin")), keysBefore);
        // Growth of console 2 starts a merge that also picks up the waiting record of console 1,
        // hence two new entries, 3 and 4.
        grow(2, {25});
        QCOMPARE(merged->getCount(), 5u);
        QCOMPARE(merged->getNumPKU(3), quint16(1));
        QCOMPARE(merged->getCDate(3), 5u); // appended after the earlier run, not sorted in
        QCOMPARE(merged->getNumPKU(4), quint16(2));
        QCOMPARE(merged->counts(), (QMap<quint16, quint32>{{1, 3}, {2, 2}}));
        QCOMPARE(countsOnDisk(), merged->counts());
    }

    void constructionChecksIndexAgainstCounts_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("reorders");
        QTest::newRow("consistent index") << "none" << false;
        QTest::newRow("empty index, no counts file") << "empty" << false;
        QTest::newRow("counts lag the index") << "lag" << true;
        QTest::newRow("counts ahead of the index") << "ahead" << true;
        QTest::newRow("index files of different lengths") << "lengths" << true;
        QTest::newRow("half an entry") << "half" << true;
        QTest::newRow("counts file damaged") << "garbage" << true;
        QTest::newRow("counts not beginning with 12") << "mark" << true;
        QTest::newRow("key without a count") << "foreign" << true;
    }

    void constructionChecksIndexAgainstCounts()
    {
        QFETCH(QString, damage);
        QFETCH(bool, reorders);
        // The index made here has three entries, two of console 1 and one of console 2; the damage
        // below is done after that merged journal has closed.
        if (damage != "empty") {
            grow(1, {10, 30});
            grow(2, {20});
            auto merged = makeMerged();
            QVERIFY(registerAll(*merged, {1, 2}));
        }
        const QString counts = cacheFile("NumDPKU.bin");
        const auto appendTo = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(bytes);
        };
        if (damage == "lag") {
            // The counts add up to 2 against three entries in the index; the next case adds up to
            // 4.
            bindata::saveBinFile(counts, 0x85, countsPayload(12, {{1, 1}, {2, 1}}), 0);
        } else if (damage == "ahead") {
            bindata::saveBinFile(counts, 0x85, countsPayload(12, {{1, 3}, {2, 1}}), 0);
        } else if (damage == "lengths") {
            // Four bytes are one whole record number, so this file describes four entries and the
            // keys file three.
            appendTo(cacheFile("NumData.bin"), QByteArray(4, '\0'));
        } else if (damage == "half") {
            // A key takes two bytes, so the file ends in the middle of an entry.
            appendTo(cacheFile("NumPKU.bin"), QByteArray(1, '\1'));
        } else if (damage == "garbage") {
            QFile f(counts);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a container at all");
        } else if (damage == "mark") {
            bindata::saveBinFile(counts, 0x85, countsPayload(11, {{1, 2}, {2, 1}}), 0);
        } else if (damage == "foreign") {
            bindata::saveBinFile(counts, 0x85, countsPayload(12, {{1, 2}}), 0);
        }
        auto merged = makeMerged();
        // The decision is made while constructing, before any console is known.
        QCOMPARE(merged->isReorderPending(), reorders);
        if (reorders) {
            // The rebuild needs the journals as its source, so they have to be registered before
            // the delay ends.
            merged->addJournal(1, console(1));
            merged->addJournal(2, console(2));
            QTRY_VERIFY_WITH_TIMEOUT(!merged->isReorderPending(), 5000);
            QCOMPARE(merged->getCount(), 3u);
            // Three entries of four bytes each, so the surplus from the damaged files is gone as
            // well.
            QCOMPARE(fileBytes(cacheFile("NumData.bin")).size(), 12);
            QCOMPARE(countsOnDisk(), (QMap<quint16, quint32>{{1, 2}, {2, 1}}));
        }
    }

    // A cut rewrites the index in place only once no counts on disk can pass for it: with a
    // counts file that can be neither emptied nor taken away the index stays as it is and is
    // rebuilt instead.
    void cutWaitsForTheCountsToGo()
    {
        for (quint16 key : {1, 2, 3})
            growPlain(key, 3, 100 * key);
        auto merged = makeMerged(100);
        QVERIFY(registerAll(*merged, {1, 2, 3}));
        const QByteArray keysBefore = fileBytes(keysFile());
        const QByteArray recordsBefore = fileBytes(recordsFile());
        // Nine entries with a two-byte key each; after the rebuild six remain, which makes 12
        // bytes.
        QCOMPARE(keysBefore.size(), 18);
        // A folder that is not empty: no save replaces it and no remove takes it away.
        QVERIFY(QFile::remove(countsFile()));
        QVERIFY(QDir().mkpath(countsFile() + "/x"));
        CriticalCounter criticals;

        emptyCopy(2);
        QCOMPARE(fileBytes(keysFile()), keysBefore);
        QCOMPARE(fileBytes(recordsFile()), recordsBefore);
        // The cut was given up without touching either index file, and a delayed rebuild takes its
        // place.
        QVERIFY(merged->isReorderPending());
        QVERIFY(criticals.count() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!merged->isReorderPending(), 5000);
        QCOMPARE(merged->rebuildCount(), 1u);
        QCOMPARE(merged->getCount(), 6u);
        QCOMPARE(fileBytes(keysFile()).size(), 12);
    }

    void failedCountsSaveIsReportedOnce()
    {
        grow(1, {10});
        auto merged = makeMerged();
        QVERIFY(registerAll(*merged, {1}));
        // A folder in the way of the counts file makes every save fail.
        QFile::remove(cacheFile("NumDPKU.bin"));
        QVERIFY(QDir().mkpath(cacheFile("NumDPKU.bin") + "/x"));
        CriticalCounter criticals;
        // Three records arrive in one block while saving is impossible; one message is expected,
        // and the merge itself must still succeed.
        grow(1, {20, 30, 40});
        QCOMPARE(criticals.count(), 1);
        QVERIFY(criticals.lines().constFirst().contains("NumDPKU.bin"));
        QCOMPARE(merged->getCount(), 4u);
    }
};

// No window is needed, but the delays rely on the event loop that the core application provides.
QTEST_GUILESS_MAIN(TestZuvivCEvents)
#include "tst_zuvivcevents.moc"
