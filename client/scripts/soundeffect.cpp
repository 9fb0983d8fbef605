/*
 * Loads a wave file and has a player on the sound thread play it, while this object keeps the
 * state its owner sees. Requests go to the player as queued calls and its reports come back late,
 * so each play carries a number, and a report whose number is no longer the current one is
 * ignored. A play asked for during loading is remembered and handed over once the samples are
 * ready.
 */
#include "client/scripts/soundeffect.h"

#include "client/scripts/sinkplayer.h"

#include <QTimer>

PcmSoundEffect::PcmSoundEffect(QObject *parent) : SoundEffect(parent), player(new SinkPlayer)
{
    // The player is made without a parent because an object with a parent can't be moved to
    // another thread.
    player->moveToThread(SinkPlayer::soundThread());
    connect(player, &SinkPlayer::ended, this, &PcmSoundEffect::playerEnded);
    connect(player, &SinkPlayer::opened, this, [this](quint64 play) {
        if (play == play_ && playing)
            emit outputOpened();
    });
}

PcmSoundEffect::~PcmSoundEffect()
{
    player->disconnect(this);
    // Ends its play and goes on its own thread, after whatever that thread is inside now.
    player->cancel(play_);
    QMetaObject::invokeMethod(player, [p = player, play = play_] { p->end(play); });
    player->deleteLater();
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
    // Two sources set in a row schedule two loads: the first reads the newer source, the second
    // finds the state settled and leaves.
    if (state != Status::Loading)
        return;
    state = WaveFile::load(source.toLocalFile(), &wave) ? Status::Ready : Status::Error;
    emit statusChanged();
    // The signal's receiver may already have called play(), which hands the samples over itself;
    // the flag prevents a second start.
    if (state == Status::Ready && playing && !handedOver)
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
    if (handedOver)
        player->cancel(play_);
    // If play 4 is restarted as 5, a late end of 4 no longer matches and can't end 5.
    ++play_;
    handedOver = false;
    const bool was = playing;
    playing = true;
    if (!was)
        emit playingChanged();
    if (state == Status::Ready)
        start();
}

void PcmSoundEffect::start()
{
    handedOver = true;
    QMetaObject::invokeMethod(player, [p = player, play = play_, format = wave.format,
                                       samples = wave.samples, count = loops] {
        p->begin(play, format, samples, count);
    });
}

void PcmSoundEffect::playerEnded(quint64 play)
{
    if (play == play_)
        finish();
}

void PcmSoundEffect::finish()
{
    if (playing) {
        playing = false;
        emit playingChanged();
    }
}

void PcmSoundEffect::stop()
{
    if (handedOver) {
        // Cancelled directly, since the queued end has to wait while the sound thread is still
        // opening a stream.
        player->cancel(play_);
        QMetaObject::invokeMethod(player, [p = player, play = play_] { p->end(play); });
    }
    ++play_;
    handedOver = false;
    finish();
}

bool audioOutputPresent()
{
    return SinkPlayer::outputPresent();
}
