/*
 * Speaks texts through one QTextToSpeech engine. A text that comes while the engine is Ready goes
 * straight to say(); in any other state it joins the pending list, and the engine's change to
 * Ready makes stateChanged say the whole list as one text. Without an engine, speak() drops the
 * text.
 */
#include "client/scripts/texttospeech.h"

TextToSpeech::TextToSpeech(QObject *parent) : QObject(parent) {}

QTextToSpeech *TextToSpeech::startEngine()
{
    if (engine_)
        return engine_;
    engine_ = engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(engineName, this);
    errorReported = false;
    connect(engine_, &QTextToSpeech::stateChanged, this, &TextToSpeech::stateChanged);
    // An engine that failed while being constructed did so before the connection existed, so its
    // error is passed on by hand.
    if (engine_->state() == QTextToSpeech::Error)
        stateChanged(QTextToSpeech::Error);
    return engine_;
}

void TextToSpeech::dropEngine()
{
    if (!engine_)
        return;
    engine_->disconnect(this);
    engine_->deleteLater();
    engine_ = nullptr;
}

QList<QVoice> TextToSpeech::availableVoices() const
{
    return engine_ ? engine_->availableVoices() : QList<QVoice>();
}

void TextToSpeech::speak(const QString &text)
{
    if (!engine_)
        return;
    if (engine_->state() != QTextToSpeech::Ready) {
        keepPending(text);
        return;
    }
    engine_->say(text);
}

// With 3000, 900 and 500 characters waiting, the sum of 4400 drops the first text and leaves 1400.
// A single text of 5000 is cut to its first 4000.
void TextToSpeech::keepPending(const QString &text)
{
    pending.append(text);
    pendingSize += text.size();
    // A burst of alarms must not build one utterance without end.
    while (pendingSize > pendingLimit && pending.size() > 1)
        pendingSize -= pending.takeFirst().size();
    if (pendingSize > pendingLimit) {
        pending.first().truncate(pendingLimit);
        pendingSize = pendingLimit;
    }
}

void TextToSpeech::stateChanged(QTextToSpeech::State state)
{
    if (state == QTextToSpeech::Error) {
        // One message per failure: the flag holds back repeats until the engine reaches another
        // state or a new one is created.
        if (!errorReported && engine_) {
            errorReported = true;
            qCritical("[TextToSpeech] Ошибка синтеза речи: %s",
                      qUtf8Printable(engine_->errorString()));
        }
        return;
    }
    errorReported = false;
    if (state != QTextToSpeech::Ready || pending.isEmpty() || !engine_)
        return;
    const QString text = pendingText();
    // Emptied before say(), which changes the engine's state and may re-enter this method; the
    // same texts could otherwise be said twice.
    pending.clear();
    pendingSize = 0;
    engine_->say(text);
}

void TextToSpeech::silence()
{
    // The waiting texts go first: stopping brings the engine back to Ready, and stateChanged would
    // then say whatever was still there.
    pending.clear();
    pendingSize = 0;
    if (engine_)
        engine_->stop();
}
