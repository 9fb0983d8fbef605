/*
 * Checks the merged alarm journal, which interleaves the alarms of several console journals by
 * reception time, against those consoles themselves. Test data enters through the grow methods,
 * which write records into a console journal and note the same times and codes in the fixture's
 * content. A test then builds a merged journal, attaches consoles with registerAll or with
 * addJournal followed by reorder, and compares what merged positions return with the console
 * records behind them. Alarms with event code 0 run through the tests as the special case: a
 * console's count includes them, yet they take no merged position.
 */
#include "client/link/zuvivalarms.h"
#include "client/link/zuvivcalarms.h"

#include "mergedfixture.h"
#include "mergedtesthelpers.h"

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

using AlarmOp = std::function<QVariant(ZuvivIAlarms *, int)>;
// Lets QTest::addColumn and QFETCH carry the operation itself in a data row, so one test body can
// run every getter.
Q_DECLARE_METATYPE(AlarmOp)
using AlarmChange = std::function<void(ZuvivIAlarms *, int)>;
Q_DECLARE_METATYPE(AlarmChange)

class TestZuvivCAlarms : public QObject, private MergedFixture<ZuvivAlarms, ZuvivCAlarms>
{
    Q_OBJECT

public:
    TestZuvivCAlarms() : MergedFixture(true) {}

private:
    // Creates a console journal on first use and hands back the same one afterwards. The consoles
    // map keeps ownership, so callers hold a plain pointer that lasts as long as its entry. The
    // bare content[key] makes an empty record list, so a console without alarms is present there
    // too.
    ZuvivAlarms *console(quint16 key) override
    {
        auto &slot = consoles[key];
        if (!slot) {
            slot = std::make_unique<ZuvivAlarms>();
            slot->openJournal(nullptr, true, key);
            slot->setOperatorTable({{1, "Оп1"}, {2, "Оп2"}}, 1001);
            slot->setReasonTable({{10, "Причина"}, {11, "Другая"}}, 1002);
            slot->setMeasureTable({{20, "Мера"}, {21, "Иная"}}, 1003);
            content[key];
        }
        return slot.get();
    }

    // Appends alarms (reception time, event code) through the journal's block write.
    void grow(quint16 key, const QList<QPair<quint32, quint8>> &alarms)
    {
        ZuvivAlarms *journal = console(key);
        // The console's present length is the number of the first new record: with 3 records
        // stored, a run of 2 is written as records 3 and 4.
        const qint32 first = qint32(journal->getCount());
        QList<QByteArray> records;
        for (qsizetype k = 0; k < alarms.size(); ++k) {
            records << alarmWith(alarms.at(k).first, alarms.at(k).second, int(first + k));
            // Has to grow in step with the journal, code 0 included, because entry k here stands
            // for record k there.
            content[key].times << alarms.at(k).first;
            content[key].events << alarms.at(k).second;
        }
        // One call delivers the whole run, which is why signalsOnlyWhenAlarmsArrive can expect a
        // single signal for two alarms.
        journal->recordsReceived(first, records);
    }

    // Times rise by one per alarm and codes cycle through 1 to 200, so no alarm here has code 0
    // and each gets a merged entry. A count of 3 from time 100 gives times 100, 101, 102 with
    // codes 1, 2, 3.
    void growPlain(quint16 key, int count, quint32 firstTime)
    {
        QList<QPair<quint32, quint8>> alarms;
        for (int k = 0; k < count; ++k)
            alarms.append({firstTime + quint32(k), quint8(1 + k % 200)});
        grow(key, alarms);
    }

    // Indexes events by the length of times, so both lists must be equally long.
    void growWith(quint16 key, const RefConsole &records) override
    {
        QList<QPair<quint32, quint8>> alarms;
        for (qsizetype k = 0; k < records.times.size(); ++k)
            alarms.append({records.times.at(k), records.events.at(k)});
        grow(key, alarms);
    }

    // A quarter of the alarms carry event code 0.
    void growRandom(quint16 key, QRandomGenerator &rng) override
    {
        QList<QPair<quint32, quint8>> run;
        // Gives 1 to 30 alarms, so a run is not empty. Times are left in the order drawn, not
        // sorted.
        const int count = 1 + rng.bounded(30);
        for (int k = 0; k < count; ++k)
            run.append(
                {randomTime(rng), quint8(rng.bounded(4) == 0 ? 0 : 1 + rng.bounded(200))});
        grow(key, run);
    }

private slots:
    // QtTest calls this before every test function and again for every data row, so rows start
    // from their own fixture state.
    void init() { initFixture(); }

    void cleanup() { cleanupFixture(); }

    void mergesAsTheRuleDoes_data()
    {
        QTest::addColumn<quint32>("seed");
        // The row name carries the seed, so a failure report tells which run to repeat.
        for (quint32 seed : {3u, 11u, 64u, 2025u, 65537u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    // As for events, with a quarter of the alarms carrying event code 0.
    void mergesAsTheRuleDoes()
    {
        QFETCH(quint32, seed);
        checkRandomRun(seed);
    }

    void codeZeroAlarmsCountWithoutEntries()
    {
        // Records 0 to 3 have codes 5, 0, 7, 0, so merged positions 0 and 1 stand for records 0
        // and 2. That is why getCount is 2 while counts holds 4, and why getLevel(1), the record
        // number within the console, is 2.
        grow(1, {{10, 5}, {11, 0}, {12, 7}, {13, 0}});
        auto merged = makeMerged();
        QVERIFY(registerAll(*merged, {1}));
        QCOMPARE(merged->getCount(), 2u);
        QCOMPARE(merged->counts(), (QMap<quint16, quint32>{{1, 4}}));
        QCOMPARE(int(merged->getEvent(1)), 7);
        QCOMPARE(merged->getLevel(0), 0);
        QCOMPARE(merged->getLevel(1), 2);
        QCOMPARE(merged->getLevel(-1), -1);
        QCOMPARE(merged->getLevel(2), -1);
        // A restart keeps it: fewer entries than the count is how such a console looks.
        merged.reset();
        // Relies on the reset before it: assignment alone would construct the second merged
        // journal while the first still existed.
        merged = makeMerged();
        merged->addJournal(1, console(1));
        // Two entries against a count of 4 must not be taken as a reason to rebuild.
        QVERIFY(!merged->isReorderPending());
    }

    void signalsOnlyWhenAlarmsArrive()
    {
        for (quint16 key : {1, 2, 3})
            growPlain(key, 3, 100 * key);
        auto merged = makeMerged();
        QVERIFY(registerAll(*merged, {1, 2, 3}));
        // Created after registration, so signals from attaching the consoles are not counted.
        QSignalSpy spy(merged.get(), &ZuvivIAlarms::signalUpdateEvents);

        // Key 7 belongs to no registered console, so the call must stay silent.
        merged->slotUpdateEvents(7);
        QCOMPARE(spy.size(), 0);

        growPlain(2, 2, 500);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<ushort>(), ushort(2));

        // Passed-over alarms alone still end in the signal.
        spy.clear();
        grow(3, {{900, 0}});
        // The write and this explicit update together must amount to one signal, not two.
        merged->updateEvents(3);
        QCOMPARE(spy.size(), 1);
        // Three plain alarms plus the one with code 0.
        QCOMPARE(merged->counts().value(3), 4u);

        spy.clear();
        merged->reorder();
        QCOMPARE(spy.size(), 1);
        // A reorder concerns the whole journal, so the signal carries 0 in place of a console key.
        QCOMPARE(spy.at(0).at(0).value<ushort>(), ushort(0));
        // Nine alarms at the start plus two from console 2; the code 0 alarm adds nothing.
        QCOMPARE(merged->getCount(), 11u);
    }

    void shrunkJournalLosesItsEntriesAtOnce()
    {
        for (quint16 key : {1, 2, 3})
            growPlain(key, 3, 100 * key);
        auto merged = makeMerged(300);
        QVERIFY(registerAll(*merged, {1, 2, 3}));
        QSignalSpy spy(merged.get(), &ZuvivIAlarms::signalUpdateEvents);
        // Takes three of the nine entries out immediately, with one signal carrying 0 and no
        // reorder left pending.
        console(2)->truncate();
        QVERIFY(!merged->isReorderPending());
        QCOMPARE(merged->getCount(), 6u);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.last().at(0).value<ushort>(), ushort(0));
        growPlain(3, 2, 900);
        QCOMPARE(merged->getCount(), 8u);
        // Neither the cut nor the later alarms at 900, newer than all others, may cost a full
        // rebuild.
        QCOMPARE(merged->rebuildCount(), 0u);
    }

    void joiningConsolesRebuildOnlyForOlderAlarms_data() { addJoinRows(true); }

    void joiningConsolesRebuildOnlyForOlderAlarms() { checkJoin(); }

    void leavingAndEmptiedConsolesTakeOnlyTheirEntriesOut() { checkCut(); }

    // Each row pairs a getter with the value expected where no alarm can be reached. The getter
    // takes the common interface, so the same lambda runs on the merged journal and on a console.
    void readsForwardToTheConsoleAlarm_data()
    {
        QTest::addColumn<AlarmOp>("op");
        QTest::addColumn<QVariant>("empty");
        addEventReadRows<ZuvivIAlarms>();
        const auto add = [](const char *name, AlarmOp op, QVariant empty) {
            QTest::newRow(name) << op << empty;
        };
        add("hasReason", [](ZuvivIAlarms *j, int n) { return QVariant(j->hasReason(n)); }, false);
        add("hasMeasure", [](ZuvivIAlarms *j, int n) { return QVariant(j->hasMeasure(n)); }, false);
        add("hasReasonOperator", [](ZuvivIAlarms *j, int n) { return QVariant(j->hasReasonOperator(n)); }, false);
        add("hasMeasureOperator", [](ZuvivIAlarms *j, int n) { return QVariant(j->hasMeasureOperator(n)); }, false);
        add("getReasonText", [](ZuvivIAlarms *j, int n) { return QVariant(j->getReasonText(n)); }, QString());
        add("getMeasureText", [](ZuvivIAlarms *j, int n) { return QVariant(j->getMeasureText(n)); }, QString());
        add("getOperatorRText", [](ZuvivIAlarms *j, int n) { return QVariant(j->getOperatorRText(n)); }, QString());
        add("getOperatorMText", [](ZuvivIAlarms *j, int n) { return QVariant(j->getOperatorMText(n)); }, QString());
        add("getDateR", [](ZuvivIAlarms *j, int n) { return QVariant(j->getDateR(n)); }, 0u);
        add("getDateM", [](ZuvivIAlarms *j, int n) { return QVariant(j->getDateM(n)); }, 0u);
        add("findAlarm Оп1 level 1", [](ZuvivIAlarms *j, int n) { return QVariant(j->findAlarm(n, "Оп1", 1)); }, false);
        add("findAlarm Оп2 level 9", [](ZuvivIAlarms *j, int n) { return QVariant(j->findAlarm(n, "Оп2", 9)); }, false);
        // The position is the second argument here, unlike in the other rows.
        add("isTreated 0", [](ZuvivIAlarms *j, int n) { return QVariant(j->isTreated(0, n)); }, false);
        // Uses -1 because 0 is a valid record number.
        add("getLevel", [](ZuvivIAlarms *j, int n) { return QVariant(j->getLevel(n)); }, -1);
    }

    void readsForwardToTheConsoleAlarm()
    {
        QFETCH(AlarmOp, op);
        QFETCH(QVariant, empty);
        grow(0x0203, {{10, 5}, {30, 6}, {35, 0}, {50, 7}, {70, 8}});
        grow(0x0101, {{20, 9}, {40, 10}, {60, 11}});
        // Record 3 sits at merged position 4, so passing the merged position on unchanged would
        // ask the console about a different record.
        console(0x0203)->setTreated(0, 3, 0);
        auto merged = makeMerged(100000);
        merged->addJournal(0x0203, console(0x0203));
        merged->addJournal(0x0101, console(0x0101));
        merged->reorder();
        QCOMPARE(merged->getCount(), 7u);
        // Console and record behind each merged position, in time order 10, 20, 30, 40, 50, 60,
        // 70. The alarm at 35 has code 0, so console 0x0203 jumps from record 1 to record 3.
        const QList<QPair<quint16, int>> where{{0x0203, 0}, {0x0101, 0}, {0x0203, 1},
                                               {0x0101, 1}, {0x0203, 3}, {0x0101, 2},
                                               {0x0203, 4}};
        for (int n = 0; n < 7; ++n) {
            ZuvivAlarms *journal = console(where.at(n).first);
            const int i = where.at(n).second;
            QCOMPARE(op(merged.get(), n), op(journal, i));
            QCOMPARE(merged->getNumPKU(n), where.at(n).first);
        }
        QCOMPARE(merged->getNumPKU(0), quint16(515));
        QCOMPARE(op(merged.get(), -1), empty);
        QCOMPARE(op(merged.get(), 7), empty);
        merged->removeJournal(0x0203);
        // Removal leaves positions where they were: position 0 still belongs to the removed
        // console and reads as empty, instead of moving on to the alarm at 20.
        QCOMPARE(op(merged.get(), 0), empty);
        QVERIFY(merged->journalAt(0) == nullptr);
    }

    void changesReachTheConsoleAlarm_data()
    {
        QTest::addColumn<AlarmChange>("change");
        using Change = AlarmChange;
        // The arguments all differ, so two of them swapped on the way would show up in the
        // comparison with the twin.
        QTest::newRow("setReason")
            << Change([](ZuvivIAlarms *j, int n) { j->setReason(n, 11, 2, 3, 1700000000000); });
        QTest::newRow("setMeasure")
            << Change([](ZuvivIAlarms *j, int n) { j->setMeasure(n, 21, 1, 4, 1700000001000); });
        QTest::newRow("setTreated")
            << Change([](ZuvivIAlarms *j, int n) { j->setTreated(0, n, 1700000002000); });
    }

    // The change made through merged alarm n equals the same change made on the console alarm
    // directly, in a twin journal: every argument arrives in its place.
    void changesReachTheConsoleAlarm()
    {
        QFETCH(AlarmChange, change);
        const QList<QPair<quint32, quint8>> alarms{{10, 5}, {30, 0}, {50, 7}};
        grow(0x0203, alarms);
        grow(0x0304, alarms); // the twin, not registered
        grow(0x0101, {{20, 9}, {40, 10}});
        auto merged = makeMerged(100000);
        merged->addJournal(0x0203, console(0x0203));
        merged->addJournal(0x0101, console(0x0101));
        merged->reorder();
        // Merged position 3 is console record 2, as record 1 has code 0. The two numbers differ,
        // so the change below must be translated.
        QCOMPARE(merged->getLevel(3), 2); // 10, 20, 40, 50
        // This record, received at 40, is the direct neighbour of the changed position.
        const QByteArray untouched = console(0x0101)->readBlock(1);

        change(merged.get(), 3);
        change(console(0x0304), 2);
        // Compares all three records, so a change that landed on the wrong one fails as well.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(console(0x0203)->readBlock(i), console(0x0304)->readBlock(i));
            QCOMPARE(console(0x0203)->isTreated(0, i), console(0x0304)->isTreated(0, i));
        }
        // Without this, the loop above would also pass if neither journal had changed. Either the
        // record bytes or the treated mark may show the change.
        QVERIFY(console(0x0203)->readBlock(2) != alarmWith(50, 7, 2) ||
                console(0x0203)->isTreated(0, 2));
        QCOMPARE(console(0x0101)->readBlock(1), untouched);

        // Out of range and removed consoles record nothing.
        const auto before = snapshot(dir->path() + "/Cache/Events/A002-P003");
        change(merged.get(), -1);
        // Four entries give positions 0 to 3, so 5 lies past the end.
        change(merged.get(), 5);
        merged->removeJournal(0x0203);
        change(merged.get(), 3);
        QCOMPARE(snapshot(dir->path() + "/Cache/Events/A002-P003"), before);
    }

    // These interface calls, made on a merged journal, must leave both the files under
    // Cache/Events and the entry count as they were.
    void stubsChangeNothing()
    {
        grow(1, {{1, 1}});
        auto merged = makeMerged(100000);
        merged->addJournal(1, console(1));
        merged->reorder();
        const auto before = snapshot(dir->path() + "/Cache/Events");
        QCOMPARE(merged->openJournal(nullptr, true, 9), QString());
        QCOMPARE(merged->addEvent(JournalRecord{7, 0, 5, 1, 1, 1, 1}), 0u);
        QCOMPARE(merged->getTimeStamp(), qint64(0));
        QCOMPARE(snapshot(dir->path() + "/Cache/Events"), before);
        QCOMPARE(merged->getCount(), 1u);
    }

    // The damage word picks a branch in the test body; a word that matches no branch leaves the
    // files intact, as "none" does.
    void constructionChecksIndexAgainstCounts_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("reorders");
        QTest::newRow("consistent index") << "none" << false;
        QTest::newRow("counts lag the index") << "lag" << true;
        QTest::newRow("index files of different lengths") << "lengths" << true;
        QTest::newRow("counts file damaged") << "garbage" << true;
        QTest::newRow("counts not beginning with 12") << "mark" << true;
        QTest::newRow("counts above the entries") << "passed" << false;
        // Entries and last record within the counts, yet console 1's record 0 named twice,
        // or its records falling: a rewrite the crash left half done.
        QTest::newRow("a record named twice") << "twice" << true;
        QTest::newRow("records falling") << "falling" << true;
    }

    void constructionChecksIndexAgainstCounts()
    {
        QFETCH(QString, damage);
        QFETCH(bool, reorders);
        grow(1, {{10, 1}, {30, 2}});
        grow(2, {{20, 3}});
        {
            // The inner scope destroys the merged journal before its files are altered.
            auto merged = makeMerged();
            QVERIFY(registerAll(*merged, {1, 2}));
        }
        const QString counts = cacheFile("NumDPKUA.bin");
        if (damage == "lag") {
            // Claims one record for console 1, while the index holds two entries for it.
            bindata::saveBinFile(counts, 0x85, countsPayload(12, {{1, 1}, {2, 1}}), 0);
        } else if (damage == "lengths") {
            QFile f(cacheFile("NumPKUA.bin"));
            QVERIFY(f.open(QIODevice::Append));
            // Keys take two bytes each, so this adds a fourth key with no matching record number
            // in NumDataA.bin.
            f.write(QByteArray(2, '\1'));
        } else if (damage == "garbage") {
            QFile f(counts);
            // WriteOnly empties the file first, so nothing of the old counts remains. The file
            // closes at the end of the branch, before the journal is built again.
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a container at all");
        } else if (damage == "mark") {
            // The counts themselves are right; just the leading number differs from 12.
            bindata::saveBinFile(counts, 0x85, countsPayload(11, {{1, 2}, {2, 1}}), 0);
        } else if (damage == "passed") {
            // A count of 4 over two entries is what code 0 alarms leave behind, so no reorder is
            // due.
            bindata::saveBinFile(counts, 0x85, countsPayload(12, {{1, 4}, {2, 1}}), 0);
        } else if (damage == "twice" || damage == "falling") {
            // Keys 1, 2, 1 naming records 0, 0, 1; console 1's entries become 0, 0 or 1, 0.
            QCOMPARE(fileBytes(cacheFile("NumPKUA.bin")), QByteArray::fromHex("010002000100"));
            // Confirms the starting layout, four bytes per record number with the lowest first, so
            // the bytes written next mean what the row name says.
            QCOMPARE(fileBytes(cacheFile("NumDataA.bin")),
                     QByteArray::fromHex("000000000000000001000000"));
            QFile f(cacheFile("NumDataA.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromHex(damage == "twice" ? "000000000000000000000000"
                                                          : "010000000000000000000000"));
        }
        auto merged = makeMerged();
        // Read before any addJournal call in this test, so the stored files have to be judged
        // without the consoles.
        QCOMPARE(merged->isReorderPending(), reorders);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestZuvivCAlarms)
#include "tst_zuvivcalarms.moc"
