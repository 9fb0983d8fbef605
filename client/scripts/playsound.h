#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class SoundEffect;

// Plays the requested sound files one after another, each as many times as the repeat count
// says. A file already waiting is not queued twice. Effects are made once per file name and
// kept; one that fails to load, or whose load never ends, is dropped, so a later request tries
// the file again. A play that outlasts its file's length by the play margin, counted from the
// play or from its output's opening, is given up: its effect is replaced and the file played
// once more by the new one.
class PlaySound : public QObject
{
    Q_OBJECT

public:
    using EffectFactory = std::function<SoundEffect *(QObject *parent)>;
    using OutputCheck = std::function<bool()>;

    // How long a file may take to load before it is given up.
    static constexpr int defaultLoadWaitMs = 5000;
    // How long a play may outlast its file (all its loops) before it is given up.
    static constexpr int defaultPlayMarginMs = 1500;

    explicit PlaySound(QObject *parent = nullptr);
    ~PlaySound() override;

    // False for the names that stand for no file: empty and the table's choice "Нет".
    static bool namesFile(const QString &fileName);

    // Where effects come from and how the presence of an audio output is asked; the defaults
    // are QSoundEffect and the system's device list.
    void setEffectFactory(EffectFactory factory);
    void setOutputCheck(OutputCheck check);
    void setLoadWait(int milliseconds) { loadWatch.setInterval(milliseconds); }
    int loadWait() const { return loadWatch.interval(); }
    void setPlayMargin(int milliseconds) { playMargin = milliseconds; }
    int playMarginMs() const { return playMargin; }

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
    // The file names that have an effect now.
    QStringList loaded() const { return effects.keys(); }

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
    void loadTimedOut();
    void watchPlay();
    void playTimedOut();

    EffectFactory factory;
    OutputCheck hasOutput;
    bool busy = false;
    bool outputLost = false;
    quint8 repeat = 1;
    QString folder_;
    QStringList queue;
    SoundEffect *current = nullptr;
    QString currentName;
    // The file played again after its play was given up; it is not retried twice in a row.
    QString retried;
    QMap<QString, SoundEffect *> effects;
    // Effects dropped per file name: a new try loads under a new address.
    QHash<QString, int> failures;
    QTimer loadWatch;
    QTimer playWatch;
    int playMargin = defaultPlayMarginMs;
    int playTimerId = 0;
};
