#pragma once

#include <QObject>
#include <QUrl>

class QSoundEffect;

// One alarm sound as PlaySound drives it. The program plays through QSoundEffect
// (QtSoundEffect); tests give effects of their own.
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

signals:
    void playingChanged();
    void statusChanged();
};

// The program's effect: a QSoundEffect of Qt Multimedia.
class QtSoundEffect : public SoundEffect
{
    Q_OBJECT

public:
    explicit QtSoundEffect(QObject *parent = nullptr);

    void setSource(const QUrl &url) override;
    void setLoopCount(int loops) override;
    int loopCount() const override;
    void play() override;
    void stop() override;
    bool isPlaying() const override;
    Status status() const override;

private:
    QSoundEffect *effect;
};

// True while the system offers an audio output device.
bool audioOutputPresent();
