/*
 * Drives a server link over a local connection to a scripted peer that plays the server. Nearly
 * all tests pass through startLink(), which shortens the waits and connects, and many go on with
 * logIn(), which answers requests 1, 3 and 5 in turn until the link counts as connected. After
 * that, tests compare the bytes of outgoing requests, feed rights in through reply 81 and drop the
 * connection to see what is forgotten and which signals follow. Frames received by the peer
 * collect in one list, so tests that count them either start fresh or clear it.
 */
#include "../support/scriptedpeer.h"
#include "client/link/linkidentity.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "registrytesthelpers.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"
#include "tests/support/servermessagewriter.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

using W = ServerMessageWriter;

namespace {

// The digest of the UTF-8 bytes, 20 bytes long, is the form in which the link takes both the
// server password and an operator's credential.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// The proof as the server computes it.
QByteArray proofOf(qint32 challenge, const QByteArray &digest)
{
    // The challenge goes in front as four little-endian bytes, so 0x8899AABB is hashed as BB AA 99
    // 88 followed by the 20 digest bytes. Another byte order gives a different proof.
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(challenge, bytes.data());
    return QCryptographicHash::hash(bytes + digest, QCryptographicHash::Sha1);
}

// The items of a request, read back as the server reads them.
struct Read
{
    // The stream version decides how strings and sets are laid out, so it has to equal the one the
    // requests are written with.
    explicit Read(const QByteArray &body) : in(body) { in.setVersion(12); }
    template <class T>
    T next()
    {
        // Starts from a zero value, so a read past the end does not return leftover memory.
        T value{};
        in >> value;
        return value;
    }
    // The status counts too: a body that is too short also ends at its end, but with a failed
    // read.
    bool atEnd() const { return in.atEnd() && in.status() == QDataStream::Ok; }
    QDataStream in;
};

} // namespace

// The server link against a scripted server: the login's messages, operator identification,
// access tests from reply 81, the request bytes and what a drop does.
class TestZuvivClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<ZuvivClient> client;
    // The top bit is set, so the number is negative as a qint32 and a mistake in sign or width
    // would change the proof.
    const qint32 challenge = qint32(0x8899AABB);
    const QByteArray password = sha1("secret");

    // Everything is set before reConnect(), as the connection starts from these values. The two
    // timers get values too large to matter during a test, and the retry is short so that tests of
    // a drop see the next connection soon.
    void startLink()
    {
        client->lanReadyDelayMs = 50;
        client->link.retryMs = 100;
        client->link.setTimers(600000, 600000);
        client->serverPassword = password;
        client->link.address = QHostAddress::LocalHost;
        client->link.port = peer->port();
        client->link.reConnect();
    }

    // Plays the server's side of the login up to reply 6; true when each request was right.
    bool logIn()
    {
        startLink();
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(1).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::challenge(challenge), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(3).size() == 1; }, 5000))
            return false;
        // The first byte is the code, 3, which framesWithCode() has already matched; the proof
        // follows as a byte array with its length.
        Read login(peer->framesWithCode(3).at(0).body);
        login.next<qint8>();
        if (login.next<QByteArray>() != proofOf(challenge, password))
            return false;
        peer->send(W::frame(W::loggedIn(), true));
        if (!QTest::qWaitFor([&] { return peer->framesWithCode(5).size() == 1; }, 5000))
            return false;
        peer->send(W::frame(W::version(525)));
        // The link counts as connected only after the version has arrived, not when the transport
        // is up.
        return QTest::qWaitFor([&] { return client->isConnected(); }, 5000);
    }

    // The request bodies after the login's (codes 1, 3, 5 and 7, 39 left out).
    QList<ScriptedPeer::Frame> requests() const
    {
        // The code is the first byte of the body. Code 80 is not filtered out, so tests that count
        // with this list log in without an operator.
        QList<ScriptedPeer::Frame> out;
        for (const ScriptedPeer::Frame &f : peer->frames) {
            const quint8 code = f.body.isEmpty() ? 0 : quint8(f.body.at(0));
            if (f.length != 0 && code != 1 && code != 3 && code != 5 && code != 7 && code != 39)
                out << f;
        }
        return out;
    }

private slots:
    void init()
    {
        peer = std::make_unique<ScriptedPeer>();
        client = std::make_unique<ZuvivClient>();
        // Link number 3 comes back in the signals and in the console keys. Without a registry
        // these tests look at the link alone.
        client->setup(3, "Сервер", nullptr, nullptr);
    }

    void cleanup()
    {
        // The client goes first, so it does not outlive the server it is connected to.
        client.reset();
        peer.reset();
    }

    void logsInAndAsksForConsolesAndDigests_data()
    {
        QTest::addColumn<bool>("withCredential");
        QTest::newRow("no operator") << false;
        QTest::newRow("operator held") << true;
    }

    void logsInAndAsksForConsolesAndDigests()
    {
        QFETCH(bool, withCredential);
        QSignalSpy connection(client.get(), &ZuvivClient::signalChangedConnection);
        if (withCredential)
            client->setOperator(sha1("op5"));
        QVERIFY(logIn());

        const ScriptedPeer::Frame identification = peer->framesWithCode(1).at(0);
        QCOMPARE(identification.marker, quint8(0xF1));
        Read id(identification.body);
        QCOMPARE(id.next<qint8>(), qint8(1));
        const QString text = id.next<QString>();
        // The identification is the workstation number as eight hex digits in a string, with
        // nothing after it.
        QCOMPARE(text, idToHex(workstationId()));
        QCOMPARE(text.size(), 8);
        QVERIFY(id.atEnd());
        QCOMPARE(peer->framesWithCode(3).at(0).marker, quint8(0xF1));
        QCOMPARE(peer->framesWithCode(5).at(0).body, QByteArray("\x05"));
        QCOMPARE(peer->framesWithCode(5).at(0).marker, quint8(0xF0));

        QCOMPARE(connection.count(), 1);
        QCOMPARE(connection.at(0).at(0).value<uchar>(), uchar(3));
        QCOMPARE(client->serverVersion, qint16(525));
        // Request 39 is the last one sent after the login, so once it is here the order of all of
        // them can be checked.
        QTRY_VERIFY(peer->framesWithCode(39).size() == 1);
        QList<QByteArray> after;
        bool seenVersion = false;
        for (const ScriptedPeer::Frame &f : peer->frames) {
            // The flag is raised after this test, so the frame with code 5 is not itself in the
            // list; frames of length 0 are skipped.
            if (seenVersion && f.length)
                after << f.body.left(1);
            seenVersion = seenVersion || f.body == "\x05";
        }
        if (withCredential) {
            // Codes 80, 7 and 39 in hex: the operator's proof goes out before the other two
            // requests. It is made from the same challenge as the login's.
            QCOMPARE(after, (QList<QByteArray>{"\x50", "\x07", "\x27"}));
            const ScriptedPeer::Frame access = peer->framesWithCode(80).at(0);
            QCOMPARE(access.marker, quint8(0xF1));
            Read proof(access.body);
            proof.next<qint8>();
            QCOMPARE(proof.next<QByteArray>(), proofOf(challenge, sha1("op5")));
        } else {
            QCOMPARE(after, (QList<QByteArray>{"\x07", "\x27"}));
        }
        QCOMPARE(peer->framesWithCode(7).at(0).body, QByteArray("\x07"));
        QCOMPARE(peer->framesWithCode(39).at(0).body, QByteArray("\x27"));
        // The peer has not sent reply 81, so asking for an operator's rights grants nothing yet.
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAccessArm(1, 0x0101));
    }

    void sendsRequestBytes_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QByteArray>("hex");
        // Code 82, console 3 and action 2 take a byte each, then come a four-byte count of 1 and
        // zone 0x0105. Numbers are big-endian, unlike the challenge in the proof.
        QTest::newRow("82 arm") << 0 << QByteArray("52 03 02 00000001 0105");
        // After the relay 0x0201 the mask takes one byte and the two times two bytes each: 10 is
        // 000a and 300 is 012c.
        QTest::newRow("83 relay") << 1 << QByteArray("53 03 01 0201 ff 000a 012c");
        // The action, 5, stands before the reader on the wire, although controlReader() takes it
        // last.
        QTest::newRow("84 reader") << 2 << QByteArray("54 03 05 0401");
        QTest::newRow("85 beep") << 3 << QByteArray("55 03 04 02");
        // A string starts with its length in bytes, not characters: two letters of two bytes each
        // give 4.
        QTest::newRow("86 text") << 4 << QByteArray("56 03 04 00000004 041e 043a");
        QTest::newRow("57 note") << 5 << QByteArray("39 03 0105 00000002 0041");
        QTest::newRow("43 analog") << 6 << QByteArray("2b 03 00000001 0105 01");
        QTest::newRow("41 history") << 7 << QByteArray("29 03 01 05");
        // The sensor goes out as two single bytes, high one first: 0x1203 becomes 12 03 in the
        // next row.
        QTest::newRow("41 history, console 5") << 8 << QByteArray("29 05 12 03");
        QTest::newRow("raw code and console") << 9 << QByteArray("15 03");
        QTest::newRow("raw code, console, sub-code") << 10 << QByteArray("0d 03 00");
        QTest::newRow("raw code") << 11 << QByteArray("4c");
    }

    void sendsRequestBytes()
    {
        QFETCH(int, op);
        QFETCH(QByteArray, hex);
        const auto issue = [&] {
            switch (op) {
            case 0:
                client->controlSh(3, {0x0105}, 2);
                break;
            case 1:
                client->controlRelay(3, 0x0201, 1, 0xFF, 10, 300);
                break;
            case 2:
                client->controlReader(3, 0x0401, 5);
                break;
            case 3:
                client->sendDeviceBeep(3, 4, 2);
                break;
            case 4:
                client->sendDeviceText(3, 4, QStringLiteral("Ок"));
                break;
            case 5:
                client->addNote(3, 0x0105, QStringLiteral("A"));
                break;
            case 6:
                client->requestADC(3, {0x0105}, 1);
                break;
            case 7:
                client->requestADCHistory(3, 0x0105);
                break;
            case 8:
                client->requestADCHistory(5, 0x1203);
                break;
            case 9:
                client->sendCodePKU(21, 3);
                break;
            case 10:
                client->sendCodePKUSub(13, 3, 0);
                break;
            case 11:
                client->sendCode(76);
                break;
            }
        };
        // Before the login nothing goes out, not even on a connected transport.
        issue();
        // The first call was made without any connection; the second follows once the transport is
        // up and request 1 has been sent, but before the login is complete.
        startLink();
        QTRY_COMPARE(peer->framesWithCode(1).size(), 1);
        issue();
        QTest::qWait(50);
        QCOMPARE(requests().size(), 0);
        // The two early calls must be dropped rather than queued: after the login just the third
        // one may show up.
        peer->frames.clear();
        peer->send(W::frame(W::challenge(challenge), true));
        QTRY_COMPARE(peer->framesWithCode(3).size(), 1);
        peer->send(W::frame(W::loggedIn(), true));
        QTRY_COMPARE(peer->framesWithCode(5).size(), 1);
        peer->send(W::frame(W::version()));
        QTRY_VERIFY(client->isConnected());

        issue();
        QTRY_COMPARE(requests().size(), 1);
        const ScriptedPeer::Frame f = requests().at(0);
        QCOMPARE(f.marker, quint8(0xF0));
        // The spaces in the expected text are there for reading and are taken out before
        // comparing.
        QCOMPARE(f.body.toHex(), QByteArray(hex).replace(' ', ""));

        // Dropped while disconnected.
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        peer->frames.clear();
        issue();
        QTest::qWait(50);
        QCOMPARE(requests().size(), 0);
    }

    void zoneSetCarriesEveryZone()
    {
        QVERIFY(logIn());
        client->controlSh(2, {0x0101, 0x0203, 0x0A01}, 0);
        QTRY_COMPARE(requests().size(), 1);
        Read in(requests().at(0).body);
        QCOMPARE(in.next<qint8>(), qint8(82));
        QCOMPARE(in.next<qint8>(), qint8(2));
        QCOMPARE(in.next<qint8>(), qint8(0));
        // A QSet has no fixed order, so the zones are compared as a set; the byte tables above use
        // sets of one element for the same reason.
        QCOMPARE(in.next<QSet<quint16>>(), (QSet<quint16>{0x0101, 0x0203, 0x0A01}));
        QVERIFY(in.atEnd());
    }

    void answersAccessTestsFromReply81_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("test"); // 0 arm, 1 disarm, 2 relay, 3 reader
        QTest::addColumn<int>("pku");
        QTest::addColumn<int>("element");
        QTest::addColumn<bool>("expected");
        // With the all-rights flag the reply carries empty tables, so the answer has to come from
        // the flag even for console 9, which appears nowhere.
        QTest::newRow("all rights, console without entries") << true << 0 << 9 << 0x0707 << true;
        QTest::newRow("all rights, disarm") << true << 1 << 1 << 0x0101 << true;
        QTest::newRow("all rights, reader") << true << 3 << 200 << 1 << true;
        // For zones, bit 1 allows arming and bit 2 disarming: 0x0101 holds 1, 0x0102 holds 2 and
        // 0x0301 holds 3, which is both.
        QTest::newRow("arm bit: arm") << false << 0 << 1 << 0x0101 << true;
        QTest::newRow("arm bit: no disarm") << false << 1 << 1 << 0x0101 << false;
        QTest::newRow("disarm bit: no arm") << false << 0 << 1 << 0x0102 << false;
        QTest::newRow("disarm bit: disarm") << false << 1 << 1 << 0x0102 << true;
        QTest::newRow("both bits") << false << 1 << 2 << 0x0301 << true;
        QTest::newRow("zone missing") << false << 0 << 1 << 0x0103 << false;
        QTest::newRow("console missing") << false << 0 << 4 << 0x0101 << false;
        QTest::newRow("relay bit") << false << 2 << 1 << 0x0201 << true;
        // Relays have one meaningful bit, so a value of 2 grants nothing.
        QTest::newRow("relay bit 1 only") << false << 2 << 1 << 0x0202 << false;
        // Each kind of element has its own table, and 0x0101 is in the one for zones alone.
        QTest::newRow("zone right is no relay right") << false << 2 << 1 << 0x0101 << false;
        QTest::newRow("reader bit") << false << 3 << 2 << 0x0401 << true;
        QTest::newRow("reader missing") << false << 3 << 1 << 0x0401 << false;
    }

    void answersAccessTestsFromReply81()
    {
        QFETCH(bool, all);
        QFETCH(int, test);
        QFETCH(int, pku);
        QFETCH(int, element);
        QFETCH(bool, expected);
        QVERIFY(logIn());
        QSignalSpy access(client.get(), &ZuvivClient::signalChangedStateAccess);
        const W::Rights zones{{1, {{0x0101, 1}, {0x0102, 2}}}, {2, {{0x0301, 3}}}};
        const W::Rights relays{{1, {{0x0201, 1}, {0x0202, 2}}}};
        const W::Rights readers{{2, {{0x0401, 1}}}};
        peer->send(W::frame(W::access("Иванов", all, all ? W::Rights{} : zones,
                                      all ? W::Rights{} : relays, all ? W::Rights{} : readers),
                            true));
        // The signal is emitted once the reply has been taken in; asking earlier would test the
        // empty state.
        QTRY_COMPARE(access.count(), 1);
        QCOMPARE(client->operatorName(), QString("Иванов"));
        const quint8 c = quint8(pku);
        const quint16 e = quint16(element);
        const bool got = test == 0   ? client->isAccessArm(c, e)
                         : test == 1 ? client->isAccessDisArm(c, e)
                         : test == 2 ? client->isAccessRelay(c, e)
                                     : client->isAccessReader(c, e);
        QCOMPARE(got, expected);
        // Through the interface the console objects use.
        ZuvivClientA *face = qobject_cast<ZuvivClientA *>(client.get());
        QVERIFY(face);
        QCOMPARE(face->operatorName(), QString("Иванов"));
    }

    void damagedReply81GrantsNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QByteArray whole =
            W::access("Иванов", true, {{1, {{0x0101, 3}}}}, {{1, {{0x0201, 1}}}}, {});
        // The flag for all rights is true and lies before the cut, so a reader that stored values
        // as it went would end up granting everything.
        QTest::newRow("cut short") << whole.left(whole.size() - 2);
        QTest::newRow("name only") << W::message(81, QString("Иванов"));
        QByteArray counted = W::message(81, QString("Иванов"), qint8(1));
        // The count announces 0x7fffffff entries while two bytes follow, so it cannot be trusted
        // as a size to allocate or loop over.
        counted += QByteArray::fromHex("7fffffff0101");
        QTest::newRow("count over the bytes left") << counted;
    }

    void damagedReply81GrantsNothing()
    {
        QFETCH(QByteArray, message);
        QVERIFY(logIn());
        QSignalSpy access(client.get(), &ZuvivClient::signalChangedStateAccess);
        // A good reply first proves that rights do arrive in this setup; without it the empty
        // results below would say little.
        peer->send(W::frame(W::access("Петров", false, {{1, {{0x0101, 1}}}}), true));
        QTRY_COMPARE(access.count(), 1);
        QVERIFY(client->isAccessArm(1, 0x0101));
        // Clears name and rights and signals at once, which is the second signal; the damaged
        // reply has to cause the third and leave all of it empty.
        client->setOperator(sha1("other"));
        QCOMPARE(access.count(), 2);
        QCOMPARE(client->operatorName(), QString());
        peer->send(W::frame(message, true));
        QTRY_COMPARE(access.count(), 3);
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAllAccess());
        QVERIFY(!client->isAccessArm(1, 0x0101));
        QVERIFY(!client->isAccessRelay(1, 0x0201));
        // A damaged reply costs the rights, not the connection.
        QVERIFY(client->isConnected());
    }

    void dropAfterLoginClearsRightsAndResetsConsoles()
    {
        QTemporaryDir dir;
        // The cached console data goes to a temporary folder, which is removed at the end of the
        // test.
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        QVERIFY(registrytest::writeCache(3, 1));
        ZuvivCEvents events;
        ZuvivCAlarms alarms;
        ZuvivCPKU registry(&events, &alarms);
        // In a key the high byte is the server and the low byte the console, so 0x0301 is console
        // 1 of server 3 and belongs to this link.
        registry.loadPKU(0x0301);
        registry.addPKU(0x0401); // another server's console
        // The registry is filled before setup(), which enters the link in the consoles of its own
        // server and leaves those of server 4 alone.
        client->setup(3, "Сервер", &registry, nullptr);
        QCOMPARE(registry.getPKU(3, 1)->client, static_cast<ZuvivClientA *>(client.get()));
        QCOMPARE(registry.getPKU(4, 1)->client, nullptr);
        // Names two consoles, of which just the first can be found, so the drop below may report
        // one console and must pass over the other.
        client->listPKU = QByteArray("\x01\x02", 2); // console 2 is not in the registry

        QVERIFY(logIn());
        peer->send(W::frame(W::access("Иванов", true), true));
        QTRY_VERIFY(client->isAccessArm(1, 1));
        ZuvivPKU *pku = registry.getPKU(3, 1);
        pku->setShStates({{0x0301, 24}});
        QCOMPARE(pku->zoneStates.value(0x0301), quint8(24));

        // The handlers write to this local list by reference; the client that calls them is
        // destroyed before the list goes out of scope.
        QList<QByteArray> order;
        connect(client.get(), &ZuvivClient::signalChangedStateAccess, this,
                [&](uchar n) { order << "access" + QByteArray::number(n); });
        connect(client.get(), &ZuvivClient::signalChangedConnection, this,
                [&](uchar n) { order << "connection" + QByteArray::number(n); });
        QSignalSpy rs(client.get(), &ZuvivClient::signalUpdateRS);
        QSignalSpy zones(&registry, &ZuvivCPKU::signalUpdateSh);
        peer->drop();
        QTRY_VERIFY(!client->isConnected());
        // Rights are cleared and announced before the loss of the connection, so a listener to the
        // second signal already sees none.
        QCOMPARE(order, (QList<QByteArray>{"access3", "connection3"}));
        QCOMPARE(rs.count(), 1);
        QCOMPARE(rs.at(0).at(0).value<ushort>(), ushort(0x0301));
        QCOMPARE(rs.at(0).at(1).toUInt(), 0u);
        QVERIFY(pku->zoneStates.isEmpty());
        QVERIFY(!zones.isEmpty());
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAccessArm(1, 1) && !client->isAccessDisArm(1, 1) &&
                !client->isAccessRelay(1, 1) && !client->isAccessReader(1, 1));
        // The version of the last login stays after a drop, unlike the name and the rights.
        QCOMPARE(client->serverVersion, qint16(525));

        // A link that goes first leaves no pointer to itself in the consoles.
        client.reset();
        QCOMPARE(pku->client, nullptr);
    }

    void dropBeforeVersionEmitsNothing()
    {
        QSignalSpy access(client.get(), &ZuvivClient::signalChangedStateAccess);
        QSignalSpy connection(client.get(), &ZuvivClient::signalChangedConnection);
        startLink();
        QTRY_COMPARE(peer->framesWithCode(1).size(), 1);
        peer->send(W::frame(W::challenge(challenge), true));
        QTRY_COMPARE(peer->framesWithCode(3).size(), 1);
        peer->drop();
        // A second connection proves that the client noticed the drop; without this wait, zero
        // signals could just mean that it had not yet been seen.
        QTRY_COMPARE(peer->accepted, 2);
        QCOMPARE(access.count(), 0);
        QCOMPARE(connection.count(), 0);
        QVERIFY(!client->isConnected());
    }

    void identificationWaitsForTheDelayAndSkipsADroppedConnection()
    {
        // Set up by hand because startLink() would shorten this delay to 50 ms, too little to drop
        // the connection within it reliably.
        client->lanReadyDelayMs = 300;
        client->link.retryMs = 100;
        client->link.setTimers(600000, 600000);
        client->link.address = QHostAddress::LocalHost;
        client->link.port = peer->port();
        client->link.reConnect();
        QTRY_COMPARE(peer->accepted, 1);
        peer->drop(); // within the delay
        QTRY_COMPARE_WITH_TIMEOUT(peer->framesWithCode(1).size(), 1, 5000);
        QCOMPARE(peer->accepted, 2);
        const ScriptedPeer::Frame f = peer->framesWithCode(1).at(0);
        // Measured from the second accept, so the delay starts anew with each connection; 250
        // against 300 allows for timer tolerance.
        QVERIFY(f.atMs - peer->acceptedAtMs.at(1) >= 250);
        // Nothing at all went out on the dropped connection.
        QCOMPARE(peer->rawReceived.size(), qsizetype(5 + f.length));
        // Longer than the delay, so a timer left over from the dropped connection would have sent
        // a second identification by now.
        QTest::qWait(400);
        QCOMPARE(peer->framesWithCode(1).size(), 1);
    }

    void setOperatorForgetsAtOnceAndAsksWhenLoggedIn()
    {
        QVERIFY(logIn());
        peer->send(W::frame(W::access("Иванов", true), true));
        QTRY_COMPARE(client->operatorName(), QString("Иванов"));
        QSignalSpy access(client.get(), &ZuvivClient::signalChangedStateAccess);
        // The name and rights of the former operator go inside this call, before the server has
        // answered, so the new operator cannot act with them in between.
        client->setOperator(sha1("new"));
        QCOMPARE(access.count(), 1);
        QCOMPARE(client->operatorName(), QString());
        QVERIFY(!client->isAccessArm(1, 1));
        // The login was made without an operator, so this is the first request 80; it reuses the
        // challenge received at login.
        QTRY_COMPARE(peer->framesWithCode(80).size(), 1);
        Read in(peer->framesWithCode(80).at(0).body);
        in.next<qint8>();
        QCOMPARE(in.next<QByteArray>(), proofOf(challenge, sha1("new")));
    }
};

// Sockets and timers need an event loop but no window system.
QTEST_GUILESS_MAIN(TestZuvivClient)
#include "tst_zuvivclient.moc"
