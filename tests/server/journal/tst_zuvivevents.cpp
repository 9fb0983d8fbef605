#include "server/journal/zuvivevents.h"
#include "server/model/bindata.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpaswd.h"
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

QStringList criticals;
QtMessageHandler previousHandler = nullptr;

void captureCriticals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtCriticalMsg)
        criticals << text;
    else if (previousHandler)
        previousHandler(type, context, text);
}

const QString runOutText =
    QStringLiteral("[ZuvivEvents] Закончились свободные номера уникальных имен (>65534)");

JournalRecord record(quint8 flags, quint8 event = 0x21)
{
    JournalRecord r;
    r.date = 0x12345678;
    r.flags = flags;
    r.event = event;
    r.device = 3;
    r.unit = 4;
    r.other1 = 0x0102;
    r.other2 = 0x0304;
    return r;
}

quint16 numberOf(ZuvivEvents &journal, int n)
{
    const QByteArray block = journal.readBlock(n);
    return qFromLittleEndian<quint16>(block.constData() + 16);
}

QByteArray tablePayload(const auto &table, qint8 format = 12)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(12);
    out << format << table;
    return payload;
}

} // namespace

class TestZuvivEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reversesKeyCode_data();
    void reversesKeyCode();
    void sameKeyKeepsItsNumberAndWritesTableOnce();
    void worksOutNamesForKeys_data();
    void worksOutNamesForKeys();
    void numbersNameOnlyUsers();
    void eventWithoutUserGetsNoNumber();
    void numbersRunOutAt65534();
    void tNameStampsMoveOnlyWithTheTable();
    void blocksAreEighteenBytes();
    void writtenBlockReadsBack();
    void rangeReadsMatchRecordReads_data();
    void rangeReadsMatchRecordReads();
    void truncateKeepsNameTables();
    void reopenedJournalGivesBackRecordsAndNames();
    void damagedTableFilesLeaveTablesEmpty_data();
    void damagedTableFilesLeaveTablesEmpty();
    void receiverMayReadJournalFromSignal();

private:
    std::unique_ptr<ZuvivEvents> openJournal(quint16 number = 1);
    QString folder(quint16 number = 1) const { return ZuvivEvent::journalDir(number); }

    std::unique_ptr<QTemporaryDir> dir;
    ZuvivData console;
    ZuvivPaswd paswd;
};

void TestZuvivEvents::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
    bindata::initTypeVersions();
    paswd = ZuvivPaswd();
    criticals.clear();
    previousHandler = qInstallMessageHandler(captureCriticals);
}

void TestZuvivEvents::cleanup()
{
    qInstallMessageHandler(previousHandler);
    dir.reset();
}

std::unique_ptr<ZuvivEvents> TestZuvivEvents::openJournal(quint16 number)
{
    auto journal = std::make_unique<ZuvivEvents>();
    journal->setPaswd(&paswd);
    journal->openJournal(&console, false, number);
    return journal;
}

void TestZuvivEvents::reversesKeyCode_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("reversed");
    QTest::newRow("touch memory") << QByteArray::fromHex("0102030405060708")
                                  << QByteArray::fromHex("0807060504030201");
    QTest::newRow("one byte") << QByteArray::fromHex("7f") << QByteArray::fromHex("7f");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("made-up code") << QByteArray::fromHex("f00102") << QByteArray();
    QTest::newRow("0xF0 not first") << QByteArray::fromHex("01f0") << QByteArray::fromHex("f001");
}

void TestZuvivEvents::reversesKeyCode()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, reversed);
    QCOMPARE(reverseKeyCode(code), reversed);
}

void TestZuvivEvents::sameKeyKeepsItsNumberAndWritesTableOnce()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    QSignalSpy updates(journal.get(), &ZuvivEvents::signalUpdateEvents);
    const QByteArray key = QByteArray::fromHex("0102030405060708");
    const QString tPaswdFile = folder() + "etPaswd.bin";

    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QVERIFY(QFile::exists(tPaswdFile));
    QCOMPARE(numberOf(*journal, 0), quint16(1));

    // A second event with the key must not rewrite the table: take the file away and see
    // that it does not come back.
    QVERIFY(QFile::remove(tPaswdFile));
    name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(1));
    QVERIFY(!QFile::exists(tPaswdFile));
    QCOMPARE(names.count(), 1);
    QCOMPARE(updates.count(), 2);
    QCOMPARE(updates.at(1).at(0).value<ushort>(), ushort(1));

    // A new key gets the next number and the whole table is written again.
    name.clear();
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0a0b"), name);
    QCOMPARE(numberOf(*journal, 2), quint16(2));
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(tPaswdFile, 0x88, payload, stamp) > 0);
    QDataStream in(payload);
    in.setVersion(12);
    qint8 format = 0;
    QMap<QByteArray, quint16> table;
    in >> format >> table;
    QCOMPARE(format, qint8(12));
    QCOMPARE(table, (QMap<QByteArray, quint16>{{key, 1}, {QByteArray::fromHex("0a0b"), 2}}));
    QCOMPARE(journal->getUser(0), QStringLiteral("Иванов"));
    QCOMPARE(journal->getUser(2), QStringLiteral("0b0a"));
}

void TestZuvivEvents::worksOutNamesForKeys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("inPasswords");
    QTest::addColumn<QString>("used");     // name on return
    QTest::addColumn<QString>("userText"); // getUser of the record
    QTest::addColumn<QByteArray>("paswdText");

    const QByteArray key = QByteArray::fromHex("0102a0ff");
    QTest::newRow("given name") << key << "Петров" << true << "Петров"
                                << "Петров" << QByteArray::fromHex("ffa00201");
    QTest::newRow("user of the password tables") << key << "" << true << "Сидоров"
                                                 << "Сидоров" << QByteArray::fromHex("ffa00201");
    QTest::newRow("unknown key: bytes reversed as hex")
        << key << "" << false << "ffa00201"
        << "ffa00201" << QByteArray::fromHex("ffa00201");
    QTest::newRow("made-up key: number but no name")
        << QByteArray::fromHex("f0a1b2") << "" << false << ""
        << "Пароля (№1) нет в базе" << QByteArray();
}

void TestZuvivEvents::worksOutNamesForKeys()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, given);
    QFETCH(bool, inPasswords);
    QFETCH(QString, used);
    QFETCH(QString, userText);
    QFETCH(QByteArray, paswdText);

    if (inPasswords) {
        paswd.keyCodes.insert(key, 7);
        paswd.userNames.insert(7, QStringLiteral("Сидоров"));
    }
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);

    QString name = given;
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(name, used);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
    QCOMPARE(journal->getUser(0), userText);
    QCOMPARE(journal->getPaswdText(0), paswdText);
    QCOMPARE(journal->tPaswdTable().value(key), quint16(1));
    if (used.isEmpty()) {
        QCOMPARE(names.count(), 0);
        QVERIFY(journal->tNameTable().isEmpty());
        QVERIFY(!QFile::exists(folder() + "etName.bin"));
    } else {
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.at(0).at(1).value<ushort>(), ushort(1));
        QCOMPARE(journal->tNameEntry(1), used);
    }
}

void TestZuvivEvents::numbersNameOnlyUsers()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    const QString tNameFile = folder() + "etName.bin";

    QString name = QStringLiteral("Оператор 1");
    journal->addConsoleEvent(record(0x08), {}, name);
    name = QStringLiteral("Оператор 2");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
    QCOMPARE(numberOf(*journal, 1), quint16(2));
    QCOMPARE(names.count(), 2);

    // A known name keeps its number and the table file is left alone.
    QVERIFY(QFile::remove(tNameFile));
    name = QStringLiteral("Оператор 1");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 2), quint16(1));
    QVERIFY(!QFile::exists(tNameFile));
    QCOMPARE(names.count(), 2);

    // Without a name there is nothing to keep a number by: none is given away.
    name.clear();
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 3), quint16(0));
    name = QStringLiteral("Оператор 3");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(numberOf(*journal, 4), quint16(3));
    QCOMPARE(journal->getUser(4), QStringLiteral("Оператор 3"));
}

void TestZuvivEvents::eventWithoutUserGetsNoNumber()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    QString name = QStringLiteral("Кто-то");
    journal->addConsoleEvent(record(0x00), QByteArray::fromHex("0102"), name);
    QCOMPARE(numberOf(*journal, 0), quint16(0));
    QCOMPARE(journal->getUser(0), QString());
    QCOMPARE(journal->getPaswdText(0), QByteArray());
    QVERIFY(journal->tPaswdTable().isEmpty());
    QVERIFY(journal->tNameTable().isEmpty());
    QCOMPARE(names.count(), 0);
    QVERIFY(!QFile::exists(folder() + "etPaswd.bin"));
}

void TestZuvivEvents::numbersRunOutAt65534()
{
    QVERIFY(QDir().mkpath(folder()));
    QMap<QByteArray, quint16> full;
    for (quint32 n = 1; n <= 65534; ++n) {
        QByteArray key(4, '\0');
        qToBigEndian<quint32>(n, key.data());
        full.insert(key, quint16(n));
    }
    QVERIFY(bindata::saveBinFile(folder() + "etPaswd.bin", 0x88, tablePayload(full), 0) > 0);

    auto journal = openJournal();
    const QByteArray key = QByteArray::fromHex("ffffffffff");
    QString name = QStringLiteral("Новый");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 0), quint16(0));
    QCOMPARE(criticals.count(runOutText), 1);
    QVERIFY(!journal->tNameTable().contains(0));

    // The key holds 0, so the next event asks again and logs again.
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(0));
    QCOMPARE(criticals.count(runOutText), 2);
    QCOMPARE(journal->tPaswdTable().value(key, 99), quint16(0));

    // A known key still gets its own number.
    journal->addConsoleEvent(record(0x10), full.firstKey(), name);
    QCOMPARE(numberOf(*journal, 2), quint16(1));
}

void TestZuvivEvents::tNameStampsMoveOnlyWithTheTable()
{
    auto journal = openJournal();
    QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
    const QByteArray key = QByteArray::fromHex("0102");
    auto fileStamp = [&] {
        QByteArray payload;
        qint64 stamp = -1;
        bindata::loadBinFile(folder() + "etName.bin", 0x89, payload, stamp);
        return stamp;
    };

    qint64 previous = -1, stamp = -1;
    journal->tNameTable(&previous, &stamp);
    QCOMPARE(previous, qint64(0));
    QCOMPARE(stamp, qint64(0));

    QString name = QStringLiteral("Первое");
    journal->addConsoleEvent(record(0x10), key, name);
    qint64 previous1 = 0, stamp1 = 0;
    journal->tNameTable(&previous1, &stamp1);
    QCOMPARE(previous1, qint64(0));
    QVERIFY(stamp1 > 0);
    QCOMPARE(fileStamp(), stamp1);

    // The same name again: nothing changes.
    name = QStringLiteral("Первое");
    journal->addConsoleEvent(record(0x10), key, name);
    journal->addEvent(record(0x00));
    journal->tNameTable(&previous, &stamp);
    QCOMPARE(previous, previous1);
    QCOMPARE(stamp, stamp1);
    QCOMPARE(names.count(), 1);

    // A renamed holder: the old stamp moves back, a later one takes its place, even within
    // the same millisecond.
    name = QStringLiteral("Второе");
    journal->addConsoleEvent(record(0x10), key, name);
    qint64 previous2 = 0, stamp2 = 0;
    const QString entry = journal->tNameEntry(1, &previous2, &stamp2);
    QCOMPARE(entry, QStringLiteral("Второе"));
    QCOMPARE(previous2, stamp1);
    QVERIFY(stamp2 > stamp1);
    QCOMPARE(fileStamp(), stamp2);
    QCOMPARE(names.count(), 2);
    QCOMPARE(names.at(1).at(1).value<ushort>(), ushort(1));
    QCOMPARE(numberOf(*journal, 3), quint16(1));
}

void TestZuvivEvents::blocksAreEighteenBytes()
{
    auto journal = openJournal();
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    name = QStringLiteral("Петров");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0304"), name);

    const QByteArray block = journal->readBlock(1);
    QCOMPARE(block.size(), 18);
    QCOMPARE(journal->recordSize(), 18);
    QCOMPARE(block.mid(4), QByteArray::fromHex("78563412"
                                               "10"
                                               "21"
                                               "03"
                                               "04"
                                               "0201"
                                               "0403"
                                               "0200"));
    QCOMPARE(qFromLittleEndian<quint32>(block.constData()), journal->getCDate(1));

    QFile paswdFile(folder() + "ePaswd.bin");
    QVERIFY(paswdFile.open(QIODevice::ReadOnly));
    QCOMPARE(paswdFile.readAll(), QByteArray::fromHex("01000200"));

    QCOMPARE(journal->readBlock(2), QByteArray(18, '\0'));
}

void TestZuvivEvents::rangeReadsMatchRecordReads_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("one block from 0") << 0 << 699;
    QTest::newRow("inside") << 1234 << 699;
    QTest::newRow("single record") << 2999 << 1;
    QTest::newRow("across the end") << 2990 << 699;
    QTest::newRow("beyond the end") << 3000 << 5;
    QTest::newRow("across record 0") << -5 << 20;
    QTest::newRow("before record 0") << -100 << 50;
    QTest::newRow("whole journal") << 0 << 3000;
    QTest::newRow("nothing") << 10 << 0;
}

void TestZuvivEvents::rangeReadsMatchRecordReads()
{
    QFETCH(int, first);
    QFETCH(int, count);
    constexpr int records = 3000;
    auto journal = openJournal(3);
    journal->setSyncOnAdd(false);
    // Every byte of every record differs from its neighbours', so a field read from the wrong
    // record or put at the wrong offset shows.
    for (int n = 0; n < records; ++n) {
        QByteArray block(18, '\0');
        for (int b = 0; b < 18; ++b)
            block[b] = char((n * 31 + b * 7 + (n >> 8)) & 0xff);
        QVERIFY(journal->writeBlock(n, block));
    }
    journal->flush();
    QCOMPARE(journal->getCount(), quint32(records));

    const QByteArray range = journal->readBlocks(first, count);
    QCOMPARE(range.size(), qMax(count, 0) * 18);
    for (int i = 0; i < count; ++i)
        QCOMPARE(range.mid(i * 18, 18), journal->readBlock(first + i));

    // The same through a journal opened afresh from its files.
    ZuvivEvents again;
    again.setPaswd(&paswd);
    again.openJournal(&console, false, 3);
    QCOMPARE(again.readBlocks(first, count), range);
}

void TestZuvivEvents::writtenBlockReadsBack()
{
    auto journal = openJournal(2);
    const QByteArray block = QByteArray::fromHex("11223344"
                                                 "78563412"
                                                 "18"
                                                 "21"
                                                 "03"
                                                 "04"
                                                 "0201"
                                                 "0403"
                                                 "3412");
    QVERIFY(journal->writeBlock(0, block));
    QCOMPARE(journal->getCount(), quint32(1));
    QCOMPARE(journal->readBlock(0), block);
    // A block beyond the end would leave a hole: refused, nothing written.
    QVERIFY(!journal->writeBlock(5, block));
    QCOMPARE(journal->getCount(), quint32(1));
    QCOMPARE(QFileInfo(folder(2) + "ePaswd.bin").size(), qint64(2));
}

void TestZuvivEvents::truncateKeepsNameTables()
{
    auto journal = openJournal();
    const QByteArray key = QByteArray::fromHex("0102");
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    name = QStringLiteral("Оператор");
    journal->addConsoleEvent(record(0x08), {}, name);
    QCOMPARE(journal->getUser(1), QStringLiteral("Оператор"));
    qint64 stamp = 0;
    const auto tName = journal->tNameTable(nullptr, &stamp);

    QSignalSpy updates(journal.get(), &ZuvivEvents::signalUpdateEvents);
    journal->truncate();
    QCOMPARE(updates.count(), 1);
    QCOMPARE(journal->getCount(), quint32(0));
    QCOMPARE(QFileInfo(folder() + "ePaswd.bin").size(), qint64(0));
    QCOMPARE(journal->getUser(1), QString());
    QCOMPARE(journal->readBlock(0), QByteArray(18, '\0'));

    qint64 stampAfter = 0;
    QCOMPARE(journal->tNameTable(nullptr, &stampAfter), tName);
    QCOMPARE(stampAfter, stamp);
    journal->addEvent(record(0x00));
    name = QStringLiteral("Оператор");
    journal->addConsoleEvent(record(0x08), {}, name);
    name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), key, name);
    QCOMPARE(numberOf(*journal, 1), quint16(2));
    QCOMPARE(numberOf(*journal, 2), quint16(1));
    QCOMPARE(journal->getUser(1), QStringLiteral("Оператор"));
    QCOMPARE(journal->getUser(2), QStringLiteral("Иванов"));
}

void TestZuvivEvents::reopenedJournalGivesBackRecordsAndNames()
{
    QList<QByteArray> blocks;
    QStringList users;
    QMap<quint16, QString> tName;
    QMap<QByteArray, quint16> tPaswd;
    qint64 previous = 0, stamp = 0;
    {
        auto journal = openJournal(7);
        QString name;
        for (int i = 0; i < 12; ++i) {
            name = i % 3 == 0 ? QString() : QStringLiteral("Держатель %1").arg(i % 4);
            const QByteArray key = QByteArray::fromHex(QByteArray::number(0x10 + i % 5, 16));
            journal->addConsoleEvent(record(i % 4 == 3 ? 0x08 : 0x10, quint8(i)), key, name);
        }
        journal->addEvent(record(0x00));
        for (int i = 0; i < int(journal->getCount()); ++i) {
            blocks << journal->readBlock(i);
            users << journal->getUser(i);
        }
        tName = journal->tNameTable(&previous, &stamp);
        tPaswd = journal->tPaswdTable();
        QVERIFY(!tName.isEmpty());
    }
    auto journal = openJournal(7);
    QCOMPARE(journal->getCount(), quint32(blocks.size()));
    for (int i = 0; i < blocks.size(); ++i) {
        QCOMPARE(journal->readBlock(i), blocks.at(i));
        QCOMPARE(journal->getUser(i), users.at(i));
    }
    qint64 previousAfter = -1, stampAfter = -1;
    QCOMPARE(journal->tNameTable(&previousAfter, &stampAfter), tName);
    QCOMPARE(journal->tPaswdTable(), tPaswd);
    QCOMPARE(stampAfter, stamp);
    QCOMPARE(previousAfter, stamp); // a fresh start knows one stamp only
}

void TestZuvivEvents::damagedTableFilesLeaveTablesEmpty_data()
{
    QTest::addColumn<QByteArray>("tPaswdFile");
    QTest::addColumn<QByteArray>("tNameFile");
    QTest::addColumn<bool>("container"); // wrap the bytes as a container payload

    QByteArray hugeCount;
    {
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        out << qint8(12) << quint32(0x7FFFFFFF) << quint16(1);
    }
    QByteArray shortEntry;
    {
        QDataStream out(&shortEntry, QIODevice::WriteOnly);
        out << qint8(12) << quint32(2) << quint16(1) << quint32(0x10000000);
    }
    QByteArray format11 = tablePayload(QMap<quint16, QString>{{1, "x"}}, 11);
    QTest::newRow("huge counts") << hugeCount << hugeCount << true;
    QTest::newRow("entry runs past the end") << shortEntry << shortEntry << true;
    QTest::newRow("format 11") << format11 << format11 << true;
    QTest::newRow("not a container")
        << QByteArray("garbage!") << QByteArray("\xA8\xD5\x89") << false;
}

void TestZuvivEvents::damagedTableFilesLeaveTablesEmpty()
{
    QFETCH(QByteArray, tPaswdFile);
    QFETCH(QByteArray, tNameFile);
    QFETCH(bool, container);
    QVERIFY(QDir().mkpath(folder()));
    if (container) {
        QVERIFY(bindata::saveBinFile(folder() + "etPaswd.bin", 0x88, tPaswdFile, 0) > 0);
        QVERIFY(bindata::saveBinFile(folder() + "etName.bin", 0x89, tNameFile, 0) > 0);
    } else {
        QFile a(folder() + "etPaswd.bin");
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(tPaswdFile);
        QFile b(folder() + "etName.bin");
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(tNameFile);
    }
    auto journal = openJournal();
    QVERIFY(journal->tPaswdTable().isEmpty());
    QVERIFY(journal->tNameTable().isEmpty());
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    QCOMPARE(numberOf(*journal, 0), quint16(1));
}

void TestZuvivEvents::receiverMayReadJournalFromSignal()
{
    auto journal = openJournal();
    QStringList seen;
    ZuvivEvents *j = journal.get();
    connect(
        j, &ZuvivEvents::signalUpdateTableName, this,
        [&](ushort, ushort n) { seen << j->tNameEntry(n); }, Qt::DirectConnection);
    connect(
        j, &ZuvivEvents::signalUpdateEvents, this,
        [&](ushort) { seen << j->getUser(int(j->getCount()) - 1); }, Qt::DirectConnection);
    QString name = QStringLiteral("Иванов");
    journal->addConsoleEvent(record(0x10), QByteArray::fromHex("0102"), name);
    QCOMPARE(seen, (QStringList{"Иванов", "Иванов"}));
}

QTEST_GUILESS_MAIN(TestZuvivEvents)
#include "tst_zuvivevents.moc"
