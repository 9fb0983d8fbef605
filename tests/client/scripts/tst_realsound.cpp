// PlaySound with the program's own effect: into the null sink of a PulseAudio server of the test's own,
// and without any sound server (in a child run of this program, whose multimedia has never seen
// a server).
#include "client/scripts/msoundlist.h"
#include "client/scripts/playsound.h"
#include "client/scripts/soundeffect.h"
#include "client/scripts/soundpanel.h"
#include "sinkrecorder.h"
#include "soundfiles.h"
#include "soundserver.h"
#include "tests/support/buildspeed.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>

// A sanitized build writes into the sink several times slower, and its sounds start later.
// Starts are measured within 100 ms on a quiet machine. Each play opens a stream of its own at
// the sound server, and on a machine loaded many times over its cores a play was seen to stall
// at the server until the player gave it up and played it again: what the player guarantees
// then is its bound and one more play.
#ifdef MORV_ASAN
constexpr int slack = 2000;
#else
constexpr int slack = 1000;
#endif
// The window thread's longest turn while a play starts: 100 ms, a sanitized build's slower
// turns beside it. A window that waits for a stalled server turns once in 400 ms or more.
#ifdef MORV_ASAN
constexpr int holdLimit = 250;
#else
constexpr int holdLimit = 100;
#endif

namespace {

class NamedEffect;

// Records when each effect started and stopped playing.
struct Timeline
{
    QStringList events; // "start a.wav", "stop a.wav"
    QList<QPointer<NamedEffect>> effects;
    QMap<QString, qint64> started;
    QMap<QString, qint64> lasted;
    QElapsedTimer clock;
    int made = 0;
};

// The program's effect, knowing its file's name. With plainAddress it loads every try under
// the file's own address, whose failure QSoundEffect would remember for ever.
class NamedEffect : public PcmSoundEffect
{
public:
    NamedEffect(QObject *parent, bool plain) : PcmSoundEffect(parent), plainAddress(plain) {}
    void setSource(const QUrl &url) override
    {
        name = url.fileName();
        QUrl address = url;
        if (plainAddress)
            address.setQuery(QString());
        PcmSoundEffect::setSource(address);
    }
    void play() override
    {
        QElapsedTimer inside;
        inside.start();
        PcmSoundEffect::play();
        longestPlay = std::max(longestPlay, inside.elapsed());
    }
    QString name;
    bool plainAddress;
    // The longest call of play(): how long the window waited for the sound output.
    qint64 longestPlay = 0;
};

PlaySound::EffectFactory recordingFactory(Timeline *timeline, bool plainAddress = false)
{
    return [timeline, plainAddress](QObject *parent) -> SoundEffect * {
        ++timeline->made;
        auto *effect = new NamedEffect(parent, plainAddress);
        timeline->effects << effect;
        QObject::connect(effect, &SoundEffect::playingChanged, effect, [timeline, effect] {
            const QString name = effect->name;
            if (effect->isPlaying()) {
                timeline->events << "start " + name;
                timeline->started[name] = timeline->clock.elapsed();
            } else {
                timeline->events << "stop " + name;
                timeline->lasted[name] = timeline->clock.elapsed() - timeline->started.value(name);
            }
        });
        return effect;
    };
}

// The sound server stopped (SIGSTOP) for a while, then going on (SIGCONT) from a thread of its
// own: a window thread held by the server could not resume it. It goes on whatever the test
// finds.
class ServerStall
{
public:
    explicit ServerStall(pid_t server) : server(server) {}
    ~ServerStall()
    {
        if (resume.joinable())
            resume.join();
        if (server > 0)
            ::kill(server, SIGCONT);
    }
    bool start(int ms)
    {
        if (server <= 0 || ::kill(server, SIGSTOP) != 0)
            return false;
        resume = std::thread([pid = server, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::kill(pid, SIGCONT);
        });
        return true;
    }

private:
    pid_t server;
    std::thread resume;
};

// The window thread's longest turn while it runs: the longest gap between two beats of a 5 ms
// timer.
class WindowBeat
{
public:
    WindowBeat()
    {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        last = clock.elapsed();
        timer.start();
    }
    void stop() { timer.stop(); }
    qint64 longestTurn() const { return longest; }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
};

// The bursts that started from `since` on (the test's clock) on.
QList<SinkRecorder::Burst> burstsSince(const SinkRecorder &recorder, qint64 since)
{
    QList<SinkRecorder::Burst> heard;
    for (const SinkRecorder::Burst &burst : recorder.bursts(100))
        if (burst.start >= since - 20)
            heard << burst;
    return heard;
}

} // namespace

// The two openings of the tests that record what the null sink plays: QSKIP and the QTRY
// macros only work in the test function itself.
#define MORV_SKIP_WITHOUT_SOUND_SERVER()                                                       \
    do {                                                                                       \
        if (child)                                                                             \
            QSKIP("child run");                                                                \
        if (!serverError.isEmpty())                                                            \
            QSKIP(qPrintable(serverError));                                                    \
    } while (false)
// Declares the clock and the recorder, started on that clock and receiving.
#define MORV_RECORD_SINK(recorder, clock)                                                      \
    QElapsedTimer clock;                                                                       \
    clock.start();                                                                             \
    SinkRecorder recorder;                                                                     \
    do {                                                                                       \
        QString recorderError;                                                                 \
        if (!recorder.start(&clock, &recorderError))                                           \
            QSKIP(qPrintable(recorderError));                                                  \
        QTRY_VERIFY_WITH_TIMEOUT(recorder.receiving(), 10000);                                 \
    } while (false)

class TestRealSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoFilesPlayInOrderWithTheirLoops();
    void everyRequestIsHeard_data();
    void everyRequestIsHeard();
    void badFilesNeverHoldThePlayer_data();
    void badFilesNeverHoldThePlayer();
    void stalledServerHearsWholePlay_data();
    void stalledServerHearsWholePlay();
    void stopWhileTheServerStallsSoundsNothing();
    void firstPlayOfTheProgramWhileTheServerStalls();
    void childFirstPlay();
    void withoutSoundServerNothingStalls();
    void childWithoutSoundServer();

private:
    static constexpr int toneMs = 200;
    static constexpr int longToneMs = 500;
    QTemporaryDir dir;
    TestSoundServer server;
    QString serverError;
    bool child = false;
};

void TestRealSound::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(soundtest::writeWav(dir.filePath("a.wav"), 150, 440));
    QVERIFY(soundtest::writeWav(dir.filePath("b.wav"), 150, 880));
    QVERIFY(soundtest::writeWav(dir.filePath("c.wav"), 150, 660));
    QVERIFY(soundtest::writeWav(dir.filePath("alarm.wav"), toneMs, 440));
    QVERIFY(soundtest::writeWav(dir.filePath("other.wav"), toneMs, 880));
    QVERIFY(soundtest::writeWav(dir.filePath("long.wav"), longToneMs, 440));
    QFile bad(dir.filePath("bad.wav"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(600, 'x'));
    bad.close();
    child = qEnvironmentVariableIsSet("MORV_NO_SOUND_SERVER")
            || qEnvironmentVariableIsSet("MORV_FIRST_PLAY_CHILD");
    if (child)
        return;
    if (server.start(dir.filePath("pulse"), &serverError))
        server.applyToThisProcess();
}

void TestRealSound::twoFilesPlayInOrderWithTheirLoops()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    QVERIFY2(audioOutputPresent(), "the null sink is no audio output");

    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline));
    player.setRepeatCount(3);
    player.addSound("a.wav");
    player.addSound("b.wav");
    QTRY_VERIFY2_WITH_TIMEOUT(timeline.events.contains("start b.wav"),
                              qPrintable(timeline.events.join(',')), 15000);
    player.addSound("c.wav");
    QTRY_VERIFY_WITH_TIMEOUT(timeline.events.contains("stop c.wav"), 15000);
    QCOMPARE(timeline.events, QStringList({"start a.wav", "stop a.wav", "start b.wav",
                                           "stop b.wav", "start c.wav", "stop c.wav"}));
    // Three loops of 150 ms each; the sink may end a little early or late.
    for (const QString &name : {"a.wav", "b.wav", "c.wav"})
        QVERIFY2(timeline.lasted.value(name) >= 300, qPrintable(name + ' ' + QString::number(timeline.lasted.value(name))));
    QVERIFY(!player.isBusy());
}

// What reaches the sink, not what the effects report: each request is one burst of sound at the
// null sink's monitor, soon after the request, and the player is free again within the file's
// length and its margin. Requests come apart, as alarms do, so that the bursts can be told apart.
// Requests: "alarm" and "other" (alarm codes with the files of the same names), "link" (a lost
// server link: code 0, set to "alarm.wav" as by default).
void TestRealSound::everyRequestIsHeard_data()
{
    QTest::addColumn<QStringList>("requests");

    QStringList oneFile;
    for (int i = 0; i < 50; ++i)
        oneFile << "alarm";
    QTest::newRow("one file 50 times") << oneFile;
    QStringList mixed;
    for (int i = 0; i < 50; ++i) {
        mixed << (i % 2 ? "other" : "alarm");
        if (i % 10 == 9)
            mixed << "link";
    }
    QTest::newRow("alarms of two files with lost links between") << mixed;
}

void TestRealSound::everyRequestIsHeard()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    QFETCH(QStringList, requests);

    MORV_RECORD_SINK(recorder, clock);

    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    QSettings options(dir.filePath("options.ini"), QSettings::IniFormat);
    SoundPanel panel(&player, nullptr, &options);
    mSoundList table({{0, "Разрыв сетевого соединения"}, {40, "Взлом"}, {41, "Тревога"}},
                     {{0, "alarm.wav"}, {40, "alarm.wav"}, {41, "other.wav"}},
                     {"Нет", "alarm.wav", "other.wav"});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&table);
    QTableView view;
    view.setModel(&proxy);
    panel.setTable(&table, &proxy, &view);

    // The player's bound, and a play given up at its bound is played once more; beyond that
    // a player that never frees itself is seen, and the run goes on to count what is heard.
    const int busyLimit = 2 * (toneMs + PlaySound::defaultPlayMarginMs) + slack;
    QList<qint64> asked;
    QStringList overdue;
    qint64 longestBusy = 0;
    for (int i = 0; i < requests.size(); ++i) {
        const QString request = requests.at(i);
        asked << clock.elapsed();
        panel.playCode(request == "link" ? 0 : request == "alarm" ? 40 : 41);
        // Once the player has held on past its bound, the rest only shows what is still heard.
        while (player.isBusy() && overdue.isEmpty() && clock.elapsed() - asked.last() <= busyLimit)
            QTest::qWait(5);
        const qint64 busy = clock.elapsed() - asked.last();
        longestBusy = std::max(longestBusy, busy);
        if (busy > busyLimit)
            overdue << QStringLiteral("%1 (%2 ms)").arg(i + 1).arg(busy);
        // Alarms come apart, so that the bursts do too.
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() - asked.last() > toneMs + 1500, 5000);
    // Each request is heard when a burst starts between it and the next request, in time (the
    // file's length and a second, or on a loaded machine the player's bound and a second play),
    // and lasts the file's length. A play given up may have sounded late and merge with its
    // second play: the number of bursts is shown, not compared.
    const QList<SinkRecorder::Burst> bursts = recorder.bursts(100);
    QStringList unheard;
    QStringList cut;
    int heard = 0;
    int slow = 0;
    qint64 slowest = 0;
    for (int i = 0; i < asked.size(); ++i) {
        const qint64 next = i + 1 < asked.size() ? asked.at(i + 1) - 20 : clock.elapsed();
        qint64 delay = -1;
        qint64 length = 0;
        for (const SinkRecorder::Burst &burst : bursts) {
            // Dated from the recorder's stream, within a few milliseconds.
            if (burst.start >= asked.at(i) - 20 && burst.start < next) {
                delay = burst.start - asked.at(i);
                length = burst.length;
                break;
            }
        }
        if (delay >= -20 && delay <= 2 * toneMs + PlaySound::defaultPlayMarginMs + slack)
            ++heard;
        else
            unheard << QStringLiteral("%1 (%2 ms)").arg(i + 1).arg(delay);
        // Each play whole: the file's length within 15 %.
        if (delay >= -20 && std::abs(length - toneMs) > toneMs * 15 / 100)
            cut << QStringLiteral("%1 (%2 ms)").arg(i + 1).arg(length);
        if (delay > toneMs + 1000)
            ++slow;
        slowest = std::max(slowest, delay);
    }
    qInfo("%lld requests, %d heard in time, %lld bursts, slowest start %lld ms (%d past the "
          "file's length and 1 s), longest busy %lld ms",
          qlonglong(asked.size()), heard, qlonglong(bursts.size()), qlonglong(slowest), slow,
          qlonglong(longestBusy));
    QVERIFY2(overdue.isEmpty(), qPrintable("busy too long after request " + overdue.join(", ")));
    QVERIFY2(unheard.isEmpty(), qPrintable("not heard in time: " + unheard.join(", ")));
    QVERIFY2(cut.isEmpty(), qPrintable("not heard whole: " + cut.join(", ")));
    // Nothing sounds before the first request.
    QVERIFY(bursts.isEmpty() || bursts.first().start >= asked.first() - 20);
}

// Requests: a file name, "code 0" (a lost link through the sound table, whose code 0 is set to
// "Нет"), or "wait" (until the player is idle, at most a few seconds). Each file name of a row
// is new to this process, since an effect may remember a failed file for the process's life.
void TestRealSound::badFilesNeverHoldThePlayer_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("plainAddress");

    QTest::newRow("missing file asked twice, then a good one")
        << QStringList{"gone1.wav", "wait", "gone1.wav", "wait", "good1.wav"} << false;
    QTest::newRow("undecodable file asked twice, then a good one")
        << QStringList{"bad1.wav", "wait", "bad1.wav", "wait", "good2.wav"} << false;
    QTest::newRow("code 0 set to Нет and two lost links, then a good one")
        << QStringList{"code 0", "wait", "code 0", "wait", "good3.wav"} << false;
    // A failed file asked again under its own address fails again and holds nothing up.
    QTest::newRow("second load of a failed file never ends, then a good one")
        << QStringList{"bad2.wav", "wait", "bad2.wav", "good4.wav"} << true;
}

void TestRealSound::badFilesNeverHoldThePlayer()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    QFETCH(QStringList, requests);
    QFETCH(bool, plainAddress);

    const QString good = requests.last();
    QVERIFY(QFile::copy(dir.filePath("a.wav"), dir.filePath(good)));
    for (const QString &name : requests) {
        if (name.startsWith("bad") && !QFileInfo::exists(dir.filePath(name)))
            QVERIFY(QFile::copy(dir.filePath("bad.wav"), dir.filePath(name)));
    }

    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline, plainAddress));
    player.setLoadWait(1500);
    QSettings options(dir.filePath("options.ini"), QSettings::IniFormat);
    SoundPanel panel(&player, nullptr, &options);
    mSoundList table({{0, "Разрыв сетевого соединения"}}, {{0, "Нет"}}, {"Нет", "a.wav"});
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&table);
    QTableView view;
    view.setModel(&proxy);
    panel.setTable(&table, &proxy, &view);

    for (const QString &request : requests) {
        if (request == "wait") {
            QElapsedTimer idle;
            idle.start();
            while (player.isBusy() && idle.elapsed() < 3000)
                QTest::qWait(10);
        } else if (request == "code 0") {
            panel.playCode(0);
        } else {
            player.addSound(request);
        }
    }
    // The sink may take a second or so to drain a short file.
    QTRY_VERIFY2_WITH_TIMEOUT(timeline.events.contains("stop " + good),
                              qPrintable(timeline.events.join(',')), 15000);
    QVERIFY(timeline.events.contains("start " + good));
    QTRY_VERIFY_WITH_TIMEOUT(!player.isBusy(), 5000);
    QCOMPARE(player.loaded(), QStringList{good});
}

// The sound server stopped as a play starts (as a server starved by a loaded machine opens a
// stream late), then going on: what reaches the sink is the whole file once, and the window
// thread goes on turning its event loop meanwhile.
void TestRealSound::stalledServerHearsWholePlay_data()
{
    QTest::addColumn<int>("stallMs");
    QTest::newRow("no stall") << 0;
    QTest::newRow("0.4 s") << 400;
    QTest::newRow("0.8 s") << 800;
    QTest::newRow("1.5 s") << 1500;
}

void TestRealSound::stalledServerHearsWholePlay()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    QFETCH(int, stallMs);
    QVERIFY2(audioOutputPresent(), "the null sink is no audio output");

    MORV_RECORD_SINK(recorder, clock);

    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline));

    WindowBeat beat;

    const qint64 asked = clock.elapsed();
    ServerStall stall(pid_t(server.processId()));
    if (stallMs > 0)
        QVERIFY(stall.start(stallMs));
    beat.start();
    player.addSound("long.wav");
    QTRY_VERIFY_WITH_TIMEOUT(timeline.events.contains("stop long.wav"), 15000);
    beat.stop();
    const qint64 ended = clock.elapsed();
    // What the server still held when the play ended reaches the monitor a little later.
    QTest::qWait(500);

    const QList<SinkRecorder::Burst> heard = burstsSince(recorder, asked);
    QStringList shown;
    for (const SinkRecorder::Burst &burst : heard)
        shown << QStringLiteral("%1 ms at %2 ms").arg(burst.length).arg(burst.start - asked);
    const qint64 inPlay = timeline.effects.isEmpty() || !timeline.effects.first()
                              ? -1
                              : timeline.effects.first()->longestPlay;
    qInfo("stall %d ms: heard %s; the play ended after %lld ms; window held at most %lld ms, "
          "%lld ms of it in play(); %d effects made",
          stallMs, qPrintable(shown.join(", ")), qlonglong(ended - asked),
          qlonglong(beat.longestTurn()), qlonglong(inPlay), timeline.made);
    QVERIFY2(heard.size() == 1, qPrintable(shown.join(", ")));
    QVERIFY2(std::abs(heard.first().length - longToneMs) <= longToneMs * 15 / 100,
             qPrintable(shown.join(", ")));
    // When it starts is not compared: the monitor's recording loses what the stopped server
    // could not hand it, which moves the samples after the stall earlier on the test's clock.
    // Played once: the player did not give it up.
    QCOMPARE(timeline.made, 1);
    QCOMPARE(timeline.events, QStringList({"start long.wav", "stop long.wav"}));
    QVERIFY2(inPlay >= 0 && inPlay <= 100, qPrintable(QString::number(inPlay)));
    QVERIFY2(beat.longestTurn() <= holdLimit, qPrintable(QString::number(beat.longestTurn())));
}

// Esc while the stalled server is still opening the stream: the window stops at once, and once
// the server goes on nothing of that play is heard.
void TestRealSound::stopWhileTheServerStallsSoundsNothing()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    MORV_RECORD_SINK(recorder, clock);

    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline));
    const qint64 asked = clock.elapsed();
    {
        ServerStall stall(pid_t(server.processId()));
        QVERIFY(stall.start(800));
        player.addSound("long.wav");
        QTRY_VERIFY_WITH_TIMEOUT(timeline.events.contains("start long.wav"), 5000);
        QTest::qWait(200);
        QElapsedTimer stopping;
        stopping.start();
        player.stop();
        QVERIFY2(stopping.elapsed() <= 100, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!player.isBusy());
    }
    QTest::qWait(1500);
    const QList<SinkRecorder::Burst> heard = burstsSince(recorder, asked);
    QVERIFY2(heard.isEmpty(),
             qPrintable(QStringLiteral("%1 ms heard").arg(heard.value(0).length)));
}

// A program whose first sound meets a stalled server (in a child run of this program, whose
// multimedia has not yet spoken to the server): the first look at the device list and the
// stream's opening wait on the sound thread, the window goes on, and the play is heard whole.
void TestRealSound::firstPlayOfTheProgramWhileTheServerStalls()
{
    MORV_SKIP_WITHOUT_SOUND_SERVER();
    MORV_RECORD_SINK(recorder, clock);

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORV_FIRST_PLAY_CHILD", "1");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 asked = clock.elapsed();
    {
        ServerStall stall(pid_t(server.processId()));
        QVERIFY(stall.start(800));
        run.start(QCoreApplication::applicationFilePath(), {"childFirstPlay"});
        QVERIFY(run.waitForStarted(10000));
    }
    QVERIFY(run.waitForFinished(30000));
    QTest::qWait(500);
    const QByteArray output = run.readAll();
    for (const QByteArray &line : output.split('\n'))
        if (line.contains("first play ended"))
            qInfo("child: %s", line.mid(line.indexOf("first play")).constData());
    QVERIFY2(run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestRealSound::childFirstPlay()"), output.constData());
    const QList<SinkRecorder::Burst> heard = burstsSince(recorder, asked);
    QVERIFY2(heard.size() == 1, output.constData());
    QVERIFY2(std::abs(heard.first().length - longToneMs) <= longToneMs * 15 / 100,
             qPrintable(QString::number(heard.first().length)));
}

void TestRealSound::childFirstPlay()
{
    if (!qEnvironmentVariableIsSet("MORV_FIRST_PLAY_CHILD"))
        QSKIP("runs as the child of firstPlayOfTheProgramWhileTheServerStalls");
    QElapsedTimer clock;
    clock.start();
    WindowBeat beat;
    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline));
    beat.start();
    player.addSound("long.wav");
    QTRY_VERIFY_WITH_TIMEOUT(timeline.events.contains("stop long.wav"), 15000);
    beat.stop();
    qInfo("first play ended after %lld ms; window held at most %lld ms",
          qlonglong(clock.elapsed()), qlonglong(beat.longestTurn()));
    QCOMPARE(timeline.made, 1);
    QVERIFY2(beat.longestTurn() <= holdLimit, qPrintable(QString::number(beat.longestTurn())));
}

void TestRealSound::withoutSoundServerNothingStalls()
{
    if (child)
        QSKIP("child run");
    QTemporaryDir empty;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORV_NO_SOUND_SERVER", "1");
    env.insert("HOME", empty.path());
    env.insert("XDG_RUNTIME_DIR", empty.path());
    env.insert("PULSE_SERVER", "unix:" + empty.filePath("none"));
    // No server may be spawned for the child.
    QFile config(empty.filePath("client.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("autospawn = no\n");
    config.close();
    env.insert("PULSE_CLIENTCONFIG", config.fileName());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"childWithoutSoundServer"});
    QVERIFY(run.waitForFinished(30000));
    const QByteArray output = run.readAll();
    QVERIFY2(run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestRealSound::childWithoutSoundServer()"), output.constData());
}

void TestRealSound::childWithoutSoundServer()
{
    if (!child)
        QSKIP("runs as the child of withoutSoundServerNothingStalls");
    Timeline timeline;
    timeline.clock.start();
    PlaySound player;
    player.setSoundFolder(dir.path() + '/');
    player.setEffectFactory(recordingFactory(&timeline));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Нет устройства вывода звука"));
    player.addSound("a.wav");
    player.addSound("b.wav");
    QTest::qWait(300);
    player.addSound("c.wav");
    QTRY_COMPARE_WITH_TIMEOUT(timeline.made, 3, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!player.isBusy(), 5000);
}

QTEST_MAIN(TestRealSound)
#include "tst_realsound.moc"
