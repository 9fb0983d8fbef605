// The console lists over a real console registry and events source: with and without the row
// for all consoles, following the registry's changes through the source.

#include "client/models/bmpkulist.h"

#include "tests/client/models/sitefixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace journalfixture;

namespace {

// Joins both columns with a bar, so one comparison covers a whole row: "1/3|Пульт 1/3". The row
// for all consoles has an empty first column and therefore starts with the bar.
QStringList rowsOf(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, 0).data().toString() + u'|' + model.index(row, 1).data().toString();
    return texts;
}

} // namespace

// Each test builds its own Site, so the tests share nothing. A change takes one path: load() or
// removePKU() alters the registry, the events source announces it, and the lists follow that
// announcement.
class TestBmPkuList : public QObject
{
    Q_OBJECT

private slots:
    void emptyRegistry_data();
    void emptyRegistry();
    void listsConsolesByKey_data();
    void listsConsolesByKey();
    void followsTheSourceNotTheRegistry();
    void headersAndAlignment();
    void screenshots();
};

void TestBmPkuList::emptyRegistry_data()
{
    QTest::addColumn<bool>("withAll");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("with the all-consoles row") << true << QStringList{u"|Все пульты"_s};
    QTest::newRow("without it") << false << QStringList{};
}

// Without consoles the two kinds differ only by the fixed first row.
void TestBmPkuList::emptyRegistry()
{
    QFETCH(bool, withAll);
    QFETCH(QStringList, rows);

    Site site;
    bmPkuList list(site.source.get(), withAll);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(list.withAll(), withAll);
    QCOMPARE(list.columnCount(), 2);
    QCOMPARE(rowsOf(list), rows);
    // Key 0 stands both for the row of all consoles and for a row that does not exist, so this
    // holds with and without that row.
    QCOMPARE(list.keyAt(0), quint16(0));
}

// The key's high byte comes before the slash and its low byte after it: 0x010C reads 1/12. The
// order is numeric, so 1/3 precedes 1/12, which sorting by text would reverse.
void TestBmPkuList::listsConsolesByKey_data()
{
    QTest::addColumn<bool>("withAll");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("with the all-consoles row")
        << true << QStringList{u"|Все пульты"_s, u"1/3|Пульт 1/3"_s, u"1/12|Пульт 1/12"_s,
                               u"2/1|Пульт 2/1"_s};
    QTest::newRow("without it") << false << QStringList{u"1/3|Пульт 1/3"_s, u"1/12|Пульт 1/12"_s,
                                                        u"2/1|Пульт 2/1"_s};
}

void TestBmPkuList::listsConsolesByKey()
{
    QFETCH(bool, withAll);
    QFETCH(QStringList, rows);

    Site site;
    bmPkuList list(site.source.get(), withAll);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Loaded out of order, so the sorted rows cannot come from the order of arrival.
    site.load(0x0201);
    site.load(0x0103);
    site.load(0x010C);
    QVERIFY(site.settle());
    QCOMPARE(rowsOf(list), rows);
    QCOMPARE(list.keyAt(withAll ? 1 : 0), quint16(0x0103));
    // One past the last of four or three rows.
    QCOMPARE(list.keyAt(withAll ? 4 : 3), quint16(0));
}

void TestBmPkuList::followsTheSourceNotTheRegistry()
{
    Site site;
    // Connected before the lists: sees their length just before the source's signal reaches
    // them.
    QList<int> lengthsAtSignal;
    // Empty for now, because the connection below has to exist before the lists make theirs: Qt
    // calls slots in the order they were connected. The lambda dereferences both pointers, so no
    // console may be loaded until they are filled.
    std::unique_ptr<bmPkuList> allList, plainList;
    connect(site.source.get(), &ZuvivSEvents::signalUpdateCPKU, this,
            [&] { lengthsAtSignal << allList->rowCount() << plainList->rowCount(); });
    allList = std::make_unique<bmPkuList>(site.source.get(), true);
    plainList = std::make_unique<bmPkuList>(site.source.get(), false);
    bmPkuList &all = *allList;
    bmPkuList &plain = *plainList;
    QAbstractItemModelTester testAll(&all, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester testPlain(&plain, QAbstractItemModelTester::FailureReportingMode::QtTest);
    site.load(0x0101);
    // The lengths before the lists reacted: one row with the fixed row, none without it. The new
    // console appears only after the source's signal.
    QCOMPARE(lengthsAtSignal, (QList<int>{1, 0}));
    QCOMPARE(all.rowCount(), 2);
    QCOMPARE(plain.rowCount(), 1);

    // A console object without a loaded configuration is not announced: no change yet.
    site.registry->addPKU(0x0102);
    // The registry already holds two consoles while the lists still show one, so the lists do not
    // simply mirror the registry's map.
    QCOMPARE(site.registry->mapPKU.size(), 2);
    QCOMPARE(all.rowCount(), 2);
    QCOMPARE(plain.rowCount(), 1);

    // Created after the first load, so these count only the next two consoles.
    QSignalSpy inserted(&plain, &QAbstractItemModel::rowsInserted);
    QSignalSpy layouts(&plain, &QAbstractItemModel::layoutChanged);
    site.load(0x0102);
    site.load(0x0201);
    QVERIFY(site.settle());
    QCOMPARE(all.rowCount(), 4);
    QCOMPARE(plain.rowCount(), 3);
    // One insertion for each loaded console, and one layout change with each of them.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(layouts.count(), 2);
    QCOMPARE(rowsOf(plain), (QStringList{u"1/1|Пульт 1/1"_s, u"1/2|Пульт 1/2"_s, u"2/1|Пульт 2/1"_s}));
    // Pairs of lengths, one pair for each signal: (1, 0), (2, 1), (3, 2). Each pair is one console
    // behind the final length.
    QCOMPARE(lengthsAtSignal, (QList<int>{1, 0, 2, 1, 3, 2}));

    // A console removed: both lists shrink, by a reset.
    QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
    // The spy sees a full reset here, unlike the row insertions when a console is added, so a view
    // on the list loses its selection.
    site.registry->removePKU(0x0102);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(rowsOf(all), (QStringList{u"|Все пульты"_s, u"1/1|Пульт 1/1"_s, u"2/1|Пульт 2/1"_s}));
    QCOMPARE(plain.rowCount(), 2);
    QVERIFY(site.settle());

    // The source gone: only the all-consoles row stays.
    disconnect(site.source.get(), nullptr, this, nullptr);
    // The lists outlive their source here and must stop reading from it.
    site.source.reset();
    QCOMPARE(rowsOf(all), QStringList{u"|Все пульты"_s});
    QCOMPARE(plain.rowCount(), 0);
}

void TestBmPkuList::headersAndAlignment()
{
    Site site;
    site.load(0x0103);
    bmPkuList list(site.source.get(), true);
    QCOMPARE(list.headerData(0, Qt::Horizontal).toString(), u"ПК/ПКУ"_s);
    QCOMPARE(list.headerData(1, Qt::Horizontal).toString(), u"Описание"_s);
    // Section 7 does not exist, yet it gets the second column's title rather than an empty value.
    QCOMPARE(list.headerData(7, Qt::Horizontal).toString(), u"Описание"_s);
    QVERIFY(!list.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!list.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // 0x84 is Qt::AlignCenter, the sum of AlignVCenter (0x80) and AlignHCenter (0x04). Only the
    // first column sets an alignment.
    QCOMPARE(list.index(1, 0).data(Qt::TextAlignmentRole).toInt(), 0x84);
    QVERIFY(!list.index(1, 1).data(Qt::TextAlignmentRole).isValid());
    QVERIFY(!list.index(1, 0).data(Qt::ToolTipRole).isValid());
    QCOMPARE(list.index(1, 0).data().toString(), u"1/3"_s);
}

void TestBmPkuList::screenshots()
{
    Site site;
    site.load(0x0101);
    site.load(0x0103);
    site.load(0x0201);
    QVERIFY(site.settle());
    // The list is declared before the view inside the loop, so each view is destroyed before the
    // model it shows.
    for (bool withAll : {true, false}) {
        bmPkuList list(site.source.get(), withAll);
        QTableView view;
        view.setModel(&list);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view.resize(320, 200);
        view.show();
        // The window has to be on screen before the picture is taken, so that the column widths
        // have been worked out.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!morvtest::saveScreenshot(&view, u"client/journals"_s,
                                          withAll ? u"consoles-with-all"_s : u"consoles"_s)
                     .isEmpty());
    }
}

QTEST_MAIN(TestBmPkuList)
#include "tst_bmpkulist.moc"
