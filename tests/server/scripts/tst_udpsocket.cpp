/*
 * Sends datagrams over the loopback interface to check how the script socket turns bytes into text
 * and which destinations it accepts. init binds a new receiver to a free port for each test or
 * data row; the tests attach a spy to its readDatagram signal before sending, then wait for the
 * text and the sender's address. Plain QUdpSocket senders are used where exact bytes or pending
 * datagrams matter.
 */
#include "server/scripts/udpsocket.h"
#include "tests/support/freeport.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

// Text datagrams of scripts over real UDP sockets on 127.0.0.1.
class TestUdpSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripsUtf8TextBothWays();
    void receivesDatagrams_data();
    void receivesDatagrams();
    void hostNameSendsNothing();
    void reportsEachPendingDatagramInOrder();

private:
    UdpSocket *receiver = nullptr;
    quint16 receiverPort = 0;
    // Owns the socket that receiver points to; both are renewed together in init.
    std::unique_ptr<UdpSocket> owner;
};

namespace {

} // namespace

void TestUdpSocket::init()
{
    owner = std::make_unique<UdpSocket>();
    receiver = owner.get();
    receiverPort = testports::freeUdpPort();
    receiver->bind(receiverPort);
}

void TestUdpSocket::roundTripsUtf8TextBothWays()
{
    UdpSocket other;
    const quint16 otherPort = testports::freeUdpPort();
    other.bind(otherPort);
    // The spies come before the first write, as a spy records only what is emitted after its
    // creation.
    QSignalSpy atReceiver(receiver, &UdpSocket::readDatagram);
    QSignalSpy atOther(&other, &UdpSocket::readDatagram);

    other.writeDatagram(QStringLiteral("Пожар в зоне 5"), "127.0.0.1", receiverPort);
    QTRY_COMPARE_WITH_TIMEOUT(atReceiver.size(), 1, 2000);
    QCOMPARE(atReceiver.at(0).at(0).toString(), QStringLiteral("Пожар в зоне 5"));
    QCOMPARE(atReceiver.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));

    receiver->writeDatagram("принято", "127.0.0.1", otherPort);
    QTRY_COMPARE_WITH_TIMEOUT(atOther.size(), 1, 2000);
    QCOMPARE(atOther.at(0).at(0).toString(), QStringLiteral("принято"));
}

void TestUdpSocket::receivesDatagrams_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty datagram gives an empty text") << QByteArray() << QString();
    // The bytes FF and FE cannot occur in UTF-8, so each becomes its own U+FFFD. The literal is
    // split because "\xfeb" would be read as one longer hex escape.
    QTest::newRow("invalid UTF-8 gives replacement characters") << QByteArray("a\xff\xfe"
                                                                              "b")
                                                                << QStringLiteral("a\uFFFD\uFFFDb");
    // D0 opens a two-byte sequence whose second byte is absent.
    QTest::newRow("cut UTF-8 sequence") << QByteArray("\xd0") << QStringLiteral("\uFFFD");
}

void TestUdpSocket::receivesDatagrams()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QSignalSpy spy(receiver, &UdpSocket::readDatagram);
    QUdpSocket sender;
    // The return value shows that the whole datagram left; for the empty one that is 0, while an
    // error gives -1.
    QCOMPARE(sender.writeDatagram(bytes, QHostAddress::LocalHost, receiverPort), bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 2000);
    QCOMPARE(spy.at(0).at(0).toString(), text);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
}

void TestUdpSocket::hostNameSendsNothing()
{
    QSignalSpy spy(receiver, &UdpSocket::readDatagram);
    UdpSocket sender;
    // Neither text is a numeric IPv4 address: the first would need a lookup, the second has five
    // parts. Neither may be sent.
    sender.writeDatagram("by name", "localhost", receiverPort);
    sender.writeDatagram("not an address", "127.0.0.1.5", receiverPort);
    // A numeric address afterwards shows the receiver was listening all along.
    sender.writeDatagram("by address", "127.0.0.1", receiverPort);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 2000);
    // Leaves time for a datagram from the first two writes to turn up late and spoil the count.
    QTest::qWait(100);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("by address"));
}

void TestUdpSocket::reportsEachPendingDatagramInOrder()
{
    QSignalSpy spy(receiver, &UdpSocket::readDatagram);
    QUdpSocket sender;
    // Written before the event loop runs, so all are pending at the first notification.
    for (const char *text : {"one", "two", "three", "four"})
        sender.writeDatagram(text, QHostAddress::LocalHost, receiverPort);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 4, 2000);
    QStringList texts;
    for (const auto &arguments : spy)
        texts << arguments.at(0).toString();
    QCOMPARE(texts, QStringList({"one", "two", "three", "four"}));
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
