/*
 * Turns the bytes of a RIFF/WAVE file into an audio format and a block of samples. decode walks
 * the chunks from offset 12, remembers the fields of "fmt " and finishes at the first "data"
 * chunk, which therefore has to come after it; other chunks are skipped. The result is written
 * only once all checks have passed, so a failed call leaves the caller's WaveFile as it was. load
 * adds the file reading and the size limit.
 */
#include "client/scripts/wavefile.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr quint16 formatPcm = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;

quint16 u16At(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 u32At(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

} // namespace

bool WaveFile::decode(const QByteArray &file, WaveFile *wave)
{
    // The RIFF size field at offset 4 is not consulted; all bounds come from the real length of
    // the data.
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return false;
    quint16 tag = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
    quint16 blockAlign = 0;
    bool haveFormat = false;
    qsizetype at = 12;
    while (file.size() - at >= 8) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = u32At(file, at + 4);
        at += 8;
        // A data chunk may claim more than the file holds (a recorder that never closed its
        // file); any other chunk must fit.
        const qsizetype left = file.size() - at;
        if (id == "fmt ") {
            if (size < 16 || size > quint32(left))
                return false;
            tag = u16At(file, at);
            channels = u16At(file, at + 2);
            rate = u32At(file, at + 4);
            blockAlign = u16At(file, at + 12);
            bits = u16At(file, at + 14);
            // An extensible header keeps the actual format tag in the first two bytes of its
            // sub-format GUID, 24 bytes into a chunk of at least 40.
            if (tag == formatExtensible) {
                if (size < 40)
                    return false;
                tag = u16At(file, at + 24);
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return false;
            // A chunk that claims 1000 bytes where 600 are left counts as 600.
            const qsizetype bytes = std::min<qsizetype>(size, left);
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
                return false;
            const int width = bits / 8;
            // A frame must be packed without gaps: two channels of 16 bits need a blockAlign of 4.
            // Zero bits with a zero blockAlign pass here but match no sample format below, so the
            // division by blockAlign never meets zero.
            if (bits % 8 != 0 || blockAlign != channels * width)
                return false;
            QAudioFormat format;
            format.setChannelCount(channels);
            format.setSampleRate(int(rate));
            if (tag == formatFloat && bits == 32)
                format.setSampleFormat(QAudioFormat::Float);
            else if (tag != formatPcm)
                return false;
            else if (bits == 8)
                format.setSampleFormat(QAudioFormat::UInt8);
            else if (bits == 16)
                format.setSampleFormat(QAudioFormat::Int16);
            else if (bits == 24 || bits == 32)
                format.setSampleFormat(QAudioFormat::Int32);
            else
                return false;
            // Only whole frames count: 10 bytes of 4-byte frames give 2, and the last 2 bytes are
            // dropped.
            const qsizetype frames = bytes / blockAlign;
            if (frames == 0)
                return false;
            QByteArray samples;
            if (bits == 24) {
                const qsizetype count = frames * channels;
                samples.resize(count * 4);
                const auto *in = reinterpret_cast<const uchar *>(file.constData() + at);
                char *out = samples.data();
                for (qsizetype i = 0; i < count; ++i, in += 3, out += 4) {
                    // The three bytes become the upper three of four, which puts the sign in the
                    // top bit and keeps the loudness: the lowest 24-bit sample, bytes 00 00 80,
                    // becomes 0x80000000, the lowest 32-bit one.
                    const quint32 value = quint32(in[0]) << 8 | quint32(in[1]) << 16
                                          | quint32(in[2]) << 24;
                    qToLittleEndian<quint32>(value, out);
                }
            } else {
                samples = file.mid(at, frames * blockAlign);
            }
            wave->format = format;
            wave->samples = samples;
            return true;
        }
        // Chunks are padded to an even size.
        const qint64 skip = qint64(size) + (size & 1);
        // A size of 5 skips 6 bytes. Counting in 64 bits keeps a size of 0xFFFFFFFF from wrapping
        // to 0, and this check keeps the position within the file.
        if (skip > left)
            return false;
        at += skip;
    }
    return false;
}

bool WaveFile::load(const QString &path, WaveFile *wave)
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never brought into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return false;
    return decode(file.readAll(), wave);
}

int WaveFile::lengthMs() const
{
    // A WaveFile that was never filled has an invalid format with no frame size, and its length is
    // 0.
    const int frameBytes = format.bytesPerFrame();
    if (frameBytes <= 0 || format.sampleRate() <= 0)
        return 0;
    // 88200 bytes of 16-bit mono are 44100 frames, at 44100 Hz 1000 ms. The product needs 64 bits:
    // in 32 it would overflow past 2147483 frames, about 48 seconds at that rate.
    return int(qint64(samples.size() / frameBytes) * 1000 / format.sampleRate());
}
