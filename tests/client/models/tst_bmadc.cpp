// The zone history model over a console's analog cache filled by its own history step.

#include "client/models/bmadc.h"

#include "tests/client/models/adcfixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace adcfixture;

namespace {

// Reaches cells beyond the model's columns, as a view with a stale index could.
class ProbeADC : public bmADC
{
public:
    QModelIndex cell(int row, int column) const { return createIndex(row, column); }
};

QStringList rowTexts(const QAbstractItemModel &model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

class TestBmADC : public QObject
{
    Q_OBJECT

private slots:
    void showsTheStoredSamplesCentred();
    void noRowsWithoutHistory_data();
    void noRowsWithoutHistory();
    void headersAndOtherRoles_data();
    void headersAndOtherRoles();
    void refreshGrowsKeepsOrResets();
    void resetsWhenTheStoreGoes();
};

void TestBmADC::showsTheStoredSamplesCentred()
{
    Rig rig;
    ZuvivPKU *pku = rig.load(keyA, consoleA());
    QVERIFY(pku);
    rig.appendHistory(
        keyA, 0x0201,
        {{100, packed(5, 14, 7, 9)}, {0, packed(6, 0, 0, 1)}, {37, packed(31, 23, 59, 59)}});

    ProbeADC model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.bind(&pku->adc, 0x0201, 4, 210);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 4);
    // Device type 4: input 1 is a loop whose raw value reads as a resistance.
    QCOMPARE(rowTexts(model, 0), (QStringList{"05 мар 2026", "14:07:09", "100", "1.8 кОм"}));
    QCOMPARE(rowTexts(model, 1), (QStringList{"06 мар 2026", "00:00:01", "0", "Обрыв"}));
    QCOMPARE(rowTexts(model, 2), (QStringList{"31 мар 2026", "23:59:59", "37", "6.6 кОм"}));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            QCOMPARE(model.index(row, column).data(Qt::TextAlignmentRole).toInt(), 132);
    QCOMPARE(model.cell(0, 4).data().toString(), QString());
    QVERIFY(model.cell(0, 4).data().isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    // Cells have no rows of their own.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);
}

void TestBmADC::noRowsWithoutHistory_data()
{
    QTest::addColumn<int>("zone");
    QTest::newRow("configured zone without files") << 0x0202;
    QTest::newRow("zone 0") << 0;
    QTest::newRow("zone the configuration lacks") << 0x0207;
}

void TestBmADC::noRowsWithoutHistory()
{
    QFETCH(int, zone);
    Rig rig;
    ZuvivPKU *pku = rig.load(keyA, consoleA());
    QVERIFY(pku);
    rig.appendHistory(keyA, 0x0201, {{100, packed(5, 14, 7, 9)}});

    bmADC model;
    model.bind(&pku->adc, quint16(zone), 4, 210);
    QCOMPARE(model.rowCount(), 0);
    // Nothing is created for a zone shown without history.
    QVERIFY(!pku->adc.openHistory(quint16(zone), false));
}

void TestBmADC::headersAndOtherRoles_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("header");
    const QVariant none;
    QTest::newRow("0") << 0 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Дата");
    QTest::newRow("1") << 1 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Время");
    QTest::newRow("2") << 2 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("АЦП");
    QTest::newRow("3") << 3 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("Значение");
    QTest::newRow("beyond") << 4 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("");
    QTest::newRow("vertical") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << none;
    QTest::newRow("tool tip") << 0 << int(Qt::Horizontal) << int(Qt::ToolTipRole) << none;
}

void TestBmADC::headersAndOtherRoles()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, header);
    bmADC model;
    const QVariant value = model.headerData(section, Qt::Orientation(orientation), role);
    QCOMPARE(value.isValid(), header.isValid());
    if (header.isValid())
        QCOMPARE(value.toString(), header.toString());

    Rig rig;
    ZuvivPKU *pku = rig.load(keyA, consoleA());
    rig.appendHistory(keyA, 0x0201, {{100, packed(5, 14, 7, 9)}});
    model.bind(&pku->adc, 0x0201, 4, 210);
    for (int otherRole : {int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::BackgroundRole)})
        QVERIFY(!model.index(0, 0).data(otherRole).isValid());
}

void TestBmADC::refreshGrowsKeepsOrResets()
{
    Rig rig;
    ZuvivPKU *pku = rig.load(keyA, consoleA());
    QVERIFY(pku);
    rig.appendHistory(keyA, 0x0201, {{10, packed(1, 1, 0, 0)}, {11, packed(1, 2, 0, 0)}});
    bmADC model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.bind(&pku->adc, 0x0201, 4, 210);
    QCOMPARE(model.rowCount(), 2);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    rig.appendHistory(keyA, 0x0201, {{12, packed(1, 3, 0, 0)}, {13, packed(1, 4, 0, 0)}});
    model.refresh();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(model.index(3, 2).data().toString(), QString("13"));

    model.refresh();
    QCOMPARE(layouts.size(), 1);
    QCOMPARE(model.rowCount(), 4);

    // Emptied and fetched again shorter: the count falls, so the rows are reset.
    rig.serverLostHistory(keyA, 0x0201);
    rig.appendHistory(keyA, 0x0201, {{50, packed(2, 5, 0, 0)}});
    model.refresh();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 2).data().toString(), QString("50"));
    QCOMPARE(inserted.size(), 1);
}

void TestBmADC::resetsWhenTheStoreGoes()
{
    Rig rig;
    ZuvivPKU *pku = rig.load(keyA, consoleA());
    QVERIFY(pku);
    rig.appendHistory(keyA, 0x0201, {{10, packed(1, 1, 0, 0)}, {11, packed(1, 2, 0, 0)}});
    bmADC model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.bind(&pku->adc, 0x0201, 4, 210);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    rig.registry->removePKU(keyA);
    QTRY_COMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.store(), nullptr);
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestBmADC)
#include "tst_bmadc.moc"
