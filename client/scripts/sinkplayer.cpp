#include "client/scripts/sinkplayer.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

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
// Lives in the sound thread: what the thread is asked to do runs in its context.
QObject *soundContext = nullptr;

// The device list as the sound thread last saw it: -1 before its first look, else 0 or 1.
std::atomic<int> outputs{-1};
std::atomic<bool> asking{false};
std::mutex outputsMutex;
std::condition_variable outputsSeen;
// How long the window waits for the first look.
constexpr int firstLookMs = 50;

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
        soundContext = new QObject;
        soundContext->moveToThread(soundThreadObject);
        QObject::connect(soundThreadObject, &QThread::finished, soundContext,
                         &QObject::deleteLater);
        soundThreadObject->start();
        qAddPostRoutine(stopSoundThread);
    }
    return soundThreadObject;
}

bool SinkPlayer::outputPresent()
{
    if (!asking.exchange(true)) {
        soundThread();
        QMetaObject::invokeMethod(soundContext, [] {
            const int present = QMediaDevices::audioOutputs().isEmpty() ? 0 : 1;
            {
                std::lock_guard lock(outputsMutex);
                outputs = present;
            }
            outputsSeen.notify_all();
            asking = false;
        });
    }
    if (outputs < 0) {
        std::unique_lock lock(outputsMutex);
        outputsSeen.wait_for(lock, std::chrono::milliseconds(firstLookMs),
                             [] { return outputs >= 0; });
    }
    return outputs != 0;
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

void SinkPlayer::begin(quint64 play, const QAudioFormat &how, const QByteArray &pcm, int loops)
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
    sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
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
    // Stopped or replaced while the server took its time: not even a click of it.
    if (play <= cancelled) {
        release();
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

void SinkPlayer::cancel(quint64 play)
{
    quint64 seen = cancelled;
    while (seen < play && !cancelled.compare_exchange_weak(seen, play)) {
    }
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
