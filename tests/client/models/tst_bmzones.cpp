/*
 * Drives a tree model of card holders, readers and zones against a console built from a fixture,
 * checking the text it shows, its resets and its parent links. A fresh site and console are made
 * before each test, and the console's two holder maps are the data the tree is built from. Tests
 * change those maps first and then emit the console's zone signal by hand, since the signal is
 * what makes the model read the maps again. The results are read back through the ordinary index
 * and data calls, flattened into indented lines.
 */
#include "client/models/bmzones.h"
#include "tests/client/models/treefixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// Readers 1/5 ("Турникет") and 2/1 (no description) of console 3 of server 1.
ConsoleFixture accessConsole()
{
    // The 3 is the console's number; init loads this fixture under address 0x0103, server 1 in the
    // high byte and console 3 in the low one.
    ConsoleFixture f(3);
    f.device(1, 4, 210).reader(1, 5, QStringLiteral("Турникет"));
    f.device(2, 4, 210).reader(2, 1);
    return f;
}

// Flattens two levels into lines, children indented by two spaces, so a whole tree compares as one
// string list. Anything deeper than a child would go unnoticed.
QStringList tree(const BmZones &model)
{
    QStringList lines;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex top = model.index(r, 0);
        lines << top.data().toString();
        for (int c = 0; c < model.rowCount(top); ++c)
            lines << "  " + model.index(c, 0, top).data().toString();
    }
    return lines;
}

} // namespace

// Where key holders were last seen, in its three kinds, following the console's pushes.
class TestBmZones : public QObject
{
    Q_OBJECT

private:
    // Holds the console that pku points into; once site is reset, or the console is removed from
    // its registry, pku must not be used.
    std::unique_ptr<Consoles> site;
    ZuvivPKU *pku = nullptr;

private slots:
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
        pku = site->load(0x0103, accessConsole());
        QVERIFY(pku);
        // Reader keys pack device and reader as bytes: 0x0105 is shown as 1/5 and 0x0201 as 2/1. B
        // is written before A on purpose: the expected trees list holders by name, not by
        // insertion.
        pku->holderReaders = {{"B", 0x0201}, {"A", 0x0105}};
        pku->holderZones = {{"B", 3}, {"A", 3}};
    }

    void cleanup() { site.reset(); }

    void showsTheThreeKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("by holder") << 0
                                   << QStringList{"A", "  Счит: 1/5 (Турникет)", "  Зона: 3", "B",
                                                  "  Счит: 2/1 (Описание не задано)",
                                                  "  Зона: 3"};
        QTest::newRow("by reader") << 1
                                   << QStringList{"Счит: 1/5 (Турникет)", "  A",
                                                  "Счит: 2/1 (Описание не задано)", "  B"};
        QTest::newRow("by zone") << 2 << QStringList{"Зона доступа: 3", "  A", "  B"};
    }

    void showsTheThreeKinds()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, lines);
        BmZones model;
        // Attached while the model is still empty, so the tester also checks the resets that
        // follow; any broken rule fails the running test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        // The kind is chosen before the console here; switchingKindsRebuildsFromTheSameData sets
        // them the other way round, and both orders must work.
        model.setViewKind(quint8(kind));
        model.setPKU(pku);
        QCOMPARE(tree(model), lines);
        QCOMPARE(model.columnCount(), 1);
        QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
        for (const QModelIndex &cell : {model.index(0, 0), model.index(0, 0, model.index(0, 0))})
            QVERIFY(!cell.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());

        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        view.resize(360, 200);
        QVERIFY(!morvtest::saveScreenshot(&view, "client/info",
                                          QStringLiteral("access-tree-kind%1").arg(kind))
                     .isEmpty());
    }

    void switchingKindsRebuildsFromTheSameData()
    {
        BmZones model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // No kind has been set yet, so the console is first loaded under the model's default one.
        model.setPKU(pku);
        model.setViewKind(2);
        // Both holders are in zone 3, giving one top row by zone, but they used different readers,
        // giving two rows by reader and two by holder.
        QCOMPARE(model.rowCount(), 1);
        model.setViewKind(1);
        QCOMPARE(model.rowCount(), 2);
        model.setViewKind(0);
        QCOMPARE(model.rowCount(), 2);
    }

    void followsHoldersMoving()
    {
        BmZones model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setViewKind(2);
        model.setPKU(pku);
        // Created after setPKU, so the reset of the first load is not counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // A push for another console changes nothing.
        pku->holderZones["A"] = 4;
        // The map already puts A in zone 4, so a rebuild caused by the wrong address would show in
        // the tree as well as in the reset count.
        emit pku->signalZone(0x0104, 0x0105, 4, "A");
        QCOMPARE(resets.size(), 0);
        QCOMPARE(tree(model), (QStringList{"Зона доступа: 3", "  A", "  B"}));

        // The same push under the console's own address makes the model read the map changed
        // above, and A moves to a new row for zone 4.
        emit pku->signalZone(0x0103, 0x0105, 4, "A");
        QCOMPARE(tree(model), (QStringList{"Зона доступа: 3", "  B", "Зона доступа: 4", "  A"}));
        pku->holderZones["B"] = 4;
        emit pku->signalZone(0x0103, 0x0201, 4, "B");
        // Zone 3 has lost its last holder, so its row goes too; no empty zone is kept.
        QCOMPARE(tree(model), (QStringList{"Зона доступа: 4", "  A", "  B"}));
        QCOMPARE(resets.size(), 2);
    }

    void keepsContentsWhenTheConsoleGoes()
    {
        BmZones model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setViewKind(1);
        model.setPKU(pku);
        site->registry->removePKU(0x0103);
        // Deferred deletes wait for the event loop, which does not run inside a test function, so
        // they are delivered here to make the console really go before the tree is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Holders and reader numbers survive in the model, but reader 1/5 loses its description,
        // which can be had only while the console exists.
        QCOMPARE(tree(model), (QStringList{"Счит: 1/5 (Описание не задано)", "  A",
                                           "Счит: 2/1 (Описание не задано)", "  B"}));
        model.clearPKU(true);
        QCOMPARE(model.rowCount(), 2); // a console gone leaves nothing to clear
    }

    void clearingEmptiesTheTree()
    {
        BmZones model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setPKU(pku);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.clearPKU(true);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        // The console still exists and its map still has A, yet a cleared model must no longer
        // follow its pushes.
        emit pku->signalZone(0x0103, 0x0105, 4, "A");
        QCOMPARE(model.rowCount(), 0);
    }

    void manyHoldersKeepTheirParents()
    {
        QMap<QString, quint16> readers;
        QMap<QString, quint16> zones;
        for (int i = 0; i < 40000; ++i) {
            // Padding to five digits makes text order equal number order, so row 39999 is H39999;
            // unpadded, H10 would sort before H9.
            const QString name = QStringLiteral("H%1").arg(i, 5, 10, QLatin1Char('0'));
            readers.insert(name, 0x0105);
            zones.insert(name, 7);
        }
        pku->holderReaders = readers;
        pku->holderZones = zones;
        BmZones model;
        model.setViewKind(2);
        model.setPKU(pku);
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.rowCount(top), 40000);
        const QModelIndex far = model.index(39999, 0, top);
        QCOMPARE(far.data().toString(), QStringLiteral("H39999"));
        // Row 39999 is past 32767, so a parent link that kept rows in a signed 16-bit number would
        // fail here.
        QCOMPARE(model.parent(far), top);
        model.setViewKind(0);
        const QModelIndex last = model.index(39999, 0);
        // By holder there are 40000 top rows instead of one, so the child must find its way back
        // to a far parent. Child 0 is the reader and child 1 the zone.
        QCOMPARE(model.parent(model.index(1, 0, last)), last);
        QCOMPARE(model.index(1, 0, last).data().toString(), QStringLiteral("Зона: 7"));
    }
};

QTEST_MAIN(TestBmZones)
#include "tst_bmzones.moc"
