/*
 * Checks how CanalFrame turns a canal number and payload into bytes and cuts them out of a stream
 * again. A frame is the marker bf fa, a 4-byte length with its low byte first, the canal byte and
 * the payload; the length counts the canal byte too. The reader takes frames from the front of a
 * buffer that the caller keeps filling, and its result tells the caller whether to go on, wait or
 * stop.
 */
#include "server/requests/canalframe.h"

#include <QtTest>

// Cutting the canal link's byte stream into frames.
class TestCanalFrame : public QObject
{
    Q_OBJECT

private slots:
    void encodesHeaderCanalAndPayload_data();
    void encodesHeaderCanalAndPayload();
    void cutsFramesFromAStream_data();
    void cutsFramesFromAStream();
    void waitsForAHugeLengthWithoutAllocating();
};

namespace {

// The spaces let the rows show marker, length, canal and payload as separate groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

void TestCanalFrame::encodesHeaderCanalAndPayload_data()
{
    QTest::addColumn<int>("canal");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("bytes");

    // Length 3 is one canal byte plus the two bytes of "ab".
    QTest::newRow("canal 3") << 3 << QByteArray("ab") << hex("bffa 03000000 03 6162");
    QTest::newRow("empty payload") << 1 << QByteArray() << hex("bffa 01000000 01");
    // 1 + 300 = 301 = 0x012d, written as 2d 01 00 00, so a wrong byte order would show.
    QTest::newRow("canal 255, 300 bytes")
        << 255 << QByteArray(300, 'x') << hex("bffa 2d010000 ff") + QByteArray(300, 'x');
}

void TestCanalFrame::encodesHeaderCanalAndPayload()
{
    QFETCH(int, canal);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CanalFrame(quint8(canal), payload).toBytes(), bytes);
}

void TestCanalFrame::cutsFramesFromAStream_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    // Each result: "c<canal>:<payload>", "skip", "bad" or "malformed".
    QTest::addColumn<QStringList>("results");
    // Bytes that must remain in the buffer once all chunks are handled.
    QTest::addColumn<int>("left");

    const QByteArray a = CanalFrame::encode(3, "one");
    const QByteArray b = CanalFrame::encode(1, "two");
    QTest::newRow("two frames in one read")
        << QList<QByteArray>{a + b} << QStringList{"c3:one", "c1:two"} << 0;
    // The first cut falls inside the length, the second right after the canal byte, so header and
    // payload are both seen incomplete.
    QTest::newRow("frame split across reads")
        << QList<QByteArray>{a.left(4), a.mid(4, 3), a.mid(7)} << QStringList{"c3:one"} << 0;
    QTest::newRow("length 1: empty payload")
        << QList<QByteArray>{CanalFrame::encode(3, {})} << QStringList{"c3:"} << 0;
    // Only the six bytes of marker and length are dropped; reading goes on at the next marker.
    QTest::newRow("negative length skips the header")
        << QList<QByteArray>{hex("bffa ffffffff") + a} << QStringList{"skip", "c3:one"} << 0;
    // A length of 0 has no room for the canal byte. The six bytes are consumed, and the next frame
    // is still found.
    QTest::newRow("length 0 is malformed")
        << QList<QByteArray>{hex("bffa 00000000") + b} << QStringList{"malformed", "c1:two"} << 0;
    // The 7 bytes from the wrong marker on stay in the buffer.
    QTest::newRow("wrong marker stops the stream")
        << QList<QByteArray>{a + hex("bffb 01000000 03")} << QStringList{"c3:one", "bad"} << 7;
    // The second frame has 7 + 3 = 10 bytes; the 8 that arrived wait for the rest.
    QTest::newRow("incomplete tail stays")
        << QList<QByteArray>{a + b.left(8)} << QStringList{"c3:one"} << 8;
}

void TestCanalFrame::cutsFramesFromAStream()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, results);
    QFETCH(int, left);

    QByteArray buffer;
    QStringList seen;
    bool stopped = false;
    for (const QByteArray &chunk : chunks) {
        buffer += chunk;
        // One chunk may finish several frames, so reading repeats until Incomplete. After a bad
        // marker it must end, because the same bytes stay in front and would give the same result
        // forever.
        while (!stopped) {
            CanalFrame frame;
            const CanalFrame::Take take = CanalFrame::takeFrame(buffer, &frame);
            if (take == CanalFrame::Take::Incomplete)
                break;
            if (take == CanalFrame::Take::Complete)
                seen << QStringLiteral("c%1:%2")
                            .arg(frame.canal)
                            .arg(QString::fromLatin1(frame.payload));
            else if (take == CanalFrame::Take::Skipped)
                seen << "skip";
            else if (take == CanalFrame::Take::Malformed)
                seen << "malformed";
            else {
                seen << "bad";
                stopped = true;
            }
        }
    }
    QCOMPARE(seen, results);
    QCOMPARE(buffer.size(), left);
}

// The length is 0x7fffffff, but only 2 + 4 + 1 + 100 = 107 bytes are present. The reader must wait
// without reserving room for the announced size and leave the buffer and the frame as they were.
void TestCanalFrame::waitsForAHugeLengthWithoutAllocating()
{
    QByteArray buffer = hex("bffa ffffff7f 03") + QByteArray(100, 'x');
    const qsizetype before = buffer.capacity();
    CanalFrame frame;
    QCOMPARE(CanalFrame::takeFrame(buffer, &frame), CanalFrame::Take::Incomplete);
    QCOMPARE(buffer.size(), 107);
    QVERIFY(buffer.capacity() <= before);
    QVERIFY(frame.payload.isEmpty());
}

QTEST_GUILESS_MAIN(TestCanalFrame)
#include "tst_canalframe.moc"
