/*
 * Declares a speech engine without sound and the Qt plugin that creates it. A test reaches the
 * engine through the plugin's lastEngine(), then reads what was spoken, stopped or selected and
 * drives the state by hand. These extra methods are invokable, so they can be called by name
 * through the meta-object system on a plain QObject pointer.
 */
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTextToSpeechEngine>
#include <QTextToSpeechPlugin>

// Russian (Russia) with the voices "Anna" and "Boris", English (United States) with "Alice"
// and "Boris". Saying goes to Speaking and stays there until the test sets another state.
class TestSpeechEngine : public QTextToSpeechEngine
{
    Q_OBJECT

public:
    explicit TestSpeechEngine(QObject *parent = nullptr);

    QList<QLocale> availableLocales() const override;
    QList<QVoice> availableVoices() const override;
    void say(const QString &text) override;
    void stop(QTextToSpeech::BoundaryHint boundaryHint) override;
    void pause(QTextToSpeech::BoundaryHint boundaryHint) override;
    void resume() override;
    // Rate, pitch and volume are stubs: the setters report success but store nothing, so the
    // getters keep returning 0, 0 and 1.
    double rate() const override { return 0; }
    bool setRate(double) override { return true; }
    double pitch() const override { return 0; }
    bool setPitch(double) override { return true; }
    QLocale locale() const override { return current; }
    bool setLocale(const QLocale &locale) override;
    double volume() const override { return 1; }
    bool setVolume(double) override { return true; }
    QVoice voice() const override { return chosen; }
    bool setVoice(const QVoice &voice) override;
    QTextToSpeech::State state() const override { return now; }
    QTextToSpeech::ErrorReason errorReason() const override;
    QString errorString() const override;

    // For the test.
    Q_INVOKABLE QStringList spoken() const { return said; }
    Q_INVOKABLE int stops() const { return stopCount; }
    Q_INVOKABLE QString localeName() const { return current.name(); }
    Q_INVOKABLE QString voiceName() const { return chosen.name(); }
    // Takes the numeric value of a QTextToSpeech::State; setting the present state again emits
    // nothing.
    Q_INVOKABLE void setEngineState(int state);

private:
    // Must stay one of availableLocales(), since the constructor picks the first voice from it.
    QLocale current{QLocale::Russian, QLocale::Russia};
    QVoice chosen;
    QTextToSpeech::State now = QTextToSpeech::Ready;
    QStringList said;
    int stopCount = 0;
};

class TestSpeechPlugin : public QObject, public QTextToSpeechPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.speech.tts.plugin/6.0" FILE "testspeechengine.json")
    Q_INTERFACES(QTextToSpeechPlugin)

public:
    QTextToSpeechEngine *createTextToSpeechEngine(const QVariantMap &parameters, QObject *parent,
                                                  QString *errorString) const override;

    // The engine made last; null when it is gone.
    Q_INVOKABLE QObject *lastEngine() const { return last.data(); }
    Q_INVOKABLE int enginesMade() const { return made; }

private:
    // Becomes null by itself when the engine is destroyed, so lastEngine() never returns a
    // dangling pointer.
    mutable QPointer<TestSpeechEngine> last;
    // Counts creations only; it does not go down when an engine is destroyed.
    mutable int made = 0;
};
