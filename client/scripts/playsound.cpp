#include "client/scripts/playsound.h"

#include "client/scripts/soundeffect.h"

#include <QTimerEvent>
#include <QUrl>

PlaySound::PlaySound(QObject *parent)
    : QObject(parent),
      factory([](QObject *owner) -> SoundEffect * { return new QtSoundEffect(owner); }),
      hasOutput(audioOutputPresent)
{
    loadWatch.setSingleShot(true);
    loadWatch.setInterval(defaultLoadWaitMs);
    connect(&loadWatch, &QTimer::timeout, this, &PlaySound::loadTimedOut);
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

bool PlaySound::namesFile(const QString &fileName)
{
    return !fileName.isEmpty() && fileName != QStringLiteral("Нет");
}

void PlaySound::addSound(const QString &fileName)
{
    if (!namesFile(fileName) || queue.contains(fileName))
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
    QUrl source = QUrl::fromLocalFile(folder_ + fileName);
    // QSoundEffect keeps a file that failed under its address for the life of the program, and
    // an effect made later for that address stays loading for ever: a new try needs a new one.
    if (const int tries = failures.value(fileName))
        source.setQuery(QStringLiteral("try=%1").arg(tries));
    effect->setSource(source);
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
        loadWatch.start();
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
    loadWatch.stop();
    current = nullptr;
    busy = false;
    playNext();
}

void PlaySound::statusChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    if (!effect)
        return;
    if (effect->status() == SoundEffect::Status::Ready && effect == current)
        loadWatch.stop();
    if (effect->status() != SoundEffect::Status::Error)
        return;
    const bool wasCurrent = effect == current;
    forget(effect);
    if (wasCurrent || !current) {
        loadWatch.stop();
        current = nullptr;
        busy = false;
        playNext();
    }
}

void PlaySound::loadTimedOut()
{
    if (!current || current->status() == SoundEffect::Status::Ready)
        return;
    // A load that never ends would hold every later sound behind it, and the effect would
    // hold the next request for the file too.
    if (playTimerId != 0) {
        killTimer(playTimerId);
        playTimerId = 0;
    }
    forget(current);
    current = nullptr;
    busy = false;
    playNext();
}

void PlaySound::forget(SoundEffect *effect)
{
    effect->disconnect(this);
    if (effect->isPlaying())
        effect->stop();
    for (auto it = effects.begin(); it != effects.end();) {
        if (it.value() == effect) {
            ++failures[it.key()];
            it = effects.erase(it);
        } else {
            ++it;
        }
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
    loadWatch.stop();
    if (current) {
        SoundEffect *effect = current;
        effect->stop();
        busy = false;
        current = nullptr;
        // Still loading: it may never finish, so the next request makes a new effect.
        if (effect->status() != SoundEffect::Status::Ready)
            forget(effect);
    }
}
