/*
 * Drives a hub through connected clients with requests 47 (reason), 49 (measure) and 51 (treated
 * mark), and checks both what the clients receive and what the console's alarm journal then holds.
 * QtTest calls init() before each test and data row, so the rig, its three alarms and five
 * logged-in clients are always fresh. A test sends a request from one client and then drains
 * clients up to a marker reply, which is how it shows that a message did not come. Alarm numbers
 * count from 0, so 0 to 2 are valid here.
 */
#include "server/journal/filebase.h"
#include "server/journal/zuvivievent.h"
#include "tests/support/hubrig.h"

#include <QFile>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace {

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    // Relies on replies keeping their order on one connection: whatever the hub queued for this
    // client before it handled request 5 comes ahead of message 6.
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        // An empty result ends the loop just as the marker does, and testing it first keeps at(0)
        // off an empty array.
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// The alarm messages among them: "12/sub-code/text", "48", "50", "52".
QStringList alarmMessages(const QList<QByteArray> &messages)
{
    QStringList out;
    for (const QByteArray &m : messages) {
        const quint8 code = quint8(m.at(0));
        if (code == 12) {
            hubrig::Reader r(m);
            r.take<qint8>();
            const qint8 sub = r.take<qint8>();
            // These values are read only to move the stream on to the text; leaving one out would
            // decode the string from the wrong bytes.
            r.take<qint64>();
            r.take<qint64>();
            r.take<qint16>();
            out << QStringLiteral("12/%1/%2").arg(sub).arg(r.take<QString>());
        } else if (code == 48 || code == 50 || code == 52) {
            // Replies are reduced to their code because their stamps differ from run to run, which
            // lets the tests compare against constant lists.
            out << QString::number(code);
        }
    }
    return out;
}

// The body of reply 48. The stamps before and after enclose the change: before is the value
// getStamp8() gave ahead of the request, after is the larger one that follows it.
struct Recorded
{
    qint8 console = 0;
    qint64 before = 0, after = 0;
    qint32 alarm = 0;
    qint16 text = 0, op = 0;
    qint8 level = 0;
};

Recorded decodeRecorded(const QByteArray &m)
{
    Recorded d;
    hubrig::Reader r(m);
    // The order of extraction is the wire layout: 1 + 8 + 8 + 4 + 2 + 2 + 1 = 26 bytes after the
    // code.
    r.in >> d.console >> d.before >> d.after >> d.alarm >> d.text >> d.op >> d.level;
    return d;
}

// Builds requests for console 1 only; the row for another console has to call message() itself.
QByteArray request(quint8 code, qint32 alarm, const QString &text)
{
    return TestClient::message(code, qint8(1), alarm, text);
}

} // namespace

// Reasons, measures and treated marks of alarms, and the name-table changes they bring, as
// the clients of a console receive them.
class TestHubAlarms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstReasonBringsLabelThenTextThenReply();
    void measureUsesItsOwnTable();
    void workedAlarmIsProtectedByLevel();
    void refusalsAreSilent_data();
    void refusalsAreSilent();
    void treatedMarkReachesTheWorkstationOnly();
    void refusedMarkIsNotConfirmed();

private:
    // Declared ahead of the clients, so implicit destruction, which runs in reverse, also drops
    // the clients first.
    std::unique_ptr<hubrig::Rig> rig;
    std::unique_ptr<TestClient> ivanov;   // workstation 1, level 5
    std::unique_ptr<TestClient> sameDesk; // workstation 1, no operator
    std::unique_ptr<TestClient> petrov;   // workstation 2, level 5
    std::unique_ptr<TestClient> chief;    // workstation 2, level 9
    std::unique_ptr<TestClient> stranger; // workstation 3, another console
};

void TestHubAlarms::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(1, 2, 204).zone(1, 1, {}, 1).partition(1, "Склад");
    ConsoleFixture two(2);
    two.address(2);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({1});
    // Workstations 1 and 2 share console 1, while the third has only console 2 and must hear
    // nothing about the alarms.
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({2});
    // Levels 5, 5 and 9 give the two cases of overwriting: an equal level from another operator
    // and a higher one.
    access.op(1, "Иванов").password("op1").profile(1).level(5);
    access.op(2, "Петров").password("op2").profile(1).level(5);
    access.op(3, "Сидоров").password("op3").profile(1).level(9);
    QVERIFY(rig->start({one, two}, {pollerrig::emuConsole(1), pollerrig::emuConsole(2)}, access));
    // The journals exist only once the link is up, so this wait must come before addEvent().
    QVERIFY(rig->waitLinkUp(1));
    JournalRecord alarm;
    alarm.event = 3;
    alarm.device = 1;
    alarm.unit = 1;
    // Three equal events give the alarm numbers 0, 1 and 2; 3 is the first one past the count.
    for (int i = 0; i < 3; ++i)
        rig->pku(1)->alarms.addEvent(alarm);
    ivanov = rig->client("arm-1", "one", "op1");
    sameDesk = rig->client("arm-1", "one");
    petrov = rig->client("arm-2", "two", "op2");
    chief = rig->client("arm-2", "two", "op3");
    stranger = rig->client("arm-3", "three");
    // The tests dereference these pointers unchecked. A failure here makes QtTest skip the test
    // function.
    QVERIFY(ivanov && sameDesk && petrov && chief && stranger);
}

void TestHubAlarms::cleanup()
{
    // Clients go before the rig so that none outlives its hub. Resetting an empty pointer does
    // nothing, so this also works after init() stopped half way.
    ivanov.reset();
    sameDesk.reset();
    petrov.reset();
    chief.reset();
    stranger.reset();
    rig.reset();
}

void TestHubAlarms::firstReasonBringsLabelThenTextThenReply()
{
    ivanov->send(request(47, 0, QStringLiteral("Ложная тревога")));
    // The operator's label (sub-code 2) and the reason text (3) go ahead of reply 48, which names
    // both by number only; a client can then look the numbers up at once.
    const QStringList expected{"12/2/Иванов, [АРМ]: Пост 1", "12/3/Ложная тревога", "48"};
    // The sender is drained first: its marker follows its own request, so the hub has handled the
    // reason before the others send their markers.
    for (TestClient *c : {ivanov.get(), sameDesk.get(), petrov.get()})
        QCOMPARE(alarmMessages(drainUntilMarker(*c)), expected);
    QVERIFY(alarmMessages(drainUntilMarker(*stranger)).isEmpty());

    // Known label and text: the reply alone, with the stamps moving on.
    const qint64 stamp = rig->pku(1)->alarms.getStamp8();
    ivanov->send(request(47, 1, QStringLiteral("Ложная тревога")));
    const QByteArray reply = ivanov->waitFor(48);
    const Recorded d = decodeRecorded(reply);
    QCOMPARE(d.console, qint8(1));
    QCOMPARE(d.before, stamp);
    QVERIFY(d.after > d.before);
    QCOMPARE(d.alarm, 1);
    // Table entries are numbered from 1, unlike alarms, so the first text and the first label are
    // both 1.
    QCOMPARE(d.text, qint16(1));
    QCOMPARE(d.op, qint16(1));
    QCOMPARE(d.level, qint8(5));
    QCOMPARE(alarmMessages(drainUntilMarker(*petrov)), QStringList{"48"});
    QCOMPARE(rig->pku(1)->alarms.getReasonText(1), QStringLiteral("Ложная тревога"));
    QCOMPARE(rig->pku(1)->alarms.getOperatorRText(1), QStringLiteral("Иванов, [АРМ]: Пост 1"));
}

void TestHubAlarms::measureUsesItsOwnTable()
{
    ivanov->send(request(49, 2, QStringLiteral("Выезд группы")));
    // A measure sends its text with sub-code 4 where a reason uses 3; the operator's label keeps
    // sub-code 2.
    QCOMPARE(alarmMessages(drainUntilMarker(*petrov)),
             (QStringList{"12/2/Иванов, [АРМ]: Пост 1", "12/4/Выезд группы", "50"}));
    QCOMPARE(rig->pku(1)->alarms.getMeasureText(2), QStringLiteral("Выезд группы"));
}

void TestHubAlarms::workedAlarmIsProtectedByLevel()
{
    ivanov->send(request(47, 0, QStringLiteral("Первая")));
    QVERIFY(!ivanov->waitFor(48).isEmpty());
    // Removes the reply to the first reason from this client's queue, or the next check would take
    // it for an answer to the refused request.
    drainUntilMarker(*petrov);
    // The same level from another operator: refused, silently.
    petrov->send(request(47, 0, QStringLiteral("Вторая")));
    QVERIFY(alarmMessages(drainUntilMarker(*petrov)).filter("48").isEmpty());
    QCOMPARE(rig->pku(1)->alarms.getReasonText(0), QStringLiteral("Первая"));
    // The same operator may change it, a higher level may overwrite it.
    ivanov->send(request(47, 0, QStringLiteral("Уточнение")));
    QVERIFY(!ivanov->waitFor(48).isEmpty());
    // Clears the level 5 replies already sent to this client, so the 48 awaited next is the one
    // for its own request.
    drainUntilMarker(*chief);
    chief->send(request(47, 0, QStringLiteral("Решение")));
    QCOMPARE(decodeRecorded(chief->waitFor(48)).level, qint8(9));
    QCOMPARE(rig->pku(1)->alarms.getReasonText(0), QStringLiteral("Решение"));
}

void TestHubAlarms::refusalsAreSilent_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("withOperator");
    QTest::newRow("alarm number past the count") << request(47, 3, "x") << true;
    QTest::newRow("negative alarm number") << request(49, -1, "x") << true;
    QTest::newRow("no operator") << request(47, 0, "x") << false;
    // A treated mark needs no operator, so sending this without one leaves the alarm number as the
    // only ground for refusal.
    QTest::newRow("treated past the count") << TestClient::message(51, qint8(1), qint32(7))
                                            << false;
    // Console 2 exists but is not assigned to this workstation, so the refusal comes from access
    // and not from absence.
    QTest::newRow("console of another workstation")
        << TestClient::message(47, qint8(2), qint32(0), QStringLiteral("x")) << true;
}

void TestHubAlarms::refusalsAreSilent()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, withOperator);
    TestClient &client = withOperator ? *ivanov : *sameDesk;
    const qint64 stamp = rig->pku(1)->alarms.getStamp8();
    client.send(message);
    QVERIFY(alarmMessages(drainUntilMarker(client)).isEmpty());
    QVERIFY(alarmMessages(drainUntilMarker(*petrov)).isEmpty());
    QCOMPARE(rig->pku(1)->alarms.getStamp8(), stamp);
    // A refused request must not leave its text behind, so the number and the operator have to be
    // checked before a name is added.
    QVERIFY(rig->pku(1)->alarms.nameTable(AlarmColumns::Reasons).isEmpty());
    QVERIFY(client.isConnected());
}

void TestHubAlarms::treatedMarkReachesTheWorkstationOnly()
{
    sameDesk->send(TestClient::message(51, qint8(1), qint32(2)));
    QList<QByteArray> replies;
    for (TestClient *c : {sameDesk.get(), ivanov.get()}) {
        const QByteArray m = c->waitFor(52);
        // Code, console, stamp before, stamp after and alarm number: 22 bytes, with no operator or
        // text.
        QCOMPARE(m.size(), 1 + 1 + 8 + 8 + 4);
        replies << m;
    }
    QCOMPARE(replies.at(0), replies.at(1));
    for (TestClient *c : {petrov.get(), chief.get(), stranger.get()})
        QVERIFY(alarmMessages(drainUntilMarker(*c)).isEmpty());
    QVERIFY(rig->pku(1)->alarms.isTreated(1, 2));
    QVERIFY(!rig->pku(1)->alarms.isTreated(2, 2));

    // Again for the same alarm: answered, with a stamp after the last one.
    hubrig::Reader first(replies.at(0));
    first.take<qint8>();
    first.take<qint64>();
    const qint64 firstAfter = first.take<qint64>();
    sameDesk->send(TestClient::message(51, qint8(1), qint32(2)));
    hubrig::Reader second(sameDesk->waitFor(52));
    second.take<qint8>();
    // Stamps form a chain: the second reply starts where the first one ended, which lets a client
    // see that it missed nothing.
    QCOMPARE(second.take<qint64>(), firstAfter);
    QVERIFY(second.take<qint64>() > firstAfter);
    QCOMPARE(second.take<qint32>(), 2);
}

// While the disk refuses the treated file and the reason columns, no reply confirms a mark or a
// reason; once it takes writes the kept mark reaches the disk, and the next reply's stamp before
// is the one the disk holds, so a client out of step fetches the marks again.
void TestHubAlarms::refusedMarkIsNotConfirmed()
{
    ZuvivAlarms &alarms = rig->pku(1)->alarms;
    alarms.setMarkRetryInterval(20);
    const qint64 treatedBefore = alarms.readTreated(1);
    const qint64 reasonsBefore = alarms.getStamp8();
    // The hook is asked at each file step and its result is taken as the error number; 0 lets the
    // step through.
    filebase::setFaultHook([](filebase::Step step, int fd) {
        // The hook gets only a descriptor, so the path is found through its link under /proc,
        // which ties this test to Linux.
        const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        const bool column = path.contains(QLatin1String("/aTreated-")) ||
                            path.endsWith(QLatin1String("/aOperatorR.bin"));
        return column && step != filebase::Step::Resize ? EIO : 0;
    });
    sameDesk->send(TestClient::message(51, qint8(1), qint32(1)));
    ivanov->send(request(47, 1, "Ложная тревога"));
    for (TestClient *c : {sameDesk.get(), ivanov.get()}) {
        const QStringList got = alarmMessages(drainUntilMarker(*c));
        QVERIFY2(!got.contains("52") && !got.contains("48"), qPrintable(got.join(' ')));
    }
    QCOMPARE(alarms.readTreated(1), treatedBefore);
    QCOMPARE(alarms.getStamp8(), reasonsBefore);

    filebase::setFaultHook({});
    // The treated file and the reason columns are written separately, so each gets its own wait.
    QTRY_VERIFY_WITH_TIMEOUT(alarms.readTreated(1) != treatedBefore, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(alarms.getStamp8() != reasonsBefore, 5000);
    QCOMPARE(alarms.keptMarks(), 0);
    const qint64 written = alarms.readTreated(1);
    sameDesk->send(TestClient::message(51, qint8(1), qint32(2)));
    hubrig::Reader reply(sameDesk->waitFor(52));
    reply.take<qint8>();
    QCOMPARE(reply.take<qint64>(), written);
    QVERIFY(reply.take<qint64>() > written);
    // Alarm 1 carries the mark kept during the failure, alarm 2 the one just sent; neither may
    // displace the other.
    QVERIFY(alarms.isTreated(1, 1));
    QVERIFY(alarms.isTreated(1, 2));
    QVERIFY(alarms.hasReason(1));
}

QTEST_GUILESS_MAIN(TestHubAlarms)
#include "tst_hubalarms.moc"
