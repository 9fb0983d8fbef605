/*
 * Tests the on-disk format and failure behaviour of bindata::saveBinFile and bindata::loadBinFile,
 * using real files in one temporary folder. Expected bytes are built independently by a small
 * header helper plus qCompress, so a change to the format fails here even if saving and loading
 * still agree with each other. A message handler installed around each test collects critical and
 * info lines, and the tests compare both their text and their number. Disk failures are provoked
 * by a process file-size limit or by a diskfault hook; both are process-wide, so they are lifted
 * before the results are checked.
 */
#include "server/model/bindata.h"
#include "server/model/diskfault.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// Critical lines since the last init(). Tests check the exact count, so one extra message from the
// code under test fails them.
QStringList captured;
QStringList capturedInfo;

// Sorts messages by severity into the two lists. Debug and warning messages are dropped, so they
// neither show up in the output nor affect the counts.
void captureHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg)
        captured.append(text);
    else if (type == QtInfoMsg)
        capturedInfo.append(text);
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns only from this helper; the calling
// test carries on.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Builds the expected 12-byte header by hand: two magic bytes, type, version, then the stamp as
// eight little-endian bytes. A stamp of 9 gives 09 followed by seven zero bytes.
QByteArray header(quint8 type, quint8 version, qint64 stamp)
{
    QByteArray h(12, Qt::Uninitialized);
    h[0] = char(0xA8);
    h[1] = char(0xD5);
    h[2] = char(type);
    h[3] = char(version);
    qToLittleEndian<qint64>(stamp, h.data() + 4);
    return h;
}

// Random bytes that deflate cannot shrink, so the saved file stays about as large as the payload.
// The fixed seed yields the same bytes on each run.
QByteArray incompressible(int size)
{
    QByteArray d(size, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char &c : d)
        c = char(rng.bounded(256));
    return d;
}

} // namespace

class tst_Bindata : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesHeaderBytesExactly_data();
    void writesHeaderBytesExactly();
    void loadsBackPayloadAndStamp_data();
    void loadsBackPayloadAndStamp();
    void stampZeroStoresTheMomentOfWriting();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void reportsFolderThatCannotTakeTheFile();
    void keepsOldFileWhenCommitFails();
    void keepsOldFileWhileDiskRefuses_data();
    void keepsOldFileWhileDiskRefuses();

private:
    // Lives as long as the test object, so files written by one test or data row are still there
    // for the next.
    QTemporaryDir dir;
};

// Runs before each test function and each data row, so message counts start from zero every time.
void tst_Bindata::init()
{
    QVERIFY(dir.isValid());
    bindata::initTypeVersions();
    captured.clear();
    capturedInfo.clear();
    qInstallMessageHandler(captureHandler);
}

// Runs after failed tests too. Passing nullptr puts Qt's default handler back.
void tst_Bindata::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void tst_Bindata::writesHeaderBytesExactly_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");

    QTest::newRow("console configuration 0x80") << 0x80 << 1;
    QTest::newRow("operator names 0x84 carry version 0") << 0x84 << 0;
    QTest::newRow("table-only entry 0x02") << 0x02 << 1;
    QTest::newRow("notes 0x8F") << 0x8F << 1;
    // A type with no version of its own is still saved, with version 0 in its header.
    QTest::newRow("type outside the table") << 0x42 << 0;
}

void tst_Bindata::writesHeaderBytesExactly()
{
    QFETCH(int, type);
    QFETCH(int, version);

    const QString path = dir.filePath(QStringLiteral("h.bin"));
    const QByteArray payload = QByteArray("\x0c payload ") + QByteArray(300, 'x');
    // Eight different bytes make a wrong byte order visible: the file must hold 08 07 06 05 04 03
    // 02 01.
    const qint64 stamp = 0x0102030405060708LL;
    const int size = bindata::saveBinFile(path, quint8(type), payload, stamp);

    const QByteArray file = readAll(path);
    QCOMPARE(size, int(file.size()));
    QCOMPARE(file.left(12).toHex(' '), header(quint8(type), quint8(version), stamp).toHex(' '));
    // Level -1 is zlib's default. The compressed part must match byte for byte, so saving at
    // another level can fail here even though the file would still load.
    QCOMPARE(file.mid(12), qCompress(payload, -1));
    // qCompress puts the uncompressed length in front, big-endian, unlike the little-endian stamp.
    // The payload is 10 + 300 = 310 bytes, so these four bytes are 00 00 01 36.
    QCOMPARE(qFromBigEndian<quint32>(file.constData() + 12), quint32(payload.size()));
    QVERIFY(captured.isEmpty());
}

void tst_Bindata::loadsBackPayloadAndStamp_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("stamp");

    QTest::newRow("configuration") << 0x80 << QByteArray("\x0c\x01\x02", 3) << qint64(1);
    // A negative stamp checks that all eight bytes are read back as signed: -5 is stored as FB
    // followed by seven FF bytes.
    QTest::newRow("operator names, version 0") << 0x84 << QByteArray("names") << qint64(-5);
    QTest::newRow("large random payload")
        << 0x8E << incompressible(200000) << qint64(1709647629000LL);
}

void tst_Bindata::loadsBackPayloadAndStamp()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    QFETCH(qint64, stamp);

    const QString path = dir.filePath(QStringLiteral("r.bin"));
    const int saved = bindata::saveBinFile(path, quint8(type), payload, stamp);
    QVERIFY(saved > 12);

    QByteArray loaded;
    qint64 loadedStamp = 0;
    // Both calls return the size of the whole file, header included, so the two results must be
    // equal.
    QCOMPARE(bindata::loadBinFile(path, quint8(type), loaded, loadedStamp), saved);
    QCOMPARE(loaded, payload);
    QCOMPARE(loadedStamp, stamp);
    QVERIFY(captured.isEmpty());
}

void tst_Bindata::stampZeroStoresTheMomentOfWriting()
{
    const QString path = dir.filePath(QStringLiteral("now.bin"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(bindata::saveBinFile(path, 0x8F, "x", 0) > 0);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(path, 0x8F, payload, stamp) > 0);
    // The bounds are inclusive because the save and both clock readings can fall within the same
    // millisecond.
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(QString::number(stamp)));
}

// Each row breaks one thing and leaves what comes before it valid, which pins the order of the
// checks: magic, type, version, then the compressed data.
void tst_Bindata::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: the file does not exist
    QTest::addColumn<int>("askedType");
    QTest::addColumn<QString>("line");   // the log line before ": <file name>" or the name
    QTest::addColumn<bool>("untouched"); // payload and stamp left as they were

    const QByteArray body = qCompress(QByteArray("data"));
    QTest::newRow("missing file") << QByteArray() << 0x80 << QString() << true;
    QTest::newRow("wrong magic") << (QByteArray("\xA8\xD6", 2) + header(0x80, 1, 9).mid(2) + body)
                                 << 0x80 << QStringLiteral("Неверный файл: ") << true;
    QTest::newRow("one byte only")
        << QByteArray("\xA8", 1) << 0x80 << QStringLiteral("Неверный файл: ") << true;
    QTest::newRow("configuration asked as passwords")
        << (header(0x80, 1, 9) + body) << 0x87 << QStringLiteral("Неверный тип файла: ") << true;
    // The type matches here, but 0x84 is stored with version 0, so a 1 in the header is refused.
    QTest::newRow("type 0x84 with version 1")
        << (header(0x84, 1, 9) + body) << 0x84 << QStringLiteral("Неверная версия файла: ") << true;
    // Three bytes hold the magic and the type, so loading gets past both checks and stops at the
    // absent version.
    QTest::newRow("header ends before the version")
        << header(0x80, 1, 9).left(3) << 0x80 << QStringLiteral("Неверная версия файла: ") << true;
    QTest::newRow("empty payload") << (header(0x80, 1, 9) + qCompress(QByteArray())) << 0x80
                                   << QStringLiteral("Ошибка загрузки данных из: ") << false;
    // The length prefix still announces 4 bytes, but the 0x33 bytes after it are not a zlib
    // stream.
    QTest::newRow("damaged compressed data")
        << (header(0x80, 1, 9) + body.left(4) + QByteArray(20, '\x33')) << 0x80
        << QStringLiteral("Ошибка загрузки данных из: ") << false;
    // The prefix reads as 0xFFFFFFF0, or 4294967280 bytes, while the stream behind it holds only
    // 4.
    QTest::newRow("announced length of 4 GB")
        << (header(0x80, 1, 9) + QByteArray("\xFF\xFF\xFF\xF0", 4) + body.mid(4)) << 0x80
        << QStringLiteral("Ошибка загрузки данных из: ") << false;
}

void tst_Bindata::refusesBadFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, askedType);
    QFETCH(QString, line);
    QFETCH(bool, untouched);

    const QString path = dir.filePath(QStringLiteral("bad.bin"));
    // The rows share one file name, so the previous row's file must go or the missing-file row
    // would find it.
    QFile::remove(path);
    if (!file.isEmpty())
        writeAll(path, file);

    // Recognisable starting values show whether a refused load wrote to its output arguments.
    QByteArray payload("before");
    qint64 stamp = 77;
    QCOMPARE(bindata::loadBinFile(path, quint8(askedType), payload, stamp), 0);
    QCOMPARE(captured.size(), 1);
    // For a missing file only the prefix and the trailing path are fixed; the text between them is
    // left open.
    if (line.isEmpty()) {
        QVERIFY(captured[0].startsWith(QStringLiteral("[bindata::loadBinFile] ")));
        QVERIFY(captured[0].endsWith(QStringLiteral(": ") + path));
    } else {
        QCOMPARE(captured[0], QStringLiteral("[bindata::loadBinFile] ") + line + path);
    }
    if (untouched) {
        QCOMPARE(payload, QByteArray("before"));
        QCOMPARE(stamp, qint64(77));
    } else {
        // Once the header is accepted, the stamp is already taken from it (9) and the payload is
        // emptied before the load returns 0. Callers must therefore go by the return value, not by
        // unchanged outputs.
        QVERIFY(payload.isEmpty());
        QCOMPARE(stamp, qint64(9));
    }
}

void tst_Bindata::reportsFolderThatCannotTakeTheFile()
{
    const QString path = dir.filePath(QStringLiteral("no/such/folder/f.bin"));
    QCOMPARE(bindata::saveBinFile(path, 0x80, "x", 1), 0);
    QCOMPARE(captured.size(), 1);
    QVERIFY(captured[0].startsWith(QStringLiteral("[bindata::saveBinFile] ")));
    QVERIFY(captured[0].endsWith(QStringLiteral(": ") + path));
    // The save must not create the missing folders by itself.
    QVERIFY(!QFile::exists(path));
}

void tst_Bindata::keepsOldFileWhenCommitFails()
{
    const QString path = dir.filePath(QStringLiteral("state.bin"));
    const int oldSize = bindata::saveBinFile(path, 0x8E, "old content", 5);
    QVERIFY(oldSize > 0);
    const QByteArray oldBytes = readAll(path);

    // A file-size limit makes the write of the new content fail as a full disk would.
    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would by default end the process; when it is ignored, the write fails with EFBIG
    // instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The payload of 100000
    // random bytes stays far above 4096 even when compressed.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = bindata::saveBinFile(path, 0x8E, incompressible(100000), 6);
    // Restored before any check on the result, because a failing QCOMPARE returns at once and
    // would leave the limit in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(result, 0);
    QCOMPARE(captured.size(), 1);
    QVERIFY(captured[0].startsWith(QStringLiteral("[bindata::saveBinFile] ")));
    QCOMPARE(readAll(path), oldBytes);
    QByteArray payload;
    qint64 stamp = 0;
    QCOMPARE(bindata::loadBinFile(path, 0x8E, payload, stamp), oldSize);
    QCOMPARE(payload, QByteArray("old content"));
    QCOMPARE(stamp, qint64(5));
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("state.bin*")}, QDir::Files),
             QStringList{QStringLiteral("state.bin")});
}

// The error column is the errno value whose text must appear in the logged line.
void tst_Bindata::keepsOldFileWhileDiskRefuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error");
    // A small file is gathered by the file class and handed over only when it is closed.
    QTest::newRow("small write over a file size limit") << QStringLiteral("limit") << EFBIG;
    QTest::newRow("write refused") << QStringLiteral("write") << ENOSPC;
    QTest::newRow("sync refused") << QStringLiteral("sync") << EIO;
}

void tst_Bindata::keepsOldFileWhileDiskRefuses()
{
    // The new content replaces the file only once it is written and synced without error;
    // otherwise the old file stays whole and one critical line names the error and the file,
    // however often the save is tried while the disk refuses. The first save that goes through
    // again says so.
    QFETCH(QString, fault);
    QFETCH(int, error);
    // Each row gets its own file. The test ends with this path in a failed state, so a shared name
    // would let the next row begin inside an unfinished failure episode.
    const QString path = dir.filePath(QStringLiteral("refused-%1.bin").arg(fault));
    const int oldSize = bindata::saveBinFile(path, 0x88, "old table", 5);
    QVERIFY(oldSize > 0);
    const QByteArray oldBytes = readAll(path);

    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (fault == QLatin1String("limit")) {
        struct rlimit none = saved;
        // With a limit of 0, even the first byte written to a file fails.
        none.rlim_cur = 0;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &none), 0);
    } else {
        const int step = fault == QLatin1String("write") ? diskfault::Write : diskfault::DataSync;
        // The hook returns an errno value to make the chosen step fail and 0 to let other steps
        // proceed.
        diskfault::setHook([step, error](int s, int) { return s == step ? error : 0; });
    }
    const int first = bindata::saveBinFile(path, 0x88, "new table", 6);
    const int second = bindata::saveBinFile(path, 0x88, "newer table", 7);
    // Read while the fault is still active, since the later successful save replaces these bytes.
    const QByteArray bytesWhileRefused = readAll(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    diskfault::setHook({});

    QCOMPARE(first, 0);
    QCOMPARE(second, 0);
    QCOMPARE(bytesWhileRefused, oldBytes);
    // Two failed saves but one line: the repeated failure of the same file stays silent.
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured[0], QStringLiteral("[bindata::saveBinFile] %1: %2")
                              .arg(QString::fromLocal8Bit(std::strerror(error)), path));
    QCOMPARE(
        QDir(dir.path()).entryList({QStringLiteral("refused-%1.bin*").arg(fault)}, QDir::Files),
        QStringList{QFileInfo(path).fileName()});

    // Emptied so that the comparison below sees only what the recovering save logs. The critical
    // list is kept, which shows that success adds nothing to it.
    capturedInfo.clear();
    const int recovered = bindata::saveBinFile(path, 0x88, "newer table", 7);
    QVERIFY(recovered > 0);
    QCOMPARE(captured.size(), 1);
    QCOMPARE(
        capturedInfo,
        QStringList{
            QStringLiteral("[bindata::saveBinFile] Запись файла восстановлена: %1").arg(path)});
    QByteArray payload;
    qint64 stamp = 0;
    QCOMPARE(bindata::loadBinFile(path, 0x88, payload, stamp), recovered);
    QCOMPARE(payload, QByteArray("newer table"));
    QCOMPARE(stamp, qint64(7));
    // A later failure of the same file is a new episode: reported again.
    diskfault::setHook([](int s, int) { return s == diskfault::DataSync ? EIO : 0; });
    QCOMPARE(bindata::saveBinFile(path, 0x88, "x", 8), 0);
    diskfault::setHook({});
    // One line from the first episode and one from this failure; the successful save in between
    // re-armed the report.
    QCOMPARE(captured.size(), 2);
}

QTEST_GUILESS_MAIN(tst_Bindata)
#include "tst_bindata.moc"
