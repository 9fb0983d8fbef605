#include "server/polling/ethernethead.h"

#include <QtTest>

// The С2000-Ethernet converter's head in front of each frame of a datagram.
class TestEthernetHead : public QObject
{
    Q_OBJECT

private slots:
    void wrapsBodyWithLengthAndSequence();
    void acceptsOnlySoundHeads_data();
    void acceptsOnlySoundHeads();
};

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

void TestEthernetHead::wrapsBodyWithLengthAndSequence()
{
    QCOMPARE(EthernetHead::wrap(0, hex("ff0100")), hex("10 03 0000 10 ff0100"));
    QCOMPARE(EthernetHead::wrap(0x1234, QByteArray(300, 'a')).left(5), hex("10 2c 1234 10"));
    QCOMPARE(EthernetHead::sequence(hex("10 01 abcd 10 00")), quint16(0xABCD));
}

void TestEthernetHead::acceptsOnlySoundHeads_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("sound") << hex("10 02 0001 10 aabb") << hex("aabb");
    QTest::newRow("high bits of byte 4 free") << hex("10 01 0000 f0 aa") << hex("aa");
    QTest::newRow("low bits of byte 4 set") << hex("10 01 0000 11 aa") << QByteArray();
    QTest::newRow("wrong marker") << hex("11 01 0000 10 aa") << QByteArray();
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
    QCOMPARE(EthernetHead::isValid(datagram), !body.isEmpty());
    QCOMPARE(EthernetHead::unwrap(datagram), body);
}

QTEST_GUILESS_MAIN(TestEthernetHead)
#include "tst_ethernethead.moc"
