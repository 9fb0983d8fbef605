// The event filter over the event table of real merged and console journals: every criterion,
// the zone-follow pass, progress through long journals, and the table's changes beneath it.

#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"

#include "tests/client/models/sitefixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace journalfixture;

using Setup = std::function<void(bmEventsProxy &)>;
using Passes = QList<QPair<int, int>>; // (zone, holder)
// A data table keeps its cells by metatype, so the function type is declared as one; each row can
// then carry the code that sets its criteria, and QFETCH hands it back.
Q_DECLARE_METATYPE(Setup)

namespace {

// Walks the proxy from top to bottom and maps each row back, so the result holds row numbers of
// the event table, not of the proxy. Comparing it with a list checks both which rows were accepted
// and their order.
QList<int> sourceRows(const QSortFilterProxyModel &proxy)
{
    QList<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows << proxy.mapToSource(proxy.index(row, 0)).row();
    return rows;
}

// Builds a ten-bit array in which bit k stands for kind k, so a kind must lie in 0 to 9. An empty
// list gives ten clear bits, which is not the same as an empty array.
QBitArray kindBits(std::initializer_list<int> kinds)
{
    QBitArray bits(10);
    for (int k : kinds)
        bits.setBit(k);
    return bits;
}

// Filters again as the owner does: new parameters, then the source attached anew.
void apply(bmEventsProxy &proxy, bmEvents &events, const Setup &setup)
{
    // The table is detached first so that the criteria change with no rows to test, and the single
    // attach at the end filters once with the complete set. The reset between them matters because
    // a setup writes only the criteria it needs; the rest would otherwise stay from the last call.
    proxy.setSourceModel(nullptr);
    proxy.resetParameters();
    setup(proxy);
    proxy.setSourceModel(&events);
}

// The same in slices of a few rows from the event loop; true when it had to go back to the loop.
bool applySliced(bmEventsProxy &proxy, bmEvents &events, const Setup &setup, int rowsPerSlice)
{
    proxy.setSourceModel(nullptr);
    proxy.resetParameters();
    setup(proxy);
    // With no time allowed for a slice, the row count between two checks decides where the pass
    // yields: the 12-row journal with a check every 5 rows goes back to the loop, with 100 it does
    // not.
    proxy.sliceMs = 0;
    proxy.sliceCheckRows = rowsPerSlice;
    proxy.startFiltering(&events);
    // Read before the wait below, since a finished pass reports false whether or not it was ever
    // deferred.
    const bool deferred = proxy.isFiltering();
    QTest::qWaitFor([&] { return !proxy.isFiltering(); }, 5000);
    return deferred;
}

} // namespace

// Slots share no members: each one builds its own proxy and, where it needs records, its own
// journals, so they can run singly or in any order. The direct and the sliced way of filtering are
// held to the same expected rows.
class TestBmEventsProxy : public QObject
{
    Q_OBJECT

private slots:
    void acceptsByCriterion_data();
    void acceptsByCriterion();
    void zoneFollowTakesEachHoldersNextRecord_data();
    void zoneFollowTakesEachHoldersNextRecord();
    // Borrows the table of the direct pass, so a criterion added there is tested in slices too.
    void slicedPassAcceptsTheSame_data() { acceptsByCriterion_data(); }
    void slicedPassAcceptsTheSame();
    void slicedZoneFollowGoesOnAfterThePass();
    void slicedPassFollowsTheTableThroughItsChanges();
    void reportsProgressEveryHundredth_data();
    void reportsProgressEveryHundredth();
    void progressOfHugeJournalsStaysRight();
    void followsTheTableThroughItsChanges();
    void rejectsEverythingWithoutAnEventTable();
    void filtersTheJournalTheSourceSelects();
};

// Switches the source between the merged journal and single consoles while a device filter stays
// applied. The filter is set only once, so the later row lists show that the proxy tests the newly
// selected journal by itself.
void TestBmEventsProxy::filtersTheJournalTheSourceSelects()
{
    Site site;
    site.load(console12);
    site.load(console13);
    QVERIFY(site.settle());
    // The fourth value of a record is the device the filter looks at. Merged, the five records
    // have devices 1, 2, 1, 1, 3, so device 1 gives rows 0, 2 and 3.
    site.append(console12, {{packed(1, 8, 0), Plain, 0, 1}, {packed(1, 8, 1), Plain, 0, 2}});
    site.append(console13, {{packed(1, 9, 0), Plain, 0, 1}, {packed(1, 9, 1), Plain, 0, 1},
                            {packed(1, 9, 2), Plain, 0, 3}});
    bmEvents events(site.source.get());
    bmEventsProxy proxy;
    apply(proxy, events, [](bmEventsProxy &p) { p.device = 1; });
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 3}));

    // The applied filter keeps its criteria over the chosen console's journal.
    site.source->selectPKU(2);
    // The cast is there for QCOMPARE, which wants the same pointer type on both sides.
    QCOMPARE(proxy.journal(), static_cast<ZuvivIEvents *>(&site.registry->getPKU(1, 3)->events));
    // Source rows count from the start of the selected journal: merged rows 2 and 3 are rows 0 and
    // 1 of this console.
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 1}));
    site.source->selectPKU(1);
    QCOMPARE(sourceRows(proxy), (QList<int>{0}));
    site.source->selectPKU(0);
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 3}));
    // Back on the merged journal, a record appended to one console becomes row 5 and is filtered
    // as it arrives.
    site.append(console13, {{packed(2, 9, 0), Plain, 0, 1}});
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 3, 5}));
}

// Each row pairs a setup with the event-table rows it must leave from the twelve records of
// everyKind(). Setups run on reset criteria, so a row shows the effect of just the values it sets.
void TestBmEventsProxy::acceptsByCriterion_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QList<int>>("rows");

    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("reset values accept everything") << Setup([](bmEventsProxy &) {}) << all;
    QTest::newRow("event code") << Setup([](bmEventsProxy &p) { p.event = Fire; }) << QList<int>{7};
    QTest::newRow("device") << Setup([](bmEventsProxy &p) { p.device = 5; }) << QList<int>{0, 11};
    // Zero is a real device value here, not a sign for "any device".
    QTest::newRow("console itself") << Setup([](bmEventsProxy &p) { p.device = 0; }) << QList<int>{1, 6};
    QTest::newRow("zone unit") << Setup([](bmEventsProxy &p) { p.classSel = 8; p.unit = 1; })
                               << QList<int>{2, 7};
    QTest::newRow("relay unit") << Setup([](bmEventsProxy &p) { p.classSel = 16; p.unit = 2; })
                                << QList<int>{3};
    QTest::newRow("reader unit") << Setup([](bmEventsProxy &p) { p.classSel = 32; p.unit = 3; })
                                 << QList<int>{4};
    // The same unit number with class 8 gives rows 2 and 7; here row 5 joins them because the
    // class of the record no longer counts.
    QTest::newRow("class 1 tests the unit only")
        << Setup([](bmEventsProxy &p) { p.classSel = 1; p.unit = 1; }) << QList<int>{2, 5, 7};
    QTest::newRow("partition") << Setup([](bmEventsProxy &p) { p.part = 12; }) << QList<int>{1};
    QTest::newRow("partition needs the flag") << Setup([](bmEventsProxy &p) { p.part = 7; })
                                              << QList<int>{};
    QTest::newRow("zone") << Setup([](bmEventsProxy &p) { p.zone = 7; }) << QList<int>{0};
    QTest::newRow("access zone") << Setup([](bmEventsProxy &p) { p.zone = 5; }) << QList<int>{4};
    // This row and the next two fix the comparison as whole text and case-sensitive: only the full
    // name in its exact case finds row 4.
    QTest::newRow("user exact") << Setup([](bmEventsProxy &p) { p.user = u"Петров П.П."_s; })
                                << QList<int>{4};
    QTest::newRow("user other case") << Setup([](bmEventsProxy &p) { p.user = u"петров п.п."_s; })
                                     << QList<int>{};
    QTest::newRow("user part of the text") << Setup([](bmEventsProxy &p) { p.user = u"Петров"_s; })
                                           << QList<int>{};
    QTest::newRow("dates inclusive")
        << Setup([](bmEventsProxy &p) {
               p.useDates = true;
               p.dateFrom = packed(6, 10, 0);
               p.dateTo = packed(7, 13, 0);
           })
        << QList<int>{3, 4, 5, 6};
    // The bounds are taken as given and not swapped, so a start after the end leaves no row.
    QTest::newRow("dates reversed accept nothing")
        << Setup([](bmEventsProxy &p) {
               p.useDates = true;
               p.dateFrom = packed(7, 23, 59);
               p.dateTo = packed(6, 0, 0);
           })
        << QList<int>{};
    // Uses the same reversed bounds as the row above but leaves useDates at its reset value.
    // Getting all the rows shows that the dates alone do nothing.
    QTest::newRow("dates kept but off") << Setup([](bmEventsProxy &p) {
        p.dateFrom = packed(7, 23, 59);
        p.dateTo = packed(6, 0, 0);
    }) << all;
    QTest::newRow("alarms only") << Setup([](bmEventsProxy &p) { p.onlyAlarms = true; })
                                 << QList<int>{0, 7};
    // With every kind bit clear the alarm rows still pass, so onlyAlarms takes the place of the
    // kind test and is not combined with it.
    QTest::newRow("alarms only ignores kinds")
        << Setup([](bmEventsProxy &p) {
               p.onlyAlarms = true;
               p.kinds = kindBits({});
           })
        << QList<int>{0, 7};
    // Row 5 holds kind 10, which has no bit in the ten-bit array. It therefore turns up in each
    // row that filters by kinds alone, even when all the bits are clear.
    QTest::newRow("one kind, kind 10 passes") << Setup([](bmEventsProxy &p) { p.kinds = kindBits({3}); })
                                              << QList<int>{2, 5, 11};
    QTest::newRow("no kind, kind 10 passes") << Setup([](bmEventsProxy &p) { p.kinds = kindBits({}); })
                                             << QList<int>{5};
    QTest::newRow("kinds 0 and 9") << Setup([](bmEventsProxy &p) { p.kinds = kindBits({0, 9}); })
                                   << QList<int>{3, 5, 6};
    // Three bits cover kinds 0 to 2. Rows 2 and 11, of kind 3, lie past the end and are rejected
    // without reading a bit that is not there, while kind 10 in row 5 still passes.
    QTest::newRow("short kind array") << Setup([](bmEventsProxy &p) {
        p.kinds = QBitArray(3);
        p.kinds.setBit(2);
    }) << QList<int>{0, 5};
    // Device 5 alone gives rows 0 and 11, and kind 2 keeps only row 0, so a record has to meet
    // both.
    QTest::newRow("criteria combine")
        << Setup([](bmEventsProxy &p) {
               p.device = 5;
               p.kinds = kindBits({2});
           })
        << QList<int>{0};
}

void TestBmEventsProxy::acceptsByCriterion()
{
    QFETCH(Setup, setup);
    QFETCH(QList<int>, rows);

    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents events(journals.mergedEvents.get());
    bmEventsProxy proxy;
    // Checked on the fresh proxy, before apply() resets its parameters.
    QVERIFY(proxy.kinds.isEmpty());
    QCOMPARE(proxy.allKinds, QBitArray(10, true));
    apply(proxy, events, setup);
    // The tester stays connected to the proxy and checks its indexes and signals during the calls
    // that follow.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(sourceRows(proxy), rows);
}

void TestBmEventsProxy::slicedPassAcceptsTheSame()
{
    QFETCH(Setup, setup);
    QFETCH(QList<int>, rows);

    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents events(journals.mergedEvents.get());
    bmEventsProxy proxy;
    QSignalSpy done(&proxy, &bmEventsProxy::signalFilterDone);
    // The pass must really have been deferred; otherwise this would only repeat the direct test.
    QVERIFY(applySliced(proxy, events, setup, 5));
    QCOMPARE(done.count(), 1);
    // Nobody attached the table by hand: applySliced() only calls startFiltering(), and the
    // finished pass sets the source model itself.
    QCOMPARE(proxy.sourceModel(), &events);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(sourceRows(proxy), rows);
    // A re-filter of the attached model answers the same.
    proxy.invalidate();
    QCOMPARE(sourceRows(proxy), rows);
    // A journal that fits one slice is filtered at once.
    QVERIFY(!applySliced(proxy, events, setup, 100));
    QCOMPARE(sourceRows(proxy), rows);
}

// Zone follow depends on earlier records, because the proxy has to remember who was seen in the
// zone. This checks that the memory built up in the slices is still there for records that arrive
// once the table is attached.
void TestBmEventsProxy::slicedZoneFollowGoesOnAfterThePass()
{
    Journals journals;
    // Only zone and holder differ between the records; the time is equal, so their order is the
    // order of appending.
    const auto access = [](int zone, int holder) {
        return Event{packed(2, 9, 0), Access, 0x10, 12, 1, quint16(zone), 0, quint16(holder)};
    };
    journals.append(console12, {access(5, 1), access(7, 2), access(5, 2), access(7, 3)});
    QVERIFY(journals.settle());
    bmEvents events(journals.eventJournal(console12));
    bmEventsProxy proxy;
    const Setup follow = [](bmEventsProxy &p) {
        p.event = Access;
        p.zone = 5;
        // Widens the zone criterion: zone 5 alone would keep just the entries, and with this set a
        // holder's next record in another zone is kept as well.
        p.zoneFollow = true;
    };
    QVERIFY(applySliced(proxy, events, follow, 1));
    // Rows 0 and 2 are the entries of holders 1 and 2. Row 1 shows holder 2 in zone 7 before
    // entering zone 5, and holder 3 never enters it, so both are left out.
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2}));
    // Records after the pass: holders 1 and 2, seen in zone 5 by the pass, leave once each.
    journals.append(console12, {access(7, 1), access(7, 1), access(8, 2), access(7, 3)});
    // Row 4 takes holder 1 out, so row 5 is no longer wanted; row 6 takes holder 2 out; row 7
    // belongs to holder 3, who was never in.
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 4, 6}));
    // A whole re-filter gives the same as one pass over everything.
    proxy.invalidate();
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 4, 6}));
    apply(proxy, events, follow);
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 2, 4, 6}));
}

// Changes the journals during a sliced pass and after it, then cancels two passes. The expected
// rows are those a direct filter by device 1 would give at each point.
void TestBmEventsProxy::slicedPassFollowsTheTableThroughItsChanges()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents events(journals.mergedEvents.get());
    bmEventsProxy proxy;
    proxy.resetParameters();
    proxy.device = 1;
    proxy.sliceMs = 0;
    proxy.sliceCheckRows = 2;
    QSignalSpy done(&proxy, &bmEventsProxy::signalFilterDone);
    proxy.startFiltering(&events);
    // Guards the rest of the test: had the pass ended at once, the records below would not arrive
    // in the middle of it, and the wait would miss its signal.
    QVERIFY(proxy.isFiltering());
    // While the pass runs the proxy has no source, so views see no half-filtered table.
    QVERIFY(!proxy.sourceModel());
    // Records appended during the pass are tested when the table is attached.
    journals.append(console12, {{packed(11, 8, 0), Plain, 0, 1, 0, 0, 0, 0},
                                {packed(11, 8, 1), Plain, 0, 2, 0, 0, 0, 0}});
    QVERIFY(done.wait(5000));
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The appended records are rows 12 and 13, and only the first has device 1.
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12}));

    // A reorder in the middle of a pass starts it again over the new order.
    proxy.startFiltering(&events);
    QVERIFY(proxy.isFiltering());
    journals.eventJournal(0x0201);
    // Row 14, with the latest time so far, so the reorder leaves it last and the expected row
    // numbers hold.
    journals.append(0x0201, {{packed(12, 9, 1), Plain, 0, 1}});
    journals.mergedEvents->reorder();
    QVERIFY(done.wait(5000));
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12, 14}));
    // After the pass: a reorder, appended records and a removed console are followed.
    journals.mergedEvents->reorder();
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12, 14}));
    journals.append(console12, {{packed(13, 8, 0), Plain, 0, 1, 0, 0, 0, 0}});
    QVERIFY(journals.settle());
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12, 14, 15}));
    // Rows 8 and 9 leave with this console, as do the records appended to it. What remains for
    // device 1 is the record of journal 0x0201, now row 4.
    journals.mergedEvents->removeJournal(console12);
    QVERIFY(journals.settle());
    QCOMPARE(sourceRows(proxy), QList<int>{4});

    // New parameters or a detach stop a running pass: nothing is attached later.
    proxy.startFiltering(&events);
    QVERIFY(proxy.isFiltering());
    proxy.setSourceModel(nullptr);
    QVERIFY(!proxy.isFiltering());
    proxy.startFiltering(&events);
    proxy.resetParameters();
    QVERIFY(!proxy.isFiltering());
    // Gives the loop two rounds, so that a slice queued before the cancel would have had its
    // chance to run and attach the table.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!proxy.sourceModel());
    // Two passes finished and two were cancelled; a cancelled pass does not report that it is
    // done.
    QCOMPARE(done.count(), 2);
}

void TestBmEventsProxy::zoneFollowTakesEachHoldersNextRecord_data()
{
    QTest::addColumn<Passes>("records");
    QTest::addColumn<QList<int>>("rows");

    // Row 0 enters zone 5 and row 1 is the holder's next record elsewhere, which also ends the
    // follow, so row 2 is dropped. Holder 2 in row 3 never entered.
    QTest::newRow("holder A in and out, B never in")
        << Passes{{5, 1}, {7, 1}, {7, 1}, {7, 2}} << QList<int>{0, 1};
    // Row 0 comes before holder 1 has entered and is dropped. Row 1 is the entry, row 3 the record
    // after it, and row 4 comes too late.
    QTest::newRow("another zone before any entry")
        << Passes{{7, 1}, {5, 1}, {7, 2}, {7, 1}, {7, 1}} << QList<int>{1, 3};
    // The holders are followed separately: rows 2 and 3 take out holder 2 and then holder 1, and
    // row 4 finds holder 2 already gone.
    QTest::newRow("two holders")
        << Passes{{5, 1}, {5, 2}, {8, 2}, {8, 1}, {8, 2}} << QList<int>{0, 1, 2, 3};
}

void TestBmEventsProxy::zoneFollowTakesEachHoldersNextRecord()
{
    QFETCH(Passes, records);
    QFETCH(QList<int>, rows);

    Journals journals;
    QList<Event> list;
    // The casts are needed because braces do not allow an int to be narrowed to quint16.
    for (const auto &record : records)
        list << Event{packed(2, 9, 0), Access, 0x10, 12, 1, quint16(record.first), 0,
                      quint16(record.second)};
    journals.append(console12, list);
    QVERIFY(journals.settle());
    bmEvents events(journals.eventJournal(console12));
    bmEventsProxy proxy;
    const Setup follow = [](bmEventsProxy &p) {
        p.event = Access;
        p.zone = 5;
        p.zoneFollow = true;
    };
    apply(proxy, events, follow);
    QCOMPARE(sourceRows(proxy), rows);
    // A second pass starts with an empty set again.
    apply(proxy, events, follow);
    QCOMPARE(sourceRows(proxy), rows);
}

// The expected values follow row × 100 / total + 1, reported when it changes; the starting value 1
// is not reported. With 250000 as total, rows 2500, 5000 and 7500 give 2, 3 and 4.
void TestBmEventsProxy::reportsProgressEveryHundredth_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QList<int>>("percents");

    QTest::newRow("total above the journal") << 10000 << 250000 << true << QList<int>{2, 3, 4};
    QList<int> every;
    for (int p = 2; p <= 100; ++p)
        every << p;
    QTest::newRow("total equal to the journal") << 1000 << 1000 << true << every;
    QTest::newRow("progress off") << 1000 << 1000 << false << QList<int>{};
    QTest::newRow("total 0 reports nothing") << 1000 << 0 << true << QList<int>{};
    // Rows 1 to 99 give 2 to 100. From row 100 on the value is held at 100 and sent again for each
    // row, which adds 200 more entries.
    QTest::newRow("journal beyond the total stops at 100")
        << 300 << 100 << true << [] {
               QList<int> p;
               for (int v = 2; v <= 100; ++v)
                   p << v;
               for (int r = 100; r < 300; ++r)
                   p << 100;
               return p;
           }();
}

void TestBmEventsProxy::reportsProgressEveryHundredth()
{
    QFETCH(int, records);
    QFETCH(int, total);
    QFETCH(bool, show);
    QFETCH(QList<int>, percents);

    Journals journals;
    QList<Event> list;
    for (int i = 0; i < records; ++i)
        list << Event{packed(2, 9, 0), Plain, 0, 1, 0, 0, 0, 0};
    journals.append(console12, list);
    bmEvents events(journals.eventJournal(console12));
    QCOMPARE(events.rowCount(), records);
    bmEventsProxy proxy;
    // Connected before apply(), because the whole pass, and so every signal, happens inside the
    // attach.
    QSignalSpy spy(&proxy, &bmEventsProxy::signalPercentDone);
    apply(proxy, events, [&](bmEventsProxy &p) {
        p.total = total;
        p.showProgress = show;
        // All the records have device 1, so the filter has a criterion to test yet accepts every
        // row.
        p.device = 1;
    });
    QCOMPARE(proxy.rowCount(), records);
    QList<int> seen;
    for (const QList<QVariant> &signal : std::as_const(spy))
        seen << signal.at(0).toInt();
    QCOMPARE(seen, percents);
}

// Calls the row test itself, which spares the test a journal of fifty million records. The derived
// struct only makes the protected method callable.
void TestBmEventsProxy::progressOfHugeJournalsStaysRight()
{
    // Rows of a merged journal of a large site, asked directly: row × 100 leaves 32 bits.
    struct Probe : bmEventsProxy
    {
        using bmEventsProxy::filterAcceptsRow;
    } proxy;
    proxy.resetParameters();
    proxy.total = 50000000;
    proxy.showProgress = true;
    QSignalSpy spy(&proxy, &bmEventsProxy::signalPercentDone);
    proxy.filterAcceptsRow(0, {});
    // 25000000 × 100 is 2500000000, above the signed 32-bit limit of 2147483647. Computed wide
    // enough, it gives 50, reported as 51.
    proxy.filterAcceptsRow(25000000, {});
    proxy.filterAcceptsRow(25000001, {});
    proxy.filterAcceptsRow(49999999, {});
    // Row 0 stays at the starting value and row 25000001 repeats 51, so only two of the four calls
    // send a signal.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 51);
    QCOMPARE(spy.at(1).at(0).toInt(), 100);
}

// The counterpart of the sliced test for a table attached directly: here the proxy sees each
// change only through the signals of the event table.
void TestBmEventsProxy::followsTheTableThroughItsChanges()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents events(journals.mergedEvents.get());
    bmEventsProxy proxy;
    apply(proxy, events, [](bmEventsProxy &p) { p.device = 1; });
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9}));

    journals.append(console12, {{packed(11, 8, 0), Plain, 0, 1, 0, 0, 0, 0},
                                {packed(11, 8, 1), Plain, 0, 2, 0, 0, 0, 0},
                                {packed(11, 8, 2), Plain, 0, 1, 0, 0, 0, 0}});
    // The three new records are rows 12 to 14; the middle one has device 2 and is left out.
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12, 14}));
    journals.mergedEvents->reorder();
    QCOMPARE(proxy.rowCount(), 4);
    journals.eventJournal(0x0201);
    journals.append(0x0201, {{packed(12, 9, 1), Plain, 0, 1}, {packed(12, 9, 2), Service, 0, 3}});
    QVERIFY(journals.settle());
    QCOMPARE(sourceRows(proxy), (QList<int>{8, 9, 12, 14, 15}));
    // Column changes have to pass through the proxy in both directions, growing to 11 and
    // shrinking to 9, under the eye of the tester.
    events.setColumnCount(11);
    QCOMPARE(proxy.columnCount(), 11);
    events.setColumnCount(9);
    QCOMPARE(proxy.columnCount(), 9);
    journals.mergedEvents->removeJournal(console12);
    QVERIFY(journals.settle());
    // Of 17 records console12 held 11. The six left are four from the other consoles and the two
    // of 0x0201, whose first record has device 1 and is now row 4.
    QCOMPARE(events.rowCount(), 6);
    QCOMPARE(sourceRows(proxy), QList<int>{4});
}

void TestBmEventsProxy::rejectsEverythingWithoutAnEventTable()
{
    // Has rows but is no event table, so the proxy finds no journal behind it and accepts none of
    // the three.
    QStandardItemModel other(3, 2);
    bmEventsProxy proxy;
    proxy.resetParameters();
    proxy.setSourceModel(&other);
    QCOMPARE(proxy.rowCount(), 0);
    QVERIFY(!proxy.journal());
}

QTEST_MAIN(TestBmEventsProxy)
#include "tst_bmeventsproxy.moc"
