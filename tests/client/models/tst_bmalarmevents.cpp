// The alarm table over the real merged alarm journal of two consoles' alarm journals.

#include "client/models/bmalarmevents.h"

#include "tests/client/models/alarmfixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace journalfixture;

// Checks the table model that shows a merged alarm journal, one row per alarm, with ten columns.
// Most tests fill the journals of two consoles, wait for settle() to succeed and build the model
// on the merged journal, which then holds sixteen alarms. From there changes go in one direction:
// a console journal changes, the merged journal takes it over and signals, and the model turns
// that into an insert, a layout change or a reset. Which of the three it chooses matters, because
// views keep or lose their current row accordingly. The model refers to a journal it does not own
// and has to survive its deletion.
class TestBmAlarmEvents : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryColumn_data();
    void showsEveryColumn();
    void consoleColumnShowsThePathOnRequest();
    void headersAnswerHorizontalDisplayOnly_data();
    void headersAnswerHorizontalDisplayOnly();
    void centresAllButEventAndDescription();
    void coloursColumnZeroByKind();
    void rowsFollowTheJournal();
    void cutInAHeldRunResetsBeforeTheAppend();
    void emptiesWhenTheJournalGoes();
    void screenshot();
};

void TestBmAlarmEvents::emptiesWhenTheJournalGoes()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Deletes the merged journal while the model still refers to it. The model has to answer with
    // one reset and forget the pointer, or its next read would reach freed memory.
    journals.mergedAlarms.reset();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.journal());
    // The slot is called directly to show that an update arriving after the journal is gone finds
    // no journal and leaves the table empty.
    model.slotUpdateAlarms(0);
    QCOMPARE(model.rowCount(), 0);
}

void TestBmAlarmEvents::showsEveryColumn_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts");

    // The first cell joins the merged number with the console and the record number in that
    // console's own journal. The eight alarms of 1/3 take rows 0 to 7, so row 15 is record 15 - 8
    // = 7 of 1/2.
    QTest::newRow("merged 15 is record 7 of 1/2")
        << 15
        << QStringList{u"15 (1/2-7)"_s, u"04 мар 2024"_s, u"09:07:00"_s, u"Пожар"_s, QString(),
                       QString(), u"1/2"_s, u"ШС 7/8"_s, u"Ложная"_s, u"Выезд группы"_s};
    QTest::newRow("reason without its mark")
        << 14
        << QStringList{u"14 (1/2-6)"_s, u"04 мар 2024"_s, u"09:06:00"_s, u"Тревога"_s, QString(),
                       QString(), u"1/2"_s, u"ШС 7/7"_s, QString(), QString()};
    QTest::newRow("after the record with code 0")
        << 5
        << QStringList{u"5 (1/3-5)"_s, u"03 мар 2024"_s, u"08:05:00"_s, u"Тревога"_s, QString(),
                       QString(), u"1/3"_s, u"ШС 7/1"_s, QString(), QString()};
    // The only case here that fills column 4. Its 6 differs from the 4 in the address cell, so
    // mixing up the two numbers would show.
    QTest::newRow("partition")
        << 2
        << QStringList{u"2 (1/3-2)"_s, u"03 мар 2024"_s, u"08:02:00"_s, u"Взятие раздела"_s,
                       u"6"_s, QString(), u"1/3"_s, u"Пр 4"_s, QString(), QString()};
}

void TestBmAlarmEvents::showsEveryColumn()
{
    QFETCH(int, row);
    QFETCH(QStringList, texts);

    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    // The rows in the order of a rebuild over both consoles.
    journals.mergedAlarms->reorder();
    bmAlarmEvents model(journals.mergedAlarms.get());
    // Eight alarms from each console make sixteen.
    QCOMPARE(model.rowCount(), 16);
    QCOMPARE(model.columnCount(), 10);
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.index(row, column).data().toString();
    QCOMPARE(cells, texts);
}

void TestBmAlarmEvents::consoleColumnShowsThePathOnRequest()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The switch changes the text of a column in all rows, and the model announces it with a
    // single reset.
    model.setShowPkuName(true);
    QCOMPARE(resets.count(), 1);
    // The first and last rows belong to different consoles, so a name taken from the wrong one
    // would be noticed.
    QCOMPARE(model.index(0, 6).data().toString(), u"1/3 (Пульт 3)"_s);
    QCOMPARE(model.index(15, 6).data().toString(), u"1/2 (Пульт 2)"_s);
}

void TestBmAlarmEvents::headersAnswerHorizontalDisplayOnly_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QVariant>("expected");

    const QStringList titles{u"Номер"_s,  u"Дата"_s,     u"Время"_s,  u"Событие"_s,
                             u"Раздел"_s, u"Описание"_s, u"ПК/ПКУ"_s, u"Адрес"_s,
                             u"Причина тревоги"_s, u"Принятые меры"_s};
    // The position in the list is the section number, so the titles have to stay in column order.
    for (int section = 0; section < titles.size(); ++section)
        QTest::addRow("section %d", section)
            << section << int(Qt::Horizontal) << QVariant(titles.at(section));
    // Past the last column the header is valid but empty, while a vertical header gives no answer.
    // The test therefore compares validity before text.
    QTest::newRow("above 9") << 10 << int(Qt::Horizontal) << QVariant(QString());
    QTest::newRow("vertical") << 1 << int(Qt::Vertical) << QVariant();
}

void TestBmAlarmEvents::headersAnswerHorizontalDisplayOnly()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(QVariant, expected);

    // The journals stay unfilled: the titles do not depend on any alarm.
    Journals journals;
    bmAlarmEvents model(journals.mergedAlarms.get());
    const QVariant header = model.headerData(section, Qt::Orientation(orientation));
    QCOMPARE(header.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(header.toString(), expected.toString());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestBmAlarmEvents::centresAllButEventAndDescription()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    for (int column = 0; column < 10; ++column) {
        const QVariant alignment = model.index(3, column).data(Qt::TextAlignmentRole);
        // Columns 3 and 5 hold the event and the description. They return no alignment, which
        // leaves it to the view; the others return 0x84, centred both ways.
        if (column == 3 || column == 5)
            QVERIFY(!alignment.isValid());
        else
            QCOMPARE(alignment.toInt(), 0x84);
    }
}

void TestBmAlarmEvents::coloursColumnZeroByKind()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    // Fire: kind 1, magenta under black; alarm: kind 2, red under black.
    QCOMPARE(model.index(15, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::magenta));
    QCOMPARE(model.index(15, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QCOMPARE(model.index(14, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    // The colours of the kind stop at column 0. The rest of the same fire row is red on white.
    for (int column = 1; column < 10; ++column) {
        QCOMPARE(model.index(15, column).data(Qt::BackgroundRole).value<QColor>(),
                 QColor(Qt::white));
        QCOMPARE(model.index(15, column).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(Qt::red));
    }
    QVERIFY(!model.index(15, 0).data(Qt::ToolTipRole).isValid());
}

void TestBmAlarmEvents::rowsFollowTheJournal()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Each entry records the signal and the row count at that moment, so the log proves both the
    // order of the signals and the size a view would see.
    QStringList log;
    connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [&] { log << u"layout(%1"_s.arg(model.rowCount()); });
    connect(&model, &QAbstractItemModel::layoutChanged, this,
            [&] { log << u"%1)"_s.arg(model.rowCount()); });
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &, int first, int last) { log << u"insert %1-%2"_s.arg(first).arg(last); });
    connect(&model, &QAbstractItemModel::modelReset, this,
            [&] { log << u"reset %1"_s.arg(model.rowCount()); });

    AlarmEntry a;
    a.record = {packed(20, 1, 0), Alarm, 0, 9, 1, 1, 0, 0};
    journals.appendAlarms(console12, {a, a, a});
    // Three alarms appended together arrive as one insert below the sixteen rows. std::exchange
    // empties the log as it reads it, so each check sees only the signals of its own step.
    QCOMPARE(std::exchange(log, {}), QStringList{u"insert 16-18"_s});

    journals.mergedAlarms->reorder();
    // Reordering keeps the count at 19 and comes as a layout change, not as a reset, so a view can
    // keep its selection.
    QCOMPARE(std::exchange(log, {}), (QStringList{u"layout(19"_s, u"19)"_s}));

    // While merges are held the two new alarms stay out of the table: the reorder still sees 19
    // rows. Only after the release do they come in as rows 19 and 20.
    journals.mergedAlarms->holdMerges();
    journals.alarmJournal(0x0201);
    journals.appendAlarms(0x0201, {a, a});
    journals.mergedAlarms->reorder();
    journals.mergedAlarms->releaseMerges();
    QVERIFY(journals.settle());
    QCOMPARE(std::exchange(log, {}), (QStringList{u"layout(19"_s, u"19)"_s, u"insert 19-20"_s}));

    journals.mergedAlarms->removeJournal(console13);
    QVERIFY(journals.settle());
    // Taking out the eight alarms of 1/3 leaves 21 - 8 = 13. Those rows are not at the end, and
    // the model resets.
    QCOMPARE(std::exchange(log, {}), QStringList{u"reset 13"_s});
}

// In one held run console 1/2's copy is emptied and 1/3 brings more alarms than went: the
// table ends longer than it was, yet the rows past the cut hold other alarms now. The cut
// signals alone, before the append, and the table is reset, so no current row is kept.
void TestBmAlarmEvents::cutInAHeldRunResetsBeforeTheAppend()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    ZuvivCAlarms *merged = journals.mergedAlarms.get();
    bmAlarmEvents model(merged);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QItemSelectionModel selection(&model);
    QCOMPARE(model.rowCount(), 16);
    // Row 12 belongs to 1/2 before the cut and to 1/3 at the end of the test. An index kept across
    // the change would point at a different alarm.
    QCOMPARE(merged->getNumPKU(12), console12);
    selection.setCurrentIndex(model.index(12, 0), QItemSelectionModel::NoUpdate);
    QList<QPair<ushort, quint32>> signalled;
    // The count is taken inside the signal, because by the end of the run the journal has grown
    // again and the short state can no longer be seen.
    connect(merged, &ZuvivIAlarms::signalUpdateEvents, this,
            [&](ushort addr) { signalled.append({addr, merged->getCount()}); });
    QList<int> resetRows;
    connect(&model, &QAbstractItemModel::modelReset, this,
            [&] { resetRows << model.rowCount(); });

    AlarmEntry a;
    a.record = {packed(20, 1, 0), Alarm, 0, 9, 1, 1, 0, 0};
    // Holding the merges puts the truncation and the append into one run, so that the final count
    // alone would hide the cut.
    merged->holdMerges();
    journals.alarmJournal(console12)->truncate();
    journals.appendAlarms(console13, QList<AlarmEntry>(9, a));
    merged->releaseMerges();

    // 16 - 8 + 9 = 17. Judged by its length, the table seems to have gained a single row.
    QCOMPARE(model.rowCount(), 17);
    // Checked first because constFirst() must not be called on an empty list.
    QVERIFY(!signalled.isEmpty());
    QCOMPARE(signalled.constFirst(), (QPair<ushort, quint32>{0, 8}));
    // One reset, made while the table held just the eight alarms of 1/3. The nine new ones follow
    // without another.
    QCOMPARE(resetRows, QList<int>{8});
    // The reset drops the current index, though the table has a row 12 again.
    QVERIFY(!selection.currentIndex().isValid());
    QCOMPARE(merged->getNumPKU(12), console13);
}

void TestBmAlarmEvents::screenshot()
{
    Journals journals;
    fillAlarms(journals);
    QVERIFY(journals.settle());
    bmAlarmEvents model(journals.mergedAlarms.get());
    QTableView view;
    view.setModel(&model);
    view.resize(1100, 560);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.show();
    // The window has to be exposed before it is captured, otherwise there may be nothing drawn
    // yet.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!morvtest::saveScreenshot(&view, u"client/journals"_s, u"alarms-all"_s).isEmpty());
}

QTEST_MAIN(TestBmAlarmEvents)
#include "tst_bmalarmevents.moc"
