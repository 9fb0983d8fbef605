/*
 * Checks the table of access groups, with group names in column 0 and one column per controller
 * holding the group's level there. The settings live in the controllers' key sets, so the tests
 * edit cells through the model or its sorting proxy and then read the key sets directly. A level
 * edit touches one controller, while a rename moves the group's settings in each controller that
 * has them. Groups and controllers are normally prepared before bind(); later direct changes need
 * update().
 */
#include "keytool/app/bmgroup.h"
#include "keytool/app/bmgroupproxy.h"
#include "keytool/app/datakeys.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace keytoolfixtures;

namespace {

// Fill the maps first, then call bind(), which hands the model pointers to them. Changes made
// after that show up once update() is called.
struct Tables
{
    QMap<quint8, DataKeys *> keySets;
    QMap<quint8, QString> descriptions;
    BmGroup model;
    BmGroupProxy proxy;

    ~Tables() { qDeleteAll(keySets); }
    // The key set belongs to keySets and is deleted with the fixture; the returned pointer is only
    // for filling in and checking settings.
    DataKeys *addController(quint8 address, const QString &description)
    {
        auto *dk = new DataKeys(address);
        dk->loadDevBlock(keySet({}));
        keySets.insert(address, dk);
        descriptions.insert(address, description);
        return dk;
    }
    void bind()
    {
        model.setup(&descriptions, &keySets);
        proxy.setSourceModel(&model);
    }
    // The row is looked up by name on each call, because renames and updates change the list. An
    // unknown name gives row -1, which is no valid cell.
    QModelIndex cell(const QString &group, int column) const
    {
        return model.index(int(model.groups.indexOf(group)), column);
    }
};

} // namespace

// The access groups' table.
class TestBmGroup : public QObject
{
    Q_OBJECT

private slots:
    void passesModelTesterThroughEdits();
    void levelCellCreatesOrChangesGroup_data();
    void levelCellCreatesOrChangesGroup();
    void renameMovesSettings_data();
    void renameMovesSettings();
    void showsLevelNamesAndHeaders();
};

void TestBmGroup::passesModelTesterThroughEdits()
{
    Tables t;
    DataKeys *a = t.addController(1, "Вход");
    t.addController(4, "Склад");
    a->groupLevel = {{"День", 1}, {"Ночь", 2}};
    t.model.groups = {"Гости"};
    t.model.levelNames = {{1, "+/-"}};
    t.bind();
    QAbstractItemModelTester modelTester(&t.model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&t.proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The model's own list is merged with the names found in the key sets, and the result is
    // sorted.
    QCOMPARE(t.model.groups, (QStringList{"Гости", "День", "Ночь"}));
    QCOMPARE(t.model.columnCount(), 3);
    for (int column = 0; column < 3; ++column)
        t.proxy.sort(column);
    // Column 2 is the controller with address 4, which now stores level 3 for this group.
    QVERIFY(t.proxy.setData(t.proxy.mapFromSource(t.cell("Гости", 2)), "3"));
    QVERIFY(t.proxy.setData(t.proxy.mapFromSource(t.cell("Ночь", 0)), "Вечер"));
    // A rename keeps its row, so the new name still stands last here. After the refresh it has
    // moved to its sorted place at the front.
    t.model.update2();
    t.model.update();
    QCOMPARE(t.model.groups, (QStringList{"Вечер", "Гости", "День"}));
    QVERIFY(t.proxy.flags(t.proxy.index(0, 0)) & Qt::ItemIsEditable);
    // Cell texts sort as texts: level 10 before level 2.
    a->groupLevel = {{"A", 2}, {"B", 10}};
    t.model.groups.clear();
    t.model.update();
    t.proxy.sort(1);
    QStringList order;
    for (int row = 0; row < t.proxy.rowCount(); ++row)
        order.append(t.proxy.index(row, 0).data().toString());
    // Only the positions are compared, since the controller at address 4 still has its own group
    // from the edit above. The check for 0 or more matters because a missing B would give -1 and
    // pass as smaller.
    QVERIFY(order.indexOf("B") >= 0 && order.indexOf("B") < order.indexOf("A"));
}

void TestBmGroup::levelCellCreatesOrChangesGroup_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("level");

    QTest::newRow("two") << QVariant("2") << true << 2;
    // 300 is 256 + 44, so 44 is stored. Levels are cut to a byte, not checked against a range.
    QTest::newRow("300 keeps its low byte") << QVariant(300) << true << 44;
    QTest::newRow("not a number") << QVariant("abc") << false << 0;
    QTest::newRow("empty") << QVariant("") << false << 0;
}

void TestBmGroup::levelCellCreatesOrChangesGroup()
{
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(int, level);
    Tables t;
    // Controller 1 lacks the group and controller 2 has it with full settings, so the same edit
    // creates it in column 1 and changes it in column 2.
    DataKeys *a = t.addController(1, "A");
    DataKeys *b = t.addController(2, "B");
    b->groupLevel.insert("Смена", 5);
    b->groupType.insert("Смена", 0x23);
    b->groupFrom.insert("Смена", QDate(2030, 1, 1));
    b->groupTo.insert("Смена", QDate(2030, 2, 1));
    t.bind();
    QSignalSpy changes(&t.model, &BmGroup::signalChange);

    QCOMPARE(t.cell("Смена", 1).data().toString(), QString());
    QCOMPARE(t.model.setData(t.cell("Смена", 1), value), accepted);
    QCOMPARE(t.model.setData(t.cell("Смена", 2), value), accepted);
    // Each accepted cell edit emits one signal, and a refused one emits none.
    QCOMPARE(changes.size(), accepted ? 2 : 0);
    if (!accepted) {
        QVERIFY(a->groupLevel.isEmpty());
        QCOMPARE(b->groupLevel.value("Смена"), qint8(5));
        return;
    }
    QCOMPARE(changes.at(0).at(0).value<uchar>(), uchar(1));
    // Levels are kept as signed bytes, so both sides are compared as unsigned ones.
    QCOMPARE(quint8(a->groupLevel.value("Смена")), quint8(level));
    QCOMPARE(a->groupType.value("Смена"), qint8(0));
    // value() also returns a null date for a missing key, so contains() is needed to prove that
    // the entry was created.
    QVERIFY(a->groupFrom.contains("Смена") && a->groupFrom.value("Смена").isNull());
    QVERIFY(a->groupTo.contains("Смена") && a->groupTo.value("Смена").isNull());
    // For an existing group only the level changes; its type and dates stay as they were.
    QCOMPARE(quint8(b->groupLevel.value("Смена")), quint8(level));
    QCOMPARE(b->groupType.value("Смена"), qint8(0x23));
    QCOMPARE(b->groupTo.value("Смена"), QDate(2030, 2, 1));
    // The value was accepted above, so the refusal here comes from the role alone.
    QVERIFY(!t.model.setData(t.cell("Смена", 1), value, Qt::DisplayRole));
}

void TestBmGroup::renameMovesSettings_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new name") << "Вечер" << true;
    // Names are compared with regard to case, so this does not clash with the group being renamed.
    QTest::newRow("other letter case is another group") << "ночь" << true;
    // Taking a name in use would make two groups share one key in the settings maps, so the rename
    // is refused.
    QTest::newRow("name of another group") << "День" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBmGroup::renameMovesSettings()
{
    QFETCH(QString, newName);
    QFETCH(bool, accepted);
    Tables t;
    DataKeys *a = t.addController(1, "A");
    DataKeys *b = t.addController(2, "B");
    // This controller has no groups at all, and the rename must not give it one.
    DataKeys *c = t.addController(3, "C");
    a->groupLevel = {{"Ночь", 2}, {"День", 1}};
    a->groupType = {{"Ночь", 0x24}};
    a->groupFrom = {{"Ночь", QDate(2030, 1, 1)}};
    a->groupTo = {{"Ночь", QDate(2030, 3, 1)}};
    // Only a level is set here, without type or dates, to see how a rename treats incomplete
    // settings.
    b->groupLevel = {{"Ночь", 7}};
    t.bind();
    QSignalSpy renames(&t.model, &BmGroup::signalRenameGroup);
    // Taken before the rename, because the old name can't be found in the list afterwards.
    const int row = int(t.model.groups.indexOf("Ночь"));

    QCOMPARE(t.model.setData(t.cell("Ночь", 0), newName), accepted);
    if (!accepted) {
        QCOMPARE(renames.size(), 0);
        QCOMPARE(b->groupLevel.value("Ночь"), qint8(7));
        return;
    }
    QCOMPARE(renames.size(), 1);
    QCOMPARE(renames.at(0).at(0).toString(), QString("Ночь"));
    QCOMPARE(renames.at(0).at(1).toString(), newName);
    // The new name takes the old one's row at once, without sorting the list again.
    QCOMPARE(t.model.groups.at(row), newName);
    QVERIFY(!t.model.groups.contains("Ночь"));
    QCOMPARE(a->groupLevel.value(newName), qint8(2));
    QCOMPARE(a->groupType.value(newName), qint8(0x24));
    QCOMPARE(a->groupFrom.value(newName), QDate(2030, 1, 1));
    QCOMPARE(a->groupTo.value(newName), QDate(2030, 3, 1));
    QCOMPARE(b->groupLevel.value(newName), qint8(7));
    // The entries missing under the old name are created under the new one, so the group has a
    // type and an end date after the move.
    QVERIFY(b->groupType.contains(newName) && b->groupTo.contains(newName));
    for (DataKeys *dk : {a, b, c}) {
        QVERIFY(!dk->groupLevel.contains("Ночь"));
        QVERIFY(!dk->groupType.contains("Ночь"));
        QVERIFY(!dk->groupFrom.contains("Ночь"));
        QVERIFY(!dk->groupTo.contains("Ночь"));
    }
    QVERIFY(c->groupLevel.isEmpty());
}

void TestBmGroup::showsLevelNamesAndHeaders()
{
    Tables t;
    t.model.groups = {"Один"};
    t.bind();
    QAbstractItemModelTester tester(&t.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With no controllers, only the column of names is left.
    QCOMPARE(t.model.columnCount(), 1);
    QCOMPARE(t.model.headerData(0, Qt::Horizontal).toString(), QString("Группа доступа"));

    DataKeys *a = t.addController(6, "Проходная");
    a->groupLevel = {{"Один", 1}, {"Два", 7}};
    // One byte per address: with the single byte 6, update() gives one controller column, headed
    // by that controller's description.
    t.model.addresses = QByteArray(1, char(6));
    t.model.levelNames = {{0, "+/+"}, {1, "+/-"}, {2, "-/+"}};
    t.model.update();
    QCOMPARE(t.model.headerData(1, Qt::Horizontal).toString(), QString("Проходная"));
    // Column 2 lies past the last controller and gets an empty heading.
    QCOMPARE(t.model.headerData(2, Qt::Horizontal).toString(), QString());
    QVERIFY(!t.model.headerData(0, Qt::Vertical).isValid());
    // Level 1 has a name and is shown by it, while 7 has none and appears as a number. For
    // editing, the cell gives the plain number, the form that setData accepts.
    QCOMPARE(t.cell("Один", 1).data().toString(), QString("+/-"));
    QCOMPARE(t.cell("Два", 1).data().toString(), QString("7"));
    QCOMPARE(t.cell("Один", 1).data(Qt::EditRole).toString(), QString("1"));
    // 132 is 128 + 4, vertical and horizontal centring together, which is Qt::AlignCenter.
    QCOMPARE(t.cell("Два", 1).data(Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!t.cell("Два", 0).data(Qt::TextAlignmentRole).isValid());
}

// The tests use models without widgets or icons, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBmGroup)
#include "tst_bmgroup.moc"
