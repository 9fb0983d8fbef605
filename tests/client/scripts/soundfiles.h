/*
 * Builds a whole wave file in memory, a 44-byte header and then the samples, and writes it in one
 * go, so that tests have tones of known length and pitch.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace soundtest {

// A mono 16-bit PCM wave file of a sine tone.
inline bool writeWav(const QString &path, int milliseconds, int hertz = 440, int rate = 22050)
{
    // Whole samples only: 50 ms at 22050 Hz gives 1102 samples, so 2204 bytes of data.
    const int samples = rate * milliseconds / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto value = qint16(8000 * std::sin(2 * M_PI * hertz * i / rate));
        qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
    }
    QByteArray wav;
    auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian<quint32>(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian<quint16>(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // Counts all that follows this field: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // data chunk's header, then the samples.
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    wav.append(pcm);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

} // namespace soundtest
