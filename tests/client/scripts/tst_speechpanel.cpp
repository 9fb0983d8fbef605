/*
 * Checks the speech settings panel with real widgets, an INI file and the test engine, comparing
 * what the lists show with what is stored and with the locale and voice the engine was given.
 * Everything except the temporary folder is built anew for each test, starting from an empty
 * options file. Tests that need an earlier choice write it to the options before they call
 * setSpeechEnabled(true), which fills the lists and selects from them. From then on the combo
 * boxes' own signals carry changes to the panel. The system locale is fixed before the application
 * starts, because the default language depends on it.
 */
#include "client/scripts/speechpanel.h"
#include "client/scripts/texttospeech.h"
#include "tests/support/screenshot.h"
#include "speechengine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

// The speech group of the settings page, with the test engine (Russian and English).
class TestSpeechPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoredLanguageSelectsSystemLocaleAndStoresIt();
    void storedLanguageIsSelectedAgain();
    void unknownStoredLanguageSelectsNothing();
    void otherLanguageKeepsStoredVoiceWhenOffered_data();
    void otherLanguageKeepsStoredVoiceWhenOffered();
    void offEmptiesListsAndOnSelectsStoredLanguage();
    void checkBoxStoresOptionAndTestButtonSpeaks();

private:
    // Lasts for the whole run, while the objects below live for one test.
    QTemporaryDir dir;
    QSettings *options = nullptr;
    TextToSpeech *speech = nullptr;
    QGroupBox *group = nullptr;
    QCheckBox *enable = nullptr;
    QPushButton *test = nullptr;
    QLabel *label1 = nullptr;
    QLabel *label2 = nullptr;
    QComboBox *languages = nullptr;
    QComboBox *voices = nullptr;
    SpeechPanel *panel = nullptr;
};

void TestSpeechPanel::initTestCase()
{
    speechtest::addPluginPath();
    // Confirms that the locale set in main() took effect; otherwise the default language would
    // differ and the tests that start without a stored one would fail for no visible reason.
    QCOMPARE(QLocale::system().territory(), QLocale::Russia);
}

void TestSpeechPanel::init()
{
    // The previous test's settings were written to this same path, so the file is removed before
    // QSettings opens it.
    QFile::remove(dir.filePath("o.ini"));
    options = new QSettings(dir.filePath("o.ini"), QSettings::IniFormat);
    speech = new TextToSpeech;
    speech->setEngineName(speechtest::engineName);
    group = new QGroupBox("Речевое оповещение тревог");
    auto *layout = new QVBoxLayout(group);
    enable = new QCheckBox("Включить речевое оповещение", group);
    test = new QPushButton("Проверить", group);
    label1 = new QLabel("Язык:", group);
    languages = new QComboBox(group);
    label2 = new QLabel("Голос:", group);
    voices = new QComboBox(group);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget *w : {static_cast<QWidget *>(enable), static_cast<QWidget *>(test),
                       static_cast<QWidget *>(label1), static_cast<QWidget *>(languages),
                       static_cast<QWidget *>(label2), static_cast<QWidget *>(voices)})
        layout->addWidget(w);
    // The braces list the controls in the order the panel takes them. The check box is not among
    // them; it reaches the panel only through its signal.
    panel = new SpeechPanel(speech, options, {test, label1, languages, label2, voices});
    // As the window's handlers do, bound by name.
    connect(languages, &QComboBox::currentIndexChanged, panel, &SpeechPanel::languageChanged);
    connect(voices, &QComboBox::currentIndexChanged, panel, &SpeechPanel::voiceChanged);
    // clicked comes from a click by the user or from click(), not from setChecked().
    connect(enable, &QCheckBox::clicked, panel, &SpeechPanel::enableClicked);
    connect(test, &QPushButton::clicked, panel, &SpeechPanel::testClicked);
}

void TestSpeechPanel::cleanup()
{
    // The panel goes first because it was given pointers to all the others. The group then deletes
    // its child widgets.
    delete panel;
    delete group;
    delete speech;
    delete options;
}

void TestSpeechPanel::emptyStoredLanguageSelectsSystemLocaleAndStoresIt()
{
    // Nothing is stored yet, so the language comes from the system locale, ru_RU, and the voice is
    // the first one offered for it. Both are written back to the options as if they had been
    // chosen.
    panel->setSpeechEnabled(true);
    QCOMPARE(languages->count(), 2);
    QCOMPARE(languages->itemText(0), "Russian (Russia)");
    QCOMPARE(languages->itemText(1), "English (United States)");
    QCOMPARE(languages->currentText(), "Russian (Russia)");
    QCOMPARE(options->value("Speech/localeSpeech").toString(), "Russian (Russia)");
    QCOMPARE(voices->count(), 2);
    QCOMPARE(voices->currentText(), "Anna");
    QCOMPARE(options->value("Speech/voiceSpeech").toString(), "Anna");
    QCOMPARE(speechtest::voiceName(), "Anna");
    for (QWidget *w : {static_cast<QWidget *>(test), static_cast<QWidget *>(label1),
                       static_cast<QWidget *>(languages), static_cast<QWidget *>(label2),
                       static_cast<QWidget *>(voices)})
        QVERIFY(w->isEnabled());
}

void TestSpeechPanel::storedLanguageIsSelectedAgain()
{
    options->setValue("Speech/localeSpeech", "English (United States)");
    options->setValue("Speech/voiceSpeech", "Boris");
    panel->setSpeechEnabled(true);
    QCOMPARE(languages->currentText(), "English (United States)");
    // The engine is asked as well as the list, since a selected row does not prove that the engine
    // was switched.
    QCOMPARE(speechtest::localeName(), "en_US");
    QCOMPARE(voices->currentText(), "Boris");
    QCOMPARE(speechtest::voiceName(), "Boris");
}

void TestSpeechPanel::unknownStoredLanguageSelectsNothing()
{
    options->setValue("Speech/localeSpeech", "russian (Russia)"); // compared case-sensitively
    panel->setSpeechEnabled(true);
    QCOMPARE(languages->count(), 2);
    // With no match the panel leaves the list filled but unselected, offers no voices, and keeps
    // the stored text instead of replacing it with the system's language.
    QCOMPARE(languages->currentIndex(), -1);
    QCOMPARE(voices->count(), 0);
    QCOMPARE(options->value("Speech/localeSpeech").toString(), "russian (Russia)");
}

void TestSpeechPanel::otherLanguageKeepsStoredVoiceWhenOffered_data()
{
    QTest::addColumn<QString>("storedVoice");
    QTest::addColumn<QString>("englishVoice");
    // Boris is offered in both languages and so survives the switch. Anna is offered only in
    // Russian, so the switch falls back to Alice, the first English voice.
    QTest::newRow("offered by the new language") << "Boris" << "Boris";
    QTest::newRow("not offered: the first") << "Anna" << "Alice";
}

void TestSpeechPanel::otherLanguageKeepsStoredVoiceWhenOffered()
{
    QFETCH(QString, storedVoice);
    QFETCH(QString, englishVoice);
    options->setValue("Speech/voiceSpeech", storedVoice);
    panel->setSpeechEnabled(true);
    // No language is stored, so this is the Russian list. Its default is Anna, so Boris here shows
    // that the stored voice was used.
    QCOMPARE(voices->currentText(), storedVoice);
    // Emits currentIndexChanged, which runs languageChanged() just as a user's choice would. The
    // fallback voice also replaces the stored one, as the last check shows.
    languages->setCurrentIndex(1);
    QCOMPARE(options->value("Speech/localeSpeech").toString(), "English (United States)");
    QCOMPARE(speechtest::localeName(), "en_US");
    QCOMPARE(voices->currentText(), englishVoice);
    QCOMPARE(speechtest::voiceName(), englishVoice);
    QCOMPARE(options->value("Speech/voiceSpeech").toString(), englishVoice);
}

void TestSpeechPanel::offEmptiesListsAndOnSelectsStoredLanguage()
{
    panel->setSpeechEnabled(true);
    languages->setCurrentIndex(1);
    // Emptying a combo box can emit currentIndexChanged with -1, which leads to the panel's
    // handlers. The stored language must survive that, or switching on again would not find
    // English.
    panel->setSpeechEnabled(false);
    QCOMPARE(languages->count(), 0);
    QCOMPARE(voices->count(), 0);
    QVERIFY(!speech->engine());
    QVERIFY(!languages->isEnabled());
    QVERIFY(!test->isEnabled());
    QCOMPARE(options->value("Speech/localeSpeech").toString(), "English (United States)");

    panel->setSpeechEnabled(true);
    QCOMPARE(languages->currentText(), "English (United States)");
    // Alice was stored when the language changed from Russian, where Anna was selected, to
    // English.
    QCOMPARE(voices->currentText(), "Alice");
}

void TestSpeechPanel::checkBoxStoresOptionAndTestButtonSpeaks()
{
    // A new check box is unchecked, so this click turns speech on and the one at the end turns it
    // off.
    enable->click();
    QVERIFY(speech->engine());
    QCOMPARE(options->value("Speech/alarmSpeech").toBool(), true);
    // click() does nothing on a disabled button, so this also relies on the panel having enabled
    // it. The comparison below expects exactly one phrase, holding both languages.
    test->click();
    QCOMPARE(speechtest::spoken(),
             QStringList{"Проверка 1. Проверка 2. Проверка 3. Test. Test. Test."});

    group->resize(360, 220);
    group->show();
    // The window has to be on screen before its picture is saved.
    QVERIFY(QTest::qWaitForWindowExposed(group));
    morvtest::saveScreenshot(group, "scripts", "speechgroup");

    enable->click();
    QVERIFY(!speech->engine());
    QCOMPARE(options->value("Speech/alarmSpeech").toBool(), false);
}

int main(int argc, char *argv[])
{
    // The system locale is read from the environment when the application starts.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    // QTEST_MAIN would create the application itself and leave no place to set the locale before
    // it.
    QApplication app(argc, argv);
    TestSpeechPanel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speechpanel.moc"
