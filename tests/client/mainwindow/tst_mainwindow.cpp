// The operator program's main window over program folders written by the test: construction
// from the settings files, the window state on quit, the server list, the data side and its
// restarts, the clock and the server links' state.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/client/support/scriptedpeer.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "tests/support/hangreport.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/servermessagewriter.h"
#include "ui_mainwindow.h"

#include <QFileInfo>
#include <QGraphicsView>
#include <QHeaderView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using W = ServerMessageWriter;

namespace {

// The six permission bits outside the owner's. A file or folder passes when none of them is set,
// so 0600 and 0700 both pass, while 0644 fails on its two read bits.
constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// The plans come out in the order A, B, C when nothing else orders them, and several expectations
// below rest on that. New uids should be placed with this in mind.
const QString uidA = QStringLiteral("S0000000000A");
const QString uidB = QStringLiteral("S0000000000B");
const QString uidC = QStringLiteral("S0000000000C");

// A plan in the cache with one dust indicator (zone 3/zone) on each console given.
bool writeCachedPlan(const QString &uid, const QList<quint16> &consoles, quint16 zone = 1)
{
    // The plan goes into the folder programFolder() names at the time of the call, so init() must
    // have set it first. The window must not exist yet either, if it is to find the plan when it
    // is constructed.
    PlanWriter plan(programFolder(), uid);
    if (!plan.writeTitle(uid) || !plan.writeImage(QSize(64, 48)))
        return false;
    for (const quint16 key : consoles) {
        // A console key holds the server number in its high byte and the console number in its low
        // byte: 0x0102 is console 2 of server 1.
        PlanConsoleFixture pku(quint8(key >> 8), quint8(key));
        // The zone code has the device in the high byte and the zone in the low one, so zone 2
        // gives 0x0302. Tests that look at requests tell two plans on the same console apart by
        // this code.
        pku.symbol(0, quint16(0x0300 | zone), 0x33, QPolygonF(QList<QPointF>{{10, 10}}));
        if (!plan.writeConsole(pku))
            return false;
    }
    return true;
}

// The plan uids of a tab widget's pages, in tab order.
QStringList tabUids(QTabWidget *tabs)
{
    // A page that is no plan view yields an empty string instead of being skipped. The list stays
    // as long as the tab row, and an unexpected page makes the comparison fail rather than vanish
    // from it.
    QStringList uids;
    for (int i = 0; i < tabs->count(); ++i) {
        auto *view = qobject_cast<QGraphicsView *>(tabs->widget(i));
        auto *scene = view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
        uids.append(scene ? scene->uid : QString());
    }
    return uids;
}

} // namespace

// Each test fills a fresh temporary program folder, constructs a window over it and then calls the
// window's slots or clicks its form, checking the window's own members and the files it leaves.
// The steps keep this order because the window takes its settings, server list and cache from the
// folder while it is constructed. Dialog requests go to a hook that records them in boxes and
// answers at once, so no test waits for a person.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction_data();
    void construction();
    void startHiddenStoresTheTrayOptionAtOnce();
    void alarmTexts_data();
    void alarmTexts();
    void storedWidthsAndDefaults();
    void aboutToQuitWritesTheWindowState();
    void constructsAndDestroysTwice();
    void secretsAreOwnerOnly();

    void addServer_data();
    void addServer();
    void removeServer();
    void serverListRoundTrip();
    void cancelRestoresTheFile();
    void damagedServerList_data();
    void damagedServerList();
    void passwordColumnHasItsEditor();

    void cacheScan();
    void emptyListPurgesTheCache();
    void restartsLeaveOneConnection();
    void restartAfterRemovalClearsTheFlag();
    void analogWindowFollowsTheRegistry();

    void plansFollowTheStoredOrder();
    void quitWritesPlanOrderAndScales();
    void plansOfUnconfiguredServers();
    void emptyListRemovesPlansDamagedListKeepsThem();
    void analogRequestsOfPlans();
    void planModesReachThePlanManager();

    void clockTitle();
    void hiddenAboutPageHasNoClock();
    void hostNameServerIsLookedUpAndConnects();
    void unchangedAddressLeavesTheLink();
    void lostLinkAsksOnceForTheDisconnectSound();
    void soundOffAsksNothing();

private:
    // It has hung in two-core runs with nothing in its output to say where.
    HangReport hang{270};
    // Whatever the window should find at start has to be in the folder before this call.
    std::unique_ptr<MainWindow> makeWindow();
    // Gives a new writer for the same folder, with no servers or options in it yet. A test that
    // adds some keeps one copy and calls writeAll() on that copy; further calls to writer() serve
    // for the paths.
    ClientFolderWriter writer() const { return ClientFolderWriter(dir->path()); }

    // Replaced before each test and deleted after it. The windows are locals of the tests, so they
    // are gone before their folder is.
    std::unique_ptr<QTemporaryDir> dir;
    // The dialog requests since init(), in the order they came; an empty list shows that the
    // window asked the operator nothing.
    QList<clientdialogs::Request> boxes;
};

void tst_MainWindow::initTestCase()
{
    // The window title carries this version, and construction_data() spells out the same 2.16.0,
    // so the two change together.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    // The hook stays in place for the whole run and answers Ok to every request. A test that needs
    // another answer would have to set its own hook and put this one back.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void tst_MainWindow::init()
{
    // Assigning a new folder drops the old one with all it held, so no settings, cache or plans
    // pass from one test to the next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The window and writeCachedPlan() find their files through this global setting, so it has to
    // follow the new folder before either is used.
    setProgramFolder(dir->path());
    boxes.clear();
}

void tst_MainWindow::cleanup()
{
    dir.reset();
}

std::unique_ptr<MainWindow> tst_MainWindow::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    return window;
}

// Each row gives the stored options and what the window must show for them: the current page by
// object name, the title, whether the about page is among the tabs, the settings stack's page (0
// asks for the password, 1 is the settings), the analog request option and the photo count.
void tst_MainWindow::construction_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("aboutShown");
    QTest::addColumn<int>("configPage");
    QTest::addColumn<bool>("requestNotAll");
    QTest::addColumn<int>("photoCount");

    const QString shown = QStringLiteral("АРМ \"Морв\" v 2.16.0");
    QTest::newRow("no files: defaults, operator page")
        << QVariantMap() << "tabOperator" << shown << true << 1 << true << 10;
    QTest::newRow("hidden about page")
        << QVariantMap{{"Options/hideAbout", true}} << "tabOperator"
        << QStringLiteral("Мониторинг v 2.16.0") << false << 1 << true << 10;
    QTest::newRow("login shown wins over the others")
        << QVariantMap{{"Options/ShowTabDuty", true}, {"Options/ShowTabLogin", true}}
        << "tabOperator" << shown << true << 1 << true << 10;
    // With no login page the first page still allowed is current, in the order duty, alarms,
    // events, devices. The next two rows carry this on by hiding more pages from the front.
    QTest::newRow("without login: duty first") << QVariantMap{{"Options/ShowTabLogin", false}}
                                               << "tabDuty" << shown << true << 1 << true << 10;
    QTest::newRow("without login and duty: alarms")
        << QVariantMap{{"Options/ShowTabLogin", false}, {"Options/ShowTabDuty", false}}
        << "tabAlarms" << shown << true << 1 << true << 10;
    QTest::newRow("only devices") << QVariantMap{{"Options/ShowTabLogin", false},
                                                 {"Options/ShowTabDuty", false},
                                                 {"Options/ShowTabAlarms", false},
                                                 {"Options/ShowTabEvents", false}}
                                  << "tabDevices" << shown << true << 1 << true << 10;
    // The form's page is hidden with the others, so the one page left shows.
    QTest::newRow("all six hidden: the settings page, the only one left")
        << QVariantMap{{"Options/ShowTabLogin", false},   {"Options/ShowTabDuty", false},
                       {"Options/ShowTabAlarms", false},  {"Options/ShowTabEvents", false},
                       {"Options/ShowTabDevices", false}, {"Options/ShowTabAbout", false}}
        << "tabConfig" << shown << true << 1 << true << 10;
    // A stored password digest alone is enough to bring up the entry page; the current main page
    // stays the operator's.
    QTest::newRow("configuration password: entry page first")
        << QVariantMap{{"Options/configPwd", QByteArray("2jmj7l5rSw0yVb/vlWAYkK/YBwk=")}}
        << "tabOperator" << shown << true << 0 << true << 10;
    QTest::newRow("stored options")
        << QVariantMap{{"Options/requestNotAllADC", false}, {"Options/photoCount", 25}}
        << "tabOperator" << shown << true << 1 << false << 25;
}

void tst_MainWindow::construction()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, page);
    QFETCH(QString, title);
    QFETCH(bool, aboutShown);
    QFETCH(int, configPage);
    QFETCH(bool, requestNotAll);
    QFETCH(int, photoCount);

    ClientFolderWriter folder = writer();
    // The options have to be in the writer before writeAll() puts them on disk; values set later
    // would not reach the window.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        folder.setOption(it.key(), it.value());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();

    QCOMPARE(ui->tabWidget->currentWidget()->objectName(), page);
    QCOMPARE(window->windowTitle(), title);
    // A hidden page is taken out of the tab widget, not just made invisible, so its index is -1.
    QCOMPARE(ui->tabWidget->indexOf(ui->tabAbout) >= 0, aboutShown);
    if (aboutShown)
        QCOMPARE(ui->tabWidget->tabText(ui->tabWidget->indexOf(ui->tabAbout)).isEmpty(), false);
    QCOMPARE(ui->stackedConfig->currentIndex(), configPage);
    QCOMPARE(ui->requestNotAllADC->isChecked(), requestNotAll);
    QCOMPARE(ui->spinBoxCountPhoto->value(), photoCount);
    // From here on the checks are the same for each row, because no row stores any of these
    // options: they are the defaults of a window whose options file says nothing about them.
    QVERIFY(ui->soundAlarm->isChecked());
    QVERIFY(window->soundAlarmOn);
    QVERIFY(ui->showIfAlarm->isChecked());
    QCOMPARE(ui->spinBoxHeightPhoto->value(), 256);
    QVERIFY(!ui->labelSpeech1->isEnabled());
    QVERIFY(!ui->btnAlarmSpeech->isEnabled());
    QVERIFY(ui->groupBoxConfEth->isHidden());
    QCOMPARE(ui->comboBoxFG_EVENT->itemText(0), QStringLiteral("Все события"));
    QVERIFY(ui->comboBoxFG_EVENT->count() > 1);
    // Only the length is checked, since the text itself is not fixed by anything the test writes.
    QCOMPARE(ui->lineEditARMID->text().size(), 8);
    QVERIFY(!window->minimizeToTray);
    // An ordinary start must not put a dialog in front of the operator.
    QVERIFY(boxes.isEmpty());
}

void tst_MainWindow::startHiddenStoresTheTrayOptionAtOnce()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeToTray"), true);
    // The two stored options disagree on purpose: the tray option is on and the hidden start is
    // off. The window must settle this by turning the hidden start on, in its member, on the form
    // and in the options file.
    folder.setOption(QStringLiteral("Options/minimizeStartup"), false);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(window->minimizeToTray);
    QVERIFY(window->minimizeStartup);
    QVERIFY(window->form()->checkBoxHide->isChecked());
    QVERIFY(window->form()->checkBoxTray->isChecked());
    // On disk already, while the window runs.
    QSettings file(folder.optionsPath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Options/minimizeStartup")).toBool(), true);
}

// The reasons file has its own flag because a missing file and an empty one differ: without a file
// the list stays empty, while an empty file still yields the unknown reason. For the measures an
// empty list simply means no file.
void tst_MainWindow::alarmTexts_data()
{
    QTest::addColumn<bool>("writeReasons");
    QTest::addColumn<QStringList>("reasonLines");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<QStringList>("measureLines");
    QTest::addColumn<QStringList>("measures");

    QTest::newRow("no files: empty boxes")
        << false << QStringList() << QStringList() << QStringList() << QStringList();
    // Blank lines go and runs of spaces shrink to one. The sort is by character code, so the
    // capitals Взлом and Ложная come before the small авария, which an alphabetical order would
    // put first. The unknown reason stands ahead of the sorted part.
    QTest::newRow("sorted, simplified, unknown reason first")
        << true << QStringList{"  Ложная   тревога ", "", "Взлом", "авария"}
        << QStringList{"Причина неизвестна", "Взлом", "Ложная тревога", "авария"}
        << QStringList{"Вызван наряд", "  ", "Принято"} << QStringList{"Вызван наряд", "Принято"};
    QTest::newRow("empty reasons file: the unknown reason alone")
        << true << QStringList{"", "   "} << QStringList{"Причина неизвестна"} << QStringList()
        << QStringList();
}

void tst_MainWindow::alarmTexts()
{
    QFETCH(bool, writeReasons);
    QFETCH(QStringList, reasonLines);
    QFETCH(QStringList, reasons);
    QFETCH(QStringList, measureLines);
    QFETCH(QStringList, measures);

    ClientFolderWriter folder = writer();
    QVERIFY(folder.writeAll());
    // The texts are written after writeAll() but still before the window, which loads them while
    // it is constructed.
    if (writeReasons)
        QVERIFY(folder.reasons(reasonLines));
    if (!measureLines.isEmpty())
        QVERIFY(folder.measures(measureLines));
    auto window = makeWindow();
    QCOMPARE(window->reasonTexts, reasons);
    QCOMPARE(window->measureTexts, measures);
    QCOMPARE(window->form()->cBoxReasons->count(), reasons.size());
    // Nothing is chosen in advance, so the operator has to pick a reason knowingly instead of
    // accepting the first entry. The measures below follow the same rule.
    QCOMPARE(window->form()->cBoxReasons->currentIndex(), -1);
    QCOMPARE(window->form()->cBoxMeasures->count(), measures.size());
    QCOMPARE(window->form()->cBoxMeasures->currentIndex(), -1);
}

void tst_MainWindow::storedWidthsAndDefaults()
{
    ClientFolderWriter folder = writer();
    // A stored width of 0 stands for the column's default, as otherwise the column would vanish:
    // column 0 gets 110 here, while column 1 keeps its 123. Column 8 has no stored value at all
    // and gets its default of 200.
    folder.widths(QStringLiteral("tableEvents"), {0, 123, 0});
    // The tree follows the same rule as the tables: 77 is taken as stored and the zero of column 5
    // becomes 280.
    folder.widths(QStringLiteral("treeDevices"), {77, 0, 0, 0, 0, 0});
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QHeaderView *events = window->form()->tableEvents->horizontalHeader();
    QCOMPARE(events->sectionSize(0), 110);
    QCOMPARE(events->sectionSize(1), 123);
    QCOMPARE(events->sectionSize(2), 400); // beyond the stored array
    QCOMPARE(events->sectionSize(8), 200);
    // Nothing is stored for this table or for the server table below, so both show pure defaults.
    QHeaderView *alarms = window->form()->tableAlarmsC->horizontalHeader();
    QCOMPARE(alarms->sectionSize(9), 300);
    QHeaderView *devices = window->form()->treeDevices->header();
    QCOMPARE(devices->sectionSize(0), 77);
    QCOMPARE(devices->sectionSize(5), 280);
    QCOMPARE(window->form()->tableView->horizontalHeader()->sectionSize(1), 150);
    QVERIFY(window->form()->treeDevices->uniformRowHeights());
}

void tst_MainWindow::aboutToQuitWritesTheWindowState()
{
    ClientFolderWriter folder = writer();
    QVERIFY(folder.writeAll());
    {
        // The block ends the window's life before the files are read, so what is checked is what
        // is left after a whole run.
        auto window = makeWindow();
        Ui::MainWindow *ui = window->form();
        // The values set here differ from what the checks would find by accident; the autoscroll
        // option is left alone and must come out as true.
        ui->tabControlDuty->setCurrentIndex(2);
        ui->comboBoxEColor->setCurrentIndex(0);
        ui->checkBoxGoToAlarmTab->setChecked(false);
        ui->checkBoxShowTime2->setChecked(true);
        ui->tableAlarmsT->horizontalHeader()->resizeSection(3, 333);
        // Only the splits of pages shown in the run are stored.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The devices page has to become visible for its splitter to get a real layout. The alarms
        // page is never opened, and for that reason its splitter key must be missing below.
        ui->tabWidget->setCurrentWidget(ui->tabDevices);
        QVERIFY(QTest::qWaitFor([ui] { return ui->splitterDeviceG->isVisible(); }));
        // aboutToQuit() saves the state and nothing more. If it also asked for the quit, a call
        // made while the application is already quitting would start the quit again.
        QSignalSpy quit(window.get(), &MainWindow::queuedQuit);
        window->aboutToQuit();
        QCOMPARE(quit.count(), 0);
    }
    QSettings gui(folder.guiPath(), QSettings::IniFormat);
    QCOMPARE(gui.value(QStringLiteral("tabDuty")).toInt(), 2);
    QCOMPARE(gui.value(QStringLiteral("eventsColor")).toInt(), 0);
    QCOMPARE(gui.value(QStringLiteral("goToAlarmTab")).toBool(), false);
    QCOMPARE(gui.value(QStringLiteral("showTime2")).toBool(), true);
    QCOMPARE(gui.value(QStringLiteral("autoScrolAllEvents")).toBool(), true);
    QVERIFY(gui.value(QStringLiteral("Splitter/DeviceG")).toByteArray().size() > 0);
    QVERIFY(!gui.contains(QStringLiteral("Splitter/AlarmsV")));
    const std::pair<const char *, int> arrays[] = {{"tableEvents", 9},
                                                   {"tableAllEvents", 9},
                                                   {"tableAlarmsC", 12},
                                                   {"tableAlarmsT", 12},
                                                   {"treeDevices", 6}};
    // beginReadArray() returns the stored number of entries and opens a group, so endArray() has
    // to come before the next name or that name would be looked up inside the previous array. Each
    // table must store one width per column.
    for (const auto &[name, columns] : arrays) {
        const int size = gui.beginReadArray(QLatin1String(name));
        gui.endArray();
        QCOMPARE(size, columns);
    }
    gui.beginReadArray(QStringLiteral("tableAlarmsT"));
    gui.setArrayIndex(3);
    QCOMPARE(gui.value(QStringLiteral("width")).toInt(), 333);
    gui.endArray();
    QSettings options(folder.optionsPath(), QSettings::IniFormat);
    // None of these page options was in the folder's files. Saving writes them out with their
    // default of true.
    for (const char *key :
         {"Options/ShowTabAlarms", "Options/ShowTabDuty", "Options/ShowTabEvents",
          "Options/ShowTabDevices", "Options/ShowTabLogin", "Options/ShowTabAbout"})
        QCOMPARE(options.value(QLatin1String(key)).toBool(), true);
    // Only the keys the program writes: hideAbout is never created.
    QVERIFY(!options.contains(QStringLiteral("Options/hideAbout")));

    // The next start reads what the last one wrote.
    auto again = makeWindow();
    // A second window over the same folder closes the loop: the keys written are also the keys
    // read.
    QCOMPARE(again->form()->tabControlDuty->currentIndex(), 2);
    QCOMPARE(again->form()->tableAlarmsT->horizontalHeader()->sectionSize(3), 333);
}

void tst_MainWindow::constructsAndDestroysTwice()
{
    ClientFolderWriter folder = writer();
    // A free port has no listener, so the link of this server never comes up and the test depends
    // on no server.
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    // The second round starts from what aboutToQuit() of the first one wrote, in the same process.
    // It would show state that the first window left behind in globals or in the cache, such as a
    // console listed twice.
    for (int round = 0; round < 2; ++round) {
        auto window = makeWindow();
        QVERIFY(window->registry);
        QCOMPARE(window->registry->mapPKU.size(), 1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (round == 0)
            morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                     QStringLiteral("constructed"));
        window->aboutToQuit();
    }
}

void tst_MainWindow::secretsAreOwnerOnly()
{
    // Only the dictionaries: every other folder and file is the program's own.
    QVERIFY(writer().copyDictionaries());
    auto window = makeWindow();
    // The list is empty, so the new server gets number 1, which is why the digest on the next line
    // goes under key 1.
    window->on_btnAddServer_clicked();
    window->serverPasswordDigests[1] = ClientFolderWriter::digest(QStringLiteral("пароль"));
    // Saving creates the list file, which now holds a password digest, and aboutToQuit() takes
    // care of the options file. The test wrote neither, so the permissions are the program's own
    // doing.
    window->on_btnSaveServer_clicked();
    window->aboutToQuit();
    for (const QString &file : {writer().serverListPath(), writer().optionsPath()}) {
        const QFileInfo info(file);
        QVERIFY2(info.exists(), qPrintable(file));
        QVERIFY2(!(info.permissions() & others), qPrintable(file));
    }
    // The folders are checked level by level, because a closed inner folder does not show that the
    // outer ones are closed too.
    for (const char *folder : {"Base", "Cache", "Cache/Base", "Cache/Base/Note"}) {
        const QFileInfo info(dir->filePath(QLatin1String(folder)));
        QVERIFY2(info.isDir() && !(info.permissions() & others), folder);
    }
    // A list file opened up by hand is closed again when read.
    QFile::setPermissions(writer().serverListPath(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ReadGroup | QFile::ReadOther);
    // Reading must narrow the permissions and still load the list. A return other than Loaded
    // would mean that the file was refused instead.
    QCOMPARE(window->readServerList(), MainWindow::ServerListRead::Loaded);
    QVERIFY(!(QFileInfo(writer().serverListPath()).permissions() & others));
}

// The new server takes the lowest free number from 1 up. Number 0 is never given out, so an empty
// list starts at 1, and 254 is the last one, so a list holding 1 to 254 gets nothing. An added
// value of -1 stands for no change.
void tst_MainWindow::addServer_data()
{
    QTest::addColumn<QList<int>>("existing");
    QTest::addColumn<int>("added");
    QTest::newRow("empty list: server 1") << QList<int>{} << 1;
    QTest::newRow("1, 2, 4: server 3") << QList<int>{1, 2, 4} << 3;
    QTest::newRow("0 and 1: server 2") << QList<int>{0, 1} << 2;
    QList<int> full;
    for (int i = 1; i <= 254; ++i)
        full.append(i);
    QTest::newRow("254 servers: nothing") << full << -1;
}

void tst_MainWindow::addServer()
{
    QFETCH(QList<int>, existing);
    QFETCH(int, added);
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    // The numbers go into the address map alone, without descriptions or ports, because the taken
    // numbers are judged by that map.
    for (int number : existing)
        window->serverAddresses[quint8(number)] = QStringLiteral("10.0.0.%1").arg(number);
    // A copy, not a reference, so it still holds the list as it was before the click.
    const auto before = window->serverAddresses;
    window->on_btnAddServer_clicked();
    if (added < 0) {
        QCOMPARE(window->serverAddresses, before);
        return;
    }
    const auto number = quint8(added);
    QCOMPARE(window->serverAddresses.size(), before.size() + 1);
    QCOMPARE(window->serverDescriptions.value(number), QStringLiteral("Сервер%1").arg(added));
    QCOMPARE(window->serverAddresses.value(number), QStringLiteral("127.0.0.1"));
    QCOMPARE(window->serverPorts.value(number), quint16(54321));
    // A new server has no password entry at all until the operator types one.
    QVERIFY(!window->serverPasswordDigests.contains(number));
    QCOMPARE(window->serverModel.rowCount(), window->serverAddresses.size());
}

void tst_MainWindow::removeServer()
{
    ClientFolderWriter folder = writer();
    // Server 0 is in the list because it is the one that must survive: the button leaves it alone
    // even when its row is current.
    folder.server(0, QStringLiteral("Ноль"), QStringLiteral("127.0.0.1"), testports::freeTcpPort());
    folder.server(3, QStringLiteral("Три"), QStringLiteral("127.0.0.1"), testports::freeTcpPort(),
                  "x");
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QTableView *table = window->form()->tableView;
    QCOMPARE(window->serverModel.rowCount(), 2);

    // Without a current row the button does nothing; it must not fall back to the first or last
    // server.
    table->setCurrentIndex(QModelIndex());
    window->on_btnRemoveServer_clicked();
    QCOMPARE(window->serverAddresses.size(), 2);
    // Rows follow the server numbers, so row 0 is server 0 and row 1 is server 3.
    table->setCurrentIndex(window->serverModel.index(0, 1)); // server 0
    window->on_btnRemoveServer_clicked();
    QCOMPARE(window->serverAddresses.size(), 2);
    // The flag goes up only when a server really leaves the list, not on a refused click. A
    // restart later takes it down again, as restartAfterRemovalClearsTheFlag() shows.
    QVERIFY(!window->serverRemoved);

    // The column does not matter to the removal: this cell is in column 2, the one before was in
    // column 1. The server must then go from all four maps, or a new server 3 would inherit the
    // old port or password.
    table->setCurrentIndex(window->serverModel.index(1, 2));
    window->on_btnRemoveServer_clicked();
    QCOMPARE(window->serverAddresses.keys(), QList<quint8>{0});
    QVERIFY(!window->serverDescriptions.contains(3));
    QVERIFY(!window->serverPorts.contains(3));
    QVERIFY(!window->serverPasswordDigests.contains(3));
    QCOMPARE(window->serverModel.rowCount(), 1);
    QVERIFY(window->serverRemoved);
}

void tst_MainWindow::serverListRoundTrip()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    // The list has the cases a format could lose: an empty description, a host name with Cyrillic
    // letters, and a server without a password beside one that has an entry.
    window->serverDescriptions = {{1, QString()}, {7, QStringLiteral("Склад")}};
    window->serverAddresses = {{1, QStringLiteral("127.0.0.1")},
                               {7, QStringLiteral("склад.local")}};
    window->serverPorts = {{1, 54321}, {7, 1001}};
    window->serverPasswordDigests = {{7, ClientFolderWriter::digest(QString())}};
    window->autoLoginDigest = ClientFolderWriter::digest(QStringLiteral("оператор"));
    QVERIFY(window->writeServerList());
    // readServerList() fills these same members again, so the expected values are copied out
    // before the call.
    const auto descriptions = window->serverDescriptions;
    const auto addresses = window->serverAddresses;
    const auto ports = window->serverPorts;
    const auto digests = window->serverPasswordDigests;
    const QByteArray autoLogin = window->autoLoginDigest;

    QCOMPARE(window->readServerList(), MainWindow::ServerListRead::Loaded);
    QCOMPARE(window->serverDescriptions, descriptions);
    QCOMPARE(window->serverAddresses, addresses);
    QCOMPARE(window->serverPorts, ports);
    QCOMPARE(window->serverPasswordDigests, digests);
    QCOMPARE(window->autoLoginDigest, autoLogin);
    // The file is the one the writer of the tests writes for the same list.
    ClientFolderWriter same(dir->path());
    same.descriptions = descriptions;
    same.addresses = addresses;
    same.ports = ports;
    same.passwordDigests = digests;
    same.autoLoginDigest = autoLogin;
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(same.serverListPath(), bindata::TypeServerList, payload, stamp) >
            0);
    // Only the payloads are compared; the stamp read from the container plays no part in it.
    QCOMPARE(payload, same.serverListPayload());
}

void tst_MainWindow::cancelRestoresTheFile()
{
    ClientFolderWriter folder = writer();
    folder.server(2, QStringLiteral("Два"), QStringLiteral("127.0.0.1"), testports::freeTcpPort());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // Two unsaved edits, a new server 1 and a changed description of server 2, live in memory
    // only. Loading the file again must undo both.
    window->on_btnAddServer_clicked();
    window->serverDescriptions[2] = QStringLiteral("изменено");
    QCOMPARE(window->serverModel.rowCount(), 2);
    window->on_btnLoadServer_clicked();
    QCOMPARE(window->serverAddresses.keys(), QList<quint8>{2});
    QCOMPARE(window->serverDescriptions.value(2), QStringLiteral("Два"));
    QCOMPARE(window->serverModel.rowCount(), 1);
}

void tst_MainWindow::damagedServerList_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("cut");
    // This writer has no folder because it is used just to build payload bytes; nothing is written
    // through it.
    ClientFolderWriter list(QString{});
    list.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 54321);
    const QByteArray good = list.serverListPayload();
    // The cut is the number of bytes taken off the end of the finished file, so this row breaks
    // the container. The other rows leave it whole and damage the payload inside, which only the
    // list's own reading can notice.
    QTest::newRow("container cut short") << good << 7;
    QTest::newRow("payload cut short") << good.left(good.size() - 6) << 0;
    QTest::newRow("wrong format mark") << list.serverListPayload(11) << 0;
    // A map that claims a million entries in a few bytes.
    QByteArray lying = good;
    // Bytes 1 to 4 hold the entry count with the highest byte first: 00 0F 42 40 is 1,000,000,
    // while the payload has a single entry. Reading must stop at the end of the data and not trust
    // the count.
    lying[1] = char(0x00);
    lying[2] = char(0x0F);
    lying[3] = char(0x42);
    lying[4] = char(0x40);
    QTest::newRow("lying count") << lying << 0;
}

void tst_MainWindow::damagedServerList()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, cut);
    ClientFolderWriter folder = writer();
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Base"))));
    bindata::initTypeVersions();
    // The damaged payload is saved through the normal container code, so it arrives at the list
    // reader intact and the failure comes from the list format, not from the container.
    QVERIFY(bindata::saveBinFile(folder.serverListPath(), bindata::TypeServerList, payload, 0) > 0);
    // The file is shortened after saving, as the container is complete only then.
    if (cut > 0) {
        QFile file(folder.serverListPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - cut));
    }
    const QString cached =
        dir->filePath(QStringLiteral("Cache/Base/") + ClientFolderWriter::cachedConsoleName(1, 2));
    QVERIFY(QFile::exists(cached));

    // This must come before the window, since the message is printed during construction. The test
    // also fails if the message never comes, so an unreadable list cannot pass silently.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^\\[MainWindow::readServerList\\] ")));
    // The window has to start in spite of the damage, with no servers and no links, so that the
    // operator can enter the list again.
    auto window = makeWindow();
    QVERIFY(window->serverAddresses.isEmpty());
    QVERIFY(window->clients.isEmpty());
    QCOMPARE(window->serverModel.rowCount(), 0);
    // No purge: the cache waits for a mended list.
    QVERIFY(QFile::exists(cached));
}

void tst_MainWindow::passwordColumnHasItsEditor()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort(), "p");
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QTableView *table = window->form()->tableView;
    QVERIFY(dynamic_cast<ServerPasswordDelegate *>(table->itemDelegateForColumn(4)));
    // Opening and leaving the cell keeps the password.
    const QByteArray before = window->serverPasswordDigests.value(1);
    // A view opens an editor only for a cell it can lay out, so the table is shown before edit()
    // is called.
    table->show();
    table->edit(window->serverModel.index(0, 4));
    // The editor may be registered for the cell or be found just as a line edit inside the table;
    // either one means the cell is open.
    QTRY_VERIFY(table->indexWidget(window->serverModel.index(0, 4)) ||
                table->findChild<QLineEdit *>());
    // Moving to another cell leaves the editor with nothing typed. Had the untouched text been
    // stored as a new password, the digest would change here.
    table->setCurrentIndex(window->serverModel.index(0, 1));
    QCOMPARE(window->serverPasswordDigests.value(1), before);
}

void tst_MainWindow::cacheScan()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    // One console belongs to the configured server 1 and the other to server 2, which is not in
    // the list.
    folder.cachedConsole(1, ConsoleFixture(2)).cachedConsole(2, ConsoleFixture(1));
    QVERIFY(folder.writeAll());
    const QString cache = dir->filePath(QStringLiteral("Cache/Base/"));
    // The three names carry server 0, server 256 and console 0, all outside the numbers a console
    // key can have. They are copies of a good file, so it is the name alone that makes the scan
    // pass them over.
    for (const char *name : {"PKU000-001.bin", "PKU256-001.bin", "PKU001-000.bin"})
        QVERIFY(QFile::copy(cache + ClientFolderWriter::cachedConsoleName(1, 2),
                            cache + QLatin1String(name)));

    auto window = makeWindow();
    // 258 is 1 * 256 + 2, console 2 of server 1. No second entry may come from the odd names.
    QCOMPARE(window->registry->mapPKU.keys(), QList<ushort>{258});
    QCOMPARE(window->clients.keys(), QList<quint8>{1});
    // A console from the cache is tied to its server's link at once, before any connection is
    // made.
    QCOMPARE(window->registry->mapPKU.value(258)->client, window->clients.value(1));
    // The unconfigured server's console is gone; names outside the rule stay untouched.
    QVERIFY(!QFile::exists(cache + ClientFolderWriter::cachedConsoleName(2, 1)));
    for (const char *name : {"PKU000-001.bin", "PKU256-001.bin", "PKU001-000.bin"})
        QVERIFY2(QFile::exists(cache + QLatin1String(name)), name);
    // The analog-value window lists the console.
    QCOMPARE(window->wadc.registry(), window->registry);
}

// An empty list counts as an answer: no servers are configured, so no cached console has an owner
// and all are deleted. A list that cannot be read is handled the other way round, as
// damagedServerList() shows.
void tst_MainWindow::emptyListPurgesTheCache()
{
    ClientFolderWriter folder = writer();
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(window->clients.isEmpty());
    QVERIFY(window->registry->mapPKU.isEmpty());
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("Cache/Base/") +
                                         ClientFolderWriter::cachedConsoleName(1, 2))));
}

void tst_MainWindow::restartsLeaveOneConnection()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // Each restart replaces the links and connects their signals again, which is where a second
    // connection could slip in.
    for (int i = 0; i < 3; ++i)
        window->on_btnRestartServer_clicked();
    QVERIFY(window->form()->btnRestartServer->isEnabled());
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    // The link is fetched after the restarts, because the ones before them are gone. With
    // connections piled up, this one signal would ask for several sounds.
    emit window->clients.value(1)->signalAlarm();
    QCOMPARE(sounds.count(), 1);
    QCOMPARE(sounds.at(0).at(0).value<quint8>(), quint8(0));

    // The single shots of the old runs find their proxies and tables gone, or do their work
    // once on the living ones.
    QTest::qWait(window->alarmScrollDelayMs + 100);
}

void tst_MainWindow::restartAfterRemovalClearsTheFlag()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.server(2, QStringLiteral("Сервер2"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.cachedConsole(2, ConsoleFixture(5));
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // 517 is 2 * 256 + 5, console 5 of server 2.
    QCOMPARE(window->registry->mapPKU.keys(), QList<ushort>{517});
    window->form()->tableView->setCurrentIndex(window->serverModel.index(1, 0));
    window->on_btnRemoveServer_clicked();
    QVERIFY(window->serverRemoved);
    // The removal so far has changed just the edited list. It is the restart that saves this list,
    // drops the server's link and deletes its cached console, and only then is the flag cleared.
    window->on_btnRestartServer_clicked();
    QVERIFY(!window->serverRemoved);
    QCOMPARE(window->clients.keys(), QList<quint8>{1});
    QVERIFY(window->registry->mapPKU.isEmpty());
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("Cache/Base/") +
                                         ClientFolderWriter::cachedConsoleName(2, 5))));
    // The saved list is the edited one.
    QCOMPARE(window->readServerList(), MainWindow::ServerListRead::Loaded);
    QCOMPARE(window->serverAddresses.keys(), QList<quint8>{1});
}

void tst_MainWindow::plansFollowTheStoredOrder()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.cachedConsole(1, ConsoleFixture(2));
    // The entries are written key by key in the form QSettings uses for arrays: a size and groups
    // counted from 1.
    folder.setGuiValue(QStringLiteral("MapsEvents/size"), 3);
    folder.setGuiValue(QStringLiteral("MapsEvents/1/uid"), uidC);
    // A plan that is no longer in the cache. It must be passed over without leaving an empty tab
    // or ending the reading, so uidA behind it still takes its place.
    folder.setGuiValue(QStringLiteral("MapsEvents/2/uid"), QStringLiteral("S0000000000F"));
    folder.setGuiValue(QStringLiteral("MapsEvents/3/uid"), uidA);
    folder.setGuiValue(QStringLiteral("MapsScale/") + uidC, 2.0);
    QVERIFY(folder.writeAll());
    for (const QString &uid : {uidA, uidB, uidC})
        QVERIFY(writeCachedPlan(uid, {0x0102}));

    auto window = makeWindow();
    // The stored plans come first, C and then A, and B, which the stored order does not name,
    // follows at the end. Both tab rows, on the duty page and on the alarms page, get the same
    // order.
    QCOMPARE(tabUids(window->form()->tabWidgetView), (QStringList{uidC, uidA, uidB}));
    QCOMPARE(tabUids(window->form()->tabWidgetViewAlarm), (QStringList{uidC, uidA, uidB}));
    // m11 is the horizontal scale of the view. C has a stored one; A has none and stays at 1.
    QCOMPARE(window->plans->firstView(uidC)->transform().m11(), 2.0);
    QCOMPARE(window->plans->firstView(uidA)->transform().m11(), 1.0);
    QCOMPARE(window->planNames.rowCount(), 3);

    // The plan list shows the plan chosen in it.
    window->form()->tablePlanName->setCurrentIndex(
        window->planNames.index(*window->planNames.rowOf(uidB), 0));
    QCOMPARE(window->form()->tabWidgetView->currentWidget(), window->plans->firstView(uidB));

    // A restart builds the same plans again, once each.
    window->on_btnRestartServer_clicked();
    // If the restart did not clear the old pages and rows first, there would be six of each here.
    QCOMPARE(window->form()->tabWidgetView->count(), 3);
    QCOMPARE(window->planNames.rowCount(), 3);
}

void tst_MainWindow::quitWritesPlanOrderAndScales()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    for (const QString &uid : {uidA, uidB})
        QVERIFY(writeCachedPlan(uid, {0x0102}));
    {
        auto window = makeWindow();
        // The zoom is set directly on the duty page's view of plan B, the view whose scale is
        // stored.
        window->plans->firstView(uidB)->setTransform(QTransform::fromScale(1.5, 1.5));
        // The operator drags plan B in front.
        window->form()->tabWidgetView->tabBar()->moveTab(1, 0);
        window->aboutToQuit();
    }
    QSettings gui(folder.guiPath(), QSettings::IniFormat);
    QCOMPARE(gui.beginReadArray(QStringLiteral("MapsEvents")), 2);
    gui.setArrayIndex(0);
    QCOMPARE(gui.value(QStringLiteral("uid")).toString(), uidB);
    gui.setArrayIndex(1);
    QCOMPARE(gui.value(QStringLiteral("uid")).toString(), uidA);
    gui.endArray();
    QCOMPARE(gui.value(QStringLiteral("MapsScale/") + uidB).toDouble(), 1.5);
    // The scale is stored for untouched plans too, as 1.
    QCOMPARE(gui.value(QStringLiteral("MapsScale/") + uidA).toDouble(), 1.0);

    auto again = makeWindow();
    QCOMPARE(tabUids(again->form()->tabWidgetView), (QStringList{uidB, uidA}));
    QCOMPARE(again->plans->firstView(uidB)->transform().m11(), 1.5);
}

void tst_MainWindow::plansOfUnconfiguredServers()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    // Plan A mixes a console of server 1 with one of the missing server 2 (0x0201), while plan B
    // has only the latter. The first must lose a symbol set and live on; the second must go
    // altogether.
    QVERIFY(writeCachedPlan(uidA, {0x0102, 0x0201}));
    QVERIFY(writeCachedPlan(uidB, {0x0201}));
    // Used for its paths only; the plan itself is already on disk.
    const PlanWriter planA(programFolder(), uidA);

    auto window = makeWindow();
    QCOMPARE(window->plans->scene(uidA)->consoleKeys(), QList<quint16>{0x0102});
    // The console goes from the disk as well as from the scene, otherwise it would have to be
    // dropped again at each start.
    QVERIFY(!QFile::exists(planA.consolePath(2, 1)));
    QVERIFY(QFile::exists(planA.consolePath(1, 2)));
    // A plan left without consoles goes with its folder.
    QVERIFY(!window->plans->scene(uidB));
    QVERIFY(!QFileInfo::exists(PlanWriter(programFolder(), uidB).folder()));
}

void tst_MainWindow::emptyListRemovesPlansDamagedListKeepsThem()
{
    QVERIFY(writer().writeAll());
    QVERIFY(writeCachedPlan(uidA, {0x0102}));
    const QString planFolder = PlanWriter(programFolder(), uidA).folder();
    {
        // A list that does not read: plans and cache wait for the mended file.
        ClientFolderWriter damaged = writer();
        damaged.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), 1);
        // A list with the wrong format mark, the same kind of damage as in
        // damagedServerList_data().
        QVERIFY(damaged.writeServerList(11));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^\\[MainWindow::readServerList\\] ")));
        auto window = makeWindow();
        QVERIFY(QFileInfo::exists(planFolder));
        QVERIFY(window->plans->scene(uidA));
    }
    // With the file gone there are simply no servers, which is not an error: no message is
    // expected and the plan is deleted. The same plan folder outlived the damaged list just
    // before, so the deletion here is due to the list alone.
    QVERIFY(QFile::remove(writer().serverListPath()));
    auto window = makeWindow();
    QVERIFY(!window->plans->scene(uidA));
    QVERIFY(!QFileInfo::exists(planFolder));
    QCOMPARE(window->form()->tabWidgetView->count(), 0);
}

void tst_MainWindow::analogRequestsOfPlans()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    folder.setOption(QStringLiteral("Options/requestNotAllADC"), false);
    folder.cachedConsole(1, ConsoleFixture(2));
    QVERIFY(folder.writeAll());
    // Plan B is written first so that the expected order, A before B, can come only from the names
    // and not from the order of creation.
    QVERIFY(writeCachedPlan(uidB, {0x0102}, 2));
    QVERIFY(writeCachedPlan(uidA, {0x0102}, 1));
    auto window = makeWindow();
    RecordingClientA link;
    // The recording link takes the place of the real one, so requests are caught before any
    // network. It is a local declared after the window and is destroyed first, hence the pointer
    // is set back to null at the end of the test.
    window->registry->mapPKU.value(0x0102)->client = &link;
    using Call = RecordingClientA::Call;
    // The two expected calls differ just in the zone code, 0x0301 for plan A and 0x0302 for plan
    // B, so a recorded call tells which plan it came from.
    const Call zoneA{"requestADC", 2, {10}, {0x0301}, {}};
    const Call zoneB{"requestADC", 2, {10}, {0x0302}, {}};

    // Every plan, in the order of their names, whether shown or not.
    window->setClockInterval(1000000);
    const auto tickOnce = [&window] {
        // The event carries the window's own timer id, so the window takes it for a real clock
        // tick. The id is read on each call, as a changed interval may have started a new timer.
        QTimerEvent event(window->clockTimerId);
        QCoreApplication::sendEvent(window.get(), &event);
    };
    tickOnce();
    QCOMPARE(link.calls, (QList<Call>{zoneA, zoneB}));

    // Only the plan in view: none while the window is hidden.
    window->form()->requestNotAllADC->setChecked(true);
    link.calls.clear();
    tickOnce();
    QVERIFY(link.calls.isEmpty());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The events page holds no plan, so the plan pages behind it do not count as in view even with
    // the window shown.
    window->form()->tabWidget->setCurrentWidget(window->form()->tabEvents);
    tickOnce();
    QVERIFY(link.calls.isEmpty());

    window->form()->tabWidget->setCurrentWidget(window->form()->tabDuty);
    // On the duty page the plan is taken from that page's own tabs, the first views.
    window->form()->tabWidgetView->setCurrentWidget(window->plans->firstView(uidB));
    tickOnce();
    QCOMPARE(link.calls, (QList<Call>{zoneB}));

    link.calls.clear();
    window->form()->tabWidget->setCurrentWidget(window->form()->tabAlarms);
    // The alarms page has its own tabs, the second views. The duty page's tabs still stand on plan
    // B, so a request for A alone shows that the page in front decides.
    window->form()->tabWidgetViewAlarm->setCurrentWidget(window->plans->secondView(uidA));
    tickOnce();
    QCOMPARE(link.calls, (QList<Call>{zoneA}));

    // With two levels of tabs the plan is the current page of the current server tab.
    window->form()->checkBoxDoubleTabs->click();
    QVERIFY(!window->plans->isSingleLevel());
    // The switch rebuilds the tabs, so the plan to look for is brought to the front anew before
    // the tick.
    window->plans->showPlan(uidB);
    link.calls.clear();
    tickOnce();
    QCOMPARE(link.calls, (QList<Call>{zoneB}));
    // The window outlives the recording link and must not be left pointing at it.
    window->registry->mapPKU.value(0x0102)->client = nullptr;
}

void tst_MainWindow::planModesReachThePlanManager()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/planDoubleTabs"), true);
    folder.setOption(QStringLiteral("Options/planDoubleClick"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // The double tabs option is the reverse of the single level mode: stored true means not
    // single.
    QVERIFY(!window->plans->isSingleLevel());
    QVERIFY(window->plans->isDoubleClick());
    QVERIFY(!window->plans->isOnlyTwoPlans());
    QVERIFY(!window->plans->isFireTest());

    window->form()->onlyTwoPlans->click();
    QVERIFY(window->plans->isOnlyTwoPlans());
    window->form()->checkBoxDoubleTabs->click();
    QVERIFY(window->plans->isSingleLevel());
    // The options clicked so far explain nothing to the operator. The fire test option below does,
    // but only when it is switched on; the count stays at 1 when it is switched off again.
    QVERIFY(boxes.isEmpty());
    window->form()->checkBoxFireTest->click();
    QVERIFY(window->plans->isFireTest());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Информация по опции"));
    // The box belongs to the main window, so it opens over it.
    QCOMPARE(boxes.first().parent, window.get());
    window->form()->checkBoxFireTest->click();
    QVERIFY(!window->plans->isFireTest());
    QCOMPARE(boxes.size(), 1);

    window->aboutToQuit();
    // The stored values must be the ones clicked in this run, not those the test put in the file:
    // planDoubleTabs started as true and is now false.
    QSettings options(folder.optionsPath(), QSettings::IniFormat);
    QCOMPARE(options.value(QStringLiteral("Options/onlyTwoPlans")).toBool(), true);
    QCOMPARE(options.value(QStringLiteral("Options/planDoubleTabs")).toBool(), false);
    QCOMPARE(options.value(QStringLiteral("Options/planMenuFireTest")).toBool(), false);
    // Restarts keep the modes.
    window->on_btnRestartServer_clicked();
    QVERIFY(window->plans->isOnlyTwoPlans());
    QVERIFY(window->plans->isSingleLevel());
}

void tst_MainWindow::analogWindowFollowsTheRegistry()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    ConsoleFixture console(2);
    // Device 3 with its zone 1 gives the zone code 0x0301, which the signal below names together
    // with console 258, that is 0x0102.
    console.device(3, 2, 210, QStringLiteral("Сигнал-20П")).zone(3, 1, QStringLiteral("Дверь"));
    folder.cachedConsole(1, console);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QCOMPARE(window->wadc.registry(), window->registry);
    // A tool window with the main window as its parent stays above it and goes away with it.
    QVERIFY(window->wadc.windowFlags() & Qt::Tool);
    QCOMPARE(window->wadc.parentWidget(), window.get());

    // A plan's request to show a zone's values opens the window on it.
    emit window->registry->signalShowADC(258, 0x0301);
    QVERIFY(window->wadc.isVisible());
    QCOMPARE(window->wadc.journalConsole(), ushort(258));
    QCOMPARE(window->wadc.journalZone(), ushort(0x0301));

    // Without the console the window closes when the console set is refreshed.
    window->form()->tableView->setCurrentIndex(window->serverModel.index(0, 0));
    window->on_btnRemoveServer_clicked();
    window->on_btnRestartServer_clicked();
    QVERIFY(!window->wadc.isVisible());
    // Closed or not, the window must hold the registry in use now, since the next signal may open
    // it again.
    QCOMPARE(window->wadc.registry(), window->registry);
}

void tst_MainWindow::clockTitle()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    // A fixed time makes the text predictable. The day 7 stays a single digit while the month,
    // hour, minute and second are padded with zeros.
    window->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3)); });
    window->setClockInterval(10);
    QTabWidget *tabs = window->form()->tabWidget;
    QTRY_COMPARE(tabs->tabText(tabs->indexOf(window->form()->tabAbout)),
                 QStringLiteral("09:05:03 [7-03-2025]"));
}

void tst_MainWindow::hiddenAboutPageHasNoClock()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/hideAbout"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3)); });
    window->setClockInterval(10);
    // The absence of a text cannot be waited for, so the test lets about ten ticks of 10 ms pass.
    QTest::qWait(100);
    QTabWidget *tabs = window->form()->tabWidget;
    QCOMPARE(tabs->indexOf(window->form()->tabAbout), -1);
    // For the hidden page the index is -1, and the clock must not write to some other tab instead.
    // The year serves as the mark of a clock text.
    for (int i = 0; i < tabs->count(); ++i)
        QVERIFY(!tabs->tabText(i).contains(QStringLiteral("2025")));
}

void tst_MainWindow::hostNameServerIsLookedUpAndConnects()
{
    // Declared before the window so that it still listens while the window closes its links.
    ScriptedPeer peer;
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Имя"), QStringLiteral("localhost"), peer.port());
    folder.server(2, QStringLiteral("Адрес"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // Only the server given by name waits for a look-up. An address in figures is turned into its
    // value during construction and the link has it at once.
    QCOMPARE(window->hostNameServers, QSet<quint8>{1});
    QVERIFY(window->clients.value(1)->link.address.isNull());
    QCOMPARE(window->resolvedAddresses.value(2), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(window->clients.value(2)->link.address, QHostAddress(QHostAddress::LocalHost));

    // The look-ups are started from the clock's ticks, so a short interval keeps the test quick.
    window->setClockInterval(20);
    QTRY_COMPARE_WITH_TIMEOUT(window->clients.value(1)->link.address,
                              QHostAddress(QHostAddress::LocalHost), 5000);
    // The port goes to the link along with the address. An address without it could not be
    // connected to.
    QCOMPARE(window->clients.value(1)->link.port, peer.port());
    QTRY_VERIFY_WITH_TIMEOUT(peer.accepted >= 1, 5000);

    // A restart cancels the look-ups and starts from a null address again.
    window->on_btnRestartServer_clicked();
    // An answer still on its way would otherwise reach a link that the restart has replaced.
    QVERIFY(window->pendingLookups.isEmpty());
    QVERIFY(window->clients.value(1)->link.address.isNull());
}

void tst_MainWindow::unchangedAddressLeavesTheLink()
{
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Имя"), QStringLiteral("localhost"), testports::freeTcpPort());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->setClockInterval(20);
    QTRY_VERIFY_WITH_TIMEOUT(window->resolvedAddresses.contains(1), 5000);
    // A marker the window would overwrite with the stored port on a new address.
    window->clients.value(1)->link.port = 999;
    // At 20 ms a tick this allows for up to 15 ticks after the first answer.
    QTest::qWait(300); // several more look-ups of the same name
    QCOMPARE(window->clients.value(1)->link.port, quint16(999));
    QCOMPARE(window->resolvedAddresses.value(1), QHostAddress(QHostAddress::LocalHost));
}

void tst_MainWindow::lostLinkAsksOnceForTheDisconnectSound()
{
    ScriptedPeer peer;
    ClientFolderWriter folder = writer();
    folder.server(1, QStringLiteral("Имя"), QStringLiteral("localhost"), peer.port(), "пароль");
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->setClockInterval(20);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);

    // The peer plays the login step by step: it waits for code 1 and sends the challenge, waits
    // for code 3 and accepts the login, waits for code 5 and sends the version. Each answer is
    // held back until its request has come, because the link counts as connected only after the
    // last one.
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(1).size() == 1, 5000);
    peer.send(W::frame(W::challenge(7), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(3).size() == 1, 5000);
    peer.send(W::frame(W::loggedIn(), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(5).size() == 1, 5000);
    peer.send(W::frame(W::version(525)));
    QTRY_VERIFY_WITH_TIMEOUT(window->clients.value(1)->isConnected(), 5000);
    QCOMPARE(window->connectedHostNameServers, QSet<quint8>{1});
    const int acceptedWhileUp = peer.accepted;
    // About five ticks pass here, and none may start a look-up: a new answer would disturb a
    // working link.
    QTest::qWait(100); // no look-ups while connected
    QVERIFY(window->pendingLookups.isEmpty());
    // Neither the attempts to connect nor the successful login may ask for the sound; it is for a
    // link that was up and is lost.
    QCOMPARE(sounds.count(), 0);

    peer.drop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->clients.value(1)->isConnected(), 5000);
    QCOMPARE(sounds.count(), 1);
    QCOMPARE(sounds.at(0).at(0).value<quint8>(), quint8(0));
    // With the server out of this set the ticks look its name up again, which is what brings the
    // link back.
    QVERIFY(window->connectedHostNameServers.isEmpty());
    // Look-ups resume and the link comes back.
    QTRY_VERIFY_WITH_TIMEOUT(peer.accepted > acceptedWhileUp, 5000);
    // The peer has accepted a new connection but the login has not been played again. The
    // unfinished link must not count as a second loss.
    QCOMPARE(sounds.count(), 1);
}

void tst_MainWindow::soundOffAsksNothing()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/soundAlarm"), false);
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(!window->soundAlarmOn);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    // Both ways to a sound are tried, the direct call for a lost link and the alarm signal of a
    // link, because the option has to silence each of them.
    window->playSoundDisconnect();
    emit window->clients.value(1)->signalAlarm();
    QCOMPARE(sounds.count(), 0);
}

// The application object is made before the test object and outlives it, as the windows need it.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
