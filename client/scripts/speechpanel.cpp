/*
 * Fills the speech widgets from the engine's own lists and keeps the choices in the settings.
 * Switching speech on creates the engine, lists its languages and selects the stored one; that
 * selection comes back through languageChanged, which sets the engine's locale and lists the
 * voices, and the voice selected there comes back through voiceChanged. The two filling flags mute
 * these handlers while a list is rebuilt, so that passing selections do not overwrite the stored
 * names.
 */
#include "client/scripts/speechpanel.h"

#include "client/scripts/texttospeech.h"

#include <QComboBox>
#include <QLocale>
#include <QSettings>
#include <QWidget>

namespace {
const QString localeKey = QStringLiteral("Speech/localeSpeech");
const QString voiceKey = QStringLiteral("Speech/voiceSpeech");
const QString enabledKey = QStringLiteral("Speech/alarmSpeech");

// This text is both what the list shows and what the options store, so a change of its form would
// keep stored languages from being found again.
QString localeText(const QLocale &locale)
{
    return QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale.language()),
                                         QLocale::territoryToString(locale.territory()));
}
} // namespace

SpeechPanel::SpeechPanel(TextToSpeech *tts, QSettings *settings, const Widgets &widgets,
                         QObject *parent)
    : QObject(parent), speech(tts), options(settings), w(widgets)
{
}

QString SpeechPanel::testPhrase()
{
    return QStringLiteral("Проверка 1. Проверка 2. Проверка 3. Test. Test. Test.");
}

void SpeechPanel::enableWidgets(bool on)
{
    // The casts give the braced list one element type, without which the loop would not compile.
    for (QWidget *widget : {w.testButton, w.languageLabel, static_cast<QWidget *>(w.languages),
                            w.voiceLabel, static_cast<QWidget *>(w.voices)}) {
        if (widget)
            widget->setEnabled(on);
    }
}

void SpeechPanel::enableClicked(bool checked)
{
    options->setValue(enabledKey, checked);
    setSpeechEnabled(checked);
}

void SpeechPanel::testClicked()
{
    speech->speak(testPhrase());
}

void SpeechPanel::setSpeechEnabled(bool on)
{
    // Clearing the lists moves them to index -1, which both handlers ignore, so the stored
    // language and voice survive switching speech off.
    if (!on) {
        speech->dropEngine();
        enableWidgets(false);
        w.languages->clear();
        w.voices->clear();
        return;
    }
    QTextToSpeech *engine = speech->startEngine();
    enableWidgets(true);
    fillingLanguages = true;
    QString wanted = options->value(localeKey).toString();
    if (wanted.isEmpty())
        wanted = localeText(QLocale::system());
    w.languages->clear();
    const QList<QLocale> locales = engine->availableLocales();
    for (const QLocale &locale : locales)
        w.languages->addItem(localeText(locale), locale);
    // A filled combo box has already taken its first entry as current. Going back to -1 while
    // muted makes the next selection a real change, so its signal comes even when the wanted
    // language is the first one.
    w.languages->setCurrentIndex(-1);
    fillingLanguages = false;
    w.languages->setCurrentIndex(w.languages->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void SpeechPanel::languageChanged(int index)
{
    if (fillingLanguages || index < 0)
        return;
    const QString text = w.languages->currentText();
    if (text != options->value(localeKey).toString())
        options->setValue(localeKey, text);
    // The locale has to be set before the voices are asked for: the engine lists the voices of its
    // current locale.
    if (QTextToSpeech *engine = speech->engine())
        engine->setLocale(w.languages->itemData(index).toLocale());
    fillingVoices = true;
    w.voices->clear();
    const QString storedVoice = options->value(voiceKey).toString();
    // Stays 0 when the stored voice is not offered in this language; the first voice is then
    // selected and voiceChanged stores it instead.
    int chosen = 0;
    const QList<QVoice> voices = speech->availableVoices();
    for (int i = 0; i < voices.size(); ++i) {
        w.voices->addItem(voices.at(i).name());
        if (voices.at(i).name() == storedVoice)
            chosen = i;
    }
    w.voices->setCurrentIndex(-1);
    fillingVoices = false;
    w.voices->setCurrentIndex(voices.isEmpty() ? -1 : chosen);
}

void SpeechPanel::voiceChanged(int index)
{
    if (fillingVoices || index < 0)
        return;
    const QString text = w.voices->currentText();
    if (text != options->value(voiceKey).toString())
        options->setValue(voiceKey, text);
    // The combo box position serves as the index into a newly fetched list, hence the range check
    // in case that list is shorter by now.
    const QList<QVoice> voices = speech->availableVoices();
    if (index < voices.size() && speech->engine())
        speech->engine()->setVoice(voices.at(index));
}
