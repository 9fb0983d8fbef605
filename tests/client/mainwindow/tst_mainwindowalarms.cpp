// The main window's alarms and events pages over a real cached console whose journals are filled
// through the link's block steps: announcing alarms and events, reasons, measures and the
// archive over a logged-in link to a scripted server, the events filter, export and clipboard,
// and the keyboard commands.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivsevents.h"
#include "client/models/bmalarminfo.h"
#include "client/models/bmalarmsproxy.h"
#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"
#include "client/models/bmpkulist.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "client/plans/pkuitem.h"
#include "tests/client/models/journalfixture.h"
#include "tests/client/scripts/speechengine.h"
#include "tests/client/support/scriptedpeer.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/servermessagewriter.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSaveFile>
#include <QSettings>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

using namespace journalfixture;
using W = ServerMessageWriter;

namespace {

// 258 is 0x0102: the server number sits in the high byte and the console number in the low byte, 1
// * 256 + 2. The plan scene and the registry are asked with keys of the same form, such as 0x0103
// for console 3 of server 1.
constexpr quint16 consoleKey = 258; // server 1, console 2

// A save file whose device fails once it has taken a number of bytes.
class FailingSaveFile : public QSaveFile
{
public:
    // The limit counts bytes over the whole life of the file, not per write, so a test can let the
    // first slices of an export through and fail a later one.
    FailingSaveFile(const QString &name, qint64 limit) : QSaveFile(name), limit(limit) {}

protected:
    // Stands between the export and the real temporary file. A refused block is not passed to
    // QSaveFile, so the writer learns of the failure from the result of its own write.
    qint64 writeData(const char *data, qint64 length) override
    {
        // A block that would pass the limit is refused whole, with no part of it written. With a
        // limit of 300 and 290 bytes taken, a block of 10 still fits, while one of 11 gives -1.
        if (written + length > limit)
            return -1;
        written += length;
        return QSaveFile::writeData(data, length);
    }

private:
    qint64 limit;
    qint64 written = 0;
};

// The request fields after the code: console number, index and the text when there is one.
struct AlarmRequest
{
    // Signed 8 bits wide, as it is read from the frame. The width has to match the sender's, or
    // the index after it is read from the wrong bytes.
    qint8 console = 0;
    // Position of the alarm in its own console's journal, not its row in the merged table. The
    // reasons test compares it with what getLevel gives for the merged row.
    qint32 index = -1;
    QString text;
};

// Takes the fields in the order they lie in the frame. The reason and measure requests (codes 47
// and 49) are read with their text; the archive request (code 51) is read without one. The stream
// status is not checked, so a short body shows up as zero or empty fields in the comparisons that
// follow.
AlarmRequest readRequest(const QByteArray &body, bool withText)
{
    QDataStream in(body);
    // A fixed stream version keeps the reading independent of the default format of the Qt this
    // test is built with.
    in.setVersion(12);
    // Read to move the stream on to the console number, then dropped: the callers have already
    // picked their frames by code through framesWithCode.
    qint8 code = 0;
    AlarmRequest r;
    in >> code >> r.console >> r.index;
    if (withText)
        in >> r.text;
    // Returned by value; the stream and the body it reads from are not needed afterwards.
    return r;
}

} // namespace

// Each test writes its own program folder through ClientFolderWriter, builds the window over it
// with makeWindow and then feeds journal records straight into the cached console, or through a
// ScriptedPeer once loginLink has run. Options and files the window reads at its start must
// therefore be written before makeWindow. Dialogs do not open: the hook from initTestCase records
// them in boxes and answers them.
class TestMainWindowAlarms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void announcingAlarmBringsWindowAndPage_data();
    void announcingAlarmBringsWindowAndPage();
    void alarmSoundAndSpeech_data();
    void alarmSoundAndSpeech();
    void planDisplayTakesPartitionThenZoneElseDevice();
    void escapeStopsSoundAndSpeechEverywhere();
    void newOrdinaryEventSoundsAlarmClassDoesNot();
    void alarmsOfTwoConsolesInOneSliceAreEachAnnounced();
    void alarmAfterTheMergedJournalShrankIsAnnounced_data();
    void alarmAfterTheMergedJournalShrankIsAnnounced();
    void newestAlarmIsInViewWhenItsPageOpens_data();
    void newestAlarmIsInViewWhenItsPageOpens();
    void autoscrollFollowsOnlyAnOperatorAtTheBottom();
    void reasonsAndMeasuresGoToTheServerAndTheFileOnce();
    void noCurrentAlarmSendsAndKeepsNothing();
    void archiveSendsOneRequestPerSelectedAlarm();
    void groupBoxesFollowTheirRules();
    void dateFilterWithEmptyJournalLeavesTheEdits();
    void deviceAndReaderTexts_data();
    void deviceAndReaderTexts();
    void restartThenGeneralKindShowsItsRows_data();
    void restartThenGeneralKindShowsItsRows();
    void zoneEntryAndExitSurvivesRefilters();
    void anotherConsoleKeepsCriteriaAndResetShowsAll();
    void alarmIsAnnouncedWhileTheFilterRuns();
    void columnMenuTogglesAndStoresAtOnce();
    void exportIsByteExact_data();
    void exportIsByteExact();
    void exportOfFilteredRowsTakesTheirRecords();
    void clipboardGetsTenFieldsWithSecondTime();
    void failingWriteKeepsTheOldFile();
    void cancelledDialogDoesNothing();
    void largeExportRunsInSlices();
    void shiftFunctionKeysFollowTheTabBoxes_data();
    void shiftFunctionKeysFollowTheTabBoxes();
    void controlKeysOnlyOnEventsPage();
    void zoomKeys();
    void scriptsGetKeysOnDutyAndAlarmPagesOnly();

private:
    // With secondConsole, console 3 of server 1 ("Юг", device 14) is cached beside console 2.
    void makeWindow(ClientFolderWriter &folder, bool secondConsole = false);
    // Looks the console up anew at every call and gives null when the registry does not know it.
    // Do not keep the pointer over a restart of the links or a removePKU: ask again, as the
    // restart test does.
    ZuvivPKU *console(quint8 number = 2) const { return window->registry->getPKU(1, number); }
    void appendEvents(const QList<Event> &list);
    void appendAlarms(const QList<Event> &list, quint8 number = 2);
    // Alarm records as the server sends them, received in the order given.
    QList<QByteArray> alarmBlocks(const QList<Event> &list);
    bool settle();
    void loginLink(ScriptedPeer &peer);
    void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 scanCode);
    void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 scan = 0);
    void selectAllEvents(const QList<int> &rows);
    Ui::MainWindow *ui() const { return window->form(); }

    // Declared before the window, so that even without cleanup the window would be destroyed first
    // and the folder it works in afterwards.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
    // The requests seen by the dialog hook, in the order they came. For an export the save dialog
    // is at 0 and an error box, when there is one, at 1.
    QList<clientdialogs::Request> boxes;
    // The answer to the next save dialog: button, file name, chosen filter. Left empty it stands
    // for a cancelled dialog, so a test that wants a file has to set it before it triggers the
    // export.
    clientdialogs::Answer dialogAnswer;
    // Counter behind the reception times, shared by appendEvents and alarmBlocks, so that a record
    // made later in a test also has the later reception time whichever journal it goes to.
    int reception = 0;
};

// Runs once for the whole class. What it installs must therefore hold no state of a single test;
// the hook goes through this and sees whatever boxes and dialogAnswer are at the moment of the
// call.
void TestMainWindowAlarms::initTestCase()
{
    // Has to come before the first window is built, because makeWindow selects the speech engine
    // by the name this plugin provides.
    speechtest::addPluginPath();
    // Without the hook a save dialog or a message box would wait for a user and the test would
    // hang.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        // Recorded before it is answered, so a test can count a cancelled dialog as well.
        boxes.append(request);
        if (request.kind == clientdialogs::Request::SaveFile)
            return dialogAnswer;
        // Message boxes are confirmed with OK, so the code behind them goes on as if the operator
        // had read them.
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

// Gives each test, and each data row, an empty program folder and a clean record of dialogs. The
// window is not built here, because many tests first add options, sounds, plans or a server port
// to the folder.
void TestMainWindowAlarms::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Points the program at the temporary folder before anything is loaded or stored, so the tests
    // do not touch a real installation and do not see each other's files.
    setProgramFolder(dir->path());
    boxes.clear();
    // Back to the cancelled dialog; a file name left from an earlier test would otherwise let an
    // export run where none is expected.
    dialogAnswer = {};
    reception = 0;
}

// The window goes first, while its files still exist; releasing the temporary folder deletes it
// from disk.
void TestMainWindowAlarms::cleanup()
{
    window.reset();
    dir.reset();
}

// The order matters. The folder is written completely before the window is constructed, the sound
// and speech outputs are replaced before any alarm can arrive, and the dictionaries are set before
// the first record, whose texts and alarm class come from them. It ends with settled journals, so
// a test starts from a quiet window.
void TestMainWindowAlarms::makeWindow(ClientFolderWriter &folder, bool secondConsole)
{
    // A test with a ScriptedPeer registers server 1 on the peer's port beforehand and that entry
    // is kept. Otherwise the server gets a free port of this machine, and the test works on the
    // cached console without a login.
    if (!folder.addresses.contains(1))
        folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                      testports::freeTcpPort());
    // Console 2 has what the tests refer to by number: device 12 with reader 3 and partition 5.
    // The quotes in its description are there for the export test, which needs a field whose
    // quotes must be doubled.
    ConsoleFixture fixture(2);
    fixture.description(QStringLiteral("Пульт \"Север\""))
        .device(12, 1, 100, QStringLiteral("Прибор 12"))
        .reader(12, 3, QStringLiteral("Вход"))
        .partition(5, QStringLiteral("Склад"));
    folder.cachedConsole(1, fixture);
    if (secondConsole) {
        // Device 14 instead of 12, so the alarms and plan symbols of the two consoles can be told
        // apart.
        ConsoleFixture south(3);
        south.description(QStringLiteral("Пульт \"Юг\""))
            .device(14, 1, 100, QStringLiteral("Прибор 14"));
        folder.cachedConsole(1, south);
    }
    QVERIFY(folder.writeAll());
    window = std::make_unique<MainWindow>();
    // The player asks this before it plays. Answering yes makes the outcome independent of whether
    // the machine running the tests has a sound output.
    window->media->player.setOutputCheck([] { return true; });
    window->media->speech.setEngineName(speechtest::engineName);
    // Known codes, kinds and classes for the records below.
    setDictionaries();
    // The merged journals put their rows in order after a delay. The shortest one keeps settle and
    // the waiting comparisons quick.
    window->mergedEvents->setReorderDelay(1);
    window->mergedAlarms->setReorderDelay(1);
    // Checked before the next statement goes through the pointer: a folder written wrongly would
    // give null here.
    QVERIFY(console());
    // Names for the user numbers 1 and 2. The zone test refers to these two people by number in
    // the last field of its records.
    console()->events.tableReceived(
        1, {{1, QStringLiteral("Иванов И.И.")}, {2, QStringLiteral("Петров П.П.")}});
    // The user table and the loading of the console may have started a reorder. Waiting it out
    // here keeps it from mixing with the first records of the test.
    QVERIFY(settle());
}

// Runs the event loop until neither merged journal has a reorder pending, and gives false after 5
// seconds. It returns at once when nothing is pending yet, so after appending records the tests
// wait for a row count instead.
bool TestMainWindowAlarms::settle()
{
    return QTest::qWaitFor(
        [this] {
            return !window->mergedEvents->isReorderPending() &&
                   !window->mergedAlarms->isReorderPending();
        },
        5000);
}

// Adds to the journal of console 2 as if the link had received one block, without a server. The
// block starts at the current count, and the server position handed over grows by the same number:
// 100 events after 200 go in at 200 with the position raised by 100.
void TestMainWindowAlarms::appendEvents(const QList<Event> &list)
{
    ZuvivEvents &journal = console()->events;
    const qint32 first = qint32(journal.getCount());
    QList<QByteArray> blocks;
    // The date is the event's own time and may repeat or run backwards; the reception time rises
    // by one step per record. The tests with several hundred rows rely on this, since their dates
    // wrap after 60 records.
    for (const Event &e : list)
        blocks << journaltest::eventRecord(Journals::receptionTime(++reception), e.date, e.flags,
                                           e.event, e.device, e.unit, e.other1, e.other2, e.user);
    journal.blockReceived(first, blocks, qint32(journal.serverPosition() + list.size()));
}

// Builds alarm records out of event records: the first 16 bytes are kept and the alarm columns
// take the place of the rest, so a record is 16 + columnsSize bytes long. Calling it advances the
// reception counter, so blocks for two consoles have to be built in the order in which they are
// meant to arrive.
QList<QByteArray> TestMainWindowAlarms::alarmBlocks(const QList<Event> &list)
{
    QList<QByteArray> blocks;
    for (const Event &e : list) {
        // Sized from the journal's own constant and zero filled, so the record keeps the right
        // length if the columns grow.
        QByteArray columns(AlarmColumns::columnsSize, '\0');
        columns[1] = char(1);
        blocks << journaltest::eventRecord(Journals::receptionTime(++reception), e.date, e.flags,
                                           e.event, e.device, e.unit, e.other1, e.other2, e.user)
                          .left(16) +
                      columns;
    }
    return blocks;
}

// The whole list goes in as one block, and that matters to the tests: several alarms of one
// console in one block give a single announcement. The console must be in the registry, so
// makeWindow has to be called with secondConsole before number 3 is used.
void TestMainWindowAlarms::appendAlarms(const QList<Event> &list, quint8 number)
{
    ZuvivAlarms &journal = console(number)->alarms;
    // The current count is the index of the first new record, which makes this an append behind
    // what the journal holds.
    journal.recordsReceived(qint32(journal.getCount()), alarmBlocks(list));
}

// Plays the server's half of the login. Each answer waits until the client's frame for that step
// has arrived: code 1, challenge, code 3, logged in, code 5, version. The counts are those since
// the peer started and must be exactly 1, so this is called once per peer, after a makeWindow
// whose folder names the peer's port.
void TestMainWindowAlarms::loginLink(ScriptedPeer &peer)
{
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(1).size() == 1, 5000);
    peer.send(W::frame(W::challenge(7), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(3).size() == 1, 5000);
    peer.send(W::frame(W::loggedIn(), true));
    QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithCode(5).size() == 1, 5000);
    peer.send(W::frame(W::version(525)));
    // The handshake ends with a frame from the peer, so its effect is seen in the link's own state
    // and not in a further request.
    QTRY_VERIFY_WITH_TIMEOUT(window->clients.value(1)->isConnected(), 5000);
}

// Sends the event to the window itself, whatever widget has the focus, so the result does not
// depend on focus handling of the platform. notify works synchronously, so the event can live on
// the stack and its effects are there when the call returns.
void TestMainWindowAlarms::sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                   quint32 scanCode)
{
    // As the platform delivers it: spontaneous, so that Qt adds no override of its own.
    QKeyEvent event(type, key, modifiers, scanCode, 0, 0);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(window.get(), &event);
}

// One key stroke as three events in the platform's order. The override comes first, because that
// is where a window can claim a key before shortcuts are looked up; the script test also counts
// the press and the release separately.
void TestMainWindowAlarms::pressKey(int key, Qt::KeyboardModifiers modifiers, quint32 scan)
{
    sendKey(QEvent::ShortcutOverride, key, modifiers, scan);
    sendKey(QEvent::KeyPress, key, modifiers, scan);
    sendKey(QEvent::KeyRelease, key, modifiers, scan);
}

// Replaces the selection of the events table. The rows are those of the model the table shows at
// the moment: after a filter, row 1 is the filter's second row and not record 1.
void TestMainWindowAlarms::selectAllEvents(const QList<int> &rows)
{
    // Fetched at each call: a view gets a new selection model when its model is replaced, which
    // happens when the filter is applied or reset.
    QItemSelectionModel *selection = ui()->tableAllEvents->selectionModel();
    selection->clearSelection();
    for (const int row : rows)
        selection->select(ui()->tableAllEvents->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// --- Announcing -------------------------------------------------------------------------------

void TestMainWindowAlarms::announcingAlarmBringsWindowAndPage_data()
{
    // The first four columns set the stage, the last three are what must hold after the alarm.
    QTest::addColumn<bool>("showIfAlarm");
    QTest::addColumn<bool>("goToAlarmTab");
    QTest::addColumn<bool>("tabAlarm");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("shownAfter");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<bool>("alarmsPage");

    QTest::newRow("hidden window is shown maximised")
        << true << true << true << false << true << true << true;
    QTest::newRow("visible window is only raised")
        << true << true << true << true << true << false << true;
    // The page is chosen although the window stays hidden, so an operator who opens it later finds
    // the alarm in front.
    QTest::newRow("hidden window stays hidden without the option")
        << false << true << true << false << false << false << true;
    QTest::newRow("page stays without go-to")
        << true << false << true << true << true << false << false;
    // With its page switched off, the go-to option has nothing to go to and the operator's page
    // stays.
    QTest::newRow("page stays with the alarms page hidden")
        << true << true << false << true << true << false << false;
}

void TestMainWindowAlarms::announcingAlarmBringsWindowAndPage()
{
    QFETCH(bool, showIfAlarm);
    QFETCH(bool, goToAlarmTab);
    QFETCH(bool, tabAlarm);
    QFETCH(bool, visible);
    QFETCH(bool, shownAfter);
    QFETCH(bool, maximised);
    QFETCH(bool, alarmsPage);

    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    ui()->showIfAlarm->setChecked(showIfAlarm);
    ui()->checkBoxGoToAlarmTab->setChecked(goToAlarmTab);
    ui()->checkBoxTabAlarm->setChecked(tabAlarm);
    // Both tab widgets start away from the alarm: the events page outside and the archive inside.
    // Otherwise a missing switch would pass unnoticed.
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    ui()->tabAlarms2->setCurrentWidget(ui()->tabAlarmT);
    if (visible)
        window->show();

    appendAlarms({{packed(1, 8, 0), Alarm, 0, 12, 1}});
    // The only wait of the test. The checks after it take effect at once, so the announcement must
    // be complete by the time the new row can be seen.
    QTRY_COMPARE(window->alarmsC->rowCount(), 1);
    QCOMPARE(window->isVisible(), shownAfter);
    QCOMPARE(bool(window->windowState() & Qt::WindowMaximized), maximised);
    // Expected in all data rows: the inner page changes even when the outer one must stay.
    QCOMPARE(ui()->tabAlarms2->currentWidget(), ui()->tabAlarmC);
    // Written as a comparison of two booleans, so the same line covers the rows where the page
    // must change and those where it must not.
    QCOMPARE(ui()->tabWidget->currentWidget() == ui()->tabAlarms, alarmsPage);
}

void TestMainWindowAlarms::alarmSoundAndSpeech_data()
{
    QTest::addColumn<bool>("soundOn");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("withPart");
    QTest::addColumn<int>("sounds");
    // "shown", or started hidden in the tray and never shown ("tray"), or brought up by the
    // alarm itself ("tray, raised by the alarm").
    QTest::addColumn<QString>("start");

    // The wanted number of sounds is 1 when the option is on and the event has a file. Speech has
    // no column of its own, as it is expected in all five rows.
    QTest::newRow("sound, partition spoken") << true << true << true << 1 << "shown";
    QTest::newRow("no file: no sound") << true << false << false << 0 << "shown";
    QTest::newRow("sound off, still spoken") << false << true << false << 0 << "shown";
    QTest::newRow("hidden in the tray, never shown") << true << true << false << 1 << "tray";
    QTest::newRow("hidden in the tray, raised by the alarm")
        << true << true << false << 1 << "tray, raised by the alarm";
}

void TestMainWindowAlarms::alarmSoundAndSpeech()
{
    QFETCH(bool, soundOn);
    QFETCH(bool, withFile);
    QFETCH(bool, withPart);
    QFETCH(int, sounds);
    QFETCH(QString, start);

    ClientFolderWriter folder(dir->path());
    // Written to the folder and not set on the form, because the window reads these while it is
    // being built.
    folder.setOption(QStringLiteral("Speech/alarmSpeech"), true);
    folder.setOption(QStringLiteral("Options/soundAlarm"), soundOn);
    if (start != "shown") {
        folder.setOption(QStringLiteral("Options/minimizeToTray"), true);
        // With start "tray" the alarm must leave the window hidden; with the other tray row it has
        // to bring the window up.
        folder.setOption(QStringLiteral("Options/showIfAlarm"), start != "tray");
    }
    // "Нет": the sound list's choice of no sound.
    folder.sound(Alarm, withFile ? QStringLiteral("alarm.wav") : QStringLiteral("Нет"))
        .wav(QStringLiteral("alarm.wav"), 50);
    makeWindow(folder);
    if (start == "shown") {
        window->show();
        // Both ends are waited for: the window's speech object must have its engine and the test
        // plugin must have created one. An alarm sent earlier could be missing from the spoken
        // list.
        QTRY_VERIFY(window->media->speech.engine());
        QTRY_VERIFY(speechtest::engine());
    } else {
        QVERIFY(window->minimizeToTray);
        // Without a tray the window would show itself after a while.
        window->trayRetryTimer.stop();
        QVERIFY(!window->isVisible());
        // The engine has to come up here as well, though the window has not been shown: an alarm
        // must be heard from the tray.
        QTRY_VERIFY(window->media->speech.engine());
        QTRY_VERIFY(speechtest::engine());
    }
    // Connected after the start, so it counts what the alarm causes and nothing from the loading.
    QSignalSpy soundSpy(window.get(), &MainWindow::soundRequested);

    // The record carries partition 5 in both cases. The flag alone decides whether the partition
    // is spoken.
    const quint8 flags = withPart ? JournalFlag::Part : 0;
    appendAlarms({{packed(1, 8, 0), Alarm, flags, 12, 1, 5}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 1);
    QCOMPARE(soundSpy.count(), sounds);
    if (sounds)
        QCOMPARE(soundSpy.at(0).at(0).value<quint8>(), quint8(Alarm));
    ZuvivCAlarms *alarms = window->mergedAlarms;
    // Parts joined by a full stop and a space. With the flag the text is "Тревога. Раздел 5. "
    // followed by the description, without it "Тревога. " followed by the description.
    const QString expected = alarms->getEventText(0) +
                             (withPart ? QStringLiteral(". Раздел 5") : QString()) +
                             QStringLiteral(". ") + alarms->getDescr(0);
    QCOMPARE(alarms->getEventText(0), QStringLiteral("Тревога"));
    // Speech is handed to an engine, so the text is waited for. On failure the message lists what
    // was spoken instead.
    QTRY_VERIFY2(speechtest::spoken().contains(expected),
                 qPrintable(speechtest::spoken().join(QLatin1Char('|'))));
    QCOMPARE(window->isVisible(), start != "tray");
}

void TestMainWindowAlarms::planDisplayTakesPartitionThenZoneElseDevice()
{
    // Three symbols for one alarm source: 0x0C01 is device 12 with zone 1 (12 * 256 + 1) at (10,
    // 10), then device 12 itself at (50, 40), then the area of partition 5. The distinct positions
    // tell which of them was chosen.
    PlanConsoleFixture pku(1, 2);
    pku.symbol(0, 0x0C01, 0x10, QPolygonF(QList<QPointF>{{10, 10}}))
        .symbol(4, 12, 0x10, QPolygonF(QList<QPointF>{{50, 40}}))
        .symbol(3, 5, 0x00, QPolygonF(QList<QPointF>{{0, 0}, {30, 30}}));
    // The plan has to be in the folder before makeWindow, which finds the scene already loaded.
    PlanWriter plan(dir->path(), QStringLiteral("S0000000000A"));
    QVERIFY(plan.writeTitle(QStringLiteral("Этаж")) && plan.writeImage(QSize(64, 48)) &&
            plan.writeConsole(pku));
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QCOMPARE(window->plans->scenes().size(), 1);
    bmScene *scene = window->plans->scenes().first();
    QVERIFY(scene);
    PKUItem *set = scene->console(consoleKey);
    QVERIFY(set);
    // Exactly one ring, less than one unit from the point. The count matters: a ring left over
    // from the alarm before would fail the check even if the new one is placed rightly.
    const auto ringAt = [set](const QPointF &point) {
        return set->markRings.size() == 1 &&
               (set->markRings.first()->pos() - point).manhattanLength() < 1;
    };

    // A zone alarm with its partition: the partition's area, then the zone's ring.
    appendAlarms({{packed(1, 8, 0), Alarm, JournalFlag::Part, 12, 1, 5}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 1);
    // The flag gives the partition's area, and the ring goes to the zone and not to the device,
    // although the device is on the plan too.
    QCOMPARE(set->markedAreas.size(), 1);
    QVERIFY(ringAt(QPointF(10, 10)));

    // A zone on no plan falls back to the device that reported it.
    appendAlarms({{packed(1, 8, 1), Alarm, 0, 12, 2}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 2);
    // This alarm has no partition flag, so the area marked for the first alarm must be gone and
    // not merely joined by the new ring.
    QVERIFY(set->markedAreas.isEmpty());
    QVERIFY(ringAt(QPointF(50, 40)));

    // Choosing the first alarm shows its zone again.
    ui()->tableAlarmsC->setCurrentIndex(window->alarmsC->index(0, 0));
    QVERIFY(ringAt(QPointF(10, 10)));
}

void TestMainWindowAlarms::escapeStopsSoundAndSpeechEverywhere()
{
    ClientFolderWriter folder(dir->path());
    folder.setOption(QStringLiteral("Speech/alarmSpeech"), true);
    makeWindow(folder);
    window->show();
    QTRY_VERIFY(window->media->speech.engine());
    QTRY_VERIFY(speechtest::engine());
    // A page that has nothing to do with alarms, since Escape must work from anywhere in the
    // window.
    ui()->tabWidget->setCurrentWidget(ui()->tabConfig);
    // The first text goes to the engine at once and the second waits behind it. That gives both
    // things Escape has to clear: running speech and a pending text.
    window->media->speech.speak(QStringLiteral("Тревога"));
    window->media->speech.speak(QStringLiteral("Пожар"));
    QCOMPARE(window->media->speech.pendingText(), QStringLiteral("Пожар"));
    // Escape with a modifier is a different key and must leave the queue as it is.
    pressKey(Qt::Key_Escape, Qt::ShiftModifier);
    QCOMPARE(window->media->speech.pendingText(), QStringLiteral("Пожар"));
    pressKey(Qt::Key_Escape);
    QCOMPARE(window->media->speech.pendingText(), QString());
    // Exactly one stop, so the stroke with Shift did not reach the engine either.
    QCOMPARE(speechtest::stops(), 1);
    QVERIFY(!window->media->player.isBusy());
}

void TestMainWindowAlarms::newOrdinaryEventSoundsAlarmClassDoesNot()
{
    ClientFolderWriter folder(dir->path());
    // Both codes have a sound file, so the silence of the fire event further down comes from its
    // alarm class and not from a missing entry.
    folder.sound(Fault, QStringLiteral("a.wav")).sound(Fire, QStringLiteral("a.wav"));
    folder.wav(QStringLiteral("a.wav"), 50);
    makeWindow(folder);
    QSignalSpy soundSpy(window.get(), &MainWindow::soundRequested);

    appendEvents({{packed(1, 8, 0), Fault, 0, 12, 1}});
    QTRY_COMPARE(soundSpy.count(), 1);
    // The signal carries the event code, by which the sound is chosen.
    QCOMPARE(soundSpy.at(0).at(0).value<quint8>(), quint8(Fault));
    // Fire belongs to the alarm class. In the events journal it stays silent; the sound for such a
    // record comes from the alarms journal, as the other tests here show.
    appendEvents({{packed(1, 8, 1), Fire, 0, 12, 1}});
    QTRY_COMPARE(window->mergedEvents->getCount(), 2u);
    // A sound that must not come cannot be waited for, so the loop runs a little longer before the
    // count is checked again.
    QTest::qWait(20);
    QCOMPARE(soundSpy.count(), 1);
    // An event without a sound entry plays nothing.
    appendEvents({{packed(1, 8, 2), Plain, 0, 12, 1}});
    QTRY_COMPARE(window->mergedEvents->getCount(), 3u);
    QCOMPARE(soundSpy.count(), 1);
}

// Guards against two mistakes: taking two alarms that arrive together for one, and announcing one
// console's block once per record. Five rounds of paired alarms give ten announcements, and a last
// block of two alarms for one console adds a single one.
void TestMainWindowAlarms::alarmsOfTwoConsolesInOneSliceAreEachAnnounced()
{
    // Created first, because its port has to be written into the folder before the window
    // connects.
    ScriptedPeer peer;
    ClientFolderWriter folder(dir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), peer.port());
    folder.setOption(QStringLiteral("Speech/alarmSpeech"), true);
    folder.sound(Alarm, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
    // One plan with a device of each console. The alarms name zone 1, which is on no plan, so the
    // ring falls on the device: (10, 10) for console 2 and (50, 40) for console 3.
    PlanConsoleFixture north(1, 2);
    north.symbol(4, 12, 0x10, QPolygonF(QList<QPointF>{{10, 10}}));
    PlanConsoleFixture south(1, 3);
    south.symbol(4, 14, 0x10, QPolygonF(QList<QPointF>{{50, 40}}));
    PlanWriter plan(dir->path(), QStringLiteral("S0000000000A"));
    QVERIFY(plan.writeTitle(QStringLiteral("Этаж")) && plan.writeImage(QSize(64, 48)) &&
            plan.writeConsole(north) && plan.writeConsole(south));
    makeWindow(folder, true);
    QVERIFY(console(3));
    window->show();
    QTRY_VERIFY(window->media->speech.engine());
    QTRY_VERIFY(speechtest::engine());
    loginLink(peer);
    QCOMPARE(window->plans->scenes().size(), 1);
    bmScene *scene = window->plans->scenes().first();
    // Both consoles must be on the scene, since the lambda below goes through these pointers
    // without a check.
    QVERIFY(scene->console(0x0102) && scene->console(0x0103));

    // At each sound the plan still shows what the announcement before it highlighted.
    QStringList shown;
    // Writes down at each sound the consoles that have a ring at that moment: "2", "3", "23" for
    // both or an empty text for none. This works because the sound is requested before the new
    // alarm is marked, so it shows the state the announcement before has left.
    connect(window.get(), &MainWindow::soundRequested, this, [&] {
        QString at;
        for (const quint16 key : {quint16(0x0102), quint16(0x0103)})
            if (!scene->console(key)->markRings.isEmpty())
                at += QString::number(key & 0xFF);
        shown << at;
    });
    // Repeated, because whether two frames fall into one slice depends on timing.
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        // Two frames 10 ms apart while the window thread is busy: the link reads them in one
        // slice, as it does a mains failure seen by two consoles.
        peer.send(W::frame(W::alarmBlocks(2, 2, round,
                                          alarmBlocks({{packed(1, 8, round), Alarm, 0, 12, 1}}))));
        QThread::msleep(10);
        peer.send(W::frame(W::alarmBlocks(3, 2, round,
                                          alarmBlocks({{packed(1, 8, round), Alarm, 0, 14, 1}}))));
        // Blocks the window thread long enough for the second frame to arrive as well; the event
        // loop runs again in the wait below.
        QThread::msleep(100);
        QTRY_COMPARE(window->alarmsC->rowCount(), 2 * (round + 1));
    }
    QTRY_COMPARE(shown.size(), 2 * rounds);
    // The first sound finds an empty plan. Then the rings alternate: at sound 1, for console 3,
    // console 2 is marked; at sound 2, for console 2 again, console 3 is marked; and so on up to
    // sound 9. A skipped announcement would break the pattern.
    QStringList expected{QString()};
    for (int k = 1; k < 2 * rounds; ++k)
        expected << (k % 2 ? QStringLiteral("2") : QStringLiteral("3"));
    qInfo("announcements for %d alarms of two consoles: %lld", 2 * rounds,
          qlonglong(shown.size()));
    QCOMPARE(shown, expected);
    // The last alarm of each round is console 3's, so its ring remains and the one of console 2
    // has been removed.
    QVERIFY(!scene->console(0x0103)->markRings.isEmpty());
    QVERIFY(scene->console(0x0102)->markRings.isEmpty());

    // Each console's alarm spoken once per round.
    for (const quint8 number : {quint8(2), quint8(3)}) {
        ZuvivAlarms &alarms = console(number)->alarms;
        const QString text =
            alarms.getEventText(0) + QStringLiteral(". ") + alarms.getDescr(0);
        // The last text may still be waiting behind the one being spoken, so it is counted too.
        // The rounds differ in time only, and the time is not spoken, so one text is expected five
        // times for each console.
        QTRY_COMPARE_WITH_TIMEOUT(
            (speechtest::spoken().join(QLatin1Char('|')) + window->media->speech.pendingText())
                .count(text),
            qsizetype(rounds), 5000);
    }

    // One console's several alarms at once: one announcement, its newest.
    peer.send(W::frame(W::alarmBlocks(
        2, 2, rounds,
        alarmBlocks({{packed(1, 9, 0), Alarm, 0, 12, 1}, {packed(1, 9, 1), Fire, 0, 12, 1}}))));
    // 10 alarms from the rounds and 2 from this block make 12 rows, while the announcements go
    // from 10 to 11.
    QTRY_COMPARE(window->alarmsC->rowCount(), 2 * rounds + 2);
    QTest::qWait(50);
    QCOMPARE(shown.size(), 2 * rounds + 1);
}

void TestMainWindowAlarms::alarmAfterTheMergedJournalShrankIsAnnounced_data()
{
    QTest::addColumn<bool>("removeConsole");
    // The server no longer lists console 3: the merged journal is built again without it.
    QTest::newRow("console removed") << true;
    // The server's journal of console 2 was made anew: the copy is emptied and filled again.
    QTest::newRow("copy emptied and filled again") << false;
}

// Recognising a new alarm by comparing the merged count with the one last announced would fail
// here: the journal shrinks and then grows back to the same 3 records. In both data rows a third
// sound has to come.
void TestMainWindowAlarms::alarmAfterTheMergedJournalShrankIsAnnounced()
{
    QFETCH(bool, removeConsole);
    ClientFolderWriter folder(dir->path());
    folder.sound(Alarm, QStringLiteral("alarm.wav")).sound(Fire, QStringLiteral("alarm.wav"));
    folder.wav(QStringLiteral("alarm.wav"), 50);
    makeWindow(folder, true);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);

    appendAlarms({{packed(1, 8, 0), Alarm, 0, 12, 1}, {packed(1, 8, 1), Alarm, 0, 12, 2}}, 2);
    appendAlarms({{packed(1, 8, 2), Alarm, 0, 14, 1}}, 3);
    QTRY_COMPARE(window->mergedAlarms->getCount(), 3u);
    // Three records but two sounds: the two alarms of console 2 came in one block and are
    // announced once.
    QCOMPARE(sounds.count(), 2);

    // Removing console 3 leaves the two alarms of console 2. Emptying the journal of console 2
    // leaves the one alarm of console 3.
    if (removeConsole)
        window->registry->removePKU(0x0103);
    else
        console(2)->alarms.truncate();
    // The count is meaningful only after the merged journal has been put in order again.
    QTRY_VERIFY(!window->mergedAlarms->isReorderPending());
    QTRY_COMPARE(window->mergedAlarms->getCount(), removeConsole ? 2u : 1u);
    QTest::qWait(20);
    // Nothing new: nothing announced.
    QCOMPARE(sounds.count(), 2);

    // The journal grows back to the count last announced: the new alarm is still new.
    if (removeConsole)
        appendAlarms({{packed(1, 8, 3), Fire, 0, 12, 3}}, 2);
    else
        appendAlarms({{packed(1, 8, 3), Alarm, 0, 12, 3}, {packed(1, 8, 4), Fire, 0, 12, 4}}, 2);
    QTRY_COMPARE(window->mergedAlarms->getCount(), 3u);
    QTRY_COMPARE(sounds.count(), 3);
    QTest::qWait(20);
    QCOMPARE(sounds.count(), 3);
    // The fire is last in either block. Its code shows that the newest alarm was announced and not
    // an older one taken for new.
    QCOMPARE(sounds.at(2).at(0).value<quint8>(), quint8(Fire));
}

void TestMainWindowAlarms::newestAlarmIsInViewWhenItsPageOpens_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("archiveShown");
    QTest::newRow("events page") << QStringLiteral("events") << false;
    QTest::newRow("duty page") << QStringLiteral("duty") << false;
    QTest::newRow("alarms page on its archive") << QStringLiteral("alarms") << true;
}

void TestMainWindowAlarms::newestAlarmIsInViewWhenItsPageOpens()
{
    QFETCH(QString, first);
    QFETCH(bool, archiveShown);
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // The first page shown since the start is not the current alarms table: that table has
    // never been laid out when the alarms arrive.
    QWidget *page = first == "events" ? ui()->tabEvents
                    : first == "duty" ? static_cast<QWidget *>(ui()->tabDuty)
                                      : ui()->tabAlarms;
    // Chosen before the window is shown, so the table of current alarms gets no layout until its
    // page is opened.
    ui()->tabWidget->setCurrentWidget(page);
    if (archiveShown)
        ui()->tabAlarms2->setCurrentWidget(ui()->tabAlarmT);
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // A server back with the alarms it held: one block.
    QList<Event> sixty;
    // Sixty rows in a single block, so the scroll to the newest is asked for once, while the table
    // is still out of sight.
    for (int i = 0; i < 60; ++i)
        sixty.append({packed(1, 8, i), Alarm, 0, 12, 1});
    appendAlarms(sixty);
    QTRY_COMPARE(window->alarmsC->rowCount(), 60);
    // The announcement brings the current alarms page forward, not the main page.
    QCOMPARE(ui()->tabAlarms2->currentWidget(), ui()->tabAlarmC);

    JournalTableView *view = ui()->tableAlarmsC;
    // Number of rows between the bottom of the viewport and the newest row. With 60 rows and row
    // 41 at the bottom it gives 59 - 41 = 18; rowAt gives -1 when the rows end above the bottom,
    // which counts as 0.
    const auto rowsShort = [view] {
        const int last = view->model()->rowCount() - 1;
        const int bottom = view->rowAt(view->viewport()->height() - 1);
        return last - (bottom < 0 ? last : bottom);
    };
    // For the events and duty rows this opens the table's page for the first time. For the archive
    // row the alarms page is already in front, and the announcement has turned its inner page.
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);
    const bool inView = QTest::qWaitFor(
        [&] {
            // The whole cell must lie inside the viewport; a newest row cut off at the bottom edge
            // does not pass.
            const QModelIndex newest = view->model()->index(view->model()->rowCount() - 1, 0);
            return view->viewport()->rect().contains(view->visualRect(newest));
        },
        1000);
    // Printed before the check, so the distance is in the log of a passing run too.
    qInfo("rows short of the newest when the page opens: %d", rowsShort());
    QVERIFY2(inView, qPrintable(QStringLiteral("%1 rows short").arg(rowsShort())));
    QVERIFY(!morvtest::saveScreenshot(window.get(), "mainwindow", "mainwindow_alarms_newest")
                 .isEmpty());
}

// The events page's autoscroll during a catch-up: an operator who went back to older rows
// stays there while more come; one at the bottom is kept there.
void TestMainWindowAlarms::autoscrollFollowsOnlyAnOperatorAtTheBottom()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    ui()->checkBoxAutoScrolAllEvents->setChecked(true);
    // A fixed size, so the number of visible rows does not depend on the screen.
    window->resize(1200, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    JournalTableView *view = ui()->tableAllEvents;
    // Appends rows numbered from the given start. The third part of the date wraps at 60, so dates
    // repeat, while the reception times keep rising.
    const auto batch = [this](int from, int count) {
        QList<Event> list;
        for (int i = from; i < from + count; ++i)
            list.append({packed(1, 8, i % 60), Plain, 0, 12, 1});
        appendEvents(list);
    };
    const auto newestInView = [view] {
        const QModelIndex newest = view->model()->index(view->model()->rowCount() - 1, 0);
        return view->viewport()->rect().contains(view->visualRect(newest));
    };
    batch(0, 200);
    // Row count first, then the view: scrolling can happen a turn of the event loop after the rows
    // are there, so the position is waited for as well.
    QTRY_COMPARE(view->model()->rowCount(), 200);
    QTRY_VERIFY(newestInView());

    // Stands for an operator who went back to the oldest rows. The scroll bar is then at 0, the
    // value checked after each batch.
    view->scrollToTop(); // Ctrl+Home
    for (int round = 0; round < 3; ++round) {
        batch(200 + 100 * round, 100);
        QTRY_COMPARE(view->model()->rowCount(), 300 + 100 * round);
        // Time for a late scroll to show itself. Without the pause the check could pass just
        // before the table jumps to the end.
        QTest::qWait(50);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
    }

    // Back at the bottom, the following must start again by itself; the option has stayed on the
    // whole time.
    view->scrollToBottom(); // Ctrl+End
    batch(500, 100);
    QTRY_COMPARE(view->model()->rowCount(), 600);
    QTRY_VERIFY(newestInView());
}

// --- Reasons, measures, archive ----------------------------------------------------------------

void TestMainWindowAlarms::reasonsAndMeasuresGoToTheServerAndTheFileOnce()
{
    ScriptedPeer peer;
    ClientFolderWriter folder(dir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), peer.port());
    // The file holds one text. The list shown also begins with "Причина неизвестна", which the
    // window adds itself and which must not turn up in the file later.
    QVERIFY(folder.reasons({QStringLiteral("Ложная тревога")}));
    QVERIFY(folder.measures({QStringLiteral("Выезд")}));
    makeWindow(folder);
    loginLink(peer);
    QCOMPARE(window->reasonTexts,
             QStringList({QStringLiteral("Причина неизвестна"), QStringLiteral("Ложная тревога")}));

    appendAlarms({{packed(1, 8, 0), Alarm, 0, 12, 1}, {packed(1, 8, 1), Fire, 0, 12, 2}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 2);
    // The request is made for the current row, so a row is chosen first. Row 1 and not 0, to tell
    // a real index from a default one.
    ui()->tableAlarmsC->setCurrentIndex(window->alarmsC->index(1, 0));
    QCOMPARE(window->alarmInfo->current(), 1);

    // The combo box would emit this signal after the operator confirms a typed text; here the slot
    // is called directly with the text already in the edit.
    ui()->cBoxReasons->setEditText(QStringLiteral("Проверка"));
    window->on_cBoxReasons_textActivated(QStringLiteral("Проверка"));
    QTRY_COMPARE(peer.framesWithCode(47).size(), 1);
    AlarmRequest r = readRequest(peer.framesWithCode(47).at(0).body, true);
    QCOMPARE(r.console, qint8(2));
    QCOMPARE(r.index, window->mergedAlarms->getLevel(1));
    // With a single console the merged row and the console's own index are the same, here 1.
    QCOMPARE(r.index, 1);
    QCOMPARE(r.text, QStringLiteral("Проверка"));
    // After sending, no entry stays selected, so the box does not pass the old reason off as that
    // of the next alarm.
    QCOMPARE(ui()->cBoxReasons->currentIndex(), -1);

    // The same text again is sent, not kept twice; another letter case is a new entry.
    window->on_cBoxReasons_textActivated(QStringLiteral("Проверка"));
    window->on_cBoxReasons_textActivated(QStringLiteral("проверка"));
    // Three requests in all: one from before and one for each of the two calls. Saving is separate
    // from sending, as the file check shows.
    QTRY_COMPARE(peer.framesWithCode(47).size(), 3);
    QFile reasons(dir->path() + QStringLiteral("/Data/reasons.txt"));
    QVERIFY(reasons.open(QIODevice::ReadOnly));
    // The old entry first, then the new ones in the order they were entered. "Проверка" appears
    // once although it was sent twice, and the window's own first entry is missing.
    QCOMPARE(QString::fromUtf8(reasons.readAll()),
             QStringLiteral("Ложная тревога\nПроверка\nпроверка\n"));

    window->on_cBoxMeasures_textActivated(QStringLiteral("Звонок"));
    QTRY_COMPARE(peer.framesWithCode(49).size(), 1);
    r = readRequest(peer.framesWithCode(49).at(0).body, true);
    QCOMPARE(r.index, 1);
    QCOMPARE(r.text, QStringLiteral("Звонок"));
    QVERIFY(window->measureTexts.contains(QStringLiteral("Звонок")));

    // The server's confirmation refreshes the table and keeps its row.
    emit window->clients.value(1)->signalSetAlamsReasonMeasure();
    QCOMPARE(ui()->tableAlarmsC->currentIndex().row(), 1);

    // F2 and F3 open the lists on the alarms page.
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);
    pressKey(Qt::Key_F2);
    QTRY_VERIFY(ui()->cBoxReasons->view()->isVisible());
    // Closed before F3, so that the next check is about the other list alone.
    ui()->cBoxReasons->hidePopup();
    pressKey(Qt::Key_F3);
    QTRY_VERIFY(ui()->cBoxMeasures->view()->isVisible());
    ui()->cBoxMeasures->hidePopup();
    QVERIFY(!morvtest::saveScreenshot(window.get(), "mainwindow", "mainwindow_alarms_current")
                 .isEmpty());
}

// Having alarms is not enough: without a current row there is no alarm to send a reason for. Then
// the text must not enter the list or the file either, since that would keep a reason which was
// not given.
void TestMainWindowAlarms::noCurrentAlarmSendsAndKeepsNothing()
{
    ScriptedPeer peer;
    ClientFolderWriter folder(dir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), peer.port());
    makeWindow(folder);
    loginLink(peer);
    appendAlarms({{packed(1, 8, 0), Alarm, 0, 12, 1}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 1);
    const QStringList before = window->reasonTexts;
    // A text not yet in the list, which would be added if the missing alarm were not noticed
    // first. The empty text after it must have no effect either.
    window->on_cBoxReasons_textActivated(QStringLiteral("Новая"));
    window->on_cBoxReasons_textActivated(QString());
    // Lets a wrongly sent frame reach the peer before the frames are counted.
    QTest::qWait(50);
    QCOMPARE(peer.framesWithCode(47).size(), 0);
    QCOMPARE(window->reasonTexts, before);
    // The folder was written without a reasons file, so its mere existence would mean that
    // something was stored.
    QVERIFY(!QFile::exists(dir->path() + QStringLiteral("/Data/reasons.txt")));
}

void TestMainWindowAlarms::archiveSendsOneRequestPerSelectedAlarm()
{
    ScriptedPeer peer;
    ClientFolderWriter folder(dir->path());
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), peer.port());
    makeWindow(folder);
    loginLink(peer);
    appendAlarms({{packed(1, 8, 0), Alarm, 0, 12, 1},
                  {packed(1, 8, 1), Fire, 0, 12, 2},
                  {packed(1, 8, 2), Alarm, 0, 12, 3}});
    QTRY_COMPARE(window->alarmsC->rowCount(), 3);
    // Checks the model's signals and indexes from here to the end of the test and reports a breach
    // as a test failure.
    QAbstractItemModelTester tester(window->alarmsC,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);

    // On the archive page F4 does nothing.
    ui()->tabAlarms2->setCurrentWidget(ui()->tabAlarmT);
    // The table of current alarms has a selection although its page is behind. F4 must go by the
    // page in front, not by the selection.
    ui()->tableAlarmsC->selectAll();
    pressKey(Qt::Key_F4);
    QTest::qWait(50);
    QCOMPARE(peer.framesWithCode(51).size(), 0);

    ui()->tabAlarms2->setCurrentWidget(ui()->tabAlarmC);
    ui()->tableAlarmsC->selectAll();
    pressKey(Qt::Key_F4);
    // One frame per selected alarm; there is no combined request.
    QTRY_COMPARE(peer.framesWithCode(51).size(), 3);
    QList<qint32> indices;
    for (const auto &frame : peer.framesWithCode(51)) {
        const AlarmRequest r = readRequest(frame.body, false);
        QCOMPARE(r.console, qint8(2));
        indices << r.index;
    }
    // The order in which the requests go out is not fixed by this test, so the indices are sorted
    // before they are compared.
    std::sort(indices.begin(), indices.end());
    QCOMPARE(indices, (QList<qint32>{0, 1, 2}));
    // The alarms stay current until the server confirms.
    QCOMPARE(window->alarmsC->rowCount(), 3);
}

// --- Filter ----------------------------------------------------------------------------------

void TestMainWindowAlarms::groupBoxesFollowTheirRules()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // Two records of the alarm class (alarm and fire), a fault and a plain event. The fault
    // belongs to a group but not to the alarm class, the plain event to no group.
    appendEvents({{packed(1, 8, 0), Alarm, 0, 12, 1},
                  {packed(1, 8, 1), Fault, 0, 12, 1},
                  {packed(1, 8, 2), Fire, 0, 12, 2},
                  {packed(1, 8, 3), Plain, 0, 12, 2}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 4);

    // Choosing alarms only clears the group boxes and locks them, since the class alone decides
    // then.
    ui()->checkBoxFG_ONLYALARMS->setChecked(true);
    QVERIFY(!ui()->checkBoxFG_All->isChecked());
    QVERIFY(!ui()->checkBoxFG_FIRES->isChecked());
    QVERIFY(!ui()->checkBoxFG_FIRES->isEnabled());
    window->on_buttonSetFilter_clicked();
    QAbstractItemModelTester tester(window->eventsFilter,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The group boxes do not matter: exactly the alarm-class records.
    QCOMPARE(window->eventsFilter->rowCount(), 2);
    QCOMPARE(ui()->labelEFCount->text(), QStringLiteral("2"));
    QCOMPARE(ui()->labelEACount->text(), QStringLiteral("4"));
    QVERIFY(ui()->labelEFWorkTime->text().endsWith(QStringLiteral(" мс")));

    // Leaving the mode unlocks the boxes but does not bring back the marks it has cleared; the
    // operator sets them anew.
    ui()->checkBoxFG_ONLYALARMS->setChecked(false);
    QVERIFY(ui()->checkBoxFG_FIRES->isEnabled());
    QVERIFY(!ui()->checkBoxFG_FIRES->isChecked());
    ui()->checkBoxFG_All->setChecked(true);
    QVERIFY(ui()->checkBoxFG_RELAY->isChecked());
    QVERIFY(!ui()->checkBoxFG_ONLYALARMS->isChecked());
    // All groups are on except the one for records without a group. That drops the plain event and
    // leaves 4 - 1 = 3 rows.
    ui()->checkBoxFG_NOGROUP->setChecked(false);
    window->on_buttonSetFilter_clicked();
    QCOMPARE(window->eventsFilter->rowCount(), 3);
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    QVERIFY(
        !morvtest::saveScreenshot(window.get(), "mainwindow", "mainwindow_events_kind0").isEmpty());

    window->on_buttonDefaultFilter_clicked();
    // Reset puts the unfiltered model back under the table, and the count shown is again that of
    // the whole journal.
    QVERIFY(!window->eventFilterApplied);
    QCOMPARE(ui()->tableAllEvents->model(), window->eventsModel);
    QCOMPARE(ui()->labelEFCount->text(), QStringLiteral("4"));
    QVERIFY(ui()->checkBoxFG_NOGROUP->isChecked());
}

void TestMainWindowAlarms::alarmIsAnnouncedWhileTheFilterRuns()
{
    ClientFolderWriter folder(dir->path());
    folder.setOption(QStringLiteral("Options/soundAlarm"), true);
    folder.sound(Alarm, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
    makeWindow(folder);
    QList<Event> many;
    // Every third of the 600 records is an alarm, from 0 to 597, so the filter must end with 200
    // rows.
    for (int i = 0; i < 600; ++i)
        many.append({packed(1, 8, i % 60, 0), i % 3 == 0 ? Alarm : Plain, 0, 12, 1});
    appendEvents(many);
    QTRY_COMPARE(window->eventsModel->rowCount(), 600);
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    ui()->checkBoxFG_ONLYALARMS->setChecked(true);
    // Slices of 50 rows: the pass needs twelve turns of the event loop.
    window->eventsFilter->sliceMs = 0;
    window->eventsFilter->sliceCheckRows = 50;
    QStringList order;
    // Both signals write into one list, so the list gives the order in which they came.
    connect(window.get(), &MainWindow::soundRequested, this,
            [&] { order << QStringLiteral("sound"); });
    connect(window->eventsFilter, &bmEventsProxy::signalFilterDone, this,
            [&] { order << QStringLiteral("filtered"); });
    window->on_buttonSetFilter_clicked();
    // The window is back in its event loop before the pass is done; the table still shows the
    // whole journal meanwhile.
    QVERIFY(window->eventsFilter->isFiltering());
    QCOMPARE(ui()->tableAllEvents->model(), window->eventsModel);
    // An alarm that comes in now is announced before the pass ends.
    QTimer::singleShot(0, this, [this] { appendAlarms({{packed(1, 9, 0), Alarm, 0, 12, 1}}); });
    QTRY_VERIFY(!window->eventsFilter->isFiltering());
    QCOMPARE(order, (QStringList{QStringLiteral("sound"), QStringLiteral("filtered")}));
    QCOMPARE(ui()->tableAllEvents->model(), window->eventsFilter);
    QCOMPARE(window->eventsFilter->rowCount(), 200);
    QCOMPARE(ui()->labelEFCount->text(), QStringLiteral("200"));
    QVERIFY(ui()->filterProgress->isHidden());

    // "Сбросить" during a pass stops it: the whole journal stays shown.
    window->on_buttonSetFilter_clicked();
    QVERIFY(window->eventsFilter->isFiltering());
    window->on_buttonDefaultFilter_clicked();
    QVERIFY(!window->eventsFilter->isFiltering());
    QVERIFY(ui()->filterProgress->isHidden());
    QCOMPARE(ui()->tableAllEvents->model(), window->eventsModel);
    QCOMPARE(ui()->labelEFCount->text(), QStringLiteral("600"));
}

void TestMainWindowAlarms::dateFilterWithEmptyJournalLeavesTheEdits()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // A date far from any record, so a change made by the window would be noticed.
    const QDateTime begin(QDate(2020, 1, 2), QTime(3, 4, 5));
    ui()->dateTimeEditFG_B->setDateTime(begin);
    // Checking the box normally sets the edits to the range of the journal. An empty journal has
    // no range, so what the operator entered stays.
    ui()->checkBoxFG_DATE->setChecked(true);
    QCOMPARE(ui()->dateTimeEditFG_B->dateTime(), begin);
    QVERIFY(ui()->dateTimeEditFG_B->isEnabled());
    QVERIFY(ui()->toolDateEnd->isEnabled());

    // Unchecked and checked again: the range is taken at the moment of checking, not when records
    // arrive.
    ui()->checkBoxFG_DATE->setChecked(false);
    appendEvents({{packed(3, 8, 0), Plain}, {packed(5, 9, 0), Plain}, {packed(7, 9, 0), Plain}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 3);
    ui()->checkBoxFG_DATE->setChecked(true);
    // From the start of the first record's day to the last second of the last record's day. The
    // records of the 3rd and 7th give 00:00:00 and 23:59:59, so both of them lie inside.
    QCOMPARE(ui()->dateTimeEditFG_B->dateTime(), QDateTime(QDate(2024, 3, 3), QTime(0, 0)));
    QCOMPARE(ui()->dateTimeEditFG_E->dateTime(), QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59)));
    // Begins one day after the first record, which drops it and leaves those of the 5th and 7th.
    ui()->dateTimeEditFG_B->setDateTime(QDateTime(QDate(2024, 3, 4), QTime(0, 0)));
    window->on_buttonSetFilter_clicked();
    QCOMPARE(window->eventsFilter->rowCount(), 2);
}

void TestMainWindowAlarms::deviceAndReaderTexts_data()
{
    // The kind of report and the text of its box go in; the other columns are the criteria the
    // filter must hold afterwards.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("classSel");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("event");

    QTest::newRow("console itself") << 0 << QStringLiteral("ПКУ") << 0 << 0 << 0 << 0;
    // The device number is one byte. 256 is 0x100 with a low byte of 0, and that is taken as
    // "any", kept as 255 like the text without a number.
    QTest::newRow("low byte 0 means any")
        << 0 << QStringLiteral("256 Прибор") << 255 << 0 << 0 << 0;
    QTest::newRow("device 12") << 0 << QStringLiteral("12 Прибор 12") << 12 << 0 << 0 << 0;
    QTest::newRow("not a number") << 0 << QStringLiteral("Все приборы") << 255 << 0 << 0 << 0;
    // The number before the slash is the device and the one after it the reader, which goes into
    // unit. The reader report also sets a class and an event of its own, whereas the device rows
    // leave both at 0.
    QTest::newRow("reader 12/3") << 2 << QStringLiteral("12/3 Вход") << 12 << 32 << 3 << 32;
}

void TestMainWindowAlarms::deviceAndReaderTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, device);
    QFETCH(int, classSel);
    QFETCH(int, unit);
    QFETCH(int, event);

    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    ui()->cBoxTReport->setCurrentIndex(kind);
    QCOMPARE(window->eventReportKind, kind);
    // Report 2 takes its device from the reader box, while the rows of report 0 use the device
    // box. The text is added as a new entry and chosen by its position, so equal texts already in
    // the list do not matter.
    QComboBox *box = kind == 2 ? ui()->cBoxFG_Rd : ui()->comboBoxFG_DEVICE;
    box->addItem(text);
    box->setCurrentIndex(box->count() - 1);
    window->on_buttonSetFilter_clicked();
    QCOMPARE(int(window->eventsFilter->device), device);
    QCOMPARE(int(window->eventsFilter->classSel), classSel);
    QCOMPARE(int(window->eventsFilter->unit), unit);
    QCOMPARE(int(window->eventsFilter->event), event);
    if (kind == 2) {
        // isHidden tells what was asked of the row itself. isVisible would be false for both rows
        // here, because the window has not been shown.
        QVERIFY(!ui()->widgetFilter8->isHidden());
        QVERIFY(ui()->widgetFilter1->isHidden());
    }
    // A restart hides the extra rows: the filter goes back to the first report type with them.
    window->on_btnRestartServer_clicked();
    QCOMPARE(window->eventReportKind, 0);
}

void TestMainWindowAlarms::restartThenGeneralKindShowsItsRows_data()
{
    QTest::addColumn<int>("kindBefore");
    // Kind 0 is the general report the test ends with, so it starts from each of the others.
    for (int kind = 1; kind <= 4; ++kind)
        QTest::addRow("kind %d", kind) << kind;
}

void TestMainWindowAlarms::restartThenGeneralKindShowsItsRows()
{
    QFETCH(int, kindBefore);
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    const QList<QWidget *> rows = {ui()->widgetFilter1, ui()->widgetFilter2, ui()->widgetFilter3,
                                   ui()->widgetFilter4, ui()->widgetFilter5, ui()->widgetFilter6,
                                   ui()->widgetFilter7, ui()->widgetFilter8};
    // One flag per row widget in the order of the list above. It reads isHidden, which works while
    // the window itself is not shown.
    const auto shownRows = [&rows] {
        QList<bool> shown;
        for (QWidget *row : rows)
            shown << !row->isHidden();
        return shown;
    };
    const QList<bool> generalRows = {true, true, true, true, true, true, false, false};
    QCOMPARE(shownRows(), generalRows);
    ui()->cBoxTReport->setCurrentIndex(kindBefore);
    // Makes sure the kind has really changed the rows, since otherwise the comparisons after the
    // restart would prove nothing.
    QVERIFY(shownRows() != generalRows);

    // A real click, so the connection of the button is tested along with its slot.
    QTest::mouseClick(ui()->btnRestartServer, Qt::LeftButton);
    // The restart builds the consoles again. The filter below needs one to be there.
    QVERIFY(console());
    // The kind shown is the kind the filter applies, and its rows are the ones shown.
    window->on_buttonSetFilter_clicked();
    QCOMPARE(ui()->cBoxTReport->currentIndex(), window->eventReportKind);
    QCOMPARE(int(window->eventsFilter->event), window->eventReportKind == 0 ? 0 : 32);
    QCOMPARE(shownRows(), window->eventReportKind == 0 ? generalRows : shownRows());

    // The operator chooses "Общий": its rows, and the filter of the boxes shown.
    ui()->cBoxTReport->setCurrentIndex(0);
    QCOMPARE(ui()->cBoxTReport->currentText(), QStringLiteral("Общий"));
    QCOMPARE(window->eventReportKind, 0);
    QCOMPARE(shownRows(), generalRows);
    // A criterion from the general rows. Its arrival in the filter shows that the boxes on display
    // are the ones being read.
    ui()->checkBoxFG_ONLYALARMS->setChecked(true);
    window->on_buttonSetFilter_clicked();
    QTRY_COMPARE(ui()->tableAllEvents->model(), window->eventsFilter);
    QCOMPARE(int(window->eventsFilter->event), 0);
    QVERIFY(window->eventsFilter->onlyAlarms);
    QVERIFY(morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                     QStringLiteral("restart-then-general-kind-%1").arg(kindBefore))
                .size() > 0);
}

void TestMainWindowAlarms::zoneEntryAndExitSurvivesRefilters()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    const quint8 user = JournalFlag::OperatorFound;
    // After the flags come device, reader, the zone entered, a zero and the user number. Both
    // users go through the same reader, so only zone and user tell the records apart.
    appendEvents({
        {packed(1, 8, 0), Access, user, 12, 3, 5, 0, 1}, // Иванов enters 5
        {packed(1, 8, 1), Access, user, 12, 3, 7, 0, 1}, // then 7: shown
        {packed(1, 8, 2), Access, user, 12, 3, 7, 0, 2}, // Петров never in 5: hidden
        {packed(1, 8, 3), Access, user, 12, 3, 5, 0, 2}, // Петров enters 5
    });
    QTRY_COMPARE(window->eventsModel->rowCount(), 4);
    ui()->cBoxTReport->setCurrentIndex(4);
    // Rows 0 and 3 are entries into zone 5. Row 1 is shown because Иванов was in zone 5 before he
    // went to 7; row 2 is left out because Петров had not been there yet.
    ui()->spinBoxFG_ZONE->setValue(5);
    // Whether a row is shown depends on the rows before it, so the filter keeps who is in the zone
    // while it goes through them. If that were not cleared for a new pass, Петров would still be
    // known from row 3 and row 2 would appear the second time.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass < 2)
            window->on_buttonSetFilter_clicked();
        else
            window->eventsFilter->invalidate(); // a re-filter from the first row
        QList<int> rows;
        // Compares source rows, because the filter's own row numbers would be 0, 1, 2 whichever
        // records were let through.
        for (int r = 0; r < window->eventsFilter->rowCount(); ++r)
            rows << window->eventsFilter->mapToSource(window->eventsFilter->index(r, 0)).row();
        QCOMPARE(rows, (QList<int>{0, 1, 3}));
    }
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    QVERIFY(
        !morvtest::saveScreenshot(window.get(), "mainwindow", "mainwindow_events_kind4").isEmpty());
}

void TestMainWindowAlarms::anotherConsoleKeepsCriteriaAndResetShowsAll()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    appendEvents({{packed(1, 8, 0), Alarm, 0, 12, 1}, {packed(1, 8, 1), Plain, 0, 12, 1}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 2);
    ui()->checkBoxFG_ONLYALARMS->setChecked(true);
    window->on_buttonSetFilter_clicked();
    QCOMPARE(window->eventsFilter->rowCount(), 1);

    // Row 1 of the console list: the console's own journal; the criteria stay.
    ui()->viewListPkuE->setCurrentIndex(window->consoleListAll->index(1, 0));
    QCOMPARE(window->eventsSource->selectedKey(), consoleKey);
    QCOMPARE(window->eventsFilter->rowCount(), 1);
    // The console's lists, each with its "all" entry once.
    QCOMPARE(ui()->comboBoxFG_DEVICE->itemText(0), QStringLiteral("Все приборы"));
    QCOMPARE(ui()->comboBoxFG_DEVICE->itemText(1), QStringLiteral("ПКУ"));
    // The position found is that of the first exact match. Together with the two checks before it,
    // this shows that refilling the list has not put a second entry in front.
    QCOMPARE(ui()->comboBoxFG_DEVICE->findText(QStringLiteral("ПКУ"), Qt::MatchExactly), 1);
    QCOMPARE(ui()->comboBoxFG_PART->findText(QStringLiteral("Все разделы")), 0);
    QVERIFY(ui()->comboBoxFG_PART->itemText(1) != QStringLiteral("Все разделы"));
    QCOMPARE(ui()->cBoxFG_Rd->itemText(0), QStringLiteral("Все считыватели"));
    QVERIFY(ui()->cBoxFG_Rd->itemText(1) != QStringLiteral("Все считыватели"));
    QCOMPARE(ui()->comboBoxFG_USER->itemText(0), QStringLiteral("Все сотрудники"));
    QVERIFY(ui()->comboBoxFG_USER->itemText(1) != QStringLiteral("Все сотрудники"));

    // A record chosen on the events page is made current in the duty page's merged table.
    const QModelIndex chosen = window->eventsFilter->index(0, 0);
    // Three tables are involved: a row of the filter, the record behind it, and the row of the
    // merged journal on the duty page. Here all three are 0; the choice of record 1 after the
    // reset tests a row that was filtered out before.
    ui()->tableAllEvents->setCurrentIndex(chosen);
    QCOMPARE(ui()->tableEvents->currentIndex().row(), 0);

    window->on_buttonDefaultFilter_clicked();
    QCOMPARE(ui()->tableAllEvents->model()->rowCount(), 2);
    ui()->tableAllEvents->setCurrentIndex(window->eventsModel->index(1, 0));
    QCOMPARE(ui()->tableEvents->currentIndex().row(), 1);
    QCOMPARE(ui()->labelEACount->text(), QStringLiteral("2"));
}

void TestMainWindowAlarms::columnMenuTogglesAndStoresAtOnce()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QStringList texts;
    QList<bool> checks;
    // Takes the place of showing the menu, which would wait for a click. It notes the entries as
    // they are at opening, before the choice takes effect, and then chooses entry 4.
    window->execMenu = [&](QMenu &menu, const QPoint &) -> QAction * {
        texts.clear();
        checks.clear();
        for (QAction *a : menu.actions()) {
            texts << a->text();
            checks << a->isChecked();
        }
        return menu.actions().at(4);
    };
    QVERIFY(!ui()->tableEvents->isColumnHidden(4));
    window->on_tableEvents_customContextMenuRequested(QPoint(1, 1));
    QCOMPARE(texts.size(), 9);
    QCOMPARE(texts.at(4), QStringLiteral("Зона"));
    // Checked means shown: the column was visible when the menu opened, and the choice has hidden
    // it by the time the next line looks.
    QVERIFY(checks.at(4));
    QVERIFY(ui()->tableEvents->isColumnHidden(4));
    {
        // Read from the file while the window is still open, as the state must not wait for the
        // program to end. A set bit stands for a hidden column.
        QSettings gui(folder.guiPath(), QSettings::IniFormat);
        QVERIFY(gui.value(QStringLiteral("ColumnState")).toBitArray().testBit(4));
    }
    // The same entry a second time has to undo the first, in the table and in the stored state.
    window->on_tableEvents_customContextMenuRequested(QPoint(1, 1));
    QVERIFY(!checks.at(4));
    QVERIFY(!ui()->tableEvents->isColumnHidden(4));
    QSettings gui(folder.guiPath(), QSettings::IniFormat);
    QVERIFY(!gui.value(QStringLiteral("ColumnState")).toBitArray().testBit(4));

    // Closing without a choice changes nothing.
    window->execMenu = [](QMenu &, const QPoint &) -> QAction * { return nullptr; };
    window->on_tableEvents_customContextMenuRequested(QPoint(1, 1));
    QVERIFY(!ui()->tableEvents->isColumnHidden(4));
}

// --- Export and clipboard ----------------------------------------------------------------------

void TestMainWindowAlarms::exportIsByteExact_data()
{
    // The chosen dialog filter decides both the encoding and the separator, so each data row names
    // the three together.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("separator");
    QTest::newRow("utf-8") << QStringLiteral("Таблица UTF-8 *.csv (UTF-8 *.csv)")
                           << QByteArray("UTF-8") << QStringLiteral(",");
    QTest::newRow("windows-1251") << QStringLiteral(
                                         "Таблица Windows-1251 *.csv (Windows-1251 *.csv)")
                                  << QByteArray("Windows-1251") << QStringLiteral(";");
}

void TestMainWindowAlarms::exportIsByteExact()
{
    QFETCH(QString, filter);
    QFETCH(QByteArray, codec);
    QFETCH(QString, separator);

    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // The first record has device 0, so its description is that of the console, with the quotes in
    // its name. The second has an ordinary device.
    appendEvents({{packed(1, 8, 0), Plain, 0, 0, 0}, {packed(1, 8, 1), Fault, 0, 12, 1}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 2);
    selectAllEvents({0, 1});
    const QString name = dir->path() + QStringLiteral("/out.csv");
    dialogAnswer = {QMessageBox::NoButton, name, filter};
    window->on_pushButtonESave_clicked();
    // The export runs on in the event loop and the window drops its object at the end. The file is
    // complete only then.
    QTRY_VERIFY(!window->eventExport);
    QCOMPARE(boxes.size(), 1); // the dialog only
    QCOMPARE(boxes.at(0).title, QStringLiteral("Сохранить выделенные строки в файл"));
    QCOMPARE(boxes.at(0).filter, QStringLiteral("Таблица UTF-8 *.csv (UTF-8 *.csv);;Таблица "
                                                "Windows-1251 *.csv (Windows-1251 *.csv)"));

    ZuvivIEvents *j = window->eventsSource->source();
    // The header is written with commas here and turned to the separator of the data row. Its
    // column names are not quoted, unlike the fields below.
    QString text = QStringLiteral("Дата,Время,Событие,Раздел,Описание,Адрес,Хозорган\r\n")
                       .replace(QLatin1Char(','), separator);
    for (int n = 0; n < 2; ++n) {
        QStringList fields;
        // The fields are copies, because doubling the quotes changes them in place. Each is quoted
        // whether it needs it or not, so a separator inside a description does no harm.
        for (QString f : {j->getDateText(n), j->getTimeText(n), j->getEventText(n),
                          j->getPartText(n), j->getDescr(n), j->getAddr(n), j->getUser(n)})
            fields << QLatin1Char('"') + f.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                          QLatin1Char('"');
        text += fields.join(separator) + QStringLiteral("\r\n");
    }
    // Makes sure the data has a quote to double; without one the comparison would say nothing
    // about the escaping.
    QVERIFY(j->getDescr(0).contains(QStringLiteral("\"Север\"")));
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The comparison is byte for byte, including line ends. The replace removes a byte order mark
    // from the expected bytes if the codec has written one, since the file has to start without
    // it.
    QCOMPARE(bytes, QTextCodec::codecForName(codec)->fromUnicode(text).replace("\xEF\xBB\xBF", ""));
    QVERIFY(bytes.contains("\"\"")); // the quotes doubled
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    if (codec == "Windows-1251")
        QVERIFY(bytes.startsWith("\xC4\xE0\xF2\xE0;")); // "Дата;"
}

void TestMainWindowAlarms::exportOfFilteredRowsTakesTheirRecords()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    appendEvents({{packed(1, 8, 0), Plain, 0, 0, 0},
                  {packed(1, 8, 1), Alarm, 0, 12, 1},
                  {packed(1, 8, 2), Plain, 0, 0, 0},
                  {packed(1, 8, 3), Fire, 0, 12, 2}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 4);
    ui()->checkBoxFG_ONLYALARMS->setChecked(true);
    window->on_buttonSetFilter_clicked();
    QCOMPARE(window->eventsFilter->rowCount(), 2);
    // Records 1 and 3 pass the filter. Taking the row number for a record number would export
    // record 1, and both checks below would fail.
    selectAllEvents({1}); // the filter's row 1: record 3
    const QString name = dir->path() + QStringLiteral("/f.csv");
    // The filter text is shorter than the one offered by the dialog; the name of the encoding in
    // it is enough here.
    dialogAnswer = {QMessageBox::NoButton, name, QStringLiteral("UTF-8")};
    window->on_pushButtonESave_clicked();
    QTRY_VERIFY(!window->eventExport);
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // header, one row, the empty rest
    QVERIFY(lines.at(1).contains(window->mergedEvents->getEventText(3).toUtf8()));
    // The time is checked as well as the text, as it belongs to this record alone.
    QVERIFY(lines.at(1).contains(window->mergedEvents->getTimeText(3).toUtf8()));
}

void TestMainWindowAlarms::clipboardGetsTenFieldsWithSecondTime()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    appendEvents({{packed(1, 8, 0), Plain, 0, 0, 0}, {packed(1, 8, 1), Fault, 0, 12, 1}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 2);
    // A known text, so an untouched clipboard can be told from one that was emptied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    window->on_pushButtonECBoard_clicked(); // nothing selected
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    selectAllEvents({0, 1});
    window->on_pushButtonECBoard_clicked();
    QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    // Each row ends with a line break, so two rows split into two lines and an empty rest.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).split(QLatin1Char('\t')).size(), 8);
    QCOMPARE(lines.at(0).split(QLatin1Char('\t')).at(5), window->mergedEvents->getDescr(0));

    ui()->checkBoxShowTime2->setChecked(true);
    // The second time adds its date and time behind the eight fields, as fields 8 and 9, and
    // leaves the order of the others alone.
    selectAllEvents({1});
    window->on_pushButtonECBoard_clicked();
    lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    const QStringList fields = lines.at(0).split(QLatin1Char('\t'));
    QCOMPARE(fields.size(), 10);
    QCOMPARE(fields.at(8), window->mergedEvents->getCDateText(1));
    QCOMPARE(fields.at(9), window->mergedEvents->getCTimeText(1));
}

// The export writes through a QSaveFile, which collects the data in a temporary file and replaces
// the target on commit. A failure on the way must therefore leave the old file as it was.
void TestMainWindowAlarms::failingWriteKeepsTheOldFile()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QList<Event> many;
    for (int i = 0; i < 50; ++i)
        many.append({packed(1, 8, i), Plain, 0, 0, 0});
    appendEvents(many);
    QTRY_COMPARE(window->eventsModel->rowCount(), 50);
    const QString name = dir->path() + QStringLiteral("/old.csv");
    QVERIFY(folder.writeFile(QStringLiteral("old.csv"), "old contents"));
    // The limit is sure to be passed: the quotes, separators and line end of one row take 14 + 6 +
    // 2 = 22 bytes, which makes 1100 for 50 rows before any text is counted.
    window->makeExportFile = [](const QString &file) { return new FailingSaveFile(file, 300); };
    window->exportSliceRows = 10;
    ui()->tableAllEvents->selectAll();
    dialogAnswer = {QMessageBox::NoButton, name, QStringLiteral("UTF-8")};
    window->on_pushButtonESave_clicked();
    QTRY_VERIFY(!window->eventExport);
    // The save dialog and then one error box, not one for each slice that was still to come.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).title, QStringLiteral("Ошибка!"));
    QCOMPARE(boxes.at(1).text, QStringLiteral("Ошибка при сохранении файла: %1").arg(name));
    QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old contents"));
    // The button is switched off while an export runs, so a failed one has to switch it on again
    // too.
    QVERIFY(ui()->pushButtonESave->isEnabled());

    // A file that cannot be opened: the open error.
    window->makeExportFile = nullptr;
    boxes.clear();
    const QString bad = dir->path() + QStringLiteral("/missing/folder/x.csv");
    dialogAnswer = {QMessageBox::NoButton, bad, QStringLiteral("UTF-8")};
    window->on_pushButtonESave_clicked();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).text, QStringLiteral("Ошибка при открытии файла: %1").arg(bad));
}

void TestMainWindowAlarms::cancelledDialogDoesNothing()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // The selection is looked at before the dialog, so the operator is not asked for a name when
    // there is nothing to save.
    window->on_pushButtonESave_clicked(); // nothing selected: no dialog
    QCOMPARE(boxes.size(), 0);
    appendEvents({{packed(1, 8, 0), Plain}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 1);
    selectAllEvents({0});
    // The empty answer has no file name, as after a cancelled dialog.
    dialogAnswer = {};
    window->on_pushButtonESave_clicked();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!window->eventExport);
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.csv")}), QStringList());
}

void TestMainWindowAlarms::largeExportRunsInSlices()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QList<Event> many;
    for (int i = 0; i < 200; ++i)
        many.append({packed(1, 8, i % 60, 0), Plain, 0, 0, 0});
    appendEvents(many);
    QTRY_COMPARE(window->eventsModel->rowCount(), 200);
    // 200 rows in slices of 20 take ten turns, enough for the checks below to find the export
    // still at work.
    window->exportSliceRows = 20;
    ui()->tableAllEvents->selectAll();
    const QString name = dir->path() + QStringLiteral("/big.csv");
    dialogAnswer = {QMessageBox::NoButton, name, QStringLiteral("Windows-1251")};
    window->show();
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    window->on_pushButtonESave_clicked();
    // Still running after the first slice: the buttons and Ctrl+S are off meanwhile.
    QVERIFY(window->eventExport);
    QVERIFY(!ui()->pushButtonESave->isEnabled());
    // A second export would ask for a file again. The number of boxes staying at 1 shows that the
    // key was ignored.
    pressKey(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!QFile::exists(name)); // nothing replaces the file before the end
    QTRY_VERIFY(!window->eventExport);
    QVERIFY(ui()->pushButtonESave->isEnabled());
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line end for the header and one for each of the 200 rows.
    QCOMPARE(file.readAll().count("\r\n"), 201);

    // A restart of the links during an export stops it with the box.
    dialogAnswer = {QMessageBox::NoButton, dir->path() + QStringLiteral("/cut.csv"),
                    QStringLiteral("UTF-8")};
    // The selection from above is still there, so the same rows are exported to another file.
    window->on_pushButtonESave_clicked();
    QVERIFY(window->eventExport);
    // A restart takes away the journals the export reads from, so it must end before that. The
    // operator gets the same box as for a failed write, and no partial file is left.
    window->on_btnRestartServer_clicked();
    QVERIFY(!window->eventExport);
    QCOMPARE(boxes.last().text,
             QStringLiteral("Ошибка при сохранении файла: %1").arg(dir->path() + "/cut.csv"));
    QVERIFY(!QFile::exists(dir->path() + QStringLiteral("/cut.csv")));
}

// --- Keys ------------------------------------------------------------------------------------

void TestMainWindowAlarms::shiftFunctionKeysFollowTheTabBoxes_data()
{
    // Names of widgets on the form, looked up by findChild in the test. An empty box name stands
    // for a page that cannot be switched off.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("page");
    QTest::newRow("F1") << int(Qt::Key_F1) << "checkBoxTabAlarm"
                        << "tabAlarms";
    QTest::newRow("F2") << int(Qt::Key_F2) << "checkBoxTabDuty"
                        << "tabDuty";
    QTest::newRow("F3") << int(Qt::Key_F3) << "checkBoxTabEvents"
                        << "tabEvents";
    QTest::newRow("F4") << int(Qt::Key_F4) << "checkBoxTabDevices"
                        << "tabDevices";
    QTest::newRow("F5") << int(Qt::Key_F5) << "checkBoxTabLogin"
                        << "tabOperator";
    QTest::newRow("F6 always") << int(Qt::Key_F6) << QString() << "tabConfig";
    QTest::newRow("F7") << int(Qt::Key_F7) << "checkBoxTabAbout"
                        << "tabAbout";
}

void TestMainWindowAlarms::shiftFunctionKeysFollowTheTabBoxes()
{
    QFETCH(int, key);
    QFETCH(QString, box);
    QFETCH(QString, page);
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QTabWidget *tabs = ui()->tabWidget;
    // Finds the page by name even when it has been taken out of the tab widget, which is why
    // indexOf is asked again further down.
    auto *target = window->findChild<QWidget *>(page);
    QVERIFY(target);
    // Another page first, different from the target.
    tabs->setCurrentIndex(target == tabs->widget(5) ? 4 : 5);
    QWidget *before = tabs->currentWidget();
    if (!box.isEmpty()) {
        auto *check = window->findChild<QCheckBox *>(box);
        QVERIFY(check);
        // With its box off, the page must not be reachable by its key either.
        check->setChecked(false);
        pressKey(key, Qt::ShiftModifier);
        QCOMPARE(tabs->currentWidget(), before);
        check->setChecked(true);
    }
    if (tabs->indexOf(target) < 0)
        QSKIP("page not in the tab widget");
    pressKey(key, Qt::ShiftModifier);
    QCOMPARE(tabs->currentWidget(), target);
}

void TestMainWindowAlarms::controlKeysOnlyOnEventsPage()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    appendEvents({{packed(1, 8, 0), Plain}});
    QTRY_COMPARE(window->eventsModel->rowCount(), 1);
    // With a row selected, both keys would have something to act on, so their silence on the
    // alarms page comes from the page and not from an empty selection.
    selectAllEvents({0});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);
    pressKey(Qt::Key_S, Qt::ControlModifier);
    pressKey(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(boxes.size(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    pressKey(Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("\r\n")));
    pressKey(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(boxes.size(), 1); // the save dialog, cancelled
}

void TestMainWindowAlarms::zoomKeys()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    // The views go to the tab widgets with addTab, while the scene stays local. A scene takes
    // itself out of its views when it is destroyed, so the window can outlive it.
    QGraphicsScene scene;
    auto *duty = new QGraphicsView(&scene);
    auto *alarm = new QGraphicsView(&scene);
    ui()->tabWidget->setCurrentWidget(ui()->tabDuty);
    // Without a plan on the alarms page nothing zooms.
    ui()->tabWidgetView->addTab(duty, QStringLiteral("План"));
    pressKey(Qt::Key_Equal);
    QCOMPARE(duty->transform().m11(), 1.0);
    // Now both pages have a plan. From here on the two views must keep the same scale, whichever
    // page the key was pressed on.
    ui()->tabWidgetViewAlarm->addTab(alarm, QStringLiteral("План"));

    pressKey(Qt::Key_Equal);
    // One step in multiplies the scale by 1.1.
    QCOMPARE(duty->transform().m11(), 1.1);
    QCOMPARE(alarm->transform(), duty->transform());
    pressKey(Qt::Key_Plus, Qt::ShiftModifier); // the main keyboard's plus: a page key
    QCOMPARE(duty->transform().m11(), 1.1);
    pressKey(Qt::Key_Plus, Qt::KeypadModifier);
    QVERIFY(qFuzzyCompare(duty->transform().m11(), 1.21));
    // A step out multiplies by 0.9 and is not the reverse of a step in: 1.21 * 0.9 = 1.089 and not
    // 1.1. The products are not exact in binary, hence the fuzzy comparison.
    pressKey(Qt::Key_Minus);
    QVERIFY(qFuzzyCompare(duty->transform().m11(), 1.089));

    // The limits.
    duty->setTransform(QTransform::fromScale(10.0, 10.0));
    pressKey(Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(duty->transform().m11(), 10.0);
    duty->setTransform(QTransform::fromScale(0.1, 0.1));
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);
    pressKey(Qt::Key_Minus);
    QCOMPARE(duty->transform().m11(), 0.1);
    // Puts both views back to the identity, the one on the page behind as well.
    pressKey(Qt::Key_0);
    QCOMPARE(duty->transform(), QTransform());
    QCOMPARE(alarm->transform(), QTransform());

    // Other pages do not zoom.
    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    pressKey(Qt::Key_Equal);
    QCOMPARE(duty->transform(), QTransform());
}

void TestMainWindowAlarms::scriptsGetKeysOnDutyAndAlarmPagesOnly()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    QSignalSpy presses(&window->scriptHost, &ZuvivScript::signalKeyPress);
    QSignalSpy releases(&window->scriptHost, &ZuvivScript::signalKeyRelease);
    ui()->tabWidget->setCurrentWidget(ui()->tabDuty);
    // The scan code is what the scripts get as the first argument, not the Qt key. It is given by
    // hand here, because the event does not come from a keyboard; the modifiers follow as the
    // second.
    pressKey(Qt::Key_F2, Qt::AltModifier, 68);
    QCOMPARE(presses.count(), 1);
    QCOMPARE(presses.at(0).at(0).toInt(), 68);
    QCOMPARE(presses.at(0).at(1).toInt(), int(Qt::AltModifier));
    QCOMPARE(releases.count(), 1);
    QCOMPARE(releases.at(0).at(0).toInt(), 68);
    // F2 on the duty page opens no list.
    QVERIFY(!ui()->cBoxReasons->view()->isVisible());

    ui()->tabWidget->setCurrentWidget(ui()->tabEvents);
    pressKey(Qt::Key_A, Qt::NoModifier, 38);
    // The counts stay at their old values: on the events page neither the press nor the release is
    // passed on.
    QCOMPARE(presses.count(), 1);
    QCOMPARE(releases.count(), 1);
    ui()->tabWidget->setCurrentWidget(ui()->tabAlarms);
    pressKey(Qt::Key_A, Qt::NoModifier, 38);
    QCOMPARE(presses.count(), 2);
    QCOMPARE(presses.at(1).at(0).toInt(), 38);
}

QTEST_MAIN(TestMainWindowAlarms)
#include "tst_mainwindowalarms.moc"
