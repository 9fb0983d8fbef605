// The current and treated alarm tables as two filters over one alarm table.

#include "client/models/bmalarmevents.h"
#include "client/models/bmalarmsproxy.h"

#include "tests/client/models/alarmfixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include <ctime>
#include <memory>

using namespace Qt::StringLiterals;
using namespace journalfixture;

namespace {

QList<int> sourceRows(const QAbstractProxyModel &proxy)
{
    QList<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows << proxy.mapToSource(proxy.index(row, 0)).row();
    return rows;
}

// The rows a filter of every row shows: what the alarm tables showed before they were
// filtered in slices.
class EveryRowFilter : public QSortFilterProxyModel
{
public:
    EveryRowFilter(ZuvivCAlarms *journal, bool treated) : journal(journal), treated(treated) {}
    bool filterAcceptsRow(int sourceRow, const QModelIndex &) const override
    {
        return quint8(journal->isTreated(0, sourceRow)) == quint8(treated);
    }

private:
    ZuvivCAlarms *journal;
    bool treated;
};

qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Alarms of consoles 1/2 and 1/3 in turn, `count` in all, the first `treated` of them confirmed.
void fillMany(Journals &journals, int count, int treated)
{
    for (quint16 key : {console12, console13}) {
        QList<AlarmEntry> list;
        for (int i = 0; i < count / 2; ++i) {
            AlarmEntry a;
            a.record = {packed(1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60), Alarm, 0,
                        quint8(1 + i % 20), 1, quint16(i), 0, 0};
            list << a;
        }
        journals.appendAlarms(key, list);
    }
    for (int i = 0; i < treated; ++i)
        journals.confirmTreated(i % 2 ? console13 : console12, i / 2 * 7);
}

// A table of `count` alarms of two consoles, `treated` of them confirmed.
struct ManyAlarms
{
    Journals journals;
    std::unique_ptr<bmAlarmEvents> table;

    bool make(int count, int treated)
    {
        fillMany(journals, count, treated);
        if (!journals.settle())
            return false;
        table = std::make_unique<bmAlarmEvents>(journals.mergedAlarms.get());
        return table->rowCount() == count;
    }
};

void saveTable(QAbstractItemModel *model, const QString &name)
{
    QTableView view;
    view.setModel(model);
    view.resize(1100, 560);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!morvtest::saveScreenshot(&view, u"client/journals"_s, name).isEmpty());
}

} // namespace

class TestBmAlarmsProxy : public QObject
{
    Q_OBJECT

private slots:
    void treatedAlarmMovesAfterRefilter();
    void followsTheTableThroughItsChanges();
    void passRunsInSlicesAndEndsWithTheFilteredRows_data();
    void passRunsInSlicesAndEndsWithTheFilteredRows();
    void refiltersDuringAPassLetItEnd();
    void largeJournalHoldsNoLongerThanASlice();
};

void TestBmAlarmsProxy::treatedAlarmMovesAfterRefilter()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents table(journals.mergedAlarms.get());
    bmAlarmsProxy current(journals.mergedAlarms.get(), false);
    bmAlarmsProxy treated(journals.mergedAlarms.get(), true);
    QVERIFY(!current.treated());
    QVERIFY(treated.treated());
    current.setSourceModel(&table);
    treated.setSourceModel(&table);
    QAbstractItemModelTester testCurrent(&current, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester testTreated(&treated, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(current.rowCount(), 16);
    QCOMPARE(treated.rowCount(), 0);

    // The server confirms: record 7 of console 1/2 (merged 15) and record 0 of 1/3 (merged 0).
    QVERIFY(journals.confirmTreated(console12, 7));
    QVERIFY(journals.confirmTreated(console13, 0));
    // Nothing moves before the owner filters again.
    QCOMPARE(current.rowCount(), 16);
    current.refilter();
    treated.refilter();
    QCOMPARE(sourceRows(treated), (QList<int>{0, 15}));
    QCOMPARE(current.rowCount(), 14);
    QVERIFY(!sourceRows(current).contains(15));
    QVERIFY(!sourceRows(current).contains(0));
    QCOMPARE(treated.index(1, 0).data().toString(), u"15 (1/2-7)"_s);

    saveTable(&current, u"alarms-current"_s);
    saveTable(&treated, u"alarms-treated"_s);
}

void TestBmAlarmsProxy::followsTheTableThroughItsChanges()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    QVERIFY(journals.confirmTreated(console12, 1));
    bmAlarmEvents table(journals.mergedAlarms.get());
    bmAlarmsProxy current(journals.mergedAlarms.get(), false);
    bmAlarmsProxy treated(journals.mergedAlarms.get(), true);
    current.setSourceModel(&table);
    treated.setSourceModel(&table);
    QAbstractItemModelTester testCurrent(&current, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester testTreated(&treated, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(treated.rowCount(), 1);

    AlarmEntry a;
    a.record = {packed(20, 1, 0), Alarm, 0, 9, 1, 1, 0, 0};
    journals.appendAlarms(console12, {a, a, a});
    QCOMPARE(current.rowCount(), 18);
    journals.mergedAlarms->reorder();
    QCOMPARE(current.rowCount(), 18);
    journals.alarmJournal(0x0201);
    journals.appendAlarms(0x0201, {a, a});
    QVERIFY(journals.settle());
    QCOMPARE(current.rowCount(), 20);
    QCOMPARE(treated.rowCount(), 1);
    journals.mergedAlarms->removeJournal(console12);
    QVERIFY(journals.settle());
    QCOMPARE(table.rowCount(), 10);
    QCOMPARE(current.rowCount(), 10);
    QCOMPARE(treated.rowCount(), 0);

    // A table deleted before its filters leaves them empty, not pointing into it.
    auto gone = std::make_unique<bmAlarmEvents>(journals.mergedAlarms.get());
    bmAlarmsProxy orphan(journals.mergedAlarms.get(), false);
    orphan.setSourceModel(gone.get());
    QCOMPARE(orphan.rowCount(), 10);
    gone.reset();
    QCOMPARE(orphan.rowCount(), 0);
    QVERIFY(!orphan.index(0, 0).isValid());
}

void TestBmAlarmsProxy::passRunsInSlicesAndEndsWithTheFilteredRows_data()
{
    QTest::addColumn<bool>("treated");
    QTest::newRow("current") << false;
    QTest::newRow("treated") << true;
}

// A pass over 20,000 alarms in slices: the first shows rows as it finds them, a second keeps
// the rows shown until it is through, and alarms coming meanwhile are shown at once; each ends
// with exactly the rows, in the order, a filter of every row shows.
void TestBmAlarmsProxy::passRunsInSlicesAndEndsWithTheFilteredRows()
{
    QFETCH(bool, treated);
    ManyAlarms alarms;
    QVERIFY(alarms.make(20000, 300));
    Journals &journals = alarms.journals;
    bmAlarmEvents &table = *alarms.table;
    EveryRowFilter reference(journals.mergedAlarms.get(), treated);
    reference.setSourceModel(&table);
    bmAlarmsProxy proxy(journals.mergedAlarms.get(), treated);
    proxy.sliceMs = 0; // one look at the clock per slice: several slices
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy passes(&proxy, &bmAlarmsProxy::filtered);
    proxy.setSourceModel(&table);
    QVERIFY(proxy.isFiltering());
    QVERIFY(proxy.rowCount() < reference.rowCount());
    QVERIFY(passes.wait(5000));
    QCOMPARE(sourceRows(proxy), sourceRows(reference));

    // More confirmed; the second pass keeps the rows shown until it is through.
    for (int i = 0; i < 50; ++i)
        QVERIFY(journals.confirmTreated(console12, 5000 + i));
    const QList<int> before = sourceRows(proxy);
    proxy.refilter();
    QVERIFY(proxy.isFiltering());
    QCOMPARE(sourceRows(proxy), before);
    // A new alarm during the pass is shown at once (the current table) and stays.
    AlarmEntry a;
    a.record = {packed(27, 1, 0), Alarm, 0, 9, 1, 1, 0, 0};
    journals.appendAlarms(console12, {a});
    QCOMPARE(table.rowCount(), 20001);
    QCOMPARE(proxy.rowCount(), before.size() + (treated ? 0 : 1));
    QVERIFY(passes.wait(5000));
    reference.invalidate();
    QCOMPARE(sourceRows(proxy), sourceRows(reference));
    QCOMPARE(proxy.rowCount(), treated ? 350 : 20001 - 350);
}

// Marks confirmed one after another, each asking for a refilter while a pass is under way:
// the passes still end, each showing what it found, and the last shows the newest marks.
void TestBmAlarmsProxy::refiltersDuringAPassLetItEnd()
{
    ManyAlarms alarms;
    // Two confirmed: a new pass keeps them shown until it is through.
    QVERIFY(alarms.make(20000, 2));
    Journals &journals = alarms.journals;
    bmAlarmsProxy proxy(journals.mergedAlarms.get(), true);
    proxy.sliceMs = 0; // 2,048 rows a slice: ten slices a pass
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy passes(&proxy, &bmAlarmsProxy::filtered);
    proxy.setSourceModel(alarms.table.get());
    QVERIFY(passes.wait(5000));
    QCOMPARE(proxy.rowCount(), 2);

    // A mark and a refilter between every two slices, for as long as twenty passes take.
    int confirmed = 0;
    int shownDuring = 0;
    for (; confirmed < 200; ++confirmed) {
        QVERIFY(journals.confirmTreated(console12, 1 + confirmed));
        proxy.refilter();
        QVERIFY(proxy.isFiltering());
        shownDuring = qMax(shownDuring, proxy.rowCount());
        QCoreApplication::processEvents();
    }
    qInfo("treated alarms shown while the refilters came: %d of %d", shownDuring, confirmed);
    QVERIFY2(shownDuring > 2, "no pass ended while refilters came");
    QVERIFY(passes.wait(5000));
    QVERIFY(!proxy.isFiltering());
    EveryRowFilter reference(journals.mergedAlarms.get(), true);
    reference.setSourceModel(alarms.table.get());
    QCOMPARE(reference.rowCount(), 2 + confirmed);
    QCOMPARE(sourceRows(proxy), sourceRows(reference));
}

// The alarm tables over 300,000 alarms: building one and filtering it again hold the thread
// for a slice, not for the walk over every alarm (which the filter of every row takes at once:
// about 55 ms of its own time each here, twice the bound; 400 ms at a million alarms).
void TestBmAlarmsProxy::largeJournalHoldsNoLongerThanASlice()
{
    ManyAlarms alarms;
    QVERIFY(alarms.make(300000, 1000));
    bmAlarmEvents &table = *alarms.table;
    bmAlarmsProxy proxy(alarms.journals.mergedAlarms.get(), false);
    QSignalSpy passes(&proxy, &bmAlarmsProxy::filtered);
    qint64 start = threadCpuMs();
    proxy.setSourceModel(&table);
    const qint64 built = threadCpuMs() - start;
    QVERIFY(passes.wait(20000));
    QCOMPARE(proxy.rowCount(), 299000);
    start = threadCpuMs();
    proxy.refilter();
    const qint64 filtered = threadCpuMs() - start;
    QVERIFY(passes.wait(20000));
    QCOMPARE(proxy.rowCount(), 299000);
    qInfo("own time of the first pass's start %lld ms, of a new pass's start %lld ms", built,
          filtered);
    QVERIFY2(built < 25 && filtered < 25, qPrintable(QStringLiteral("%1 ms, %2 ms").arg(built).arg(filtered)));
}

QTEST_MAIN(TestBmAlarmsProxy)
#include "tst_bmalarmsproxy.moc"
