// The operator's whole road in one run, against the server of this tree polling an emulated
// console on loopback: the operator logs in with the password, an alarm played by the console
// arrives, gets a reason and a measure and is archived, a zone is armed and the console receives
// the command. Pictures of every page and of the two side windows are left on the way; the run
// is registered on an X server (xcb) and offscreen, each with its own artifacts folder. Each
// alarm is announced once, on the fresh cache and after a restart of the program: one sound
// request and one spoken text.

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

constexpr ushort key = 257;
constexpr int linkWaitMs = 30000;

QString artifacts()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") ? QStringLiteral("client/xcb")
                                                                   : QStringLiteral("client");
}

void clickRow(QAbstractItemView *view, int row)
{
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

bool saved(QWidget *widget, const QString &name)
{
    QTest::qWait(50);
    const QString path =
        morvtest::saveScreenshot(widget, artifacts(), QStringLiteral("wholeroad-") + name);
    return QFileInfo(path).size() > 0;
}

} // namespace

class tst_WholeRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operatorLogsInWithThePassword();
    void alarmArrivesGetsReasonAndMeasureAndIsArchived();
    void zoneArmedReachesTheConsole();
    void screenshotsOfThePagesAndWindows();
    void alarmAfterARestartIsAnnouncedOnce();

private:
    void startWindow();
    int timesSpoken(const QString &text);
    // Plays an alarm of code 3 on zone 1 and waits until it is listed, heard and spoken; the
    // text spoken, empty when it was not.
    QString playAlarm(QSignalSpy &sounds);

    // Commands the emulator printed so far ("CMD <console> <hex>").
    int commandCount();

    ServerSite site;
    QTemporaryDir clientDir;
    QByteArray emulatorOutput;
    std::unique_ptr<MainWindow> window;
};

int tst_WholeRoad::commandCount()
{
    emulatorOutput += site.emulator.readAllStandardOutput();
    return int(emulatorOutput.count("\nCMD "));
}

void tst_WholeRoad::startWindow()
{
    window = std::make_unique<MainWindow>();
    window->media->player.setOutputCheck([] { return true; });
    window->media->speech.setEngineName(speechtest::engineName);
    window->clients.value(1)->link.retryMs = 200;
    window->operatorPwdLockMs = 300;
    window->resize(1280, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ZuvivClient *link = window->clients.value(1);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), linkWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->mapPKU.contains(key), linkWaitMs);
    QTRY_VERIFY(speechtest::engine());
}

int tst_WholeRoad::timesSpoken(const QString &text)
{
    return int(speechtest::spoken().join(QLatin1Char('|')).count(text));
}

QString tst_WholeRoad::playAlarm(QSignalSpy &sounds)
{
    Ui::MainWindow *ui = window->form();
    // The alarm comes once the program has settled: its merged journals built.
    if (!QTest::qWaitFor([this] { return !window->mergedAlarms->isReorderPending(); }, linkWaitMs))
        return {};
    const int before = window->alarmsC->rowCount();
    site.emulator.write("event dev=1 code=3 unit=1 other1=1\n");
    if (!QTest::qWaitFor([&] { return window->alarmsC->rowCount() == before + 1; }, linkWaitMs))
        return {};
    const int n = int(window->mergedAlarms->getCount()) - 1;
    if (window->mergedAlarms->getEvent(n) != 3 || ui->tabWidget->currentWidget() != ui->tabAlarms)
        return {};
    QString text = window->mergedAlarms->getEventText(n);
    if (window->mergedAlarms->hasPart(n))
        text += QStringLiteral(". Раздел %1").arg(window->mergedAlarms->getPart(n));
    text += QStringLiteral(". ") + window->mergedAlarms->getDescr(n);
    const bool heard = QTest::qWaitFor([&] { return timesSpoken(text) > 0; }, 5000);
    return heard && !sounds.isEmpty() ? text : QString();
}

void tst_WholeRoad::initTestCase()
{
#if defined(MORV_EMULATOR_PATH) && defined(MORV_SERVER_PATH) && defined(MORV_TEST_PLUGIN_DIR)
    QVERIFY(site.isValid() && clientDir.isValid());
    speechtest::addPluginPath();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0"));
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });

    ConsoleFixture console(1);
    console.description(QStringLiteral("Пульт склада"))
        .tcpClient(site.consolePort)
        .device(1, 2, 210, QStringLiteral("Сигнал-20П"))
        .zone(1, 1, QStringLiteral("Дверь"), 1)
        .zone(1, 2, QStringLiteral("Окно"), 2)
        .partition(1, QStringLiteral("Вход"))
        .partition(2, QStringLiteral("Склад"));
    AccessFixture access;
    access.op(5, QStringLiteral("Сидоров")).password(QStringLiteral("op5")).profile(7);
    access.zoneRights(7, 1, {{0x0101, 3}, {0x0102, 3}});
    QVERIFY(site.writeServer({console}, access));

    // Zone 1 armed (it takes the alarm), zone 2 disarmed (it gets armed).
    QVERIFY(site.startEmulator(R"({"consoles": [{"address": 1, "version": 205,
        "partitions": {"1": [257], "2": [258]}, "devices": [
        {"address": 1, "type": 2, "version": 210, "zones": {"1": 24, "2": 109}}]}]})",
                               {QStringLiteral("--verbose"), QStringLiteral("--stdin")}));
    emulatorOutput = "\n" + site.emulator.readAllStandardOutput();
    QVERIFY(site.startServer());

    // No saved login: the operator types the password.
    ClientFolderWriter client(clientDir.path());
    client.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"), site.serverPort,
                  QStringLiteral("secret"));
    client.setOption(QStringLiteral("Speech/alarmSpeech"), true);
    client.sound(3, QStringLiteral("alarm.wav")).wav(QStringLiteral("alarm.wav"), 50);
    QVERIFY(client.writeAll());
    setProgramFolder(clientDir.path());
    startWindow();
#else
    QSKIP("needs the server, the console emulator and the test speech engine");
#endif
}

void tst_WholeRoad::cleanupTestCase()
{
    window.reset();
    site.stop();
    clientdialogs::setHook({});
}

void tst_WholeRoad::operatorLogsInWithThePassword()
{
    Ui::MainWindow *ui = window->form();
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link->operatorName().isEmpty());
    ui->tabWidget->setCurrentWidget(ui->tabOperator);
    QTest::keyClicks(ui->operatorPwd, QStringLiteral("op5"));
    QTest::mouseClick(ui->Authorize, Qt::LeftButton);
    QVERIFY(ui->operatorPwd->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), QStringLiteral("Сидоров"), linkWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ui->operatorPwd->isEnabled(), 5000);
    QVERIFY(saved(window.get(), QStringLiteral("operator-login")));
}

void tst_WholeRoad::alarmArrivesGetsReasonAndMeasureAndIsArchived()
{
    Ui::MainWindow *ui = window->form();
    QTRY_VERIFY_WITH_TIMEOUT(window->registry->getPKU(1, 1), linkWaitMs);
    ui->checkBoxGoToAlarmTab->setChecked(true);
    ui->checkBoxTabAlarm->setChecked(true);
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
    const int before = window->alarmsC->rowCount();

    // The first alarm on a fresh cache.
    QCOMPARE(window->mergedAlarms->getCount(), 0u);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    const QString spoken = playAlarm(sounds);
    QVERIFY(!spoken.isEmpty());
    QCOMPARE(ui->tabAlarms2->currentWidget(), ui->tabAlarmC);
    const int n = int(window->mergedAlarms->getCount()) - 1;

    const QModelIndex row =
        window->alarmsC->mapFromSource(window->alarmsC->sourceModel()->index(n, 0));
    ui->tableAlarmsC->setCurrentIndex(row);
    window->on_cBoxReasons_textActivated(QStringLiteral("Ложная тревога"));
    window->on_cBoxMeasures_textActivated(QStringLiteral("Выезд группы"));
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms->getReasonText(n),
                              QStringLiteral("Ложная тревога"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms->getMeasureText(n),
                              QStringLiteral("Выезд группы"), 20000);
    QVERIFY(saved(window.get(), QStringLiteral("alarm-current")));
    // Two server round trips later: the alarm was announced once.
    QCOMPARE(sounds.size(), 1);
    QCOMPARE(sounds.first().at(0).value<quint8>(), quint8(3));
    QCOMPARE(timesSpoken(spoken), 1);

    // F4 archives it once the server confirms.
    ui->tableAlarmsC->selectRow(ui->tableAlarmsC->currentIndex().row());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier, 62, 0, 0);
    QSpontaneKeyEvent::setSpontaneous(&press);
    qApp->notify(window.get(), &press);
    QTRY_VERIFY_WITH_TIMEOUT(window->mergedAlarms->isTreated(0, n), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->alarmsC->rowCount(), before, 10000);
    QCOMPARE(window->alarmsT->rowCount(), 1);
    ui->tabAlarms2->setCurrentWidget(ui->tabAlarmT);
    QVERIFY(saved(window.get(), QStringLiteral("alarm-archive")));
}

void tst_WholeRoad::zoneArmedReachesTheConsole()
{
    Ui::MainWindow *ui = window->form();
    ui->tabWidget->setCurrentWidget(ui->tabDuty);
    ui->tabControlDuty->setCurrentWidget(ui->tabSensors);
    QTRY_COMPARE_WITH_TIMEOUT(window->partsModel.rowCount(), 2, 10000);
    clickRow(ui->tableParts, 1);
    QCOMPARE(window->dutyShModel.zones(), QList<quint16>{0x0102});
    clickRow(ui->tableSh, 0);
    const int before = commandCount();
    QTest::mouseClick(ui->BttnPartArm, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commandCount() > before, 10000);
    const QByteArray last = emulatorOutput.mid(emulatorOutput.lastIndexOf("\nCMD ") + 1);
    QVERIFY2(last.startsWith("CMD 1 "), last.constData());
    QTRY_COMPARE_WITH_TIMEOUT(window->registry->mapPKU.value(key)->zoneStates.value(0x0102),
                              quint8(24), 15000);
    QVERIFY(saved(window.get(), QStringLiteral("zone-armed")));
}

void tst_WholeRoad::screenshotsOfThePagesAndWindows()
{
    QTabWidget *tabs = window->form()->tabWidget;
    QCOMPARE(tabs->count(), 7);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QVERIFY(saved(window.get(), QStringLiteral("page-") + tabs->widget(i)->objectName()));
    }
    window->media->photoWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window->media->photoWindow));
    QVERIFY(saved(&window->media->photoWindow, QStringLiteral("photo-window")));
    emit window->registry->signalShowADC(key, 0x0101);
    QTRY_VERIFY(window->wadc.isVisible());
    QVERIFY(saved(&window->wadc, QStringLiteral("analog-value-window")));
}

void tst_WholeRoad::alarmAfterARestartIsAnnouncedOnce()
{
    // The program ends and starts again over its cache.
    window.reset();
    startWindow();
    if (QTest::currentTestFailed())
        return;
    Ui::MainWindow *ui = window->form();
    // The cached alarm is back in the merged journal before the next one comes.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->mergedAlarms->getCount() >= 1 && !window->mergedAlarms->isReorderPending(),
        linkWaitMs);
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
    QSignalSpy sounds(window.get(), &MainWindow::soundRequested);
    const QString spoken = playAlarm(sounds);
    QVERIFY(!spoken.isEmpty());
    // A round trip to the server later (the operator logs in again): still once.
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link->operatorName().isEmpty());
    QTest::keyClicks(ui->operatorPwd, QStringLiteral("op5"));
    QTest::mouseClick(ui->Authorize, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), QStringLiteral("Сидоров"), linkWaitMs);
    QCOMPARE(sounds.size(), 1);
    QCOMPARE(sounds.first().at(0).value<quint8>(), quint8(3));
    QCOMPARE(timesSpoken(spoken), 1);
    QVERIFY(saved(window.get(), QStringLiteral("alarm-after-restart")));
}

QTEST_MAIN(tst_WholeRoad)
#include "tst_wholeroad.moc"
