#include "server/journal/filebase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The process's file size limit: writes past it fail as on a full disk (EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

} // namespace

class TestFileBase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedWriteIsNotCountedAndNextLandsInPlace_data();
    void refusedWriteIsNotCountedAndNextLandsInPlace();
    void readsFollowOwnWritesAndOtherWritersGrowth();
    void fileCutShortUnderLiveReader();
    void secondHolderReadsWhatTheFirstWroteInsideItsBlock();
    void refusedCutKeepsTheSize();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void TestFileBase::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("eCDate.bin"));
}

void TestFileBase::cleanup()
{
    dir.reset();
}

void TestFileBase::refusedWriteIsNotCountedAndNextLandsInPlace_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("record") << QStringLiteral("record");
    QTest::newRow("raw piece") << QStringLiteral("raw");
    QTest::newRow("bytes") << QStringLiteral("bytes");
}

void TestFileBase::refusedWriteIsNotCountedAndNextLandsInPlace()
{
    // The disk takes two bytes of the third record and then refuses (a full file system): the
    // record is not counted, no piece of it stays on the file, and once the disk takes writes
    // again the record lands at its own offset with the ones after it.
    QFETCH(QString, writer);
    FileBase<quint32> holder;
    QVERIFY(holder.openFile(path, false));
    auto write = [&](qint32 n, quint32 v) {
        if (writer == QLatin1String("raw"))
            return holder.writeRaw(n, le32(v));
        if (writer == QLatin1String("bytes"))
            return holder.writeBytes(qint64(n) * 4, le32(v));
        return holder.writeRecord(n, v);
    };
    QVERIFY(write(0, 0x11111111));
    QVERIFY(write(1, 0x22222222));
    QVERIFY(holder.flush());
    {
        FileSizeLimit full(10);
        // Gathered bytes are refused when they are handed over.
        QVERIFY(!(write(2, 0x33333333) && holder.flush()));
        QCOMPARE(holder.count(), 2);
        QCOMPARE(QFileInfo(path).size(), qint64(8));
        QCOMPARE(holder.readRecord(2), quint32(0));
    }
    QVERIFY(write(2, 0x44444444));
    QVERIFY(write(3, 0x55555555));
    QVERIFY(holder.flush());
    QCOMPARE(holder.count(), 4);
    QCOMPARE(holder.readRecord(2), quint32(0x44444444));
    const QByteArray expected =
        le32(0x11111111) + le32(0x22222222) + le32(0x44444444) + le32(0x55555555);
    QCOMPARE(holder.readBlock(0, 4), expected);
    holder.close();
    // Nothing of the refused write was kept to come later at another place.
    QCOMPARE(fileBytes(path), expected);
}

void TestFileBase::readsFollowOwnWritesAndOtherWritersGrowth()
{
    // Reads come from a block held in memory: they follow the holder's own writes (appends and
    // overwrites inside the block), and a second holder on the file sees records another
    // writer added after it had read the end, block sizes and ranges across blocks alike.
    FileBase<quint32> writer;
    FileBase<quint32> reader;
    QVERIFY(writer.openFile(path, false));
    constexpr qint32 first = 3000; // a few blocks and a piece of one
    for (qint32 n = 0; n < first; ++n)
        QVERIFY(writer.writeRecord(n, quint32(n * 7 + 1)));
    QVERIFY(reader.openFile(path, false));
    QCOMPARE(reader.count(), first);
    QCOMPARE(reader.readRecord(first - 1), quint32((first - 1) * 7 + 1));
    QCOMPARE(reader.readBlock(first, 1), QByteArray(4, '\0')); // beyond the end

    for (qint32 n = first; n < first + 500; ++n)
        QVERIFY(writer.writeRecord(n, quint32(n * 7 + 1)));
    // The writer's own block follows an overwrite of a record it holds.
    QCOMPARE(writer.readRecord(first - 2), quint32((first - 2) * 7 + 1));
    QVERIFY(writer.writeRaw(first - 2, le32(0xABCDEF01)));
    QCOMPARE(writer.readRecord(first - 2), quint32(0xABCDEF01));
    QCOMPARE(writer.readBlock(first - 2, 1), le32(0xABCDEF01));

    // The reader sees what was added after it read the end of the file.
    QCOMPARE(reader.readRecord(first), quint32(first * 7 + 1));
    QCOMPARE(reader.readRecord(first + 499), quint32((first + 499) * 7 + 1));
    const QByteArray whole = reader.readBlock(0, first + 600);
    QCOMPARE(whole.size(), (first + 600) * 4);
    for (qint32 n = 0; n < first + 500; n += 97) {
        const quint32 want = n == first - 2 ? 0xABCDEF01 : quint32(n * 7 + 1);
        QCOMPARE(qFromLittleEndian<quint32>(whole.constData() + n * 4), want);
    }
    QCOMPARE(whole.mid((first + 500) * 4), QByteArray(100 * 4, '\0'));
    // A range that crosses a block boundary.
    QCOMPARE(reader.readBlock(1020, 8).size(), 32);
    QCOMPARE(qFromLittleEndian<quint32>(reader.readBlock(1020, 8).constData() + 16),
             quint32(1024 * 7 + 1));

    // Emptied by the writer: its own reads give 0 at once.
    writer.truncate();
    QCOMPARE(writer.readRecord(5), quint32(0));
    QCOMPARE(writer.readBlock(0, 2), QByteArray(8, '\0'));
}

void TestFileBase::fileCutShortUnderLiveReader()
{
    // Another program cuts the file short while this holder reads it (a mapping past the end
    // would fault): reads past the new end give zeros, those before it the records, and the
    // file growing again is read as it is. Reads here stay outside the block the holder keeps:
    // inside it, only a holder that keeps no block follows another writer (next test).
    {
        FileBase<quint32> writer;
        QVERIFY(writer.openFile(path, false));
        for (qint32 n = 0; n < 5000; ++n)
            QVERIFY(writer.writeRecord(n, quint32(n + 100)));
    }
    FileBase<quint32> reader;
    QVERIFY(reader.openFile(path, false));
    QCOMPARE(reader.readRecord(4999), quint32(5099));
    QCOMPARE(reader.readRecord(10), quint32(110));
    QCOMPARE(reader.readBlock(0, 5000).size(), 20000);

    QVERIFY(::truncate(QFile::encodeName(path).constData(), 4 * 1500) == 0);
    // Records in blocks not held are read from the shortened file.
    QCOMPARE(reader.readRecord(2000), quint32(0));
    QCOMPARE(reader.readRecord(4500), quint32(0));
    QCOMPARE(reader.readRecord(1499), quint32(1599));
    const QByteArray after = reader.readBlock(0, 5000);
    QCOMPARE(after.size(), 20000);
    QCOMPARE(after.mid(4 * 1500), QByteArray(4 * 3500, '\0'));
    QCOMPARE(qFromLittleEndian<quint32>(after.constData() + 4 * 1000), quint32(1100));

    QVERIFY(::truncate(QFile::encodeName(path).constData(), 0) == 0);
    QCOMPARE(reader.readBlock(0, 3000), QByteArray(12000, '\0'));
    QCOMPARE(reader.readRecord(3000), quint32(0));
    {
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::Append));
        grow.write(le32(7) + le32(8));
    }
    QCOMPARE(reader.readRecord(1), quint32(8));
}

void TestFileBase::secondHolderReadsWhatTheFirstWroteInsideItsBlock()
{
    // The first holder keeps the file to itself and reads through its block; a second holder
    // of the same file keeps none: inside the 4 KiB it read before, it sees the first one's
    // cut, its new records and an emptying by another program, and its count follows the
    // file. The first holder's own reads inside its block follow its own cut.
    FileBase<quint32> first;
    QVERIFY(first.openFile(path, false));
    for (qint32 n = 0; n < 5000; ++n)
        QVERIFY(first.writeRecord(n, quint32(n + 100)));
    FileBase<quint32> second;
    QVERIFY(second.openFile(path, false));
    QVERIFY(first.holdsAlone());
    QVERIFY(!second.holdsAlone());
    QCOMPARE(second.count(), 5000);
    QCOMPARE(second.readRecord(10), quint32(110)); // block 0: records 0 to 1023
    QCOMPARE(first.readRecord(700), quint32(800));

    QVERIFY(first.cutTo(500));
    QCOMPARE(first.readRecord(700), quint32(0));
    QCOMPARE(second.count(), 500);
    QCOMPARE(second.readRecord(700), quint32(0));
    QCOMPARE(second.readBlock(498, 4), le32(598) + le32(599) + QByteArray(8, '\0'));

    QVERIFY(first.writeRecord(500, 0xA5A5A5A5));
    QCOMPARE(second.count(), 501);
    QCOMPARE(second.readRecord(500), quint32(0xA5A5A5A5));

    QVERIFY(::truncate(QFile::encodeName(path).constData(), 0) == 0);
    QCOMPARE(second.readRecord(10), quint32(0)); // the record it read last, too
    QCOMPARE(second.count(), 0);

    // Once the first holder is gone, the next one to open keeps the file to itself.
    first.close();
    second.close();
    FileBase<quint32> next;
    QVERIFY(next.openFile(path, false));
    QVERIFY(next.holdsAlone());
}

void TestFileBase::refusedCutKeepsTheSize()
{
    // The system refuses to cut the file: cutTo says so with the error, and the holder keeps
    // counting what is on the file.
    FileBase<quint16> holder;
    QVERIFY(holder.openFile(path, false));
    for (qint32 n = 0; n < 10; ++n)
        QVERIFY(holder.writeRecord(n, quint16(n + 1)));
    filebase::setFaultHook(
        [](filebase::Step step, int) { return step == filebase::Step::Resize ? EIO : 0; });
    const bool cut = holder.cutTo(4);
    filebase::setFaultHook({});
    QVERIFY(!cut);
    QCOMPARE(holder.lastErrno, EIO);
    QCOMPARE(holder.count(), 10);
    QCOMPARE(QFileInfo(path).size(), qint64(20));
    QCOMPARE(holder.readRecord(9), quint16(10));
    QVERIFY(holder.cutTo(4));
    QCOMPARE(holder.count(), 4);
    QCOMPARE(QFileInfo(path).size(), qint64(8));
}

QTEST_GUILESS_MAIN(TestFileBase)
#include "tst_filebase.moc"
