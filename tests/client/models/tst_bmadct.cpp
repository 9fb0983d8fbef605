// The live measurement log: rows as the window appends them, its limit and its reset.

#include "client/models/bmadct.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Checks a log model that takes rows of four texts at its end and drops them from its top once a
// limit is exceeded. The tests append rows, then read one column from top to bottom, which shows
// both which rows survived and their order. Spies on the insert, remove and reset signals show how
// each change is announced to views. The limit applies to later appends and, when lowered, to the
// rows already held.
QStringList column(const QAbstractItemModel &model, int c)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, c).data().toString();
    return texts;
}

} // namespace

class TestBmADCT : public QObject
{
    Q_OBJECT

private slots:
    void appendsRowsAtTheEnd();
    void alignment_data();
    void alignment();
    void headers_data();
    void headers();
    void keepsTheNewestRowsUpToItsLimit();
    void clearEmptiesInOneReset();
};

void TestBmADCT::appendsRowsAtTheEnd()
{
    bmADCT model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 4);
    // The default limit is far above the two rows appended here, so no trimming interferes with
    // the insert signals.
    QCOMPARE(model.limit(), 100000);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.append("10:00:01", "1 Вход", "100", "1.8 кОм");
    model.append("10:00:02", "2 Окно", "0", "Обрыв");
    QCOMPARE(inserted.size(), 2);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. The second append reports
    // 1 to 1, a single row below the existing one.
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(inserted.at(1).at(2).toInt(), 1);
    QCOMPARE(column(model, 0), (QStringList{"10:00:01", "10:00:02"}));
    QCOMPARE(column(model, 1), (QStringList{"1 Вход", "2 Окно"}));
    QCOMPARE(column(model, 2), (QStringList{"100", "0"}));
    QCOMPARE(column(model, 3), (QStringList{"1.8 кОм", "Обрыв"}));
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // The texts answer the display role only; an editor or a decoration gets nothing from this
    // model.
    QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
}

void TestBmADCT::alignment_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("centred");
    QTest::newRow("time") << 0 << true;
    QTest::newRow("zone: the view's own") << 1 << false;
    QTest::newRow("raw") << 2 << true;
    QTest::newRow("value") << 3 << true;
}

void TestBmADCT::alignment()
{
    QFETCH(int, column);
    QFETCH(bool, centred);
    bmADCT model;
    model.append("10:00:01", "1 Вход", "100", "1.8 кОм");
    const QVariant alignment = model.index(0, column).data(Qt::TextAlignmentRole);
    // For column 1 an invalid variant is the expected answer, which lets the view apply its
    // default alignment.
    QCOMPARE(alignment.isValid(), centred);
    if (centred)
        QCOMPARE(alignment.toInt(), 132);
}

void TestBmADCT::headers_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    // The header is kept as a QVariant so that the rows can tell a valid empty text (section 7)
    // from no answer at all (vertical, edit role).
    QTest::addColumn<QVariant>("header");
    QTest::newRow("0") << 0 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Время");
    QTest::newRow("1") << 1 << int(Qt::Horizontal) << int(Qt::DisplayRole)
                       << QVariant("Шлейф сигнализации");
    QTest::newRow("2") << 2 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("АЦП");
    QTest::newRow("3") << 3 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Значение");
    QTest::newRow("beyond") << 7 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("");
    QTest::newRow("vertical") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("edit role") << 0 << int(Qt::Horizontal) << int(Qt::EditRole) << QVariant();
}

void TestBmADCT::headers()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, header);
    bmADCT model;
    const QVariant value = model.headerData(section, Qt::Orientation(orientation), role);
    // Validity is compared first because toString() gives an empty string for an invalid variant
    // as well, which would hide the difference.
    QCOMPARE(value.isValid(), header.isValid());
    if (header.isValid())
        QCOMPARE(value.toString(), header.toString());
}

void TestBmADCT::keepsTheNewestRowsUpToItsLimit()
{
    bmADCT model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLimit(3);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // With a limit of 3, appending 4 pushes out 1 and appending 5 pushes out 2, leaving 3, 4, 5
    // and their raw values 30, 40, 50.
    for (int i = 1; i <= 5; ++i)
        model.append(QString::number(i), "z", QString::number(i * 10), "v");
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(column(model, 0), (QStringList{"3", "4", "5"}));
    QCOMPARE(column(model, 2), (QStringList{"30", "40", "50"}));
    // Each overflowing append removes just the top row, 0 to 0, instead of trimming in batches.
    QCOMPARE(removed.size(), 2);
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 0);

    // A lower limit drops the oldest rows at once.
    model.setLimit(1);
    QCOMPARE(column(model, 0), QStringList{"5"});
    // A limit of 0 is raised to 1, so the log can still hold its newest row.
    model.setLimit(0);
    QCOMPARE(model.limit(), 1);
    // At limit 1 the new row replaces the old one: 6 comes in and 5 goes.
    model.append("6", "z", "60", "v");
    QCOMPARE(column(model, 0), QStringList{"6"});
}

void TestBmADCT::clearEmptiesInOneReset()
{
    bmADCT model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.append("10:00:01", "1 Вход", "100", "1.8 кОм");
    model.append("10:00:02", "1 Вход", "101", "1.8 кОм");
    // Created after the appends, so the count belongs to clear() alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    // The log stays usable after a clear, and the new row is the only one, with nothing left from
    // before.
    model.append("10:00:03", "1 Вход", "102", "1.7 кОм");
    QCOMPARE(column(model, 2), QStringList{"102"});
}

QTEST_MAIN(TestBmADCT)
#include "tst_bmadct.moc"
