// The details of one merged alarm: who recorded its reason and measure, and when.

#include "client/models/bmalarminfo.h"

#include "tests/client/models/alarmfixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace journalfixture;

// Checks a small table of four labelled rows that describes one alarm of the merged journal,
// chosen by its row number through setCurrent(). The labels in column 0 are fixed, while the
// values in column 1 are read for the chosen alarm and stay empty when there is none. The tests
// reuse the sixteen-alarm journals, where alarm 15 has a reason and a measure recorded. They also
// check that views are told of a change only when the choice really changes.
class TestBmAlarmInfo : public QObject
{
    Q_OBJECT

private slots:
    void showsDetails_data();
    void showsDetails();
    void relaysOutOnlyForAnotherAlarm();
    void answersDisplayOnly();
};

void TestBmAlarmInfo::showsDetails_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("none") << -1 << QStringList{QString(), QString(), QString(), QString()};
    // A time of 0 means that none was recorded, so the cell stays empty instead of showing the
    // start of the epoch.
    QTest::newRow("reason time known, measure time 0")
        << 15 << QStringList{u"Оператор 1"_s, u"Оператор 2"_s, u"12 мар 2024, 10:30:00"_s, QString()};
    QTest::newRow("nothing recorded") << 3 << QStringList{QString(), QString(), QString(), QString()};
    // The journal has 16 alarms, so 400 names none of them. It is accepted and gives the same
    // empty values as -1.
    QTest::newRow("beyond the journal") << 400 << QStringList{QString(), QString(), QString(), QString()};
}

void TestBmAlarmInfo::showsDetails()
{
    QFETCH(int, current);
    QFETCH(QStringList, values);

    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmInfo model(journals.mergedAlarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.current(), -1);
    model.setCurrent(current);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.columnCount(), 2);

    const QStringList labels{u"Оператор причины"_s, u"Оператор меры"_s, u"Время причины"_s,
                             u"Время меры"_s};
    // The labels are compared in every case, which shows that they remain when no alarm is chosen.
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(model.index(row, 0).data().toString(), labels.at(row));
        QCOMPARE(model.index(row, 1).data().toString(), values.at(row));
    }

    if (current == 15) {
        QTableView view;
        view.setModel(&model);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view.resize(420, 180);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!morvtest::saveScreenshot(&view, u"client/journals"_s, u"alarm-details"_s).isEmpty());
    }
}

void TestBmAlarmInfo::relaysOutOnlyForAnotherAlarm()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmInfo model(journals.mergedAlarms.get());
    QSignalSpy before(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy after(&model, &QAbstractItemModel::layoutChanged);
    model.setCurrent(15);
    // Choosing the same alarm again is silent: both spies stay at one.
    model.setCurrent(15);
    QCOMPARE(before.count(), 1);
    QCOMPARE(after.count(), 1);
    // Going back to no alarm counts as a change, so the layout signal comes a second time and the
    // values are emptied.
    model.setCurrent(-1);
    QCOMPARE(after.count(), 2);
    QCOMPARE(model.index(0, 1).data().toString(), QString());
}

void TestBmAlarmInfo::answersDisplayOnly()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmInfo model(journals.mergedAlarms.get());
    model.setCurrent(15);
    // This cell has display text for alarm 15, so an invalid answer is due to the role and not to
    // a missing value.
    for (int role : {int(Qt::EditRole), int(Qt::TextAlignmentRole), int(Qt::BackgroundRole),
                     int(Qt::ToolTipRole)})
        QVERIFY(!model.index(0, 1).data(role).isValid());
    // data() is called directly because an invalid index has no model to pass the request on to.
    QVERIFY(!model.data(QModelIndex()).isValid());
}

QTEST_MAIN(TestBmAlarmInfo)
#include "tst_bmalarminfo.moc"
