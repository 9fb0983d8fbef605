// The analog-value window over a real console registry: its form, the console, device, partition
// and zone choice, requests and their repetition, measurements and history changes, opening on
// a zone, closing, copying and pictures of every tab.

#include "client/models/wadc.h"

#include "tests/client/models/adcfixture.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace adcfixture;
using Call = RecordingClientA::Call;

namespace {

// Notes when each analog request went out.
class TimedLink : public RecordingClientA
{
public:
    // The clock starts with the link, so the entries of at are milliseconds since the fixture was
    // built; the tests use just the differences between them.
    TimedLink() { clock.start(); }
    void requestADCHistory(quint8 pku, quint16 zone) override
    {
        // The time is noted before the base class handles the call. Both overrides append to the
        // same list, so history and value requests share one time line.
        at << clock.elapsed();
        RecordingClientA::requestADCHistory(pku, zone);
    }
    void requestADC(quint8 pku, const QSet<quint16> &zones, quint8 kind) override
    {
        at << clock.elapsed();
        RecordingClientA::requestADC(pku, zones, kind);
    }
    // Monotonic where the platform offers it, so a change of the wall clock during a run does not
    // distort the measured gaps.
    QElapsedTimer clock;
    QList<qint64> at;
};

// Texts come in list order, and a box without items gives an empty list, which is what the tests
// expect for a device box without a console.
QStringList itemsOf(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A cell without data turns into an empty string, so an unset cell and one holding an empty text
// compare alike.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->index(row, column).data().toString();
    return texts;
}

// A QSet has no fixed iteration order, so the zones are sorted before they are compared. A zone
// key holds the device address in its high byte and the zone number in its low byte: 0x0503 is
// zone 3 of device 5. Ascending keys therefore go by device first, then by zone.
QList<quint16> sortedZones(const QSet<quint16> &zones)
{
    QList<quint16> list(zones.cbegin(), zones.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// Checks just the form of a time such as 14:07:09, since the moment at which a measurement arrives
// in a test cannot be predicted.
const QRegularExpression clockText(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));

// The window as the main window sets it up, over consoles 1/1 and 2/3, with every model
// checked by a model tester for the whole test.
struct Window
{
    Window()
    {
        if (!rig.loadBoth())
            return;
        // The Сигнал-20П at 5 reported a firmware version of its own.
        rig.pku(keyA)->setDeviceList(205, {{2, 4}, {5, 2}}, {{5, 310}});
        // Both consoles send through the one recording link, so a test can compare everything that
        // was requested. The console number inside each recorded call tells them apart.
        rig.pku(keyA)->client = &link;
        rig.pku(keyB)->client = &link;
        // The registry has to be set before refillConsoles() below, which fills the boxes from it.
        window.setRegistry(rig.registry.get());
        // One step of an interval box lasts 40 ms here, so an interval of 3 repeats after about
        // 120 ms and the repetition tests stay short.
        window.setRepeatUnit(40);
        // The main window forwards every measurement to the window.
        QObject::connect(rig.registry.get(),
                         qOverload<ushort, ushort, uchar>(&ZuvivCPKU::signalUpdateADC), &window,
                         qOverload<ushort, ushort, uchar>(&WADC::slotUpdateADC));
        // The testers are attached before the first refill, so the model changes made by that
        // refill are checked too. In QtTest mode a broken model rule fails the test that is
        // running.
        for (QTableView *table : tables())
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                table->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
        // Comes last, when clients, signal connection and testers are in place. It leaves every
        // tab on the first console, the state from which the tests start.
        window.refillConsoles();
    }

    // Looks for a descendant with both this object name and this type and gives null when there is
    // none. The names passed in must therefore follow the form exactly.
    template <typename T>
    T *child(const char *name) const
    {
        return window.findChild<T *>(QLatin1String(name));
    }
    QComboBox *combo(const char *name) const { return child<QComboBox>(name); }
    QCheckBox *box(const char *name) const { return child<QCheckBox>(name); }
    QTableView *table(const char *name) const { return child<QTableView>(name); }
    QAbstractItemModel *model(const char *tableName) const { return table(tableName)->model(); }
    // In tab order: journal, request log, partition, device. The help tab has no table.
    QList<QTableView *> tables() const
    {
        return {table("tableViewADC"), table("tableViewADC2"), table("tableViewADC3"),
                table("tableViewADC4")};
    }
    // One repetition box for each tab that can send requests, in tab order.
    QList<QCheckBox *> autoBoxes() const
    {
        return {box("cboxUpdateADC1"), box("cboxUpdateADC2"), box("cboxUpdateADC2_2"),
                box("cboxUpdateADC2_3")};
    }

    // Members are destroyed in reverse order, so this order matters: the testers go before the
    // window whose models they watch, and the window goes while the link and the registry still
    // exist.
    Rig rig;
    TimedLink link;
    WADC window;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

} // namespace

// Qt Test runs the slots through the meta-object; a slot whose name ends in _data supplies the
// rows for the slot of the same name without that ending, which then runs once per row. Each test
// builds its own window, so no window state passes between them. The clipboard is shared, which is
// why the copy tests first put a known text there.
class TestWADC : public QObject
{
    Q_OBJECT

private slots:
    void formTexts_data();
    void formTexts();
    void formLayout();
    void helpText();
    void choosingConsoleFillsDevicesAndZones();
    void partitionAndDeviceZones();
    void keyOutsideTheListSendsNothing_data();
    void keyOutsideTheListSendsNothing();
    void leadingNumber_data();
    void leadingNumber();
    void refillReturnsEveryTabToTheFirstConsole();
    void refillClosesWhenTheShownConsoleIsGone();
    void buttonsSendOneRequest_data();
    void buttonsSendOneRequest();
    void autoRequestRepeatsUntilUnchecked_data();
    void autoRequestRepeatsUntilUnchecked();
    void intervalActsFromTheNextRepetition();
    void recheckWithinAnIntervalLeavesOneChain();
    void measurementReachesEveryTabListingTheZone();
    void changedRequestZoneIgnoresTheOldZone();
    void logZoneTextIsReadWhenTheValueArrives();
    void journalFollowsHistoryOnlyWhileCurrent();
    void showADCSwitchesToAnotherConsole();
    void showADCForTheShownZoneOnlyShows();
    void showADCForAnUnknownDeviceLeavesNoCurrentItem();
    void closeEventStopsAndClearsTheLog();
    void removedConsoleLeavesTheJournalEmpty();
    void copyKeys_data();
    void copyKeys();
    void copiesTheJournalRows();
    void copiesNothingOnTheHelpTab();
    void requestLogStopsAtItsLimit();
    void screenshots();
};

// Each row pairs a widget's object name with the text it must show.
void TestWADC::formTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const QString autoText = "автозапрос с интервалом, сек:";
    const QList<QPair<const char *, QString>> rows = {
        {"label_8", "ПКУ:"},
        {"label_7", "ПКП:"},
        {"label_6", "ШС:"},
        {"label_3", "ПКУ:"},
        {"label_4", "ПКП:"},
        {"label_5", "ШС:"},
        {"label_9", "ПКУ:"},
        {"label_10", "Раздел:"},
        {"label_12", "ПКУ:"},
        {"label_13", "ПКП:"},
        {"cboxUpdateADC1", autoText},
        {"cboxUpdateADC2", autoText},
        {"cboxUpdateADC2_2", autoText},
        {"cboxUpdateADC2_3", autoText},
        {"checkBoxAutoScrolADC", "Автопрокрутка"},
        {"btnUpdateADC1", "Запрос АЦП"},
        {"btnUpdateADC2", "Запрос АЦП"},
        {"btnUpdateADC2_2", "Запрос АЦП"},
        {"btnUpdateADC2_3", "Запрос АЦП"},
    };
    // The object name also serves as the row name, so a failure report names the widget directly.
    for (const auto &row : rows)
        QTest::newRow(row.first) << QString(row.first) << row.second;
}

// Works on a bare window without a registry, because these texts belong to the form and not to
// console data.
void TestWADC::formTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    WADC window;
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Reading the text as a property lets one test cover labels, check boxes and buttons without
    // casting to each class.
    QCOMPARE(widget->property("text").toString(), text);
}

// Checks the form before any registry is set: sizes, tab order, ranges and defaults which the
// other tests build on.
void TestWADC::formLayout()
{
    WADC window;
    QCOMPARE(window.objectName(), QString("WADC"));
    QCOMPARE(window.size(), QSize(534, 480));
    QCOMPARE(window.windowTitle(), QString("АЦП"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.count(), 5);
    QCOMPARE(window.currentWidget()->objectName(), QString("tab1"));
    // The tab order is fixed here, and other tests choose tabs by these indexes: 0 journal, 1
    // request log, 2 partition, 3 device, 4 help.
    const QStringList names{"tab1", "tab2", "tab_2", "tab_3", "tab"};
    const QStringList texts{"Журнал АЦП", "АЦП", "АЦП ШС в разделе", "АЦП ШС в ПКП", "Справка"};
    for (int i = 0; i < window.count(); ++i) {
        QCOMPARE(window.widget(i)->objectName(), names.at(i));
        QCOMPARE(window.tabText(i), texts.at(i));
    }
    const auto combos = window.findChildren<QComboBox *>();
    // Console, device and zone on the first two tabs, console and partition on the third, console
    // and device on the fourth: 3 + 3 + 2 + 2 = 10.
    QCOMPARE(combos.size(), 10);
    for (const QComboBox *combo : combos)
        QCOMPARE(combo->maxVisibleItems(), 20);
    const auto spins = window.findChildren<QSpinBox *>();
    QCOMPARE(spins.size(), 4);
    for (const QSpinBox *spin : spins) {
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 10);
        QCOMPARE(spin->value(), 1);
        // The alignment is a set of flags, so just the horizontal bit is tested and any vertical
        // flag may be set beside it.
        QVERIFY(spin->alignment() & Qt::AlignRight);
    }
    const auto tables = window.findChildren<QTableView *>();
    QCOMPARE(tables.size(), 4);
    for (const QTableView *table : tables) {
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->verticalHeader()->defaultSectionSize(), 21);
        // The journal has other columns, with date and time apart and no zone, so the widths below
        // apply to the remaining three tables: time, zone, value and its text.
        if (table->objectName() == "tableViewADC")
            continue;
        QCOMPARE(table->columnWidth(0), 80);
        QCOMPARE(table->columnWidth(1), 200);
        QCOMPARE(table->columnWidth(2), 50);
        QCOMPARE(table->columnWidth(3), 90);
    }
    QVERIFY(window.findChild<QCheckBox *>("checkBoxAutoScrolADC")->isChecked());
    QCOMPARE(window.findChild<QComboBox *>("cboxDeviceADC2")->whatsThis(), QString("Прибор"));
    QCOMPARE(window.findChild<QComboBox *>("cboxShADC2")->whatsThis(), QString("Шлейф"));
    QCOMPARE(window.findChild<QComboBox *>("cboxDeviceADC2_2")->whatsThis(), QString("Прибор"));
    QCOMPARE(window.findChild<QComboBox *>("cboxDeviceADC2_3")->whatsThis(), QString("Прибор"));
    for (const char *name : {"sboxSecADC2", "sboxSecADC2_2", "sboxSecADC2_3"})
        QCOMPARE(window.findChild<QSpinBox *>(name)->whatsThis(),
                 QString("Интервал опроса (секунд)"));
}

void TestWADC::helpText()
{
    WADC window;
    const QTextBrowser *browser = window.findChild<QTextBrowser *>("textBrowser");
    QVERIFY(browser);
    // The plain text puts each block on a line of its own; empty blocks are dropped here so that
    // the comparison covers the wording alone. The block count further down covers the empty ones.
    const QStringList paragraphs =
        browser->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(paragraphs,
             (QStringList{
                 "Значения АЦП, запрошенные на вкладке \"Журнал АЦП\", сохраняются на диск всегда.",
                 "Значения АЦП, запрошенные на других вкладках, сохраняются на диск только в том "
                 "случае, если АЦП превысило предыдущее значение на величину, заданную в "
                 "конфигураторе в параметре \"Записывать статистику АЦП при отклонении\".",
                 "При запросе АЦП на графическом плане можно не закрывать данное окно. В этом "
                 "случае, источник АЦП и значение АЦП обновляются в окне автоматически.",
                 "Колесо прокрутки мыши работает во всех графических элементах выбора. Например, "
                 "колесом мыши можно прокручивать выбор шлейфа сигнализации \"ШС\"."}));
    // Four paragraphs with empty ones between them.
    QCOMPARE(browser->document()->blockCount(), 7);
    // Looks for the font name in the generated HTML, so the test does not depend on that font
    // being installed.
    QVERIFY(browser->toHtml().contains("Droid Sans"));
}

// Follows the chain console, device, zone from the state after the first refill, then changes a
// console and expects the lower boxes and the zone keys to follow.
void TestWADC::choosingConsoleFillsDevicesAndZones()
{
    Window w;
    QCOMPARE(itemsOf(w.combo("cboxPkuADC1")), (QStringList{"1/1 Склад", "2/3 Офис"}));
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"})
        QCOMPARE(w.combo(name)->currentIndex(), 0);
    // The console is checked through the accessors as well as the box indexes, since each tab
    // holds a choice of its own.
    QCOMPARE(w.window.journalConsole(), keyA);
    QCOMPARE(w.window.requestConsole(), keyA);
    QCOMPARE(w.window.partitionConsole(), keyA);
    QCOMPARE(w.window.deviceConsole(), keyA);
    for (const char *name : {"cboxDeviceADC1", "cboxDeviceADC2", "cboxDeviceADC2_3"}) {
        QCOMPARE(itemsOf(w.combo(name)), (QStringList{"2 Прибор 2", "5 Прибор 5"}));
        QCOMPARE(w.combo(name)->currentIndex(), 0);
    }
    for (const char *name : {"cboxShADC1", "cboxShADC2"}) {
        // An item is the number, a space and the name. Zone 3 has no name, so its text ends with
        // the space.
        QCOMPARE(itemsOf(w.combo(name)), (QStringList{"1 Вход", "2 Окно", "3 "}));
        QCOMPARE(w.combo(name)->currentIndex(), 0);
    }
    // Device 2 in the high byte and zone 1 in the low byte, taken from the items "2 Прибор 2" and
    // "1 Вход".
    QCOMPARE(w.window.journalZone(), ushort(0x0201));
    QCOMPARE(sortedZones(w.window.requestZoneSet()), QList<quint16>{0x0201});
    // Partitions by their numbers, not by their texts.
    QCOMPARE(itemsOf(w.combo("cboxDeviceADC2_2")),
             (QStringList{"Все разделы", "2 Коридор", "10 Склад", "11 Офис"}));
    QCOMPARE(w.combo("cboxDeviceADC2_2")->currentIndex(), 0);

    // Another console runs down the chain on its own.
    w.combo("cboxPkuADC1")->setCurrentIndex(1);
    // Changing the index emits the signal synchronously, so the devices, zones and key can be
    // checked at once, without running the event loop.
    QCOMPARE(w.window.journalConsole(), keyB);
    QCOMPARE(itemsOf(w.combo("cboxDeviceADC1")), QStringList{"3 С2000-2"});
    QCOMPARE(itemsOf(w.combo("cboxShADC1")), (QStringList{"1 Дверь", "4 Тамбур"}));
    QCOMPARE(w.combo("cboxShADC1")->currentText(), QString("1 Дверь"));
    QCOMPARE(w.window.journalZone(), ushort(0x0301));
    // The other tabs keep their console.
    QCOMPARE(w.window.requestConsole(), keyA);
    // Here the second tab moves by itself to the same console, and its zone set must follow from
    // its own boxes, not from those of the journal.
    w.combo("cboxPkuADC2")->setCurrentIndex(1);
    QCOMPARE(sortedZones(w.window.requestZoneSet()), QList<quint16>{0x0301});
    w.combo("cboxShADC2")->setCurrentIndex(1);
    // The second item is "4 Тамбур", so the key ends in 04. It comes from the number in the item,
    // not from the item's position.
    QCOMPARE(sortedZones(w.window.requestZoneSet()), QList<quint16>{0x0304});
}

// Checks that the zone sets and the table rows of the partition and device tabs change together
// with the boxes.
void TestWADC::partitionAndDeviceZones()
{
    Window w;
    const QAbstractItemModel *parts = w.model("tableViewADC3");
    // All partitions: every zone of a configured partition, by zone key.
    QCOMPARE(sortedZones(w.window.partitionZoneSet()),
             (QList<quint16>{0x0201, 0x0202, 0x0203, 0x0501, 0x0503}));
    QCOMPARE(parts->rowCount(), 5);
    // Before any measurement just the zone column is filled, as device/zone and name; time, value
    // and its text stay empty.
    QCOMPARE(rowTexts(parts, 0), (QStringList{"", "2/1 Вход", "", ""}));
    QCOMPARE(rowTexts(parts, 2), (QStringList{"", "2/3 ", "", ""}));
    QCOMPARE(rowTexts(parts, 4), (QStringList{"", "5/3 Касса", "", ""}));

    w.combo("cboxDeviceADC2_2")->setCurrentIndex(2); // "10 Склад"
    // Partition 10 reaches across devices: it holds zone 1 of device 2 and zone 1 of device 5. The
    // item's position, 2, plays no part in the choice.
    QCOMPARE(sortedZones(w.window.partitionZoneSet()), (QList<quint16>{0x0201, 0x0501}));
    QCOMPARE(parts->rowCount(), 2);
    QCOMPARE(rowTexts(parts, 1), (QStringList{"", "5/1 Склад", "", ""}));

    const QAbstractItemModel *device = w.model("tableViewADC4");
    // The device tab still shows the three zones of the first device, so the partition choice made
    // above did not touch it.
    QCOMPARE(sortedZones(w.window.deviceZoneSet()), (QList<quint16>{0x0201, 0x0202, 0x0203}));
    QCOMPARE(rowTexts(device, 1), (QStringList{"", "2/2 Окно", "", ""}));
    w.combo("cboxDeviceADC2_3")->setCurrentIndex(1);
    QCOMPARE(sortedZones(w.window.deviceZoneSet()), (QList<quint16>{0x0501, 0x0503}));
    QCOMPARE(device->rowCount(), 2);

    // A partition tab on console 2/3: its one partition.
    w.combo("cboxPkuADC2_2")->setCurrentIndex(1);
    // The partition list is rebuilt for the new console, with the item for all partitions again in
    // front.
    QCOMPARE(itemsOf(w.combo("cboxDeviceADC2_2")), (QStringList{"Все разделы", "7 Вход"}));
    QCOMPARE(sortedZones(w.window.partitionZoneSet()), (QList<quint16>{0x0301, 0x0304}));
}

// Each row names one tab's console box, button and repetition box, and what its device box still
// holds without a console. The partition tab keeps its item for all partitions; the other device
// boxes become empty.
void TestWADC::keyOutsideTheListSendsNothing_data()
{
    QTest::addColumn<QString>("console");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("autoBox");
    QTest::addColumn<QStringList>("devices");
    QTest::newRow("journal") << "cboxPkuADC1"
                             << "btnUpdateADC1"
                             << "cboxUpdateADC1" << QStringList{};
    QTest::newRow("request") << "cboxPkuADC2"
                             << "btnUpdateADC2"
                             << "cboxUpdateADC2" << QStringList{};
    QTest::newRow("partition") << "cboxPkuADC2_2"
                               << "btnUpdateADC2_2"
                               << "cboxUpdateADC2_2" << QStringList{"Все разделы"};
    QTest::newRow("device") << "cboxPkuADC2_3"
                            << "btnUpdateADC2_3"
                            << "cboxUpdateADC2_3" << QStringList{};
}

void TestWADC::keyOutsideTheListSendsNothing()
{
    QFETCH(QString, console);
    QFETCH(QString, button);
    QFETCH(QString, autoBox);
    QFETCH(QStringList, devices);
    Window w;
    // Index -1 means no current item, so the tab has no console to send to.
    w.combo(console.toLatin1())->setCurrentIndex(-1);
    // Reads the console from the accessor of the tab under test, chosen by the name of its console
    // box.
    const ushort key = console == "cboxPkuADC1"     ? w.window.journalConsole()
                       : console == "cboxPkuADC2"   ? w.window.requestConsole()
                       : console == "cboxPkuADC2_2" ? w.window.partitionConsole()
                                                    : w.window.deviceConsole();
    // A tab without a console reports 0xFFFF, not 0.
    QCOMPARE(key, ushort(0xFFFF));
    // The device box differs from the console box in one part of its name: cboxPkuADC2_2 becomes
    // cboxDeviceADC2_2. The replacement works on a copy because replace() changes its string.
    const QString deviceBox = QString(console).replace("Pku", "Device");
    QCOMPARE(itemsOf(w.combo(deviceBox.toLatin1())), devices);
    w.child<QPushButton>(button.toLatin1())->click();
    w.box(autoBox.toLatin1())->setChecked(true);
    // A request could come from the click, from checking the box or from a later repetition. With
    // the interval at 1, the 100 ms wait leaves room for two repetitions of 40 ms.
    QTest::qWait(100);
    QCOMPARE(w.link.calls, QList<Call>{});
}

// The number must fit into 16 bits and end at a space or at the end of the text; everything else
// gives 0. So 0 is also the answer for "no number" and cannot be told apart from a written zero.
void TestWADC::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("number and text") << "12 abc" << 12;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no number") << "abc" << 0;
    // 70000 is above 65535, the largest 16-bit value. The result is 0 and not the wrapped 4464.
    QTest::newRow("too large") << "70000" << 0;
    QTest::newRow("largest") << "65535 x" << 65535;
    QTest::newRow("leading spaces") << "   7   Вход" << 7;
    // Without a space after the digits the 7 does not count, while "   7   Вход" above gives 7.
    QTest::newRow("number glued to text") << "7Вход" << 0;
    QTest::newRow("negative") << "-3 x" << 0;
}

void TestWADC::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    // The result is widened to int so that it has the same type as the data column.
    QCOMPARE(int(WADC::leadingNumber(text)), number);
}

// Moves every tab to the second console and starts all repetitions first, so that each return to
// the initial state is a visible change.
void TestWADC::refillReturnsEveryTabToTheFirstConsole()
{
    Window w;
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"})
        w.combo(name)->setCurrentIndex(1);
    for (QCheckBox *box : w.autoBoxes())
        box->setChecked(true);
    // Confirms that the move took effect; otherwise the checks after the refill could pass without
    // testing anything.
    QCOMPARE(w.window.deviceConsole(), keyB);

    w.window.refillConsoles();
    for (QCheckBox *box : w.autoBoxes())
        QVERIFY(!box->isChecked());
    QCOMPARE(w.window.journalConsole(), keyA);
    QCOMPARE(w.window.requestConsole(), keyA);
    QCOMPARE(w.window.partitionConsole(), keyA);
    QCOMPARE(w.window.deviceConsole(), keyA);
    QCOMPARE(w.window.journalZone(), ushort(0x0201));
    QCOMPARE(sortedZones(w.window.requestZoneSet()), QList<quint16>{0x0201});
    QCOMPARE(w.combo("cboxDeviceADC2_2")->currentText(), QString("Все разделы"));
    QCOMPARE(sortedZones(w.window.deviceZoneSet()), (QList<quint16>{0x0201, 0x0202, 0x0203}));
    // No repetition is left running.
    const qsizetype sent = w.link.calls.size();
    // Five repeat units of 40 ms, so a repetition still running at interval 1 would add calls in
    // this time.
    QTest::qWait(200);
    QCOMPARE(w.link.calls.size(), sent);
}

// A refill keeps the window open while the console it was opened on is still registered, and
// closes it once that console has been removed.
void TestWADC::refillClosesWhenTheShownConsoleIsGone()
{
    Window w;
    // Opening on the second console makes it the shown one, so the refill has a console to look
    // for other than the first.
    w.window.showADC(keyB, 0x0301);
    QVERIFY(w.window.isVisible());
    w.window.refillConsoles();
    QVERIFY(w.window.isVisible()); // still registered
    // The window stays open, yet the refill has moved its boxes back to the first console.
    QCOMPARE(w.window.journalConsole(), keyA);

    // The preceding refill moved the window to the first console, so it is opened on the second
    // again before that one is removed.
    w.window.showADC(keyB, 0x0301);
    w.rig.registry->removePKU(keyB);
    w.window.refillConsoles();
    QVERIFY(!w.window.isVisible());
    // The lists are refilled even though the window closes, so it is ready for the remaining
    // console when it opens again.
    QCOMPARE(itemsOf(w.combo("cboxPkuADC2")), QStringList{"1/1 Склад"});
    QCOMPARE(w.window.requestConsole(), keyA);
}

// A recorded call holds the method, the console number, the plain number arguments and the zones.
// For a history request the number is the zone; for a value request it is the kind, 0, and the
// zones follow separately.
void TestWADC::buttonsSendOneRequest_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Call>("call");
    QTest::newRow("history") << "btnUpdateADC1" << Call{"requestADCHistory", 1, {0x0201}, {}, {}};
    QTest::newRow("request zone") << "btnUpdateADC2" << Call{"requestADC", 1, {0}, {0x0201}, {}};
    QTest::newRow("partition zones")
        << "btnUpdateADC2_2"
        << Call{"requestADC", 1, {0}, {0x0201, 0x0202, 0x0203, 0x0501, 0x0503}, {}};
    QTest::newRow("device zones") << "btnUpdateADC2_3"
                                  << Call{"requestADC", 1, {0}, {0x0201, 0x0202, 0x0203}, {}};
}

void TestWADC::buttonsSendOneRequest()
{
    QFETCH(QString, button);
    QFETCH(Call, call);
    Window w;
    // Filling the boxes and choosing the first items must not send anything; a request needs a
    // button or a repetition box.
    QCOMPARE(w.link.calls, QList<Call>{});
    QTest::mouseClick(w.child<QPushButton>(button.toLatin1()), Qt::LeftButton);
    // Comparing the whole list also proves that one click sends exactly one request, even for a
    // tab with several zones.
    QCOMPARE(w.link.calls, QList<Call>{call});
}

void TestWADC::autoRequestRepeatsUntilUnchecked_data()
{
    QTest::addColumn<QString>("autoBox");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<Call>("call");
    QTest::newRow("history") << "cboxUpdateADC1"
                             << "sboxSecADC1" << Call{"requestADCHistory", 1, {0x0201}, {}, {}};
    QTest::newRow("request zone") << "cboxUpdateADC2"
                                  << "sboxSecADC2" << Call{"requestADC", 1, {0}, {0x0201}, {}};
    QTest::newRow("partition zones")
        << "cboxUpdateADC2_2"
        << "sboxSecADC2_2"
        << Call{"requestADC", 1, {0}, {0x0201, 0x0202, 0x0203, 0x0501, 0x0503}, {}};
    QTest::newRow("device zones") << "cboxUpdateADC2_3"
                                  << "sboxSecADC2_3"
                                  << Call{"requestADC", 1, {0}, {0x0201, 0x0202, 0x0203}, {}};
}

void TestWADC::autoRequestRepeatsUntilUnchecked()
{
    QFETCH(QString, autoBox);
    QFETCH(QString, interval);
    QFETCH(Call, call);
    Window w;
    // Read back from the window, so the time limits below follow the fixture if its unit changes.
    const int unit = w.window.repeatUnit();
    // An interval of 3 gives 3 * 40 = 120 ms between requests; the check below accepts a gap from
    // 90 ms, three quarters of that.
    w.child<QSpinBox>(interval.toLatin1())->setValue(3);
    w.box(autoBox.toLatin1())->setChecked(true);
    QCOMPARE(w.link.calls, QList<Call>{call}); // at once
    // Four calls are the immediate one and three repetitions, about 360 ms in all. The ten seconds
    // are just an upper limit for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(w.link.calls.size() >= 4, 10000);
    w.box(autoBox.toLatin1())->setChecked(false);
    const qsizetype sent = w.link.calls.size();
    // The const view keeps the range loop from detaching the list.
    for (const Call &c : std::as_const(w.link.calls))
        QCOMPARE(c, call);
    // Timers may fire a little early, and on a loaded machine one late makes the next look early.
    for (qsizetype i = 1; i < w.link.at.size(); ++i)
        QVERIFY2(w.link.at.at(i) - w.link.at.at(i - 1) >= 3 * unit * 3 / 4,
                 qPrintable(QString::number(w.link.at.at(i) - w.link.at.at(i - 1))));
    // 320 ms is more than two intervals of 120 ms, so a timer that survived the unchecking would
    // show up as another call.
    QTest::qWait(8 * unit);
    QCOMPARE(w.link.calls.size(), sent);
}

// Changing the interval does not restart a wait that has already begun; the new value counts from
// the following repetition.
void TestWADC::intervalActsFromTheNextRepetition()
{
    Window w;
    const int unit = w.window.repeatUnit();
    QSpinBox *spin = w.child<QSpinBox>("sboxSecADC2");
    spin->setValue(1);
    w.box("cboxUpdateADC2")->setChecked(true);
    // The first wait has already started with interval 1 when the box changes to 10.
    spin->setValue(10);
    QTRY_VERIFY_WITH_TIMEOUT(w.link.at.size() >= 3, 10000);
    w.box("cboxUpdateADC2")->setChecked(false);
    // The first gap still belongs to interval 1, about 40 ms. It must be at least 30 ms and below
    // 300 ms, which is three quarters of the ten-unit interval.
    const qint64 first = w.link.at.at(1) - w.link.at.at(0);
    const qint64 second = w.link.at.at(2) - w.link.at.at(1);
    QVERIFY2(first >= unit * 3 / 4 && first < 10 * unit * 3 / 4,
             qPrintable(QString::number(first)));
    // The second gap uses the new interval, 10 * 40 = 400 ms, so it must reach at least 300 ms.
    QVERIFY2(second >= 10 * unit * 3 / 4, qPrintable(QString::number(second)));
}

// Intervals are checked with a quarter's slack: a loaded machine delivers a timer late and the
// next one seemingly early, while a second chain or a wrong interval is off by far more.
void TestWADC::recheckWithinAnIntervalLeavesOneChain()
{
    Window w;
    const int unit = w.window.repeatUnit();
    // Five units make 200 ms, long enough for the box to be checked, unchecked and checked again
    // well within one interval.
    w.child<QSpinBox>("sboxSecADC2")->setValue(5);
    QCheckBox *box = w.box("cboxUpdateADC2");
    box->setChecked(true);
    box->setChecked(false);
    box->setChecked(true);
    // Each checking sends at once and the unchecking sends nothing, which makes two. These two lie
    // almost together, so the gap check below starts with the third request.
    QCOMPARE(w.link.calls.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(w.link.at.size() >= 5, 10000);
    box->setChecked(false);
    // Two chains would send twice within each interval.
    for (qsizetype i = 2; i < w.link.at.size(); ++i)
        QVERIFY2(w.link.at.at(i) - w.link.at.at(i - 1) >= 5 * unit * 3 / 4,
                 qPrintable(QString::number(w.link.at.at(i) - w.link.at.at(i - 1))));
}

// A measurement goes from the registry signal through the connection made in the fixture to
// slotUpdateADC(), and from there to each tab whose zones include it.
void TestWADC::measurementReachesEveryTabListingTheZone()
{
    Window w;
    const QAbstractItemModel *log = w.model("tableViewADC2");
    const QAbstractItemModel *parts = w.model("tableViewADC3");
    const QAbstractItemModel *device = w.model("tableViewADC4");
    QSignalSpy partChanges(parts, &QAbstractItemModel::dataChanged);

    w.rig.measure(keyA, 0x0201, 100);
    QCOMPARE(log->rowCount(), 1);
    const QStringList row = rowTexts(log, 0);
    QVERIFY(clockText.match(row.at(0)).hasMatch());
    // The log names the zone as its box does, "1 Вход", while the partition and device tables put
    // the device in front, "2/1 Вход".
    QCOMPARE(row.mid(1), (QStringList{"1 Вход", "100", "1.8 кОм"}));
    // One measurement must give one change signal that covers the whole row, columns 0 to 3, and
    // not one signal per cell.
    QCOMPARE(partChanges.size(), 1);
    QCOMPARE(partChanges.at(0).at(0).value<QModelIndex>(), parts->index(0, 0));
    QCOMPARE(partChanges.at(0).at(1).value<QModelIndex>(), parts->index(0, 3));
    QCOMPARE(rowTexts(parts, 0).mid(1), (QStringList{"2/1 Вход", "100", "1.8 кОм"}));
    QCOMPARE(rowTexts(parts, 0).at(0), row.at(0));
    QCOMPARE(rowTexts(device, 0).mid(1), (QStringList{"2/1 Вход", "100", "1.8 кОм"}));

    // The Сигнал-20П's texts follow the version it reported, not the configured one.
    w.rig.measure(keyA, 0x0501, 100);
    // The same value, 100, reads 1.8 кОм on device 2 and 1.3 кОм here, so the text depends on the
    // device and not on the value alone.
    QCOMPARE(rowTexts(parts, 3).mid(1), (QStringList{"5/1 Склад", "100", "1.3 кОм"}));
    // The log takes just the zone chosen on its tab, which is still 2/1.
    QCOMPARE(log->rowCount(), 1);

    // The same zone of another console reaches no tab.
    w.rig.measure(keyB, 0x0201, 50);
    QCOMPARE(log->rowCount(), 1);
    // One change came from zone 2/1 and one from 5/1; the other console added none, although its
    // zone key was the same.
    QCOMPARE(partChanges.size(), 2);
}

void TestWADC::changedRequestZoneIgnoresTheOldZone()
{
    Window w;
    const QAbstractItemModel *log = w.model("tableViewADC2");
    // The second item is zone 2, so the tab now waits for 0x0202 and a late answer for 0x0201 must
    // be dropped.
    w.combo("cboxShADC2")->setCurrentIndex(1);
    w.rig.measure(keyA, 0x0201, 100);
    QCOMPARE(log->rowCount(), 0);
    w.rig.measure(keyA, 0x0202, 0);
    QCOMPARE(log->rowCount(), 1);
    // A value of 0 is a real measurement: it adds a row with the text "Обрыв" and is not treated
    // as missing.
    QCOMPARE(rowTexts(log, 0).mid(1), (QStringList{"2 Окно", "0", "Обрыв"}));
}

void TestWADC::logZoneTextIsReadWhenTheValueArrives()
{
    Window w;
    const QAbstractItemModel *log = w.model("tableViewADC2");
    w.rig.measure(keyA, 0x0201, 100);
    // Renaming the item leaves the current index as it is, so the zone stays chosen and just its
    // text differs for the next value.
    w.combo("cboxShADC2")->setItemText(0, "1 Вход (главный)");
    w.rig.measure(keyA, 0x0201, 101);
    QCOMPARE(log->rowCount(), 2);
    // The earlier row keeps the text it was given on arrival; a later change of the box does not
    // rewrite the log.
    QCOMPARE(log->index(0, 1).data().toString(), QString("1 Вход"));
    QCOMPARE(log->index(1, 1).data().toString(), QString("1 Вход (главный)"));
}

void TestWADC::journalFollowsHistoryOnlyWhileCurrent()
{
    Window w;
    const QAbstractItemModel *journal = w.model("tableViewADC");
    QCOMPARE(journal->rowCount(), 0);
    w.window.showADC(keyA, 0x0201);
    // The arguments of packed() are day, hour, minute and second; the first sample shows as 05 мар
    // 2026, 14:07:09.
    w.rig.appendHistory(
        keyA, 0x0201,
        {{100, packed(5, 14, 7, 9)}, {101, packed(5, 14, 8, 9)}, {102, packed(5, 14, 9, 9)}});
    QCOMPARE(journal->rowCount(), 3);

    // With another tab in front, history that arrives for the journal's zone adds no rows.
    w.window.setCurrentIndex(1);
    w.rig.appendHistory(keyA, 0x0201, {{103, packed(5, 15, 0, 0)}, {104, packed(5, 15, 1, 0)}});
    QCOMPARE(journal->rowCount(), 3);
    w.window.setCurrentIndex(0);
    // Returning to the journal does not by itself fetch what was missed; the row count stays at 3.
    QCOMPARE(journal->rowCount(), 3);
    // Another zone's history changes nothing.
    w.rig.appendHistory(keyA, 0x0202, {{7, packed(5, 15, 2, 0)}});
    QCOMPARE(journal->rowCount(), 3);
    w.rig.appendHistory(keyA, 0x0201, {{105, packed(5, 15, 2, 0)}});
    // The next change of the shown zone also brings in the two samples missed before: 3 + 2 + 1 =
    // 6 rows.
    QCOMPARE(journal->rowCount(), 6);
    QCOMPARE(rowTexts(journal, 5), (QStringList{"05 мар 2026", "15:02:00", "105", "1.7 кОм"}));

    // Emptied and fetched again with fewer samples.
    QSignalSpy resets(journal, &QAbstractItemModel::modelReset);
    w.rig.serverLostHistory(keyA, 0x0201);
    // When the history is lost the journal empties at once and does not keep old rows beside the
    // new ones.
    QCOMPARE(journal->rowCount(), 0);
    w.rig.appendHistory(keyA, 0x0201, {{90, packed(6, 1, 0, 0)}, {91, packed(6, 1, 1, 0)}});
    QCOMPARE(journal->rowCount(), 2);
    // The emptying and the refilling together cause a single model reset.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(journal->index(1, 2).data().toString(), QString("91"));
}

// Opening on a zone moves the console on all four tabs, chooses the zone on the first two, stops
// every repetition and brings the journal to the front.
void TestWADC::showADCSwitchesToAnotherConsole()
{
    Window w;
    for (QCheckBox *box : w.autoBoxes())
        box->setChecked(true);
    // Starts from the device tab, so that the change to the journal tab can be seen.
    w.window.setCurrentIndex(3);
    w.window.showADC(keyB, 0x0304);
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"})
        QCOMPARE(w.combo(name)->currentIndex(), 1);
    QCOMPARE(w.window.journalConsole(), keyB);
    QCOMPARE(w.window.requestConsole(), keyB);
    QCOMPARE(w.window.partitionConsole(), keyB);
    QCOMPARE(w.window.deviceConsole(), keyB);
    QCOMPARE(w.combo("cboxDeviceADC1")->currentText(), QString("3 С2000-2"));
    QCOMPARE(w.combo("cboxDeviceADC2")->currentText(), QString("3 С2000-2"));
    // Zone 4 is the second item of its box, so it has to be found by its number and not by its
    // position.
    QCOMPARE(w.combo("cboxShADC1")->currentText(), QString("4 Тамбур"));
    QCOMPARE(w.combo("cboxShADC2")->currentText(), QString("4 Тамбур"));
    QCOMPARE(w.window.journalZone(), ushort(0x0304));
    QCOMPARE(sortedZones(w.window.requestZoneSet()), QList<quint16>{0x0304});
    for (QCheckBox *box : w.autoBoxes())
        QVERIFY(!box->isChecked());
    QCOMPARE(w.window.currentWidget()->objectName(), QString("tab1"));
    QVERIFY(w.window.isVisible());

    // A second device on the same console: only the device and zone move.
    w.window.showADC(keyA, 0x0503);
    // The previous call left the window on console 2/3, so console, device and zone all move here.
    QCOMPARE(w.window.journalConsole(), keyA);
    QCOMPARE(w.combo("cboxDeviceADC1")->currentText(), QString("5 Прибор 5"));
    QCOMPARE(w.combo("cboxShADC1")->currentText(), QString("3 Касса"));
    QCOMPARE(w.window.journalZone(), ushort(0x0503));
}

// Opening on the zone already shown must not rebuild anything, but it still stops the repetitions,
// shows the window and returns to the journal tab.
void TestWADC::showADCForTheShownZoneOnlyShows()
{
    Window w;
    w.window.showADC(keyA, 0x0202);
    QCOMPARE(w.window.journalZone(), ushort(0x0202));
    for (QCheckBox *box : w.autoBoxes())
        box->setChecked(true);
    w.window.setCurrentIndex(2);
    // Hidden and on another tab, so that the second call has something left to do.
    w.window.hide();
    // The spies are created after the first showADC(), so they count just what the second call
    // causes.
    QSignalSpy resets(w.model("tableViewADC"), &QAbstractItemModel::modelReset);
    QSignalSpy zoneChoices(w.combo("cboxShADC1"), &QComboBox::currentIndexChanged);
    QSignalSpy consoleChoices(w.combo("cboxPkuADC1"), &QComboBox::currentIndexChanged);
    w.window.showADC(keyA, 0x0202);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(zoneChoices.size(), 0);
    QCOMPARE(consoleChoices.size(), 0);
    // The repetitions stop even though the zone did not change.
    for (QCheckBox *box : w.autoBoxes())
        QVERIFY(!box->isChecked());
    QCOMPARE(w.window.currentWidget()->objectName(), QString("tab1"));
    QVERIFY(w.window.isVisible());
}

void TestWADC::showADCForAnUnknownDeviceLeavesNoCurrentItem()
{
    Window w;
    // Key 0x0901 is zone 1 of device 9, which the console does not list. The boxes then hold no
    // choice at all, so no other device appears in its place.
    w.window.showADC(keyA, 0x0901);
    QCOMPARE(w.combo("cboxDeviceADC1")->currentIndex(), -1);
    QCOMPARE(w.combo("cboxDeviceADC2")->currentIndex(), -1);
    QCOMPARE(w.combo("cboxShADC1")->currentIndex(), -1);
    QCOMPARE(w.combo("cboxShADC2")->currentIndex(), -1);
    QVERIFY(w.window.isVisible());
    // A zone the device does not have leaves the zone boxes without a current item.
    w.window.showADC(keyA, 0x0207);
    // Key 0x0207 names a known device with an unknown zone: the device is chosen, and just the
    // zone is left open.
    QCOMPARE(w.combo("cboxDeviceADC1")->currentText(), QString("2 Прибор 2"));
    QCOMPARE(w.combo("cboxShADC1")->currentIndex(), -1);
}

// Closing stops the repetitions, empties the request log and cuts the window off from the
// registry, while the other tables keep their rows.
void TestWADC::closeEventStopsAndClearsTheLog()
{
    Window w;
    w.window.showADC(keyA, 0x0201);
    w.rig.appendHistory(keyA, 0x0201, {{100, packed(5, 14, 7, 9)}});
    w.rig.measure(keyA, 0x0201, 100);
    // Checking the boxes also sends requests at once, so the call count is taken later, after the
    // window has closed.
    for (QCheckBox *box : w.autoBoxes())
        box->setChecked(true);
    QCOMPARE(w.model("tableViewADC2")->rowCount(), 1);

    QVERIFY(w.window.close());
    QVERIFY(!w.window.isVisible());
    for (QCheckBox *box : w.autoBoxes())
        QVERIFY(!box->isChecked());
    QCOMPARE(w.model("tableViewADC2")->rowCount(), 0);
    // The journal and the partition and device tables keep what they showed, including the last
    // value, 100.
    QCOMPARE(w.model("tableViewADC")->rowCount(), 1);
    QCOMPARE(w.model("tableViewADC3")->rowCount(), 5);
    QCOMPARE(w.model("tableViewADC3")->index(0, 2).data().toString(), QString("100"));
    QCOMPARE(w.model("tableViewADC4")->rowCount(), 3);

    // The registry no longer reaches the window: neither history changes ...
    w.rig.appendHistory(keyA, 0x0201, {{101, packed(5, 14, 8, 9)}});
    QCOMPARE(w.model("tableViewADC")->rowCount(), 1);
    // ... nor measurements, which the main window keeps forwarding while it is hidden.
    w.rig.measure(keyA, 0x0201, 60);
    QCOMPARE(w.model("tableViewADC2")->rowCount(), 0);
    w.window.slotUpdateADC(keyA, 0x0201, 60);
    // A direct call of the slot still works while the window is hidden, so closing cuts the signal
    // connection and does not disable the slot.
    QCOMPARE(w.model("tableViewADC2")->rowCount(), 1);
    QCOMPARE(w.model("tableViewADC3")->index(0, 2).data().toString(), QString("60"));

    const qsizetype sent = w.link.calls.size();
    // Four units at interval 1 would allow several more requests if a repetition had survived the
    // closing.
    QTest::qWait(4 * w.window.repeatUnit());
    QCOMPARE(w.link.calls.size(), sent);
}

// Removes the shown console without a refill, so the boxes still list it while the registry no
// longer has it.
void TestWADC::removedConsoleLeavesTheJournalEmpty()
{
    Window w;
    w.window.showADC(keyA, 0x0201);
    w.rig.appendHistory(keyA, 0x0201, {{100, packed(5, 14, 7, 9)}, {101, packed(5, 14, 8, 9)}});
    QCOMPARE(w.model("tableViewADC")->rowCount(), 2);
    w.rig.registry->removePKU(keyA);
    // Waits with the event loop running, so the test does not require the journal to empty within
    // removePKU() itself.
    QTRY_COMPARE(w.model("tableViewADC")->rowCount(), 0);
    for (const char *name :
         {"btnUpdateADC1", "btnUpdateADC2", "btnUpdateADC2_2", "btnUpdateADC2_3"})
        w.child<QPushButton>(name)->click();
    // Neither the clicks nor anything before them may have sent a request for the removed console.
    QCOMPARE(w.link.calls, QList<Call>{});
    // The overload without a value must also cope with a console that is no longer registered.
    w.window.slotUpdateADC(keyA, 0x0201);
    QCOMPARE(w.model("tableViewADC")->rowCount(), 0);
}

// Ctrl+C copies with exactly that modifier, so an added Shift prevents it. The Copy key copies
// whatever modifiers are held in these rows.
void TestWADC::copyKeys_data()
{
    QTest::addColumn<bool>("onTable");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("copies");
    QTest::newRow("Ctrl+C in the table")
        << true << int(Qt::Key_C) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+C on the window")
        << false << int(Qt::Key_C) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Shift+C in the table")
        << true << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Shift+C on the window")
        << false << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("C alone") << false << int(Qt::Key_C) << int(Qt::NoModifier) << false;
    QTest::newRow("Copy key") << true << int(Qt::Key_Copy) << int(Qt::NoModifier) << true;
    QTest::newRow("Copy key with Shift and Alt")
        << false << int(Qt::Key_Copy) << int(Qt::ShiftModifier | Qt::AltModifier) << true;
}

// Selects rows out of order, sends the key to the table or to the window, and compares the
// clipboard with the expected rows or with the text placed there before.
void TestWADC::copyKeys()
{
    QFETCH(bool, onTable);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, copies);
    Window w;
    w.window.showADC(keyA, 0x0201);
    w.window.setCurrentIndex(2);
    w.rig.measure(keyA, 0x0201, 100);
    w.rig.measure(keyA, 0x0202, 0);
    w.rig.measure(keyA, 0x0501, 100);
    QTableView *table = w.table("tableViewADC3");
    QAbstractItemModel *parts = table->model();
    // Rows 3, 0 and 1 are zones 5/1, 2/1 and 2/2. The copied text must keep this order of
    // selection, not the order in the table.
    for (int row : {3, 0, 1})
        table->selectionModel()->select(parts->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A known text shows whether a key that must not copy has left the clipboard alone.
    QGuiApplication::clipboard()->setText("before");
    const QString time = parts->index(0, 0).data().toString();
    // QTest's key clicks know no text for the Copy key; the event is sent as the platform would.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    // A Qt item view answers the copy shortcut itself with the text of its current cell. The event
    // is therefore sent both to the table and to the window, and whole rows are expected either
    // way.
    QApplication::sendEvent(onTable ? static_cast<QWidget *>(table) : &w.window, &press);
    // Cells are separated by tabs and each row ends with \r\n, the last one included. The time in
    // front of the first row is added in the comparison below.
    const QString expected = copies ? "\t5/1 Склад\t100\t1.3 кОм\r\n" + time +
                                          "\t2/1 Вход\t100\t1.8 кОм\r\n" + time +
                                          "\t2/2 Окно\t0\tОбрыв\r\n"
                                    : QString("before");
    QCOMPARE(QGuiApplication::clipboard()->text(), copies ? time + expected : expected);
}

void TestWADC::copiesTheJournalRows()
{
    Window w;
    w.window.showADC(keyA, 0x0201);
    // The second sample has the value 0 and falls just after midnight, so the copy covers both the
    // "Обрыв" text and a change of date.
    w.rig.appendHistory(keyA, 0x0201, {{100, packed(5, 14, 7, 9)}, {0, packed(6, 0, 0, 1)}});
    QTableView *table = w.table("tableViewADC");
    table->selectAll();
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("05 мар 2026\t14:07:09\t100\t1.8 кОм\r\n06 мар 2026\t00:00:01\t0\tОбрыв\r\n"));
    // Without a selection the clipboard keeps its text.
    table->clearSelection();
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
}

void TestWADC::copiesNothingOnTheHelpTab()
{
    Window w;
    w.window.showADC(keyA, 0x0201);
    w.rig.measure(keyA, 0x0201, 100);
    // Two tables have selected rows, but neither tab is in front when the key arrives, so nothing
    // may be copied.
    w.table("tableViewADC3")->selectAll();
    w.table("tableViewADC2")->selectAll();
    w.window.setCurrentIndex(4);
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(&w.window, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
}

void TestWADC::requestLogStopsAtItsLimit()
{
    Window w;
    // A limit of 3 lets the test pass it with five values.
    w.window.setLogLimit(3);
    for (uchar value = 1; value <= 5; ++value)
        w.rig.measure(keyA, 0x0201, value);
    const QAbstractItemModel *log = w.model("tableViewADC2");
    // Values 1 to 5 arrive and the oldest rows go first, so 3, 4 and 5 remain, with the newest at
    // the end.
    QCOMPARE(log->rowCount(), 3);
    QCOMPARE(log->index(0, 2).data().toString(), QString("3"));
    QCOMPARE(log->index(2, 2).data().toString(), QString("5"));
}

// Fills every table with varied data, then saves a picture of each tab; it fails just when a
// picture cannot be saved or the window is not exposed.
void TestWADC::screenshots()
{
    Window w;
    w.window.showADC(keyA, 0x0201);
    w.rig.appendHistory(keyA, 0x0201,
                        {{100, packed(5, 14, 7, 9)},
                         {98, packed(5, 14, 8, 9)},
                         {0, packed(5, 14, 9, 9)},
                         {37, packed(5, 14, 10, 9)}});
    for (uchar value : {100, 101, 99})
        w.rig.measure(keyA, 0x0201, value);
    // Of the five partition zones, 2/3 gets no value, so the pictures show a filled row, a "Обрыв"
    // row and an empty one together.
    w.rig.measure(keyA, 0x0202, 0);
    w.rig.measure(keyA, 0x0501, 120);
    w.rig.measure(keyA, 0x0503, 47);
    w.table("tableViewADC3")->selectRow(1);
    // One picture name per tab, in tab order, because the loop uses the same index for both.
    const QStringList names{"journal", "request-log", "partition", "device", "help"};
    for (int i = 0; i < names.size(); ++i) {
        w.window.setCurrentIndex(i);
        // A window that is not yet exposed may not have been drawn, so the picture waits for it.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QVERIFY(!morvtest::saveScreenshot(&w.window, "client/adc", names.at(i)).isEmpty());
    }
}

// Supplies a main() with a QApplication, which widgets need. The include after it brings in the
// meta-object code that a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(TestWADC)
#include "tst_wadc.moc"
