/*
 * Checks request building, the frame check and the search for an awaited answer, all on one
 * layout: address, length L, the remaining bytes and a CRC-8, where L counts the bytes before the
 * CRC. makeOrionFrame output is compared with fixed bytes and then used as input for
 * checkOrionFrame. extractOrionAnswer is tried on whole buffers and on a stream arriving byte by
 * byte. Both functions may change the buffer they are given, so the tests check what is left in it
 * as well as the result.
 */
#include "server/polling/oriondevframe.h"
#include "server/polling/orionproframe.h"

#include <QtTest>

// Frames to and from the С2000-2 controllers: building requests, checking a frame and cutting
// the awaited answer out of the bytes received.
class TestOrionDevFrame : public QObject
{
    Q_OBJECT

private slots:
    void buildsRequestsByteForByte_data();
    void buildsRequestsByteForByte();
    void checksFrameCompletenessAndCrc_data();
    void checksFrameCompletenessAndCrc();
    void extractsAwaitedAnswer_data();
    void extractsAwaitedAnswer();
    void answerCompletesAcrossChunks();
    void junkAtTheHeadBlocksUntilTimeOut();
};

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A frame with a correct CRC from its bytes before the CRC.
QByteArray framed(const QByteArray &body)
{
    // L is not worked out here: the caller puts it in the second byte, and it must equal the size
    // of body.
    return body + char(crc8(body));
}

} // namespace

void TestOrionDevFrame::buildsRequestsByteForByte_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    // Address, length, the zero byte and three request bytes make six, so L is 06 and the frame is
    // seven bytes with its CRC.
    QTest::newRow("search request to 127")
        << makeOrionFrame(127, 0x0D, 0x00, 0x00) << hex("7F 06 00 0D 00 00 30");
    QTest::newRow("record 1 of controller 5")
        << makeOrionFrame(5, 0x1D, 0x00, 0x01, 0x00) << hex("05 07 00 1D 00 01 00 2D");
    // Seven bytes after the three leading ones give L = 10. Only those leading bytes are compared
    // here; the CRC of the same frame is covered by the check rows further down.
    QTest::newRow("clock: L = 10")
        << makeOrionFrame(9, hex("29 0c 1e 05 11 0c 1a")).left(3) << hex("09 0a 00");
    QTest::newRow("record write: L = 23")
        << makeOrionFrame(9, hex("25 0c 02 00") + QByteArray(16, char(0xAB))).left(3)
        << hex("09 17 00");
}

void TestOrionDevFrame::buildsRequestsByteForByte()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestOrionDevFrame::checksFrameCompletenessAndCrc_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("passes");
    // The buffer as the check leaves it, on failure as well as on success.
    QTest::addColumn<QByteArray>("after");

    const QByteArray search = hex("7F 06 00 0D 00 00 30");
    const QByteArray clock = makeOrionFrame(9, hex("29 0c 1e 05 11 0c 1a"));
    const QByteArray write = makeOrionFrame(9, hex("25 0c 02 00") + QByteArray(16, char(0xAB)));
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("two bytes") << hex("7F 06") << false << hex("7F 06");
    // L is 6, so six bytes are everything but the CRC; the check needs L + 1 bytes and leaves a
    // shorter buffer alone.
    QTest::newRow("exactly L bytes waits") << search.left(6) << false << search.left(6);
    QTest::newRow("one more passes") << search << true << search;
    QTest::newRow("longer passes, cut to L + 1") << search + hex("05 07 00") << true << search;
    QTest::newRow("bad CRC") << hex("7F 06 00 0D 00 00 31") << false << hex("7F 06 00 0D 00 00 31");
    // The buffer is cut to L + 1 bytes even though the CRC then fails, so the eighth byte is lost
    // to the caller.
    QTest::newRow("bad CRC with more bytes behind")
        << hex("7F 06 00 0D 00 01 30 7F") << false << hex("7F 06 00 0D 00 01 30");
    const QByteArray record = hex("05 07 00 1D 00 01 00 2D");
    QTest::newRow("record 1 request, whole CRC 0") << record << true << record;
    QTest::newRow("clock request, whole CRC 0") << clock << true << clock;
    QTest::newRow("record write, whole CRC 0") << write << true << write;
    // L = 0 makes a frame of one byte, 00, whose CRC-8 is 0, so it passes and the other two bytes
    // are cut off.
    QTest::newRow("frame of one byte at the head of three")
        << hex("00 00 07") << true << hex("00");
    // ff means 255, so 256 bytes are needed and the 203 present have to wait. Read as signed it
    // would be -1, and the buffer would seem long enough.
    QTest::newRow("length byte read unsigned") << hex("05 ff 00") + QByteArray(200, 0) << false
                                               << hex("05 ff 00") + QByteArray(200, 0);
}

void TestOrionDevFrame::checksFrameCompletenessAndCrc()
{
    QFETCH(QByteArray, buffer);
    QFETCH(bool, passes);
    QFETCH(QByteArray, after);
    QCOMPARE(checkOrionFrame(buffer), passes);
    QCOMPARE(buffer.toHex(' '), after.toHex(' '));
    // Running this CRC over a frame together with its own CRC byte gives zero, so a passed frame
    // can be checked as a whole.
    if (passes)
        QCOMPARE(crc8(buffer), quint8(0));
}

void TestOrionDevFrame::extractsAwaitedAnswer_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("left");

    const QByteArray info5 = framed(hex("05 06 00 10 66 00"));
    const QByteArray info7 = framed(hex("07 06 00 10 67 00"));
    // 0x14 is 20: four leading bytes and sixteen of content. The third byte is 1e here, so an
    // answer need not have zero in that place.
    const QByteArray record = framed(hex("05 14 1e 0c") + QByteArray(16, char(0x11)));
    // The answer is handed over without its CRC, but the whole frame stays in the buffer. Calling
    // again without emptying the buffer would find the same answer.
    QTest::newRow("the answer alone") << info5 << 5 << true << info5.left(6) << info5;
    QTest::newRow("another controller ahead is skipped in the same pass")
        << info7 + info5 << 5 << true << info5.left(6) << info5;
    QTest::newRow("two others ahead") << info7 + info7 + record << 5 << true << record.left(20)
                                      << record;
    // Frames of other controllers are removed even when the awaited one has not arrived.
    QTest::newRow("only another controller: removed, still waiting")
        << info7 << 5 << false << QByteArray() << QByteArray();
    QTest::newRow("another one, then half the answer")
        << info7 + info5.left(4) << 5 << false << QByteArray() << info5.left(4);
    QTest::newRow("bytes behind the answer stay") << info5 + hex("aa bb") << 5 << true
                                                  << info5.left(6) << info5 + hex("aa bb");
    // 0x85 is 133. The frame is sound and carries the requested address, yet it is dropped like
    // one from another controller.
    const QByteArray high = framed(hex("85 06 00 10 66 00"));
    QTest::newRow("address 133 never matches") << high << 133 << false << QByteArray()
                                               << QByteArray();
}

void TestOrionDevFrame::extractsAwaitedAnswer()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, address);
    QFETCH(bool, found);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, left);
    QByteArray got;
    QCOMPARE(extractOrionAnswer(buffer, quint8(address), &got), found);
    QCOMPARE(got.toHex(' '), answer.toHex(' '));
    QCOMPARE(buffer.toHex(' '), left.toHex(' '));
}

void TestOrionDevFrame::answerCompletesAcrossChunks()
{
    const QByteArray info7 = framed(hex("07 06 00 10 67 00"));
    const QByteArray info5 = framed(hex("05 06 00 10 66 00"));
    const QByteArray wire = info7 + info5;
    QByteArray buffer;
    QByteArray answer;
    // 14 bytes arrive one at a time and the first 13 calls must fail. The seventh byte completes
    // the other controller's frame, which is then dropped, so the answer starts at the head of the
    // buffer.
    for (qsizetype i = 0; i < wire.size() - 1; ++i) {
        buffer.append(wire.at(i));
        QVERIFY2(!extractOrionAnswer(buffer, 5, &answer), qPrintable(QString::number(i)));
    }
    buffer.append(wire.back());
    QVERIFY(extractOrionAnswer(buffer, 5, &answer));
    QCOMPARE(answer, info5.left(6));
}

void TestOrionDevFrame::junkAtTheHeadBlocksUntilTimeOut()
{
    const QByteArray info5 = framed(hex("05 06 00 10 66 00"));
    // The stray 33 lands in the address place and 05 in the length place, so 33 05 06 00 10 66 is
    // checked as a frame and fails.
    QByteArray buffer = hex("33") + info5;
    QByteArray answer;
    QVERIFY(!extractOrionAnswer(buffer, 5, &answer));
    // A second sound answer does not help, since the search does not move on past a head that
    // fails its check. The caller has to empty the buffer to recover.
    buffer += info5;
    QVERIFY(!extractOrionAnswer(buffer, 5, &answer));
    QCOMPARE(buffer, hex("33") + info5 + info5); // nothing discarded
    QVERIFY(answer.isEmpty());
}

QTEST_GUILESS_MAIN(TestOrionDevFrame)
#include "tst_oriondevframe.moc"
