/*
 * Tests the unpacking, reading and saving of compressed files. A refused input must leave the
 * caller's buffer alone, and a failed save must leave the old file on disk. The tests that touch
 * the disk work inside a ProgramFolder of their own, and write failures come from a SaveFailure
 * object given the number of bytes after which to fail.
 */
#include "keytool/app/keytoolfiles.h"
#include "tests/keytool/support/keytoolfixtures.h"

#include <QDir>
#include <QtTest>

using namespace keytoolfixtures;

// The key tool's compressed files: reading with a cap, writing whole.
class TestKeyToolFiles : public QObject
{
    Q_OBJECT

private slots:
    void uncompressesWithinTheCap_data();
    void uncompressesWithinTheCap();
    void readsFilesAsFound();
    void savesWholeOrKeepsOldFile_data();
    void savesWholeOrKeepsOldFile();
};

void TestKeyToolFiles::uncompressesWithinTheCap_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray text = QByteArray("Ключи контроллера ").repeated(200);
    QTest::newRow("as qCompress wrote it") << qCompress(text) << 50000 << true << text;
    QTest::newRow("empty payload") << qCompress(QByteArray()) << 50000 << true << QByteArray();
    QByteArray understated = qCompress(text);
    // qCompress puts the plain size in front as four big-endian bytes. The text is 6800 bytes,
    // 0x1A90, so clearing the low two makes the header declare 0 while the stream still unpacks in
    // full.
    understated[2] = understated[3] = 0;
    QTest::newRow("size understated, still under the cap") << understated << 50000 << true << text;
    const QByteArray capped(1000, 'z');
    QTest::newRow("exactly the cap") << qCompress(capped) << 1000 << true << capped;
    QTest::newRow("one byte past the cap")
        << qCompress(capped + 'z') << 1000 << false << QByteArray();
    // The rewritten header declares 10 bytes, which passes the cap of 50000, so the refusal has to
    // come from the amount really unpacked.
    QByteArray bomb = qCompress(QByteArray(100000, '\0'));
    bomb[0] = bomb[1] = bomb[2] = 0;
    bomb[3] = 10;
    QTest::newRow("declares 10 bytes, holds 100000") << bomb << 50000 << false << QByteArray();
    QByteArray huge = qCompress(text);
    // The header now declares 0xFF001A90 bytes and is refused for that, although the stream itself
    // holds just 6800.
    huge[0] = char(0xFF);
    QTest::newRow("declares 4 GiB") << huge << 50000 << false << QByteArray();
    QTest::newRow("stream cut") << qCompress(text).chopped(8) << 50000 << false << QByteArray();
    QTest::newRow("not zlib") << QByteArray::fromHex("00000010ffeeddccbbaa") << 50000 << false
                              << QByteArray();
    QTest::newRow("size 0 alone is an empty payload")
        << QByteArray(4, '\0') << 50000 << true << QByteArray();
    // One byte is promised but no stream follows, unlike the row above, where a declared size of 0
    // needs none.
    QTest::newRow("size alone") << QByteArray::fromHex("00000001") << 50000 << false
                                << QByteArray();
    QTest::newRow("three bytes") << QByteArray(3, '\0') << 50000 << false << QByteArray();
}

void TestKeyToolFiles::uncompressesWithinTheCap()
{
    QFETCH(QByteArray, compressed);
    QFETCH(int, cap);
    QFETCH(bool, ok);
    QFETCH(QByteArray, payload);
    QByteArray got("untouched");
    QCOMPARE(keytoolfiles::uncompress(compressed, &got, cap), ok);
    QCOMPARE(got, ok ? payload : QByteArray("untouched"));
}

void TestKeyToolFiles::readsFilesAsFound()
{
    ProgramFolder folder;
    QByteArray payload("untouched");
    QCOMPARE(keytoolfiles::readCompressed(folder.file("none.bin"), &payload),
             keytoolfiles::Read::Missing);
    QVERIFY(writeFile(folder.file("a.bin"), qCompress("abc")));
    QCOMPARE(keytoolfiles::readCompressed(folder.file("a.bin"), &payload), keytoolfiles::Read::Ok);
    QCOMPARE(payload, QByteArray("abc"));
    // A file far larger than anything under the cap is not even read.
    QVERIFY(writeFile(folder.file("big.bin"), QByteArray(4096, 'x')));
    QCOMPARE(keytoolfiles::readCompressed(folder.file("big.bin"), &payload, 100),
             keytoolfiles::Read::Damaged);
    QCOMPARE(payload, QByteArray("abc"));
}

void TestKeyToolFiles::savesWholeOrKeepsOldFile_data()
{
    QTest::addColumn<qint64>("failAfter"); // -1: no failure
    QTest::addColumn<bool>("saved");

    QTest::newRow("written whole") << qint64(-1) << true;
    QTest::newRow("device fails at once") << qint64(0) << false;
    QTest::newRow("device fails after 100 bytes") << qint64(100) << false;
    QTest::newRow("device fails one byte short") << qint64(4999) << false;
}

void TestKeyToolFiles::savesWholeOrKeepsOldFile()
{
    QFETCH(qint64, failAfter);
    QFETCH(bool, saved);
    ProgramFolder folder;
    const QString path = folder.file("data.bin");
    QVERIFY(writeFile(path, "old"));
    std::unique_ptr<SaveFailure> failing;
    if (failAfter >= 0) {
        // Created once the old content is in place, and held by the outer pointer so that it is
        // still alive during save; a local in this block would be gone before the call.
        failing = std::make_unique<SaveFailure>(failAfter);
        // QtTest fails a test whose expected message does not arrive, so the failing rows also
        // require save to log this exact text with the path.
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("Ошибка при сохранении файла: ") + path));
    }
    const QByteArray bytes(5000, 'n');
    QCOMPARE(keytoolfiles::save(path, bytes), saved);
    QCOMPARE(readFile(path), saved ? bytes : QByteArray("old"));
    // No second file, such as a half-written temporary one, may remain in the folder after either
    // outcome.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"data.bin"});
}

QTEST_GUILESS_MAIN(TestKeyToolFiles)
#include "tst_keytoolfiles.moc"
