#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>

class SoundEffect;

// Plays the requested sound files one after another, each as many times as the repeat count
// says. A file already waiting is not queued twice. Effects are made once per file name and
// kept; one that fails to load is dropped, so a later request tries the file again.
class PlaySound : public QObject
{
    Q_OBJECT

public:
    using EffectFactory = std::function<SoundEffect *(QObject *parent)>;
    using OutputCheck = std::function<bool()>;

    explicit PlaySound(QObject *parent = nullptr);
    ~PlaySound() override;

    // Where effects come from and how the presence of an audio output is asked; the defaults
    // are QSoundEffect and the system's device list.
    void setEffectFactory(EffectFactory factory);
    void setOutputCheck(OutputCheck check);

    // "<program folder>/Sound/": file names are relative to it.
    void setSoundFolder(const QString &folder) { folder_ = folder; }
    QString soundFolder() const { return folder_; }

    // Reaches every effect already loaded at once.
    void setRepeatCount(quint8 count);
    quint8 repeatCount() const { return repeat; }

    // Empties the queue and stops the file playing.
    void stop();

    bool isBusy() const { return busy; }
    QStringList queued() const { return queue; }

public slots:
    void addSound(const QString &fileName);
    void playingChanged();
    void statusChanged();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void playNext();
    SoundEffect *effectFor(const QString &fileName);
    void forget(SoundEffect *effect);

    EffectFactory factory;
    OutputCheck hasOutput;
    bool busy = false;
    bool outputLost = false;
    quint8 repeat = 1;
    QString folder_;
    QStringList queue;
    SoundEffect *current = nullptr;
    QMap<QString, SoundEffect *> effects;
    int playTimerId = 0;
};
