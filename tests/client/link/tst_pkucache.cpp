/*
 * Checks the local copy of a console's configuration: the path it is kept under, the bytes and
 * stamp in the file, its permissions, and the result when it cannot be written. Each test runs in
 * a fresh temporary program folder, from which the path functions build their results, so no test
 * sees another's files. The fixture supplies both the configuration to save and the payload
 * expected back.
 */
#include "client/link/pkucache.h"

#include "registrytesthelpers.h"

#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace registrytest;

class TestPkuCache : public QObject
{
    Q_OBJECT

private:
    // Owns the running test's program folder; destroying it deletes the folder with all the copies
    // in it.
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void initTestCase() { bindata::initTypeVersions(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Must come before any path is asked for, since the paths start at this folder.
        setProgramFolder(dir->path());
    }

    void cleanup() { dir.reset(); }

    void cachePathNamesServerAndConsole_data()
    {
        QTest::addColumn<uint>("server");
        QTest::addColumn<uint>("console");
        QTest::addColumn<QString>("name");
        QTest::newRow("1, 5") << 1u << 5u << "PKU001-005.bin";
        QTest::newRow("255, 127") << 255u << 127u << "PKU255-127.bin";
        // 0x105 keeps only 0x05, so servers 5 and 261 share one file name.
        QTest::newRow("server above 255: its low byte") << 0x105u << 3u << "PKU005-003.bin";
        QTest::newRow("console above 255: its low byte") << 2u << 0x1FFu << "PKU002-255.bin";
        QTest::newRow("0, 0") << 0u << 0u << "PKU000-000.bin";
    }

    void cachePathNamesServerAndConsole()
    {
        QFETCH(uint, server);
        QFETCH(uint, console);
        QFETCH(QString, name);
        QCOMPARE(pkuCachePath(server, console), dir->path() + "/Cache/Base/" + name);
    }

    void copyBodyIsTheServersPayload()
    {
        const ConsoleFixture fixture = consoleFixture(1, 5);
        const QString path = pkuCachePath(1, 5);
        QVERIFY(savePkuCache(fixture.config, path, 1234567));
        QByteArray body;
        qint64 stamp = 0;
        QVERIFY(bindata::loadBinFile(path, bindata::TypePkuConfig, body, stamp) > 0);
        QCOMPARE(stamp, qint64(1234567));
        QCOMPARE(body, fixture.configPayload());
        // A fixed value: if the configuration and the fixture's payload changed together, the
        // comparison above would still pass, but this one would not.
        QCOMPARE(body.at(0), char(12));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Masks out the owner's bits, so a single right for group or others fails the test.
        QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
        QVERIFY(QFile::permissions(path).testFlags(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(QFile::permissions(dir->path() + "/Cache") & others, QFile::Permissions());

        // A second configuration replaces the copy whole.
        ConsoleFixture other = fixture;
        other.description("Другой");
        // A stamp of 0 is not stored as it is: the one read back below has to be later than the
        // first copy's 1234567.
        QVERIFY(savePkuCache(other.config, path, 0));
        QVERIFY(bindata::loadBinFile(path, bindata::TypePkuConfig, body, stamp) > 0);
        QCOMPARE(body, other.configPayload());
        QVERIFY(stamp > 1234567);
    }

    void unwritableCopyIsReported()
    {
        QVERIFY(QDir(dir->path()).mkpath("Cache"));
        // No folder can be made where a plain file has the name, and this holds even for a user
        // whom permissions do not stop.
        QFile blocker(dir->path() + "/Cache/Base"); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Stands before the save so that the message logged during it is caught.
        CriticalLines criticals;
        QVERIFY(!savePkuCache(consoleFixture(1, 5).config, pkuCachePath(1, 5), 7));
        QVERIFY(criticals.contains("[savePkuCache]"));
    }

    // An empty name gives the base folder with its closing slash, while a site's folder comes
    // without one, so the file paths put a slash before image.png and name.txt.
    void sitePaths()
    {
        const QString base = dir->path() + "/Cache/Base/";
        QCOMPARE(siteFolderPath(""), base);
        QVERIFY(siteFolderPath("").endsWith("Cache/Base/"));
        QCOMPARE(siteFolderPath("S0123456789A"), base + "S0123456789A");
        QCOMPARE(sitePhotoPath("S0123456789A"), base + "S0123456789A/image.png");
        QCOMPARE(siteNamePath("S0123456789A"), base + "S0123456789A/name.txt");
    }
};

QTEST_GUILESS_MAIN(TestPkuCache)
#include "tst_pkucache.moc"
