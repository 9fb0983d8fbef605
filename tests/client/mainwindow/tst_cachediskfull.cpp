// A cache disk that fills during the first synchronisation hides and silences no alarm: the
// operator program's cache is a small file system of its own (in a mount namespace of this
// test), filled the moment the first console's copies are opened, before any of its
// records arrive. The server of this tree and an emulated console hold alarms and events. The
// alarms already held and three new ones are listed, each new one is announced within 5 s, the
// operator sees one lasting warning and no box, and once the disk has room again the warning
// goes and the event copy catches up with the server.

#include "client/app/cachedisk.h"
#include "client/app/clientconstants.h"
#include "client/app/clientdialogs.h"
#include "client/app/clientmessages.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/models/bmalarmsproxy.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "tests/support/smalldisk.h"
#include "ui_mainwindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>


namespace {

constexpr int alarmsBefore = 30;
constexpr int eventsBefore = 300;
constexpr int newAlarms = 3;

} // namespace

class TestCacheDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void alarmsAreAnnouncedAndListedOnAFullDisk();

private:
    // Writes to the emulator and waits for the server's acknowledgement of each event.
    bool playEvents(const QByteArray &lines, int count);

    ServerSite site;
    QTemporaryDir clientDir;
    // Its own mount namespace, taken before any thread of the test starts.
    smalldisk::SmallDisk disk;
    QString mounted;
    int acknowledged = 0;
    QList<clientdialogs::Request> boxes;
    std::unique_ptr<MainWindow> window;
};

void TestCacheDiskFull::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH)
    QVERIFY(site.isValid() && clientDir.isValid());
    QString why;
    mounted = disk.mountAt(clientDir.path() + QStringLiteral("/Cache"), &why);
    if (mounted.isEmpty())
        QSKIP(qPrintable(why));

    // Boxes as the program shows them: through its message handler.
    qInstallMessageHandler(client::messageHandler);
    clientdialogs::setHook([this](const clientdialogs::Request &request) {
        boxes.append(request);
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
    CacheDisk::shared().setCheckInterval(200);
    // The small disk holds little more than the copies: room again is room for a block.
    CacheDisk::shared().freeBytesNeeded = 64 * 1024;

    QVERIFY(site.startWarehouse());
    // What the server holds before the operator program first starts.
    QByteArray lines;
    for (int i = 0; i < eventsBefore; ++i)
        lines += i % (eventsBefore / alarmsBefore) == 0 ? "event dev=1 code=3 unit=1 other1=1\n"
                                                        : "event dev=1 code=24 unit=1 other1=1\n";
    QVERIFY(playEvents(lines, eventsBefore));

    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  QStringLiteral("secret"));
    client.sound(3, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
    QVERIFY(client.writeAll());
    setProgramFolder(clientDir.path());
#else
    QSKIP("needs the server and the console emulator");
#endif
}

void TestCacheDiskFull::cleanupTestCase()
{
    window.reset();
    site.stop();
    clientdialogs::setHook({});
    qInstallMessageHandler(nullptr);
    disk.unmount();
}

bool TestCacheDiskFull::playEvents(const QByteArray &lines, int count)
{
    const int wanted = acknowledged + count;
    site.emulator.write(lines);
    QElapsedTimer clock;
    clock.start();
    while (acknowledged < wanted && clock.elapsed() < 60000) {
        if (!site.emulator.canReadLine() && !site.emulator.waitForReadyRead(100)) {
            QCoreApplication::processEvents();
            continue;
        }
        while (site.emulator.canReadLine())
            if (site.emulator.readLine().startsWith("ACK "))
                ++acknowledged;
    }
    return acknowledged >= wanted;
}

void TestCacheDiskFull::alarmsAreAnnouncedAndListedOnAFullDisk()
{
    window = std::make_unique<MainWindow>();
    window->media->player.setOutputCheck([] { return true; });
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    link->link.retryMs = 200;
    Ui::MainWindow *ui = window->form();
    ui->checkBoxGoToAlarmTab->setChecked(true);
    ui->checkBoxTabAlarm->setChecked(true);
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);

    // The disk fills as the first console's copies are opened: the alarms the server holds are
    // still to come.
    bool filled = false;
    connect(window->registry, &ZuvivCPKU::signalUpdateCPKU, this, [&] {
        if (filled || !window->registry->getPKU(1, 1))
            return;
        filled = true;
        QCOMPARE(window->registry->getPKU(1, 1)->alarms.getCount(), 0u);
        QVERIFY(smalldisk::fill(mounted));
    });
    QTRY_VERIFY_WITH_TIMEOUT(filled, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    const auto alarmsListed = [&] { return window->alarmsC->rowCount(); };
    const bool heldListed = QTest::qWaitFor([&] { return alarmsListed() >= alarmsBefore; }, 20000);
    qInfo("alarms the server held, listed: %d of %d", alarmsListed(), alarmsBefore);
    const int held = alarmsListed();

    int announced = 0;
    for (int i = 0; i < newAlarms; ++i) {
        const qsizetype before = sounds.size();
        site.emulator.write("event dev=1 code=3 unit=1 other1=1\n");
        if (QTest::qWaitFor([&] { return sounds.size() > before; }, 5000))
            ++announced;
    }
    qInfo("new alarms announced on the full disk: %d of %d", announced, newAlarms);
    QVERIFY(heldListed);
    QCOMPARE(announced, newAlarms);
    QTRY_COMPARE_WITH_TIMEOUT(alarmsListed(), held + newAlarms, 5000);
    QCOMPARE(ui->tabWidget->currentWidget(), ui->tabAlarms);

    // One lasting warning, no box.
    QStringList texts;
    for (const clientdialogs::Request &box : std::as_const(boxes))
        texts << box.text;
    QVERIFY2(boxes.isEmpty(), qPrintable(texts.join(QLatin1Char('\n'))));
    QVERIFY(CacheDisk::shared().isRefusing());
    QVERIFY(window->statusBar()->isVisible());
    const auto warning = window->statusBar()->findChild<QLabel *>();
    QVERIFY(warning && warning->isVisible());
    QVERIFY(warning->text().startsWith(QStringLiteral("Диск кэша не принимает записи (")));
    QVERIFY(!morvtest::saveScreenshot(window.get(), "mainwindow", "mainwindow_cache_disk_full")
                 .isEmpty());

    // Room again: the warning goes and the event copy catches up.
    QVERIFY(QFile::remove(mounted + QStringLiteral("/filler")));
    QTRY_VERIFY_WITH_TIMEOUT(!CacheDisk::shared().isRefusing(), 10000);
    QVERIFY(!window->statusBar()->isVisible());
    ZuvivPKU *pku = window->registry->getPKU(1, 1);
    QTRY_VERIFY_WITH_TIMEOUT(pku->events.getCount() >= quint32(eventsBefore + newAlarms) &&
                                 pku->events.getCount() == pku->events.serverPosition(),
                             30000);
    QCOMPARE(pku->alarms.getCount(), quint32(held + newAlarms));
    QVERIFY(boxes.isEmpty());
}

QTEST_MAIN(TestCacheDiskFull)
#include "tst_cachediskfull.moc"
