#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>

class QAudioSink;
class QIODevice;
class QThread;

// Writes one play of decoded samples into an audio sink of its own, on the sound thread: a
// sound server that is slow to open a stream (seconds, on a loaded machine) holds that thread,
// never the window's. The play ends once the sink has played the whole sound (its processed
// time), however late its stream opened.
class SinkPlayer : public QObject
{
    Q_OBJECT

public:
    // The thread every player lives in, started with the first one; it ends with the
    // application object.
    static QThread *soundThread();
    // Whether the system offers an audio output, as the sound thread last saw it: asking the
    // device list first connects to the sound server, which may take seconds. The first
    // answer is waited for a moment at most; until it comes an output counts as present (a
    // play without one ends at once).
    static bool outputPresent();

    explicit SinkPlayer(QObject *parent = nullptr);
    ~SinkPlayer() override;

    // On the player's thread, through a queued call. A play during a play starts it again.
    void begin(quint64 play, const QAudioFormat &format, const QByteArray &samples, int loops);
    void end(quint64 play);
    // From any thread: plays up to this one are over. A stream still opening for one of them
    // sounds nothing once it opens.
    void cancel(quint64 play);

signals:
    // The sink has taken the play: its stream is open and the sound is on its way.
    void opened(quint64 play);
    // The play is over: heard whole, or the sink failed.
    void ended(quint64 play);

private:
    void feed();
    void sinkStateChanged();
    void finish();
    void release();

    quint64 current = 0;
    std::atomic<quint64> cancelled{0};
    QAudioFormat format;
    QByteArray samples;
    qint64 sound = 0; // bytes of the sound itself, all loops
    qint64 soundUs = 0;
    QAudioSink *sink = nullptr;
    QIODevice *device = nullptr;
    qint64 written = 0;
    qint64 padTo = 0;
    QByteArray silence;
    bool allWritten = false;
    QTimer feeder;
    QTimer drain;
};
