// The event table over real client journals merged by the real merged journal: every column's
// text, headers, alignments, the colour modes, and how the rows follow the journal.

#include "client/models/bmevents.h"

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

// Row counts seen by every layout and insertion signal, to check none changes inside a layout
// change.
struct Watch
{
    // The lambdas capture this, while the connections last as long as the model. A Watch must
    // therefore not be copied or moved, and the model must not change once the Watch is gone.
    explicit Watch(QAbstractItemModel *model)
    {
        // The two layout signals write an opening and a closing half, such as "layout(15" and
        // "15)". Different counts, or an entry between the halves, would reveal rows changed
        // during the layout change.
        QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, model,
                         [this, model] { log << u"layout(%1"_s.arg(model->rowCount()); });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, model,
                         [this, model] { log << u"%1)"_s.arg(model->rowCount()); });
        // The range is inclusive, so a single new row 2 is logged as "insert 2-2".
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex &, int first, int last) {
                             log << u"insert %1-%2"_s.arg(first).arg(last);
                         });
        // modelReset comes after the change, so the logged count is the new one.
        QObject::connect(model, &QAbstractItemModel::modelReset, model,
                         [this, model] { log << u"reset %1"_s.arg(model->rowCount()); });
    }
    // Returns the log and empties it, so each comparison covers the signals since the previous
    // call. An expected empty list means that nothing was emitted in between.
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

} // namespace

class TestBmEvents : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryColumn_data();
    void showsEveryColumn();
    void consoleColumnShowsThePathOnRequest();
    void headersAnswerHorizontalDisplayOnly_data();
    void headersAnswerHorizontalDisplayOnly();
    void centresTheShortColumns();
    void coloursFollowTheMode_data();
    void coloursFollowTheMode();
    void rowsFollowTheJournal();
    void switchesBetweenNineAndElevenColumns();
    void emptiesWhenTheJournalGoes();
    void followsTheEventsSource();
    void screenshotsOfTheColourModes();
};

void TestBmEvents::followsTheEventsSource()
{
    Site site;
    site.load(console12);
    site.load(console13);
    QVERIFY(site.settle());
    // The three appends give console 1/2 four records and console 1/3 two, which makes the six
    // merged rows expected below.
    site.append(console12, {{packed(1, 8, 0), Alarm, 0, 1, 1, 1}, {packed(1, 8, 1), Plain, 0, 1},
                            {packed(1, 8, 2), Fault, 0, 2, 1, 1}});
    site.append(console13, {{packed(1, 9, 0), Service, 0, 3}, {packed(1, 9, 1), Techno, 0, 3}});
    site.append(console12, {{packed(1, 10, 0), Plain, 0, 4}});

    bmEvents model(site.source.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Created once the model is filled, so the log starts with the first change of the choice.
    Watch watch(&model);
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(model.journal(), static_cast<ZuvivIEvents *>(site.events.get()));

    // Console 1/3 (choice 2): a shorter journal resets the table.
    site.source->selectPKU(2);
    // Going from six rows to two cannot be told as an insertion, so the table is reset.
    QCOMPARE(watch.take(), QStringList{u"reset 2"_s});
    QCOMPARE(model.index(1, 2).data().toString(), u"Технологическое"_s);
    QCOMPARE(model.index(1, 6).data().toString(), u"1/3"_s);
    // Only the chosen console's records arrive now.
    site.append(console12, {{packed(2, 8, 0), Plain, 0, 1}});
    // The merged journal has grown to seven records, but the table now reads the journal of
    // console 1/3 alone.
    QCOMPARE(watch.take(), QStringList());
    site.append(console13, {{packed(2, 8, 1), Plain, 0, 3}});
    QCOMPARE(watch.take(), QStringList{u"insert 2-2"_s});

    // Back to all consoles: the old rows laid out anew, then the rest inserted.
    site.source->selectPKU(0);
    // The merged journal holds 6 + 2 = 8 records. The row count must stay the same within a layout
    // change, so the three old rows are laid out first and rows 3 to 7 are inserted afterwards.
    QCOMPARE(watch.take(), (QStringList{u"layout(3"_s, u"3)"_s, u"insert 3-7"_s}));
    QCOMPARE(model.index(7, 6).data().toString(), u"1/3"_s);

    // Console 1/2, twice: the same count is a layout change.
    site.source->selectPKU(1);
    // Console 1/2 has its first four records and the one appended while the other console was
    // chosen.
    QCOMPARE(watch.take(), QStringList{u"reset 5"_s});
    site.source->selectPKU(1);
    // An equal count does not prove equal contents, so the rows are laid out again and not left
    // alone.
    QCOMPARE(watch.take(), (QStringList{u"layout(5"_s, u"5)"_s}));

    // A choice beyond the list reads the empty stand-in.
    site.source->selectPKU(9);
    QCOMPARE(watch.take(), QStringList{u"reset 0"_s});
    QCOMPARE(model.rowCount(), 0);

    // A new console returns the source to the merged journal.
    site.load(0x0201);
    QVERIFY(site.settle());
    // The new console has no records yet, so the eight rows are those of the first two consoles.
    QCOMPARE(model.rowCount(), 8);
    QCOMPARE(model.journal(), static_cast<ZuvivIEvents *>(site.events.get()));

    // The source gone: nothing left to show.
    site.source.reset();
    QCOMPARE(model.rowCount(), 0);
}

void TestBmEvents::emptiesWhenTheJournalGoes()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    // Built over the journal of one console, which holds eight of the twelve fixture events.
    bmEvents model(journals.eventJournal(console12));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 8);
    // Destroying the merged journal leaves the console's own journal in place, so the rows of this
    // model stay.
    journals.mergedEvents.reset();
    QCOMPARE(model.rowCount(), 8);
    // The cast selects the constructor that takes a journal, since a model can also be built from
    // an events source. A null journal gives an empty table.
    bmEvents merged(static_cast<ZuvivIEvents *>(nullptr));
    QCOMPARE(merged.rowCount(), 0);
    QVERIFY(!merged.index(0, 0).isValid());
}

void TestBmEvents::showsEveryColumn_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts");

    // Puts date and time in front of the nine remaining texts, so each data row describes all
    // eleven columns.
    const auto add = [](int row, const QString &date, const QString &time, const QStringList &rest) {
        QTest::newRow(qPrintable(u"row %1"_s.arg(row))) << row << (QStringList{date, time} + rest);
    };
    // Reception times are one second apart from 1 April 2024, 00:00:01.
    add(0, u"05 мар 2024"_s, u"08:00:00"_s,
        {u"Тревога"_s, QString(), u"7"_s, QString(), u"1/2"_s, u"ШС 5/3"_s, u"Иванов И.И."_s,
         u"01 апр 2024"_s, u"00:00:01"_s});
    // A section event fills the section column and leaves the zone column empty; the alarm in row
    // 0 does the opposite.
    add(1, u"05 мар 2024"_s, u"08:05:00"_s,
        {u"Взятие раздела"_s, u"12"_s, QString(), u"Пульт С2000: Пульт 3"_s, u"1/3"_s, u"ПКУ"_s, QString(),
         u"01 апр 2024"_s, u"00:00:02"_s});
    add(3, u"06 мар 2024"_s, u"10:00:00"_s,
        {u"Включение реле"_s, QString(), QString(), u"(1)"_s, u"1/2"_s, u"Рл 4/2"_s, QString(),
         u"01 апр 2024"_s, u"00:00:04"_s});
    add(4, u"06 мар 2024"_s, u"11:00:00"_s,
        {u"Доступ предоставлен"_s, QString(), u"5"_s, QString(), u"1/3"_s, u"Сч 12/3"_s,
         u"Петров П.П."_s, u"01 апр 2024"_s, u"00:00:05"_s});
    // This event names a device without an element, so the device column shows one number and no
    // slash.
    add(5, u"07 мар 2024"_s, u"12:00:00"_s,
        {u"Особое"_s, QString(), QString(), QString(), u"1/2"_s, u"Пр 6"_s, QString(),
         u"01 апр 2024"_s, u"00:00:06"_s});
    // The asterisk is part of the date cell's text, so code that reads a date back from this
    // column has to allow for it.
    add(7, u"*08 мар 2024"_s, u"14:00:00"_s,
        {u"Пожар"_s, QString(), u"1"_s, QString(), u"1/3"_s, u"ШС 3/1"_s, QString(),
         u"01 апр 2024"_s, u"00:00:08"_s});
    add(10, u"09 мар 2024"_s, u"17:00:00"_s,
        {u"Взятие ШС"_s, QString(), u"4"_s, QString(), u"1/3"_s, u"ШС 3/2"_s, u"Сидоров С.С."_s,
         u"01 апр 2024"_s, u"00:00:11"_s});
    // The last of the twelve rows. Row n was received n + 1 seconds after midnight, so row 11
    // shows 00:00:12.
    add(11, u"10 мар 2024"_s, u"18:00:00"_s,
        {u"Неисправность"_s, QString(), u"9"_s, QString(), u"1/2"_s, u"ШС 5/4"_s, QString(),
         u"01 апр 2024"_s, u"00:00:12"_s});
}

void TestBmEvents::showsEveryColumn()
{
    QFETCH(int, row);
    QFETCH(QStringList, texts);

    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    // The two reception columns exist only at this width; with the default nine columns the list
    // of cells would be two texts short.
    model.setColumnCount(11);
    QCOMPARE(model.rowCount(), everyKind().size());

    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.index(row, column).data().toString();
    QCOMPARE(cells, texts);
    // Roles the table does not serve must give no value at all, not an empty one.
    QVERIFY(!model.index(row, 0).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.index(row, 0).data(Qt::DecorationRole).isValid());
}

void TestBmEvents::consoleColumnShowsThePathOnRequest()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    model.setShowPkuName(true);
    // The switch changes the texts of the console column and is announced by one reset.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.index(0, 6).data().toString(), u"1/2 (Пульт 2)"_s);
    QCOMPARE(model.index(1, 6).data().toString(), u"1/3 (Пульт 3)"_s);
    model.setShowPkuName(false);
    QCOMPARE(model.index(1, 6).data().toString(), u"1/3"_s);

    // A console's own journal names itself.
    bmEvents own(journals.eventJournal(console13));
    own.setShowPkuName(true);
    QCOMPARE(own.index(0, 6).data().toString(), u"1/3 (Пульт 3)"_s);
}

void TestBmEvents::headersAnswerHorizontalDisplayOnly_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const QStringList titles{u"Дата"_s,     u"Время"_s,  u"Событие"_s, u"Раздел"_s,
                             u"Зона"_s,     u"Описание"_s, u"ПК/ПКУ"_s, u"Прибор"_s,
                             u"Хозорган"_s, u"Дата2"_s,  u"Время2"_s};
    for (int section = 0; section < titles.size(); ++section)
        QTest::addRow("section %d", section)
            << section << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant(titles.at(section));
    // Sections past the last title give a valid empty string, while the vertical header and other
    // roles give no value. The two cases must stay distinct.
    QTest::newRow("above 10") << 11 << int(Qt::Horizontal) << int(Qt::DisplayRole)
                              << QVariant(QString());
    QTest::newRow("far above") << 200 << int(Qt::Horizontal) << int(Qt::DisplayRole)
                               << QVariant(QString());
    QTest::newRow("vertical") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("other role") << 0 << int(Qt::Horizontal) << int(Qt::ToolTipRole) << QVariant();
}

void TestBmEvents::headersAnswerHorizontalDisplayOnly()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    Journals journals;
    // The journal is empty and the model has its default nine columns, yet titles 9 and 10 are
    // expected too: the headers depend neither on the rows nor on the current width.
    bmEvents model(journals.mergedEvents.get());
    const QVariant header = model.headerData(section, Qt::Orientation(orientation), role);
    // Validity is compared first because an invalid value also converts to an empty string, which
    // would hide the difference.
    QCOMPARE(header.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(header.toString(), expected.toString());
}

void TestBmEvents::centresTheShortColumns()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    model.setColumnCount(11);
    // The event, description and Хозорган columns give no alignment, so the view uses its default
    // for them.
    const QSet<int> left{2, 5, 8};
    for (int column = 0; column < 11; ++column) {
        const QVariant alignment = model.index(4, column).data(Qt::TextAlignmentRole);
        if (left.contains(column)) {
            QVERIFY2(!alignment.isValid(), qPrintable(QString::number(column)));
        } else {
            // 0x84 is Qt::AlignCenter: 0x80 for the vertical centre plus 0x04 for the horizontal
            // centre.
            QCOMPARE(alignment.toInt(), 0x84);
        }
    }
}

void TestBmEvents::coloursFollowTheMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QColor>("background"); // invalid colour: no value at all
    QTest::addColumn<QColor>("foreground");

    const QColor none;
    const QColor brown(150, 75, 0);
    const QColor red(Qt::red), black(Qt::black), white(Qt::white), yellow(Qt::yellow),
        blue(Qt::blue), magenta(Qt::magenta);
    // Row 0 alarm (kind 2, alarm class), 2 code 27 (kind 3), 3 relay (kind 9), 5 kind 10 (no
    // pair), 6 kind 0, 7 fire (kind 1, alarm class).
    QTest::newRow("mode 0 no colours") << 0 << 0 << 0 << none << none;
    QTest::newRow("mode 0 code 27") << 0 << 2 << 3 << none << none;
    QTest::newRow("mode 1 kind") << 1 << 0 << 4 << red << black;
    QTest::newRow("mode 1 relay") << 1 << 3 << 2 << blue << white;
    // In mode 1 code 27 has a pair of its own, brown and white, which replaces the colours of its
    // kind in all columns.
    QTest::newRow("mode 1 code 27") << 1 << 2 << 0 << brown << white;
    QTest::newRow("mode 1 code 27 other column") << 1 << 2 << 5 << brown << white;
    // A kind without a pair falls back to white and black, which is a real value and not the
    // missing one of mode 0.
    QTest::newRow("mode 1 kind without pair") << 1 << 5 << 1 << white << black;
    QTest::newRow("mode 1 kind 0") << 1 << 6 << 1 << white << black;
    QTest::newRow("mode 2 column 0") << 2 << 3 << 0 << blue << white;
    // Mode 2 colours column 0 alone, except for events of the alarm class, which are coloured
    // across the whole row.
    QTest::newRow("mode 2 other column") << 2 << 3 << 1 << none << none;
    QTest::newRow("mode 2 alarm class other column") << 2 << 7 << 5 << magenta << black;
    QTest::newRow("mode 2 code 27 column 0") << 2 << 2 << 0 << brown << white;
    QTest::newRow("mode 2 code 27 other column") << 2 << 2 << 3 << none << none;
    // Mode 3 colours whole rows like mode 1 but without the exception for code 27, which keeps the
    // black and yellow of its kind.
    QTest::newRow("mode 3 code 27 kind colours") << 3 << 2 << 0 << black << yellow;
    QTest::newRow("mode 3 code 27 other column") << 3 << 2 << 6 << black << yellow;
    QTest::newRow("mode 3 kind without pair") << 3 << 5 << 0 << white << black;
    // Mode 4 relates to mode 2 as mode 3 does to mode 1: column 0 and alarm rows are coloured, and
    // code 27 keeps its kind's colours.
    QTest::newRow("mode 4 code 27 column 0") << 4 << 2 << 0 << black << yellow;
    QTest::newRow("mode 4 other column") << 4 << 2 << 6 << none << none;
    QTest::newRow("mode 4 alarm class") << 4 << 0 << 8 << red << black;
}

void TestBmEvents::coloursFollowTheMode()
{
    QFETCH(int, mode);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QColor, background);
    QFETCH(QColor, foreground);

    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    QSignalSpy before(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy after(&model, &QAbstractItemModel::layoutChanged);
    // A new mode must be announced by exactly one layout change. The rows remain the same, and
    // mode 0 is announced as well.
    model.setColorMode(quint8(mode));
    QCOMPARE(before.count(), 1);
    QCOMPARE(after.count(), 1);

    const QVariant back = model.index(row, column).data(Qt::BackgroundRole);
    const QVariant fore = model.index(row, column).data(Qt::ForegroundRole);
    // Validity is checked separately because an expected invalid colour stands for a missing
    // value, which the colour comparisons below skip.
    QCOMPARE(back.isValid(), background.isValid());
    QCOMPARE(fore.isValid(), foreground.isValid());
    if (background.isValid())
        QCOMPARE(back.value<QColor>(), background);
    if (foreground.isValid())
        QCOMPARE(fore.value<QColor>(), foreground);
}

void TestBmEvents::rowsFollowTheJournal()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Watch watch(&model);
    // Taken before the appends: twelve old rows are numbered 0 to 11, so three new ones must be
    // announced as 12 to 14.
    const int old = model.rowCount();
    QCOMPARE(old, 12);

    // Three new events on one console: exactly rows old … old + 2.
    journals.append(console12, {{packed(11, 8, 0), Alarm, 0, 1, 1, 1, 0, 0},
                                {packed(11, 8, 1), Fault, 0, 1, 2, 2, 0, 0},
                                {packed(11, 8, 2), Plain, 0, 1, 0, 0, 0, 0}});
    QCOMPARE(watch.take(), QStringList{u"insert 12-14"_s});
    QCOMPARE(model.rowCount(), 15);
    QCOMPARE(model.index(14, 2).data().toString(), u"Простое"_s);

    // A reorder with the count unchanged lays the table out again.
    journals.mergedEvents->reorder();
    // The order may have changed although the count has not, so a layout change is needed for the
    // view to read the cells again.
    QCOMPARE(watch.take(), (QStringList{u"layout(15"_s, u"15)"_s}));

    // A reorder with more records: layout over the old rows, then the new ones inserted.
    journals.append(console12, {{packed(12, 9, 0), Plain, 0, 1, 0, 0, 0, 0}});
    // Drops the plain insertion of the sixteenth row, which is not the subject of this step.
    watch.take();
    // Merging is held back so that the two new records and the reorder reach the model together.
    // Otherwise the records could arrive as an ordinary insertion and the combined case would not
    // be tested.
    journals.mergedEvents->holdMerges();
    journals.eventJournal(0x0201);
    journals.append(0x0201, {{packed(12, 9, 1), Plain}, {packed(12, 9, 2), Service}});
    journals.mergedEvents->reorder();
    journals.mergedEvents->releaseMerges();
    QVERIFY(journals.settle());
    // The sixteen old rows keep their count during the layout change; rows 16 and 17 follow as a
    // separate insertion.
    QCOMPARE(watch.take(), (QStringList{u"layout(16"_s, u"16)"_s, u"insert 16-17"_s}));
    QCOMPARE(model.rowCount(), 18);

    // A console removed: the reorder shrinks the journal, which resets the table.
    journals.mergedEvents->removeJournal(console13);
    QVERIFY(journals.settle());
    // Console 1/3 had four of the eighteen records, which leaves fourteen.
    QCOMPARE(watch.take(), QStringList{u"reset 14"_s});
    QCOMPARE(model.rowCount(), 14);
    // The text is server/console, so key 0x0201 reads "2/1". The removal must leave the other
    // consoles' records in place.
    QCOMPARE(model.index(13, 6).data().toString(), u"2/1"_s);

    // The same count announced by a number: nothing.
    model.slotUpdateEvents(console12);
    QCOMPARE(watch.take(), QStringList());
}

void TestBmEvents::switchesBetweenNineAndElevenColumns()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QCOMPARE(model.columnCount(), 9);
    // Column 9 must not be reachable while the table has nine columns.
    QVERIFY(!model.index(0, 9).isValid());

    model.setColumnCount(11);
    QCOMPARE(model.columnCount(), 11);
    QCOMPARE(model.index(0, 10).data().toString(), u"00:00:01"_s);
    model.setColumnCount(9);
    QCOMPARE(model.columnCount(), 9);
    // One reset for each of the two changes of width.
    QCOMPARE(resets.count(), 2);

    // Widths other than nine and eleven are ignored: the old width stays and no reset is sent.
    model.setColumnCount(10);
    model.setColumnCount(0);
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(resets.count(), 2);
}

void TestBmEvents::screenshotsOfTheColourModes()
{
    Journals journals;
    fill(journals, everyKind());
    QVERIFY(journals.settle());
    bmEvents model(journals.mergedEvents.get());
    model.setColumnCount(11);
    QTableView view;
    view.setModel(&model);
    view.resize(1200, 420);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // One view is used for all five modes, so each picture also relies on the model's layout
    // signal to bring the new colours to the view.
    for (int mode = 0; mode <= 4; ++mode) {
        model.setColorMode(quint8(mode));
        // The mode is part of the file name so that the five pictures do not overwrite each other;
        // an empty result means the picture was not saved.
        QVERIFY(!morvtest::saveScreenshot(&view, u"client/journals"_s,
                                          u"events-colour-mode-%1"_s.arg(mode))
                     .isEmpty());
    }
}

QTEST_MAIN(TestBmEvents)
#include "tst_bmevents.moc"
