// The operator program's journal copies on a disk that refuses a block: whichever file of the
// copy the system refuses to take the block's bytes into, the copy keeps the records and the
// server position it had, no record counts with fields that read 0, and the block is asked for
// again; once the disk takes writes again the same records arrive whole.

#include "client/link/zuvivalarms.h"
#include "client/link/zuvivevents.h"

#include "journaltesthelpers.h"

#include "server/journal/filebase.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>

using namespace journaltest;

namespace {

// Refuses every write to the file whose descriptor is set, as a full disk would.
std::atomic<int> refusedFd{-1};

void refuseWritesTo(int fd)
{
    refusedFd = fd;
    filebase::setFaultHook([](filebase::Step step, int fd) {
        return step == filebase::Step::Write && fd == refusedFd.load() ? ENOSPC : 0;
    });
}

// Refuses every write to one file and every cut of another.
std::atomic<int> uncutFd{-1};

void refuseWritesAndCut(int writeFd, int cutFd)
{
    refusedFd = writeFd;
    uncutFd = cutFd;
    filebase::setFaultHook([](filebase::Step step, int fd) {
        if (step == filebase::Step::Write && fd == refusedFd.load())
            return ENOSPC;
        return step == filebase::Step::Resize && fd == uncutFd.load() ? EIO : 0;
    });
}

void acceptWrites()
{
    uncutFd = -1;
    filebase::setFaultHook({});
    refusedFd = -1;
}

// Alarm record i: the 16 bytes of an event and 18 bytes of columns, none of them 0.
QByteArray sampleAlarm(int i)
{
    QByteArray b = sampleEvent(i).left(16);
    for (int k = 0; k < 18; ++k)
        b.append(char(1 + (i + k) % 250));
    return b;
}

QList<QByteArray> sampleAlarms(int first, int count)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << sampleAlarm(first + i);
    return list;
}

} // namespace

class TestJournalCopyRefusal : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QList<QByteArray> sent;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        sent.clear();
        bindata::initTypeVersions();
    }

    void cleanup()
    {
        acceptWrites();
        dir.reset();
    }

    void refusedEventFileKeepsTheCopyAndAsksAgain_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *name : {"eCDate.bin", "eDate.bin", "eFlags.bin", "eEvent.bin",
                                 "eDevice.bin", "eUnit.bin", "eOther1.bin", "eOther2.bin",
                                 "ePaswd.bin", "eInfo.bin"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void refusedEventFileKeepsTheCopyAndAsksAgain()
    {
        QFETCH(QString, file);
        ZuvivEvents journal;
        journal.openJournal(nullptr, false, 5);
        QVERIFY(journal.isJournalOpen());
        journal.setRetryDelay(10);
        journal.setRequestSender([this](const QByteArray &r) { sent << r; });
        journal.identityReceived(journal.getTimeStamp(), journal.tableNameStamp());
        journal.countReceived(10);
        journal.blockReceived(0, sampleEvents(0, 10), 10);
        QCOMPARE(journal.getCount(), 10u);

        journal.countReceived(15);
        QCOMPARE(sent.last(), rqEvents(5, 10, 10));
        sent.clear();

        const QHash<QString, int> fds{
            {"eCDate.bin", journal.fCDate.file.handle()},
            {"eDate.bin", journal.fDate.file.handle()},
            {"eFlags.bin", journal.fFlags.file.handle()},
            {"eEvent.bin", journal.fEvent.file.handle()},
            {"eDevice.bin", journal.fDevice.file.handle()},
            {"eUnit.bin", journal.fUnit.file.handle()},
            {"eOther1.bin", journal.fOther1.file.handle()},
            {"eOther2.bin", journal.fOther2.file.handle()},
            {"ePaswd.bin", journal.fPaswd.file.handle()},
            {"eInfo.bin", journal.fInfo.file.handle()}};
        QSignalSpy updates(&journal, &ZuvivIEvents::signalUpdateEvents);
        CriticalCounter criticals;
        refuseWritesTo(fds.value(file));
        journal.blockReceived(10, sampleEvents(10, 5), 15);

        // The copy is where it was: ten records, every file ten records long, position 10.
        QCOMPARE(journal.getCount(), 10u);
        QCOMPARE(journal.serverPosition(), 10u);
        const QString folder = dir->path() + "/Cache/Events/P005/";
        for (const char *name : {"eEvent.bin", "eFlags.bin", "eDevice.bin", "eUnit.bin"})
            QCOMPARE(QFileInfo(folder + name).size(), 10);
        for (const char *name : {"eOther1.bin", "eOther2.bin", "ePaswd.bin"})
            QCOMPARE(QFileInfo(folder + name).size(), 20);
        for (const char *name : {"eCDate.bin", "eDate.bin"})
            QCOMPARE(QFileInfo(folder + name).size(), 40);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(criticals.count(), 1);
        QVERIFY2(criticals.lines().constFirst().contains(file),
                 qPrintable(criticals.lines().constFirst()));

        // The same records are asked for again, and again while the disk refuses, with one
        // line for the whole episode.
        QTRY_COMPARE_WITH_TIMEOUT(sent, QList<QByteArray>{rqEvents(5, 10, 10)}, 5000);
        journal.blockReceived(10, sampleEvents(10, 5), 15);
        QCOMPARE(journal.getCount(), 10u);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 5000);
        QCOMPARE(sent.last(), rqEvents(5, 10, 10));
        QCOMPARE(criticals.count(), 1);

        acceptWrites();
        journal.blockReceived(10, sampleEvents(10, 5), 15);
        QCOMPARE(journal.getCount(), 15u);
        QCOMPARE(journal.serverPosition(), 15u);
        QCOMPARE(updates.count(), 1);
        for (int i = 0; i < 15; ++i)
            QCOMPARE(journal.readBlock(i), sampleEvent(i));
        // Nothing more is asked for: the copy is in step.
        QTest::qWait(50);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(criticals.count(), 1);

        // After a restart the copy reads the same.
        journal.fInfo.close();
        ZuvivEvents reopened;
        reopened.openJournal(nullptr, false, 5);
        QCOMPARE(reopened.getCount(), 15u);
        QCOMPARE(reopened.serverPosition(), 15u);
        for (int i = 0; i < 15; ++i)
            QCOMPARE(reopened.readBlock(i), sampleEvent(i));
    }

    void refusedAlarmFileKeepsTheCopyAndAsksAgain_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *name : {"aCDate.bin", "aEvent.bin", "aDevice.bin", "aOther2.bin",
                                 "aMark.bin", "aReasons.bin", "aDateM.bin", "aOperatorM.bin"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void refusedAlarmFileKeepsTheCopyAndAsksAgain()
    {
        QFETCH(QString, file);
        ZuvivAlarms journal;
        journal.openJournal(nullptr, true, 5);
        QVERIFY(journal.isJournalOpen());
        journal.setRetryDelay(10);
        journal.setRequestSender([this](const QByteArray &r) { sent << r; });
        journal.countReceived(6);
        journal.recordsReceived(0, sampleAlarms(0, 6));
        QCOMPARE(journal.getCount(), 6u);
        journal.countReceived(9);
        QCOMPARE(sent.last(), rqAlarms(5, 6));
        sent.clear();

        const QHash<QString, int> fds{{"aCDate.bin", journal.fCDate.file.handle()},
                                      {"aEvent.bin", journal.fEvent.file.handle()},
                                      {"aDevice.bin", journal.fDevice.file.handle()},
                                      {"aOther2.bin", journal.fOther2.file.handle()},
                                      {"aMark.bin", journal.fMark.file.handle()},
                                      {"aReasons.bin", journal.fReasons.file.handle()},
                                      {"aDateM.bin", journal.fDateM.file.handle()},
                                      {"aOperatorM.bin", journal.fOperatorM.file.handle()}};
        QSignalSpy updates(&journal, &ZuvivIAlarms::signalUpdateEvents);
        CriticalCounter criticals;
        refuseWritesTo(fds.value(file));
        journal.recordsReceived(6, sampleAlarms(6, 3));

        QCOMPARE(journal.getCount(), 6u);
        const QString folder = dir->path() + "/Cache/Events/P005/";
        for (const char *name : {"aEvent.bin", "aDevice.bin", "aMark.bin"})
            QCOMPARE(QFileInfo(folder + name).size(), 6);
        for (const char *name : {"aCDate.bin", "aDateM.bin"})
            QCOMPARE(QFileInfo(folder + name).size(), 24);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(criticals.count(), 1);
        QVERIFY2(criticals.lines().constFirst().contains(file),
                 qPrintable(criticals.lines().constFirst()));
        QTRY_COMPARE_WITH_TIMEOUT(sent, QList<QByteArray>{rqAlarms(5, 6)}, 5000);

        acceptWrites();
        journal.recordsReceived(6, sampleAlarms(6, 3));
        QCOMPARE(journal.getCount(), 9u);
        QCOMPARE(updates.count(), 1);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(journal.readBlock(i), sampleAlarm(i));
    }

    // The take-back cannot cut the event file, whose length is the record count: the records
    // of the refused block still count for nothing, before and after a restart, and the block
    // asked for again takes their place.
    void refusedCutCountsNothing_data()
    {
        QTest::addColumn<bool>("alarm");
        QTest::newRow("event journal") << false;
        QTest::newRow("alarm journal") << true;
    }

    void refusedCutCountsNothing()
    {
        QFETCH(bool, alarm);
        auto events = std::make_unique<ZuvivEvents>();
        auto alarms = std::make_unique<ZuvivAlarms>();
        ZuvivEvent *journal = alarm ? static_cast<ZuvivEvent *>(alarms.get()) : events.get();
        auto open = [&] {
            if (alarm)
                alarms->openJournal(nullptr, true, 5);
            else
                events->openJournal(nullptr, false, 5);
            QVERIFY(journal->isJournalOpen());
        };
        auto receive = [&](int first, int count) {
            if (alarm)
                alarms->recordsReceived(first, sampleAlarms(first, count));
            else
                events->blockReceived(first, sampleEvents(first, count), first + count);
        };
        auto expected = [&](int i) { return alarm ? sampleAlarm(i) : sampleEvent(i); };
        open();
        receive(0, 10);
        QCOMPARE(journal->getCount(), 10u);

        CriticalCounter criticals;
        refuseWritesAndCut(journal->fOther2.file.handle(), journal->fEvent.file.handle());
        receive(10, 5);
        QCOMPARE(QFileInfo(journal->fEvent.file.fileName()).size(), 15);
        QCOMPARE(journal->getCount(), 10u);
        QCOMPARE(criticals.count(), 1);
        acceptWrites();

        // A restart: the event file is cut to the shortest record file, ten records.
        if (alarm) {
            alarms = std::make_unique<ZuvivAlarms>();
            journal = alarms.get();
        } else {
            events = std::make_unique<ZuvivEvents>();
            journal = events.get();
        }
        open();
        QCOMPARE(journal->getCount(), 10u);
        QCOMPARE(QFileInfo(journal->fEvent.file.fileName()).size(), 10);
        receive(10, 5);
        QCOMPARE(journal->getCount(), 15u);
        for (int i = 0; i < 15; ++i)
            QCOMPARE(journal->readBlock(i), expected(i));
    }

    // Without a restart the block asked for again is counted once written.
    void refusedCutIsOverwrittenByTheBlockAskedAgain()
    {
        ZuvivAlarms journal;
        journal.openJournal(nullptr, true, 5);
        journal.recordsReceived(0, sampleAlarms(0, 6));
        refuseWritesAndCut(journal.fOther2.file.handle(), journal.fEvent.file.handle());
        journal.recordsReceived(6, sampleAlarms(6, 3));
        QCOMPARE(journal.getCount(), 6u);
        acceptWrites();
        journal.recordsReceived(6, sampleAlarms(6, 3));
        QCOMPARE(journal.getCount(), 9u);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(journal.readBlock(i), sampleAlarm(i));
    }

    // Records a run flushed past the count its info file names are cut at the next start; a
    // cut the disk refuses leaves them uncounted, and the server's copy takes their place.
    void recordsPastTheSavedCountStayUncountedWhenTheirCutIsRefused()
    {
        auto events = std::make_unique<ZuvivEvents>();
        events->openJournal(nullptr, false, 5);
        events->blockReceived(0, sampleEvents(0, 15), 15);
        QCOMPARE(events->getCount(), 15u);
        QVERIFY(events->fInfo.writeRecord(1, 10));
        const QString eventFile = events->fEvent.file.fileName();
        events.reset();

        filebase::setFaultHook([eventFile](filebase::Step step, int fd) {
            if (step != filebase::Step::Resize)
                return 0;
            const QString name = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
            return name == eventFile ? EIO : 0;
        });
        events = std::make_unique<ZuvivEvents>();
        events->openJournal(nullptr, false, 5);
        const quint32 countWhileRefused = events->getCount();
        acceptWrites();
        QCOMPARE(countWhileRefused, 10u);
        events->blockReceived(10, sampleEvents(10, 5), 15);
        QCOMPARE(events->getCount(), 15u);
        for (int i = 0; i < 15; ++i)
            QCOMPARE(events->readBlock(i), sampleEvent(i));
    }

    // A column transfer the disk did not take keeps the column's old stamp, so that the next
    // identity asks for it again instead of taking the holes for the server's column.
    void refusedColumnTransferKeepsItsStamp_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("reasons") << 4;
        QTest::newRow("measures") << 5;
        QTest::newRow("treated marks") << 6;
    }

    void refusedColumnTransferKeepsItsStamp()
    {
        QFETCH(int, kind);
        ZuvivAlarms journal;
        journal.openJournal(nullptr, true, 5);
        journal.recordsReceived(0, sampleAlarms(0, 5));
        journal.treatedStamp(); // the treated file exists before the disk refuses
        auto stamp = [&] {
            return kind == 6 ? journal.treatedStamp() : journal.fTimeStamp.readRecord64(kind - 3);
        };
        auto transfer = [&](qint64 ending) {
            if (kind == 6) {
                journal.treatedReceived(0, QByteArray(1, char(0x1F)));
            } else {
                QList<QByteArray> blocks;
                for (int i = 0; i < 5; ++i)
                    blocks << QByteArray(10, char(0x21 + i));
                journal.columnBlocksReceived(quint8(kind), 0, blocks);
            }
            filebase::setFaultHook({});
            QVERIFY(journal.transferEnded(quint8(kind), ending));
        };
        const qint64 before = stamp();
        CriticalCounter criticals;
        filebase::setFaultHook([](filebase::Step step, int) {
            return step == filebase::Step::Write ? ENOSPC : 0;
        });
        transfer(1700000000001);
        QCOMPARE(stamp(), before);
        QCOMPARE(criticals.count(), 1);
        transfer(1700000000002);
        QCOMPARE(stamp(), qint64(1700000000002));
        QCOMPARE(criticals.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestJournalCopyRefusal)
#include "tst_journalcopyrefusal.moc"
