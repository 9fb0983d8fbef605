#include "client/scripts/playsound.h"

#include "client/scripts/soundeffect.h"

#include <QTimerEvent>
#include <QUrl>

#include <limits>

PlaySound::PlaySound(QObject *parent)
    : QObject(parent),
      factory([](QObject *owner) -> SoundEffect * { return new PcmSoundEffect(owner); }),
      hasOutput(audioOutputPresent)
{
    loadWatch.setSingleShot(true);
    loadWatch.setInterval(defaultLoadWaitMs);
    connect(&loadWatch, &QTimer::timeout, this, &PlaySound::loadTimedOut);
    playWatch.setSingleShot(true);
    connect(&playWatch, &QTimer::timeout, this, &PlaySound::playTimedOut);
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
    // A stream the sound server opened late plays whole from then on: its bound counts from
    // there.
    connect(effect, &SoundEffect::outputOpened, this, [this, effect] {
        if (effect == current && playWatch.isActive())
            watchPlay();
    });
    effect->setLoopCount(repeat);
    QUrl source = QUrl::fromLocalFile(folder_ + fileName);
    // QSoundEffect keeps a file that failed under its address for the life of the program, and
    // an effect made later for that address stays loading for ever: a new try needs a new
    // address, whatever the effect.
    if (const int tries = failures.value(fileName))
        source.setQuery(QStringLiteral("try=%1").arg(tries));
    effect->setSource(source);
    return effect;
}

void PlaySound::playNext()
{
    while (!queue.isEmpty()) {
        busy = true;
        currentName = queue.takeFirst();
        current = effectFor(currentName);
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
    if (current) {
        current->play();
        watchPlay();
    }
}

void PlaySound::watchPlay()
{
    // Loading is watched apart; the length is known once loaded.
    if (!current || current->status() != SoundEffect::Status::Ready || !current->isPlaying())
        return;
    const qint64 bound = qint64(current->lengthMs()) * std::max(1, current->loopCount()) + playMargin;
    playWatch.start(int(std::min<qint64>(bound, std::numeric_limits<int>::max())));
}

void PlaySound::playTimedOut()
{
    if (!current)
        return;
    // It reports playing and never ends (QSoundEffect of Qt 6.4 does so on the fifth play of one
    // effect): every later sound would wait behind it. The operator has not heard it: a new
    // effect plays it once more.
    const QString name = currentName;
    qInfo("[PlaySound] Звук %s не закончился вовремя: эффект заменён.", qPrintable(name));
    forget(current);
    current = nullptr;
    busy = false;
    if (retried != name && !queue.contains(name)) {
        retried = name;
        queue.prepend(name);
    }
    playNext();
}

void PlaySound::playingChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    // A stopped effect reports its end late; only the file now playing moves the queue on.
    if (!effect || effect != current || effect->isPlaying())
        return;
    loadWatch.stop();
    playWatch.stop();
    if (retried == currentName)
        retried.clear();
    current = nullptr;
    busy = false;
    playNext();
}

void PlaySound::statusChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    if (!effect)
        return;
    if (effect->status() == SoundEffect::Status::Ready && effect == current) {
        loadWatch.stop();
        if (playTimerId == 0 && !playWatch.isActive())
            watchPlay();
    }
    if (effect->status() != SoundEffect::Status::Error)
        return;
    const bool wasCurrent = effect == current;
    forget(effect);
    if (wasCurrent || !current) {
        loadWatch.stop();
        playWatch.stop();
        current = nullptr;
        busy = false;
        playNext();
    }
}

void PlaySound::loadTimedOut()
{
    if (!current || current->status() == SoundEffect::Status::Ready)
        return;
    playWatch.stop();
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
    playWatch.stop();
    retried.clear();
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
