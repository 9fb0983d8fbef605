// Speech through the platform's engine (speechd) into the null sink of a PulseAudio server of
// the test's own, with a speech-dispatcher of the test's own in a private home and runtime
// folder. Skipped where speech-dispatcher or the Qt plugin is not installed.
#include "client/scripts/texttospeech.h"
#include "tests/support/buildspeed.h"
#include "soundserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextToSpeech>
#include <QtTest>

// libspeechd reads the long voice list with strstr over its growing reply; the sanitizer's
// checking strstr makes that take minutes.
#ifdef MORV_ASAN
extern "C" const char *__asan_default_options()
{
    // The sanitizer's runtime looks this function up by name at startup, so the option holds
    // without anything set in the environment.
    return "intercept_strstr=0";
}
#endif

class TestRealSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listsRussianAndEndsPhraseInReady();

private:
    // Members are destroyed in reverse order, so the folder outlives the sound server and the
    // dispatcher that keep their files in it.
    QTemporaryDir dir;
    TestSoundServer sound;
    QProcess dispatcher;
    // Empty when initTestCase() got past its checks; otherwise the text the test passes to QSKIP.
    QString skipReason;
};

void TestRealSpeech::initTestCase()
{
    QVERIFY(dir.isValid());
    if (!QTextToSpeech::availableEngines().contains("speechd")) {
        skipReason = "the speechd engine of Qt is not installed";
        return;
    }
    const QString program = QStandardPaths::findExecutable("speech-dispatcher");
    if (program.isEmpty()) {
        skipReason = "speech-dispatcher is not installed";
        return;
    }
    QString error;
    if (!sound.start(dir.filePath("pulse"), &error)) {
        skipReason = error;
        return;
    }
    sound.applyToThisProcess();
    const QString socket = sound.runtimeFolder() + "/speech-dispatcher/speechd.sock";
    QDir().mkpath(QFileInfo(socket).path());
    QDir().mkpath(dir.filePath("speechd-log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", sound.homeFolder());
    env.insert("XDG_RUNTIME_DIR", sound.runtimeFolder());
    env.insert("PULSE_SERVER", "unix:" + sound.socketPath());
    dispatcher.setProcessEnvironment(env);
    dispatcher.setProcessChannelMode(QProcess::MergedChannels);
    // "-s" keeps the dispatcher in the foreground, so that QProcess follows the real process and
    // can end it, and "-t 0" stops it from leaving by itself while no client is connected.
    dispatcher.start(program, {"-s", "-t", "0", "-c", "unix_socket", "-S", socket, "-P",
                               dir.filePath("speechd.pid"), "-L", dir.filePath("speechd-log")});
    QVERIFY(dispatcher.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    // A started process does not yet listen, so the wait is for its socket file. It ends early if
    // the dispatcher dies, and the check below then shows the dispatcher's own output, errors
    // included, as the channels are merged.
    while (!QFileInfo::exists(socket) && clock.elapsed() < 15000 && dispatcher.state() == QProcess::Running)
        QTest::qWait(50);
    QVERIFY2(QFileInfo::exists(socket), dispatcher.readAll().constData());
    // Must be set before the test creates its engine, since libspeechd takes the address from the
    // environment when it connects.
    qputenv("SPEECHD_ADDRESS", ("unix_socket:" + socket).toLocal8Bit());
}

void TestRealSpeech::cleanupTestCase()
{
    // QtTest calls this even after a failed or cut short initTestCase(), when the dispatcher may
    // never have run. It gets five seconds to end by itself before it is killed, and the sound
    // server it plays into goes last.
    if (dispatcher.state() != QProcess::NotRunning) {
        dispatcher.terminate();
        if (!dispatcher.waitForFinished(5000)) {
            dispatcher.kill();
            dispatcher.waitForFinished(2000);
        }
    }
    sound.stop();
}

void TestRealSpeech::listsRussianAndEndsPhraseInReady()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    TextToSpeech speech;
    speech.setEngineName("speechd");
    QTextToSpeech *engine = speech.startEngine();
    QVERIFY(engine);
    const QList<QLocale> locales = engine->availableLocales();
    QVERIFY2(locales.contains(QLocale(QLocale::Russian, QLocale::Russia)),
             qPrintable(QString::number(locales.size())));
    engine->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    QCOMPARE(engine->locale().language(), QLocale::Russian);
    QVERIFY(!speech.availableVoices().isEmpty());

    QList<QTextToSpeech::State> states;
    // Connected only after the language is chosen, so the list holds just what speaking causes.
    connect(engine, &QTextToSpeech::stateChanged, this,
            [&states](QTextToSpeech::State state) { states << state; });
    QCOMPARE(engine->state(), QTextToSpeech::Ready);
    speech.speak("Проверка связи.");
    // The engine is Ready before the phrase too, so Speaking has to be seen first. That also makes
    // last() valid below, as the list is no longer empty.
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(QTextToSpeech::Speaking), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(states.last() == QTextToSpeech::Ready, 20000);
    QVERIFY(!states.contains(QTextToSpeech::Error));
}

QTEST_MAIN(TestRealSpeech)
#include "tst_realspeech.moc"
