/*
 * Asks a hub for a zone's history length (request 41) and for live readings (request 43), and
 * checks the answers byte by byte: 42 for history, 44 for an analog value, 60 for a counter. The
 * values come from one emulated panel with two zones, so each expected byte is known in advance. A
 * live value travels from the line through the poller to the hub, which sends it to the
 * workstation that asked and then announces the stored record. A zone is a 16-bit number with the
 * device in the high byte, so 0x0102 is zone 2 of device 1.
 */
#include "server/model/packeddatetime.h"
#include "tests/support/hubrig.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// Messages must not be empty, since at(0) is read unchecked; both collecting functions here stop
// before adding an empty one.
QList<QByteArray> withCode(const QList<QByteArray> &messages, quint8 code)
{
    QList<QByteArray> out;
    for (const QByteArray &m : messages) {
        if (quint8(m.at(0)) == code)
            out.append(m);
    }
    return out;
}

// Writes the body by hand, with a 32-bit count ahead of the zones. Zones 0x0102 and 0x0101 with
// kind 0 give 2b 01 00000002 0102 0101 00.
QByteArray request43(const QList<quint16> &zones, quint8 kind)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(12);
    s << qint8(43) << qint8(1) << quint32(zones.size());
    for (quint16 z : zones)
        s << z;
    s << qint8(kind);
    return out;
}

} // namespace

// Analog history lengths, readings on request and their pushes, through a console polled on an
// emulated line.
class TestHubAnalog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void historyLengthThenTheNextRecord();
    void historyRequestCreatesNothing();
    void readingGoesOnceToEveryConnectionOfTheWorkstation();
    void unknownKindDoesNothing();
    void counterReachesTheWorkstationWithItsKind();
    void rawValueReachesAClientBeforeItsStoredRecord();

private:
    // Takes the next messages until one with the code arrives; all of them.
    static QList<QByteArray> collectUntil(TestClient &client, quint8 code, int count);

    std::unique_ptr<hubrig::Rig> rig;
    int rawReadings = 0;
};

void TestHubAnalog::init()
{
    rig = std::make_unique<hubrig::Rig>();
    // QtTest uses one object for all the tests, so the count would otherwise carry over from the
    // one before.
    rawReadings = 0;
    ConsoleFixture one(1);
    one.device(1, 2, 204).zone(1, 1, {}, 1).zone(1, 2, {}, 1).partition(1, "Склад");
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice panel;
    panel.address = 1;
    panel.type = 2;
    panel.version = 204;
    panel.zones = {{1, hex("6d")}, {2, hex("6d")}};
    // The two zones have different values, so a reply with the wrong zone's value cannot pass.
    panel.analog = {{1, 0x78}, {2, 0x50}};
    panel.counters = {{1, 0x010203040506ULL}};
    e1.devices.insert(1, panel);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({1});
    // A workstation without consoles, used to show that history messages do not reach it.
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({});
    // The one-second step lets the poller make its batched reads.
    QVERIFY(rig->start({one}, {e1}, access, 20, 100));
    QVERIFY(rig->waitPollFinished(1));
    // The queued connection runs the lambda in this object's thread, so the plain counter needs no
    // lock whichever thread emits the signal.
    connect(&rig->pku(1)->adc, qOverload<ushort, ushort, uchar>(&ZuvivADC::signalUpdateADC), this,
            [this] { ++rawReadings; }, Qt::QueuedConnection);
}

void TestHubAnalog::cleanup()
{
    rig.reset();
}

// Counts only messages with the given code but returns the others too, so a caller can check their
// order. When nothing comes in time the list is short and the caller's comparison fails.
QList<QByteArray> TestHubAnalog::collectUntil(TestClient &client, quint8 code, int count)
{
    QList<QByteArray> got;
    int seen = 0;
    while (seen < count) {
        const QByteArray m = client.next(8000);
        if (m.isEmpty())
            break;
        got.append(m);
        if (quint8(m.at(0)) == code)
            ++seen;
    }
    return got;
}

void TestHubAnalog::historyLengthThenTheNextRecord()
{
    ZuvivPKU *pku = rig->pku(1);
    // Filled directly in the journal, so records 0 to 249 exist before any client asks.
    for (int i = 0; i < 250; ++i)
        QVERIFY(pku->adc.storeValue(0x0101, quint8(i)));
    auto client = rig->client("arm-1", "one");
    auto blind = rig->client("arm-3", "three");
    QVERIFY(client && blind);
    const quint32 before = dateTimeToPacked(QDateTime::currentDateTime());
    client->send(hex("29 01 01 01"));
    // A length is sent negated, which sets it apart from a record number in the same field: 250 is
    // 0xfa, and its negative in 32 bits is ffffff06.
    QCOMPARE(client->waitFor(42), hex("2a 01 0101 ffffff06")); // -250
    // The fresh value the request asked for becomes record 250.
    const QByteArray pushed = client->waitFor(42);
    // Here the field is positive and holds the record number, 0xfa = 250, followed by the value
    // 78.
    QCOMPARE(pushed.left(9), hex("2a 01 0101 000000fa 78"));
    // Console, zone, record number and value are stepped over to reach the packed time, which must
    // lie between the moments before the request and after the push.
    hubrig::Reader r(pushed);
    r.take<qint8>();
    r.take<qint16>();
    r.take<qint32>();
    r.take<qint8>();
    const quint32 time = quint32(r.take<qint32>());
    QVERIFY(time >= before && time <= dateTimeToPacked(QDateTime::currentDateTime()));
    QCOMPARE(pku->adc.historyCount(0x0101), 251);
    QVERIFY(withCode(drainUntilMarker(*blind), 42).isEmpty());

    // An empty history gives no reply; the value is read all the same and is record 0.
    client->send(hex("29 01 01 02"));
    QCOMPARE(client->waitFor(42).left(9), hex("2a 01 0102 00000000 50"));
}

void TestHubAnalog::historyRequestCreatesNothing()
{
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    // Device 9 is not on the line: the read gets no value, and nothing is made on disk.
    client->send(hex("29 01 09 01"));
    QVERIFY(withCode(drainUntilMarker(*client), 42).isEmpty());
    // The first check covers an immediate reply; this pause gives the line time to try the read
    // before the second one.
    pollerrig::runFor(500);
    QVERIFY(withCode(drainUntilMarker(*client), 42).isEmpty());
    const QString folder = rig->pku(1)->adc.folderPath();
    QVERIFY(!QFile::exists(folder + "/D009-S001A.bin"));
    QVERIFY(!QFile::exists(folder + "/D009-S001D.bin"));
}

void TestHubAnalog::readingGoesOnceToEveryConnectionOfTheWorkstation()
{
    auto first = rig->client("arm-1", "one");
    auto second = rig->client("arm-1", "one");
    auto other = rig->client("arm-2", "two");
    QVERIFY(first && second && other);
    // Earlier reads of the same command are counted first, so that only those caused by this
    // request are compared.
    const qsizetype before = hubrig::commandsOf(rig->site, 1, 0x0957).size();
    // The zones are asked for in descending order on purpose: the answers and the command on the
    // line must come in ascending order.
    first->send(request43({0x0102, 0x0101}, 0));
    for (TestClient *c : {first.get(), second.get()}) {
        const QList<QByteArray> values = withCode(collectUntil(*c, 44, 2), 44);
        QCOMPARE(values, (QList<QByteArray>{hex("2c 01 0101 78"), hex("2c 01 0102 50")}));
    }
    // One batched read, the lower zone first.
    const QList<EmuCommand> reads = hubrig::commandsOf(rig->site, 1, 0x0957).mid(before);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().data.mid(4, 1), hex("04"));
    QCOMPARE(reads.first().data.right(2), hex("01 02"));
    QVERIFY(withCode(drainUntilMarker(*other), 44).isEmpty());
    // A subscription is used up by its reading. Otherwise later readings would go on reaching this
    // workstation.
    QVERIFY(rig->hub->adcSubscriptions.value(0).value(1).isEmpty());

    // A third reading, asked by nobody here, goes to nobody.
    const int readings = rawReadings;
    rig->pku(1)->requestADC(0x0101, 0);
    // Waits until the reading has really been made; without this the silence checked below could
    // just mean that it had not happened yet.
    RIG_TRY_VERIFY(rawReadings == readings + 1, 8000);
    for (TestClient *c : {first.get(), second.get(), other.get()})
        QVERIFY(withCode(drainUntilMarker(*c), 44).isEmpty());
}

void TestHubAnalog::unknownKindDoesNothing()
{
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    client->send(request43({0x0101}, 9));
    // The messages are not needed: reaching the marker shows that the hub has handled the request.
    drainUntilMarker(*client);
    QVERIFY(rig->hub->adcSubscriptions.isEmpty());
    // The lists are guarded by this mutex, which stays held until the loop ends.
    QMutexLocker lock(&rig->pku(1)->readListMutex);
    for (quint8 kind : {0, 7, 8, 10})
        QVERIFY(rig->pku(1)->readList(kind)->isEmpty());
}

void TestHubAnalog::counterReachesTheWorkstationWithItsKind()
{
    auto client = rig->client("arm-1", "one");
    auto other = rig->client("arm-2", "two");
    QVERIFY(client && other);
    client->send(request43({0x0101}, 7));
    // The counter is read from the line first, so this waits longer than for a reply the hub can
    // give at once.
    hubrig::Reader r(client->waitFor(60, 8000));
    QCOMPARE(r.code, quint8(60));
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(r.take<qint16>(), qint16(0x0101));
    const QVariant value = r.take<QVariant>();
    // The emulated counter 0x010203040506 in decimal, sent as a string inside a variant.
    QCOMPARE(value, QVariant(QStringLiteral("1108152157446"))); // as the console model gives it
    QCOMPARE(r.take<qint8>(), qint8(7));
    QVERIFY(r.atEnd());
    QVERIFY(withCode(drainUntilMarker(*other), 60).isEmpty());
}

void TestHubAnalog::rawValueReachesAClientBeforeItsStoredRecord()
{
    auto client = rig->client("arm-1", "one");
    QVERIFY(client);
    client->send(request43({0x0102}, 0));
    const QList<QByteArray> got = collectUntil(*client, 42, 1);
    QList<quint8> codes;
    for (const QByteArray &m : got) {
        if (quint8(m.at(0)) == 42 || quint8(m.at(0)) == 44)
            codes.append(quint8(m.at(0)));
    }
    // Exactly one 44 and then one 42: a client sees the live value before it learns that a record
    // was stored.
    QCOMPARE(codes, (QList<quint8>{44, 42}));
    QCOMPARE(withCode(got, 42).first().left(9), hex("2a 01 0102 00000000 50"));
}

QTEST_GUILESS_MAIN(TestHubAnalog)
#include "tst_hubanalog.moc"
