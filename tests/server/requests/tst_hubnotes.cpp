/*
 * Checks how the server handles message 57, which sets the note of a partition, and message 58,
 * which asks for a console's notes; both lead to message 59 with the console's whole note table.
 * init() starts two emulated consoles and four clients with different rights. The tests send a
 * message from one client and then empty the inboxes of those concerned to see who was told. The
 * table in memory is compared too, and where it matters the file behind notePath(). A fixed wall
 * clock makes the signature under each note a constant.
 */
#include "server/model/sidefiles.h"
#include "tests/support/hubrig.h"

#include <QtTest>

#include <memory>

namespace {

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    // What the server had queued for this client arrives ahead of the reply to the marker, so a
    // test can prove that nothing was sent without waiting for a timeout.
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next();
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// Picks the 59 messages about one console and decodes their maps, one list entry per message, so a
// note pushed twice shows up as two entries. The reader starts behind the code byte; the qint8 it
// drops is the console number.
QList<QMap<quint16, QString>> notesIn(const QList<QByteArray> &messages, quint8 console)
{
    QList<QMap<quint16, QString>> out;
    for (const QByteArray &m : messages) {
        if (quint8(m.at(0)) != 59 || quint8(m.at(1)) != console)
            continue;
        hubrig::Reader r(m);
        r.take<qint8>();
        out.append(r.take<QMap<quint16, QString>>());
    }
    return out;
}

using NotesList = QList<QMap<quint16, QString>>;
using Notes = QMap<quint16, QString>;

// Built from the clock, operator 1 and workstation 1 as init() sets them up; change them together.
const QString signature =
    QStringLiteral("\n--------------------\n14:05:09, 02.03.2025\nИванов, [АРМ]: Пост 1");

} // namespace

// Operators' notes per partition: signed, stored with the console and sent to every client
// that may see it.
class TestHubNotes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noteIsSignedStoredAndSentToTheConsolesClients();
    void emptyTextRemovesTheNote();
    void unconfiguredPartitionChangesNothingButIsAnswered();
    void withoutAnOperatorNothingHappens();

private:
    std::unique_ptr<hubrig::Rig> rig;
    std::unique_ptr<TestClient> writer;   // workstation 1 with operator 1
    std::unique_ptr<TestClient> reader;   // workstation 1, no operator
    std::unique_ptr<TestClient> colleague; // workstation 2, sees console 1
    std::unique_ptr<TestClient> stranger;  // workstation 3, sees console 2 only
};

void TestHubNotes::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    one.device(1, 2, 204).zone(1, 1, {}, 3).partition(3, "Склад").partition(4, "Офис");
    ConsoleFixture two(2);
    two.address(2);
    AccessFixture access;
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1, 2});
    access.workstation(2, "Пост 2").byIdentifier("arm-2").password("two").consoles({1});
    access.workstation(3, "Пост 3").byIdentifier("arm-3").password("three").consoles({2});
    access.op(1, "Иванов").password("op1").profile(5);
    QVERIFY(rig->start({one, two}, {pollerrig::emuConsole(1), pollerrig::emuConsole(2)}, access));
    rig->hub->setWallClock([] { return QDateTime(QDate(2025, 3, 2), QTime(14, 5, 9)); });
    writer = rig->client("arm-1", "one", "op1");
    reader = rig->client("arm-1", "one");
    colleague = rig->client("arm-2", "two");
    stranger = rig->client("arm-3", "three");
    QVERIFY(writer && reader && colleague && stranger);
}

void TestHubNotes::cleanup()
{
    // The clients go before the rig they are connected to.
    writer.reset();
    reader.reset();
    colleague.reset();
    stranger.reset();
    rig.reset();
}

void TestHubNotes::noteIsSignedStoredAndSentToTheConsolesClients()
{
    writer->send(TestClient::message(57, qint8(1), qint16(3), QStringLiteral("Открыта дверь")));
    const QMap<quint16, QString> expected{{3, QStringLiteral("Открыта дверь") + signature}};
    // The writer is drained first: its marker reply shows that message 57 has been handled, so the
    // markers of the others come after any push to them.
    for (TestClient *c : {writer.get(), reader.get(), colleague.get()})
        QCOMPARE(notesIn(drainUntilMarker(*c), 1), NotesList{expected});
    QVERIFY(notesIn(drainUntilMarker(*stranger), 1).isEmpty());
    QCOMPARE(rig->pku(1)->notes, expected);
    QMap<quint16, QString> stored;
    QVERIFY(loadNotes(stored, rig->pku(1)->notePath()));
    QCOMPARE(stored, expected);

    // Request 58 needs no operator.
    reader->send(TestClient::message(58, qint8(1)));
    QCOMPARE(notesIn({reader->waitFor(59)}, 1), NotesList{expected});
    // A new text replaces the whole note.
    writer->send(TestClient::message(57, qint8(1), qint16(3), QStringLiteral("Закрыта")));
    // The writer's inbox was emptied above, so this 59 belongs to the second text. value() turns a
    // missing message or partition into an empty string, which fails the comparison.
    QCOMPARE(notesIn({writer->waitFor(59)}, 1).value(0).value(3),
             QStringLiteral("Закрыта") + signature);
}

void TestHubNotes::emptyTextRemovesTheNote()
{
    writer->send(TestClient::message(57, qint8(1), qint16(3), QStringLiteral("Раз")));
    writer->send(TestClient::message(57, qint8(1), qint16(4), QStringLiteral("Два")));
    // Two notes mean two pushes. Both must be taken here, or the drain after the removal would
    // return three tables instead of one.
    QVERIFY(!writer->waitFor(59).isEmpty());
    QVERIFY(!writer->waitFor(59).isEmpty());
    for (TestClient *c : {reader.get(), colleague.get()})
        drainUntilMarker(*c);
    writer->send(TestClient::message(57, qint8(1), qint16(3), QString()));
    // Partition 3 is gone altogether: an empty text gets no signature, which would otherwise
    // remain as a note of its own.
    const QMap<quint16, QString> expected{{4, QStringLiteral("Два") + signature}};
    for (TestClient *c : {writer.get(), reader.get(), colleague.get()})
        QCOMPARE(notesIn(drainUntilMarker(*c), 1), NotesList{expected});
    QCOMPARE(rig->pku(1)->notes, expected);
}

void TestHubNotes::unconfiguredPartitionChangesNothingButIsAnswered()
{
    // Console 1 has partitions 3 and 4, not 9. The answer is the unchanged table, here an empty
    // map.
    writer->send(TestClient::message(57, qint8(1), qint16(9), QStringLiteral("Нет такого")));
    for (TestClient *c : {writer.get(), reader.get(), colleague.get()})
        QCOMPARE(notesIn(drainUntilMarker(*c), 1),
                 NotesList{Notes()});
    QVERIFY(rig->pku(1)->notes.isEmpty());
    QVERIFY(!QFile::exists(rig->pku(1)->notePath()));
}

void TestHubNotes::withoutAnOperatorNothingHappens()
{
    // The sender is the reader this time, so the reader leads the drain order.
    reader->send(TestClient::message(57, qint8(1), qint16(3), QStringLiteral("Без оператора")));
    for (TestClient *c : {reader.get(), writer.get(), colleague.get()})
        QVERIFY(notesIn(drainUntilMarker(*c), 1).isEmpty());
    QVERIFY(rig->pku(1)->notes.isEmpty());
    // Nor for a console the workstation may not see.
    stranger->send(TestClient::message(58, qint8(1)));
    QVERIFY(notesIn(drainUntilMarker(*stranger), 1).isEmpty());
}

QTEST_GUILESS_MAIN(TestHubNotes)
#include "tst_hubnotes.moc"
