// An alarm from an emulated console through the server of this tree to the main window: it is
// announced, a typed reason and measure come back from the server, and F4 moves it to the
// archive once the server confirms.

#include "client/app/clientdialogs.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/models/bmalarmsproxy.h"
#include "server/service/morvconstants.h"
#include "tests/client/scripts/speechengine.h"
#include "tests/client/support/serversite.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

#include <memory>

namespace {

} // namespace

// One server site, one client folder and one window serve the whole run. Qt Test calls
// initTestCase first and cleanupTestCase last, and the test between them relies on the window and
// server being up.
class TestAlarmsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void alarmIsAnnouncedRecordedAndArchived();

private:
    ServerSite site;
    QTemporaryDir clientDir;
    std::unique_ptr<MainWindow> window;
};

void TestAlarmsEndToEnd::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH) && defined(MORV_TEST_PLUGIN_DIR)
    // A failure or skip in this method keeps the test itself from running, so it can use the
    // window without asking whether it exists.
    QVERIFY(site.isValid() && clientDir.isValid());
    speechtest::addPluginPath();
    // Answers each message box with Ok at once, since a box waiting for a person would stall the
    // run.
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });

    AccessFixture access;
    // The password op5 is also what the client folder gets for automatic login, which is how the
    // test comes to expect this operator's name.
    access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
    // The server starts before the client folder is written, because the folder takes its port
    // from the site.
    QVERIFY(site.startWarehouse(access));

    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  QStringLiteral("secret"));
    client.autoLogin(QStringLiteral("op5"));
    client.setOption(QStringLiteral("Speech/alarmSpeech"), true);
    client.setOption(QStringLiteral("Options/showIfAlarm"), true);
    // Sound 3 belongs to event code 3, the code the test sends.
    client.sound(3, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
    QVERIFY(client.writeAll());
    setProgramFolder(clientDir.path());
    // The program folder is set first. The constructor must already have made client 1, as its
    // retry time is set below without a null test.
    window = std::make_unique<MainWindow>();
    window->media->player.setOutputCheck([] { return true; });
    window->media->speech.setEngineName(speechtest::engineName);
    window->clients.value(1)->link.retryMs = 200;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
#else
    QSKIP("needs the server, the console emulator and the test speech engine");
#endif
}

void TestAlarmsEndToEnd::cleanupTestCase()
{
    // The window goes while the server still runs, and the box hook goes last, so a box raised
    // while closing is still answered. After a skipped start the window is empty and reset does
    // nothing.
    window.reset();
    site.stop();
    clientdialogs::setHook({});
}

void TestAlarmsEndToEnd::alarmIsAnnouncedRecordedAndArchived()
{
    Ui::MainWindow *ui = window->form();
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), QStringLiteral("Сидоров"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->getPKU(1, 1), 30000);
    QTRY_VERIFY(speechtest::engine());
    ui->checkBoxGoToAlarmTab->setChecked(true);
    ui->checkBoxTabAlarm->setChecked(true);
    // Starts on another page, so that finding the alarms page in front later proves the switch.
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
    // The spy and the row count are taken before the event is sent, so neither can miss it.
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    const int before = window->alarmsC->rowCount();

    site.emulator.write("event dev=1 code=3 unit=1 other1=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(window->alarmsC->rowCount(), before + 1, 30000);
    QCOMPARE(ui->tabWidget->currentWidget(), ui->tabAlarms);
    QCOMPARE(ui->tabAlarms2->currentWidget(), ui->tabAlarmC);
    QVERIFY(window->isVisible());
    // The new alarm is the last one of the merged journal: with one held, n is 0. This index is
    // reused to the end of the test, so no other alarm may arrive meanwhile.
    const int n = int(window->mergedAlarms->getCount()) - 1;
    const quint8 code = window->mergedAlarms->getEvent(n);
    QCOMPARE(code, quint8(3));
    QVERIFY(!sounds.isEmpty());
    QCOMPARE(sounds.last().at(0).value<quint8>(), code);
    const QString text = window->mergedAlarms->getEventText(n);
    // Matches by substring, so the spoken phrase may hold more than the event text.
    QTRY_VERIFY_WITH_TIMEOUT(!speechtest::spoken().filter(text).isEmpty(), 5000);

    // A reason and a measure typed on the current alarm come back into the details.
    const QModelIndex row =
        window->alarmsC->mapFromSource(window->alarmsC->sourceModel()->index(n, 0));
    // The index n counts source rows, hence the mapping to the proxy's row. The row must be
    // current before the two handlers are called, as they are given only the text.
    ui->tableAlarmsC->setCurrentIndex(row);
    window->on_cBoxReasons_textActivated(QStringLiteral("Ложная тревога"));
    window->on_cBoxMeasures_textActivated(QStringLiteral("Выезд группы"));
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms->getReasonText(n),
                              QStringLiteral("Ложная тревога"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms->getMeasureText(n),
                              QStringLiteral("Выезд группы"), 20000);
    morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                             QStringLiteral("alarms-current-details"));

    // F4 moves it to the archive once the server confirms.
    ui->tableAlarmsC->selectRow(ui->tableAlarmsC->currentIndex().row());
    // Marked spontaneous below, the press looks as if it came from the window system. Delivery by
    // notify is synchronous, so an event on the stack is enough.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier, 62, 0, 0);
    QSpontaneKeyEvent::setSpontaneous(&press);
    qApp->notify(window.get(), &press);
    QTRY_VERIFY_WITH_TIMEOUT(window->mergedAlarms->isTreated(0, n), 20000);
    // The list is back to its earlier length, so the alarm has moved and was not copied.
    QTRY_COMPARE_WITH_TIMEOUT(window->alarmsC->rowCount(), before, 10000);
    QCOMPARE(window->alarmsT->rowCount(), 1);
    ui->tabAlarms2->setCurrentWidget(ui->tabAlarmT);
    ui->tableAlarmsT->setCurrentIndex(window->alarmsT->index(0, 0));
    // Lets the event loop run so the archive page is drawn before the screenshot.
    QTest::qWait(100);
    morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                             QStringLiteral("alarms-archive"));
}

QTEST_MAIN(TestAlarmsEndToEnd)
#include "tst_alarmsendtoend.moc"
