/*
 * Exercises the list model BmPlanName through its rows, texts, signals and colours. Plans enter by
 * uid and title; a state code reported for a uid then decides the name in brackets and the colours
 * of that row. Names and colours come from global dictionaries, which initTestCase loads and
 * adjusts before the other tests read them. Every test builds its own model, so those dictionaries
 * are the data the tests share. The last test also draws the model in a real list view and counts
 * pixels.
 */
#include "client/link/zuvivstatic.h"
#include "client/models/bmplanname.h"
#include "server/journal/dictionaries.h"
#include "tests/client/plans/colourtables.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr quint8 alarmCode = 230;   // colour pair 0x4C, a state name
constexpr quint8 eventCode = 231;   // only an event name
constexpr quint8 unnamedCode = 232; // no name in either table

// Reads the default role, Qt::DisplayRole, which holds the title and the state name in brackets.
QString text(const BmPlanName &model, int row)
{
    return model.data(model.index(row, 0)).toString();
}

} // namespace

// QtTest runs the private slots in order of declaration, with initTestCase before the rest. A slot
// ending in _data supplies the rows for the slot of the same name, which then runs once per row.
class TestBmPlanName : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsFollowLoadsAndRemovals();
    void stateOfUnknownPlanIsIgnored();
    void displayText_data();
    void displayText();
    void titleChangeReportsTheCell();
    void clearEmptiesTheList();
    void alarmColoursPaintTheRow();

private:
    // Lives as long as the test object, so the directory given to loadColourTables stays until the
    // last test has run.
    QTemporaryDir folder;
};

void TestBmPlanName::initTestCase()
{
    // Loading comes first: the entries set or removed below then hold for the three codes,
    // whatever the loaded tables contain.
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    stateDescriptions[alarmCode] = QStringLiteral("Тревога");
    // This code gets a name in both tables, so the displayed text reveals which table wins.
    eventNames[alarmCode] = QStringLiteral("Событие тревоги");
    // The value packs two keys of displayColors: 0x4C has the low half 0xC = 12 for the background
    // and the high half 4 for the text.
    deviceTypeClasses[alarmCode] = 0x4C;
    stateDescriptions.remove(eventCode);
    eventNames[eventCode] = QStringLiteral("Взлом");
    stateDescriptions.remove(unnamedCode);
    eventNames.remove(unnamedCode);
    deviceTypeClasses.remove(unnamedCode);
}

void TestBmPlanName::rowsFollowLoadsAndRemovals()
{
    BmPlanName model;
    // The tester rechecks the model on its change signals, and a broken rule fails the running
    // test. It has to be attached before the first change to cover them all.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addPlan(QStringLiteral("S0000000000P"), QStringLiteral("P"));
    model.addPlan(QStringLiteral("S0000000000Q"), QStringLiteral("Q"));
    model.addPlan(QStringLiteral("S0000000000R"), QStringLiteral("R"));
    // R gets its state before Q is removed, so the check after the removal shows that the state
    // moves up with its plan from row 2 to row 1.
    model.slotUpdateSceneState(QStringLiteral("S0000000000R"), alarmCode);
    QCOMPARE(model.rowCount(), 3);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.removePlan(QStringLiteral("S0000000000Q"));
    QCOMPARE(removed.size(), 1);
    // rowsRemoved carries parent, first and last; argument 1 is the first removed row, here Q's
    // row 1.
    QCOMPARE(removed.first().at(1).toInt(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowOf(QStringLiteral("S0000000000P")), std::optional<int>(0));
    QCOMPARE(model.rowOf(QStringLiteral("S0000000000R")), std::optional<int>(1));
    QCOMPARE(text(model, 1), QStringLiteral("R (Тревога)"));
    QVERIFY(!model.rowOf(QStringLiteral("S0000000000Q")));

    model.addPlan(QStringLiteral("S0000000000S"), QStringLiteral("S"));
    // With two plans left the new one takes row 2. Its empty brackets show that it inherits
    // nothing from R, which held that row earlier.
    QCOMPARE(model.rowOf(QStringLiteral("S0000000000S")), std::optional<int>(2));
    QCOMPARE(text(model, 2), QStringLiteral("S ()"));
    QCOMPARE(model.uids(),
             QStringList({QStringLiteral("S0000000000P"), QStringLiteral("S0000000000R"),
                          QStringLiteral("S0000000000S")}));
    QCOMPARE(model.uidAt(2), QStringLiteral("S0000000000S"));

    // A second load of a listed plan adds no row; removing an unknown one changes nothing.
    model.addPlan(QStringLiteral("S0000000000P"), QStringLiteral("P2"));
    model.removePlan(QStringLiteral("S0000000000X"));
    QCOMPARE(model.rowCount(), 3);
    // The title of the first load stays; changing it takes setTitle. The state is still
    // unreported, so the brackets are empty.
    QCOMPARE(text(model, 0), QStringLiteral("P ()"));
}

void TestBmPlanName::stateOfUnknownPlanIsIgnored()
{
    BmPlanName model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addPlan(QStringLiteral("S0000000000P"), QStringLiteral("P"));
    // The spy starts after addPlan, so it counts state reports alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.slotUpdateSceneState(QStringLiteral("S0000000000Z"), alarmCode);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(text(model, 0), QStringLiteral("P ()"));
    // The same code for a listed plan does emit, which proves that the zero above came from the
    // unknown uid and not from a deaf spy.
    model.slotUpdateSceneState(QStringLiteral("S0000000000P"), alarmCode);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model.index(0, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(), model.index(0, 0));
}

void TestBmPlanName::displayText_data()
{
    // The column is an int because -1, which no uchar can hold, stands for "no report sent".
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no report") << -1 << QStringLiteral("Склад ()");
    QTest::newRow("state name first") << int(alarmCode) << QStringLiteral("Склад (Тревога)");
    QTest::newRow("event name") << int(eventCode) << QStringLiteral("Склад (Взлом)");
    QTest::newRow("no name") << int(unnamedCode) << QStringLiteral("Склад ()");
}

void TestBmPlanName::displayText()
{
    QFETCH(int, state);
    QFETCH(QString, shown);
    BmPlanName model;
    model.addPlan(QStringLiteral("S0000000000A"), QStringLiteral("Склад"));
    // The guard keeps -1 out of the cast, where it would turn into state code 255 and be sent as a
    // real report.
    if (state >= 0)
        model.slotUpdateSceneState(QStringLiteral("S0000000000A"), uchar(state));
    QCOMPARE(text(model, 0), shown);
    // The title and state are text and colours alone; a view gets neither an icon nor a tooltip
    // from this model.
    QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
}

void TestBmPlanName::titleChangeReportsTheCell()
{
    BmPlanName model;
    model.addPlan(QStringLiteral("S0000000000A"), QStringLiteral("Старый"));
    model.addPlan(QStringLiteral("S0000000000B"), QStringLiteral("Другой"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setTitle(QStringLiteral("S0000000000B"), QStringLiteral("Новый"));
    model.setTitle(QStringLiteral("S0000000000Z"), QStringLiteral("Никакой"));
    // Two calls give one signal: the title for the unlisted uid changes no row and must stay
    // silent.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model.index(1, 0));
    QCOMPARE(text(model, 1), QStringLiteral("Новый ()"));
    QCOMPARE(text(model, 0), QStringLiteral("Старый ()"));
}

void TestBmPlanName::clearEmptiesTheList()
{
    BmPlanName model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.addPlan(QStringLiteral("S0000000000A"), QStringLiteral("A"));
    model.slotUpdateSceneState(QStringLiteral("S0000000000A"), alarmCode);
    // Created after the plan and its state are in, so the count covers clear() alone.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.uids().isEmpty());
    // Row 0 held a plan in alarm before the reset. The new plan at that row must start with empty
    // brackets, so no old state may survive clear().
    model.addPlan(QStringLiteral("S0000000000B"), QStringLiteral("B"));
    QCOMPARE(text(model, 0), QStringLiteral("B ()"));
}

void TestBmPlanName::alarmColoursPaintTheRow()
{
    // value() on a missing key returns a default colour, so without this check two absent entries
    // could compare equal and prove nothing.
    QVERIFY(displayColors.contains(12) && displayColors.contains(4));
    BmPlanName model;
    // Broad letters in a large bold font give strokes with solid inner pixels. Pixels blended at
    // the edges do not match the exact colour counted below.
    model.addPlan(QStringLiteral("S0000000000A"), QStringLiteral("ЖЖЖЖЖЖЖЖ"));
    model.addPlan(QStringLiteral("S0000000000B"), QStringLiteral("Без состояния"));
    model.slotUpdateSceneState(QStringLiteral("S0000000000A"), alarmCode);
    QCOMPARE(model.data(model.index(0, 0), Qt::BackgroundRole).value<QBrush>().color(),
             displayColors.value(12));
    QCOMPARE(model.data(model.index(0, 0), Qt::ForegroundRole).value<QBrush>().color(),
             displayColors.value(4));
    QCOMPARE(model.data(model.index(1, 0), Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::transparent));
    QCOMPARE(model.data(model.index(1, 0), Qt::ForegroundRole).value<QBrush>().color(),
             QColor(Qt::black));

    QListView view;
    QFont font = view.font();
    font.setPixelSize(28);
    font.setBold(true);
    view.setFont(font);
    view.setModel(&model);
    // Neither selection nor focus tints the row.
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setFocusPolicy(Qt::NoFocus);
    view.setCurrentIndex(QModelIndex());
    view.resize(420, 160);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // visualRect answers in viewport coordinates, so the picture is taken of the viewport and not
    // of the framed view.
    const QImage image = view.viewport()->grab().toImage();
    const QRect row = view.visualRect(model.index(0, 0));
    QVERIFY(!row.isEmpty());
    // The far right of the row is background only; the text holds pixels of its own colour.
    // Most of the row is its background; the text holds pixels of its own colour.
    int background = 0;
    int textColour = 0;
    int area = 0;
    // Both loops stop at the image edge as well as the row edge, so pixel() is not asked for a
    // point outside, and area counts just the pixels looked at.
    for (int x = row.left(); x <= row.right() && x < image.width(); ++x) {
        for (int y = row.top(); y <= row.bottom() && y < image.height(); ++y) {
            ++area;
            const QRgb pixel = image.pixel(x, y);
            background += pixel == displayColors.value(12).rgb();
            textColour += pixel == displayColors.value(4).rgb();
        }
    }
    // Passes when more than a third of the pixels are background: of 9000 pixels, 3001 are enough
    // and 3000 are not.
    QVERIFY2(background * 3 > area,
             qPrintable(QStringLiteral("%1 of %2, colour %3, pixel %4")
                            .arg(background)
                            .arg(area)
                            .arg(displayColors.value(12).name(QColor::HexArgb),
                                 QColor::fromRgba(image.pixel(row.left() + 2, row.top() + 2))
                                     .name(QColor::HexArgb))));
    // The match is exact, so blended edge pixels do not count; at least 11 solid ones are needed.
    const bool textColourFound = textColour > 10;
    QVERIFY(textColourFound);
    QVERIFY(!morvtest::saveScreenshot(&view, "client/plans", "plan-list").isEmpty());
}

// QTEST_MAIN sets up the application object that the view needs. The class with Q_OBJECT is
// declared in a .cpp, so the moc output must be included after it.
QTEST_MAIN(TestBmPlanName)
#include "tst_bmplanname.moc"
