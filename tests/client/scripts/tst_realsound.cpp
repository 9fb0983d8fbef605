// PlaySound with real QSoundEffect: into the null sink of a PulseAudio server of the test's own,
// and without any sound server (in a child run of this program, whose multimedia has never seen
// a server).
#include "client/scripts/playsound.h"
#include "client/scripts/soundeffect.h"
#include "soundfiles.h"
#include "soundserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Records when each effect started and stopped playing.
struct Timeline
{
    QStringList events; // "start a.wav", "stop a.wav"
    QMap<QString, qint64> started;
    QMap<QString, qint64> lasted;
    QElapsedTimer clock;
    int made = 0;
};

// The program's effect, knowing its file's name.
class NamedEffect : public QtSoundEffect
{
public:
    using QtSoundEffect::QtSoundEffect;
    void setSource(const QUrl &url) override
    {
        name = url.fileName();
        QtSoundEffect::setSource(url);
    }
    QString name;
};

PlaySound::EffectFactory recordingFactory(Timeline *timeline)
{
    return [timeline](QObject *parent) -> SoundEffect * {
        ++timeline->made;
        auto *effect = new NamedEffect(parent);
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

} // namespace

class TestRealSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoFilesPlayInOrderWithTheirLoops();
    void withoutSoundServerNothingStalls();
    void childWithoutSoundServer();

private:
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
    child = qEnvironmentVariableIsSet("MORV_NO_SOUND_SERVER");
    if (child)
        return;
    if (server.start(dir.filePath("pulse"), &serverError))
        server.applyToThisProcess();
}

void TestRealSound::twoFilesPlayInOrderWithTheirLoops()
{
    if (child)
        QSKIP("child run");
    if (!serverError.isEmpty())
        QSKIP(qPrintable(serverError));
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
