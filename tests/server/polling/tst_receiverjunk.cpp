// The Orion Pro receiver under junk: a large chunk of bytes that never forms a frame is taken
// in time proportional to its length, and the receiver finds exactly the frames that the plain
// reading of its rules finds (un-stuff all of the raw buffer again after every dropped byte).

#include "server/polling/orionproframe.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

namespace {

// What the handler saw of one frame.
struct Seen
{
    QByteArray frame;
    bool dataValid = false;

    bool operator==(const Seen &) const = default;
};

// The receiver's rules read literally: frameBuffer is un-stuffed from the whole raw buffer
// whenever bytes arrive or one is dropped.
class ReferenceReceiver
{
public:
    QList<Seen> seen;

    void feed(const QByteArray &chunk)
    {
        raw += chunk;
        frame = frameUnescape(raw);
        if (!headerFound) {
            for (;;) {
                if (frame.size() < 4)
                    return;
                if (quint8(raw.at(0)) == orionpro::startByte) {
                    drop();
                    continue;
                }
                if (!zero(0, 3) && crc8(frame.constData(), 3) == quint8(frame[3])) {
                    headerFound = true;
                    if ((quint8(frame[2]) & 0x7F) != orionpro::TypeData) {
                        seen.append({frame, false});
                        return;
                    }
                    dataExpected = true;
                    break;
                }
                drop();
            }
        }
        if (!dataExpected || frame.size() < 5)
            return;
        const qsizetype n = quint8(frame[4]);
        if (frame.size() < n + 7)
            return;
        const quint16 sent = quint16(quint8(frame[n + 5]) | (quint8(frame[n + 6]) << 8));
        if (!zero(4, n + 6) && crc16(frame.constData() + 4, n + 1) == sent) {
            seen.append({frame, true});
            return;
        }
        headerFound = false;
        dataExpected = false;
        drop();
    }

private:
    void drop()
    {
        raw.remove(0, 1);
        frame = frameUnescape(raw);
    }
    bool zero(qsizetype from, qsizetype to) const
    {
        for (qsizetype i = from; i <= to; ++i) {
            if (frame[i] != 0)
                return false;
        }
        return true;
    }

    QByteArray raw;
    QByteArray frame;
    bool headerFound = false;
    bool dataExpected = false;
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Bytes that make the stuffing and the header search work hard: escapes, start bytes, the
// escaped codes, zeros and pieces of real frames.
QByteArray randomStream(QRandomGenerator &random)
{
    static const QList<QByteArray> pieces = {
        frameEscape(OrionProFrame::header(1, 0, 2)),
        frameEscape(OrionProFrame::header(1, 0x41, 4), hex("04 01 18 01 00 00")),
        frameEscape(OrionProFrame::header(0xFE, 0xFF, 0x84), QByteArray(3, char(0xFE))),
        hex("fe"),
        hex("ff"),
        hex("fe 01"),
        hex("fe 02"),
        hex("fe fe"),
        hex("00"),
        hex("01"),
        hex("02"),
        hex("04"),
        hex("84"),
    };
    QByteArray out;
    const int parts = random.bounded(1, 40);
    for (int i = 0; i < parts; ++i) {
        if (random.bounded(3) == 0)
            out.append(char(random.bounded(256)));
        else
            out.append(pieces.at(random.bounded(int(pieces.size()))));
    }
    return out;
}

} // namespace

class tst_ReceiverJunk : public QObject
{
    Q_OBJECT

private slots:
    void takesLargeJunkChunkInLinearTime_data();
    void takesLargeJunkChunkInLinearTime();
    void findsTheFramesThatThePlainRulesFind();
};

void tst_ReceiverJunk::takesLargeJunkChunkInLinearTime_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::newRow("zeros") << hex("00");
    QTest::newRow("one byte value") << hex("01");
    QTest::newRow("escaped bytes") << hex("fe 02");
    QTest::newRow("escapes only") << hex("fe");
    QTest::newRow("start bytes") << hex("ff 00");
}

void tst_ReceiverJunk::takesLargeJunkChunkInLinearTime()
{
    QFETCH(QByteArray, unit);
    // One UDP datagram can carry this much; un-stuffing the rest again after every dropped
    // byte took about 16 s for it.
    QByteArray junk;
    while (junk.size() < 65536)
        junk += unit;
    const QByteArray answer = frameEscape(OrionProFrame::header(3, 0, orionpro::TypeNothingNew));

    OrionProReceiver receiver;
    int frames = 0;
    receiver.setFrameHandler([&] {
        ++frames;
        QCOMPARE(receiver.header(), OrionProFrame::header(3, 0, orionpro::TypeNothingNew));
    });
    QElapsedTimer clock;
    clock.start();
    receiver.feed(junk + answer);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(frames, 1);
}

void tst_ReceiverJunk::findsTheFramesThatThePlainRulesFind()
{
    QRandomGenerator random(20241217);
    for (int round = 0; round < 3000; ++round) {
        const QByteArray stream = randomStream(random);
        OrionProReceiver receiver;
        QList<Seen> seen;
        receiver.setFrameHandler([&] {
            seen.append({receiver.frameBuffer, receiver.dataValid});
            QCOMPARE(receiver.frameBuffer, frameUnescape(receiver.rawBuffer));
        });
        ReferenceReceiver reference;
        // The same reads for both, of random lengths.
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype length = random.bounded(1, 64);
            const QByteArray chunk = stream.mid(at, length);
            receiver.feed(chunk);
            reference.feed(chunk);
            at += length;
        }
        QVERIFY2(seen == reference.seen, stream.toHex(' ').constData());
        QCOMPARE(receiver.frameBuffer, frameUnescape(receiver.rawBuffer));
    }
}

QTEST_GUILESS_MAIN(tst_ReceiverJunk)
#include "tst_receiverjunk.moc"
