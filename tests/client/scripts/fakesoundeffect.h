#pragma once

#include "client/scripts/soundeffect.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

// A sound effect that loads like QSoundEffect of Qt 6.4: a missing file or one that is no wave
// file ends in the error status after the event loop turns, and the address that failed is
// kept in a cache shared by all effects of a factory, so that an effect made later for the same
// address stays loading for ever (play makes it report playing, and it never ends). A good file
// plays until the test ends it, except that, as QSoundEffect of Qt 6.4 on PulseAudio does, the
// fifth play of one effect reports playing, is never heard and never ends.
// No Q_OBJECT: it adds no signals, and tests include it from their own source.
class FakeSoundEffect : public SoundEffect
{
public:
    using SoundEffect::SoundEffect;

    void setSource(const QUrl &url) override
    {
        source = url;
        state = Status::Loading;
        if (failedSources && failedSources->contains(url)) {
            stuck = true;
            return;
        }
        QTimer::singleShot(0, this, [this] {
            QFile file(source.toLocalFile());
            const bool wave = file.open(QIODevice::ReadOnly) && file.read(4) == "RIFF";
            state = wave ? Status::Ready : Status::Error;
            if (!wave && failedSources)
                failedSources->insert(source);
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
        if (state == Status::Ready && plays == stallingPlay)
            stalled = true;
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
    int lengthMs() const override { return state == Status::Ready ? length : 0; }
    // Playing and heard: loaded, not merely reporting playing while stuck.
    bool sounding() const { return playing && state == Status::Ready && !stalled; }

    void finish()
    {
        playing = false;
        stalled = false;
        emit playingChanged();
    }
    QString fileName() const { return source.fileName(); }

    QUrl source;
    Status state = Status::Null;
    int loops = 1;
    bool playing = false;
    bool stuck = false;
    bool stalled = false;
    // 0: no play stalls.
    int stallingPlay = 5;
    int length = 50;
    int plays = 0;
    int stops = 0;
    std::shared_ptr<QSet<QUrl>> failedSources;
};

// Makes fake effects and keeps them in the order made.
struct FakeEffectFactory
{
    // Failed effects are deleted by the player.
    QList<QPointer<FakeSoundEffect>> made;
    // The addresses whose load failed; an address put here beforehand never loads.
    std::shared_ptr<QSet<QUrl>> failedSources = std::make_shared<QSet<QUrl>>();
    int stallingPlay = 5;

    SoundEffect *operator()(QObject *parent)
    {
        auto *effect = new FakeSoundEffect(parent);
        effect->failedSources = failedSources;
        effect->stallingPlay = stallingPlay;
        made.append(effect);
        return effect;
    }
    // The effect heard now.
    FakeSoundEffect *playing() const
    {
        for (FakeSoundEffect *effect : made) {
            if (effect && effect->sounding())
                return effect;
        }
        return nullptr;
    }
    FakeSoundEffect *stuck() const
    {
        for (FakeSoundEffect *effect : made) {
            if (effect && effect->stuck)
                return effect;
        }
        return nullptr;
    }
    // The effect that reports playing a play that is never heard.
    FakeSoundEffect *stalled() const
    {
        for (FakeSoundEffect *effect : made) {
            if (effect && effect->stalled && effect->playing)
                return effect;
        }
        return nullptr;
    }
    void reset()
    {
        made.clear();
        failedSources->clear();
    }
};
