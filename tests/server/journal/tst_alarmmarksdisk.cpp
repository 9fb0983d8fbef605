#include "server/journal/filebase.h"
#include "server/journal/zuvivalarms.h"
#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"
#include "tests/support/smalldisk.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <memory>

// What an alarm journal keeps beside its records (treated marks, reasons and measures) and the
// record count itself, on a disk that refuses: a mark or a recording moves its stamp (which the
// clients' replies carry) only once it is on the disk, a refused one is kept and written again,
// and no restart counts a record the disk refused.
class TestAlarmMarksDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void marksReachTheDiskBeforeTheirStamp_data();
    void marksReachTheDiskBeforeTheirStamp();
    void restartCountsNoRecordWhoseCutFailed_data();
    void restartCountsNoRecordWhoseCutFailed();
    void refusedCreationStampIsWrittenWithTheNextRecord();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<smalldisk::SmallDisk> disk;
    ZuvivData console;
};

namespace {

QStringList lines;
QtMessageHandler previousHandler = nullptr;

void keepLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg || type == QtInfoMsg)
        lines << text;
    if (previousHandler && type != QtCriticalMsg)
        previousHandler(type, context, text);
}

QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

JournalRecord alarmRecord(int i)
{
    JournalRecord r;
    r.date = 0x6A000000u + quint32(i);
    r.event = 0x2C; // fire alarm
    r.device = 3;
    r.unit = quint8(1 + i % 8);
    r.other1 = quint16(i);
    return r;
}

// The alarm files of the store's columns and the treated files, as the seam sees them.
bool columnFile(int fd)
{
    const QString name = QFileInfo(pathOf(fd)).fileName();
    for (const char *column : {"aMark.bin", "aLevel.bin", "aReasons.bin", "aMeasures.bin",
                               "aDateR.bin", "aDateM.bin", "aOperatorR.bin", "aOperatorM.bin",
                               "aTimeStamp.bin"}) {
        if (name == QLatin1String(column))
            return true;
    }
    return name.startsWith(QLatin1String("aTreated-"));
}

constexpr quint8 workstation = 3;
constexpr int alarms = 40;

} // namespace

void TestAlarmMarksDisk::initTestCase()
{
    disk = std::make_unique<smalldisk::SmallDisk>();
}

void TestAlarmMarksDisk::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    lines.clear();
    previousHandler = qInstallMessageHandler(keepLines);
}

void TestAlarmMarksDisk::cleanup()
{
    qInstallMessageHandler(previousHandler);
    filebase::setFaultHook({});
    disk->unmount();
    dir.reset();
}

void TestAlarmMarksDisk::marksReachTheDiskBeforeTheirStamp_data()
{
    QTest::addColumn<QString>("fault");
    // How the kept marks reach the disk once it takes writes: the journal's retry timer, the
    // next mark, or the journal's end at the restart.
    QTest::addColumn<QString>("retry");
    QTest::newRow("writes refused, the timer writes them") << "writes" << "timer";
    QTest::newRow("syncs refused, the next mark writes them") << "syncs" << "next mark";
    QTest::newRow("no space, the restart writes them") << "no space" << "restart";
    QTest::newRow("real file system full, the timer writes them") << "full" << "timer";
    QTest::newRow("real file system full, the restart writes them") << "full" << "restart";
}

void TestAlarmMarksDisk::marksReachTheDiskBeforeTheirStamp()
{
    QFETCH(QString, fault);
    QFETCH(QString, retry);
    QString folder = dir->path();
    if (fault == QLatin1String("full")) {
        QString why;
        folder = disk->mount(dir->path(), &why);
        if (folder.isEmpty())
            QSKIP(qPrintable(why));
        setProgramFolder(folder);
    }
    auto open = [this] {
        auto journal = std::make_unique<ZuvivAlarms>();
        journal->openJournal(&console, true, 1);
        journal->setMarkRetryInterval(20);
        return journal;
    };
    std::unique_ptr<ZuvivAlarms> journal = open();
    const QString prefix = journal->prefixPath();
    journal->setSyncOnAdd(false);
    for (int i = 0; i < alarms; ++i)
        QVERIFY(journal->addEvent(alarmRecord(i)) != ZuvivEvent::notAdded);
    journal->setSyncOnAdd(true);
    const QString treatedPath = prefix + QStringLiteral("Treated-003.bin");
    QVERIFY(journal->openTreated(workstation));

    // The disk refuses: two treated marks and a reason for alarms 10 and 12.
    if (fault == QLatin1String("writes")) {
        filebase::setFaultHook([](filebase::Step s, int fd) {
            return s == filebase::Step::Write && columnFile(fd) ? EIO : 0;
        });
    } else if (fault == QLatin1String("syncs")) {
        filebase::setFaultHook([](filebase::Step s, int fd) {
            return s != filebase::Step::Write && columnFile(fd) ? EIO : 0;
        });
    } else if (fault == QLatin1String("no space")) {
        filebase::setFaultHook([](filebase::Step s, int fd) {
            return s == filebase::Step::Write && columnFile(fd) ? ENOSPC : 0;
        });
    } else {
        QVERIFY(smalldisk::fill(folder));
    }
    const qint64 t1 = 1700000000000;
    journal->setTreated(workstation, 10, t1);
    journal->setReason(10, 1, 1, 3, t1);
    journal->setTreated(workstation, 12, t1 + 1);
    journal->setMeasure(12, 2, 1, 3, t1 + 1);
    // No stamp moved, so no reply confirms them; the journal's own view keeps the marks.
    QCOMPARE(journal->readTreated(workstation), qint64(0));
    QCOMPARE(journal->getStamp8(), qint64(0));
    QCOMPARE(journal->getStamp16(), qint64(0));
    QVERIFY(journal->isTreated(workstation, 10));
    QVERIFY(journal->isTreated(workstation, 12));
    QVERIFY(!journal->isTreated(workstation, 11));
    const QStringList refusals =
        lines.filter(QStringLiteral("[ZuvivAlarms] Ошибка записи отметок журнала"));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(prefix), qPrintable(refusals.first()));
    // Nor does the file: its stamp is still the one before.
    const QByteArray treatedNow = readAll(treatedPath);
    QVERIFY2(treatedNow.size() < 8 || qFromLittleEndian<qint64>(treatedNow.constData()) == 0,
             treatedNow.toHex().constData());

    // The disk takes writes again.
    filebase::setFaultHook({});
    if (fault == QLatin1String("full"))
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    const qint64 t2 = t1 + 1000;
    if (retry == QLatin1String("timer")) {
        QTRY_VERIFY_WITH_TIMEOUT(journal->readTreated(workstation) > t1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(journal->getStamp16() > t1, 5000);
        QVERIFY(journal->getStamp8() >= t1);
    } else if (retry == QLatin1String("next mark")) {
        journal->setTreated(workstation, 11, t2);
        QCOMPARE(journal->readTreated(workstation), t2);
        QVERIFY(journal->getStamp8() >= t1);
        QVERIFY(journal->getStamp16() > t1);
    }
    if (retry != QLatin1String("restart")) {
        // Four refused, whatever the retries in between.
        const QStringList recovered =
            lines.filter(QStringLiteral("[ZuvivAlarms] Запись отметок журнала восстановлена"));
        QCOMPARE(recovered.size(), 1);
        QVERIFY2(recovered.first().endsWith(QStringLiteral("отклонено отметок: 4")),
                 qPrintable(recovered.first()));
    }

    // A restart: the marks and recordings are on the disk.
    journal.reset();
    QCOMPARE(lines.filter(QStringLiteral("[ZuvivAlarms] Ошибка записи отметок журнала")).size(), 1);
    journal = open();
    QVERIFY(journal->isTreated(workstation, 10));
    QVERIFY(journal->isTreated(workstation, 12));
    QVERIFY(journal->readTreated(workstation) > t1);
    QVERIFY(journal->getStamp8() > 0);
    QVERIFY(journal->getStamp16() > 0);
    QCOMPARE(quint8(journal->readAlarmBlock(10).at(0)), quint8(0x05));
    QCOMPARE(quint8(journal->readAlarmBlock(10).at(2)), quint8(1)); // reason number
    QCOMPARE(quint8(journal->readAlarmBlock2(12).at(0)), quint8(0x0A));
    QCOMPARE(quint8(journal->readAlarmBlock2(12).at(2)), quint8(2)); // measure number

    // Every later mark keeps them: alarms 10, 11 and 12 share byte 9 of the bit map.
    journal->setTreated(workstation, 11, t2 + 1);
    journal->setMeasure(10, 2, 1, 3, t2 + 1);
    const QByteArray treated = readAll(treatedPath);
    QCOMPARE(treated.size(), 10);
    QCOMPARE(quint8(treated.at(9)), quint8(0x1C));
    QCOMPARE(qFromLittleEndian<qint64>(treated.constData()), t2 + 1);
    QCOMPARE(quint8(readAll(prefix + QStringLiteral("Mark.bin")).at(10)), quint8(0x0F));
    QCOMPARE(lines.filter(QStringLiteral("[ZuvivAlarms] Ошибка записи отметок журнала")).size(), 1);
}

void TestAlarmMarksDisk::restartCountsNoRecordWhoseCutFailed_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::newRow("event journal") << false;
    QTest::newRow("alarm journal") << true;
}

void TestAlarmMarksDisk::restartCountsNoRecordWhoseCutFailed()
{
    QFETCH(bool, alarm);
    auto open = [this, alarm]() -> std::unique_ptr<ZuvivEvent> {
        if (alarm) {
            auto j = std::make_unique<ZuvivAlarms>();
            j->openJournal(&console, true, 1);
            return j;
        }
        auto j = std::make_unique<ZuvivEvents>();
        j->openJournal(&console, false, 1);
        return j;
    };
    auto add = [alarm](ZuvivEvent &j, int i) {
        if (alarm)
            return dynamic_cast<ZuvivAlarms &>(j).addEvent(alarmRecord(i)) != ZuvivEvent::notAdded;
        QString name = QStringLiteral("Оператор");
        JournalRecord r = alarmRecord(i);
        r.flags = JournalFlag::OperatorFound;
        return dynamic_cast<ZuvivEvents &>(j).addConsoleEvent(r, {}, name);
    };
    std::unique_ptr<ZuvivEvent> journal = open();
    for (int i = 0; i < 5; ++i)
        QVERIFY(add(*journal, i));
    const QByteArray fifth = journal->readBlock(4);

    // The event file's commit is refused, and so is its cut that would take the record back;
    // the field files' cuts go through.
    filebase::setFaultHook([](filebase::Step s, int fd) {
        const bool eventFile = pathOf(fd).endsWith(QLatin1String("Event.bin"));
        return (s == filebase::Step::DataSync || s == filebase::Step::Resize) && eventFile ? EIO
                                                                                            : 0;
    });
    QVERIFY(!add(*journal, 5));
    QCOMPARE(journal->getCount(), 5u);
    const QString folder = ZuvivEvent::journalDir(1) + (alarm ? "a" : "e");
    QCOMPARE(QFileInfo(folder + "Event.bin").size(), 6);
    filebase::setFaultHook({});

    // A restart: the refused record is not counted, and every record file holds five.
    journal.reset();
    journal = open();
    QCOMPARE(journal->getCount(), 5u);
    QCOMPARE(lines.filter(QStringLiteral("[ZuvivEvent] Журнал ")).filter(QStringLiteral(
                 "записи с 5 по 5 записаны не целиком и не учитываются")).size(),
             1);
    for (const auto &[name, width] :
         {std::pair{"CDate.bin", 4}, {"Date.bin", 4}, {"Flags.bin", 1}, {"Event.bin", 1},
          {"Device.bin", 1}, {"Unit.bin", 1}, {"Other1.bin", 2}, {"Other2.bin", 2}})
        QCOMPARE(QFileInfo(folder + name).size(), qint64(5 * width));
    QCOMPARE(journal->readBlock(4), fifth);

    // The console's repeat of the event takes the refused record's place.
    QVERIFY(add(*journal, 6));
    QCOMPARE(journal->getCount(), 6u);
    QCOMPARE(journal->getOther1(5), quint16(6));
    journal.reset();
    journal = open();
    QCOMPARE(journal->getCount(), 6u);
    QCOMPARE(journal->getOther1(5), quint16(6));
}

// The stamp that names a new journal to the clients, refused at its opening.
void TestAlarmMarksDisk::refusedCreationStampIsWrittenWithTheNextRecord()
{
    filebase::setFaultHook([](filebase::Step s, int fd) {
        return s == filebase::Step::Write && pathOf(fd).endsWith(QLatin1String("TimeStamp.bin"))
                   ? ENOSPC
                   : 0;
    });
    ZuvivAlarms journal;
    journal.openJournal(&console, true, 1);
    QCOMPARE(journal.getTimeStamp(), qint64(0));
    QCOMPARE(journal.addEvent(alarmRecord(0)), 0u);
    QCOMPARE(journal.getTimeStamp(), qint64(0));
    filebase::setFaultHook({});
    QCOMPARE(journal.addEvent(alarmRecord(1)), 1u);
    QVERIFY(journal.getTimeStamp() > 0);
    const QStringList refusals =
        lines.filter(QStringLiteral("[ZuvivEvent] Ошибка записи отметки создания журнала"));
    QCOMPARE(refusals.size(), 1);
    const QByteArray onFile = readAll(ZuvivEvent::journalDir(1) + "aTimeStamp.bin");
    QCOMPARE(qFromLittleEndian<qint64>(onFile.constData()), journal.getTimeStamp());
}

QTEST_GUILESS_MAIN(TestAlarmMarksDisk)
#include "tst_alarmmarksdisk.moc"
