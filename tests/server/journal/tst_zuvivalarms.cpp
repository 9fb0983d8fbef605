/*
 * Checks the alarm journal against real files in a temporary folder: who may take over an alarm,
 * how reasons and measures are recorded, where each byte lands in blocks and files, and what bad
 * indexes or damaged name tables lead to. A typical test opens a journal, appends records, turns
 * texts into numbers with getNameNumber, hands those numbers to setReason or setMeasure, then
 * reads the result through getters, raw blocks or the files. Each test and each data row starts
 * with a new folder and an empty list of captured critical messages. An alarm has to be added
 * before its index is accepted.
 */
#include "server/journal/zuvivalarms.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivdata.h"
#include "server/service/morvconstants.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// A Qt message handler is a plain function with no user pointer, so the captured lines and the
// handler to restore live at namespace level. They outlast a single test, which is why init clears
// the list.
QStringList criticals;
QtMessageHandler previousHandler = nullptr;

// Critical messages are collected and go no further, so expected refusals do not reach the test
// log. Other types are passed on to the handler that was installed before, if there was one.
void captureCriticals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg)
        criticals << text;
    else if (previousHandler)
        previousHandler(type, context, text);
}

// The two bytes of other1 and other2 and the four of date all differ, so a swapped byte order
// shows in the block tests: 0x12345678 has to appear as 78 56 34 12 and 0x0708 as 08 07.
JournalRecord alarmRecord(quint8 event = 0x2C)
{
    JournalRecord r;
    r.date = 0x12345678;
    r.flags = 0x01;
    r.event = event;
    r.device = 5;
    r.unit = 6;
    r.other1 = 0x0708;
    r.other2 = 0x090A;
    return r;
}

// A file that cannot be opened gives the same empty array as an empty file. Where a test needs to
// know that a file exists, it asks QFile::exists instead.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A moment whose packed form is easy to tell: 2024-03-05 14:07:09 local time.
const QDateTime someMoment(QDate(2024, 3, 5), QTime(14, 7, 9));

} // namespace

class TestZuvivAlarms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findAlarmFollowsLevels_data();
    void findAlarmFollowsLevels();
    void reasonAndMeasureMark_data();
    void reasonAndMeasureMark();
    void operatorZeroRecordsNothing();
    void treatedMarksLandInTheirBit();
    void blocksAreLaidOut();
    void rangeReadsMatchRecordReads();
    void writtenBlockReadsBack();
    void clientIndexOutOfRangeChangesNothing_data();
    void clientIndexOutOfRangeChangesNothing();
    void nameNumbersAndStamps();
    void nameNumbersRunOutAt65534();
    void nameTableFilesCarryTypeAndVersion_data();
    void nameTableFilesCarryTypeAndVersion();
    void truncateKeepsTablesAndTreatedFiles();
    void reopenedJournalGivesBackAlarmsAndNames();
    void damagedNameTablesLeaveTablesEmpty();

private:
    std::unique_ptr<ZuvivAlarms> openJournal(quint16 number = 1);
    // The journal folder plus the letter that starts the file names, so prefix() + "Mark.bin" is
    // aMark.bin in the folder of that journal number.
    QString prefix(quint16 number = 1) const { return ZuvivEvent::journalDir(number) + "a"; }

    std::unique_ptr<QTemporaryDir> dir;
    // Handed by pointer to each journal a test opens. As a member it outlives those journals,
    // which are locals of the test methods.
    ZuvivData console;
};

// Qt Test calls this before each test and before each data row, so rows cannot see one another's
// files or messages. The program folder has to be set before a journal is opened or prefix() is
// used, because journal paths are built here from the number alone.
void TestZuvivAlarms::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    criticals.clear();
    previousHandler = qInstallMessageHandler(captureCriticals);
}

// Runs after a failed check too, so the message handler is always put back. The test's own journal
// is a local and is already destroyed when the folder is removed.
void TestZuvivAlarms::cleanup()
{
    qInstallMessageHandler(previousHandler);
    dir.reset();
}

// Calling this again with the same number after the first journal is destroyed acts as a restart:
// the new object has nothing but the files to read from.
std::unique_ptr<ZuvivAlarms> TestZuvivAlarms::openJournal(quint16 number)
{
    auto journal = std::make_unique<ZuvivAlarms>();
    journal->openJournal(&console, true, number);
    return journal;
}

// The rows spell out the rule: an alarm with nothing recorded is open to any level, a higher level
// than the recorded one may take over, and an equal level is enough only for the operator who
// recorded it. With level 2 recorded by "А", level 3 passes for "Б", level 2 passes for "А" alone,
// and level 1 fails even for "А".
void TestZuvivAlarms::findAlarmFollowsLevels_data()
{
    QTest::addColumn<bool>("recorded"); // operator A recorded a reason with level 2
    QTest::addColumn<bool>("measure");  // ... and the measure instead of the reason
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("nobody recorded, any level") << false << false << "Б" << 0 << true;
    QTest::newRow("other operator, same level") << true << false << "Б" << 2 << false;
    QTest::newRow("other operator, lower level") << true << false << "Б" << 1 << false;
    QTest::newRow("other operator, higher level") << true << false << "Б" << 3 << true;
    QTest::newRow("same operator, same level") << true << false << "А" << 2 << true;
    QTest::newRow("same operator, lower level") << true << false << "А" << 1 << false;
    QTest::newRow("unknown operator, same level") << true << false << "В" << 2 << false;
    QTest::newRow("measure by A, A same level") << true << true << "А" << 2 << true;
    QTest::newRow("measure by A, B same level") << true << true << "Б" << 2 << false;
}

void TestZuvivAlarms::findAlarmFollowsLevels()
{
    QFETCH(bool, recorded);
    QFETCH(bool, measure);
    QFETCH(QString, name);
    QFETCH(int, level);
    QFETCH(bool, allowed);

    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    // "Б" is registered before "А", so they get the numbers 1 and 2 and the recorded operator is
    // not simply the first in the table. "В" from the data rows is left unregistered here, to
    // cover a name that has no number.
    journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("Б"));
    const quint16 a = journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А"));
    const quint16 text = journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    if (recorded) {
        if (measure)
            journal->setMeasure(0, text, a, 2, 0);
        else
            journal->setReason(0, text, a, 2, 0);
    }
    QCOMPARE(journal->findAlarm(0, name, quint8(level)), allowed);
}

// The mark is a set of bits: 0x01 a reason with a number, 0x02 a measure with a number, 0x04 an
// operator for the reason, 0x08 an operator for the measure. A reason alone with number 0
// therefore gives 0x04, and a measure alone with a real number gives 0x02 + 0x08 = 0x0A. The level
// is the one given last, 2 from setReason and 3 from setMeasure.
void TestZuvivAlarms::reasonAndMeasureMark_data()
{
    QTest::addColumn<int>("reason");  // -1: no setReason
    QTest::addColumn<int>("measure"); // -1: no setMeasure
    QTest::addColumn<int>("mark");
    QTest::addColumn<int>("level");

    QTest::newRow("reason and measure") << 1 << 1 << 0x0F << 3;
    QTest::newRow("reason 0") << 0 << -1 << 0x04 << 2;
    QTest::newRow("measure only") << -1 << 1 << 0x0A << 3;
    QTest::newRow("both numbers 0") << 0 << 0 << 0x0C << 3;
}

void TestZuvivAlarms::reasonAndMeasureMark()
{
    QFETCH(int, reason);
    QFETCH(int, measure);
    QFETCH(int, mark);
    QFETCH(int, level);

    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    // The second alarm makes index 1 valid. The test records on that one, so a write that lands in
    // the wrong slot would show up in alarm 0.
    journal->addEvent(alarmRecord());
    const quint16 op = journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("Смирнов"));
    const quint16 r = journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    const quint16 m = journal->getNameNumber(ZuvivAlarms::Measures, QStringLiteral("Выезд"));
    const qint64 reasonMoment = someMoment.toMSecsSinceEpoch();
    // One minute apart, so that a reason time stored in the measure field, or the reverse, cannot
    // pass.
    const qint64 measureMoment = reasonMoment + 60000;
    // In the data rows a nonzero value means "use the registered number", 0 is passed on as it is,
    // and -1 skips the call.
    if (reason >= 0)
        journal->setReason(1, reason ? r : 0, op, 2, reasonMoment);
    if (measure >= 0)
        journal->setMeasure(1, measure ? m : 0, op, 3, measureMoment);

    QCOMPARE(int(journal->fMark.readRecord(1)), mark);
    QCOMPARE(int(journal->fLevel.readRecord(1)), level);
    // Number 0 counts as no reason and yields an empty text, yet the operator and the time are
    // still recorded. That is why the checks on numbers use > 0 and those on operators and dates
    // use >= 0.
    QCOMPARE(journal->hasReason(1), reason > 0);
    QCOMPARE(journal->hasMeasure(1), measure > 0);
    QCOMPARE(journal->hasReasonOperator(1), reason >= 0);
    QCOMPARE(journal->hasMeasureOperator(1), measure >= 0);
    QCOMPARE(journal->getReasonText(1), reason > 0 ? QStringLiteral("Ложная") : QString());
    QCOMPARE(journal->getMeasureText(1), measure > 0 ? QStringLiteral("Выезд") : QString());
    QCOMPARE(journal->getOperatorRText(1), reason >= 0 ? QStringLiteral("Смирнов") : QString());
    QCOMPARE(journal->getOperatorMText(1), measure >= 0 ? QStringLiteral("Смирнов") : QString());
    // The setters take milliseconds since the epoch while these getters return the packed form of
    // the same moment in local time. An alarm that was not touched gives 0.
    QCOMPARE(journal->getDateR(1), reason >= 0 ? dateTimeToPacked(someMoment) : 0u);
    QCOMPARE(journal->getDateM(1), measure >= 0 ? dateTimeToPacked(someMoment.addSecs(60)) : 0u);
    // The journal keeps two stamps of its own: getStamp8 follows the moment passed to setReason,
    // getStamp16 the one passed to setMeasure. They hold the full milliseconds, unlike the packed
    // dates in the record.
    QCOMPARE(journal->getStamp8(), reason >= 0 ? reasonMoment : 0);
    QCOMPARE(journal->getStamp16(), measure >= 0 ? measureMoment : 0);
    // Alarm 0 is untouched; recording emits nothing.
    QCOMPARE(journal->readBlock(0).mid(16), QByteArray(18, '\0'));
}

void TestZuvivAlarms::operatorZeroRecordsNothing()
{
    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    // Attached after addEvent, since adding an event emits this signal too and would spoil the
    // count of 0.
    QSignalSpy updates(journal.get(), &ZuvivAlarms::signalUpdateEvents);
    journal->setReason(0, 1, 0, 2, 0);
    journal->setMeasure(0, 1, 0, 2, 0);
    // A count of 0 also shows that addEvent does not write a mark record. The mark file grows when
    // something is recorded, and alarms beyond its end read as zeros.
    QCOMPARE(journal->fMark.count(), 0);
    QCOMPARE(journal->getStamp8(), qint64(0));
    QCOMPARE(updates.count(), 0);
}

// Each treated file holds an 8-byte little-endian moment followed by one bit per alarm, lowest bit
// first. Alarm n sits in byte n / 8 after the moment, at bit n % 8.
void TestZuvivAlarms::treatedMarksLandInTheirBit()
{
    auto journal = openJournal();
    for (int i = 0; i < 20; ++i)
        journal->addEvent(alarmRecord());
    const qint64 moment = 0x0102030405060708;
    journal->setTreated(5, 10, moment);

    // Alarm 10 falls in bitmap byte 1, bit 2, which is 0x04. Byte 0 has to be filled with zeros to
    // get there, so the file is 8 + 2 = 10 bytes long.
    const QByteArray bytes = fileBytes(prefix() + "Treated-005.bin");
    QCOMPARE(bytes, QByteArray::fromHex("0807060504030201"
                                        "00"
                                        "04"));
    QVERIFY(journal->isTreated(5, 10));
    QVERIFY(!journal->isTreated(5, 11));
    QVERIFY(!journal->isTreated(6, 10));
    // Nothing was marked under number 6, yet after the isTreated call its file is expected to
    // exist, and its moment reads as 0.
    QVERIFY(QFile::exists(prefix() + "Treated-006.bin"));
    QCOMPARE(journal->readTreated(5), moment);
    QCOMPARE(journal->readTreated(6), qint64(0));

    journal->setTreated(5, 0, moment + 1);
    journal->setTreated(5, 19, moment + 2);
    // Alarm 0 sets bit 0 of byte 0 (01), alarm 10 keeps its bit in byte 1 (04), and alarm 19 adds
    // bit 3 of byte 2 (08). Earlier bits have to survive each later call, while the moment is
    // replaced.
    QCOMPARE(fileBytes(prefix() + "Treated-005.bin").mid(8), QByteArray::fromHex("010408"));
    QCOMPARE(journal->readTreated(5), moment + 2);
    // 255 is the largest value a quint8 can hold. The moment 0 must not keep the bit from being
    // set.
    journal->setTreated(255, 3, 0);
    QVERIFY(journal->isTreated(255, 3));
    QVERIFY(QFile::exists(prefix() + "Treated-255.bin"));
}

void TestZuvivAlarms::blocksAreLaidOut()
{
    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    journal->addEvent(alarmRecord(0x2D));
    QCOMPARE(journal->readBlock(0).size(), 34);
    QCOMPARE(journal->readBlock(0).mid(16), QByteArray(18, '\0'));
    QCOMPARE(journal->recordSize(), 34);

    for (int i = 0; i < 3; ++i)
        journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("оп %1").arg(i));
    for (int i = 0; i < 5; ++i)
        journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("причина %1").arg(i));
    const qint64 moment = someMoment.toMSecsSinceEpoch();
    // 0x0105 and the other numbers here are far beyond the few names registered above: the setters
    // store them without looking them up. Their two bytes differ, so byte order and field order
    // can both be read from the result.
    journal->setReason(1, 0x0105, 0x0203, 7, moment);
    journal->setMeasure(1, 0x0406, 0x0302, 9, moment + 1000);

    QByteArray packedR(4, '\0'), packedM(4, '\0');
    qToLittleEndian<quint32>(dateTimeToPacked(someMoment), packedR.data());
    qToLittleEndian<quint32>(dateTimeToPacked(someMoment.addSecs(1)), packedM.data());

    const QByteArray block = journal->readBlock(1);
    QCOMPARE(block.size(), 34);
    // The comparison starts at byte 4 because the first four bytes do not come from alarmRecord.
    // Only the event differs from the default record, 0x2D instead of 0x2C.
    QCOMPARE(block.mid(4, 12), QByteArray::fromHex("78563412"
                                                   "01"
                                                   "2d"
                                                   "05"
                                                   "06"
                                                   "0807"
                                                   "0a09"));
    // Mark, level, reason number and measure number, in that order. The level is 9 because
    // setMeasure came after setReason and replaced its 7.
    QCOMPARE(block.mid(16, 6), QByteArray::fromHex("0f"
                                                   "09"
                                                   "0501"
                                                   "0604"));
    QCOMPARE(block.mid(22, 4), packedR);
    QCOMPARE(block.mid(26, 4), packedM);
    // The reason's operator comes first, then the measure's: 0x0203 is stored as 03 02 and 0x0302
    // as 02 03.
    QCOMPARE(block.mid(30), QByteArray::fromHex("0302"
                                                "0203"));

    // The short 10-byte forms hold one half of the alarm each: mark, level, number, packed time
    // and operator. readAlarmBlock takes the reason's half and readAlarmBlock2 the measure's,
    // while mark and level are shared.
    QCOMPARE(journal->readAlarmBlock(1), QByteArray::fromHex("0f"
                                                             "09"
                                                             "0501") +
                                             packedR + QByteArray::fromHex("0302"));
    QCOMPARE(journal->readAlarmBlock2(1), QByteArray::fromHex("0f"
                                                              "09"
                                                              "0604") +
                                              packedM + QByteArray::fromHex("0203"));
    QCOMPARE(journal->readAlarmBlock(0), QByteArray(10, '\0'));
    // Index 2 equals the count and is out of range. Such a read gives a zero block of the usual
    // size, not an empty array, so callers can rely on the length.
    QCOMPARE(journal->readAlarmBlock2(2), QByteArray(10, '\0'));
    QCOMPARE(journal->readBlock(2), QByteArray(34, '\0'));
}

void TestZuvivAlarms::writtenBlockReadsBack()
{
    auto journal = openJournal(3);
    const QByteArray block = QByteArray::fromHex("11223344"
                                                 "78563412"
                                                 "01"
                                                 "2c"
                                                 "05"
                                                 "06"
                                                 "0807"
                                                 "0a09"
                                                 "0f"
                                                 "02"
                                                 "0300"
                                                 "0400"
                                                 "a1a2a3a4"
                                                 "b1b2b3b4"
                                                 "0500"
                                                 "0600");
    QCOMPARE(block.size(), 34);
    // Index 0 equals the count of the empty journal, so this write appends the first record. Index
    // 3 below would leave a gap after one record and has to be refused without growing the field
    // files.
    QVERIFY(journal->writeBlock(0, block));
    QCOMPARE(journal->readBlock(0), block);
    QCOMPARE(journal->getCount(), quint32(1));
    QVERIFY(!journal->writeBlock(3, block));
    QCOMPARE(journal->fMark.count(), 1);
}

// With two alarms the valid indexes are 0 and 1, so 2 is the first one past the end. The extreme
// values would overflow 32-bit arithmetic if they were multiplied by a record width before the
// range check.
void TestZuvivAlarms::clientIndexOutOfRangeChangesNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("negative") << -1;
    QTest::newRow("most negative") << int(0x80000000);
    QTest::newRow("count") << 2;
    QTest::newRow("far beyond") << 0x7FFFFFF0;
}

void TestZuvivAlarms::clientIndexOutOfRangeChangesNothing()
{
    QFETCH(int, index);
    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    journal->addEvent(alarmRecord());
    const quint16 op = journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А"));
    journal->setTreated(4, 1, 1000);
    // Taken before the bad calls. A stray bit, a longer bitmap or a moment changed to 2000 would
    // all make the later comparison fail.
    const QByteArray treatedBefore = fileBytes(prefix() + "Treated-004.bin");
    criticals.clear();

    QVERIFY(!journal->findAlarm(index, QStringLiteral("А"), 9));
    for (int i = 0; i < 3; ++i) {
        journal->setReason(index, 1, op, 2, 0);
        journal->setMeasure(index, 1, op, 2, 0);
        journal->setTreated(4, index, 2000);
    }
    QCOMPARE(journal->fMark.count(), 0);
    QCOMPARE(journal->fReasons.count(), 0);
    QCOMPARE(journal->fOperatorM.count(), 0);
    QCOMPARE(journal->getStamp8(), qint64(0));
    QCOMPARE(fileBytes(prefix() + "Treated-004.bin"), treatedBefore);
    QVERIFY(!journal->isTreated(4, index));
    // Each refusal is logged once, not once per repetition.
    QCOMPARE(criticals.size(), 4);
    for (const QString &line : std::as_const(criticals))
        QVERIFY2(line.startsWith("[ZuvivAlarms]"), qPrintable(line));
}

void TestZuvivAlarms::nameNumbersAndStamps()
{
    auto journal = openJournal();
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Reasons), qint64(0));
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная")), quint16(1));
    const qint64 first = journal->nameTableStamp(ZuvivAlarms::Reasons);
    QVERIFY(first > 0);
    const QString file = prefix() + "tReasons.bin";
    QByteArray payload;
    qint64 fileStamp = 0;
    QVERIFY(bindata::loadBinFile(file, 0x82, payload, fileStamp) > 0);
    QCOMPARE(fileStamp, first);

    // A known text: same number, table, file and stamp untouched.
    QVERIFY(QFile::remove(file));
    // The file was deleted so that any save would bring it back. Its absence proves that looking
    // up a known text writes nothing.
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная")), quint16(1));
    QVERIFY(!QFile::exists(file));
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Reasons), first);

    // A new text, even in the same millisecond, gets the next number and a later stamp.
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("ложная")), quint16(2));
    const qint64 second = journal->nameTableStamp(ZuvivAlarms::Reasons);
    // The stamp has to grow strictly, even if the clock has not moved on. Otherwise a table that
    // changed twice within a millisecond could not be told from its earlier state by its stamp.
    QVERIFY(second > first);
    QVERIFY(bindata::loadBinFile(file, 0x82, payload, fileStamp) > 0);
    QCOMPARE(fileStamp, second);
    QCOMPARE(journal->nameTable(ZuvivAlarms::Reasons),
             (QMap<quint16, QString>{{1, "Ложная"}, {2, "ложная"}}));
    // The other tables are separate.
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Measures), qint64(0));
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Measures, QStringLiteral("Ложная")), quint16(1));

    // A table that cannot be written takes the text back and gives 0.
    QVERIFY(QDir().mkpath(prefix() + "tOperator.bin/blocked"));
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А")), quint16(0));
    QVERIFY(journal->nameTable(ZuvivAlarms::Operators).isEmpty());
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Operators), qint64(0));
}

void TestZuvivAlarms::nameNumbersRunOutAt65534()
{
    // No journal has been opened yet, so the folder has to be made by hand before the table file
    // is saved into it.
    QVERIFY(QDir().mkpath(ZuvivEvent::journalDir(1)));
    QMap<quint16, QString> full;
    for (quint32 n = 1; n <= 65534; ++n)
        full.insert(quint16(n), QString::number(n));
    full.remove(300); // one gap: it is found first
    qint64 stamp = 5;
    // The stamp 5 is small and easy to recognise, and it has to come back unchanged once the
    // journal loads the table.
    QVERIFY(ZuvivAlarms::saveNameTable(prefix() + "tMeasures.bin", 0x83, full, stamp));

    auto journal = openJournal();
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Measures), qint64(5));
    // The lowest free number is reused: with 1 to 65534 taken except 300, the new text gets 300.
    // After that the table is full and the next new text gets 0, the same value that a failed save
    // gives.
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Measures, QStringLiteral("новая")), quint16(300));
    const qint64 afterGap = journal->nameTableStamp(ZuvivAlarms::Measures);
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Measures, QStringLiteral("ещё")), quint16(0));
    QCOMPARE(criticals.count(QStringLiteral(
                 "[ZuvivAlarms] Закончились свободные номера уникальных имен (>65534)")),
             1);
    // A refused name leaves the stamp alone, and a text already in the full table is still found
    // under its own number, because the lookup does not need a free one.
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Measures), afterGap);
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Measures, QStringLiteral("17")), quint16(17));
}

void TestZuvivAlarms::nameTableFilesCarryTypeAndVersion_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");
    QTest::newRow("operators") << int(ZuvivAlarms::Operators) << "tOperator.bin" << 0x84 << 0;
    QTest::newRow("reasons") << int(ZuvivAlarms::Reasons) << "tReasons.bin" << 0x82 << 1;
    QTest::newRow("measures") << int(ZuvivAlarms::Measures) << "tMeasures.bin" << 0x83 << 1;
}

void TestZuvivAlarms::nameTableFilesCarryTypeAndVersion()
{
    QFETCH(int, table);
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(int, version);
    auto journal = openJournal();
    const auto which = ZuvivAlarms::NameTable(table);
    QCOMPARE(journal->getNameNumber(which, QStringLiteral("Текст")), quint16(1));
    const QByteArray bytes = fileBytes(prefix() + file);
    // The header takes 12 bytes: two leading bytes, the type at offset 2, the version at offset 3
    // and an 8-byte stamp. Anything longer has a payload.
    QVERIFY(bytes.size() > 12);
    QCOMPARE(quint8(bytes.at(2)), quint8(type));
    QCOMPARE(quint8(bytes.at(3)), quint8(version));

    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(prefix() + file, quint8(type), payload, stamp) > 0);
    QDataStream in(payload);
    // The stream version has to be fixed before reading, since QDataStream otherwise takes the
    // default of the Qt in use. The payload repeats the number as its first byte, ahead of the
    // map.
    in.setVersion(12);
    qint8 format = 0;
    QMap<quint16, QString> names;
    in >> format >> names;
    QCOMPARE(format, qint8(12));
    QCOMPARE(names, (QMap<quint16, QString>{{1, "Текст"}}));
    QCOMPARE(stamp, journal->nameTableStamp(which));
}

void TestZuvivAlarms::truncateKeepsTablesAndTreatedFiles()
{
    auto journal = openJournal();
    journal->addEvent(alarmRecord());
    const quint16 op = journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А"));
    const quint16 r = journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    journal->setReason(0, r, op, 2, 0);
    journal->setTreated(1, 0, 0);
    // Both values are read before truncate, because the journal's own stamps have to survive it
    // while the records do not.
    const qint64 stamp8 = journal->getStamp8();
    const qint64 created = journal->getTimeStamp();

    QSignalSpy updates(journal.get(), &ZuvivAlarms::signalUpdateEvents);
    journal->truncate();
    QCOMPARE(updates.count(), 1);
    QCOMPARE(journal->getCount(), quint32(0));
    journal->addEvent(alarmRecord());
    QCOMPARE(updates.count(), 2);
    // The new alarm 0 takes the slot of the old one and must not inherit its reason, operator or
    // time.
    QCOMPARE(journal->readBlock(0).mid(16), QByteArray(18, '\0'));
    QCOMPARE(journal->getReasonText(0), QString());
    // Treated bits go by index and truncate leaves their files alone, so index 0 still reads as
    // treated although the record there is a new one.
    QVERIFY(journal->isTreated(1, 0));
    QCOMPARE(journal->nameTable(ZuvivAlarms::Reasons), (QMap<quint16, QString>{{1, "Ложная"}}));
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А")), op);
    QCOMPARE(journal->getStamp8(), stamp8);
    QCOMPARE(journal->getTimeStamp(), created);
    // Still empty after the new event, because the mark file is not written until a reason or
    // measure is recorded.
    QCOMPARE(QFileInfo(prefix() + "Mark.bin").size(), qint64(0));
}

void TestZuvivAlarms::reopenedJournalGivesBackAlarmsAndNames()
{
    QList<QByteArray> blocks;
    QStringList texts;
    QMap<quint16, QString> operators;
    qint64 reasonsStamp = 0;
    qint64 treatedStamp = 0;
    {
        // The inner scope destroys this journal before the second one opens, so everything
        // compared afterwards has to come from the files.
        auto journal = openJournal(9);
        for (int i = 0; i < 10; ++i)
            journal->addEvent(alarmRecord(quint8(i)));
        // Even alarms get a reason and a treated bit, and 0, 4 and 8 also a measure. i % 3 gives
        // 0, 2, 1, 0, 2, so three operator names serve five alarms and known names are looked up
        // again as well as added.
        for (int i = 0; i < 10; i += 2) {
            const quint16 op =
                journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("оп %1").arg(i % 3));
            const quint16 r =
                journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("причина %1").arg(i));
            journal->setReason(i, r, op, quint8(i), 0);
            if (i % 4 == 0)
                journal->setMeasure(i, journal->getNameNumber(ZuvivAlarms::Measures, "м"), op, 1,
                                    0);
            journal->setTreated(quint8(i), i, 0);
        }
        for (int i = 0; i < 10; ++i) {
            blocks << journal->readBlock(i);
            texts << journal->getReasonText(i) + "|" + journal->getMeasureText(i) + "|" +
                         journal->getOperatorRText(i);
        }
        operators = journal->nameTable(ZuvivAlarms::Operators);
        reasonsStamp = journal->nameTableStamp(ZuvivAlarms::Reasons);
        treatedStamp = journal->readTreated(8);
    }
    auto journal = openJournal(9);
    QCOMPARE(journal->getCount(), quint32(10));
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(journal->readBlock(i), blocks.at(i));
        QCOMPARE(journal->getReasonText(i) + "|" + journal->getMeasureText(i) + "|" +
                     journal->getOperatorRText(i),
                 texts.at(i));
        // Each even number i marked alarm i under its own treated file, so the odd pairs have to
        // read as not treated.
        QCOMPARE(journal->isTreated(quint8(i), i), i % 2 == 0);
    }
    QCOMPARE(journal->nameTable(ZuvivAlarms::Operators), operators);
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Reasons), reasonsStamp);
    QCOMPARE(journal->readTreated(8), treatedStamp);
}

void TestZuvivAlarms::damagedNameTablesLeaveTablesEmpty()
{
    QVERIFY(QDir().mkpath(ZuvivEvent::journalDir(1)));
    QByteArray hugeCount;
    {
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        // A map that claims 0xFFFFFFF0 entries but ends inside the first: a key and a string
        // length of 4 with no string behind it. Reading has to stop at the end of the data without
        // relying on the claimed count.
        out << qint8(12) << quint32(0xFFFFFFF0) << quint16(1) << quint32(4);
    }
    // Saved the regular way, so header and compression are valid and the failure can come only
    // from the map inside.
    QVERIFY(bindata::saveBinFile(prefix() + "tReasons.bin", 0x82, hugeCount, 77) > 0);
    QFile bad(prefix() + "tMeasures.bin");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // Header with the right type and version for measures, eight stamp bytes, then text that
    // cannot be decompressed. The literal is split after \x01 because a hex escape would swallow
    // the digits that follow. It holds no zero byte, at which this write overload would stop.
    bad.write("\xA8\xD5\x83\x01"
              "12345678"
              "not compressed");
    bad.close();
    // Version 1 where the operator table carries 0: refused as a wrong version.
    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        out.setVersion(12);
        out << qint8(12) << QMap<quint16, QString>{{1, "А"}};
    }
    QByteArray wrongVersion =
        QByteArray::fromHex("a8d58401") + QByteArray(8, '\1') + qCompress(good);
    QFile op(prefix() + "tOperator.bin");
    QVERIFY(op.open(QIODevice::WriteOnly));
    op.write(wrongVersion);
    op.close();

    auto journal = openJournal();
    QVERIFY(journal->nameTable(ZuvivAlarms::Reasons).isEmpty());
    QVERIFY(journal->nameTable(ZuvivAlarms::Measures).isEmpty());
    QVERIFY(journal->nameTable(ZuvivAlarms::Operators).isEmpty());
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Reasons), qint64(77)); // header was fine
    // The wrong version is refused at the header, so not even the stamp is taken over. The reasons
    // table, whose header passed, keeps its 77 although its contents were dropped.
    QCOMPARE(journal->nameTableStamp(ZuvivAlarms::Operators), qint64(0));
    // An emptied table stays usable, and numbering starts again from 1.
    QCOMPARE(journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("x")), quint16(1));
}

void TestZuvivAlarms::rangeReadsMatchRecordReads()
{
    auto journal = openJournal();
    for (int i = 0; i < 6; ++i)
        journal->addEvent(alarmRecord());
    const quint16 a = journal->getNameNumber(ZuvivAlarms::Operators, QStringLiteral("А"));
    const quint16 text = journal->getNameNumber(ZuvivAlarms::Reasons, QStringLiteral("Ложная"));
    journal->setReason(2, text, a, 2, 0);
    journal->setMeasure(4, text, a, 3, 0);
    // Ten records from -2 up to 7, while only 0 to 5 exist. The range runs past both ends, and the
    // missing places have to be filled with zero blocks so that each record keeps its position.
    const QByteArray range = journal->readBlocks(-2, 10);
    QCOMPARE(range.size(), 10 * ZuvivAlarms::blockSize);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(range.mid(i * ZuvivAlarms::blockSize, ZuvivAlarms::blockSize),
                 journal->readBlock(i - 2));
    // Position 4 is record 2, the one with a reason. This check keeps the comparison above from
    // passing on zeros alone.
    QVERIFY(range.mid(4 * ZuvivAlarms::blockSize, ZuvivAlarms::blockSize) !=
            QByteArray(ZuvivAlarms::blockSize, '\0'));
}

QTEST_GUILESS_MAIN(TestZuvivAlarms)
#include "tst_zuvivalarms.moc"
