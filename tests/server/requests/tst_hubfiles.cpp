/*
 * Drives a hub started in a temporary folder through one real client and checks which files and
 * digests it hands out. Before each test, init() writes a fixed set of plan folders, plans and a
 * key photo, then logs the client in. Tests send request 17 for a file and decode the messages 18
 * that come back, or send request 39 and decode reply 40 with the digests. Since a refusal has no
 * answer of its own, each exchange for a file ends with a marker request, and what arrived before
 * its answer is the result. Two tests also catch the program's messages to check what a refused or
 * missing file leaves in the log.
 */
#include "tests/support/hubrig.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

// Kept at file scope because a Qt message handler is a plain function that can capture nothing.
// The test that reads the list clears it first.
QStringList fileLines;
QtMessageHandler previousHandler = nullptr;

// Copies the matching lines and passes every message on, so the normal test output stays complete.
// The null test covers a message that comes after the handler is installed but before its
// predecessor is stored.
void keepFileLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("[ZuvivServer::readyRead]")))
        fileLines.append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

// Everything the client got before the answer to request 5 (a marker).
QList<QByteArray> drainUntilMarker(TestClient &client)
{
    client.send(TestClient::message(5));
    QList<QByteArray> got;
    for (;;) {
        const QByteArray m = client.next(10000);
        // An empty message ends the wait as well, so whatever is returned has at least one byte
        // and chunksIn() may look at byte 0 without a check.
        if (m.isEmpty() || quint8(m.at(0)) == 6)
            return got;
        got.append(m);
    }
}

// One message 18, with the fields in the order they are read. The offset is where these bytes
// belong in the file, while size is that of the whole file, not of this piece.
struct Chunk
{
    qint8 kind = 0;
    QString name;
    qint8 console = 0;
    qint32 offset = 0;
    qint32 size = 0;
    QByteArray bytes;
};

QList<Chunk> chunksIn(const QList<QByteArray> &messages)
{
    QList<Chunk> out;
    for (const QByteArray &m : messages) {
        if (quint8(m.at(0)) != 18)
            continue;
        Chunk c;
        hubrig::Reader r(m);
        r.in >> c.kind >> c.name;
        // Only kinds 3 and 4 carry a console number. Reading it for the others would take the
        // first byte of the offset and shift everything after it.
        if (c.kind == 3 || c.kind == 4)
            r.in >> c.console;
        r.in >> c.offset >> c.size >> c.bytes;
        out.append(c);
    }
    return out;
}

QByteArray md4(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md4);
}

// A negative console leaves the field out of the message altogether. The kind is at byte 1, right
// after the code, where sendsFilesInChunks() reads it back.
QByteArray fileRequest(quint8 kind, const QString &name, int console = -1)
{
    return console < 0 ? TestClient::message(17, qint8(kind), name)
                       : TestClient::message(17, qint8(kind), name, qint8(console));
}

} // namespace

// Plan folders and key photos: their digests for a workstation, and the files in chunks, only
// from inside the folders the workstation may read.
class TestHubFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void digestsAreMd4();
    void listsEveryFolderAndDigestsTheUsableOnes();
    void sendsFilesInChunks_data();
    void sendsFilesInChunks();
    void refusesPathsOutsideTheWorkstationsFolders_data();
    void refusesPathsOutsideTheWorkstationsFolders();
    void imageDigestIsKeptTitleDigestFollowsTheFile();
    void missingFileIsReportedAndNothingSent_data();
    void missingFileIsReportedAndNothingSent();
    void clientCannotWipeTheCriticalLog_data();
    void clientCannotWipeTheCriticalLog();

private:
    FixtureWriter files() const { return FixtureWriter(rig->dir.path()); }
    struct Folder
    {
        QString name;
        QByteArray title, image;
        // Sorted by console number, so a comparison of keys() does not depend on the order in the
        // reply.
        QMap<qint8, QByteArray> plans;
    };
    QList<Folder> reply40(TestClient &client, QStringList *names);

    // Declared before the client, so that it is destroyed after it; cleanup() keeps the same
    // order.
    std::unique_ptr<hubrig::Rig> rig;
    std::unique_ptr<TestClient> client;
};

// Runs before every data row too, so a test may delete or rewrite these files without touching the
// next one.
void TestHubFiles::init()
{
    rig = std::make_unique<hubrig::Rig>();
    ConsoleFixture one(1);
    ConsoleFixture two(2);
    two.address(2);
    AccessFixture access;
    // The fixture is uneven on purpose of the checks below: console 2 exists but is not granted,
    // console 7 is granted but not set up, and folder C is on disk but not in the list.
    access.workstation(1, "Пост 1").byIdentifier("arm-1").password("one").consoles({1, 7})
        .planFolders({"A", "B"});
    QVERIFY(rig->start({one, two}, {}, access));
    const FixtureWriter writer = files();
    QVERIFY(writer.writePlanTitle("A", "abc"));
    QVERIFY(writer.writePlanImage("A", QByteArray(15361, 'i')));
    QVERIFY(writer.writePlan("A", 1, QByteArray(15360, 'p')));
    QVERIFY(writer.writePlan("A", 2, "plan of console 2"));
    QVERIFY(writer.writePlanImage("B", "no title"));
    QVERIFY(writer.writePlanTitle("C", "not this workstation's"));
    QVERIFY(writer.writeKeyPhoto("ab12", "photo"));
    QVERIFY(writer.writeFile("outside.txt", "secret"));
    client = rig->client("arm-1", "one");
    QVERIFY(client);
}

void TestHubFiles::cleanup()
{
    client.reset();
    rig.reset();
}

// Sends request 39 and takes reply 40 apart: first the names of all granted folders, then an entry
// for each folder that has digests. The names can outnumber the entries.
QList<TestHubFiles::Folder> TestHubFiles::reply40(TestClient &c, QStringList *names)
{
    c.send(TestClient::message(39));
    hubrig::Reader r(c.waitFor(40));
    r.in >> *names;
    QList<Folder> out;
    // The entries carry no total, so they are read to the end of the message. Only the plans
    // within an entry have a count before them.
    while (!r.atEnd()) {
        Folder f;
        quint32 count = 0;
        r.in >> f.name >> f.title >> f.image >> count;
        for (quint32 i = 0; i < count; ++i) {
            qint8 console = 0;
            QByteArray digest;
            r.in >> console >> digest;
            f.plans.insert(console, digest);
        }
        out.append(f);
    }
    return out;
}

// The fixed hex values check the md4() helper itself, since the other tests compare the hub's
// digests with what it returns.
void TestHubFiles::digestsAreMd4()
{
    QCOMPARE(md4("").toHex(), QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0"));
    QCOMPARE(md4("abc").toHex(), QByteArray("a448017aaf21d8525fc10ae87aa6729d"));
    QCOMPARE(rig->hub->fileDigestName("A"), md4("abc"));
    QVERIFY(files().writePlanTitle("A", ""));
    QCOMPARE(rig->hub->fileDigestName("A").toHex(), QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0"));
}

void TestHubFiles::listsEveryFolderAndDigestsTheUsableOnes()
{
    QStringList names;
    const QList<Folder> folders = reply40(*client, &names);
    QCOMPARE(names, (QStringList{"A", "B"}));
    QCOMPARE(folders.size(), 1); // B has no title
    QCOMPARE(folders[0].name, QStringLiteral("A"));
    QCOMPARE(folders[0].title, md4("abc"));
    QCOMPARE(folders[0].image, md4(QByteArray(15361, 'i')));
    // Consoles {1, 7} of the workstation, console 7 without a plan file (nor a console).
    QCOMPARE(folders[0].plans.keys(), (QList<qint8>{1, 7}));
    QCOMPARE(folders[0].plans.value(1), md4(QByteArray(15360, 'p')));
    QVERIFY(folders[0].plans.value(7).isEmpty());
}

void TestHubFiles::sendsFilesInChunks_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("chunks");
    // The two sizes lie on either side of the chunk limit: 15,360 bytes fit in one chunk with no
    // empty one after it, and 15,361 give a chunk of 15,360 and one of 1.
    QTest::newRow("plan file of 15,360 bytes") << fileRequest(3, "A", 1)
                                               << QByteArray(15360, 'p') << 1;
    QTest::newRow("image of 15,361 bytes") << fileRequest(1, "A") << QByteArray(15361, 'i') << 2;
    QTest::newRow("title") << fileRequest(2, "A") << QByteArray("abc") << 1;
    QTest::newRow("key photo AB12 is ab12.jpg") << fileRequest(4, "AB12", 1)
                                                << QByteArray("photo") << 1;
}

void TestHubFiles::sendsFilesInChunks()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, content);
    QFETCH(int, chunks);
    client->send(request);
    const QList<Chunk> got = chunksIn(drainUntilMarker(*client));
    QCOMPARE(got.size(), chunks);
    QByteArray whole;
    for (const Chunk &c : got) {
        QCOMPARE(c.kind, qint8(request.at(1)));
        // Each chunk must start where the last one ended, so a gap, an overlap or a wrong order
        // fails here. For the image the offsets are 0 and 15,360, with size 15,361 in both.
        QCOMPARE(c.offset, qint32(whole.size()));
        QCOMPARE(c.size, qint32(content.size()));
        QVERIFY(c.bytes.size() <= 15360);
        whole += c.bytes;
    }
    QCOMPARE(whole, content);
    // The photo is found under the lower-case name, but the reply repeats the code as the client
    // wrote it.
    if (request.at(1) == 4)
        QCOMPARE(got.first().name, QStringLiteral("AB12"));
}

void TestHubFiles::refusesPathsOutsideTheWorkstationsFolders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("..") << fileRequest(2, "..");
    QTest::newRow("absolute path") << QByteArray(); // made in the test: it needs the folder
    QTest::newRow("path with a folder") << fileRequest(1, "A/../C");
    QTest::newRow("control character") << fileRequest(2, QStringLiteral("A\x01"));
    QTest::newRow("folder of another workstation") << fileRequest(2, "C");
    // B does have an image on disk, so it is the missing title that keeps it back.
    QTest::newRow("folder without a title") << fileRequest(1, "B");
    // init() wrote this plan, so the refusal comes from the console and not from a missing file.
    QTest::newRow("console it may not see") << fileRequest(3, "A", 2);
    QTest::newRow("key photo on a console it may not see") << fileRequest(4, "ab12", 2);
    // The path leads back to the photo that exists, so only the check of the code itself can
    // refuse it.
    QTest::newRow("key code with a path") << fileRequest(4, "../KEYS/ab12", 1);
    QTest::newRow("kind 5") << fileRequest(5, "A");
    QTest::newRow("empty file") << fileRequest(3, "A", 7);
}

void TestHubFiles::refusesPathsOutsideTheWorkstationsFolders()
{
    QFETCH(QByteArray, request);
    // Data functions run before init(), when there is no rig to give the folder; the empty request
    // marks the row to be filled in here.
    if (request.isEmpty())
        request = fileRequest(2, rig->dir.filePath("outside.txt"));
    if (QTest::currentDataTag() == QLatin1String("empty file"))
        QVERIFY(files().writePlan("A", 7, QByteArray()));
    client->send(request);
    QVERIFY(chunksIn(drainUntilMarker(*client)).isEmpty());
    // A refusal costs the client its answer, not its connection.
    QVERIFY(client->isConnected());
}

void TestHubFiles::missingFileIsReportedAndNothingSent_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("file"); // below the program folder; empty: nothing reported

    QTest::newRow("image") << fileRequest(1, "A") << "Base/A/image.png";
    QTest::newRow("plan") << fileRequest(3, "A", 7) << "Base/A/sPKU007.bin";
    QTest::newRow("key photo") << fileRequest(4, "ZZ99", 1) << "Base/KEYS/zz99.jpg";
    QTest::newRow("image linked to a file outside") << fileRequest(1, "A") << QString();
    QTest::newRow("image linked to nothing outside") << fileRequest(1, "A") << QString();
    QTest::newRow("key code with a path") << fileRequest(4, "../zz99", 1) << QString();
    // "<code>.jpg" as long as a file name may be (255 bytes), and one byte more: refused before
    // the file system is asked, so no error line.
    const QString longest = QString(251, QLatin1Char('z'));
    QTest::newRow("key code of the longest file name")
        << fileRequest(4, longest, 1) << QStringLiteral("Base/KEYS/%1.jpg").arg(longest);
    QTest::newRow("key code longer than any file name")
        << fileRequest(4, longest + QLatin1Char('z'), 1) << QString();
    // The limit counts bytes, not characters: 126 * 2 + 4 for ".jpg" is 256 bytes, one too many,
    // though the name has only 130 characters.
    QTest::newRow("key code of 126 two-byte characters")
        << fileRequest(4, QString(126, QChar(0x0436)), 1) << QString();
    QTest::newRow("folder name longer than any file name")
        << fileRequest(2, QString(256, QLatin1Char('A'))) << QString();
}

void TestHubFiles::missingFileIsReportedAndNothingSent()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, file);
    const QString image = rig->dir.filePath("Base/A/image.png");
    // Also clears the way for the two link rows, as QFile::link() does not replace a file that
    // exists.
    QVERIFY(QFile::remove(image));
    if (QTest::currentDataTag() == QLatin1String("image linked to a file outside"))
        QVERIFY(QFile::link(rig->dir.filePath("outside.txt"), image));
    if (QTest::currentDataTag() == QLatin1String("image linked to nothing outside"))
        QVERIFY(QFile::link(rig->dir.filePath("gone.txt"), image));
    fileLines.clear();
    previousHandler = qInstallMessageHandler(keepFileLines);
    client->send(request);
    const QList<Chunk> chunks = chunksIn(drainUntilMarker(*client));
    // Put back before the first check, because a failing QVERIFY returns at once and would leave
    // the handler installed for later tests.
    qInstallMessageHandler(previousHandler);
    QVERIFY(chunks.isEmpty());
    QVERIFY(client->isConnected());
    if (file.isEmpty()) {
        QCOMPARE(fileLines, QStringList());
        return;
    }
    // The error text first, then the file.
    QCOMPARE(fileLines.size(), 1);
    QCOMPARE(fileLines.first(), QStringLiteral("[ZuvivServer::readyRead] %1: %2")
                                    .arg(QStringLiteral("No such file or directory"),
                                         rig->dir.filePath(file)));
}

void TestHubFiles::clientCannotWipeTheCriticalLog_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("codeLength");

    // These codes are over the length limit, while those of the next row make names of 244 bytes,
    // which pass it and cost a file system lookup and a possible log line each.
    QTest::newRow("8 key codes of 500,000 characters") << 8 << 500000;
    QTest::newRow("12,000 missing photos, codes of 240 characters") << 12000 << 240;
}

void TestHubFiles::clientCannotWipeTheCriticalLog()
{
    QFETCH(int, requests);
    QFETCH(int, codeLength);
    qint64 steadyMs = 0;
    // The hub's time stands still at 0 during the flood, so all requests fall into the same minute
    // however long they take.
    rig->hub->setProofClock([&steadyMs] { return steadyMs; });
    // The program's own message logs, as start-up opens them.
    makeFolder(logPath());
    openMessageLogs();
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    // Runs on an early return from a failed check as well. The handler goes first, so that no
    // message reaches it once the logs are closed.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        closeMessageLogs();
    });
    const QString critical = logPath() + QStringLiteral("/Critical.log");
    const auto logged = [&critical] {
        QString all;
        // The .bak file comes first to keep the older lines ahead of the newer. A line counts as
        // kept in either file, and a file that cannot be opened adds nothing.
        for (const QString &path : {critical + QStringLiteral(".bak"), critical}) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    };
    const QString earlier = QStringLiteral("[Test] a line written before the attack");
    qCritical("%s", qUtf8Printable(earlier));

    for (int i = 0; i < requests; ++i)
        client->send(fileRequest(4, QString(codeLength, QLatin1Char('a' + i % 26)), 1));
    QVERIFY(chunksIn(drainUntilMarker(*client)).isEmpty());
    QVERIFY(client->isConnected());
    QString both = logged();
    QVERIFY2(both.contains(earlier), "the earlier lines are gone");
    QVERIFY(QFileInfo(critical).size() < messageLogLimit);
    const qsizetype reported = both.count(QStringLiteral("[ZuvivServer::readyRead]"));
    if (codeLength > 251) {
        QCOMPARE(reported, 0); // refused before the file system is asked
        return;
    }
    // The client's share: lines up to an eighth of the log in a minute, the rest counted and
    // summed up in one line once the minute has passed.
    QVERIFY(reported > 0 && reported < requests);
    // Takes 60 bytes for the rest of each line, so 300 with a code of 240. With the 131,072 bytes
    // named in the summary, that allows at most 436 lines.
    QVERIFY(reported * (codeLength + 60) <= messageLogLimit / 8);
    steadyMs += 60 * 1000;
    rig->hub->secondStep();
    both = logged();
    const QRegularExpression summary(
        QStringLiteral("IP: 127\\.0\\.0\\.1: не записано строк: (\\d+) \\(больше 131072 байт за "
                       "минуту\\)"));
    const QRegularExpressionMatch m = summary.match(both);
    QVERIFY2(m.hasMatch(), qPrintable(both.right(2000)));
    // No request may go uncounted: lines written and lines summed up must give the number sent.
    // The written ones were counted before the summary came.
    QCOMPARE(m.captured(1).toLongLong() + reported, qint64(requests));
    qInfo("%lld of %d lines written, the rest summed up", qint64(reported), requests);
}

// Asks for the digests before and after all three files are rewritten. The image keeps the digest
// of the first reply, while title and plan must match the new content.
void TestHubFiles::imageDigestIsKeptTitleDigestFollowsTheFile()
{
    QStringList names;
    const Folder before = reply40(*client, &names).value(0);
    QVERIFY(files().writePlanImage("A", "new image"));
    QVERIFY(files().writePlanTitle("A", "new title"));
    QVERIFY(files().writePlan("A", 1, "new plan"));
    const Folder after = reply40(*client, &names).value(0);
    QCOMPARE(after.image, before.image);
    QCOMPARE(after.title, md4("new title"));
    QCOMPARE(after.plans.value(1), md4("new plan"));

    // A title that is a link out of the program's base folder is not read.
    QFile::remove(rig->dir.filePath("Base/A/name.txt"));
    QVERIFY(QFile::link(rig->dir.filePath("outside.txt"), rig->dir.filePath("Base/A/name.txt")));
    client->send(fileRequest(2, "A"));
    QVERIFY(chunksIn(drainUntilMarker(*client)).isEmpty());
    // Without a readable title A drops out of the entries, and B never had one, so none are left.
    QVERIFY(reply40(*client, &names).isEmpty());
}

// Runs without a display. The .moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestHubFiles)
#include "tst_hubfiles.moc"
