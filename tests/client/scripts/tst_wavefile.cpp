/*
 * Builds small WAVE files in memory and checks what WaveFile::decode() makes of them. fmt() fills
 * a format body, chunk() puts an id and a length before a body, and riff() wraps the chunks, all
 * with little-endian numbers. Each data row pairs such a file with the expected format, channels
 * and samples, or with a refusal. The test also decodes each shorter prefix of the file, so a row
 * covers its truncated forms too.
 */
#include "client/scripts/wavefile.h"

#include <QtEndian>
#include <QtTest>

namespace {

QByteArray u16(quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    return QByteArray(b, 2);
}

QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    return QByteArray(b, 4);
}

// A claimed size of 0 or more is written in place of the real one, so a row can make the header
// disagree with the body.
QByteArray chunk(const QByteArray &id, const QByteArray &body, qint64 claimed = -1)
{
    QByteArray out = id + u32(quint32(claimed < 0 ? body.size() : claimed)) + body;
    // RIFF chunks start at even offsets, so an odd body is followed by a zero byte that its size
    // leaves out: "abc" has size 3 and takes 4 bytes.
    if (body.size() % 2 && claimed < 0)
        out += '\0';
    return out;
}

QByteArray fmt(quint16 tag, quint16 channels, quint32 rate, quint16 bits, quint16 align = 0)
{
    // Zero means the block size is derived: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes. Rows
    // that need another value pass it.
    if (align == 0)
        align = quint16(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}

QByteArray riff(const QByteArray &chunks)
{
    // The RIFF size counts the four letters "WAVE" as well as the chunks.
    return "RIFF" + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

} // namespace

class TestWaveFile : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
};

// Files from outside: what decodes gives samples a sink takes, the rest is refused, and no
// header sends a read past the file.
void TestWaveFile::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("samples");

    const QByteArray pcm16 = u16(1000) + u16(quint16(-1000)) + u16(0) + u16(7);
    const int none = QAudioFormat::Unknown;
    QTest::newRow("16-bit mono") << riff(chunk("fmt ", fmt(1, 1, 22050, 16)) + chunk("data", pcm16))
                                 << true << int(QAudioFormat::Int16) << 1 << pcm16;
    QTest::newRow("8-bit stereo") << riff(chunk("fmt ", fmt(1, 2, 8000, 8)) + chunk("data", "\x80\x81\x7f\x80"))
                                  << true << int(QAudioFormat::UInt8) << 2 << QByteArray("\x80\x81\x7f\x80");
    // Each three-byte sample gains a zero low byte: 01 02 03 becomes 00 01 02 03, which keeps sign
    // and proportion. The explicit length 8 is needed because the expected bytes contain zeros.
    QTest::newRow("24-bit widened to 32") << riff(chunk("fmt ", fmt(1, 1, 48000, 24)) + chunk("data", QByteArray("\x01\x02\x03\xff\xff\xff", 6)))
                                          << true << int(QAudioFormat::Int32) << 1
                                          << QByteArray("\x00\x01\x02\x03\x00\xff\xff\xff", 8);
    QTest::newRow("32-bit float") << riff(chunk("fmt ", fmt(3, 1, 44100, 32)) + chunk("data", u32(0x3f800000)))
                                  << true << int(QAudioFormat::Float) << 1 << u32(0x3f800000);
    // With tag 0xFFFE the real tag opens the 16-byte subformat. The extension is 22 bytes: 2 for
    // valid bits, 4 for the channel mask, then u16(1) and 14 more.
    QTest::newRow("extensible PCM") << riff(chunk("fmt ", fmt(0xFFFE, 1, 22050, 16) + u16(22) + u16(16) + u32(4) + u16(1) + QByteArray(14, '\0')) + chunk("data", pcm16))
                                    << true << int(QAudioFormat::Int16) << 1 << pcm16;
    QTest::newRow("odd chunk before the data is padded") << riff(chunk("fmt ", fmt(1, 1, 22050, 16)) + chunk("LIST", "abc") + chunk("data", pcm16))
                                                         << true << int(QAudioFormat::Int16) << 1 << pcm16;
    // The chunk claims 1000000 bytes but holds 9. The decoder takes what is there and drops the
    // odd byte, leaving 8 bytes or four frames.
    QTest::newRow("data longer than the file: whole frames kept") << riff(chunk("fmt ", fmt(1, 1, 22050, 16)) + chunk("data", pcm16 + "\x01", 1000000))
                                                                  << true << int(QAudioFormat::Int16) << 1 << pcm16;

    QTest::newRow("empty") << QByteArray() << false << none << 0 << QByteArray();
    QTest::newRow("600 bytes of text") << QByteArray(600, 'x') << false << none << 0 << QByteArray();
    QTest::newRow("header only") << riff(QByteArray()) << false << none << 0 << QByteArray();
    QTest::newRow("data before fmt") << riff(chunk("data", pcm16) + chunk("fmt ", fmt(1, 1, 22050, 16)))
                                     << false << none << 0 << QByteArray();
    QTest::newRow("fmt too short") << riff(chunk("fmt ", fmt(1, 1, 22050, 16).left(12)) + chunk("data", pcm16))
                                   << false << none << 0 << QByteArray();
    QTest::newRow("fmt larger than the file") << riff(chunk("fmt ", fmt(1, 1, 22050, 16), 0x7fffffff))
                                              << false << none << 0 << QByteArray();
    // The claim is passed as a qint64, so it stays positive and is not taken for the "use the real
    // size" default.
    QTest::newRow("chunk larger than the file") << riff(chunk("fmt ", fmt(1, 1, 22050, 16)) + chunk("LIST", "ab", 0xfffffff0u) + chunk("data", pcm16))
                                                << false << none << 0 << QByteArray();
    // The block size is given because zero channels would derive a block of 0, and the row is
    // meant to differ in the channel count alone.
    QTest::newRow("no channels") << riff(chunk("fmt ", fmt(1, 0, 22050, 16, 2)) + chunk("data", pcm16))
                                 << false << none << 0 << QByteArray();
    QTest::newRow("ADPCM") << riff(chunk("fmt ", fmt(2, 1, 22050, 4, 256)) + chunk("data", pcm16))
                           << false << none << 0 << QByteArray();
    // Two 16-bit channels make a frame of 4 bytes while the header says 2; the decoder must not
    // choose between them.
    QTest::newRow("block size not the frame") << riff(chunk("fmt ", fmt(1, 2, 22050, 16, 2)) + chunk("data", pcm16))
                                              << false << none << 0 << QByteArray();
    // Two bytes are less than one 4-byte frame, so nothing playable is left and the file is
    // refused.
    QTest::newRow("no whole frame") << riff(chunk("fmt ", fmt(1, 2, 22050, 16)) + chunk("data", "\x01\x02"))
                                    << false << none << 0 << QByteArray();
    QTest::newRow("sample rate 0") << riff(chunk("fmt ", fmt(1, 1, 0, 16)) + chunk("data", pcm16))
                                   << false << none << 0 << QByteArray();
}

void TestWaveFile::decodes()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(int, sampleFormat);
    QFETCH(int, channels);
    QFETCH(QByteArray, samples);

    WaveFile wave;
    QCOMPARE(WaveFile::decode(file, &wave), ok);
    // Every cut of the file is refused or decodes to whole frames, never more than it holds.
    for (qsizetype cut = 0; cut < file.size(); ++cut) {
        WaveFile part;
        if (WaveFile::decode(file.left(cut), &part))
            QVERIFY(part.samples.size() % part.format.bytesPerFrame() == 0);
    }
    // A refused file has only placeholders in the remaining columns, and its format has no frame
    // size to divide by.
    if (!ok)
        return;
    QCOMPARE(int(wave.format.sampleFormat()), sampleFormat);
    QCOMPARE(wave.format.channelCount(), channels);
    QCOMPARE(wave.samples, samples);
    // Frames are multiplied by 1000 before the division, in 64 bits. Four mono 16-bit frames at
    // 22050 Hz give 4000 / 22050, which rounds down to 0 ms.
    QCOMPARE(wave.lengthMs(),
             int(qint64(samples.size() / wave.format.bytesPerFrame()) * 1000 / wave.format.sampleRate()));
}

QTEST_MAIN(TestWaveFile)
#include "tst_wavefile.moc"
