/*
 * Drives TextToSpeech through a test speech engine whose state is set by hand and which records
 * what it was told to say. init() gives each test its own TextToSpeech with the engine chosen but
 * not started, so a test calls startEngine() itself. The tests then move the engine between
 * Speaking, Paused, Ready and Error and compare the spoken record with pendingText(), where texts
 * gather while the engine cannot take them.
 */
#include "client/scripts/texttospeech.h"
#include "speechengine.h"

#include <QtTest>

class TestTextToSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sayesAtOnceWhenReady();
    void textsArrivingWhileSpeakingBecomeOneUtterance();
    void textWhileSpeechIsOffIsDropped();
    void waitingTextsSurviveSwitchingOffAndOn();
    void silenceStopsEngineAndForgetsWaitingTexts();
    void waitingTextsAreBounded_data();
    void waitingTextsAreBounded();
    void errorIsLoggedOncePerEpisode();

private:
    TextToSpeech *speech = nullptr;
};

void TestTextToSpeech::initTestCase()
{
    // The plugin path has to be added before Qt is asked for its engines. On failure the joined
    // list shows which ones were found.
    speechtest::addPluginPath();
    QVERIFY2(QTextToSpeech::availableEngines().contains(speechtest::engineName),
             qPrintable(QTextToSpeech::availableEngines().join(',')));
}

void TestTextToSpeech::init()
{
    speech = new TextToSpeech;
    // Naming the engine does not start it: engine() has nothing to speak with until startEngine().
    speech->setEngineName(speechtest::engineName);
}

void TestTextToSpeech::cleanup()
{
    delete speech;
    speech = nullptr;
}

void TestTextToSpeech::sayesAtOnceWhenReady()
{
    QVERIFY(speech->startEngine());
    QCOMPARE(speech->engine()->state(), QTextToSpeech::Ready);
    speech->speak("Пожар");
    QCOMPARE(speechtest::spoken(), QStringList{"Пожар"});
    QCOMPARE(speech->startEngine(), speech->engine()); // one engine
}

void TestTextToSpeech::textsArrivingWhileSpeakingBecomeOneUtterance()
{
    speech->startEngine();
    speech->speak("A");
    speech->speak("B");
    speech->speak("C");
    QCOMPARE(speechtest::spoken(), QStringList{"A"});
    QCOMPARE(speech->pendingText(), "BC");
    // Paused is not Ready, so the waiting text must stay. Only the Ready below releases it, as the
    // one utterance "BC".
    speechtest::setState(QTextToSpeech::Paused);
    QCOMPARE(speechtest::spoken(), QStringList{"A"});
    speechtest::setState(QTextToSpeech::Ready);
    QCOMPARE(speechtest::spoken(), QStringList({"A", "BC"}));
    QCOMPARE(speech->pendingText(), QString());
}

void TestTextToSpeech::textWhileSpeechIsOffIsDropped()
{
    speech->speak("Тревога");
    QCOMPARE(speech->pendingText(), QString());
    QVERIFY(speech->availableVoices().isEmpty());
    speech->startEngine();
    // Speaking followed by Ready is the change that releases waiting text, so an empty record
    // after it proves that nothing was kept.
    speechtest::setState(QTextToSpeech::Speaking);
    speechtest::setState(QTextToSpeech::Ready);
    QCOMPARE(speechtest::spoken(), QStringList());
}

void TestTextToSpeech::waitingTextsSurviveSwitchingOffAndOn()
{
    speech->startEngine();
    speech->speak("A");
    speech->speak("B");
    // dropEngine() clears engine() at once while the object itself may go later. The QPointer
    // turns null on its destruction, which QTRY_VERIFY waits for.
    QPointer<QTextToSpeech> old = speech->engine();
    speech->dropEngine();
    QVERIFY(!speech->engine());
    QTRY_VERIFY(!old);
    speech->startEngine();
    QCOMPARE(speech->availableVoices().size(), 2);
    // A new engine is ready at once; the waiting text goes with its next ready state.
    speechtest::setState(QTextToSpeech::Speaking);
    speechtest::setState(QTextToSpeech::Ready);
    // "A" went to the dropped engine, so the new record holds "B" alone.
    QCOMPARE(speechtest::spoken(), QStringList{"B"});
}

void TestTextToSpeech::silenceStopsEngineAndForgetsWaitingTexts()
{
    speech->startEngine();
    speech->speak("A");
    speech->speak("B");
    speech->silence();
    QCOMPARE(speechtest::stops(), 1);
    QCOMPARE(speech->pendingText(), QString());
    QCOMPARE(speechtest::spoken(), QStringList{"A"});
    // "C" is spoken with no state set in between: after silence() the engine takes text at once.
    speech->speak("C");
    QCOMPARE(speechtest::spoken(), QStringList({"A", "C"}));
    // Without an engine silencing only forgets.
    speech->dropEngine();
    speech->silence();
}

void TestTextToSpeech::waitingTextsAreBounded_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("pending");
    // The bound is 4000 characters. 1500 + 1500 + 1000 just fits; three texts of 1500 make 4500,
    // so the oldest goes whole and 3000 remain.
    const QString a(1500, 'a');
    const QString b(1500, 'b');
    const QString c(1500, 'c');
    const QString d(1000, 'd');
    QTest::newRow("within the bound") << QStringList{a, b} << a + b;
    QTest::newRow("exactly the bound") << QStringList{a, b, d} << a + b + d;
    QTest::newRow("oldest text goes first") << QStringList{a, b, c} << b + c;
    QTest::newRow("one text beyond the bound is cut")
        << QStringList{QString(5000, 'x')} << QString(4000, 'x');
    // Dropping the 1500 older characters is not enough for a text of 4500, so that text is cut to
    // 4000 as well.
    QTest::newRow("huge text after others") << QStringList{a, QString(4500, 'y')} << QString(4000, 'y');
}

void TestTextToSpeech::waitingTextsAreBounded()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, pending);
    speech->startEngine();
    // This text occupies the engine, so the row's texts wait instead of being spoken.
    speech->speak("first");
    for (const QString &text : texts)
        speech->speak(text);
    QCOMPARE(speech->pendingText(), pending);
    speechtest::setState(QTextToSpeech::Ready);
    QCOMPARE(speechtest::spoken().last(), pending);
}

void TestTextToSpeech::errorIsLoggedOncePerEpisode()
{
    speech->startEngine();
    // Each ignoreMessage() call stands for one message and fails the test if it does not come, so
    // the call must precede the state change.
    QTest::ignoreMessage(QtCriticalMsg, "[TextToSpeech] Ошибка синтеза речи: test engine fault");
    speechtest::setState(QTextToSpeech::Error);
    speech->speak("A");
    speech->speak("B");
    QCOMPARE(speech->pendingText(), "AB");
    speechtest::setState(QTextToSpeech::Paused);
    speechtest::setState(QTextToSpeech::Ready);
    QCOMPARE(speechtest::spoken(), QStringList{"AB"});
    // Leaving the Error state ended the first episode, so a new error has to be logged again.
    QTest::ignoreMessage(QtCriticalMsg, "[TextToSpeech] Ошибка синтеза речи: test engine fault");
    speechtest::setState(QTextToSpeech::Error);
}

QTEST_MAIN(TestTextToSpeech)
#include "tst_texttospeech.moc"
