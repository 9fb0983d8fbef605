// The main window's sound, speech and photo parts in a real window over a test program folder.
#include "client/app/clientconstants.h"
#include "client/app/privatefiles.h"
#include "client/link/zuvivclient.h"
#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"
#include "client/scripts/msoundlist.h"
#include "tests/client/scripts/fakesoundeffect.h"
#include "tests/client/scripts/speechengine.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/planwriter.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "client/plans/pkuitem.h"
#include "tests/support/screenshot.h"
#include "client/scripts/zuvivscript.h"
#include "ui_mainwindow.h"

#include <QColor>
#include <QHeaderView>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Builds a real MainWindow over a temporary program folder and checks that options, link signals,
// scripts and button clicks reach the sound player, the speech engine, the photo window and the
// reader verification. A test first puts its options, sounds or consoles into the folder writer
// and then calls makeWindow, which writes the folder before the window is constructed, so that the
// window starts from them. Fake sound effects and a test speech engine record what was played and
// spoken. Speech and sounds start from the event loop, hence the QTRY waits and short pauses.
// Quitting is imitated by calling aboutToQuit, after which the ini files are read back.
class TestMainWindowMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void soundTableComesFromOptionsAndGoesBackOnQuit();
    void lostLinkSoundsCodeZeroAndStopButtonSilencesAll();
    void codeZeroSetToNoneNeverHoldsThePlayer();
    void speechStartsOnlyAfterWindowIsShown();
    void speechStartsWithoutShowWhenStartingInTray();
    void photoWindowFollowsWindowAndCollectsKeysOfLinks();
    void scriptSoundAndSpeechArriveOnceAfterRestarts();
    void choosingPhotoPointsOutItsReaderOnItsPlan();
    void readerVerificationReachesLinksAtOnce();
    void settingsGroupsScreenshot();

private:
    void makeWindow();
    Ui::MainWindow *ui() const { return window->form(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ClientFolderWriter> folder;
    std::unique_ptr<MainWindow> window;
    FakeEffectFactory effects;
};

void TestMainWindowMedia::initTestCase()
{
    speechtest::addPluginPath();
}

void TestMainWindowMedia::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Set before a window exists, because the window takes its files from the program folder while
    // it is constructed.
    setProgramFolder(dir->path());
    folder = std::make_unique<ClientFolderWriter>(dir->path());
    // A server nobody listens on: its link exists and stays unconnected.
    folder->server(1, "Сервер1", "127.0.0.1", 9);
    // These three names, after "Нет", are the choices that the file column of the sound table has
    // to offer.
    folder->wav("alarm.wav", 100).wav("b.wav", 100).wav("c.wav", 100);
    // Qt Test runs all test functions on one object, so the effects made by the previous test
    // would otherwise still be counted in this one.
    effects.reset();
}

void TestMainWindowMedia::cleanup()
{
    // The window goes first: its effect factory calls into effects, and its files lie in dir. The
    // temporary directory goes last, as its destructor deletes the folder. This also runs after a
    // failed test, so a window left behind by an early return is dropped here.
    window.reset();
    folder.reset();
    dir.reset();
}

void TestMainWindowMedia::makeWindow()
{
    // Options set on the writer after this point are not seen by the window unless the folder is
    // written again.
    QVERIFY(folder->writeAll());
    window = std::make_unique<MainWindow>();
    // The fakes can be put in after construction because nothing plays and no speech engine exists
    // until the event loop runs. Work that starts either one inside the constructor would get past
    // them.
    window->media->player.setEffectFactory([this](QObject *parent) { return effects(parent); });
    // Always reports an output, so that playing does not depend on the sound devices of the
    // machine.
    window->media->player.setOutputCheck([] { return true; });
    window->media->speech.setEngineName(speechtest::engineName);
}

void TestMainWindowMedia::soundTableComesFromOptionsAndGoesBackOnQuit()
{
    // Code 0 is stored as "Sound/1", since a QSettings array counts its entries from 1 and keeps
    // their number under "size".
    folder->sound(0, "c.wav");
    makeWindow();
    mSoundList *list = window->media->soundList;
    QVERIFY(list);
    // The view shows the proxy and not the list itself, so an index of the list must be mapped
    // before it is given to the view.
    QCOMPARE(ui()->tViewSoundList->model(), &window->media->soundProxy);
    QCOMPARE(list->fileOf(0), "c.wav");
    QCOMPARE(list->data(list->index(0, 1)).toString(), "Разрыв сетевого соединения");
    QCOMPARE(list->data(list->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
    // For the file column the edit role returns the whole set of choices, not the file now chosen.
    QCOMPARE(list->data(list->index(0, 2), Qt::EditRole).toStringList(),
             QStringList({"Нет", "alarm.wav", "b.wav", "c.wav"}));
    // The table has more rows than the single entry in the options file.
    QVERIFY(list->rowCount() > 1);
    // Sorted by a header click, with no indicator.
    QVERIFY(ui()->tViewSoundList->isSortingEnabled());
    QVERIFY(!ui()->tViewSoundList->horizontalHeader()->isSortIndicatorShown());

    // Not edited: nothing is written.
    window->aboutToQuit();
    {
        // The scope ends this reader before the second quit, and a new one is opened for the
        // values written then.
        QSettings options(folder->optionsPath(), QSettings::IniFormat);
        QCOMPARE(options.value("Sound/1/file").toString(), "c.wav");
        // Still 1 although the table has more rows: quitting without an edit does not write the
        // table out.
        QCOMPARE(options.value("Sound/size").toInt(), 1);
    }
    QVERIFY(list->setData(list->index(0, 2), "Нет"));
    window->aboutToQuit();
    QSettings options(folder->optionsPath(), QSettings::IniFormat);
    QCOMPARE(options.value("Sound/1/alarm").toInt(), 0);
    // The word "Нет" itself is stored, so a code set to no sound differs from one without an
    // entry.
    QCOMPARE(options.value("Sound/1/file").toString(), "Нет");
}

void TestMainWindowMedia::lostLinkSoundsCodeZeroAndStopButtonSilencesAll()
{
    folder->setOption("Speech/alarmSpeech", true);
    makeWindow();
    window->show();
    // Two views of the same start: the engine held by the speech panel, then the one that the test
    // plugin reports.
    QTRY_VERIFY(window->media->speech.engine());
    QTRY_VERIFY(speechtest::engine());

    window->playSoundDisconnect();
    QTRY_VERIFY(effects.playing());
    // This test sets no file for code 0, and alarm.wav is what plays for it.
    QCOMPARE(effects.playing()->fileName(), "alarm.wav");
    // The first phrase goes to the engine, and the second has to wait while the first is spoken.
    // That leaves "Пожар" pending, which gives the stop button something to clear.
    window->media->speech.speak("Тревога");
    window->media->speech.speak("Пожар");
    QCOMPARE(window->media->speech.pendingText(), "Пожар");

    // One click has to end four things: the playing effect, the player's busy state, the waiting
    // phrase and the phrase being spoken. The engine must be told to stop exactly once.
    ui()->pBtnStopSound->click();
    QVERIFY(!effects.playing());
    QVERIFY(!window->media->player.isBusy());
    QCOMPARE(window->media->speech.pendingText(), QString());
    QCOMPARE(speechtest::stops(), 1);

    // With the automatic sounds off, the lost link is silent; the test button still plays.
    ui()->soundAlarm->click();
    QVERIFY(!window->soundAlarmOn);
    window->playSoundDisconnect();
    // A sound starts only after the event loop has run, so a check straight after the call would
    // pass even if one were on its way.
    QTest::qWait(50);
    QVERIFY(!effects.playing());
    ui()->btnSpeak->click();
    QTRY_VERIFY(effects.playing());
}

void TestMainWindowMedia::codeZeroSetToNoneNeverHoldsThePlayer()
{
    folder->sound(0, "Нет");
    makeWindow();
    // The load wait of 200 ms is longer than the 50 ms pauses below. If "Нет" were handed to the
    // player as a file to load, the player would still be waiting, and so busy, at the check after
    // the last pause.
    window->media->player.setLoadWait(200);
    window->playSoundDisconnect();
    QTest::qWait(50);
    window->playSoundDisconnect();
    // "Проверить" twice on that row.
    ui()->tViewSoundList->setCurrentIndex(
        window->media->soundProxy.mapFromSource(window->media->soundList->index(0, 2)));
    // The button plays the sound of the current row, which is why the row of code 0 was made
    // current through the proxy.
    ui()->btnSpeak->click();
    QTest::qWait(50);
    ui()->btnSpeak->click();
    QTest::qWait(50);
    QVERIFY(!window->media->player.isBusy());
    QVERIFY(!effects.stuck());

    // A later alarm sound plays.
    window->media->player.addSound("b.wav");
    QTRY_VERIFY(effects.playing());
    QCOMPARE(effects.playing()->fileName(), "b.wav");
}

void TestMainWindowMedia::speechStartsOnlyAfterWindowIsShown()
{
    folder->setOption("Speech/alarmSpeech", true);
    makeWindow();
    QVERIFY(ui()->cBoxAlarmSpeech->isChecked());
    QVERIFY(!window->media->speech.engine());
    QVERIFY(!ui()->comboBoxLangSpeech->isEnabled());
    window->show();
    // Showing the window only prepares the start; the engine appears once the event loop runs,
    // which the next line lets happen.
    QVERIFY(!window->media->speech.engine());
    QTRY_VERIFY(window->media->speech.engine());
    // Both languages come from the test engine, so the box can be filled and enabled only after
    // the engine exists.
    QCOMPARE(ui()->comboBoxLangSpeech->count(), 2);
    QVERIFY(ui()->comboBoxLangSpeech->isEnabled());

    // Switching off takes effect within the click: the engine is gone and the languages are
    // cleared without a turn of the event loop.
    ui()->cBoxAlarmSpeech->click();
    QVERIFY(!window->media->speech.engine());
    QCOMPARE(ui()->comboBoxLangSpeech->count(), 0);
    QSettings options(folder->optionsPath(), QSettings::IniFormat);
    QCOMPARE(window->options->value("Speech/alarmSpeech").toBool(), false);
}

void TestMainWindowMedia::speechStartsWithoutShowWhenStartingInTray()
{
    folder->setOption("Speech/alarmSpeech", true);
    folder->setOption("Options/minimizeToTray", true);
    makeWindow();
    QVERIFY(window->minimizeToTray);
    // Keeps the tray retry from running during the waits below, where the window has to stay
    // hidden.
    window->trayRetryTimer.stop();
    // Not within the constructor, but as soon as the event loop runs.
    QVERIFY(!window->media->speech.engine());
    QTRY_VERIFY(window->media->speech.engine());
    QVERIFY(!window->isVisible());
    QCOMPARE(ui()->comboBoxLangSpeech->count(), 2);
    ui()->btnAlarmSpeech->click();
    QCOMPARE(speechtest::spoken(), QStringList{SpeechPanel::testPhrase()});

    // The operator opening the window later keeps the engine.
    QObject *engine = speechtest::engine();
    window->show();
    QTest::qWait(20);
    QCOMPARE(speechtest::engine(), engine);
    QCOMPARE(speechtest::spoken(), QStringList{SpeechPanel::testPhrase()});
}

void TestMainWindowMedia::photoWindowFollowsWindowAndCollectsKeysOfLinks()
{
    folder->setOption("Options/photoWindow", true);
    // With room for three, the four keys "0" to "3" sent below push out "0", and the newest, "3",
    // stands in row 0.
    folder->setOption("Options/photoCount", 3);
    makeWindow();
    PhotoWindow &photos = window->media->photoWindow;
    QCOMPARE(photos.objectName(), "PhotoWinow");
    QVERIFY(photos.windowFlags() & Qt::Tool);
    QVERIFY(!(photos.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(photos.listViewPhoto->model(), &window->photoModel);
    // The panel works on the window's own verification object, so both see the same exclusions.
    QCOMPARE(window->media->photoPanel.exclusions(), &window->photoVerification);

    QElapsedTimer clock;
    clock.start();
    window->show();
    QVERIFY(!photos.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(photos.isVisible(), 3000);
    // The photo window follows the main window with a delay. The clock was started before show, so
    // the measured time covers the whole of it.
    QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));

    // Links are found by server number, here the server 1 written in init.
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    for (int i = 0; i < 4; ++i)
        emit link->signalKey(0x0102, 0x0301, QByteArray::number(i), QString(), {}, {}, {});
    QCOMPARE(window->photoModel.rowCount(), 3);

    ui()->cBoxPhotoWindow->click();
    QVERIFY(!photos.isVisible());
    QVERIFY(!ui()->gBoxPhoto->isEnabled());
    emit link->signalKey(0x0102, 0x0301, "late", QString(), {}, {}, {});
    // Had the key "late" been taken while the photo window was off, it would be in row 0. The
    // first line of the item's text is the third argument of signalKey.
    QCOMPARE(window->photoModel.data(window->photoModel.index(0)).toString().section('\n', 0, 0), "3");

    // The place of the photo window is kept on quit.
    photos.move(40, 50);
    window->aboutToQuit();
    // The place goes to the gui file, not to the options file that holds the photo window's switch
    // and count.
    QSettings gui(folder->guiPath(), QSettings::IniFormat);
    QVERIFY(gui.contains("OptionsPhoto/photoPos"));
    QVERIFY(gui.contains("OptionsPhoto/photoGeometry"));
}

void TestMainWindowMedia::scriptSoundAndSpeechArriveOnceAfterRestarts()
{
    folder->setOption("Speech/alarmSpeech", true);
    makeWindow();
    window->show();
    QTRY_VERIFY(speechtest::engine());
    // Restarting twice would show up connections made anew on each restart: a single script call
    // would then play and speak more than once.
    window->on_btnRestartServer_clicked();
    window->on_btnRestartServer_clicked();
    QTRY_VERIFY(speechtest::engine());

    const QString path = ZuvivScript::menuFolder() + QStringLiteral("/say.js");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script takes the plain method if armMorv has one and the signal otherwise, so the test
    // holds for either form.
    script.write("if (typeof armMorv.playWav === 'function') armMorv.playWav('b.wav');\n"
                 "else armMorv.signalPlayWav('b.wav');\n"
                 "if (typeof armMorv.textToSpech === 'function') armMorv.textToSpech('Тест');\n"
                 "else armMorv.signalTextToSpech('Тест');\n");
    // Closed before the run, so that the whole text is in the file when the script host reads it.
    script.close();
    window->scriptHost.runScript(path);
    QTRY_VERIFY(effects.playing());
    FakeSoundEffect *played = effects.playing();
    QCOMPARE(played->fileName(), "b.wav");
    // A second copy of the sound could be waiting behind the first. Finishing the first and
    // pausing gives it the chance to start, and then made or plays would exceed 1.
    played->finish();
    QTest::qWait(60);
    QCOMPARE(effects.made.size(), 1);
    QCOMPARE(played->plays, 1);
    QCOMPARE(speechtest::spoken(), QStringList{"Тест"});
}

void TestMainWindowMedia::choosingPhotoPointsOutItsReaderOnItsPlan()
{
    const QString uid = QStringLiteral("S0000000000A");
    ConsoleFixture console(2);
    console.device(2, 16, 150, "С2000-2").reader(2, 1, "Вход").reader(2, 2, "Выход");
    folder->cachedConsole(1, console);
    folder->setOption("Options/photoWindow", true);
    // The folder is written before the plan is put into it. makeWindow writes it once more, which
    // leaves the plan in place, as the scene found below shows.
    QVERIFY(folder->writeAll());
    PlanWriter plan(programFolder(), uid);
    QVERIFY(plan.writeTitle("Проходная") && plan.writeImage(QSize(200, 150)));
    PlanConsoleFixture pku(1, 2);
    // Only reader 0x0201 (device 2, reader 1) gets a symbol; 0x0202, the second reader of the same
    // device, stays off the plan.
    pku.symbol(2, 0x0201, 0x00, QPolygonF(QList<QPointF>{{60, 40}}));
    QVERIFY(plan.writeConsole(pku));
    makeWindow();
    QVERIFY(window->plans);
    bmScene *scene = window->plans->scene(uid);
    QVERIFY(scene);
    // The console number carries the server in its high byte and the console in its low byte:
    // 0x0102 is server 1, console 2.
    PKUItem *set = scene->console(0x0102);
    QVERIFY(set);

    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    // The newest key comes first in the list, so this one moves to row 1 and the next one, whose
    // reader is on the plan, takes row 0.
    emit link->signalKey(0x0102, 0x0202, "2", "Не на плане", {}, {}, {});
    emit link->signalKey(0x0102, 0x0201, "1", "На плане", {}, {}, {});
    QListView *list = window->media->photoWindow.listViewPhoto;
    // Reader 2 is on no plan: nothing is pointed out.
    list->setCurrentIndex(window->photoModel.index(1));
    QCOMPARE(set->markRings.size(), 0);
    list->setCurrentIndex(window->photoModel.index(0));
    QCOMPARE(set->markRings.size(), 1);
    // Another choice ends the first pointing before it starts its own.
    list->setCurrentIndex(window->photoModel.index(1));
    QCOMPARE(set->markRings.size(), 0);
}

void TestMainWindowMedia::readerVerificationReachesLinksAtOnce()
{
    ConsoleFixture console(2);
    console.device(2, 16, 150, "С2000-2").reader(2, 1, "Вход").reader(2, 2, "Выход");
    folder->cachedConsole(1, console);
    // The verification buttons work while the photo window is on.
    folder->setOption("Options/photoWindow", true);
    makeWindow();
    ZuvivClient *link = window->clients.value(1);
    QVERIFY(link);
    QVERIFY(link->photoAccess.isEmpty());

    // Console 1/2, device 2, reader 1.
    const QModelIndex consoleRow = window->photoReaders.index(0, 0);
    // The tree has three levels: console, device, reader. The cached console has one device, and
    // its first reader is row 0 below that.
    const QModelIndex deviceRow = window->photoReaders.index(0, 0, consoleRow);
    const QModelIndex readerRow = window->photoReaders.index(0, 0, deviceRow);
    QVERIFY(readerRow.isValid());
    ui()->treeViewVPhoto->selectionModel()->select(
        readerRow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Server, console, device and reader take one byte each: 0x01000000, 0x00020000 and 0x0201
    // give 0x01020201. The upper half equals the console number 0x0102 used by signalKey.
    const quint32 reader = quint32(1) << 24 | quint32(2) << 16 | 0x0201;
    ui()->btnVPhotoNo->click();
    // The set holds the readers switched off. "No" adds the selected one and "Yes" takes it out,
    // both within the click and without a restart of the link.
    QCOMPARE(link->photoAccess, QSet<quint32>{reader});
    ui()->btnVPhotoYes->click();
    QVERIFY(link->photoAccess.isEmpty());
}

void TestMainWindowMedia::settingsGroupsScreenshot()
{
    folder->setOption("Speech/alarmSpeech", true);
    folder->setOption("Speech/localeSpeech", "Russian (Russia)");
    makeWindow();
    window->resize(1200, 800);
    // The settings page must be the current one, because the widgets of a page that is not shown
    // are not laid out for a picture.
    ui()->tabWidget->setCurrentWidget(ui()->tabConfig);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The pictures wait for the engine so that the speech group is shown with its languages filled
    // in.
    QTRY_VERIFY(window->media->speech.engine());
    QGroupBox *sound = window->findChild<QGroupBox *>("groupBoxSound");
    QGroupBox *speech = window->findChild<QGroupBox *>("groupBoxSpeech");
    QVERIFY(sound && speech);
    QTest::qWait(50);
    morvtest::saveScreenshot(sound, "mainwindow", "soundgroup");
    morvtest::saveScreenshot(speech, "mainwindow", "speechgroup");
}

QTEST_MAIN(TestMainWindowMedia)
#include "tst_mainwindowmedia.moc"
