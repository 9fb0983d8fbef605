/*
 * Stands in for a real speech engine: it makes no sound, but records what it is asked to do and
 * reports the state it is told to be in. Speech calls pass through setEngineState(), which drops
 * repeats and emits stateChanged() for real changes. The locale decides which voices are offered,
 * and a locale change picks a voice anew. The plugin at the end creates engines and remembers the
 * latest one for the test.
 */
#include "testspeechengine.h"

namespace {
const QLocale russian(QLocale::Russian, QLocale::Russia);
const QLocale english(QLocale::English, QLocale::UnitedStates);
} // namespace

// The member initialiser has already set current to Russian here, so the first chosen voice is
// "Anna".
TestSpeechEngine::TestSpeechEngine(QObject *parent) : QTextToSpeechEngine(parent)
{
    chosen = availableVoices().value(0);
}

QList<QLocale> TestSpeechEngine::availableLocales() const
{
    return {russian, english};
}

QList<QVoice> TestSpeechEngine::availableVoices() const
{
    if (current == russian)
        return {createVoice("Anna", russian, QVoice::Female, QVoice::Adult, {}),
                createVoice("Boris", russian, QVoice::Male, QVoice::Adult, {})};
    return {createVoice("Alice", english, QVoice::Female, QVoice::Adult, {}),
            createVoice("Boris", english, QVoice::Male, QVoice::Adult, {})};
}

// The text is recorded before the state changes, so a slot on stateChanged() already finds it in
// spoken(). A second call while Speaking records its text but emits nothing.
void TestSpeechEngine::say(const QString &text)
{
    said.append(text);
    setEngineState(QTextToSpeech::Speaking);
}

// Counts each call, also one made in Ready, where no signal follows.
void TestSpeechEngine::stop(QTextToSpeech::BoundaryHint)
{
    ++stopCount;
    setEngineState(QTextToSpeech::Ready);
}

void TestSpeechEngine::pause(QTextToSpeech::BoundaryHint)
{
    setEngineState(QTextToSpeech::Paused);
}

void TestSpeechEngine::resume()
{
    setEngineState(QTextToSpeech::Speaking);
}

// An unlisted locale returns false and leaves locale and voice as they were. An accepted one
// resets the voice to the first of its list: from Russian "Boris" to English gives "Alice", not
// the English "Boris".
bool TestSpeechEngine::setLocale(const QLocale &locale)
{
    if (!availableLocales().contains(locale))
        return false;
    current = locale;
    chosen = availableVoices().value(0);
    return true;
}

bool TestSpeechEngine::setVoice(const QVoice &voice)
{
    chosen = voice;
    return true;
}

// Derived from the state alone: setEngineState() with Error is enough to make this and
// errorString() report a fault.
QTextToSpeech::ErrorReason TestSpeechEngine::errorReason() const
{
    return now == QTextToSpeech::Error ? QTextToSpeech::ErrorReason::Playback
                                       : QTextToSpeech::ErrorReason::NoError;
}

QString TestSpeechEngine::errorString() const
{
    return now == QTextToSpeech::Error ? QStringLiteral("test engine fault") : QString();
}

void TestSpeechEngine::setEngineState(int state)
{
    const auto next = QTextToSpeech::State(state);
    if (next == now)
        return;
    // Stored before the signal, so slots that call state() or errorReason() see the new state.
    now = next;
    emit stateChanged(now);
}

// The parent owns the engine; the plugin keeps only a weak pointer to it. The two recording
// members are mutable because this override is const.
QTextToSpeechEngine *TestSpeechPlugin::createTextToSpeechEngine(const QVariantMap &, QObject *parent,
                                                               QString *) const
{
    auto *engine = new TestSpeechEngine(parent);
    last = engine;
    ++made;
    return engine;
}
