#include "client/scripts/sinkplayer.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <climits>

namespace {

// The server's buffer: as much of the sound as it takes is written at once, so that a thread
// kept busy for a while does not starve the sound.
constexpr int bufferMs = 1000;
// How often the rest of a longer sound is written and the sink's progress looked at.
constexpr int feedMs = 20;
// After the sink has run dry, what its device may still hold.
constexpr int drainMs = 30;
// How long the end waits for a sound thread held by a stalled server.
constexpr int threadStopMs = 2000;

QThread *soundThreadObject = nullptr;

void stopSoundThread()
{
    if (!soundThreadObject)
        return;
    soundThreadObject->quit();
    // A thread still inside a stream's opening is left to the process's end.
    if (soundThreadObject->wait(threadStopMs))
        delete soundThreadObject;
    soundThreadObject = nullptr;
}

} // namespace

QThread *SinkPlayer::soundThread()
{
    if (!soundThreadObject) {
        soundThreadObject = new QThread;
        soundThreadObject->setObjectName(QStringLiteral("sound"));
        soundThreadObject->start();
        qAddPostRoutine(stopSoundThread);
    }
    return soundThreadObject;
}

SinkPlayer::SinkPlayer(QObject *parent) : QObject(parent), feeder(this), drain(this)
{
    feeder.setInterval(feedMs);
    connect(&feeder, &QTimer::timeout, this, &SinkPlayer::feed);
    drain.setSingleShot(true);
    connect(&drain, &QTimer::timeout, this, &SinkPlayer::finish);
}

SinkPlayer::~SinkPlayer()
{
    release();
}

void SinkPlayer::begin(quint64 play, const QAudioDevice &output, const QAudioFormat &how,
                       const QByteArray &pcm, int loops)
{
    release();
    current = play;
    format = how;
    samples = pcm;
    sound = qint64(samples.size()) * std::max(1, loops);
    soundUs = format.durationForBytes(qint32(std::min<qint64>(sound, INT_MAX)));
    written = 0;
    padTo = 0;
    allWritten = false;
    if (samples.isEmpty()) {
        finish();
        return;
    }
    sink = new QAudioSink(output, format, this);
    sink->setBufferSize(format.bytesForDuration(qint64(bufferMs) * 1000));
    // Waits until the server has opened the stream: seconds when it is starved.
    device = sink->start();
    // The server starts a stream only once its buffer has been filled: a shorter sound is
    // followed by silence up to the buffer's size.
    padTo = sink->bufferSize();
    // Connected once started: starting reports the sink idle before anything is written.
    connect(sink, &QAudioSink::stateChanged, this, &SinkPlayer::sinkStateChanged);
    if (!device || sink->error() != QAudio::NoError) {
        finish();
        return;
    }
    emit opened(play);
    feed();
    feeder.start();
}

void SinkPlayer::end(quint64 play)
{
    if (play == current)
        release();
}

void SinkPlayer::feed()
{
    if (!sink || !device)
        return;
    const qint64 total = std::max(sound, padTo);
    const int frame = std::max(1, format.bytesPerFrame());
    while (written < total) {
        const qint64 offset = written % samples.size();
        qint64 chunk = std::min({qint64(sink->bytesFree()), total - written,
                                 written < sound ? qint64(samples.size()) - offset
                                                 : total - written});
        chunk -= chunk % frame;
        if (chunk <= 0)
            break;
        if (written >= sound && silence.size() < chunk) {
            // Unsigned 8-bit samples are silent at their middle.
            silence = QByteArray(chunk, format.sampleFormat() == QAudioFormat::UInt8
                                            ? char(0x80) : char(0));
        }
        const char *from = written < sound ? samples.constData() + offset : silence.constData();
        const qint64 done = device->write(from, chunk);
        if (done <= 0)
            break;
        written += done;
    }
    allWritten = written >= total;
    // What the sink has played, not the time since the play was asked for: a stream the server
    // opened or started late still ends whole.
    if (written >= sound && sink->processedUSecs() >= soundUs && !drain.isActive())
        drain.start(drainMs);
}

void SinkPlayer::sinkStateChanged()
{
    if (!sink)
        return;
    const bool failed = !device
                        || (sink->error() != QAudio::NoError
                            && sink->error() != QAudio::UnderrunError);
    if (failed) {
        drain.start(0);
    } else if (allWritten && sink->state() == QAudio::IdleState && !drain.isActive()) {
        // Run dry with the silence after the sound: the server has played it all.
        drain.start(drainMs);
    }
}

void SinkPlayer::finish()
{
    release();
    emit ended(current);
}

void SinkPlayer::release()
{
    drain.stop();
    feeder.stop();
    if (!sink)
        return;
    QAudioSink *old = sink;
    sink = nullptr;
    device = nullptr;
    old->disconnect(this);
    old->stop();
    // Not from inside the sink's own signal.
    old->deleteLater();
}
