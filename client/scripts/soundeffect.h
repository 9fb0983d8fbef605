#pragma once

#include "client/scripts/wavefile.h"

#include <QObject>
#include <QUrl>

class SinkPlayer;

// One alarm sound as PlaySound drives it. The program plays the decoded samples through an
// audio sink (PcmSoundEffect); tests give effects of their own.
class SoundEffect : public QObject
{
    Q_OBJECT

public:
    enum class Status { Null, Loading, Ready, Error };

    using QObject::QObject;

    virtual void setSource(const QUrl &url) = 0;
    virtual void setLoopCount(int loops) = 0;
    virtual int loopCount() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual Status status() const = 0;
    // One pass through the file in milliseconds, once it is loaded; 0 while unknown.
    virtual int lengthMs() const = 0;

signals:
    void playingChanged();
    void statusChanged();
    // The output has taken the play and the sound is on its way: a slow sound server may open
    // its stream long after play().
    void outputOpened();
};

// The program's effect: the wave file decoded once, each play written into an audio sink of its
// own by a SinkPlayer on the sound thread, so that a sound server slow to open a stream never
// holds the window. A play ends once the sink has played it whole.
// QSoundEffect of Qt 6.4 on PulseAudio reports its fifth play of one effect as playing, sends
// nothing to the server and never ends; a sink per play has no such count.
class PcmSoundEffect : public SoundEffect
{
    Q_OBJECT

public:
    explicit PcmSoundEffect(QObject *parent = nullptr);
    ~PcmSoundEffect() override;

    void setSource(const QUrl &url) override;
    void setLoopCount(int loops) override;
    int loopCount() const override { return loops; }
    void play() override;
    void stop() override;
    bool isPlaying() const override { return playing; }
    Status status() const override { return state; }
    int lengthMs() const override;

private:
    void load();
    void start();
    void playerEnded(quint64 play);
    void finish();

    QUrl source;
    Status state = Status::Null;
    int loops = 1;
    bool playing = false;
    WaveFile wave;
    SinkPlayer *player = nullptr;
    // The play the window waits for; a later play or a stop makes an earlier one's end stale.
    quint64 play_ = 0;
    bool handedOver = false;
};

// True while the system offers an audio output device, as the sound thread last saw it
// (SinkPlayer::outputPresent): asking never waits for the sound server but a moment.
bool audioOutputPresent();
