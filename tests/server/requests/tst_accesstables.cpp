/*
 * Writes small access files from an AccessFixture into a temporary folder, loads them into
 * AccessTables and compares the resulting maps with what was put in. Damaged payloads and key
 * holder lines skip the disk and go straight to the reading methods. The loaded tables are then
 * handed to ZuvivServer::identifyWorkstation, which picks a workstation from an identifier and a
 * peer address. Expected numbers in the tests depend on the entries of sampleAccess(), so a change
 * there must be carried into them.
 */
#include "server/requests/accesstables.h"
#include "server/requests/zuvivserver.h"
#include "server/service/morvconstants.h"
#include "tests/support/accesswriter.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A free function has no object to keep its count in, so the count lives here. A test must set it
// to 0 before load().
int lookups = 0;

// Passes the text on to the normal resolver, so the loaded addresses are real ones and only the
// counting is added.
QHostAddress countingResolver(const QString &text)
{
    ++lookups;
    return AccessTables::resolveAddress(text);
}

// Covers each way of identification once. The damage test counts these seven workstations, and
// only workstation 1 is given consoles.
AccessFixture sampleAccess()
{
    AccessFixture a;
    a.workstation(1, "Пост 1").byAddress("127.0.0.1").password("one").consoles({1, 3});
    a.workstation(2, "Пост 2").byIdentifierAndAddress("arm-2", "127.0.0.2").password("two");
    a.workstation(3, "Пост 3").byIdentifier("arm-3").password("three");
    a.workstation(4, "Пост 4").mode(7).identifier("arm-4").password("four");
    a.workstation(5, "Запрещён").mode(1).identifier("arm-5").password("five");
    a.workstation(255, "Никто").byAddress("127.0.0.9").password("x");
    a.workstation(6, "IPv6").byAddress("::1").password("six");
    a.op(1, "Иванов").password("op1").profile(1);
    a.op(2, "Петров").password("op2").profile(5);
    // Profile 5 is the one given to operator 2. The table key joins both numbers: 5 * 256 + 1 =
    // 1281.
    a.zoneRights(5, 1, {{0x0301, 3}});
    return a;
}

} // namespace

class TestAccessTables : public QObject
{
    Q_OBJECT

private slots:
    void readsBothFilesAsWritten();
    void formatMarkOtherThan12LeavesTablesEmpty();
    void damagedPayloadKeepsWhatPrecedesTheDamage_data();
    void damagedPayloadKeepsWhatPrecedesTheDamage();
    void hostNameAddressIsResolvedOnceAtLoad();
    void keysCsvLines_data();
    void keysCsvLines();
    void identification_data();
    void identification();
};

void TestAccessTables::readsBothFilesAsWritten()
{
    QTemporaryDir dir;
    AccessFixture a = sampleAccess();
    a.keyLine("ABC123,Петров");
    QVERIFY(a.writeAll(dir.path()));
    AccessTables t;
    t.load(dir.path());
    QCOMPARE(t.workstationNames.value(1), QStringLiteral("Пост 1"));
    QCOMPARE(t.workstationAddresses.value(1), QHostAddress("127.0.0.1"));
    QCOMPARE(t.workstationIds.value("arm-3"), quint8(3));
    QCOMPARE(t.workstationPasswords.value(3), AccessFixture::digest("three"));
    QCOMPARE(t.workstationConsoles.value(1), (QSet<quint8>{1, 3}));
    QCOMPARE(t.operatorRightsProfile.value(2), quint8(5));
    QCOMPARE(t.zoneRights.value(5 * 256 + 1).value(0x0301), quint8(3));
    // The line was written with "ABC123"; keys are stored in lower case, so a lookup must use
    // lower case too.
    QCOMPARE(t.keyHolderNames.value("abc123"), QStringLiteral("Петров"));
}

void TestAccessTables::formatMarkOtherThan12LeavesTablesEmpty()
{
    QTemporaryDir dir;
    const AccessFixture a = sampleAccess();
    QVERIFY(a.writeArmAccess(dir.path(), 11));
    QVERIFY(a.writeOperators(dir.path(), 11));
    AccessTables t;
    t.load(dir.path());
    QVERIFY(t.workstationNames.isEmpty());
    QVERIFY(t.workstationIds.isEmpty());
    QVERIFY(t.operatorPasswords.isEmpty());
    quint8 w = 0;
    // With empty tables even an identifier that the file did contain is refused, so a file of
    // another format admits nobody.
    QVERIFY(!ZuvivServer::identifyWorkstation(t, "arm-3", QHostAddress("127.0.0.1"), &w));
}

// The number in "cut" is how many bytes of the consoles map survive. Its count takes 4 bytes, so 2
// stops within the count and 9 stops five bytes into the entries.
void TestAccessTables::damagedPayloadKeepsWhatPrecedesTheDamage_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("lyingCount");
    QTest::newRow("ends inside the consoles map") << 9 << false;
    QTest::newRow("ends inside its count") << 2 << false;
    QTest::newRow("its count lies") << 0 << true;
}

// Calls readWorkstations() directly, so the damage is met by the reader itself and not by a check
// on the file around it.
void TestAccessTables::damagedPayloadKeepsWhatPrecedesTheDamage()
{
    QFETCH(int, cut);
    QFETCH(bool, lyingCount);
    AccessFixture a = sampleAccess();
    QByteArray payload = a.armAccessPayload();
    // The consoles map is item 6: find its start by writing the first five items alone.
    AccessFixture head = a;
    // Emptied maps are still written, each as a bare 4-byte count. Four of them make 16 bytes at
    // the end, so the size minus 16 is the offset where the consoles map starts.
    head.workstationConsoles.clear();
    head.workstationPlanFolders.clear();
    head.workstationJournalFilter.clear();
    head.journalFilterSets.clear();
    const qsizetype consolesAt = head.armAccessPayload().size() - 4 * 4;
    if (lyingCount) {
        // The count is stored with its high byte first, so this one byte raises it above two
        // billion while the payload keeps its full length. The reader must run out of data and
        // must not rely on the count.
        payload[consolesAt] = char(0x7F); // count 0x7Fxxxxxx
    } else {
        payload.truncate(consolesAt + cut);
    }
    AccessTables t;
    // The result is false, yet the tables stay filled with the items read before the damage.
    QVERIFY(!t.readWorkstations(payload));
    QCOMPARE(t.workstationNames.size(), 7);
    QCOMPARE(t.workstationPasswords.value(1), AccessFixture::digest("one"));
    QCOMPARE(t.workstationIds.value("arm-3"), quint8(3));
    // The map that was being read is dropped as a whole, not kept in part, and the items after it
    // are not read.
    QVERIFY(t.workstationConsoles.isEmpty());
    QVERIFY(t.workstationJournalFilter.isEmpty());
}

void TestAccessTables::hostNameAddressIsResolvedOnceAtLoad()
{
    QTemporaryDir dir;
    AccessFixture a;
    a.workstation(1, "Пост").byAddress("localhost").password("p");
    // The "invalid" top-level domain is reserved and never resolves, so this lookup fails on any
    // network.
    a.workstation(2, "Нет").byAddress("no-such-host.invalid").password("p");
    QVERIFY(a.writeArmAccess(dir.path()));
    lookups = 0;
    AccessTables t;
    t.load(dir.path(), &countingResolver);
    // One lookup for each workstation, the failing one included.
    QCOMPARE(lookups, 2);
    QVERIFY(t.workstationAddresses.value(1).isLoopback());
    // A name that does not resolve leaves no entry at all, so no peer can match a null address.
    QVERIFY(!t.workstationAddresses.contains(2));
    quint8 w = 0;
    QVERIFY(ZuvivServer::identifyWorkstation(t, "x", t.workstationAddresses.value(1), &w));
    QCOMPARE(w, quint8(1));
    // Still 2: identification compares stored addresses and does not ask the resolver again.
    QCOMPARE(lookups, 2);
}

// The fields of a line are key, name, note, subdivision and position. Quoted fields may hold
// commas, and a doubled quote inside them stands for one quote.
void TestAccessTables::keysCsvLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("subdivision");
    QTest::addColumn<QString>("position");
    QTest::newRow("five fields")
        << "ABC123,\"Петров, Иван\",\"Сказал \"\"да\"\" и \"\"нет\"\"\",,Guard"
        << QByteArray("abc123") << "Петров, Иван"
        << "Сказал \"да\" и \"нет\"" << QString() << "Guard";
    QTest::newRow("key only") << "DEF" << QByteArray("def") << QString() << QString() << QString()
                              << QString();
    // The key loses its leading spaces and its capitals but keeps the trailing space, giving "k1
    // ". In the name, inner runs of white space shrink to one space and the ends are trimmed.
    QTest::newRow("white space collapsed")
        << "  K1 ,  Сидоров   Пётр \t, x" << QByteArray("k1 ") << "Сидоров Пётр"
        << "x" << QString() << QString();
}

void TestAccessTables::keysCsvLines()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, key);
    AccessTables t;
    // The blank lines around the text and the CR before the line end must not create holders; the
    // comparison of keys() below allows exactly one.
    t.readKeyHolders(("\n" + text + "\r\n\n").toUtf8());
    QCOMPARE(t.keyHolderNames.keys(), QList<QByteArray>{key});
    QTEST(t.keyHolderNames.value(key), "name");
    QTEST(t.keyHolderNotes.value(key), "note");
    QTEST(t.keyHolderSubdivisions.value(key), "subdivision");
    QTEST(t.keyHolderPositions.value(key), "position");
    // An empty field is left out of its map instead of being stored as an empty string.
    QCOMPARE(t.keyHolderNotes.contains(key), !t.keyHolderNotes.value(key).isEmpty());
}

void TestAccessTables::identification_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("workstation"); // -1 refused
    QTest::newRow("mode 0 by address") << "anything"
                                       << "127.0.0.1" << 1;
    QTest::newRow("mode 0 unknown address") << "anything"
                                            << "127.0.0.7" << -1;
    QTest::newRow("mode 1 refused") << "arm-5"
                                    << "127.0.0.1" << -1;
    QTest::newRow("mode 2 right address") << "arm-2"
                                          << "127.0.0.2" << 2;
    QTest::newRow("mode 2 other address") << "arm-2"
                                          << "127.0.0.1" << -1;
    QTest::newRow("mode 3 any address") << "arm-3"
                                        << "10.1.2.3" << 3;
    QTest::newRow("mode 7 acts as 3") << "arm-4"
                                      << "10.1.2.3" << 4;
    QTest::newRow("workstation 255 by address") << "unknown"
                                                << "127.0.0.9" << -1;
    QTest::newRow("IPv6 peer, IPv4 entry") << "unknown"
                                           << "::ffff:127.0.0.1" << -1;
    QTest::newRow("IPv6 peer, IPv6 entry") << "unknown"
                                           << "::1" << 6;
    QTest::newRow("unknown identifier, unknown address") << "nobody"
                                                         << "10.0.0.1" << -1;
}

void TestAccessTables::identification()
{
    QFETCH(QString, id);
    QFETCH(QString, peer);
    QFETCH(int, workstation);
    QTemporaryDir dir;
    QVERIFY(sampleAccess().writeArmAccess(dir.path()));
    AccessTables t;
    t.load(dir.path());
    quint8 w = 0;
    const bool ok = ZuvivServer::identifyWorkstation(t, id, QHostAddress(peer), &w);
    // Folds the result and the number into one value, so w counts only when identification
    // succeeded.
    QCOMPARE(ok ? int(w) : -1, workstation);
}

QTEST_GUILESS_MAIN(TestAccessTables)
#include "tst_accesstables.moc"
