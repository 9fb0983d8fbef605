// The current and treated alarm tables as two filters over one alarm table.

#include "client/models/bmalarmevents.h"
#include "client/models/bmalarmsproxy.h"

#include "tests/client/models/alarmfixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace journalfixture;

namespace {

QList<int> sourceRows(const QSortFilterProxyModel &proxy)
{
    QList<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows << proxy.mapToSource(proxy.index(row, 0)).row();
    return rows;
}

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
}

QTEST_MAIN(TestBmAlarmsProxy)
#include "tst_bmalarmsproxy.moc"
