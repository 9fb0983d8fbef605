/*
 * Checks the menu of a plan symbol: which entries planMenuEntries() gives for a unit, its state
 * and the operator's rights, and which request a command sends. RecordingClientA takes the place
 * of the link: a test sets the rights on it, makePlanConsole() builds a console on top, and
 * whatever a command sends is added to the link's calls. initTestCase() loads the dictionaries and
 * then sets the state texts that the expected lines use. Building a menu must send nothing; only
 * running an entry's command may.
 */
#include "client/plans/planmenu.h"
#include "tests/client/plans/colourtables.h"
#include "tests/client/plans/planconsole.h"

#include <QStyle>
#include <QtTest>

namespace {

// These two codes get their texts in initTestCase(), so the expected state lines do not depend on
// the loaded dictionaries.
constexpr quint8 armedCode = 201;
constexpr quint8 alarmCode = 202;

// "-" a separator, "C text" a command, "L text" a describing line, "S text" a state line.
QStringList shown(const QList<PlanMenuEntry> &entries)
{
    QStringList list;
    for (const PlanMenuEntry &entry : entries) {
        switch (entry.kind) {
        case PlanMenuEntry::Separator:
            list << "-";
            break;
        case PlanMenuEntry::Command:
            list << "C " + entry.text;
            break;
        case PlanMenuEntry::Line:
            // Describing lines and state lines have the same kind; only the standard icon tells
            // them apart.
            list << (entry.standardIcon == int(QStyle::SP_MessageBoxInformation) ? "S " : "L ")
                        + entry.text;
            break;
        }
    }
    return list;
}

// The values are bits: 1 for arming, 2 for disarming, and 3 is both.
enum Rights { NoRights = 0, ArmOnly = 1, DisarmOnly = 2, AllRights = 3 };

} // namespace

class TestPlanMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entriesFollowUnitAndRights_data();
    void entriesFollowUnitAndRights();
    void commandsSendTheirRequests_data();
    void commandsSendTheirRequests();
    void iconsOfTheEntries();

private:
    QTemporaryDir folder;
};

void TestPlanMenu::initTestCase()
{
    QVERIFY2(loadColourTables(folder), "the build's dictionaries did not load");
    // The order matters: set after the load, these texts replace whatever the dictionaries hold
    // for the two codes.
    stateDescriptions[armedCode] = QStringLiteral("Взят");
    stateDescriptions[alarmCode] = QStringLiteral("Тревога");
    // Without a text for 0, the dictionaries cannot add a state line to rows whose unit has no
    // state.
    stateDescriptions.remove(0);
    eventNames.remove(0);
}

void TestPlanMenu::entriesFollowUnitAndRights_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("rights");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("consoles");
    QTest::addColumn<bool>("fireTest");
    QTest::addColumn<QStringList>("entries");

    // A zone number holds the device in its high byte and the loop in its low byte, so 0x0301 is
    // shown as 3/1.
    const QStringList zoneLines = {"-", "L Склад (Дверь)", "L Раздел 1, ШС 3/1", "-", "S Взят"};
    QTest::newRow("zone, all rights")
        << 0 << 0x0301 << 0 << int(AllRights) << true << 1 << false
        << QStringList{"C Взять", "C Снять", "-", "C Запросить АЦП"} + zoneLines;
    QTest::newRow("zone, fire test")
        << 0 << 0x0301 << 0 << int(AllRights) << true << 1 << true
        << QStringList{"C Взять", "C Снять", "-", "C Пожарное тестирование",
                       "C Отмена пожарного тестирования", "-", "C Запросить АЦП"}
               + zoneLines;
    // The fire test is switched on and the zone is a fire zone, yet arming alone does not bring
    // the two fire commands.
    QTest::newRow("fire zone the operator may arm but not disarm")
        << 0 << 0x0301 << 0 << int(ArmOnly) << true << 1 << true
        << QStringList{"C Взять", "-", "C Запросить АЦП"} + zoneLines;
    // The analog request stays without any rights. The separator above it stays too, although no
    // command comes before it. The line with the console appears because there are two of them.
    QTest::newRow("zone, no rights, two consoles")
        << 0 << 0x0301 << 0 << int(NoRights) << true << 2 << false
        << QStringList{"-", "C Запросить АЦП", "-", "L Склад (Дверь)", "L Раздел 1, ШС 3/1",
                       "L Пульт №1/2, Пульт склада", "-", "S Взят"};
    // Zone 0x0304 has no name, no text and no partition: the describing line keeps its empty
    // brackets, the partition reads 0, and the last separator has no state line below it.
    QTest::newRow("zone not in the configuration")
        << 0 << 0x0304 << 0 << int(NoRights) << true << 1 << false
        << QStringList{"-", "C Запросить АЦП", "-", "L  ()", "L Раздел 0, ШС 3/4", "-"};
    // With no console at hand there are no commands in spite of full rights, and the lines give
    // only what the numbers tell: 3/1 and console 1/2 without its name.
    QTest::newRow("console the registry lacks, two consoles")
        << 0 << 0x0301 << 0 << int(AllRights) << false << 2 << true
        << QStringList{"-", "L ШС 3/1", "L Пульт №1/2", "-"};
    QTest::newRow("console the registry lacks, alone")
        << 4 << 3 << 0 << int(AllRights) << false << 0 << false
        << QStringList{"-", "L Прибор 3", "-"};

    // The note set in the test has two lines, and only its first is expected as a state line.
    const QStringList partLines = {"-", "L Раздел 1, (Склад)", "-", "S Тревога",
                                   "S Ключ у охраны"};
    QTest::newRow("partition with a fire zone, fire test")
        << 3 << 1 << 0 << int(AllRights) << true << 1 << true
        << QStringList{"C Взять", "C Снять", "-", "C Пожарное тестирование",
                       "C Отмена пожарного тестирования"}
               + partLines;
    // The fire test is on, but a partition without fire zones gets no fire commands.
    QTest::newRow("partition without fire zones, fire test")
        << 3 << 2 << 0 << int(AllRights) << true << 1 << true
        << QStringList{"C Взять", "C Снять", "-", "L Раздел 2, (Офис)", "-"};
    // Unlike a zone, a partition has no analog request, so without rights only the lines are left.
    QTest::newRow("partition, no rights") << 3 << 1 << 0 << int(NoRights) << true << 1 << true
                                          << partLines;

    // The two state lines have different sources: the first comes from relayStates, the second
    // from exitStates.
    QTest::newRow("relay in a partition")
        << 1 << 0x0305 << 0 << int(AllRights) << true << 1 << false
        << QStringList{"C Включить реле", "C Выключить реле", "-", "L Склад (Сирена)",
                       "L Раздел 1, Реле 3/5", "-", "S Включено", "S Взят"};
    // With neither a partition nor a text, the describing line is left out and only the number 3/6
    // remains.
    QTest::newRow("relay without partition or text")
        << 1 << 0x0306 << 0 << int(NoRights) << true << 1 << false
        << QStringList{"-", "L Реле 3/6", "-"};

    // The door commands are the same for a reader and for an exit button; only the block and
    // unblock commands after them differ.
    const QStringList doorCommands = {"C Открыть дверь для одного", "C Открыть дверь для всех",
                                      "C Заблокировать дверь", "C Вернуться в обычный режим",
                                      "-"};
    QTest::newRow("reader, blocked, free pass")
        << 2 << 0x0401 << 0 << int(AllRights) << true << 1 << false
        << doorCommands + QStringList{"C Разблокировать считыватель",
                                      "C Заблокировать считыватель", "-", "L Вход",
                                      "L Считыватель 4/1", "-", "S Считыватель заблокирован.",
                                      "S Свободный проход!"};
    QTest::newRow("variant 5 is the exit button")
        << 2 << 0x0401 << 5 << int(AllRights) << true << 1 << false
        << doorCommands + QStringList{"C Разблокировать кнопку \"Выход\"",
                                      "C Заблокировать кнопку \"Выход\"", "-", "L Вход",
                                      "L Кнопка 4/1", "-", "S Кнопка не заблокирована.",
                                      "S Свободный проход!"};
    // Device 6 is not among the live device types set in the test, which is what the line about a
    // switched-off reader stands for.
    QTest::newRow("reader of a device not found")
        << 2 << 0x0601 << 0 << int(NoRights) << true << 1 << false
        << QStringList{"-", "L Склад", "L Считыватель 6/1", "-", "S Считыватель отключен."};
    // The operator has the right to this reader as well, so the missing commands come from the
    // device and not from the rights.
    QTest::newRow("reader on a type-2 device: lines only")
        << 2 << 0x0501 << 0 << int(AllRights) << true << 1 << false
        << QStringList{"-", "L Не считыватель", "L Считыватель 5/1", "-"};

    // The found device's type and version win over the configured ones.
    QTest::newRow("device in a partition")
        << 4 << 3 << 0 << int(AllRights) << true << 1 << false
        << QStringList{"-", "L Сигнал-20П склада (Сигнал-20П (вер. 2.15))",
                       "L Раздел 1, Прибор 3", "-", "S Тревога", "S Взят"};
}

void TestPlanMenu::entriesFollowUnitAndRights()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(int, variant);
    QFETCH(int, rights);
    QFETCH(bool, held);
    QFETCH(int, consoles);
    QFETCH(bool, fireTest);
    QFETCH(QStringList, entries);

    RecordingClientA link;
    // The rights are kept by console number and then by unit; 2 is the console that the requests
    // in the next test name.
    for (const quint16 zone : {0x0301, 0x0302, 0x0303, 0x0304})
        link.zoneRights[2][zone] = quint8(rights);
    // Relays and readers know only yes or no, so any right at all becomes 1.
    link.relayRights[2][0x0305] = rights ? 1 : 0;
    link.readerRights[2][0x0401] = rights ? 1 : 0;
    link.readerRights[2][0x0501] = rights ? 1 : 0;
    auto pku = makePlanConsole(&link);
    QVERIFY(pku);
    // The states are plain maps from a unit to a value, filled in directly as if the server had
    // sent them. Units left out here have no state.
    pku->zoneStates = {{0x0301, armedCode}};
    pku->partStates = {{1, alarmCode}};
    pku->relayStates = {{0x0305, 1}};
    pku->exitStates = {{0x0305, armedCode}};
    pku->liveDeviceTypes = {{3, 2}, {4, 4}};
    // 215 is shown as 2.15, with the last two digits behind the point.
    pku->liveDeviceVersions = {{3, 215}};
    // Bit 0x02 is "blocked" and bit 0x04 is "free pass". 0x06 sets both for the reader row; 0x04
    // gives the button row free pass alone.
    pku->readerStates = {{0x0401, variant ? 0x04 : 0x06}};
    // Two state codes share one number, with the high byte shown first: 202 << 8 | 201 gives the
    // alarm line and then the armed line.
    pku->deviceSupply = {{3, quint16(alarmCode << 8 | armedCode)}};
    pku->notes = {{1, QStringLiteral("Ключ у охраны\nпульт 2")}};

    // A null console stands for one that the registry lacks; the key still tells the menu which
    // console is meant.
    const QList<PlanMenuEntry> menu =
        planMenuEntries(held ? pku.get() : nullptr, planConsoleKey, quint16(unit),
                        unitType(type), quint8(variant), consoles, fireTest);
    QCOMPARE(shown(menu), entries);
    // Opening a menu must not send any request.
    QVERIFY(link.calls.isEmpty());
}

void TestPlanMenu::commandsSendTheirRequests_data()
{
    using Call = RecordingClientA::Call;
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("showsAnalog");

    // The code is the third field and the zones are the fourth. Code 2 arms, 0 disarms, 9 starts
    // the fire test and 10 ends it.
    QTest::newRow("arm zone") << 0 << 0x0301 << 0 << "Взять"
                              << Call{"controlSh", 2, {2}, {0x0301}, {}} << false;
    QTest::newRow("disarm zone") << 0 << 0x0301 << 0 << "Снять"
                                 << Call{"controlSh", 2, {0}, {0x0301}, {}} << false;
    QTest::newRow("fire test zone") << 0 << 0x0301 << 0 << "Пожарное тестирование"
                                    << Call{"controlSh", 2, {9}, {0x0301}, {}} << false;
    QTest::newRow("end fire test zone") << 0 << 0x0301 << 0 << "Отмена пожарного тестирования"
                                        << Call{"controlSh", 2, {10}, {0x0301}, {}} << false;
    // The only command here that also asks for the analog view to be shown.
    QTest::newRow("analog history") << 0 << 0x0301 << 0 << "Запросить АЦП"
                                    << Call{"requestADCHistory", 2, {0x0301}, {}, {}} << true;
    // A partition is not sent as such: its command goes out as one call that lists its zones, here
    // 0x0301 and 0x0302.
    QTest::newRow("arm partition") << 3 << 1 << 0 << "Взять"
                                   << Call{"controlSh", 2, {2}, {0x0301, 0x0302}, {}} << false;
    QTest::newRow("partition fire test")
        << 3 << 1 << 0 << "Пожарное тестирование"
        << Call{"controlSh", 2, {9}, {0x0301, 0x0302}, {}} << false;
    // The field after the relay number is the action, 1 for on and 2 for off; the last three stay
    // 0.
    QTest::newRow("relay on") << 1 << 0x0305 << 0 << "Включить реле"
                              << Call{"controlRelay", 2, {0x0305, 1, 0, 0, 0}, {}, {}} << false;
    QTest::newRow("relay off") << 1 << 0x0305 << 0 << "Выключить реле"
                               << Call{"controlRelay", 2, {0x0305, 2, 0, 0, 0}, {}, {}} << false;
    // The codes do not follow the order of the menu, so each text is tied to its code here.
    const QList<std::pair<QString, int>> reader = {
        {"Открыть дверь для одного", 0}, {"Открыть дверь для всех", 7},
        {"Заблокировать дверь", 4},      {"Вернуться в обычный режим", 1},
        {"Разблокировать считыватель", 2}, {"Заблокировать считыватель", 5}};
    for (const auto &[text, code] : reader)
        QTest::addRow("reader: %s", qPrintable(text))
            << 2 << 0x0401 << 0 << text << Call{"controlReader", 2, {0x0401, quint32(code)}, {}, {}}
            << false;
    // Variant 3 is an exit button too. Its codes are each one above the reader's: 3 instead of 2
    // to unblock, 6 instead of 5 to block.
    QTest::newRow("button: unblock") << 2 << 0x0401 << 3 << "Разблокировать кнопку \"Выход\""
                                     << Call{"controlReader", 2, {0x0401, 3}, {}, {}} << false;
    QTest::newRow("button: block") << 2 << 0x0401 << 3 << "Заблокировать кнопку \"Выход\""
                                   << Call{"controlReader", 2, {0x0401, 6}, {}, {}} << false;
}

void TestPlanMenu::commandsSendTheirRequests()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(int, variant);
    QFETCH(QString, entry);
    QFETCH(RecordingClientA::Call, call);
    QFETCH(bool, showsAnalog);

    RecordingClientA link;
    // With all rights granted and the fire test on, one setup offers every command in the table.
    link.allRights = true;
    auto pku = makePlanConsole(&link);
    const QList<PlanMenuEntry> menu = planMenuEntries(pku.get(), planConsoleKey, quint16(unit),
                                                      unitType(type), quint8(variant), 1, true);
    // Entries are found by their text. The count catches a text that is missing as well as one
    // that appears twice and would send its request twice.
    int found = 0;
    for (const PlanMenuEntry &e : menu) {
        if (e.kind != PlanMenuEntry::Command || e.text != entry)
            continue;
        ++found;
        QCOMPARE(e.showsAnalog, showsAnalog);
        // The command is given its console when it runs, so the caller chooses which console it
        // acts on.
        e.command(*pku);
    }
    QCOMPARE(found, 1);
    // Exactly one request is expected, with nothing before or after it.
    QCOMPARE(link.calls, QList<RecordingClientA::Call>{call});
}

void TestPlanMenu::iconsOfTheEntries()
{
    RecordingClientA link;
    link.allRights = true;
    auto pku = makePlanConsole(&link);
    pku->zoneStates = {{0x0301, armedCode}};
    // An entry has either a resource path or a number from QStyle to check, so the two are
    // gathered in separate maps by text.
    QMap<QString, QString> icons;
    QMap<QString, int> standard;
    // Two consoles and the fire test are passed so that one menu holds the console line and the
    // fire commands as well.
    for (const PlanMenuEntry &e :
         planMenuEntries(pku.get(), planConsoleKey, 0x0301, unitZone, 0, 2, true)) {
        // Entries with equal text overwrite each other. That does no harm, since the texts looked
        // up below are distinct.
        icons.insert(e.text, e.icon);
        standard.insert(e.text, e.standardIcon);
    }
    QCOMPARE(icons.value("Взять"), QStringLiteral(":/icons/shield_green.png"));
    QCOMPARE(icons.value("Снять"), QStringLiteral(":/icons/shield_blue.png"));
    QCOMPARE(icons.value("Запросить АЦП"), QStringLiteral(":/icons/magnifier.png"));
    QCOMPARE(icons.value("Раздел 1, ШС 3/1"), QStringLiteral(":/icons/help.png"));
    QCOMPARE(icons.value("Пульт №1/2, Пульт склада"), QStringLiteral(":/icons/help.png"));
    QCOMPARE(standard.value("Пожарное тестирование"), int(QStyle::SP_MediaVolume));
    QCOMPARE(standard.value("Отмена пожарного тестирования"), int(QStyle::SP_MediaVolumeMuted));
    QCOMPARE(standard.value("Взят"), int(QStyle::SP_MessageBoxInformation));
    // The comparisons above see only strings. This shows that the icons are really built into the
    // test's resources.
    for (const QString &path : {":/icons/shield_green.png", ":/icons/shield_blue.png",
                                ":/icons/magnifier.png", ":/icons/help.png"})
        QVERIFY2(QFile::exists(path), qPrintable(path));
}

QTEST_MAIN(TestPlanMenu)
#include "tst_planmenu.moc"
