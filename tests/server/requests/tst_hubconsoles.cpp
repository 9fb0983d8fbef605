/*
 * Checks what a client can learn about consoles from a hub: the list (7), stamps (9),
 * configuration and name tables (13), exchange counters (45) and the information value (55), each
 * answered with the request's code plus one. Two configured consoles run on an emulated line, and
 * expected values are mostly read from the console objects themselves and compared with the bytes
 * received. The stamps tie the requests together: those in the list and in reply 10 are the ones
 * that come with the tables, so a client can tell which of its copies are stale. A request for a
 * console outside the client's workstation gets no answer.
 */
#include "server/journal/zuvivievent.h"
#include "server/model/bindata.h"
#include "tests/support/hubrig.h"

#include <QtTest>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

// Console list, change stamps, configuration and name tables, exchange counters and the
// information value, over real TCP against a hub whose consoles are polled on an emulated line.
class TestHubConsoles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsTheWorkstationsConsolesThatExist();
    void reportsNineStampsOfAConsole();
    void sendsConfigurationRecordAndNameTables_data();
    void sendsConfigurationRecordAndNameTables();
    void ignoresConsolesOutOfSight_data();
    void ignoresConsolesOutOfSight();
    void exchangeCountersOfTheLastSecondAndMinute();
    void informationValueAndItsPush();

private:
    // Everything the client got before the answer to request 5 (a marker).
    static QList<QByteArray> drainUntilMarker(TestClient &client);

    std::unique_ptr<hubrig::Rig> rig;
};

void TestHubConsoles::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(1, 2, 203, "С2000-4").zone(1, 1, "Вход", 1).zone(1, 2).partition(1, "Склад");
    ConsoleFixture two(2);
    two.address(2).device(3, 2, 203).zone(3, 1);
    EmuConsole e1 = pollerrig::emuConsole(1);
    EmuDevice d1;
    d1.address = 1;
    d1.type = 2;
    d1.version = 203;
    d1.zones = {{1, hex("6d")}, {2, hex("6d")}};
    e1.devices.insert(1, d1);
    EmuConsole e2 = pollerrig::emuConsole(2);
    AccessFixture access;
    // Console 9 is granted but does not exist, which the list must leave out and the requests for
    // it must ignore.
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("secret").consoles({1, 2, 9});
    // This workstation lacks console 1, so it serves as the outsider for replies and pushes about
    // it.
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({2});
    QVERIFY(rig->start({one, two}, {e1, e2}, access));
}

void TestHubConsoles::cleanup()
{
    rig.reset();
}

QList<QByteArray> TestHubConsoles::drainUntilMarker(TestClient &client)
{
    // Replies keep their order on one connection, so anything caused by an earlier request of this
    // client is in front of message 6.
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        // An empty result also ends the loop, and is tested first because at(0) needs at least one
        // byte.
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

void TestHubConsoles::listsTheWorkstationsConsolesThatExist()
{
    auto client = rig->client("arm-1", "secret");
    QVERIFY(client);
    client->send(TestClient::message(7));
    hubrig::Reader r(client->waitFor(8));
    QCOMPARE(r.code, quint8(8));
    // Two and not three: access names consoles 1, 2 and 9, but 9 is not on this server.
    QCOMPARE(r.take<quint32>(), 2u);
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(r.take<qint64>(), rig->pku(1)->configStamp);
    QCOMPARE(r.take<qint8>(), qint8(2));
    QCOMPARE(r.take<qint64>(), rig->pku(2)->configStamp);
    QVERIFY(r.atEnd());
    // Without this the comparisons above would also hold if both sides were zero.
    QVERIFY(rig->pku(1)->configStamp != 0);

    // A workstation without consoles gets an empty list.
    AccessFixture none;
    none.workstation(3, "Пусто").byIdentifier("arm-3").password("three");
    QVERIFY(none.writeAll(rig->dir.filePath("other")));
    // The running hub takes the new access from a separate folder, so workstation 3 can log in
    // without a restart.
    rig->hub->reloadAccess(rig->dir.filePath("other"), {});
    auto empty = rig->client("arm-3", "three");
    QVERIFY(empty);
    empty->send(TestClient::message(7));
    // The code and a 32-bit count of zero: an empty list is still answered.
    QCOMPARE(empty->waitFor(8), hex("08 00000000"));
}

void TestHubConsoles::reportsNineStampsOfAConsole()
{
    ZuvivPKU *pku = rig->pku(1);
    QVERIFY(rig->waitLinkUp(1)); // the journals exist
    // Asking for the number of an unknown name adds it, which gives the operators' table a stamp
    // other than zero.
    pku->alarms.getNameNumber(AlarmColumns::Operators, "Иванов");
    auto client = rig->client("arm-1", "secret");
    QVERIFY(client);
    client->send(TestClient::message(9, qint8(1)));
    hubrig::Reader r(client->waitFor(10));
    QCOMPARE(r.take<qint8>(), qint8(1));
    qint64 nameStamp = 0;
    // Called only for the stamp it writes through the pointer; the table itself is dropped.
    pku->events.tNameTable(nullptr, &nameStamp);
    // The order is that of the wire, and a client tells the nine values apart by position alone.
    const QList<qint64> expected{pku->events.getTimeStamp(),
                                 pku->alarms.getTimeStamp(),
                                 nameStamp,
                                 pku->alarms.nameTableStamp(AlarmColumns::Operators),
                                 pku->alarms.nameTableStamp(AlarmColumns::Reasons),
                                 pku->alarms.nameTableStamp(AlarmColumns::Measures),
                                 pku->alarms.getStamp8(),
                                 pku->alarms.getStamp16(),
                                 0}; // this workstation never treated an alarm
    QList<qint64> got;
    for (int i = 0; i < 9; ++i)
        got.append(r.take<qint64>());
    QVERIFY(r.atEnd());
    QCOMPARE(got, expected);
    // Makes sure that real stamps were compared, at least for the events and the operators.
    QVERIFY(got.at(0) != 0 && got.at(3) != 0);

    // Once the workstation treats an alarm, the ninth is the moment of its mark.
    JournalRecord alarm;
    alarm.event = 3;
    pku->alarms.addEvent(alarm);
    pku->alarms.setTreated(1, 0, 1234567);
    client->send(TestClient::message(9, qint8(1)));
    // The ninth stamp is the last 8 bytes of the reply, high byte first: 1234567 is 0x12d687.
    QCOMPARE(client->waitFor(10).right(8), hex("000000000012d687"));
}

void TestHubConsoles::sendsConfigurationRecordAndNameTables_data()
{
    QTest::addColumn<quint8>("part");
    QTest::newRow("0 configuration") << quint8(0);
    QTest::newRow("1 names") << quint8(1);
    QTest::newRow("2 operators") << quint8(2);
    QTest::newRow("3 reasons") << quint8(3);
    QTest::newRow("4 measures") << quint8(4);
    // The first number past the known parts, which must bring no reply at all.
    QTest::newRow("5 none") << quint8(5);
}

void TestHubConsoles::sendsConfigurationRecordAndNameTables()
{
    QFETCH(quint8, part);
    ZuvivPKU *pku = rig->pku(1);
    QVERIFY(rig->waitLinkUp(1));
    // One name goes into each alarm table, so parts 2 to 4 have content, and a mix-up between the
    // tables would show.
    pku->alarms.getNameNumber(AlarmColumns::Operators, "Иванов");
    pku->alarms.getNameNumber(AlarmColumns::Reasons, "Ложное срабатывание");
    pku->alarms.getNameNumber(AlarmColumns::Measures, "Выезд группы");
    auto client = rig->client("arm-1", "secret");
    QVERIFY(client);
    client->send(TestClient::message(7));
    hubrig::Reader list(client->waitFor(8));
    // Console 1 comes first in the list, so its stamp follows the count and the console number.
    list.take<quint32>();
    list.take<qint8>();
    const qint64 listedStamp = list.take<qint64>();

    client->send(TestClient::message(13, qint8(1), qint8(part)));
    QList<QByteArray> got;
    for (const QByteArray &m : drainUntilMarker(*client)) {
        if (quint8(m.at(0)) == 14) // pushes of the polled consoles may come in between
            got.append(m);
    }
    if (part > 4) {
        QVERIFY(got.isEmpty());
        return;
    }
    QCOMPARE(got.size(), 1);
    hubrig::Reader r(got.first());
    QCOMPARE(r.code, quint8(14));
    QCOMPARE(r.take<qint8>(), qint8(1));
    QCOMPARE(r.take<qint8>(), qint8(part));
    const qint64 stamp = r.take<qint64>();
    // Skips the code, console and part, one byte each, and the 8-byte stamp: 11 bytes. What
    // remains is the content alone.
    const QByteArray rest = r.bytes.mid(11);
    if (part == 0) {
        // The stamp sent with the configuration must be the one the list gave, or a client would
        // keep finding its fresh copy out of date.
        QCOMPARE(stamp, listedStamp);
        // The record as the configuration file holds it, written again byte for byte.
        QByteArray payload;
        qint64 fileStamp = 0;
        QVERIFY(bindata::loadBinFile(
                    rig->dir.filePath("Base/" + FixtureWriter::pkuFileName(1)),
                    bindata::TypePkuConfig, payload, fileStamp) > 0);
        QCOMPARE(fileStamp, stamp);
        QByteArray record;
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(12);
        // The record begins with this byte, which PkuConfig::write() does not put there itself, so
        // the comparison needs it written first.
        out << qint8(12);
        PkuConfig::write(out, pku->config);
        QCOMPARE(rest, record);
        // Together with the check above this shows that the bytes sent, the file's payload and the
        // configuration written anew are all the same.
        QCOMPARE(rest, payload);
        return;
    }
    QMap<quint16, QString> table;
    qint64 expectedStamp = 0;
    switch (part) {
    case 1:
        table = pku->events.tNameTable(nullptr, &expectedStamp);
        break;
    case 2:
        table = pku->alarms.nameTable(AlarmColumns::Operators, &expectedStamp);
        QCOMPARE(table.value(1), QStringLiteral("Иванов"));
        break;
    case 3:
        table = pku->alarms.nameTable(AlarmColumns::Reasons, &expectedStamp);
        QCOMPARE(table.size(), 1);
        break;
    // Only part 4 gets here: 0 and 5 have already returned.
    default:
        table = pku->alarms.nameTable(AlarmColumns::Measures, &expectedStamp);
        QCOMPARE(table.size(), 1);
        break;
    }
    QCOMPARE(stamp, expectedStamp);
    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    out.setVersion(12);
    // The table is put through the same stream format and compared as bytes, which covers the
    // count, the order of entries and the encoding of strings at once.
    out << table;
    QCOMPARE(rest, written);
}

void TestHubConsoles::ignoresConsolesOutOfSight_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("9 for a console not on this server")
        << TestClient::message(9, qint8(9));
    QTest::newRow("13 for a console not on this server")
        << TestClient::message(13, qint8(9), qint8(0));
    QTest::newRow("45 for a console of another workstation")
        << TestClient::message(45, qint8(1));
    QTest::newRow("55 for a console of another workstation")
        << TestClient::message(55, qint8(1), qint8(1));
    // The same request as in the first row, but refused on the other ground: the console exists
    // and the workstation has no right to it.
    QTest::newRow("9 for a console of another workstation")
        << TestClient::message(9, qint8(1));
}

void TestHubConsoles::ignoresConsolesOutOfSight()
{
    QFETCH(QByteArray, request);
    // Byte 1 of a request is the console. For 9 the client is one that was granted it, so only its
    // absence can be the cause; for console 1 it is one without access.
    auto client = rig->client(request.at(1) == 9 ? "arm-1" : "arm-2",
                              request.at(1) == 9 ? "secret" : "two");
    QVERIFY(client);
    client->send(request);
    const QList<QByteArray> got = drainUntilMarker(*client);
    // A reply has the request's code plus one, 13 and 14 for example; other messages may be pushes
    // and are let through.
    for (const QByteArray &m : got)
        QVERIFY2(quint8(m.at(0)) != quint8(request.at(0)) + 1, m.toHex().constData());
    QVERIFY(client->isConnected());
}

void TestHubConsoles::exchangeCountersOfTheLastSecondAndMinute()
{
    auto client = rig->client("arm-1", "secret");
    QVERIFY(client);
    client->send(TestClient::message(45, qint8(1)));
    // Before the first one-second step both counters are zero, even if the line is already busy.
    QCOMPARE(client->waitFor(46), hex("2e 01 00000000 00000000"));
    QVERIFY(rig->waitLinkUp(1));

    // The hub's one-second steps are the clock here.
    quint32 sum = 0;
    for (int tick = 1; tick <= 60; ++tick) {
        // Gives the emulated line a moment to exchange something, so that the seconds do not all
        // come out empty.
        pollerrig::runFor(15);
        rig->hub->secondStep();
        client->send(TestClient::message(45, qint8(1)));
        hubrig::Reader r(client->waitFor(46));
        QCOMPARE(r.take<qint8>(), qint8(1));
        const quint32 second = quint32(r.take<qint32>());
        const quint32 minute = quint32(r.take<qint32>());
        // Each counter packs two 16-bit halves, requests sent above and answers below. Adding the
        // packed values adds both halves, as long as the lower sum stays under 65536.
        sum += second;
        // The minute is published only when complete: zero for steps 1 to 59, then at step 60 the
        // sum of all sixty seconds.
        QCOMPARE(minute, tick < 60 ? 0u : sum);
    }
    QVERIFY(sum >> 16 > 0 && (sum & 0xFFFF) > 0); // requests sent and answers processed
}

void TestHubConsoles::informationValueAndItsPush()
{
    auto client = rig->client("arm-1", "secret");
    auto other = rig->client("arm-2", "two");
    QVERIFY(client && other);
    client->send(TestClient::message(55, qint8(1), qint8(1)));
    hubrig::Reader text(client->waitFor(56));
    QCOMPARE(text.take<qint8>(), qint8(1));
    QCOMPARE(text.take<qint8>(), qint8(1));
    QVariant value = text.take<QVariant>();
    QCOMPARE(value.typeId(), QMetaType::QString);
    // The text is not known yet, but the reply still carries a valid, empty string, unlike the
    // value of kind 2 below.
    QVERIFY(value.toString().isEmpty());

    client->send(TestClient::message(55, qint8(1), qint8(2)));
    hubrig::Reader none(client->waitFor(56));
    QCOMPARE(none.take<qint8>(), qint8(1));
    QCOMPARE(none.take<qint8>(), qint8(2));
    // Kind 2 is answered too, with an invalid variant, so the client is not left waiting.
    QVERIFY(!none.take<QVariant>().isValid());
    QVERIFY(none.atEnd());

    {
        // The text is changed under its mutex, and the inner block releases it before the signal:
        // a slot called directly that locks the same mutex would otherwise block.
        QMutexLocker lock(&rig->pku(1)->queueMutex);
        rig->pku(1)->infoText = QStringLiteral("Версия 2.05");
    }
    // No request precedes this, so the next 56 can only be a push.
    emit rig->pku(1)->signalUpdateInfo(1, 1);
    hubrig::Reader pushed(client->waitFor(56));
    QCOMPARE(pushed.take<qint8>(), qint8(1));
    QCOMPARE(pushed.take<qint8>(), qint8(1));
    QCOMPARE(pushed.take<QVariant>().toString(), QStringLiteral("Версия 2.05"));
    for (const QByteArray &m : drainUntilMarker(*other))
        QVERIFY(quint8(m.at(0)) != 56);
}

// Runs the tests with an event loop but no GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestHubConsoles)
#include "tst_hubconsoles.moc"
