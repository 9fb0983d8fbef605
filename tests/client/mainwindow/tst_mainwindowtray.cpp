// The main window's tray, closing, exit button, photo window on show and autostart box, over
// program folders written by the test, a fake tray (offscreen has none) and a configuration
// folder of the test's own.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/autostart.h"
#include "client/app/clientdialogs.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/faketray.h"
#include "tests/support/clientfolderwriter.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Each test writes a program folder, builds a real MainWindow over it and checks the window, its
// stored options and the icons of the fake tray. init() gives each test and each data row new
// folders and a new FakeTray, so nothing carries over. The order matters inside a test: options
// and tray->available are set first and writeAll() is called, then makeWindow() builds the window,
// which takes its start values from that folder. Message boxes never open; the hook records them
// in boxes.
class tst_MainWindowTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startWithTrayOptionShowsTheIcon();
    void checkingHideChecksTrayStoresBothAndShowsTheIcon();
    void uncheckingTrayUnchecksHideStoresBothAndRemovesTheIcon();
    void trayWithoutDesktopTrayKeepsTheBoxAndShowsNoIcon();
    void singleClickTogglesDoubleClickDoesNothing_data();
    void singleClickTogglesDoubleClickDoesNothing();
    void showEntryShowsTheWindow();
    void quitEntryEndsTheLoop();
    void iconOffThenClosingTheLastWindowQuits();
    void startHiddenWithoutTrayShowsMaximisedAfterTheRetry();
    void startWithTrayOnlyLateGetsTheIconAtTheRetry();
    void traySwitchedOffBeforeTheRetryStaysOff();

    void closing_data();
    void closing();
    void exitButtonQuitsAndEveryCloseIsAccepted();
    void notCloseAndShowIfAlarmAreStoredAtOnce();
    void photoWindowFollowsTheShownWindowAfterTheDelay_data();
    void photoWindowFollowsTheShownWindowAfterTheDelay();

    void autoStartBoxShowsTheEntry();
    void autoStartBoxWritesAndRemovesTheEntry();
    void autoStartBoxUnchecksWhenTheEntryCannotBeWritten();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // Each call builds a new writer over the current folder. A test that sets options therefore
    // keeps one writer in a local and calls writeAll() on that same object.
    ClientFolderWriter writer() const { return ClientFolderWriter(dir->path()); }
    // Reads the key through a QSettings of its own, not from the window's members. A missing key
    // comes back as an invalid QVariant, for which toBool() is false.
    QVariant stored(const QString &key) const
    {
        return QSettings(writer().optionsPath(), QSettings::IniFormat).value(key);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> config;
    // Plays the desktop tray while it lives: available says whether the desktop has one, icons and
    // last() give the icons made so far.
    std::unique_ptr<FakeTray> tray;
    // Box requests since init(). Tests compare its size to prove that a box appeared or that none
    // did.
    QList<clientdialogs::Request> boxes;
};

void tst_MainWindowTray::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    // Answers every box with Ok at once, as a modal box would block the run with nobody to press
    // its button. Set once for the whole class, which is why init() has to empty the list.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void tst_MainWindowTray::init()
{
    dir = std::make_unique<QTemporaryDir>();
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid() && config->isValid());
    // Must come before a window is built, so that the window works in the test's folder.
    setProgramFolder(dir->path());
    // The autostart entry is written below this folder, so the tests neither see nor change the
    // entries of the user who runs them.
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    tray = std::make_unique<FakeTray>();
    boxes.clear();
    // This flag belongs to the application, not to a window. A tray icon and some of the tests
    // switch it off, so each test starts from Qt's default.
    QApplication::setQuitOnLastWindowClosed(true);
}

// The window is a local of each test and is already destroyed here, even after a failed check, so
// no window outlives the tray and folders it uses.
void tst_MainWindowTray::cleanup()
{
    tray.reset();
    dir.reset();
    config.reset();
}

std::unique_ptr<MainWindow> tst_MainWindowTray::makeWindow()
{
    return std::make_unique<MainWindow>();
}

void tst_MainWindowTray::startWithTrayOptionShowsTheIcon()
{
    ClientFolderWriter folder = writer();
    // This key belongs to checkBoxTray and alone brings the icon. Options/minimizeToTray belongs
    // to checkBoxHide and asks for a hidden start. The key names suggest the opposite, so check
    // the pairing before changing either.
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(window->trayHolder.isOn());
    QVERIFY(tray->last() && tray->last()->isVisible());
    // With an icon on, closing the window only hides it. If this flag stayed true, hiding the last
    // window would end the program.
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(!window->minimizeToTray);
    // The window's end takes the icon and gives closing the last window its quit back.
    QPointer<QSystemTrayIcon> icon = tray->last();
    window.reset();
    // A QPointer turns null only when its object is deleted, so this proves more than a hidden
    // icon. No event runs between the reset and this check: the icon must go within the window's
    // destructor.
    QVERIFY(!icon);
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

void tst_MainWindowTray::checkingHideChecksTrayStoresBothAndShowsTheIcon()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    QVERIFY(!window->trayHolder.isOn());
    // A hidden start needs an icon to come back through, so checking this box must check the tray
    // box as well. The reverse does not hold: the tray box can be on alone.
    ui->checkBoxHide->click();
    QVERIFY(ui->checkBoxHide->isChecked());
    QVERIFY(ui->checkBoxTray->isChecked());
    QCOMPARE(stored(QStringLiteral("Options/minimizeToTray")).toBool(), true);
    QCOMPARE(stored(QStringLiteral("Options/minimizeStartup")).toBool(), true);
    QVERIFY(window->trayHolder.isOn());
    QVERIFY(tray->last()->isVisible());
    // The start values stay: only the boxes and the stored keys follow the clicks.
    QVERIFY(!window->minimizeToTray);
    QVERIFY(!window->minimizeStartup);
}

void tst_MainWindowTray::uncheckingTrayUnchecksHideStoresBothAndRemovesTheIcon()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeToTray"), true);
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    Ui::MainWindow *ui = window->form();
    QVERIFY(window->trayHolder.isOn());
    QPointer<QSystemTrayIcon> icon = tray->last();
    ui->checkBoxTray->click();
    QVERIFY(!ui->checkBoxTray->isChecked());
    QVERIFY(!ui->checkBoxHide->isChecked());
    QCOMPARE(stored(QStringLiteral("Options/minimizeToTray")).toBool(), false);
    QCOMPARE(stored(QStringLiteral("Options/minimizeStartup")).toBool(), false);
    QVERIFY(!window->trayHolder.isOn());
    // Polled, unlike the check after the window's end, because here the window lives on and the
    // icon may be deleted by a later turn of the event loop.
    QTRY_VERIFY(!icon);
    QVERIFY(QApplication::quitOnLastWindowClosed());
    // The window no longer hears the holder.
    QSignalSpy show(&window->trayHolder, &SystemTrayIcon::signalShow);
    // Raised by hand, since no icon is left to do it. A connection within one thread runs during
    // the emit, so the check that follows needs no wait.
    emit window->trayHolder.signalShow();
    QVERIFY(!window->isVisible());
}

void tst_MainWindowTray::trayWithoutDesktopTrayKeepsTheBoxAndShowsNoIcon()
{
    // Set before the window is built, so that its first try for an icon already fails.
    tray->available = false;
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    window->form()->checkBoxTray->click();
    QVERIFY(window->form()->checkBoxTray->isChecked());
    // The choice is stored although no icon could be made, so it still holds at a later start on a
    // desktop with a tray.
    QCOMPARE(stored(QStringLiteral("Options/minimizeStartup")).toBool(), true);
    QVERIFY(!window->trayHolder.isOn());
    QVERIFY(tray->icons.isEmpty());
}

void tst_MainWindowTray::singleClickTogglesDoubleClickDoesNothing_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("toggles");
    // Trigger is Qt's name for a plain click. It is the one reason in this table that toggles the
    // window; the other rows guard against reacting to every activation.
    QTest::newRow("single click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("context") << QSystemTrayIcon::Context << false;
}

// Activates the icon twice, once with the window hidden and once with it shown. For a single click
// toggles is true: the first makes the window visible, the second hides it. For the other reasons
// toggles is false: the first leaves it hidden, the test shows it by hand, and the second leaves
// it visible.
void tst_MainWindowTray::singleClickTogglesDoubleClickDoesNothing()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, toggles);
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QSystemTrayIcon *icon = tray->last();
    QVERIFY(icon);

    // Hidden: shown maximised.
    emit icon->activated(reason);
    QCOMPARE(window->isVisible(), toggles);
    if (toggles)
        QVERIFY(window->isMaximized());
    else
        window->showMaximized();
    // The second activation must meet a window that is really on screen, not one still being
    // mapped.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Shown: closed (to the tray).
    emit icon->activated(reason);
    QCOMPARE(window->isVisible(), !toggles);
}

void tst_MainWindowTray::showEntryShowsTheWindow()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(!window->isVisible());
    // trigger() does what choosing the menu entry does, without opening the menu.
    window->trayHolder.showAction->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(window->isMaximized());
    // Shown already: stays shown.
    window->trayHolder.showAction->trigger();
    QVERIFY(window->isVisible());
}

void tst_MainWindowTray::quitEntryEndsTheLoop()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->showMaximized();
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    // Queued so that it fires once loopEndsByItself() has the event loop running. A quit asked for
    // while no loop runs has no effect, and the test would wait in vain.
    QTimer::singleShot(0, window->trayHolder.quitAction, &QAction::trigger);
    QVERIFY(loopEndsByItself());
    QCOMPARE(quitting.size(), 1);
}

void tst_MainWindowTray::iconOffThenClosingTheLastWindowQuits()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // With the icon on, closing keeps the program.
    QTimer::singleShot(0, window.get(), &QWidget::close);
    // Here the loop must not end: 300 ms without a quit shows that closing merely hid the window.
    QVERIFY(!loopEndsByItself(300));
    QVERIFY(!window->isVisible());

    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The box starts checked because of the stored option, so this click switches the tray off and
    // gives closing the last window its quit back.
    window->form()->checkBoxTray->click();
    QVERIFY(!window->trayHolder.isOn());
    // The same close as before, now without an icon, so the loop has to end.
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QVERIFY(loopEndsByItself());
}

// A hidden start without a tray would leave the user no way to reach the program. The window
// therefore waits for one retry, and if there is still no tray it shows itself maximised.
void tst_MainWindowTray::startHiddenWithoutTrayShowsMaximisedAfterTheRetry()
{
    tray->available = false;
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeToTray"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(window->minimizeToTray);
    QVERIFY(window->trayRetryTimer.isActive());
    // The real delay is checked first and then shortened to keep the test fast. Setting the
    // interval of a running QTimer restarts it with the new value.
    QCOMPARE(window->trayRetryTimer.interval(), 3000);
    window->trayRetryTimer.setInterval(50);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 2000);
    // Proves that the timer showed the window and not the constructor. The bound is 40 rather than
    // 50 because a coarse timer may fire slightly early and the clock starts after the timer.
    QVERIFY(clock.elapsed() >= 40);
    QVERIFY(window->isMaximized());
    QVERIFY(!window->trayHolder.isOn());
}

void tst_MainWindowTray::startWithTrayOnlyLateGetsTheIconAtTheRetry()
{
    tray->available = false;
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeToTray"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->trayRetryTimer.setInterval(50);
    // Changed between the failed first try and the retry, like a desktop whose tray comes up after
    // the program.
    tray->available = true;
    QTRY_VERIFY_WITH_TIMEOUT(window->trayHolder.isOn(), 2000);
    // The hidden window stays hidden, reachable through the icon.
    QVERIFY(!window->isVisible());
    window->trayHolder.showAction->trigger();
    QVERIFY(window->isVisible());
}

void tst_MainWindowTray::traySwitchedOffBeforeTheRetryStaysOff()
{
    tray->available = false;
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/minimizeStartup"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QVERIFY(window->trayRetryTimer.isActive());
    window->trayRetryTimer.setInterval(50);
    window->showMaximized();
    // Unchecks the box while the retry is still pending.
    window->form()->checkBoxTray->click();
    tray->available = true;
    // True whether the click stops the timer or the timer runs out. Either way a tray is available
    // by now, and the retry must respect the unchecked box instead of adding an icon.
    QTRY_VERIFY_WITH_TIMEOUT(!window->trayRetryTimer.isActive(), 2000);
    QVERIFY(!window->trayHolder.isOn());
    QVERIFY(tray->icons.isEmpty());
}

// The rows follow one rule: closes is !notClose || trayOn, and box is !closes. With notClose on
// and no tray, for example, close() returns false and the box appears; with the tray on, the same
// option lets the window hide without a word.
void tst_MainWindowTray::closing_data()
{
    QTest::addColumn<bool>("notClose");
    QTest::addColumn<bool>("trayOn");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("box");
    QTest::newRow("close allowed, no tray") << false << false << true << false;
    QTest::newRow("refused without tray: box") << true << false << false << true;
    QTest::newRow("refused but tray: hides, no box") << true << true << true << false;
    QTest::newRow("allowed with tray: hides") << false << true << true << false;
}

void tst_MainWindowTray::closing()
{
    QFETCH(bool, notClose);
    QFETCH(bool, trayOn);
    QFETCH(bool, closes);
    QFETCH(bool, box);
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/notClose"), notClose);
    folder.setOption(QStringLiteral("Options/minimizeStartup"), trayOn);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    // Closing the last window would end the test's loop: keep it out of the way.
    QApplication::setQuitOnLastWindowClosed(false);
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget &photo = window->media->photoWindow;
    photo.show();
    window->wadc.show();
    QVERIFY(window->wadc.isVisible());

    // QWidget::close() returns false when the close event is ignored, so this reads the window's
    // decision directly.
    QCOMPARE(window->close(), closes);
    QCOMPARE(window->isVisible(), !closes);
    // The photo window and wadc are hidden in all four rows, even when the main window refuses to
    // close.
    QVERIFY(!photo.isVisible());
    QVERIFY(!window->wadc.isVisible());
    QCOMPARE(boxes.size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(boxes.at(0).title, QStringLiteral("АРМ Морв"));
        QCOMPARE(boxes.at(0).text, QStringLiteral("Запрещено закрывать программу"));
        QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
        QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.at(0).parent, window.get());
    }
}

void tst_MainWindowTray::exitButtonQuitsAndEveryCloseIsAccepted()
{
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/notClose"), true);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Shows that the ban on closing works before the exit button is used. Without this, the
    // accepted closes at the end would prove nothing.
    QVERIFY(!window->close());
    QCOMPARE(boxes.size(), 1);

    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, window->form()->pBtnExit, &QAbstractButton::click);
    QVERIFY(loopEndsByItself());
    QCOMPARE(quitting.size(), 1);
    // The click leaves this set, and from then on it outweighs Options/notClose.
    QVERIFY(window->exitRequested);
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(window->close());
    // Still the one box from the refused close: the accepted one added none.
    QCOMPARE(boxes.size(), 1);
    window->show();
    // A second round, because the exit request must stay in force and not be used up by the first
    // close.
    QVERIFY(window->close());
}

// These boxes have no save step: each click is read back from the options file right after it.
void tst_MainWindowTray::notCloseAndShowIfAlarmAreStoredAtOnce()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    window->form()->cbNotClose->click();
    QCOMPARE(stored(QStringLiteral("Options/notClose")).toBool(), true);
    window->form()->showIfAlarm->click();
    // The first click stores false, so this box starts checked with the options the writer leaves
    // at their defaults.
    QCOMPARE(stored(QStringLiteral("Options/showIfAlarm")).toBool(), false);
    window->form()->showIfAlarm->click();
    QCOMPARE(stored(QStringLiteral("Options/showIfAlarm")).toBool(), true);
}

void tst_MainWindowTray::photoWindowFollowsTheShownWindowAfterTheDelay_data()
{
    QTest::addColumn<bool>("photoOption");
    QTest::newRow("photo window on") << true;
    QTest::newRow("photo window off") << false;
}

void tst_MainWindowTray::photoWindowFollowsTheShownWindowAfterTheDelay()
{
    QFETCH(bool, photoOption);
    ClientFolderWriter folder = writer();
    folder.setOption(QStringLiteral("Options/photoWindow"), photoOption);
    QVERIFY(folder.writeAll());
    auto window = makeWindow();
    QCOMPARE(window->media->photoPanel.showDelay(), 200);
    // The default of 200 is checked first; the shorter delay must be set before the window is
    // shown, since showing it starts the wait.
    window->media->photoPanel.setShowDelay(150);
    QWidget &photo = window->media->photoWindow;
    QElapsedTimer clock;
    clock.start();
    window->showMaximized();
    QVERIFY(!photo.isVisible());
    if (photoOption) {
        QTRY_VERIFY_WITH_TIMEOUT(photo.isVisible(), 2000);
        // A little under the 150 ms set above, to allow for timer tolerance while still ruling out
        // a photo window shown at once.
        QVERIFY(clock.elapsed() >= 140);
    } else {
        // Absence cannot be polled for, so the test waits well past the 150 ms delay before it
        // looks.
        QTest::qWait(400);
        QVERIFY(!photo.isVisible());
    }
}

void tst_MainWindowTray::autoStartBoxShowsTheEntry()
{
    QVERIFY(writer().writeAll());
    {
        auto window = makeWindow();
        QVERIFY(!window->form()->checkBoxAutoStart->isChecked());
    }
    // Written behind the window's back. The box is read when a window is built, so the first
    // window is destroyed and a second one has to show the entry.
    QVERIFY(writeAutoStart(QCoreApplication::applicationFilePath()));
    auto window = makeWindow();
    QVERIFY(window->form()->checkBoxAutoStart->isChecked());
}

void tst_MainWindowTray::autoStartBoxWritesAndRemovesTheEntry()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    const QString program = QCoreApplication::applicationFilePath();
    // The entry is named after the program file: a program /build/tst_x gives
    // autostart/tst_x.desktop in the configuration folder.
    const QString entry =
        config->filePath(QStringLiteral("autostart/%1.desktop").arg(QFileInfo(program).fileName()));
    window->form()->checkBoxAutoStart->click();
    QVERIFY(window->form()->checkBoxAutoStart->isChecked());
    QVERIFY(QFileInfo::exists(entry));
    // Masks out everything but the read bits of group and others. Mode 0600 gives 0, while 0644
    // would fail.
    QCOMPARE(QFileInfo(entry).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // No setting is kept for it: the entry is the setting.
    QSettings options(writer().optionsPath(), QSettings::IniFormat);
    // Leaves out the first letter and ignores case, so a key such as autoStart or AutoStart would
    // be caught anywhere in its path.
    for (const QString &key : options.allKeys())
        QVERIFY2(!key.contains(QStringLiteral("uto"), Qt::CaseInsensitive), qPrintable(key));
    window->form()->checkBoxAutoStart->click();
    QVERIFY(!window->form()->checkBoxAutoStart->isChecked());
    QVERIFY(!QFileInfo::exists(entry));
}

void tst_MainWindowTray::autoStartBoxUnchecksWhenTheEntryCannotBeWritten()
{
    QVERIFY(writer().writeAll());
    auto window = makeWindow();
    // A file where the autostart folder should be.
    QFile blocker(config->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->form()->checkBoxAutoStart->click();
    // The box falls back to the real state, as no entry exists, and it does so without a message
    // box.
    QVERIFY(!window->form()->checkBoxAutoStart->isChecked());
    QVERIFY(boxes.isEmpty());
}

QTEST_MAIN(tst_MainWindowTray)
#include "tst_mainwindowtray.moc"
