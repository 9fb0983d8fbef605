#include "client/scripts/soundeffect.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

namespace {

// The most the sound server can still hold when the sink has run dry.
constexpr int drainMaxMs = 1000;
// The server's buffer: as much of the sound as it takes is written at once, so that a window
// thread kept busy for a while does not starve the sound.
constexpr int bufferMs = 1000;
// How often the rest of a longer sound is written.
constexpr int feedMs = 20;
// After its length, the time a sound is given to leave the server.
constexpr int endMarginMs = 200;

} // namespace

PcmSoundEffect::PcmSoundEffect(QObject *parent) : SoundEffect(parent)
{
    drain.setSingleShot(true);
    connect(&drain, &QTimer::timeout, this, &PcmSoundEffect::finish);
    feeder.setInterval(feedMs);
    connect(&feeder, &QTimer::timeout, this, &PcmSoundEffect::feed);
}

PcmSoundEffect::~PcmSoundEffect()
{
    release();
}

void PcmSoundEffect::setSource(const QUrl &url)
{
    stop();
    source = url;
    state = Status::Loading;
    wave = WaveFile();
    // Reported after the event loop turns, as a load of QSoundEffect is: the caller connects
    // and sets up first.
    QTimer::singleShot(0, this, &PcmSoundEffect::load);
}

void PcmSoundEffect::load()
{
    if (state != Status::Loading)
        return;
    state = WaveFile::load(source.toLocalFile(), &wave) ? Status::Ready : Status::Error;
    emit statusChanged();
    if (state == Status::Ready && playing && !sink)
        start();
    else if (state == Status::Error && playing)
        finish();
}

void PcmSoundEffect::setLoopCount(int count)
{
    loops = std::max(1, count);
}

int PcmSoundEffect::lengthMs() const
{
    return state == Status::Ready ? wave.lengthMs() : 0;
}

void PcmSoundEffect::play()
{
    if (state == Status::Error || state == Status::Null)
        return;
    // A play during a play starts the sound again, as QSoundEffect does.
    release();
    const bool was = playing;
    playing = true;
    if (!was)
        emit playingChanged();
    if (state == Status::Ready)
        start();
}

void PcmSoundEffect::start()
{
    sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), wave.format, this);
    sink->setBufferSize(wave.format.bytesForDuration(qint64(bufferMs) * 1000));
    written = 0;
    padTo = 0;
    allWritten = false;
    sounding.start();
    device = sink->start();
    // The server starts a stream only once its buffer has been filled: a shorter sound is
    // followed by silence up to the buffer's size, and the sound ends with its own length.
    padTo = sink->bufferSize();
    // Connected once started: starting reports the sink idle before anything is written.
    connect(sink, &QAudioSink::stateChanged, this, &PcmSoundEffect::sinkStateChanged);
    if (!device || sink->error() != QAudio::NoError) {
        QTimer::singleShot(0, this, [this] { sinkStateChanged(); });
        return;
    }
    feed();
    if (!allWritten)
        feeder.start();
}

qint64 PcmSoundEffect::totalBytes() const
{
    return std::max(qint64(wave.samples.size()) * loops, padTo);
}

void PcmSoundEffect::feed()
{
    if (!sink || !device)
        return;
    const qint64 total = totalBytes();
    const int frame = std::max(1, wave.format.bytesPerFrame());
    const qint64 sound = qint64(wave.samples.size()) * loops;
    while (written < total) {
        const qint64 offset = written % wave.samples.size();
        qint64 chunk = std::min({qint64(sink->bytesFree()), total - written,
                                 written < sound ? qint64(wave.samples.size()) - offset
                                                 : total - written});
        chunk -= chunk % frame;
        if (chunk <= 0)
            break;
        if (written >= sound && silence.size() < chunk) {
            // Unsigned 8-bit samples are silent at their middle.
            silence = QByteArray(chunk, wave.format.sampleFormat() == QAudioFormat::UInt8
                                            ? char(0x80) : char(0));
        }
        const char *from = written < sound ? wave.samples.constData() + offset
                                           : silence.constData();
        const qint64 done = device->write(from, chunk);
        if (done <= 0)
            break;
        written += done;
    }
    if (written >= total && !allWritten) {
        allWritten = true;
        feeder.stop();
        // The sink need not report running dry once all is written: the sound ends with its
        // length, and a little for the server to put out what it holds.
        drain.start(int(std::clamp<qint64>(lengthOfPlay() - sounding.elapsed() + endMarginMs, 0,
                                           lengthOfPlay() + endMarginMs)));
    }
}

qint64 PcmSoundEffect::lengthOfPlay() const
{
    return qint64(wave.lengthMs()) * loops;
}

void PcmSoundEffect::sinkStateChanged()
{
    if (!sink)
        return;
    const bool failed = !device
                        || (sink->error() != QAudio::NoError
                            && sink->error() != QAudio::UnderrunError);
    if (failed) {
        drain.start(0);
    } else if (allWritten && sink->state() == QAudio::IdleState) {
        // The server has played what it was given; what its device still holds is short.
        drain.start(int(std::clamp<qint64>(lengthOfPlay() - sounding.elapsed() + 30, 0,
                                           drainMaxMs)));
    }
}

void PcmSoundEffect::finish()
{
    release();
    if (playing) {
        playing = false;
        emit playingChanged();
    }
}

void PcmSoundEffect::stop()
{
    finish();
}

void PcmSoundEffect::release()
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

bool audioOutputPresent()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}
