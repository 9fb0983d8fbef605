// The option boxes of the settings page: each stores its key at once (the tab boxes only at
// quit) and takes effect on the plan manager, the duty page, the journal models or the pages.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "client/models/bmalarmevents.h"
#include "client/models/bmevents.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "ui_mainwindow.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using PlanMode = std::function<bool(const GMaps *)>;

} // namespace

// Lets the test table store a PlanMode in a column and QFETCH take it out again, so that a row can
// carry the getter to ask. The macro has to stand at global scope, outside the unnamed namespace
// that holds the alias.
Q_DECLARE_METATYPE(PlanMode)

class tst_MainWindowOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickedBoxStoresAtOnce_data();
    void clickedBoxStoresAtOnce();
    void planModesReachThePlanManager_data();
    void planModesReachThePlanManager();
    void fireTestInformationEachTimeItIsChecked();
    void consoleNameOnEveryPartitionTableHidesTheSingleLabel_data();
    void consoleNameOnEveryPartitionTableHidesTheSingleLabel();
    void consoleNamesInEventsResetTheThreeJournalModels();
    void tabBoxHidesAndDisablesItsPageAndIsStoredAtQuit_data();
    void tabBoxHidesAndDisablesItsPageAndIsStoredAtQuit();
    void storedHiddenPageIsHiddenFromTheStart();
    void settingsPageStaysWithEveryOtherPageHidden();

private:
    // The caller owns the window, which is destroyed when the test function returns. That is
    // before cleanup deletes the folder it was working on.
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(); }
    // Each call gives a new writer that knows nothing of options set on an earlier one. A test
    // that needs an option therefore keeps one writer in a variable, sets the option on it and
    // calls writeAll on that same object.
    ClientFolderWriter writer() const { return ClientFolderWriter(dir->path()); }
    // Reads through a QSettings of its own instead of the one in the window. A key that is absent
    // gives an invalid QVariant, which toBool also turns into false, so tests that mean "not
    // stored" check isValid.
    QVariant stored(const QString &key) const
    {
        return QSettings(writer().optionsPath(), QSettings::IniFormat).value(key);
    }
    // Pages are found by object name below the tab widget; an unknown name gives null, which the
    // caller checks.
    QWidget *page(MainWindow *window, const QString &name) const
    {
        return window->form()->tabWidget->findChild<QWidget *>(name);
    }

    std::unique_ptr<QTemporaryDir> dir;
    // Requests for message boxes in the order they were made, filled by the hook and emptied
    // before each test.
    QList<clientdialogs::Request> boxes;
};

void tst_MainWindowOptions::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    // Answers a box at once with Ok. A real modal box would stop the test until somebody closed
    // it. The hook is set once and serves all tests, since the test object it captures lives
    // through the whole run.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void tst_MainWindowOptions::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    boxes.clear();
    // Written without any of the options under test, so their keys are absent from the file until
    // the window or the test stores them.
    QVERIFY(writer().writeAll());
}

void tst_MainWindowOptions::cleanup()
{
    dir.reset();
}

void tst_MainWindowOptions::clickedBoxStoresAtOnce_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    // The object name of the box and its key are listed separately because they do not follow from
    // each other: cBoxPlanDouble, for example, stores planDoubleClick.
    QTest::newRow("only two plans") << "onlyTwoPlans"
                                    << "Options/onlyTwoPlans";
    QTest::newRow("analog values of the shown plan") << "requestNotAllADC"
                                                     << "Options/requestNotAllADC";
    QTest::newRow("relays on the zone table") << "cBoxControlRL"
                                              << "Options/controlRl";
    QTest::newRow("plan double click") << "cBoxPlanDouble"
                                       << "Options/planDoubleClick";
    QTest::newRow("two-level plan tabs") << "checkBoxDoubleTabs"
                                         << "Options/planDoubleTabs";
    QTest::newRow("fire test") << "checkBoxFireTest"
                               << "Options/planMenuFireTest";
    QTest::newRow("console name per partition table") << "displayNameAllParts"
                                                      << "Options/displayNameAllParts";
    QTest::newRow("console name in events") << "namePKUinEvents"
                                            << "Options/namePKUinEvents";
    QTest::newRow("refuse closing") << "cbNotClose"
                                    << "Options/notClose";
    QTest::newRow("show on alarms") << "showIfAlarm"
                                    << "Options/showIfAlarm";
}

void tst_MainWindowOptions::clickedBoxStoresAtOnce()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    auto window = makeWindow();
    auto *check = window->findChild<QCheckBox *>(box);
    QVERIFY(check);
    // Setting the box from the file at start wrote nothing.
    QVERIFY(!stored(key).isValid());
    // Two clicks cover both states, whichever one the box starts in. The click that leaves it
    // checked is the telling one, since a missing key would also read as false.
    for (int i = 0; i < 2; ++i) {
        check->click();
        QCOMPARE(stored(key).toBool(), check->isChecked());
    }
}

void tst_MainWindowOptions::planModesReachThePlanManager_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<PlanMode>("mode");
    QTest::newRow("only two plans")
        << "onlyTwoPlans" << PlanMode([](const GMaps *plans) { return plans->isOnlyTwoPlans(); });
    QTest::newRow("double click") << "cBoxPlanDouble" << PlanMode([](const GMaps *plans) {
        return plans->isDoubleClick();
    });
    // The manager reports the opposite sense, a single level, so the getter is negated to agree
    // with the box.
    QTest::newRow("two levels") << "checkBoxDoubleTabs" << PlanMode([](const GMaps *plans) {
        return !plans->isSingleLevel();
    });
    QTest::newRow("fire test") << "checkBoxFireTest"
                               << PlanMode([](const GMaps *plans) { return plans->isFireTest(); });
}

void tst_MainWindowOptions::planModesReachThePlanManager()
{
    QFETCH(QString, box);
    QFETCH(PlanMode, mode);
    auto window = makeWindow();
    QVERIFY(window->plans);
    auto *check = window->findChild<QCheckBox *>(box);
    QVERIFY(check);
    // Compared before any click as well, which shows that the manager received the starting value
    // and not only later changes.
    QCOMPARE(mode(window->plans), check->isChecked());
    check->click();
    QCOMPARE(mode(window->plans), check->isChecked());
    check->click();
    QCOMPARE(mode(window->plans), check->isChecked());
}

void tst_MainWindowOptions::fireTestInformationEachTimeItIsChecked()
{
    auto window = makeWindow();
    QCheckBox *box = window->form()->checkBoxFireTest;
    // The box starts unchecked, so the three clicks turn it on, off and on again. The count of
    // message boxes goes 1, 1, 2: only checking brings up the information.
    box->click();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Информация по опции"));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(boxes.at(0).parent, window.get());
    QVERIFY(boxes.at(0).text.startsWith(QStringLiteral("Данная опция включает")));
    QVERIFY(boxes.at(0).text.endsWith(QStringLiteral("а не \"Тест извещателя\".")));
    // Stored before the box is shown.
    QCOMPARE(stored(QStringLiteral("Options/planMenuFireTest")).toBool(), true);
    box->click();
    QCOMPARE(boxes.size(), 1);
    box->click();
    QCOMPARE(boxes.size(), 2);
}

void tst_MainWindowOptions::consoleNameOnEveryPartitionTableHidesTheSingleLabel_data()
{
    QTest::addColumn<bool>("storedOn");
    // Both starting states are needed, because the label has to follow the stored value during
    // construction as well as the clicks afterwards.
    QTest::newRow("off at start") << false;
    QTest::newRow("on at start") << true;
}

void tst_MainWindowOptions::consoleNameOnEveryPartitionTableHidesTheSingleLabel()
{
    QFETCH(bool, storedOn);
    ClientFolderWriter folder = writer();
    // The option must be in the file before the window is built, so the folder that init has
    // written is written again with it.
    folder.setOption(QStringLiteral("Options/displayNameAllParts"), storedOn);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    // isHidden is used because the window is never shown here: isVisible would be false in both
    // states. With the option stored as true, the label goes hidden, shown, hidden over the two
    // clicks.
    QCOMPARE(ui->labelPartName->isHidden(), storedOn);
    ui->displayNameAllParts->click();
    QCOMPARE(ui->labelPartName->isHidden(), !storedOn);
    ui->displayNameAllParts->click();
    QCOMPARE(ui->labelPartName->isHidden(), storedOn);
}

void tst_MainWindowOptions::consoleNamesInEventsResetTheThreeJournalModels()
{
    auto window = makeWindow();
    // The spies are attached after construction, so resets made while the window starts are not
    // counted.
    QSignalSpy events(window->eventsModel, &QAbstractItemModel::modelReset);
    QSignalSpy duty(window->dutyEventsModel, &QAbstractItemModel::modelReset);
    QSignalSpy alarms(window->alarmEvents, &QAbstractItemModel::modelReset);
    window->form()->namePKUinEvents->click();
    QCOMPARE(events.size(), 1);
    QCOMPARE(duty.size(), 1);
    QCOMPARE(alarms.size(), 1);
    QCOMPARE(stored(QStringLiteral("Options/namePKUinEvents")).toBool(), true);
    // Set from code (as at start): the models follow, nothing is stored.
    window->form()->namePKUinEvents->setChecked(false);
    // setChecked emits toggled but not clicked. The second reset thus comes from the change of
    // state, while storing needs a click by the user, and the file keeps true although the box is
    // now off.
    QCOMPARE(events.size(), 2);
    QCOMPARE(alarms.size(), 2);
    QCOMPARE(stored(QStringLiteral("Options/namePKUinEvents")).toBool(), true);
}

void tst_MainWindowOptions::tabBoxHidesAndDisablesItsPageAndIsStoredAtQuit_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("pageName");
    QTest::addColumn<QString>("key");
    // Box, page and key are three separate names; the login row, for example, joins
    // checkBoxTabLogin to the page tabOperator.
    QTest::newRow("alarms") << "checkBoxTabAlarm"
                            << "tabAlarms"
                            << "Options/ShowTabAlarms";
    QTest::newRow("duty") << "checkBoxTabDuty"
                          << "tabDuty"
                          << "Options/ShowTabDuty";
    QTest::newRow("events") << "checkBoxTabEvents"
                            << "tabEvents"
                            << "Options/ShowTabEvents";
    QTest::newRow("devices") << "checkBoxTabDevices"
                             << "tabDevices"
                             << "Options/ShowTabDevices";
    QTest::newRow("login") << "checkBoxTabLogin"
                           << "tabOperator"
                           << "Options/ShowTabLogin";
    QTest::newRow("about") << "checkBoxTabAbout"
                           << "tabAbout"
                           << "Options/ShowTabAbout";
}

void tst_MainWindowOptions::tabBoxHidesAndDisablesItsPageAndIsStoredAtQuit()
{
    QFETCH(QString, box);
    QFETCH(QString, pageName);
    QFETCH(QString, key);
    auto window = makeWindow();
    QTabWidget *tabs = window->form()->tabWidget;
    auto *check = window->findChild<QCheckBox *>(box);
    QWidget *shown = page(window.get(), pageName);
    QVERIFY(check && shown);
    const int index = tabs->indexOf(shown);
    QVERIFY(index >= 0);
    // With no key in the file, a page starts visible and enabled, so the first click below hides
    // it.
    QVERIFY(tabs->isTabVisible(index) && tabs->isTabEnabled(index));

    check->click();
    QVERIFY(!tabs->isTabVisible(index));
    QVERIFY(!tabs->isTabEnabled(index));
    // Hiding the page must not leave it as the current one.
    QVERIFY(tabs->currentIndex() != index);
    // Unreachable: choosing it selects nothing.
    tabs->setCurrentIndex(index);
    QVERIFY(tabs->currentWidget() != shown || !tabs->isTabEnabled(index));
    // Unlike the other option boxes, these change the page at once but leave the file alone until
    // quit, so the key is still absent here.
    QVERIFY(!stored(key).isValid());
    window->aboutToQuit();
    QCOMPARE(stored(key).toBool(), false);

    check->click();
    QVERIFY(tabs->isTabVisible(index) && tabs->isTabEnabled(index));
    // The page is back, yet the file still holds the value from the last quit. Only the next
    // aboutToQuit turns it into true.
    QCOMPARE(stored(key).toBool(), false);
    window->aboutToQuit();
    QCOMPARE(stored(key).toBool(), true);
}

void tst_MainWindowOptions::storedHiddenPageIsHiddenFromTheStart()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/ShowTabDevices"), false);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QTabWidget *tabs = window->form()->tabWidget;
    const int index = tabs->indexOf(window->form()->tabDevices);
    // The stored value has to reach both the box and the page. A box left checked would write true
    // again at the next quit.
    QVERIFY(!window->form()->checkBoxTabDevices->isChecked());
    QVERIFY(!tabs->isTabVisible(index));
    QVERIFY(!tabs->isTabEnabled(index));
}

void tst_MainWindowOptions::settingsPageStaysWithEveryOtherPageHidden()
{
    ClientFolderWriter folder = writer();
    for (const char *key :
         {"Options/ShowTabAlarms", "Options/ShowTabDuty", "Options/ShowTabEvents",
          "Options/ShowTabDevices", "Options/ShowTabLogin", "Options/ShowTabAbout"})
        folder.setOption(QLatin1String(key), false);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QTabWidget *tabs = window->form()->tabWidget;
    const int settings = tabs->indexOf(window->form()->tabConfig);
    // The settings page has no box of its own among the six keys, so it is the only index at which
    // a visible tab is expected. It must remain, since the boxes that bring the other pages back
    // are on it.
    for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabs->isTabVisible(i), i == settings);
    QVERIFY(tabs->isTabEnabled(settings));
    // The one page left is the one shown.
    QCOMPARE(tabs->currentIndex(), settings);
}

QTEST_MAIN(tst_MainWindowOptions)
#include "tst_mainwindowoptions.moc"
