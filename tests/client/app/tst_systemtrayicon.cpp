// The tray holder over a fake tray platform: turning on and off, the menu and its two entries,
// activation, and what closing the last window does in each state.

#include "client/app/systemtrayicon.h"
#include "tests/client/support/faketray.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

// Each test makes its own FakeTray before the holder, so the holder is destroyed first and the
// fake outlives it. The tests look straight at the holder's icon, menu and actions. What they
// share is the application's quit-on-last-window-closed flag, which the holder switches off while
// the icon is on.
class TestSystemTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void withoutTrayNothingHappens();
    void turningOnShowsIconAndMenu();
    void secondTurnOnChangesNothing();
    void showEntryAsksToShow();
    void quitEntryEndsTheLoopAfterTheTrigger();
    void activationIsPassedOnWithItsReason_data();
    void activationIsPassedOnWithItsReason();
    void turningOffRemovesIconAndMenu();
    void turningOnAgainBuildsANewMenu();
    void afterTurningOffClosingTheLastWindowQuits();
    void whileOnClosingTheLastWindowKeepsRunning();
    void destructionRemovesTheIcon();
};

void TestSystemTrayIcon::initTestCase()
{
    // Qt's own tray code looks for a signal the offscreen platform does not have.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
}

// Runs before each test and each data row. The flag belongs to the whole application, so every
// test starts from true, whatever the one before left.
void TestSystemTrayIcon::init()
{
    QApplication::setQuitOnLastWindowClosed(true);
}

void TestSystemTrayIcon::withoutTrayNothingHappens()
{
    FakeTray tray;
    tray.available = false;
    SystemTrayIcon holder;
    QVERIFY(!holder.showIcon());
    QVERIFY(!holder.isOn());
    QVERIFY(!holder.menu);
    QVERIFY(tray.icons.isEmpty());
    // The flag must stay on here: with no icon to come back by, closing the last window has to end
    // the program.
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

void TestSystemTrayIcon::turningOnShowsIconAndMenu()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QSystemTrayIcon *icon = tray.last();
    QVERIFY(icon);
    QCOMPARE(holder.icon, icon);
    QCOMPARE(icon->parent(), &holder);
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->toolTip(), QCoreApplication::applicationName());
    QVERIFY(!icon->icon().isNull());
    QCOMPARE(icon->contextMenu(), holder.menu);
    // QSystemTrayIcon takes no ownership of its context menu, and this one has no parent, so
    // nothing deletes it unless the holder does. turningOffRemovesIconAndMenu checks that it goes.
    QVERIFY(!holder.menu->parent());
    const QList<QAction *> actions = holder.menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0), holder.showAction);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("&Показать программу"));
    QVERIFY(!actions.at(0)->icon().isNull());
    QCOMPARE(actions.at(1), holder.quitAction);
    QCOMPARE(actions.at(1)->text(), QStringLiteral("&Выйти из программы"));
    QVERIFY(!actions.at(1)->icon().isNull());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
}

void TestSystemTrayIcon::secondTurnOnChangesNothing()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QMenu *menu = holder.menu;
    // False means that this call turned nothing on, the same answer as without a tray, although
    // the icon is showing.
    QVERIFY(!holder.showIcon());
    QCOMPARE(tray.icons.size(), 1);
    QCOMPARE(holder.menu, menu);
    // One connection only: one activation gives one signal.
    QSignalSpy activated(&holder, &SystemTrayIcon::signalActivated);
    emit holder.icon->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(activated.size(), 1);
}

void TestSystemTrayIcon::showEntryAsksToShow()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QSignalSpy show(&holder, &SystemTrayIcon::signalShow);
    QSignalSpy quit(&holder, &SystemTrayIcon::queuedQuit);
    holder.showAction->trigger();
    QCOMPARE(show.size(), 1);
    // The two entries must not be crossed: showing asks for no quit.
    QCOMPARE(quit.size(), 0);
}

void TestSystemTrayIcon::quitEntryEndsTheLoopAfterTheTrigger()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    // triggerReturned is set once trigger() has come back, and the aboutToQuit handler notes
    // whether that had happened by then. A quit during the trigger would leave quitBeforeReturn
    // true.
    bool triggerReturned = false;
    bool quitBeforeReturn = false;
    // The watcher goes with this function: later quits must not reach its locals.
    QObject watcher;
    connect(qApp, &QCoreApplication::aboutToQuit, &watcher,
            [&] { quitBeforeReturn = !triggerReturned; });
    // The zero timer fires only when events are processed, so the entry is triggered from inside
    // the loop started below, as a click would be.
    QTimer::singleShot(0, this, [&] {
        holder.quitAction->trigger();
        triggerReturned = true;
    });
    QVERIFY(loopEndsByItself());
    QVERIFY(triggerReturned);
    QVERIFY(!quitBeforeReturn);
}

void TestSystemTrayIcon::activationIsPassedOnWithItsReason_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::newRow("single click") << QSystemTrayIcon::Trigger;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick;
    QTest::newRow("context") << QSystemTrayIcon::Context;
}

void TestSystemTrayIcon::activationIsPassedOnWithItsReason()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QSignalSpy activated(&holder, &SystemTrayIcon::signalActivated);
    // Emitted on the icon the fake saw last, as the platform would report it, and expected on the
    // holder's own signal.
    emit tray.last()->activated(reason);
    QCOMPARE(activated.size(), 1);
    // First emission, first argument: the reason must arrive unchanged.
    QCOMPARE(activated.at(0).at(0).value<QSystemTrayIcon::ActivationReason>(), reason);
}

void TestSystemTrayIcon::turningOffRemovesIconAndMenu()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    // QPointers turn null when their objects are deleted, so they can still be asked after the
    // holder has dropped its own pointers.
    QPointer<QSystemTrayIcon> icon = holder.icon;
    QPointer<QMenu> menu = holder.menu;
    QPointer<QAction> show = holder.showAction;
    holder.hideIcon();
    QVERIFY(!holder.isOn());
    QVERIFY(!holder.menu && !holder.showAction && !holder.quitAction);
    QVERIFY(QApplication::quitOnLastWindowClosed());
    // Right after the call the icon may still exist, but it must no longer be visible.
    QVERIFY(!icon || !icon->isVisible());
    // Deletion may wait for the event loop, so this check processes events until all three objects
    // are gone.
    QTRY_VERIFY(!icon && !menu && !show);
    // Turning off twice is harmless.
    holder.hideIcon();
}

void TestSystemTrayIcon::turningOnAgainBuildsANewMenu()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QPointer<QMenu> first = holder.menu;
    holder.hideIcon();
    // Waits until the old menu is really deleted, so that the menu found after the next turn-on
    // cannot be the old one.
    QTRY_VERIFY(!first);
    QVERIFY(holder.showIcon());
    // The fake has seen one icon for each turn-on: the first is not reused.
    QCOMPARE(tray.icons.size(), 2);
    QVERIFY(holder.menu);
    QCOMPARE(holder.menu->actions().size(), 2);
    QSignalSpy show(&holder, &SystemTrayIcon::signalShow);
    holder.showAction->trigger();
    // The new show entry is connected again, and just once.
    QCOMPARE(show.size(), 1);
}

void TestSystemTrayIcon::afterTurningOffClosingTheLastWindowQuits()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    holder.hideIcon();
    QWidget window;
    window.show();
    // The window has to be really shown first, because closing one that was never visible would
    // not count as closing the last window.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, &QWidget::close);
    QVERIFY(loopEndsByItself());
}

void TestSystemTrayIcon::whileOnClosingTheLastWindowKeepsRunning()
{
    FakeTray tray;
    SystemTrayIcon holder;
    QVERIFY(holder.showIcon());
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, &QWidget::close);
    // That a loop does not end can only be judged within a limit, here 500.
    QVERIFY(!loopEndsByItself(500));
    // Proves that the close did happen. Otherwise the loop would have gone on simply because the
    // window was still open.
    QVERIFY(!window.isVisible());
}

void TestSystemTrayIcon::destructionRemovesTheIcon()
{
    FakeTray tray;
    QPointer<QSystemTrayIcon> icon;
    {
        // The inner block ends the holder while the fake tray still lives, without hideIcon being
        // called first.
        SystemTrayIcon holder;
        QVERIFY(holder.showIcon());
        icon = holder.icon;
    }
    // Checked without waiting: the icon must be gone when the holder's destructor returns, not at
    // a later turn of the event loop.
    QVERIFY(!icon);
    // The destructor must also give the flag back, or the program could no longer end by closing
    // its last window.
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

// Menus and windows are widgets, so the tests need the QApplication this macro creates.
QTEST_MAIN(TestSystemTrayIcon)
#include "tst_systemtrayicon.moc"
