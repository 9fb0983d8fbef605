// The latest measurement per zone of a fixed zone set.

#include "client/models/bmadcd.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Checks a table model that keeps one row for each zone of a set given to setZones() and
// overwrites that row when updateZone() brings a new measurement. The zone key decides both the
// row order and which row an update reaches, so a set has to be in place before updates have a row
// to fill. The tests feed the model the same three zones, read rows back as text through data(),
// and count its signals with spies. They also pin down what happens to unknown keys, replaced sets
// and roles that carry no text.
QStringList rowTexts(const QAbstractItemModel &model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

// Each key packs the two numbers of its name, high byte first: 0x0305 is "3/5". Insertion order
// does not matter, since QMap iterates by ascending key: 0x0102, 0x0201, 0x0305.
QMap<quint16, QString> threeZones()
{
    QMap<quint16, QString> names;
    names.insert(0x0305, "3/5 Касса");
    names.insert(0x0102, "1/2 Окно");
    names.insert(0x0201, "2/1 Вход");
    return names;
}

} // namespace

class TestBmADCD : public QObject
{
    Q_OBJECT

private slots:
    void listsZonesAscendingWithoutValues();
    void updateChangesOneRow();
    void ignoresZonesItDoesNotList();
    void newZoneSetForgetsValues();
    void alignmentAndRoles_data();
    void alignmentAndRoles();
    void headers();
};

void TestBmADCD::listsZonesAscendingWithoutValues()
{
    bmADCD model;
    // Attached before setZones(), so the tester checks the model's consistency through the reset
    // too and turns a breach into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setZones(threeZones());
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.zoneAt(0), quint16(0x0102));
    QCOMPARE(model.zoneAt(1), quint16(0x0201));
    QCOMPARE(model.zoneAt(2), quint16(0x0305));
    // Row 3 is one past the last. The answer 0 stands for "no zone" there.
    QCOMPARE(model.zoneAt(3), quint16(0));
    QCOMPARE(rowTexts(model, 0), (QStringList{"", "1/2 Окно", "", ""}));
    QCOMPARE(rowTexts(model, 1), (QStringList{"", "2/1 Вход", "", ""}));
    QCOMPARE(rowTexts(model, 2), (QStringList{"", "3/5 Касса", "", ""}));
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

void TestBmADCD::updateChangesOneRow()
{
    bmADCD model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setZones(threeZones());
    // The spy starts after setZones(), so it counts signals from updates alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.updateZone(0x0201, "10:00:01", "100", "1.8 кОм");
    QCOMPARE(changed.size(), 1);
    const QModelIndex from = changed.at(0).at(0).value<QModelIndex>();
    const QModelIndex to = changed.at(0).at(1).value<QModelIndex>();
    // One signal spans the whole row, columns 0 to 3, though the name in column 1 stays the same.
    // Key 0x0201 is second in ascending order, hence row 1.
    QCOMPARE(from, model.index(1, 0));
    QCOMPARE(to, model.index(1, 3));
    QCOMPARE(rowTexts(model, 1), (QStringList{"10:00:01", "2/1 Вход", "100", "1.8 кОм"}));
    QCOMPARE(rowTexts(model, 0), (QStringList{"", "1/2 Окно", "", ""}));

    model.updateZone(0x0201, "10:00:05", "37", "6.6 кОм");
    QCOMPARE(changed.size(), 2);
    QCOMPARE(rowTexts(model, 1), (QStringList{"10:00:05", "2/1 Вход", "37", "6.6 кОм"}));
}

void TestBmADCD::ignoresZonesItDoesNotList()
{
    bmADCD model;
    model.setZones(threeZones());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // 0x0202 falls between two listed keys. A lookup that settled for the next higher key would
    // write into row 2, the row of 0x0305.
    model.updateZone(0x0202, "10:00:01", "100", "1.8 кОм");
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model.index(row, 2).data().toString(), QString());
}

void TestBmADCD::newZoneSetForgetsValues()
{
    bmADCD model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setZones(threeZones());
    model.updateZone(0x0102, "10:00:01", "100", "1.8 кОм");
    // Zone 0x0102 is in both sets, yet its measurement is gone afterwards: setZones() carries no
    // values over.
    QMap<quint16, QString> other = threeZones();
    other.remove(0x0305);
    model.setZones(other);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(rowTexts(model, 0), (QStringList{"", "1/2 Окно", "", ""}));
    model.setZones({});
    QCOMPARE(model.rowCount(), 0);
}

void TestBmADCD::alignmentAndRoles_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("centred");
    QTest::newRow("time") << 0 << true;
    QTest::newRow("zone: the view's own") << 1 << false;
    QTest::newRow("raw") << 2 << true;
    QTest::newRow("value") << 3 << true;
}

void TestBmADCD::alignmentAndRoles()
{
    QFETCH(int, column);
    QFETCH(bool, centred);
    bmADCD model;
    model.setZones(threeZones());
    const QVariant alignment = model.index(0, column).data(Qt::TextAlignmentRole);
    // An invalid variant leaves the alignment to the view, so for column 1 validity itself is what
    // is checked.
    QCOMPARE(alignment.isValid(), centred);
    // 132 is 0x84: Qt::AlignVCenter (0x80) plus Qt::AlignHCenter (0x04).
    if (centred)
        QCOMPARE(alignment.toInt(), 132);
    for (int role : {int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::ForegroundRole)})
        QVERIFY(!model.index(0, column).data(role).isValid());
}

void TestBmADCD::headers()
{
    bmADCD model;
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Время"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Шлейф сигнализации"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("АЦП"));
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString("Значение"));
    // Only the text is compared here, so this passes for an empty string and for an invalid
    // variant alike.
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QString());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

QTEST_MAIN(TestBmADCD)
#include "tst_bmadcd.moc"
