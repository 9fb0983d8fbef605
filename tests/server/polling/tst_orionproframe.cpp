/*
 * Checks both directions of the console line protocol: building stuffed frames and finding them
 * again in a byte stream. A frame is the start byte FF, then a stuffed body of three header bytes
 * and their CRC-8, followed in data frames by a length N, N data bytes and a CRC-16. frameEscape
 * builds such lines, and the tests undo them with frameUnescape or feed them to OrionProReceiver
 * in pieces of different sizes. The receiver reports through a handler and keeps its state between
 * feeds until clear is called, so several tests count the calls of the handler.
 */
#include "server/polling/orionproframe.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Taking int lets the lists hold values such as 0xFF, which would be a narrowing error in a braced
// list of signed char. Only the low eight bits are kept.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// What the receiver handed on: the frame buffer's header and data part at each call.
struct Seen
{
    // These are stored at the time of the call, because the receiver's own buffers may change with
    // the next feed.
    QByteArray header;
    QByteArray data;
    bool dataValid;
    bool operator==(const Seen &o) const = default;
};

// A chunk of 0 or less feeds the whole line at once. Otherwise the line goes in pieces of that
// size, the last of which may be shorter. The receiver is new for each call and is not cleared
// between pieces.
QList<Seen> receiveInChunks(const QByteArray &line, qsizetype chunk)
{
    QList<Seen> seen;
    OrionProReceiver rx;
    rx.setFrameHandler([&] { seen.append({rx.header(), rx.data(), rx.dataValid}); });
    if (chunk <= 0) {
        rx.feed(line);
    } else {
        for (qsizetype i = 0; i < line.size(); i += chunk)
            rx.feed(line.mid(i, chunk));
    }
    return seen;
}

QByteArray allByteValues()
{
    QByteArray d;
    for (int i = 0; i < 256; ++i)
        d.append(char(i));
    return d;
}

} // namespace

Q_DECLARE_METATYPE(Seen)

class tst_OrionProFrame : public QObject
{
    Q_OBJECT

private slots:
    void checksumsGiveCatalogueCheckValues();
    void buildsFramesAsTheyGoOnTheLine_data();
    void buildsFramesAsTheyGoOnTheLine();
    void unstuffingFollowsTheEscapeRules_data();
    void unstuffingFollowsTheEscapeRules();
    void stuffingRoundTripsEveryByteValue_data();
    void stuffingRoundTripsEveryByteValue();
    void receiverFindsTheSameFramesWhateverTheChunking_data();
    void receiverFindsTheSameFramesWhateverTheChunking();
    void receiverSkipsJunkAndRejectsDamagedFrames_data();
    void receiverSkipsJunkAndRejectsDamagedFrames();
    void receiverNeverBeginsAHeaderAtTheStartByte();
    void completedDataFrameIsHandedOnAgainUntilCleared();
    void receiverSurvivesRandomNoise();
};

void tst_OrionProFrame::checksumsGiveCatalogueCheckValues()
{
    const QByteArray check("123456789");
    // Published check values for the nine ASCII digits: 0xA1 belongs to CRC-8/MAXIM and 0xBB3D to
    // CRC-16/ARC.
    QCOMPARE(crc8(check), quint8(0xA1));
    QCOMPARE(crc16(check), quint16(0xBB3D));
    // Table entries are the bitwise result for the single byte.
    QCOMPARE(crc8Table[1], quint8(0x5E));
    // In a CRC that shifts right, 0x80 moves down seven places without a subtraction and the
    // eighth shift leaves just the polynomial. This entry is therefore the reversed polynomial
    // itself, 0x8C, and 0xA001 for the 16-bit table.
    QCOMPARE(crc8Table[0x80], quint8(0x8C));
    QCOMPARE(crc16Table[1], quint16(0xC0C1));
    QCOMPARE(crc16Table[0x80], quint16(0xA001));
    // No input leaves the starting value, which is zero. That is why runs of zero bytes pass these
    // checksums, a case the receiver tests return to.
    QCOMPARE(crc8(QByteArray()), quint8(0));
    // Feeding in two parts continues the same checksum.
    QCOMPARE(crc16(check.constData() + 4, 5, crc16(check.left(4))), quint16(0xBB3D));
}

void tst_OrionProFrame::buildsFramesAsTheyGoOnTheLine_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("poll of console 1") << OrionProFrame::poll(1) << bytes({0xFF, 1, 0, 1, 0xF5});
    // After FF come the header 01 01 07 and its CRC-8 EC, then N = 03, the data 07 01 05 and the
    // CRC-16 0x1670 with its low byte first.
    QTest::newRow("command 07 01 05")
        << OrionProFrame::command(1, 1, bytes({7, 1, 5}))
        << bytes({0xFF, 0x01, 0x01, 0x07, 0xEC, 0x03, 0x07, 0x01, 0x05, 0x70, 0x16});
    QTest::newRow("empty header, no data") << frameEscape({}, {}) << bytes({0xFF, 0x00});
    QTest::newRow("ack carries the sequence")
        << OrionProFrame::ack(1, 0x20) << frameEscape(bytes({1, 0x20, 5}), {});
    // N is a single byte, so 255 is the most a frame can carry; the rest is dropped without an
    // error.
    QTest::newRow("data past 255 bytes is not sent")
        << frameEscape(bytes({1, 2, 7}), QByteArray(300, 'a'))
        << frameEscape(bytes({1, 2, 7}), QByteArray(255, 'a'));
    // FE goes out as FE 02 and FF as FE 01. The CRC is taken over the plain header, before
    // stuffing.
    QTest::newRow("header bytes FE and FF are stuffed")
        << frameEscape(bytes({0xFE, 0xFF, 1}))
        << (bytes({0xFF, 0xFE, 0x02, 0xFE, 0x01, 0x01}) +
            QByteArray(1, char(crc8(bytes({0xFE, 0xFF, 1})))));
}

void tst_OrionProFrame::buildsFramesAsTheyGoOnTheLine()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, line);
    QCOMPARE(frame.toHex(' '), line.toHex(' '));
}

void tst_OrionProFrame::unstuffingFollowsTheEscapeRules_data()
{
    QTest::addColumn<QByteArray>("stuffed");
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("FE 01 is FF") << bytes({1, 0xFE, 1, 2}) << bytes({1, 0xFF, 2});
    QTest::newRow("FE 02 is FE") << bytes({0xFE, 2}) << bytes({0xFE});
    // The byte after FE is swallowed whatever it is: 33 does not appear in the result.
    QTest::newRow("FE then any other is FE") << bytes({0xFE, 0x33}) << bytes({0xFE});
    // The second FE starts a new pair with the 01 behind it, giving FF, and the first FE produces
    // nothing.
    QTest::newRow("doubled FE loses the first") << bytes({0xFE, 0xFE, 1}) << bytes({0xFF});
    // An FE with no partner yet is held back. A receiver may meet this whenever a chunk ends
    // between the two bytes of a pair.
    QTest::newRow("trailing FE gives nothing") << bytes({5, 0xFE}) << bytes({5});
    QTest::newRow("start byte passes through") << bytes({0xFF, 1}) << bytes({0xFF, 1});
}

void tst_OrionProFrame::unstuffingFollowsTheEscapeRules()
{
    QFETCH(QByteArray, stuffed);
    QFETCH(QByteArray, plain);
    QCOMPARE(frameUnescape(stuffed).toHex(' '), plain.toHex(' '));
}

void tst_OrionProFrame::stuffingRoundTripsEveryByteValue_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("data");

    const QByteArray all = allByteValues();
    // Each value stands in both the address and the sequence place and also as the single data
    // byte, so stuffing is tried in each of those parts.
    for (int b = 0; b < 256; ++b) {
        QTest::addRow("header address %02x", b) << bytes({b, b, 4}) << QByteArray(1, char(b));
    }
    QTest::newRow("255 data bytes of every value") << bytes({1, 2, 4}) << all.left(255);
    QTest::newRow("255 bytes FF") << bytes({1, 2, 4}) << QByteArray(255, char(0xFF));
    QTest::newRow("255 bytes FE") << bytes({0xFF, 0xFE, 4}) << QByteArray(255, char(0xFE));
}

void tst_OrionProFrame::stuffingRoundTripsEveryByteValue()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, data);

    const QByteArray line = frameEscape(header, data);
    QCOMPARE(quint8(line[0]), quint8(0xFF));
    // This is what makes FF usable as a start mark: inside the body it can only appear as FE 01.
    QVERIFY2(!line.mid(1).contains(char(0xFF)), "a stuffed body never holds the start byte");

    const QByteArray body = frameUnescape(line.mid(1));
    // Seven bytes surround the data: three of header, the header CRC, N and two of CRC-16.
    QCOMPARE(body.size(), data.size() + 7);
    QCOMPARE(body.left(3), header);
    QCOMPARE(quint8(body[3]), crc8(header));
    QCOMPARE(quint8(body[4]), quint8(data.size()));
    QCOMPARE(body.mid(5, data.size()), data);
    // The CRC-16 starts at N, index 4, and so covers the length as well as the data, but not the
    // header.
    const quint16 crc = crc16(body.constData() + 4, data.size() + 1);
    QCOMPARE(quint8(body[data.size() + 5]), quint8(crc & 0xFF));
    QCOMPARE(quint8(body[data.size() + 6]), quint8(crc >> 8));

    // A console's answer of the same shape comes back whole from the receiver.
    const QList<Seen> seen = receiveInChunks(line, 0);
    if (crc8(QByteArray(1, char(0xFF)) + header.left(2)) == quint8(header[2]))
        return; // start byte and header would form a false header; covered separately
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].header, header);
    QCOMPARE(seen[0].data, data);
}

void tst_OrionProFrame::receiverFindsTheSameFramesWhateverTheChunking_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("frames");

    const QByteArray data255 = allByteValues().left(255);
    // Type 2 has no data part, so the frame is complete with its header CRC. The rows with types 4
    // and 0x84 need the whole data part before the handler is called.
    QTest::newRow("nothing new") << frameEscape(bytes({1, 0, 2})) << 1;
    QTest::newRow("busy accepted") << frameEscape(bytes({1, 9, 0x88})) << 1;
    QTest::newRow("data frame") << frameEscape(bytes({1, 3, 4}), bytes({0x0B, 1, 2, 3})) << 1;
    QTest::newRow("busy data frame") << frameEscape(bytes({3, 3, 0x84}), bytes({0xFE, 0xFF})) << 1;
    QTest::newRow("255 stuffed data bytes") << frameEscape(bytes({1, 0xFE, 4}), data255) << 1;
    QTest::newRow("junk then data frame")
        << (bytes({0x00, 0x13, 0xFE, 0x55, 0x00}) + frameEscape(bytes({2, 7, 4}), bytes({9}))) << 1;
    // Fed one byte at a time, FE and the byte after it arrive in separate feeds, so the receiver
    // has to remember the half pair.
    QTest::newRow("stuffed pairs split between chunks")
        << frameEscape(bytes({1, 0, 4}), bytes({0x10, 0xFE, 0xFF, 0x00})) << 1;
    // Only the last byte is missing. A sound header alone must not cause a call when its type
    // announces data.
    QTest::newRow("incomplete data frame")
        << frameEscape(bytes({1, 3, 4}), bytes({1, 2})).chopped(1) << 0;
}

void tst_OrionProFrame::receiverFindsTheSameFramesWhateverTheChunking()
{
    QFETCH(QByteArray, line);
    QFETCH(int, frames);

    const QList<Seen> whole = receiveInChunks(line, 0);
    QCOMPARE(whole.size(), frames);
    // value(0) gives a default Seen for an empty list, so the comparison also works for the row
    // that expects no frame. Only the first report is compared here; the line after the loop
    // checks the number of reports.
    for (qsizetype chunk : {1, 2, 3, 7, 64})
        QCOMPARE(receiveInChunks(line, chunk).value(0), whole.value(0));
    QCOMPARE(receiveInChunks(line, 1).size(), frames);
}

void tst_OrionProFrame::receiverSkipsJunkAndRejectsDamagedFrames_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expectedHeader"); // empty: nothing is handed on

    const QByteArray good = frameEscape(bytes({1, 5, 4}), bytes({0x20, 0x21}));
    QByteArray badCrc = good;
    // One flipped bit in the last byte damages the CRC-16 while the header stays sound.
    badCrc[badCrc.size() - 1] = char(quint8(badCrc[badCrc.size() - 1]) ^ 0x01);

    QTest::newRow("leading noise and start byte")
        << (bytes({0x11, 0x22, 0x33}) + good) << bytes({1, 5, 4});
    // The CRC-8 of 00 00 00 is 00, so four zeros would pass as a header by checksum alone. They
    // must be skipped, or the real frame behind them would be missed.
    QTest::newRow("four zero bytes are no header") << (QByteArray(4, 0) + good) << bytes({1, 5, 4});
    QTest::newRow("data CRC wrong") << badCrc << QByteArray();
    QTest::newRow("bad header CRC") << bytes({0xFF, 1, 0, 2, 0x00}) << QByteArray();
    // The CRC-16 of a single zero byte is zero, so this data part has a correct checksum. The
    // frame is still not handed on, because N is 0.
    QTest::newRow("data frame with N = 0 and zero CRC")
        << frameEscape(bytes({1, 5, 4})) + bytes({0, 0, 0}) << QByteArray();
    // Once a frame without data is found, the receiver looks at nothing more until it is cleared,
    // even when the second frame arrives in later feeds.
    QTest::newRow("bytes after a short frame are ignored")
        << (frameEscape(bytes({1, 0, 2})) + frameEscape(bytes({1, 0, 8}))) << bytes({1, 0, 2});
}

void tst_OrionProFrame::receiverSkipsJunkAndRejectsDamagedFrames()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expectedHeader);

    for (qsizetype chunk : {0, 1}) {
        const QList<Seen> seen = receiveInChunks(line, chunk);
        if (expectedHeader.isEmpty()) {
            QVERIFY2(seen.isEmpty(), qPrintable(QStringLiteral("chunk %1").arg(chunk)));
        } else {
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen[0].header, expectedHeader);
        }
    }
}

void tst_OrionProFrame::receiverNeverBeginsAHeaderAtTheStartByte()
{
    // Address and sequence chosen so that CRC-8 of FF, address, sequence equals the type byte:
    // FF, address, sequence would pass for a header, and the real frame behind it would be
    // lost. A console repeats an unacknowledged data frame with the same sequence, so such a
    // loss would stop the conversation for good (address 1, sequence 187, type 4 is one).
    const quint8 address = 1;
    for (const quint8 sequence : {quint8(0x00), quint8(0x08), quint8(0x82), quint8(187)}) {
        // For sequence 187 the CRC-8 of FF 01 BB is 04. The line FF 01 BB 04 then reads as a sound
        // header starting at FF, while the real one starts at 01.
        const quint8 type = crc8(bytes({0xFF, address, sequence}));
        // Types whose low seven bits are 4 need a data part before the receiver reports them; the
        // others end with the header.
        const QByteArray data = (type & 0x7F) == 4 ? bytes({0x0A, 0x01}) : QByteArray();
        const QByteArray line = frameEscape(bytes({address, sequence, type}), data);
        for (qsizetype chunk : {0, 1}) {
            const QList<Seen> seen = receiveInChunks(line, chunk);
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen[0].header, bytes({address, sequence, type}));
        }
    }
}

void tst_OrionProFrame::completedDataFrameIsHandedOnAgainUntilCleared()
{
    int calls = 0;
    OrionProReceiver rx([&] { ++calls; });
    const QByteArray frame = frameEscape(bytes({1, 5, 4}), bytes({0x42}));
    rx.feed(frame);
    QCOMPARE(calls, 1);
    QVERIFY(rx.dataValid);
    QCOMPARE(rx.data(), bytes({0x42}));
    // A single stray byte brings the same finished frame to the handler again. Code that acts on a
    // frame has to call clear afterwards, or it will act on it twice.
    rx.feed(bytes({0x00}));
    QCOMPARE(calls, 2);

    // clear drops the bytes and the flags but keeps the handler, as the third call below shows.
    rx.clear();
    QVERIFY(rx.rawBuffer.isEmpty());
    QVERIFY(!rx.headerFound && !rx.dataExpected && !rx.dataValid);
    // FF 01 05 is less than a header. The call count stays put, and nothing left from the first
    // frame completes it.
    rx.feed(frame.left(3));
    QCOMPARE(calls, 2);
    rx.feed(frame.mid(3));
    QCOMPARE(calls, 3);
}

void tst_OrionProFrame::receiverSurvivesRandomNoise()
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator rng(20240305);
    // A failed QVERIFY returns from the lambda only: it marks the test as failed, but feeding goes
    // on. How often the handler is called is left open, since noise may form a valid header by
    // chance.
    OrionProReceiver rx([&] {
        QVERIFY(rx.headerFound);
        // Three header bytes and their CRC must be present before any call. N sits behind them at
        // index 4, and the next check compares it with the data size.
        QVERIFY(rx.frameBuffer.size() >= 4);
        if (rx.dataValid)
            QCOMPARE(rx.data().size(), qsizetype(quint8(rx.frameBuffer[4])));
    });
    for (int round = 0; round < 200; ++round) {
        rx.clear();
        for (int i = 0; i < 8; ++i) {
            // bounded(64) gives 0 to 63, so empty feeds occur too, and a round holds at most 504
            // bytes before the next clear.
            QByteArray chunk(int(rng.bounded(64)), Qt::Uninitialized);
            for (char &c : chunk)
                c = char(rng.bounded(256));
            rx.feed(chunk);
        }
    }
}

QTEST_GUILESS_MAIN(tst_OrionProFrame)
#include "tst_orionproframe.moc"
