#pragma once

#include "client/scripts/soundeffect.h"

#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QTimer>

// A sound effect that loads like QSoundEffect (a missing file ends in the error status, after
// the event loop turns) and plays until the test ends it.
// No Q_OBJECT: it adds no signals, and tests include it from their own source.
class FakeSoundEffect : public SoundEffect
{
public:
    using SoundEffect::SoundEffect;

    void setSource(const QUrl &url) override
    {
        source = url;
        state = Status::Loading;
        QTimer::singleShot(0, this, [this] {
            state = QFileInfo(source.toLocalFile()).isFile() ? Status::Ready : Status::Error;
            emit statusChanged();
        });
    }
    void setLoopCount(int n) override { loops = n; }
    int loopCount() const override { return loops; }
    void play() override
    {
        if (state == Status::Error)
            return;
        playing = true;
        ++plays;
        emit playingChanged();
    }
    void stop() override
    {
        ++stops;
        if (playing)
            finish();
    }
    bool isPlaying() const override { return playing; }
    Status status() const override { return state; }

    void finish()
    {
        playing = false;
        emit playingChanged();
    }
    QString fileName() const { return source.fileName(); }

    QUrl source;
    Status state = Status::Null;
    int loops = 1;
    bool playing = false;
    int plays = 0;
    int stops = 0;
};

// Makes fake effects and keeps them in the order made.
struct FakeEffectFactory
{
    // Failed effects are deleted by the player.
    QList<QPointer<FakeSoundEffect>> made;

    SoundEffect *operator()(QObject *parent)
    {
        auto *effect = new FakeSoundEffect(parent);
        made.append(effect);
        return effect;
    }
    FakeSoundEffect *playing() const
    {
        for (FakeSoundEffect *effect : made) {
            if (effect && effect->playing)
                return effect;
        }
        return nullptr;
    }
};
