#include "client/scripts/soundeffect.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

QtSoundEffect::QtSoundEffect(QObject *parent) : SoundEffect(parent), effect(new QSoundEffect(this))
{
    connect(effect, &QSoundEffect::playingChanged, this, &SoundEffect::playingChanged);
    connect(effect, &QSoundEffect::statusChanged, this, &SoundEffect::statusChanged);
}

void QtSoundEffect::setSource(const QUrl &url)
{
    effect->setSource(url);
}

void QtSoundEffect::setLoopCount(int loops)
{
    effect->setLoopCount(loops);
}

int QtSoundEffect::loopCount() const
{
    return effect->loopCount();
}

void QtSoundEffect::play()
{
    effect->play();
}

void QtSoundEffect::stop()
{
    effect->stop();
}

bool QtSoundEffect::isPlaying() const
{
    return effect->isPlaying();
}

SoundEffect::Status QtSoundEffect::status() const
{
    switch (effect->status()) {
    case QSoundEffect::Null:
        return Status::Null;
    case QSoundEffect::Loading:
        return Status::Loading;
    case QSoundEffect::Ready:
        return Status::Ready;
    case QSoundEffect::Error:
        break;
    }
    return Status::Error;
}

bool audioOutputPresent()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}
