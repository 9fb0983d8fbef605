#include "server/journal/filebase.h"
#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpaswd.h"
#include "server/service/morvconstants.h"
#include "tests/support/smalldisk.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

// The event journal's key and name tables ("etPaswd.bin", "etName.bin") while the disk refuses
// writes or syncs: a new key neither empties them nor takes a number that a saved table does
// not hold; once the disk takes writes they are saved again, and after a restart every key
// event still shows its own key holder.
class TestNameTablesDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyTablesSurviveRefusingDisk_data();
    void keyTablesSurviveRefusingDisk();

private:
    std::unique_ptr<ZuvivEvents> openJournal();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<smalldisk::SmallDisk> disk;
    rlimit fileSizeLimit{};
    ZuvivData console;
    ZuvivPaswd paswd;
};

namespace {

QStringList criticals;
QtMessageHandler previousHandler = nullptr;

void captureCriticals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg)
        criticals << text;
    else if (previousHandler)
        previousHandler(type, context, text);
}

// 30 events of 8 keys before the disk refuses, each key's number saved once.
constexpr int eventsBefore = 30;
constexpr int keysBefore = 8;

QByteArray keyCode(int i)
{
    return QByteArray::fromHex("01") + QByteArray(1, char(i)) + QByteArray::fromHex("a0b0c0d0e0f0");
}

QString holder(int i)
{
    return QStringLiteral("Держатель ключа %1").arg(i);
}

JournalRecord keyRecord(int i)
{
    JournalRecord r;
    r.date = 0x6A000000u + quint32(i);
    r.flags = JournalFlag::KeyCode;
    r.event = 0x1C; // access granted
    r.device = 2;
    r.unit = 1;
    return r;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

} // namespace

void TestNameTablesDisk::initTestCase()
{
    // The mounts of the real-disk rows go to a mount namespace of this thread alone.
    disk = std::make_unique<smalldisk::SmallDisk>();
    std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &fileSizeLimit), 0);
}

void TestNameTablesDisk::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    paswd = ZuvivPaswd();
    for (int i = 1; i <= keysBefore + 2; ++i) {
        paswd.keyCodes.insert(keyCode(i), quint16(i));
        paswd.userNames.insert(quint16(i), holder(i));
    }
    criticals.clear();
    previousHandler = qInstallMessageHandler(captureCriticals);
}

void TestNameTablesDisk::cleanup()
{
    qInstallMessageHandler(previousHandler);
    ::setrlimit(RLIMIT_FSIZE, &fileSizeLimit);
    filebase::setFaultHook({});
    disk->unmount();
    dir.reset();
}

std::unique_ptr<ZuvivEvents> TestNameTablesDisk::openJournal()
{
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setPaswd(&paswd);
    journal->openJournal(&console, false, 1);
    return journal;
}

void TestNameTablesDisk::keyTablesSurviveRefusingDisk_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("resendBeforeRestart");
    QTest::newRow("writes refused, restart first") << QStringLiteral("limit") << false;
    QTest::newRow("syncs refused, event sent again before the restart")
        << QStringLiteral("syncs") << true;
    QTest::newRow("only the tables' syncs refused, restart first")
        << QStringLiteral("table syncs") << false;
    QTest::newRow("real file system full, restart first") << QStringLiteral("full") << false;
}

void TestNameTablesDisk::keyTablesSurviveRefusingDisk()
{
    QFETCH(QString, fault);
    QFETCH(bool, resendBeforeRestart);
    QString folder = dir->path();
    if (fault == QLatin1String("full")) {
        QString why;
        folder = disk->mount(dir->path(), &why);
        if (folder.isEmpty())
            QSKIP(qPrintable(why));
        setProgramFolder(folder);
    }
    const QString prefix = ZuvivEvent::journalDir(1) + QLatin1Char('e');
    const QString tPaswdPath = prefix + QStringLiteral("tPaswd.bin");
    const QString tNamePath = prefix + QStringLiteral("tName.bin");

    // Which key each record is expected to show.
    QList<int> keyOfRecord;
    std::unique_ptr<ZuvivEvents> journal = openJournal();
    // The records that come first need not wait for the disk (the tables' saves do).
    journal->setSyncOnAdd(false);
    for (int i = 0; i < eventsBefore; ++i) {
        const int key = i % keysBefore + 1;
        QString name;
        QVERIFY(journal->addConsoleEvent(keyRecord(key), keyCode(key), name));
        keyOfRecord << key;
    }
    journal->setSyncOnAdd(true);
    const QByteArray tPaswdBefore = readAll(tPaswdPath);
    const QByteArray tNameBefore = readAll(tNamePath);
    QVERIFY(!tPaswdBefore.isEmpty());
    QVERIFY(!tNameBefore.isEmpty());

    // The disk refuses; one new key arrives (and is sent again while the disk still refuses).
    if (fault == QLatin1String("limit")) {
        rlimit none = fileSizeLimit;
        none.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    } else if (fault == QLatin1String("syncs")) {
        filebase::setFaultHook(
            [](filebase::Step s, int) { return s == filebase::Step::Write ? 0 : EIO; });
    } else if (fault == QLatin1String("table syncs")) {
        // Every sync but those of the record files: the tables' new files (unnamed until
        // they replace the old ones) and their folder.
        filebase::setFaultHook([](filebase::Step s, int fd) {
            const QString path = pathOf(fd);
            const bool recordFile = path.endsWith(QLatin1String(".bin")) &&
                                    !path.endsWith(QLatin1String("/etPaswd.bin")) &&
                                    !path.endsWith(QLatin1String("/etName.bin"));
            return s != filebase::Step::Write && !recordFile ? EIO : 0;
        });
    } else {
        QVERIFY(smalldisk::fill(folder));
    }
    const int refusedKey = keysBefore + 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString name;
        QVERIFY2(!journal->addConsoleEvent(keyRecord(refusedKey), keyCode(refusedKey), name),
                 "a key event whose number no saved table holds was journalled");
    }
    QCOMPARE(journal->getCount(), quint32(eventsBefore));
    QCOMPARE(readAll(tPaswdPath), tPaswdBefore);
    QCOMPARE(readAll(tNamePath), tNameBefore);
    const QStringList tableLines = criticals.filter(QStringLiteral("[bindata::saveBinFile]"));
    QCOMPARE(tableLines.filter(tPaswdPath).size(), 1);
    QVERIFY2(tableLines.first().startsWith(QStringLiteral("[bindata::saveBinFile] ")) &&
                 tableLines.first().endsWith(QStringLiteral(": ") + tPaswdPath),
             qPrintable(tableLines.first()));

    // The disk takes writes again.
    ::setrlimit(RLIMIT_FSIZE, &fileSizeLimit);
    filebase::setFaultHook({});
    if (fault == QLatin1String("full"))
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    if (resendBeforeRestart) {
        // The console sends the event again: the tables are saved, then the record counts.
        QString name;
        QVERIFY(journal->addConsoleEvent(keyRecord(refusedKey), keyCode(refusedKey), name));
        keyOfRecord << refusedKey;
        QByteArray payload;
        qint64 stamp = 0;
        QVERIFY(bindata::loadBinFile(tPaswdPath, ZuvivEvents::tPaswdType, payload, stamp) > 0);
        QDataStream in(payload);
        QMap<QByteArray, quint16> saved;
        QVERIFY(checkedstream::readFormat12(in) && checkedstream::read(in, saved));
        QVERIFY(saved.contains(keyCode(refusedKey)));
    }

    // A restart, then one new key (and the event the console still holds).
    journal.reset();
    journal = openJournal();
    const int newKey = keysBefore + 2;
    {
        QString name;
        QVERIFY(journal->addConsoleEvent(keyRecord(newKey), keyCode(newKey), name));
        keyOfRecord << newKey;
    }
    if (!resendBeforeRestart) {
        QString name;
        QVERIFY(journal->addConsoleEvent(keyRecord(refusedKey), keyCode(refusedKey), name));
        keyOfRecord << refusedKey;
    }

    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(tPaswdPath, ZuvivEvents::tPaswdType, payload, stamp) > 0);
    QVERIFY(bindata::loadBinFile(tNamePath, ZuvivEvents::tNameType, payload, stamp) > 0);
    QCOMPARE(journal->getCount(), quint32(keyOfRecord.size()));
    for (int n = 0; n < keyOfRecord.size(); ++n)
        QCOMPARE(journal->getUser(n), holder(keyOfRecord[n]));
    // No number serves two keys, and a reopened journal reads the same.
    const QMap<QByteArray, quint16> numbers = journal->tPaswdTable();
    const QList<quint16> values = numbers.values();
    QCOMPARE(QSet<quint16>(values.cbegin(), values.cend()).size(), values.size());
    journal.reset();
    journal = openJournal();
    QCOMPARE(journal->tPaswdTable(), numbers);
    for (int n = 0; n < keyOfRecord.size(); ++n)
        QCOMPARE(journal->getUser(n), holder(keyOfRecord[n]));
}

QTEST_GUILESS_MAIN(TestNameTablesDisk)
#include "tst_nametablesdisk.moc"
