/*
 * Checks how a five-byte head is put in front of a frame, how it is checked and removed, and when
 * a received datagram counts as the converter's answer. Rejection is reported as an empty result,
 * so a head without a body is treated like a broken one. The rows probe one condition at a time:
 * marker, length, byte 4 and, for answers, the sender too.
 */
#include "server/polling/ethernethead.h"

#include <QHostAddress>
#include <QtTest>

// The С2000-Ethernet converter's head in front of each frame of a datagram.
class TestEthernetHead : public QObject
{
    Q_OBJECT

private slots:
    void wrapsBodyWithLengthAndSequence();
    void acceptsOnlySoundHeads_data();
    void acceptsOnlySoundHeads();
    void keyToolTakesConverterAnswers_data();
    void keyToolTakesConverterAnswers();
};

namespace {

// Spaces in the literals merely group the bytes for reading and are removed before conversion.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

void TestEthernetHead::wrapsBodyWithLengthAndSequence()
{
    QCOMPARE(EthernetHead::wrap(0, hex("ff0100")), hex("10 03 0000 10 ff0100"));
    // The length field is one byte, so a longer body leaves its low byte there: 300 - 256 = 44 =
    // 0x2c. The sequence follows with its high byte first.
    QCOMPARE(EthernetHead::wrap(0x1234, QByteArray(300, 'a')).left(5), hex("10 2c 1234 10"));
    QCOMPARE(EthernetHead::sequence(hex("10 01 abcd 10 00")), quint16(0xABCD));
}

void TestEthernetHead::acceptsOnlySoundHeads_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("sound") << hex("10 02 0001 10 aabb") << hex("aabb");
    // Byte 4 may differ from the 0x10 that wrap() writes: 0xf0 passes, while 0x11 in the next row
    // fails.
    QTest::newRow("high bits of byte 4 free") << hex("10 01 0000 f0 aa") << hex("aa");
    QTest::newRow("low bits of byte 4 set") << hex("10 01 0000 11 aa") << QByteArray();
    QTest::newRow("wrong marker") << hex("11 01 0000 10 aa") << QByteArray();
    // Byte 1 must equal the datagram size minus 5. Here it says 1 but two body bytes follow;
    // trailing bytes are not cut off, the whole datagram is refused.
    QTest::newRow("length too small") << hex("10 01 0000 10 aabb") << QByteArray();
    QTest::newRow("length too large") << hex("10 03 0000 10 aabb") << QByteArray();
    QTest::newRow("head only") << hex("10 00 0000 10") << QByteArray();
    QTest::newRow("shorter than a head") << hex("10 00") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestEthernetHead::acceptsOnlySoundHeads()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, body);
    // An empty expected body marks a row as invalid, so one column serves both checks.
    QCOMPARE(EthernetHead::isValid(datagram), !body.isEmpty());
    QCOMPARE(EthernetHead::unwrap(datagram), body);
}

void TestEthernetHead::keyToolTakesConverterAnswers_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("frame");

    const QString converter = QStringLiteral("192.168.127.254");
    const QByteArray frame = hex("05 06 00 10 66 00 ab");
    QTest::newRow("sound answer") << hex("10 07 0001 10") + frame << converter << frame;
    // The answer is taken whatever its sequence number, so matching it to a request is left to the
    // caller.
    QTest::newRow("sequence not compared") << hex("10 07 ffff 10") + frame << converter << frame;
    QTest::newRow("byte 4 of 0x20 accepted") << hex("10 07 0001 20") + frame << converter << frame;
    QTest::newRow("byte 4 of 0x11 dropped") << hex("10 07 0001 11") + frame << converter
                                            << QByteArray();
    QTest::newRow("another IPv4 source dropped")
        << hex("10 07 0001 10") + frame << QStringLiteral("192.168.127.253") << QByteArray();
    // A dual-stack socket can report an IPv4 peer in this form. QHostAddress treats the two forms
    // as unequal by default, so the comparison has to convert first.
    QTest::newRow("IPv4-mapped sender is the converter")
        << hex("10 07 0001 10") + frame << QStringLiteral("::ffff:192.168.127.254") << frame;
    QTest::newRow("IPv6 sender dropped") << hex("10 07 0001 10") + frame << QStringLiteral("::1")
                                         << QByteArray();
    // The frame has 7 bytes, so the datagram has 12, while byte 1 claims 8 + 5 = 13. The next row
    // claims 6 + 5 = 11.
    QTest::newRow("size below byte 1 + 5") << hex("10 08 0001 10") + frame << converter
                                           << QByteArray();
    QTest::newRow("size above byte 1 + 5") << hex("10 06 0001 10") + frame << converter
                                           << QByteArray();
    // The size is consistent, 128 + 5 = 133, so this row isolates the upper limit: 0x7f is the
    // largest length accepted here.
    QTest::newRow("byte 1 of 0x80 dropped although the size fits")
        << hex("10 80 0001 10") + QByteArray(0x80, 1) << converter << QByteArray();
    QTest::newRow("byte 1 of 0x7f taken") << hex("10 7f 0001 10") + QByteArray(0x7F, 1)
                                          << converter << QByteArray(0x7F, 1);
    QTest::newRow("wrong marker") << hex("11 07 0001 10") + frame << converter << QByteArray();
    QTest::newRow("head only") << hex("10 00 0001 10") << converter << QByteArray();
    QTest::newRow("empty") << QByteArray() << converter << QByteArray();
}

void TestEthernetHead::keyToolTakesConverterAnswers()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, sender);
    QFETCH(QByteArray, frame);
    const QHostAddress converter(QStringLiteral("192.168.127.254"));
    QCOMPARE(EthernetHead::deviceAnswer(datagram, QHostAddress(sender), converter).toHex(' '),
             frame.toHex(' '));
    // With a null converter address nothing is accepted, not even the rows that are sound
    // otherwise.
    QCOMPARE(EthernetHead::deviceAnswer(datagram, QHostAddress(sender), QHostAddress()),
             QByteArray());
}

QTEST_GUILESS_MAIN(TestEthernetHead)
#include "tst_ethernethead.moc"
