/*
 * Drives a PlaySound player with fake effects in place of real audio, so order, repeats, failures
 * and time limits can be checked without a sound device. Before each test init() builds a new
 * factory and player over a folder of short files, and cleanup() takes them down. Tests ask for
 * files through the player or a SoundPanel, wait until the factory reports an effect playing, and
 * end that play by hand, mostly through playOut(). The player then moves on to its next file or
 * becomes idle. The folder is shared by all tests of a run, while players and effects are not.
 */
#include "client/scripts/msoundlist.h"
#include "client/scripts/playsound.h"
#include "client/scripts/soundpanel.h"
#include "client/scripts/texttospeech.h"
#include "fakesoundeffect.h"
#include "soundfiles.h"

#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using Plays = QStringList; // "file:loops" in the order played

class TestPlaySound : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void playsQueueInTurn_data();
    void playsQueueInTurn();
    void repeatCountReachesEveryLoadedEffect();
    void failedFileIsLoadedAgainNextTime();
    void badFilesNeverHoldThePlayer_data();
    void badFilesNeverHoldThePlayer();
    void loadThatNeverEndsIsGivenUp();
    void stopDropsLoadThatNeverEnds();
    void playThatNeverEndsIsGivenUp_data();
    void playThatNeverEndsIsGivenUp();
    void lateOutputIsNotGivenUp();
    void codeWithoutFileAsksNothing();
    void stopDropsQueueAndLaterAlarmPlays();
    void skipsFilesWhileNoOutputAndResumes();
    void testButtonWithoutRowPlaysCodeZeroEvenWithSoundOff();
    void testButtonPlaysCurrentRow();
    void optionsAreStoredAtOnce();

private:
    // Ends each file as it starts playing, until nothing more starts.
    Plays playOut();
    void makeFiles(const QStringList &names);

    // Made once with the test object, so files written by one test are still there for the next.
    QTemporaryDir dir;
    // Ends in a slash, because file names are appended to it directly.
    QString folder;
    FakeEffectFactory *factory = nullptr;
    PlaySound *player = nullptr;
};

void TestPlaySound::init()
{
    QVERIFY(dir.isValid());
    folder = dir.path() + QStringLiteral("/Sound/");
    QDir().mkpath(folder);
    // The folder outlives each test, and failedFileIsLoadedAgainNextTime() needs this file to be
    // missing at its start.
    QFile::remove(folder + "late.wav");
    makeFiles({"a.wav", "b.wav", "c.wav", "alarm.wav"});
    // 600 bytes of 'x' carry no WAV header: the file exists and can be opened, but cannot be
    // decoded. That is a different failure from a missing file.
    QFile bad(folder + "bad.wav");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(600, 'x'));
    bad.close();
    factory = new FakeEffectFactory;
    player = new PlaySound;
    // The player gets a wrapper that forwards to the factory object, so the tests can look at that
    // same object for the effects made.
    player->setEffectFactory([f = factory](QObject *parent) { return (*f)(parent); });
    // Keeps the tests independent of the audio devices of the machine they run on.
    player->setOutputCheck([] { return true; });
    player->setSoundFolder(folder);
}

void TestPlaySound::cleanup()
{
    // The player goes first: its effect factory holds a plain pointer to the object deleted next.
    delete player;
    player = nullptr;
    delete factory;
    factory = nullptr;
}

void TestPlaySound::makeFiles(const QStringList &names)
{
    for (const QString &name : names)
        QVERIFY(soundtest::writeWav(folder + name, 50));
}

Plays TestPlaySound::playOut()
{
    // Each entry pairs file and loop count, as in "a.wav:3" for one play of a.wav with three
    // loops. It is one entry however many loops the play has.
    Plays plays;
    for (;;) {
        FakeSoundEffect *now = nullptr;
        // Effects start 10 ms after they are taken and a missing file fails one turn later, all
        // while the player is busy: a busy player is waited for, on a loaded machine too.
        QElapsedTimer wait;
        wait.start();
        // The wait ends when an effect plays. Without one it goes on while the player is busy, and
        // an idle player is still watched until 150 ms have passed, so a late start is not missed.
        // The 10 s cap keeps a player that never becomes idle from hanging the test.
        while (!(now = factory->playing()) && (player->isBusy() || wait.elapsed() < 150)
               && wait.elapsed() < 10000)
            QTest::qWait(5);
        if (!now)
            return plays;
        plays << QStringLiteral("%1:%2").arg(now->fileName()).arg(now->loops);
        // The fake does not end by itself here; finishing it is what lets the player take the next
        // file, which the next round of the loop waits for.
        now->finish();
    }
}

void TestPlaySound::playsQueueInTurn_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<Plays>("expected");

    // The first request is under way and the second waits. The third equals the one already
    // waiting and is dropped, so three requests give two plays.
    QTest::newRow("one file three times quickly plays twice")
        << QStringList{"a.wav", "a.wav", "a.wav"} << 1 << Plays{"a.wav:1", "a.wav:1"};
    QTest::newRow("repeat count 3 before the next file")
        << QStringList{"a.wav", "b.wav"} << 3 << Plays{"a.wav:3", "b.wav:3"};
    QTest::newRow("missing file in the middle is skipped")
        << QStringList{"a.wav", "gone.wav", "b.wav"} << 1 << Plays{"a.wav:1", "b.wav:1"};
    QTest::newRow("missing file first") << QStringList{"gone.wav", "b.wav"} << 1 << Plays{"b.wav:1"};
    QTest::newRow("choice Нет plays nothing") << QStringList{"Нет"} << 1 << Plays{};
    QTest::newRow("empty name plays nothing") << QStringList{""} << 1 << Plays{};
    // While a.wav is under way, b.wav and c.wav wait. The second b.wav is dropped and the waiting
    // one keeps its place, so it is heard before c.wav.
    QTest::newRow("waiting files keep their order")
        << QStringList{"a.wav", "b.wav", "c.wav", "b.wav"} << 1
        << Plays{"a.wav:1", "b.wav:1", "c.wav:1"};
}

void TestPlaySound::playsQueueInTurn()
{
    QFETCH(QStringList, requests);
    QFETCH(int, repeat);
    QFETCH(Plays, expected);

    player->setRepeatCount(quint8(repeat));
    // No event loop turns between these calls, so all requests are in before any play can end. The
    // rows about duplicates rely on this.
    for (const QString &name : requests)
        player->addSound(name);
    QCOMPARE(playOut(), expected);
    QVERIFY(!player->isBusy());
    QVERIFY(player->queued().isEmpty());
}

void TestPlaySound::repeatCountReachesEveryLoadedEffect()
{
    player->addSound("a.wav");
    player->addSound("b.wav");
    QCOMPARE(playOut().size(), 2);
    player->addSound("c.wav");
    QTRY_VERIFY(factory->playing());
    // Set while c.wav plays and a.wav and b.wav are loaded but idle: all three effects must take
    // the new count, not just the one in use.
    player->setRepeatCount(5);
    QCOMPARE(factory->made.size(), 3);
    for (FakeSoundEffect *effect : factory->made)
        QCOMPARE(effect->loops, 5);
    // A later file is made with the new count as well.
    QCOMPARE(playOut(), Plays{"c.wav:5"});
    player->addSound("alarm.wav");
    QCOMPARE(playOut(), Plays{"alarm.wav:5"});
    // Each file is loaded once.
    player->addSound("a.wav");
    QCOMPARE(playOut(), Plays{"a.wav:5"});
    // Four files, four effects: the second request for a.wav used the effect it already had.
    QCOMPARE(factory->made.size(), 4);
}

void TestPlaySound::failedFileIsLoadedAgainNextTime()
{
    player->addSound("late.wav");
    QCOMPARE(playOut(), Plays{});
    makeFiles({"late.wav"});
    player->addSound("late.wav");
    QCOMPARE(playOut(), Plays{"late.wav:1"});
    // One effect for the failed load and one for the second try. A failed effect kept for reuse
    // would leave this at 1.
    QCOMPARE(factory->made.size(), 2);
}

// "wait" lets the files asked for so far play out before the next requests.
void TestPlaySound::badFilesNeverHoldThePlayer_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<Plays>("expected");

    QTest::newRow("missing file asked twice, then a good one")
        << QStringList{"gone.wav", "wait", "gone.wav", "wait", "a.wav"} << Plays{"a.wav:1"};
    QTest::newRow("missing file twice in one queue")
        << QStringList{"gone.wav", "gone.wav", "a.wav"} << Plays{"a.wav:1"};
    QTest::newRow("undecodable file asked twice, then a good one")
        << QStringList{"bad.wav", "wait", "bad.wav", "wait", "a.wav"} << Plays{"a.wav:1"};
    QTest::newRow("undecodable file three times between good ones")
        << QStringList{"bad.wav", "a.wav", "bad.wav", "b.wav", "bad.wav", "c.wav"}
        << Plays{"a.wav:1", "b.wav:1", "c.wav:1"};
    QTest::newRow("choice Нет twice, then a good one")
        << QStringList{"Нет", "wait", "Нет", "wait", "a.wav"} << Plays{"a.wav:1"};
}

void TestPlaySound::badFilesNeverHoldThePlayer()
{
    QFETCH(QStringList, requests);
    QFETCH(Plays, expected);

    Plays plays;
    for (const QString &request : requests) {
        if (request == "wait")
            plays << playOut();
        else
            player->addSound(request);
    }
    plays << playOut();
    QCOMPARE(plays, expected);
    QVERIFY(!player->isBusy());
    QVERIFY(!factory->stuck());
    // Only what loaded stays loaded.
    for (const QString &name : player->loaded())
        QVERIFY2(name != "gone.wav" && name != "bad.wav", qPrintable(name));
}

void TestPlaySound::loadThatNeverEndsIsGivenUp()
{
    player->setLoadWait(100);
    // Loads of a.wav under its plain address never end.
    factory->failedSources->insert(QUrl::fromLocalFile(folder + "a.wav"));
    QElapsedTimer clock;
    clock.start();
    player->addSound("a.wav");
    player->addSound("b.wav");
    // Told to play, it reports playing and never ends.
    QTRY_VERIFY(factory->stuck() && factory->stuck()->playing);
    // Becomes null when the effect is deleted, which shows below that the player got rid of it and
    // did not merely pass it over.
    QPointer<FakeSoundEffect> stuck = factory->stuck();
    QVERIFY(player->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(factory->playing(), 5000);
    QCOMPARE(playOut(), Plays{"b.wav:1"});
    // b.wav had to wait for the whole load limit, so the load was not given up early.
    QVERIFY(clock.elapsed() >= 100);
    QVERIFY(!player->isBusy());
    QVERIFY(!player->loaded().contains("a.wav"));
    QTRY_VERIFY(stuck.isNull());
    // The next request loads the file anew.
    player->addSound("a.wav");
    QCOMPARE(playOut(), Plays{"a.wav:1"});
    QVERIFY(player->loaded().contains("a.wav"));
}

void TestPlaySound::stopDropsLoadThatNeverEnds()
{
    // A minute is far longer than the test runs, so only stop() can free the player here.
    player->setLoadWait(60000);
    factory->failedSources->insert(QUrl::fromLocalFile(folder + "a.wav"));
    player->addSound("a.wav");
    QTRY_VERIFY(factory->stuck() && factory->stuck()->playing);
    player->stop();
    QVERIFY(!player->isBusy());
    QVERIFY(!player->loaded().contains("a.wav"));
    player->addSound("a.wav");
    QCOMPARE(playOut(), Plays{"a.wav:1"});
}

// Each request comes once the one before has been heard. The fake stalls the fifth play of each
// effect, as QSoundEffect does: the player waits no longer than the file's length and its margin,
// then a new effect plays the file.
void TestPlaySound::playThatNeverEndsIsGivenUp_data()
{
    QTest::addColumn<QStringList>("requests");

    QStringList oneFile;
    // Requests 1 to 4 play on the first effect and the fifth stalls. A second effect plays
    // requests 5 to 8 and stalls at 9, and a third plays 9 to 12: two stalls, three effects.
    for (int i = 0; i < 12; ++i)
        oneFile << "alarm.wav";
    QTest::newRow("one file 12 times") << oneFile;
    QStringList mixed;
    // Gives nine requests for alarm.wav and six for b.wav. Counted per effect, alarm.wav stalls at
    // its fifth and ninth request and b.wav at its fifth: three stalls, five effects.
    for (int i = 0; i < 12; ++i) {
        mixed << (i % 2 ? "b.wav" : "alarm.wav");
        if (i % 4 == 3)
            mixed << "alarm.wav";
    }
    QTest::newRow("two files with lost links between") << mixed;
}

void TestPlaySound::playThatNeverEndsIsGivenUp()
{
    QFETCH(QStringList, requests);
    const int margin = 100;
    player->setPlayMargin(margin);

    QStringList heard;
    int stalls = 0;
    for (const QString &name : requests) {
        player->addSound(name);
        QElapsedTimer clock;
        clock.start();
        FakeSoundEffect *now = nullptr;
        // Either outcome ends the wait. A null result means the play stalled, and the branch below
        // follows it until a new effect takes over.
        QTRY_VERIFY_WITH_TIMEOUT((now = factory->playing()) || factory->stalled(), 5000);
        if (!now) {
            QPointer<FakeSoundEffect> stalled = factory->stalled();
            ++stalls;
            QVERIFY(player->isBusy());
            QTRY_VERIFY_WITH_TIMEOUT(stalled.isNull(), 5000);
            // Given up once the file (50 ms) and the margin are over, not before.
            QVERIFY2(clock.elapsed() >= 50 + margin - 20, qPrintable(QString::number(clock.elapsed())));
            // The wait above polls, so the replacement may already be loaded under the same name
            // when the old effect is seen gone. Both states are right.
            QVERIFY(!player->loaded().contains(name) || factory->made.last()->fileName() == name);
            QTRY_VERIFY_WITH_TIMEOUT((now = factory->playing()), 5000);
        }
        heard << now->fileName();
        now->finish();
        QVERIFY(!player->isBusy());
    }
    // A stalled request is heard once, through its replacement, so neither a lost nor a doubled
    // play fits this comparison.
    QCOMPARE(heard, requests);
    QVERIFY(stalls >= 2);
    QVERIFY(!factory->stalled());
    // Each stall cost one effect.
    QCOMPARE(factory->made.size(), QSet<QString>(requests.begin(), requests.end()).size() + stalls);
}

// A sound server slow to open the stream: the play's bound counts from the opening, so the
// whole play is heard once and not given up for another.
void TestPlaySound::lateOutputIsNotGivenUp()
{
    // The bound is 1050 ms. The test waits 700 ms, reports the output open, and waits 700 ms more:
    // 1400 ms from the start, but 700 ms from the opening.
    const int margin = 1000;
    player->setPlayMargin(margin);
    player->addSound("a.wav");
    // A play given up would delete its effect; this pointer then turns null and the check below
    // reports it instead of reading freed memory.
    QPointer<FakeSoundEffect> now;
    QTRY_VERIFY_WITH_TIMEOUT((now = factory->playing()), 5000);
    QElapsedTimer clock;
    clock.start();
    // Within the bound (the file's 50 ms and the margin) counted from the play, and past it
    // once more.
    QTest::qWait(700);
    emit now->outputOpened();
    QTest::qWait(700);
    QVERIFY2(clock.elapsed() > 50 + margin, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(now, "the play was given up");
    QCOMPARE(factory->playing(), now.data());
    now->finish();
    QVERIFY(!player->isBusy());
    QCOMPARE(factory->made.size(), 1);
    QCOMPARE(now->plays, 1);
    QCOMPARE(now->stops, 0);
}

void TestPlaySound::codeWithoutFileAsksNothing()
{
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    SoundPanel panel(player, nullptr, &options);
    // Code 0 has the choice "Нет" and code 3 has no entry at all, two ways of having no file. Code
    // 40 has one and shows that the panel does play through this table.
    mSoundList list({{0, "Разрыв сетевого соединения"}, {3, "Пожар"}, {40, "Взлом"}},
                    {{0, "Нет"}, {40, "c.wav"}}, {"Нет", "a.wav"});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&list);
    QTableView view;
    view.setModel(&proxy);
    panel.setTable(&list, &proxy, &view);

    // Two lost links with code 0 set to "Нет", an event code without a file.
    panel.playCode(0);
    panel.playCode(0);
    panel.playCode(3);
    QVERIFY(!player->isBusy());
    // Not even an effect was made, so these codes never reached the loading stage.
    QVERIFY(factory->made.isEmpty());
    panel.playCode(40);
    QCOMPARE(playOut(), Plays{"c.wav:1"});
}

void TestPlaySound::stopDropsQueueAndLaterAlarmPlays()
{
    TextToSpeech speech;
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    SoundPanel panel(player, &speech, &options);

    player->addSound("a.wav");
    player->addSound("b.wav");
    player->addSound("c.wav");
    QTRY_VERIFY(factory->playing());
    FakeSoundEffect *first = factory->playing();
    panel.stopClicked();
    QVERIFY(!first->playing);
    // The playing effect is stopped once, and the two waiting files are dropped without being
    // started.
    QCOMPARE(first->stops, 1);
    QVERIFY(!player->isBusy());
    QVERIFY(player->queued().isEmpty());
    QCOMPARE(playOut(), Plays{});

    player->addSound("alarm.wav");
    QCOMPARE(playOut(), Plays{"alarm.wav:1"});
}

void TestPlaySound::skipsFilesWhileNoOutputAndResumes()
{
    bool output = false;
    player->setOutputCheck([&output] { return output; });
    // This also demands the message: the test fails if it does not come.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Нет устройства вывода звука"));
    player->addSound("a.wav");
    player->addSound("b.wav");
    QVERIFY(!player->isBusy());
    QCOMPARE(playOut(), Plays{});
    // One line per loss of output, not per file.
    QTest::failOnWarning(QRegularExpression("."));
    player->addSound("c.wav");
    QCOMPARE(playOut(), Plays{});

    // The next request asks the check again. Files skipped meanwhile are not caught up on, so
    // a.wav is heard once and b.wav and c.wav not at all.
    output = true;
    player->addSound("a.wav");
    QCOMPARE(playOut(), Plays{"a.wav:1"});
}

namespace {
// Members are destroyed in reverse order, so the view goes before the proxy and the proxy before
// the list it reads. Sorted by name, the view shows codes 40, 3, 0, while the list keeps 0, 3, 40,
// so a mix-up of view rows and source rows shows.
struct Table
{
    mSoundList list;
    QSortFilterProxyModel proxy;
    QTableView view;

    Table()
        : list({{0, "Разрыв сетевого соединения"}, {3, "Пожар"}, {40, "Взлом"}},
               {{0, "alarm.wav"}, {3, "b.wav"}, {40, "c.wav"}}, {"Нет", "a.wav"})
    {
        proxy.setSourceModel(&list);
        view.setModel(&proxy);
        view.setSortingEnabled(true);
        view.sortByColumn(1, Qt::AscendingOrder);
    }
};
} // namespace

void TestPlaySound::testButtonWithoutRowPlaysCodeZeroEvenWithSoundOff()
{
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    SoundPanel panel(player, nullptr, &options);
    Table table;
    panel.setTable(&table.list, &table.proxy, &table.view);
    panel.soundAlarmClicked(false);
    QVERIFY(!table.view.currentIndex().isValid());

    panel.testClicked();
    // Source row 0 is code 0, which the sorted view shows last. The button must also make that row
    // current, not just play its file.
    QCOMPARE(table.proxy.mapToSource(table.view.currentIndex()).row(), 0);
    QCOMPARE(playOut(), Plays{"alarm.wav:1"});
}

void TestPlaySound::testButtonPlaysCurrentRow()
{
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    SoundPanel panel(player, nullptr, &options);
    Table table;
    panel.setTable(&table.list, &table.proxy, &table.view);
    // Sorted by name, "Взлом" (code 40) is the first row of the view.
    table.view.setCurrentIndex(table.proxy.index(0, 1));
    panel.testClicked();
    QCOMPARE(playOut(), Plays{"c.wav:1"});

    // Row 2 of the list is code 40 and column 2 holds its file. The view sorts by name, so this
    // edit leaves the current row where it is.
    table.list.setData(table.list.index(2, 2), "Нет", Qt::EditRole);
    panel.testClicked();
    QCOMPARE(playOut(), Plays{});
}

void TestPlaySound::optionsAreStoredAtOnce()
{
    QSettings options(dir.filePath("o.ini"), QSettings::IniFormat);
    SoundPanel panel(player, nullptr, &options);
    player->addSound("a.wav");
    QTRY_VERIFY(factory->playing());
    panel.alarmCountChanged(4);
    QCOMPARE(player->repeatCount(), 4);
    // The new count reaches the effect that is already playing, not just later ones.
    QCOMPARE(factory->playing()->loops, 4);
    QCOMPARE(options.value("Options/soundAlarmCount").toInt(), 4);
    panel.alarmCountChanged(260);
    QCOMPARE(player->repeatCount(), 4); // the low 8 bits
    panel.soundAlarmClicked(false);
    QVERIFY(!panel.soundOn());
    QCOMPARE(options.value("Options/soundAlarm").toBool(), false);
}

// The table views need a QApplication, which this macro creates when the widgets module is in use.
QTEST_MAIN(TestPlaySound)
#include "tst_playsound.moc"
