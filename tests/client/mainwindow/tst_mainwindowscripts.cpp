// The main window's scripts: the menu script tree on the duty page driven with mouse events, and
// the restart of the server links, which stops every script and runs the autorun ones again.
#include "client/app/clientdialogs.h"
#include "client/link/zuvivcpku.h"
#include "client/mainwindow/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "tests/support/screenshot.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "ui_mainwindow.h"

#include <memory>

namespace {

// The server number goes in the high byte and the console number in the low one: 1 * 256 + 2 =
// 258, matching server 1 and console 2 written in init(). The scripts report the same number as
// text, as in "auto.js 258 257".
constexpr ushort consoleKey = 1 * 256 + 2;

} // namespace

// Each test gets its own program folder and window from init() and loses both in cleanup(). The
// tests count engines and emitted signals, so scripts left over from another test would upset the
// numbers.
class TestMainWindowScripts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restartStopsMenuScriptsAndRunsAutorunOnce();
    void doubleClickOnFolderRunsNothing();
    void startButtonRunsSelectedScriptsInSelectionOrder();

private:
    QModelIndex item(const QString &name) const;
    void clickItem(const QString &name, Qt::KeyboardModifiers modifiers = {});
    void doubleClickItem(const QString &name);
    QTreeView *tree() const { return window->form()->treeViewScript; }

    // Declared before window, so it is destroyed after it: the folder outlives the window that
    // uses it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
    // One "title: text" entry for each dialog requested through the hook. cleanup() fails the test
    // if there are any, so a test passes only when no message box came up.
    QStringList boxes;
};

void TestMainWindowScripts::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    // The hook answers Ok in the operator's place and records the request, so an unexpected box
    // shows up as a failure with its text.
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes << request.title + QStringLiteral(": ") + request.text;
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    ClientFolderWriter writer(dir->path());
    writer.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort(), QStringLiteral("secret"));
    ConsoleFixture console(2);
    console.device(1, 4, 210, QStringLiteral("Вход")).zone(1, 1, QStringLiteral("Дверь"), 1);
    writer.cachedConsole(1, console);
    QVERIFY(writer.writeAll());
    // The script stays connected after it has run and answers each signalUpdateSh with one
    // signalPlayWav carrying its file name and both arguments. As auto.js and menu.js share this
    // text, the number of signals equals the number of engines still listening.
    const QByteArray handler = "armMorv.signalUpdateSh.connect(function (k, z) {\n"
                               "    armMorv.signalPlayWav(scriptFileName + ' ' + k + ' ' + z);\n"
                               "});\n";
    QVERIFY(writer.writeFile("Scripts/ScriptsClientAutoRun/auto.js", handler));
    QVERIFY(writer.writeFile("Scripts/ScriptsClientMenu/menu.js", handler));
    // This one speaks its file name once as it runs, so the texts received show which scripts ran
    // and in what order.
    const QByteArray says = "armMorv.signalTextToSpech(scriptFileName);\n";
    QVERIFY(writer.writeFile("Scripts/ScriptsClientMenu/a.js", says));
    QVERIFY(writer.writeFile("Scripts/ScriptsClientMenu/b.js", says));
    QVERIFY(writer.writeFile("Scripts/ScriptsClientMenu/Папка/c.js", says));

    window = std::make_unique<MainWindow>();
    window->resize(1200, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->form()->tabWidget->setCurrentWidget(window->form()->tabDuty);
    window->form()->tabControlDuty->setCurrentWidget(window->form()->tabScripts);
    // The items may appear after the window does, so both a folder and a script are awaited before
    // a test looks them up. Scripts are listed without their ".js".
    QTRY_VERIFY(item(QStringLiteral("Папка")).isValid() && item(QStringLiteral("b")).isValid());
    QTest::qWait(50);
}

void TestMainWindowScripts::cleanup()
{
    // The window goes while the hook is still set, so a box raised during its destruction is
    // recorded too.
    window.reset();
    clientdialogs::setHook({});
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    boxes.clear();
    dir.reset();
}

// Looks only at the rows directly under the tree's root, so c inside its folder is not found.
// Without a model or a match the index is invalid, which the click helpers turn into a failure.
QModelIndex TestMainWindowScripts::item(const QString &name) const
{
    QAbstractItemModel *model = tree()->model();
    const QModelIndex root = tree()->rootIndex();
    for (int row = 0; model && row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

void TestMainWindowScripts::clickItem(const QString &name, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = item(name);
    QVERIFY2(index.isValid(), qPrintable(name));
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, modifiers,
                      tree()->visualRect(index).center());
}

void TestMainWindowScripts::doubleClickItem(const QString &name)
{
    const QModelIndex index = item(name);
    QVERIFY2(index.isValid(), qPrintable(name));
    const QPoint at = tree()->visualRect(index).center();
    QWidget *viewport = tree()->viewport();
    // As the window system delivers it: press, release, double click, release.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QMouseEvent event(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    // Outlasts the double click interval, so the next click starts a new gesture instead of
    // joining this one.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
}

void TestMainWindowScripts::restartStopsMenuScriptsAndRunsAutorunOnce()
{
    const QString autorun = ZuvivScript::autoRunFolder() + QStringLiteral("auto.js");
    QCOMPARE(window->scriptHost.enginePaths(), QStringList{autorun});
    // The autorun engine is already there, so the menu script makes two.
    doubleClickItem(QStringLiteral("menu"));
    QCOMPARE(window->scriptHost.enginePaths().size(), 2);

    // Connected before the restart, as the window's own receivers are.
    QSignalSpy played(&window->scriptHost, &ZuvivScript::signalPlayWav);
    // Both engines hold the same handler, so one update gives two signals.
    emit window->registry->signalUpdateSh(consoleKey, 0x0101);
    QCOMPARE(played.size(), 2);
    played.clear();

    ZuvivCPKU *before = window->registry;
    window->form()->tabWidget->setCurrentWidget(window->form()->tabConfig);
    QTest::mouseClick(window->form()->btnRestartServer, Qt::LeftButton);
    QVERIFY(window->registry != nullptr);
    QVERIFY(window->registry->mapPKU.contains(consoleKey));
    Q_UNUSED(before);
    QCOMPARE(window->scriptHost.enginePaths(), QStringList{autorun});
    // Objects waiting in deleteLater() are destroyed now, so the count below is taken with the old
    // ones gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    emit window->registry->signalUpdateSh(consoleKey, 0x0101);
    // One signal means the menu script has stopped and auto.js is connected once, not twice. In
    // its text 257 is 0x0101, that is 1 * 256 + 1.
    QCOMPARE(played.size(), 1);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("auto.js 258 257"));
    // The queries read the new registry.
    QCOMPARE(window->scriptHost.getListPKU(), QList<int>{consoleKey});
}

void TestMainWindowScripts::doubleClickOnFolderRunsNothing()
{
    QSignalSpy said(&window->scriptHost, &ZuvivScript::signalTextToSpech);
    const int engines = int(window->scriptHost.enginePaths().size());
    doubleClickItem(QStringLiteral("Папка"));
    // Had the folder been run, c.js inside it would have spoken its name.
    QCOMPARE(said.size(), 0);
    QCOMPARE(window->scriptHost.enginePaths().size(), engines);
    // The same gesture on a script does run it, so the silence above is not due to a double click
    // that failed to arrive.
    doubleClickItem(QStringLiteral("a"));
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.at(0).at(0).toString(), QStringLiteral("a.js"));
}

void TestMainWindowScripts::startButtonRunsSelectedScriptsInSelectionOrder()
{
    QSignalSpy said(&window->scriptHost, &ZuvivScript::signalTextToSpech);
    clickItem(QStringLiteral("b"));
    // Control adds to the selection, where a plain click would replace it.
    clickItem(QStringLiteral("Папка"), Qt::ControlModifier);
    clickItem(QStringLiteral("a"), Qt::ControlModifier);
    QCOMPARE(tree()->selectionModel()->selectedRows().size(), 3);
    QVERIFY(!morvtest::saveScreenshot(window.get(), "scripts", "mainwindowscripts").isEmpty());
    QTest::mouseClick(window->form()->btnStartScripts, Qt::LeftButton);
    // Three rows are selected but only two scripts speak: the folder is passed over and c.js in it
    // is not run.
    QCOMPARE(said.size(), 2);
    // b was clicked before a, so this order follows the clicks and not the names.
    QCOMPARE(said.at(0).at(0).toString(), QStringLiteral("b.js"));
    QCOMPARE(said.at(1).at(0).toString(), QStringLiteral("a.js"));
}

QTEST_MAIN(TestMainWindowScripts)
#include "tst_mainwindowscripts.moc"
