/*
 * Checks makeCacheFolder() by the path it returns, the permission bits of the folders it leaves on
 * disk, and the empty string it gives when it refuses or fails. Qt runs init() and cleanup()
 * around each test function and each data row, so a row starts with a new, empty program folder
 * and never sees folders of an earlier one. Expected paths are built from dir->path(), and modes
 * are read back from the file system instead of being inferred from the result.
 */
#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Gives -1 when stat() fails. No real mode has that value, so a missing folder fails the
// comparison.
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // folder with st_mode 040700 gives 0700.
    return int(info.st_mode & 07777);
}

} // namespace

class TestCacheFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createsEveryFolderOwnerOnly_data();
    void createsEveryFolderOwnerOnly();
    void tightensLooserCache_data();
    void tightensLooserCache();
    void keepsExistingFoldersAndTheirContent();
    void refusesPathsOutsideTheCache_data();
    void refusesPathsOutsideTheCache();
    void failsWhenAFileStandsInTheWay();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCacheFolder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // makeCacheFolder() is given only a relative path, so the root must be set before a test calls
    // it.
    setProgramFolder(dir->path());
}

void TestCacheFolder::cleanup()
{
    dir.reset();
}

void TestCacheFolder::createsEveryFolderOwnerOnly_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("notes") << QString(pathCacheNote);
    QTest::newRow("base") << QString(pathCacheBase);
    QTest::newRow("analog") << QString(pathCacheADC);
    QTest::newRow("events") << QString(pathCacheEvents);
    QTest::newRow("journal folder") << QString(pathCacheEvents) + "/A001-P005";
    QTest::newRow("photos") << QString(pathCacheBase) + "/KEYS";
}

void TestCacheFolder::createsEveryFolderOwnerOnly()
{
    QFETCH(QString, relative);
    // A permissive umask must not open the folders either.
    const mode_t old = ::umask(0);
    // The umask is put back before the first check: a failing QCOMPARE returns from the function
    // and would leave umask 0 for the later tests.
    const QString made = makeCacheFolder(relative);
    ::umask(old);
    QCOMPARE(made, dir->path() + "/" + relative);
    QString path = dir->path();
    // Checks each level, not just the last: for "Cache/Base/Note" these are Cache, Cache/Base and
    // Cache/Base/Note.
    for (const QString &part : relative.split('/')) {
        path += "/" + part;
        QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
        QCOMPARE(modeOf(path), 0700);
    }
}

void TestCacheFolder::tightensLooserCache_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0755") << 0755;
    QTest::newRow("0777") << 0777;
    QTest::newRow("0750") << 0750;
    QTest::newRow("0701") << 0701;
}

void TestCacheFolder::tightensLooserCache()
{
    QFETCH(int, mode);
    const QString cache = dir->path() + "/Cache";
    QVERIFY(QDir().mkdir(cache));
    // chmod() ignores the umask, while a mode given at creation is cut by it: under umask 022,
    // 0777 would become 0755 and the row would test something else.
    QCOMPARE(::chmod(QFile::encodeName(cache).constData(), mode_t(mode)), 0);
    QCOMPARE(modeOf(cache), mode);

    QCOMPARE(makeCacheFolder(pathCacheADC), cache + "/ADC");
    QCOMPARE(modeOf(cache), 0700);
    QCOMPARE(modeOf(cache + "/ADC"), 0700);
}

void TestCacheFolder::keepsExistingFoldersAndTheirContent()
{
    const QString base = makeCacheFolder(pathCacheBase);
    QVERIFY(!base.isEmpty());
    QFile file(base + "/PKU1-5.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("config"), qint64(6));
    file.close();

    // Base now exists with a file in it. It is first passed through on the way to Note, then asked
    // for itself; both calls must succeed and leave the file's bytes alone.
    QCOMPARE(makeCacheFolder(pathCacheNote), base + "/Note");
    QCOMPARE(makeCacheFolder(pathCacheBase), base);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("config"));
}

void TestCacheFolder::refusesPathsOutsideTheCache_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("empty") << "";
    QTest::newRow("not the cache") << "Base";
    // Starts with the same letters as the cache folder, so comparing a bare text prefix would let
    // it through.
    QTest::newRow("cache in name only") << "CacheX/Base";
    QTest::newRow("climbs out") << "Cache/../Base";
    // Resolves to Cache itself, yet is refused: a ".." part is enough, wherever the path ends up.
    QTest::newRow("climbs out at the end") << "Cache/Base/..";
    QTest::newRow("plan uid that climbs") << "Cache/Base/../../etc";
    QTest::newRow("dot") << "Cache/./Base";
    QTest::newRow("double slash") << "Cache//Base";
    QTest::newRow("trailing slash") << "Cache/Base/";
    QTest::newRow("absolute") << "/Cache/Base";
    QTest::newRow("backslash") << "Cache/..\\..\\x";
}

void TestCacheFolder::refusesPathsOutsideTheCache()
{
    QFETCH(QString, relative);
    // Must come before the call. It also demands the message: the test fails if no critical
    // message with this prefix arrives.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[makeCacheFolder\\] "));
    QCOMPARE(makeCacheFolder(relative), QString());
    // Nothing was made anywhere.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The listing above covers the temporary folder only; this looks one level higher, beside it.
    QVERIFY(!QFileInfo::exists(QFileInfo(dir->path()).path() + "/Base"));
}

void TestCacheFolder::failsWhenAFileStandsInTheWay()
{
    QFile file(dir->path() + "/Cache");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[makeCacheFolder\\] "));
    QCOMPARE(makeCacheFolder(pathCacheEvents), QString());
    QVERIFY(QFileInfo(dir->path() + "/Cache").isFile());
}

QTEST_GUILESS_MAIN(TestCacheFolder)
#include "tst_cachefolder.moc"
