// The real tray: an X server (Xvfb) on a display of its own, with trayer as the tray host or
// without one. The checks run in a copy of this test started on that display with the xcb
// platform (the test itself runs offscreen); it names the check to run on its command line.

#include "client/mainwindow/mainwindow.h"

#include "client/app/clientdialogs.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

bool inChild()
{
    return qEnvironmentVariableIsSet("MORV_TRAY_CHILD");
}

// The tray's own window of the icon (Qt's X11 tray embeds one per icon).
QWidget *trayWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
            widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class tst_TrayDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void withoutTrayHostThereIsNoTray();
    void withTrayerTheIconShowsItsMenuAndAClickTogglesTheWindow();

    // Run only in the copy on the X display.
    void childReportsNoTray();
    void childIconMenuAndClicks();

private:
    bool startX();
    bool startTrayer();
    void stop(QProcess &process);
    // Runs this test's check `name` on the display; its output on failure.
    bool runChild(const QString &name, QString *output);

    QString xvfb;
    QString trayer;
    QString display;
    QProcess server;
    QProcess host;
    std::unique_ptr<QTemporaryDir> home;
};

void tst_TrayDesktop::initTestCase()
{
    if (inChild())
        return;
    xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty())
        QSKIP("needs Xvfb and trayer");
    if (!QFile::exists(QStringLiteral("%1/platforms/libqxcb.so")
                           .arg(QLibraryInfo::path(QLibraryInfo::PluginsPath))))
        QSKIP("needs the xcb platform plugin");
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    QVERIFY(startX());
}

void tst_TrayDesktop::cleanupTestCase()
{
    stop(host);
    stop(server);
}

bool tst_TrayDesktop::startX()
{
    // A display number nobody holds; Xvfb gives up at once on one that is taken.
    for (int number = 40 + int(QCoreApplication::applicationPid() % 50); number < 140; ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        display = QStringLiteral(":%1").arg(number);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(xvfb, {display, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("800x600x24")});
        if (!server.waitForStarted())
            return false;
        for (int i = 0; i < 100 && server.state() == QProcess::Running; ++i) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                return true;
            QTest::qWait(50);
        }
        stop(server);
    }
    return false;
}

bool tst_TrayDesktop::startTrayer()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    host.setProcessEnvironment(env);
    host.start(trayer,
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
                QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32")});
    if (!host.waitForStarted())
        return false;
    // The tray is there once trayer holds the tray selection; give it a moment to take it.
    QTest::qWait(500);
    return host.state() == QProcess::Running;
}

void tst_TrayDesktop::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool tst_TrayDesktop::runChild(const QString &name, QString *output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("MORV_TRAY_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->path());
    // No session bus: Qt uses the X11 tray protocol that trayer speaks.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {name});
    const bool finished = child.waitForFinished(60000);
    *output = QString::fromUtf8(child.readAll());
    if (!finished)
        child.kill();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           !output->contains(QStringLiteral("SKIP"));
}

void tst_TrayDesktop::withoutTrayHostThereIsNoTray()
{
    if (inChild())
        QSKIP("parent only");
    QString output;
    QVERIFY2(runChild(QStringLiteral("childReportsNoTray"), &output), qPrintable(output));
}

void tst_TrayDesktop::withTrayerTheIconShowsItsMenuAndAClickTogglesTheWindow()
{
    if (inChild())
        QSKIP("parent only");
    QVERIFY(startTrayer());
    QString output;
    QVERIFY2(runChild(QStringLiteral("childIconMenuAndClicks"), &output), qPrintable(output));
}

void tst_TrayDesktop::childReportsNoTray()
{
    if (!inChild())
        QSKIP("runs on the X display");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
}

void tst_TrayDesktop::childIconMenuAndClicks()
{
    if (!inChild())
        QSKIP("runs on the X display");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.*=false"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    setProgramFolder(folder.path());
    ClientFolderWriter writer(folder.path());
    writer.setOption(QStringLiteral("Options/minimizeToTray"), true);
    QVERIFY(writer.writeAll());

    // Start hidden, reached through the tray.
    MainWindow window;
    QVERIFY(window.minimizeToTray);
    QVERIFY(window.trayHolder.isOn());
    QSystemTrayIcon *icon = window.trayHolder.icon;
    QVERIFY(icon->isVisible());
    QVERIFY(!window.isVisible());

    // trayer embeds the icon's window.
    QTRY_VERIFY_WITH_TIMEOUT(trayWindow() != nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(icon->geometry().isValid() && icon->geometry().width() > 0, 5000);
    QWidget *embedded = trayWindow();

    // The right button opens the menu with the two entries.
    QTest::mouseClick(embedded, Qt::RightButton, {}, QPoint(4, 4));
    QMenu *menu = icon->contextMenu();
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("&Показать программу"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("&Выйти из программы"));
    // The program's picture, painted in the tray, and the open menu beside it.
    QVERIFY(!icon->icon().pixmap(16, 16).isNull());
    QTest::qWait(300);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QString folderName = morvtest::testArtifactsFolder() + QStringLiteral("/tray");
        QDir().mkpath(folderName);
        screen->grabWindow(0).save(folderName + QStringLiteral("/tray-menu.png"), "PNG");
    }
    menu->hide();

    // A left click shows the hidden window maximised, the next one hides it again.
    QTest::mouseClick(embedded, Qt::LeftButton, {}, QPoint(4, 4));
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    QTest::mouseClick(trayWindow(), Qt::LeftButton, {}, QPoint(4, 4));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    QVERIFY(icon->isVisible());
}

QTEST_MAIN(tst_TrayDesktop)
#include "tst_traydesktop.moc"
