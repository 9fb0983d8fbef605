#include "client/scripts/playsound.h"

#include "client/scripts/soundeffect.h"

#include <QTimerEvent>
#include <QUrl>

PlaySound::PlaySound(QObject *parent)
    : QObject(parent),
      factory([](QObject *owner) -> SoundEffect * { return new QtSoundEffect(owner); }),
      hasOutput(audioOutputPresent)
{
}

PlaySound::~PlaySound()
{
    queue.clear();
    if (current)
        current->stop();
}

void PlaySound::setEffectFactory(EffectFactory f)
{
    factory = std::move(f);
}

void PlaySound::setOutputCheck(OutputCheck check)
{
    hasOutput = std::move(check);
}

void PlaySound::setRepeatCount(quint8 count)
{
    repeat = count;
    for (SoundEffect *effect : std::as_const(effects))
        effect->setLoopCount(repeat);
}

void PlaySound::addSound(const QString &fileName)
{
    if (queue.contains(fileName))
        return;
    queue.append(fileName);
    if (!busy)
        playNext();
}

SoundEffect *PlaySound::effectFor(const QString &fileName)
{
    if (SoundEffect *cached = effects.value(fileName))
        return cached;
    SoundEffect *effect = factory(this);
    effects.insert(fileName, effect);
    connect(effect, &SoundEffect::playingChanged, this, &PlaySound::playingChanged);
    connect(effect, &SoundEffect::statusChanged, this, &PlaySound::statusChanged);
    effect->setLoopCount(repeat);
    effect->setSource(QUrl::fromLocalFile(folder_ + fileName));
    return effect;
}

void PlaySound::playNext()
{
    while (!queue.isEmpty()) {
        busy = true;
        current = effectFor(queue.takeFirst());
        // Without an output device an effect may report playing for ever and hold every later
        // alarm behind it: the file is skipped as if it could not be played.
        if (hasOutput && !hasOutput()) {
            if (!outputLost) {
                outputLost = true;
                qInfo("[PlaySound] Нет устройства вывода звука: звуковые файлы пропускаются.");
            }
            current = nullptr;
            busy = false;
            continue;
        }
        outputLost = false;
        if (playTimerId == 0)
            playTimerId = startTimer(10, Qt::CoarseTimer);
        return;
    }
}

void PlaySound::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != playTimerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(playTimerId);
    playTimerId = 0;
    if (current)
        current->play();
}

void PlaySound::playingChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    // A stopped effect reports its end late; only the file now playing moves the queue on.
    if (!effect || effect != current || effect->isPlaying())
        return;
    current = nullptr;
    busy = false;
    playNext();
}

void PlaySound::statusChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    if (!effect || effect->status() != SoundEffect::Status::Error)
        return;
    const bool wasCurrent = effect == current;
    forget(effect);
    if (wasCurrent || !current) {
        current = nullptr;
        busy = false;
        playNext();
    }
}

void PlaySound::forget(SoundEffect *effect)
{
    effect->disconnect(this);
    for (auto it = effects.begin(); it != effects.end();) {
        if (it.value() == effect)
            it = effects.erase(it);
        else
            ++it;
    }
    effect->deleteLater();
}

void PlaySound::stop()
{
    queue.clear();
    if (playTimerId != 0) {
        killTimer(playTimerId);
        playTimerId = 0;
    }
    if (current) {
        current->stop();
        busy = false;
        current = nullptr;
    }
}
