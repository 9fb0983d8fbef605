/*
 * Checks the client's copy of the alarm journal, where each field of a 34-byte record has a file
 * of its own, next to three name tables and a map of treated marks. Each of these parts carries a
 * stamp. When the server's stamp differs, the journal clears or keeps the part as the case demands
 * and requests it through the sender, which the tests collect in sent. Most tests take a journal
 * from seeded(), already in step with the server, feed it one message and compare the requests,
 * files and signals that follow.
 */
#include "client/link/zuvivalarms.h"

#include "journaltesthelpers.h"

#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace journaltest;

namespace {

// The last 18 bytes of a record, little-endian: mark at 0, level at 1, reason at 2, measure at 4,
// their times at 6 and 10, and their operators at 14 and 16. The values follow from i: alarm 4 has
// level 5, reason 14 and measure 24, so a mixed-up field or record shows.
QByteArray columnsOf(int i, quint8 mark = 0x0F)
{
    QByteArray c(18, '\0');
    c[0] = char(mark);
    c[1] = char(i + 1);
    qToLittleEndian<quint16>(quint16(10 + i), c.data() + 2);
    qToLittleEndian<quint16>(quint16(20 + i), c.data() + 4);
    qToLittleEndian<quint32>(0x30000000u + quint32(i), c.data() + 6);
    qToLittleEndian<quint32>(0x40000000u + quint32(i), c.data() + 10);
    qToLittleEndian<quint16>(1, c.data() + 14);
    qToLittleEndian<quint16>(2, c.data() + 16);
    return c;
}

// The first 16 bytes are the event part and the other 18 the alarm columns, 34 together.
QByteArray alarmRecord(int i)
{
    return sampleEvent(i).left(16) + columnsOf(i);
}

QList<QByteArray> alarmRecords(int first, int count)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << alarmRecord(first + i);
    return list;
}

// Reason block of alarm i as alarmRecord(i) holds it.
QByteArray reasonBlockOf(int i)
{
    const QByteArray c = columnsOf(i);
    // Ten bytes: mark and level, reason, reason time, reason operator.
    return c.mid(0, 2) + c.mid(2, 2) + c.mid(6, 4) + c.mid(14, 2);
}

// The same ten-byte shape with the measure's fields. Mark and level stand in both kinds of block,
// so either kind can restore them.
QByteArray measureBlockOf(int i)
{
    const QByteArray c = columnsOf(i);
    return c.mid(0, 2) + c.mid(4, 2) + c.mid(10, 4) + c.mid(16, 2);
}

} // namespace

class TestZuvivAlarms : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Requests in the order they were sent. The sender stores them here for any journal that
    // open() makes.
    QList<QByteArray> sent;

    QString folder() const { return dir->path() + QStringLiteral("/Cache/Events/P005/"); }

    // Returns the journal even when its files could not be opened, so a test can check the closed
    // state. The number selects the folder: 5 gives P005.
    std::unique_ptr<ZuvivAlarms> open(quint16 number = 5)
    {
        auto journal = std::make_unique<ZuvivAlarms>();
        journal->openJournal(nullptr, true, number);
        journal->setRequestSender([this](const QByteArray &r) { sent << r; });
        return journal;
    }

    // A journal in step with a server whose stamps are 1000 ... 1006 and that has have alarms.
    std::unique_ptr<ZuvivAlarms> seeded(int have)
    {
        auto journal = open();
        // The tables get their stamps before the identity arrives, so it finds them equal and none
        // has to be fetched.
        journal->setOperatorTable({{1, "Оп1"}, {2, "Оп2"}}, 1001);
        journal->setReasonTable({{10, "Причина"}}, 1002);
        journal->setMeasureTable({{20, "Мера"}}, 1003);
        // The journal's own treated stamp is passed back, so the map counts as in step here; its
        // real test value, 1006, is set below.
        journal->identityReceived(1000, 1001, 1002, 1003, 1004, 1005, journal->treatedStamp());
        // The end of a transfer sets the stamp of its part: 4 for reasons, 5 for measures, 6 for
        // treated marks.
        journal->transferEnded(4, 1004);
        journal->transferEnded(5, 1005);
        journal->transferEnded(6, 1006);
        journal->recordsReceived(0, alarmRecords(0, have));
        // Requests made while seeding are dropped, so that a test sees only its own.
        sent.clear();
        return journal;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        sent.clear();
        bindata::initTypeVersions();
    }

    void cleanup() { dir.reset(); }

    void createsFolderWithItsFiles()
    {
        auto journal = open(0x0203);
        QVERIFY(journal->isJournalOpen());
        QCOMPARE(journal->treatedStamp(), qint64(0)); // opens the treated file, empty
        // Seventeen column files and the treated map, in the order the listing sorts them. The
        // lists are compared whole, so a surplus file fails as well as a missing one.
        const QStringList expected{
            "aCDate.bin",    "aDate.bin",     "aDateM.bin",    "aDateR.bin",  "aDevice.bin",
            "aEvent.bin",    "aFlags.bin",    "aLevel.bin",    "aMark.bin",   "aMeasures.bin",
            "aOperatorM.bin", "aOperatorR.bin", "aOther1.bin", "aOther2.bin", "aReasons.bin",
            "aTimeStamp.bin", "aTreated-000.bin", "aUnit.bin"};
        QCOMPARE(QDir(dir->path() + "/Cache/Events/A002-P003").entryList(QDir::Files, QDir::Name),
                 expected);
        QCOMPARE(journal->getLevel(7), 7);
        QCOMPARE(journal->recordSize(), 34);
    }

    // Writes one whole record and reads it back twice: as a block, and field by field from the
    // separate files. The second reading catches two fields swapped in the same way on writing and
    // reading.
    void blockRoundTripsFieldByField()
    {
        auto journal = open();
        const QByteArray record = alarmRecord(4);
        QVERIFY(journal->writeBlock(0, record));
        QCOMPARE(journal->readBlock(0), record);
        QCOMPARE(int(journal->fMark.readRecord8(0)), 0x0F);
        QCOMPARE(int(journal->fLevel.readRecord8(0)), 5);
        QCOMPARE(journal->fReasons.readRecord16(0), quint16(14));
        QCOMPARE(journal->fMeasures.readRecord16(0), quint16(24));
        QCOMPARE(journal->fDateR.readRecord32(0), 0x30000004u);
        QCOMPARE(journal->fDateM.readRecord32(0), 0x40000004u);
        QCOMPARE(journal->fOperatorR.readRecord16(0), quint16(1));
        QCOMPARE(journal->fOperatorM.readRecord16(0), quint16(2));
    }

    // 21 bytes are the 16 of the event part, mark, level, the 2 of the reason and the first of the
    // measure. The files therefore end at different lengths, and reading the block fills the
    // missing 13 bytes with zeros.
    void shortBlockWritesOnlyItsBytes()
    {
        auto journal = open();
        QVERIFY(journal->writeBlock(0, alarmRecord(2).left(21)));
        // The sizes below are taken from disk, so buffered writes have to be there first.
        journal->flush();
        QCOMPARE(fileBytes(folder() + "aMark.bin").size(), 1);
        QCOMPARE(fileBytes(folder() + "aReasons.bin").size(), 2);
        QCOMPARE(fileBytes(folder() + "aMeasures.bin").size(), 1);
        QCOMPARE(fileBytes(folder() + "aDateR.bin").size(), 0);
        QCOMPARE(journal->readBlock(0).mid(21), QByteArray(13, '\0'));
    }

    void identitySteps_data()
    {
        QTest::addColumn<int>("which"); // index of the differing stamp: 0 = stamp 2, 1..6 = 4..9
        QTest::addColumn<int>("have");
        QTest::addColumn<QList<QByteArray>>("expectSent");
        QTest::addColumn<int>("expectCount");
        QTest::addColumn<bool>("reasonsCleared");
        QTest::addColumn<bool>("measuresCleared");
        QTest::addColumn<bool>("treatedCleared");

        using L = QList<QByteArray>;
        QTest::newRow("all equal") << -1 << 3 << L{} << 3 << false << false << false;
        // A different journal stamp means another journal: the records go, but the name tables and
        // treated marks have stamps of their own and stay.
        QTest::newRow("journal stamp empties, fetches no table")
            << 0 << 3 << L{} << 0 << true << true << false;
        // A table is requested by its part number, 2, 3 or 4, and the old names stay in use until
        // the new ones arrive.
        QTest::newRow("operator table") << 1 << 3 << L{rqPkuConfig(5, 2)} << 3 << false << false
                                        << false;
        QTest::newRow("reason table") << 2 << 3 << L{rqPkuConfig(5, 3)} << 3 << false << false
                                      << false;
        QTest::newRow("measure table") << 3 << 3 << L{rqPkuConfig(5, 4)} << 3 << false << false
                                       << false;
        QTest::newRow("reason stamp with records")
            << 4 << 3 << L{rqColumns(5, 4)} << 3 << true << false << false;
        // Without records there is no column to fetch, so the server's stamp is simply taken over.
        QTest::newRow("reason stamp, empty journal") << 4 << 0 << L{} << 0 << false << false
                                                     << false;
        QTest::newRow("measure stamp with records")
            << 5 << 3 << L{rqColumns(5, 5)} << 3 << false << true << false;
        QTest::newRow("measure stamp, empty journal") << 5 << 0 << L{} << 0 << false << false
                                                      << false;
        QTest::newRow("treated stamp with records")
            << 6 << 3 << L{rqColumns(5, 6)} << 3 << false << false << true;
        // The treated map is requested even for an empty journal, unlike the reason and measure
        // columns.
        QTest::newRow("treated stamp, empty journal")
            << 6 << 0 << L{rqColumns(5, 6)} << 0 << false << false << true;
    }

    void identitySteps()
    {
        QFETCH(int, which);
        QFETCH(int, have);
        QFETCH(QList<QByteArray>, expectSent);
        QFETCH(int, expectCount);
        QFETCH(bool, reasonsCleared);
        QFETCH(bool, measuresCleared);
        QFETCH(bool, treatedCleared);

        auto journal = seeded(have);
        // Sets one mark under the unchanged stamp, so that clearing the map can be told from
        // leaving it alone.
        journal->setTreated(0, 1, 1006);
        qint64 stamps[7] = {1000, 1001, 1002, 1003, 1004, 1005, 1006};
        // The new values start at 5000 and so match none of the seeded stamps; -1 leaves them all
        // equal.
        if (which >= 0)
            stamps[which] = 5000 + which;
        journal->identityReceived(stamps[0], stamps[1], stamps[2], stamps[3], stamps[4],
                                  stamps[5], stamps[6]);
        QCOMPARE(sent, expectSent);
        QCOMPARE(int(journal->getCount()), expectCount);
        QCOMPARE(journal->getTimeStamp(), stamps[0]);
        // The columns are compared only where the records survive, that is, where the journal
        // stamp matched and there were records to begin with.
        if (which != 0 && have > 0) {
            QCOMPARE(journal->fReasons.count(), reasonsCleared ? 0 : have);
            QCOMPARE(journal->fMeasures.count(), measuresCleared ? 0 : have);
            // The mark column serves reasons and measures alike, so clearing either one empties
            // it.
            QCOMPARE(journal->fMark.count(), reasonsCleared || measuresCleared ? 0 : have);
        }
        QCOMPARE(journal->isTreated(0, 1), !treatedCleared);
        // An empty journal takes the column stamps as they are; the treated stamp is fetched.
        if (have == 0 && which == 4)
            QCOMPARE(journal->getStamp8(), stamps[4]);
        if (have == 0 && which == 5)
            QCOMPARE(journal->getStamp16(), stamps[5]);
        // Tables are untouched by the identity check.
        QCOMPARE(journal->table(ZuvivAlarms::Operators).names.size(), 2);
    }

    // The count alone decides here, since it brings no record with it. With 3 alarms stored, 7
    // asks for those from 3 on, while 2 shows that the copy has too many and starts it again from
    // 0.
    void countSteps_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expectCount");
        QTest::addColumn<QList<QByteArray>>("expectSent");
        QTest::newRow("equal sends nothing") << 3 << 3 << QList<QByteArray>{};
        QTest::newRow("above asks from the count") << 7 << 3 << QList<QByteArray>{rqAlarms(5, 3)};
        QTest::newRow("below empties and asks from 0")
            << 2 << 0 << QList<QByteArray>{rqAlarms(5, 0)};
        // -3 counts as 3, which equals the copy.
        QTest::newRow("negative is made absolute") << -3 << 3 << QList<QByteArray>{};
    }

    void countSteps()
    {
        QFETCH(int, count);
        QFETCH(int, expectCount);
        QFETCH(QList<QByteArray>, expectSent);
        auto journal = seeded(3);
        journal->countReceived(count);
        QCOMPARE(int(journal->getCount()), expectCount);
        QCOMPARE(sent, expectSent);
    }

    // Records may start at the count or overwrite older ones: two from 3 give 5, two from 2 give
    // 4.
    void recordsAreWrittenAndSignalled_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("zeroCodes");
        QTest::addColumn<int>("expectCount");
        QTest::addColumn<int>("expectSignals");
        QTest::newRow("at the count") << 3 << false << 5 << 1;
        QTest::newRow("rewriting the last record") << 2 << false << 4 << 1;
        // The records are stored as usual, but with no event code among them there is nothing to
        // announce.
        QTest::newRow("all-zero event codes flush without a signal") << 3 << true << 5 << 0;
    }

    void recordsAreWrittenAndSignalled()
    {
        QFETCH(int, first);
        QFETCH(bool, zeroCodes);
        QFETCH(int, expectCount);
        QFETCH(int, expectSignals);
        auto journal = seeded(3);
        QSignalSpy updates(journal.get(), &ZuvivIAlarms::signalUpdateEvents);
        QList<QByteArray> list = alarmRecords(first, 2);
        if (zeroCodes) {
            // Byte 9 lies in the event part of the record and holds its event code.
            for (QByteArray &r : list)
                r[9] = 0;
        }
        journal->recordsReceived(first, list);
        QCOMPARE(int(journal->getCount()), expectCount);
        QCOMPARE(updates.count(), expectSignals);
        QCOMPARE(fileBytes(folder() + "aMark.bin").size(), expectCount); // flushed
        // The whole record is read back, so the rows with zero codes are shown to be stored
        // unchanged too.
        for (int k = 0; k < 2; ++k)
            QCOMPARE(journal->readBlock(first + k), list.at(k));
    }

    // Two limits are at work. Whole records may begin at the count but not past it, because that
    // would leave a gap. Column blocks and replies must name an alarm that is already stored, so
    // index 3 is refused with three alarms.
    void refusedIndicesChangeNothing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("index");
        QTest::newRow("records beyond the count") << "records" << 4;
        QTest::newRow("records before 0") << "records" << -1;
        QTest::newRow("reason blocks before 0") << "reasons" << -2;
        QTest::newRow("reason blocks at the count") << "reasons" << 3;
        QTest::newRow("measure blocks beyond the count") << "measures" << 9;
        QTest::newRow("treated piece before byte 0") << "treated" << -1;
        // The piece has 2 bytes and starts at 0x0FFFFFFF, so its end would lie past 0x10000000.
        QTest::newRow("treated piece beyond the map") << "treated" << 0x10000000 - 1;
        QTest::newRow("reply 48 for a later alarm") << "48" << 3;
        QTest::newRow("reply 48 for a negative alarm") << "48" << -1;
        QTest::newRow("reply 50 for a later alarm") << "50" << 7;
        QTest::newRow("reply 52 for a negative alarm") << "52" << -5;
    }

    void refusedIndicesChangeNothing()
    {
        QFETCH(QString, step);
        QFETCH(int, index);
        auto journal = seeded(3);
        // The contents of the folder are compared before and after, which also catches a write to
        // an unexpected file.
        const auto before = snapshot(folder());
        QSignalSpy updates(journal.get(), &ZuvivIAlarms::signalUpdateEvents);
        // Stays false for the steps that return no result.
        bool applied = false;
        // The stamps passed to the three replies are the ones seeded, so the index alone is the
        // reason for the refusal. A wrong stamp would have led to clearing and a new request.
        if (step == "records")
            journal->recordsReceived(index, alarmRecords(0, 2));
        else if (step == "reasons")
            journal->columnBlocksReceived(4, index, {reasonBlockOf(0)});
        else if (step == "measures")
            journal->columnBlocksReceived(5, index, {measureBlockOf(0)});
        else if (step == "treated")
            journal->treatedReceived(index, QByteArray(2, '\xFF'));
        else if (step == "48")
            applied = journal->reasonChanged(1004, 1010, index, 10, 1, 3);
        else if (step == "50")
            applied = journal->measureChanged(1005, 1010, index, 20, 1, 3);
        else
            applied = journal->treatedChanged(1006, 1010, index);
        QVERIFY(!applied);
        QCOMPARE(snapshot(folder()), before);
        QCOMPARE(updates.count(), 0);
        QVERIFY(sent.isEmpty());
    }

    // Follows a complete refetch of the reason columns: a new stamp clears them and requests part
    // 4, the blocks fill them again, and only the end of the transfer takes over the stamp. An
    // interrupted transfer therefore still differs at the next identity check and is repeated.
    void columnBlocksAndTheirStamps()
    {
        auto journal = seeded(3);
        journal->identityReceived(1000, 1001, 1002, 1003, 2004, 1005, 1006);
        QCOMPARE(sent, QList<QByteArray>{rqColumns(5, 4)});
        QCOMPARE(journal->fMark.count(), 0);
        QCOMPARE(journal->fMeasures.count(), 3); // the measure column stays
        journal->columnBlocksReceived(4, 0, {reasonBlockOf(0), reasonBlockOf(1), reasonBlockOf(2),
                                             reasonBlockOf(3)});
        QCOMPARE(journal->fReasons.count(), 3); // alarm 3 comes whole with its record
        QVERIFY(journal->transferEnded(4, 2004));
        QCOMPARE(journal->getStamp8(), qint64(2004));
        // 3 is a table's part number, not a column's, so there is no transfer to end.
        QVERIFY(!journal->transferEnded(3, 1));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(journal->readBlock(i), alarmRecord(i));
            // The measure is visible again because the reason block brought back the mark that had
            // been cleared with the reasons.
            QVERIFY(journal->hasMeasure(i));
        }
        // Numbers are turned into text through the tables: alarm 0 has reason 10 and measure
        // operator 2.
        QCOMPARE(journal->getReasonText(0), QString("Причина"));
        QCOMPARE(journal->getOperatorMText(0), QString("Оп2"));
    }

    void outOfStepReasonClearsOnlyReasonColumns()
    {
        auto journal = seeded(3);
        // The first stamp is the state the server changed from, the second the one it changed to.
        // 999 is not the stored 1004, so an earlier change was missed and this one alone would not
        // bring the copy in step.
        QVERIFY(!journal->reasonChanged(999, 2000, 1, 10, 1, 2));
        QCOMPARE(sent, QList<QByteArray>{rqColumns(5, 4)});
        for (const char *name : {"aReasons.bin", "aDateR.bin", "aOperatorR.bin", "aMark.bin",
                                 "aLevel.bin"})
            QCOMPARE(fileBytes(folder() + name).size(), 0);
        // Three alarms at two, four and two bytes each: the measure columns keep their full
        // length.
        QCOMPARE(fileBytes(folder() + "aMeasures.bin").size(), 6);
        QCOMPARE(fileBytes(folder() + "aDateM.bin").size(), 12);
        QCOMPARE(fileBytes(folder() + "aOperatorM.bin").size(), 6);
        // Whether an alarm has a measure is read from the mark, so it answers no while the measure
        // data itself is still there.
        QVERIFY(!journal->hasMeasure(1));
        journal->columnBlocksReceived(4, 0, {reasonBlockOf(0), reasonBlockOf(1), reasonBlockOf(2)});
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(int(journal->fMark.readRecord8(i)), 0x0F);
            QCOMPARE(int(journal->fLevel.readRecord8(i)), i + 1);
            QVERIFY(journal->hasMeasure(i));
        }
    }

    // With the right old stamp, the change is written into the alarm and the new stamp is taken
    // over without a request.
    void reasonInStepIsRecorded()
    {
        auto journal = seeded(3);
        QVERIFY(journal->reasonChanged(1004, 3000, 1, 11, 2, 9));
        QCOMPARE(journal->getStamp8(), qint64(3000));
        QCOMPARE(journal->fReasons.readRecord16(1), quint16(11));
        QCOMPARE(journal->fOperatorR.readRecord16(1), quint16(2));
        QCOMPARE(int(journal->fLevel.readRecord8(1)), 9);
        // Measure number 0 is accepted as a change like any other.
        QVERIFY(journal->measureChanged(1005, 3001, 2, 0, 1, 4));
        QCOMPARE(journal->getStamp16(), qint64(3001));
        QVERIFY(sent.isEmpty());
    }

    // A reason without an operator is ignored as a whole. The stamp stays too; if it moved to
    // 4000, the copy would claim a change it does not hold.
    void operatorZeroWritesNothing()
    {
        auto journal = seeded(3);
        const auto before = snapshot(folder());
        journal->setReason(1, 12, 0, 5, 4000);
        QCOMPARE(snapshot(folder()), before);
        QCOMPARE(journal->getStamp8(), qint64(1004));
    }

    void sixByteReasonBlockWritesItsFieldsOnly()
    {
        auto journal = seeded(3);
        // Empties the files first, so that their sizes show what the one short block has written.
        journal->clearReasons();
        journal->columnBlocksReceived(4, 1, {reasonBlockOf(1).left(6)});
        journal->flush();
        // The block is for alarm 1, so alarm 0 is filled with zeros in front of it.
        QCOMPARE(fileBytes(folder() + "aMark.bin"), QByteArray("\0\x0F", 2));
        QCOMPARE(fileBytes(folder() + "aLevel.bin"), QByteArray("\0\x02", 2));
        QCOMPARE(fileBytes(folder() + "aReasons.bin").size(), 4);
        // Six bytes hold mark, level, reason and half of the time. Of 0x30000001 only the low
        // bytes 01 00 are written, after four zero bytes for alarm 0.
        QCOMPARE(fileBytes(folder() + "aDateR.bin"), QByteArray(4, '\0') + QByteArray("\x01\0", 2));
        QCOMPARE(fileBytes(folder() + "aOperatorR.bin").size(), 0);
    }

    void treatedMarks()
    {
        auto journal = seeded(3);
        QCOMPARE(journal->treatedStamp(), qint64(1006));
        // 1006 is the stored stamp, so the mark is set and the stamp moves on to 1100.
        QVERIFY(journal->treatedChanged(1006, 1100, 2));
        QVERIFY(journal->isTreated(0, 2));
        QCOMPARE(journal->treatedStamp(), qint64(1100));
        QVERIFY(!journal->isTreated(0, 1000000)); // beyond the map
        // Out of step: cleared and fetched; the piece of the map restores the bits.
        QVERIFY(!journal->treatedChanged(999, 1200, 1));
        QCOMPARE(sent, QList<QByteArray>{rqColumns(5, 6)});
        QVERIFY(!journal->isTreated(0, 2));
        // Stamp 0 after clearing keeps the map out of step until its transfer has ended.
        QCOMPARE(journal->treatedStamp(), qint64(0));
        // One bit per alarm, lowest bit first: 0x03 marks alarms 0 and 1 and leaves 2 unmarked.
        journal->treatedReceived(0, QByteArray("\x03", 1));
        QVERIFY(journal->transferEnded(6, 1300));
        QVERIFY(journal->isTreated(0, 0));
        QVERIFY(journal->isTreated(0, 1));
        QVERIFY(!journal->isTreated(0, 2));
        QCOMPARE(journal->treatedStamp(), qint64(1300));
    }

    // The message numbers the tables from 2, and NameTable counts from 0, which explains the
    // subtraction in the test.
    void oneTableEntry_data()
    {
        QTest::addColumn<int>("part");
        QTest::newRow("operators") << 2;
        QTest::newRow("reasons") << 3;
        QTest::newRow("measures") << 4;
    }

    void oneTableEntry()
    {
        QFETCH(int, part);
        auto journal = seeded(0);
        // A reference into the journal: it shows each change at once but must not be used after
        // the journal is reset.
        auto &table = journal->table(ZuvivAlarms::NameTable(part - 2));
        // Copied, because the stamp behind the reference changes with the next call and is still
        // needed after the journal is gone.
        const qint64 stamp = table.stamp;
        journal->tableEntryReceived(quint8(part), stamp, stamp + 10, 7, "Новый");
        QCOMPARE(table.names.value(7), QString("Новый"));
        QCOMPARE(table.stamp, stamp + 10);
        // Out of step: nothing changes, the table is asked for.
        journal->tableEntryReceived(quint8(part), 1, 2, 8, "Другой");
        QVERIFY(!table.names.contains(8));
        QCOMPARE(sent, QList<QByteArray>{rqPkuConfig(5, quint8(part))});
        // Saved: a new start reads it back.
        journal.reset();
        auto again = open();
        QCOMPARE(again->table(ZuvivAlarms::NameTable(part - 2)).names.value(7), QString("Новый"));
        QCOMPARE(again->table(ZuvivAlarms::NameTable(part - 2)).stamp, stamp + 10);
    }

    // Number 0 asks the journal to find the number itself. A known text then changes nothing, and
    // a new one takes the first free number: with 1 and 2 in use, "Оп3" becomes 3.
    void nameEntryRules()
    {
        auto journal = seeded(0);
        auto &ops = journal->table(ZuvivAlarms::Operators);
        journal->setOperatorName("Оп1", 1, 5555);
        QCOMPARE(ops.stamp, qint64(1001)); // unchanged text keeps the stamp
        journal->setOperatorName("Оп2", 0, 5556);
        QCOMPARE(ops.stamp, qint64(1001)); // known text under number 0
        journal->setOperatorName("Оп3", 0, 5557);
        QCOMPARE(ops.names.value(3), QString("Оп3")); // the next free number
        QCOMPARE(ops.stamp, qint64(5557));

        // Occupies each number from 1 to 65534, so that none is left for a new name.
        QMap<quint16, QString> full;
        for (quint32 i = 1; i <= 65534; ++i)
            full.insert(quint16(i), QString::number(i));
        journal->setReasonTable(full, 6000);
        CriticalCounter criticals;
        // The name is not added, one critical message reports it, and the stamp stays, so the
        // table still counts as the one from 6000.
        journal->setReasonName("ещё", 0, 6001);
        QCOMPARE(CriticalCounter::count(), 1);
        QCOMPARE(CriticalCounter::lines().value(0),
                 QString("[ZuvivAlarms] Закончились свободные номера уникальных имен (>65534)"));
        QCOMPARE(journal->table(ZuvivAlarms::Reasons).stamp, qint64(6000));
    }

    // A table that could not be saved must not carry the new stamp, or the copy would pass for
    // current although the file lacks the change. The entry in question is taken out of memory
    // again.
    void failedTableSaveKeepsTheOldStamp()
    {
        auto journal = seeded(0);
        auto &measures = journal->table(ZuvivAlarms::Measures);
        // A folder under the file's own name makes each later save fail.
        QFile::remove(measures.path);
        QVERIFY(QDir().mkpath(measures.path)); // cannot be written as a file
        journal->setMeasureName("Новая", 21, 7000);
        QVERIFY(!measures.names.contains(21));
        QCOMPARE(measures.stamp, qint64(1003));
        journal->setMeasureName("Мера2", 20, 7001); // replacing: the entry goes as well
        QVERIFY(!measures.names.contains(20));
        QCOMPARE(measures.stamp, qint64(1003));
        journal->tableReceived(4, 7002, {{1, "x"}});
        QVERIFY(!measures.names.contains(1));
        QCOMPARE(measures.stamp, qint64(1003));
        // The point of keeping the old stamp: the server's 7002 differs from 1003, so the table is
        // requested again.
        journal->identityReceived(1000, 1001, 1002, 7002, 1004, 1005, 1006);
        QCOMPARE(sent, QList<QByteArray>{rqPkuConfig(5, 4)});
    }

    // The alarm tested has level 5, reason operator "Оп1" and measure operator "Оп2". Bit 0x04 of
    // the mark says that a reason is recorded and 0x08 a measure. Level 1 is refused even to
    // "Оп1", and level 9 is allowed even to an unknown name; at level 5 only the operator of the
    // recorded entry may change it.
    void findAlarmRules_data()
    {
        QTest::addColumn<int>("mark");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("may");
        QTest::newRow("nothing recorded") << 0x03 << 0 << "x" << true;
        QTest::newRow("stored level above") << 0x04 << 1 << "Оп1" << false;
        QTest::newRow("stored level below") << 0x04 << 9 << "x" << true;
        QTest::newRow("same level, same reason operator") << 0x04 << 5 << "Оп1" << true;
        QTest::newRow("same level, other operator") << 0x04 << 5 << "Оп2" << false;
        QTest::newRow("same level, measure operator") << 0x08 << 5 << "Оп2" << true;
    }

    void findAlarmRules()
    {
        QFETCH(int, mark);
        QFETCH(int, level);
        QFETCH(QString, name);
        QFETCH(bool, may);
        auto journal = seeded(0);
        QByteArray record = alarmRecord(4);
        // Byte 16 is the mark, the first byte after the event part.
        record[16] = char(mark);
        journal->recordsReceived(0, {record});
        QCOMPARE(journal->findAlarm(0, name, quint8(level)), may);
    }

    // While one request is open, further counts are only remembered. The hundred counts from 5 to
    // 104 send nothing, and when four records have arrived the journal compares them with the
    // latest count and asks from 4 on.
    void holdsBackRecordRequests()
    {
        auto journal = seeded(0);
        // A minute is longer than the test, so no request is repeated because of its age.
        journal->setRequestTimeout(60000);
        journal->countReceived(4);
        for (int i = 0; i < 100; ++i)
            journal->countReceived(5 + i);
        QCOMPARE(sent, QList<QByteArray>{rqAlarms(5, 0)});
        journal->recordsReceived(0, alarmRecords(0, 4));
        QCOMPARE(sent, (QList<QByteArray>{rqAlarms(5, 0), rqAlarms(5, 4)}));
        // A dropped link means that the open request gets no answer; it is forgotten, and the next
        // count may send a third one.
        journal->linkDropped();
        journal->countReceived(104);
        QCOMPARE(sent.size(), 3);
    }

    void unopenableFileLeavesJournalClosed()
    {
        // A folder in the place of one column file keeps that file from being opened.
        QVERIFY(QDir().mkpath(folder() + "aMark.bin"));
        CriticalCounter criticals;
        auto journal = open();
        QCOMPARE(CriticalCounter::count(), 1);
        QVERIFY(CriticalCounter::lines().value(0).contains("aMark.bin"));
        // One column that fails closes the journal as a whole, since records could not be stored
        // completely.
        QVERIFY(!journal->isJournalOpen());
        // Messages to a closed journal are ignored: no requests, no records and no further
        // critical messages, so the server's traffic does not flood the log.
        journal->identityReceived(1, 2, 3, 4, 5, 6, 7);
        journal->countReceived(5);
        journal->recordsReceived(0, alarmRecords(0, 1));
        QVERIFY(sent.isEmpty());
        QCOMPARE(journal->getCount(), 0u);
        QVERIFY(!journal->isTreated(0, 0));
        QCOMPARE(CriticalCounter::count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestZuvivAlarms)
#include "tst_zuvivalarms.moc"
