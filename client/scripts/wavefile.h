#pragma once

#include <QAudioFormat>
#include <QByteArray>

// The samples of a wave file as an audio sink takes them: PCM of 8, 16, 24 or 32 bits and
// 32-bit float, plain or in the extensible header; 24-bit samples are widened to 32 bits.
struct WaveFile
{
    QAudioFormat format;
    QByteArray samples;

    // Largest file read: far beyond any alarm sound, and what a sink can hold in memory.
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;

    // False for anything else, a header that lies about its sizes or a file without samples.
    static bool decode(const QByteArray &file, WaveFile *wave);
    static bool load(const QString &path, WaveFile *wave);

    // One pass through the samples, in milliseconds.
    int lengthMs() const;
};
