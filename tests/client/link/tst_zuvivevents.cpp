/*
 * Drives the local cache of one event journal as the server's messages would: identity, count,
 * blocks of records and the user name table. Each test plays the server by calling the matching
 * method and then checks records, files, signals and the requests, which open() diverts into the
 * list sent. seeded() leads a journal to a known number of records and a known server position.
 * These two numbers differ when the server has skipped records, and much of the synchronisation
 * rests on keeping them apart. Tests that concern a restart close the journal and open the same
 * folder again.
 */
#include "client/link/zuvivevents.h"

#include "journaltesthelpers.h"

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace journaltest;

class TestZuvivEvents : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Requests of all journals opened in the current test, in order. seeded() clears it, so tests
    // built on it see only what follows the preparation.
    QList<QByteArray> sent;

    // Ends with a slash, so file names can be appended directly.
    QString folder(const QString &name) const
    {
        return dir->path() + QStringLiteral("/Cache/Events/") + name + QLatin1Char('/');
    }

    // The sender is set after openJournal(), so a request made while opening would not be
    // recorded. Number 5 is server 0, console 5, with the folder P005.
    std::unique_ptr<ZuvivEvents> open(quint16 number = 5)
    {
        auto journal = std::make_unique<ZuvivEvents>();
        journal->openJournal(nullptr, false, number);
        journal->setRequestSender([this](const QByteArray &r) { sent << r; });
        return journal;
    }

    // A cache holding records 0 .. have - 1 and the server position p.
    std::unique_ptr<ZuvivEvents> seeded(int have, qint32 p)
    {
        auto journal = open();
        // The journal's own stamps are handed back to it, which means "nothing has changed": no
        // record is dropped and no table is asked for.
        journal->identityReceived(journal->getTimeStamp(), journal->tableNameStamp());
        // p may exceed have: seeded(3, 5) holds records 0 to 2 while the server's journal has been
        // read up to 5. For 0 and 0 no block is sent at all.
        if (have > 0 || p > 0)
            journal->blockReceived(0, sampleEvents(0, have), p);
        sent.clear();
        return journal;
    }

private slots:
    // EventClass is shared by the whole program and one test adds to it, so it is cleared before
    // each test. The folder must be set before a journal is opened.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        sent.clear();
        bindata::initTypeVersions();
        EventClass.clear();
    }

    void cleanup() { dir.reset(); }

    void createsFolderWithItsFiles_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("server 0 console 5") << 5 << "P005";
        // The number holds the server in the high byte and the console in the low one: 0x0203 is
        // server 2, console 3. For server 0 the first part of the name is left out.
        QTest::newRow("server 2 console 3") << 0x0203 << "A002-P003";
    }

    void createsFolderWithItsFiles()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        auto journal = open(quint16(number));
        QVERIFY(journal->isJournalOpen());
        QCOMPARE(journal->getNumPKU(), quint16(number));
        // Opening creates all the column files at once, still empty of records. The name table
        // "etName.bin" is not among them; it appears when a table has been received.
        const QStringList expected{"eCDate.bin", "eDate.bin",   "eDevice.bin", "eEvent.bin",
                                   "eFlags.bin", "eInfo.bin",   "eOther1.bin", "eOther2.bin",
                                   "ePaswd.bin", "eTimeStamp.bin", "eUnit.bin"};
        QCOMPARE(QDir(folder(name)).entryList(QDir::Files, QDir::Name), expected);
        // A new cache has a stamp of its own even before the server has sent an identity.
        QVERIFY(journal->getTimeStamp() != 0);
        // The user folders are the user's alone.
        QCOMPARE(QFileInfo(dir->path() + "/Cache").permissions() & QFileDevice::ReadOther,
                 QFileDevice::Permissions());
    }

    // One record is 4 + 4 + 1 + 1 + 1 + 1 + 2 + 2 + 2 = 18 bytes, spread over nine column files.
    // The fields hold different values, so exchanged columns or swapped bytes would show.
    void blockRoundTripsFieldByField()
    {
        auto journal = open();
        const QByteArray record = eventRecord(0x11223344, 0x55667788, 0x18, 45, 3, 7, 0x0102,
                                              0x0304, 0x0506);
        QVERIFY(journal->writeBlock(0, record));
        QCOMPARE(journal->readBlock(0), record);
        QCOMPARE(journal->getCDate(0), 0x11223344u);
        QCOMPARE(journal->getDate(0), 0x55667788u);
        QCOMPARE(int(journal->getEvent(0)), 45);
        QCOMPARE(int(journal->getDev(0)), 3);
        QCOMPARE(int(journal->getUnit(0)), 7);
        QCOMPARE(journal->getOther1(0), quint16(0x0102));
        QCOMPARE(journal->getOther2(0), quint16(0x0304));
        QCOMPARE(journal->fPaswd.readRecord16(0), quint16(0x0506));
        QCOMPARE(journal->getCount(), 1u);
        QCOMPARE(journal->recordSize(), 18);
    }

    // Nine bytes fill the date columns and the flags; the columns behind them get nothing, not
    // even zeros. Such a beginning does not count as a record.
    void shortBlockWritesOnlyItsBytes()
    {
        auto journal = open();
        const QByteArray record = sampleEvent(3);
        QVERIFY(journal->writeBlock(0, record.left(9)));
        // The files are read from disk below, so buffered data must be written out first.
        journal->flush();
        const QString p = folder("P005");
        QCOMPARE(fileBytes(p + "eCDate.bin"), record.mid(0, 4));
        QCOMPARE(fileBytes(p + "eDate.bin"), record.mid(4, 4));
        QCOMPARE(fileBytes(p + "eFlags.bin"), record.mid(8, 1));
        QCOMPARE(fileBytes(p + "eEvent.bin"), QByteArray());
        QCOMPARE(fileBytes(p + "ePaswd.bin"), QByteArray());
        QCOMPARE(journal->getCount(), 0u);
    }

    // Sixteen bytes are a record without its last column, the user number. Reading fills the gap
    // with zeros, so a block has its full 18 bytes in any case.
    void readBlockWithoutUserEndsWithTwoZeroBytes()
    {
        auto journal = open();
        QVERIFY(journal->writeBlock(0, sampleEvent(1).left(16)));
        const QByteArray block = journal->readBlock(0);
        QCOMPARE(block.size(), 18);
        QCOMPARE(block.left(16), sampleEvent(1).left(16));
        QCOMPARE(block.mid(16), QByteArray(2, '\0'));
    }

    // The stamp says which server journal the cache is a copy of. In the last row the number is
    // not used: the test sends the journal's own stamp there.
    void identityCheck_data()
    {
        QTest::addColumn<bool>("sameStamp");
        QTest::addColumn<qint64>("serverStamp");
        QTest::newRow("different stamp empties the cache") << false << qint64(1234567);
        QTest::newRow("stamp 0 becomes now") << false << qint64(0);
        QTest::newRow("same stamp keeps the cache") << true << qint64(0);
    }

    void identityCheck()
    {
        QFETCH(bool, sameStamp);
        QFETCH(qint64, serverStamp);
        auto journal = seeded(3, 5);
        const qint64 before = journal->getTimeStamp();
        QSignalSpy updates(journal.get(), &ZuvivIEvents::signalUpdateEvents);
        // Taken before the call, as a lower bound for the stamp the journal gives itself when the
        // server sends 0.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The name stamp is the journal's own, so the check concerns the records alone and nothing
        // may be sent: the records are asked for only when a count arrives.
        journal->identityReceived(sameStamp ? before : serverStamp, journal->tableNameStamp());
        if (sameStamp) {
            QCOMPARE(journal->getCount(), 3u);
            QCOMPARE(journal->serverPosition(), 5u);
            QCOMPARE(journal->getTimeStamp(), before);
            QCOMPARE(updates.count(), 0);
        } else {
            QCOMPARE(journal->getCount(), 0u);
            QCOMPARE(journal->serverPosition(), 0u);
            if (serverStamp)
                QCOMPARE(journal->getTimeStamp(), serverStamp);
            else
                QVERIFY(journal->getTimeStamp() >= now);
            // One signal even though the cache was emptied and the position reset, and none when
            // the cache was kept.
            QCOMPARE(updates.count(), 1);
        }
        QVERIFY(sent.isEmpty());
    }

    // The cached position P is compared with the server's count, while the number of cached
    // records decides where a block must begin. For "count" rows arg is the server's count; for
    // blocks it is the index of the first record, followed by the number of records and the new
    // position.
    void synchronisationSteps_data()
    {
        QTest::addColumn<int>("have");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("arg");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("newPosition");
        QTest::addColumn<int>("expectCount");
        QTest::addColumn<int>("expectPosition");
        QTest::addColumn<int>("expectSignals");
        QTest::addColumn<QList<QByteArray>>("expectSent");
        QTest::addColumn<bool>("filesUnchanged");

        using L = QList<QByteArray>;
        // The server has fewer records than were already read, so it must have begun anew. The
        // three cached records are worthless and the request starts at index 0, position 0.
        QTest::newRow("count below P empties and asks from 0, 0")
            << 3 << 5 << "count" << 4 << 0 << 0 << 0 << 0 << 1 << L{rqEvents(5, 0, 0)} << false;
        // Three records are cached and the server has five, yet nothing is missing: P = 5 says
        // that the other two were skipped.
        QTest::newRow("count equal to P sends nothing")
            << 3 << 5 << "count" << 5 << 0 << 0 << 3 << 5 << 0 << L{} << true;
        QTest::newRow("empty cache and empty server send nothing")
            << 0 << 0 << "count" << 0 << 0 << 0 << 0 << 0 << 0 << L{} << true;
        QTest::newRow("negative count is made absolute")
            << 3 << 5 << "count" << -5 << 0 << 0 << 3 << 5 << 0 << L{} << true;
        // The request names both numbers: store from index 3, continue on the server from position
        // 5.
        QTest::newRow("count above P asks from the count and P")
            << 3 << 5 << "count" << 9 << 0 << 0 << 3 << 5 << 0 << L{rqEvents(5, 3, 5)} << true;
        QTest::newRow("block at the count is written and stores P")
            << 3 << 5 << "block" << 3 << 2 << 8 << 5 << 8 << 1 << L{} << false;
        // A block without records still moves P from 5 to 7. Otherwise the same skipped records
        // would be asked for again at every count.
        QTest::newRow("empty block flushes, signals and stores P")
            << 3 << 5 << "block" << 3 << 0 << 7 << 3 << 7 << 1 << L{} << false;
        // Records are only appended. A block must begin exactly at index 3; below it would
        // overwrite records, beyond it would leave a gap.
        QTest::newRow("block below the count is dropped")
            << 3 << 5 << "block" << 1 << 2 << 8 << 3 << 5 << 0 << L{} << true;
        QTest::newRow("block beyond the count is dropped")
            << 3 << 5 << "block" << 4 << 2 << 8 << 3 << 5 << 0 << L{} << true;
        QTest::newRow("negative first index is dropped")
            << 3 << 5 << "block" << -1 << 2 << 8 << 3 << 5 << 0 << L{} << true;
        QTest::newRow("negative position is dropped")
            << 3 << 5 << "block" << 3 << 1 << -8 << 3 << 5 << 0 << L{} << true;
        // The position may not go backwards: 4 after 5 marks an answer that is out of date, even
        // though its index would fit.
        QTest::newRow("position behind P is dropped")
            << 3 << 5 << "block" << 3 << 1 << 4 << 3 << 5 << 0 << L{} << true;
        QTest::newRow("block with a short record is dropped")
            << 3 << 5 << "short" << 3 << 2 << 8 << 3 << 5 << 0 << L{} << true;
    }

    void synchronisationSteps()
    {
        QFETCH(int, have);
        QFETCH(int, position);
        QFETCH(QString, action);
        QFETCH(int, arg);
        QFETCH(int, records);
        QFETCH(int, newPosition);
        QFETCH(int, expectCount);
        QFETCH(int, expectPosition);
        QFETCH(int, expectSignals);
        QFETCH(QList<QByteArray>, expectSent);
        QFETCH(bool, filesUnchanged);

        auto journal = seeded(have, position);
        // Taken before the step. Rows that must have no effect are compared byte for byte on disk,
        // which also shows writes that the counters would not reveal.
        const auto before = snapshot(folder("P005"));
        QSignalSpy updates(journal.get(), &ZuvivIEvents::signalUpdateEvents);
        if (action == "count") {
            journal->countReceived(arg);
        } else {
            // Sample numbers follow the index in the block, so accepted records fit the comparison
            // with sampleEvent(i) at the end. A negative index would give no sample and is
            // replaced by 0 for building the list only.
            QList<QByteArray> list = sampleEvents(qMax(arg, 0), records);
            // Only the last record is short, by one byte. The good record before it must not be
            // stored either: a block counts whole or not at all.
            if (action == "short")
                list.last().chop(1);
            journal->blockReceived(arg, list, newPosition);
        }
        QCOMPARE(journal->getCount(), quint32(expectCount));
        QCOMPARE(journal->serverPosition(), quint32(expectPosition));
        QCOMPARE(updates.count(), expectSignals);
        QCOMPARE(sent, expectSent);
        if (filesUnchanged)
            QCOMPARE(snapshot(folder("P005")), before);
        // Also covers the records that were there before, which a refused block must leave as they
        // were.
        for (int i = 0; i < expectCount; ++i)
            QCOMPARE(journal->readBlock(i), sampleEvent(i));
    }

    // Texts are remembered by index once they have been asked for. After truncation another record
    // takes index 0, with a different user, event and zone, and an old text would show up for it.
    void truncationDropsCachedTexts()
    {
        EventClass.insert(10, 0x04); // a zone in Other1
        auto journal = seeded(0, 0);
        journal->blockReceived(0, {eventRecord(1, 2, 0x08, 10, 1, 1, 11, 0, 4)}, 1);
        journal->tableReceived(100, {{4, "Иванов"}, {5, "Петров"}});
        // These three calls are what fills the remembered texts; without them the second half
        // would prove nothing.
        QCOMPARE(journal->getUser(0), QString("Иванов"));
        QCOMPARE(journal->getZoneName(0), QString("11"));
        QCOMPARE(journal->getEventText(0), QString("Неизвестное событие (10)"));
        journal->countReceived(0); // the server's journal is gone: below P
        journal->blockReceived(0, {eventRecord(1, 2, 0x10, 12, 1, 1, 22, 0, 5)}, 1);
        QCOMPARE(journal->getUser(0), QString("Петров"));
        // Event 12 has no entry in EventClass, so its Other1 value 22 is not a zone and has no
        // name.
        QCOMPARE(journal->getZoneName(0), QString());
        QCOMPARE(journal->getEventText(0), QString("Неизвестное событие (12)"));
    }

    // Either of the two flag bits means that the record's last field is a user number. Without
    // them the 9 in the record is not looked up, also when the table knows it.
    void userTexts_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("hasUser");
        QTest::newRow("flag bit 3") << 0x08 << true;
        QTest::newRow("flag bit 4") << 0x10 << true;
        QTest::newRow("neither bit") << 0x01 << false;
    }

    void userTexts()
    {
        QFETCH(int, flags);
        QFETCH(bool, hasUser);
        auto journal = seeded(0, 0);
        journal->blockReceived(0, {eventRecord(1, 2, quint8(flags), 30, 1, 0, 0, 0, 9)}, 1);
        // A number missing from the table gives a text with the number in it. This text is
        // remembered too and has to be dropped when the table arrives, as the last line checks.
        QCOMPARE(journal->getUser(0),
                 hasUser ? QStringLiteral("Пароля (№9) нет в базе") : QString());
        QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
        journal->tableReceived(200, {{9, "Сидоров"}});
        QCOMPARE(names.count(), 1);
        // 0 stands for the whole table. A single entry signals with its own number instead.
        QCOMPARE(names.at(0).at(1).toInt(), 0);
        QCOMPARE(journal->getUser(0), hasUser ? QStringLiteral("Сидоров") : QString());
    }

    // Follows the name table through its life: fetched whole, found current, extended by one
    // entry, asked for again after a gap, and read back from disk.
    void userNameTableFollowsTheServer()
    {
        auto journal = seeded(0, 0);
        // Stamp check: no table file yet, so any server stamp fetches the whole table.
        journal->identityReceived(journal->getTimeStamp(), 300);
        QCOMPARE(sent, QList<QByteArray>{rqPkuConfig(5, 1)});
        sent.clear();

        journal->tableReceived(300, {{1, "А"}});
        QCOMPARE(journal->tableNameStamp(), qint64(300));
        journal->identityReceived(journal->getTimeStamp(), 300);
        QVERIFY(sent.isEmpty());

        // An entry that follows from the client's stamp is applied and saved.
        QSignalSpy names(journal.get(), &ZuvivEvents::signalUpdateTableName);
        // Arguments are the stamp the entry follows on, its own stamp, the number and the name.
        // 300 is the stamp just stored, so the entry extends the table and the stamp becomes 301.
        journal->tableEntryReceived(300, 301, 2, "Б");
        QCOMPARE(journal->tableName(), (QMap<quint16, QString>{{1, "А"}, {2, "Б"}}));
        QCOMPARE(journal->tableNameStamp(), qint64(301));
        QCOMPARE(journal->tableNamePreviousStamp(), qint64(300));
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.at(0).at(1).toInt(), 2);
        QVERIFY(sent.isEmpty());

        // One that does not: nothing changes, the whole table is asked for.
        const QByteArray file = fileBytes(folder("P005") + "etName.bin");
        // 999 is not the stored 301, so changes in between were missed. Adding the entry would
        // hide that gap under the new stamp.
        journal->tableEntryReceived(999, 1000, 3, "В");
        QCOMPARE(journal->tableName().size(), 2);
        QCOMPARE(journal->tableNameStamp(), qint64(301));
        QCOMPARE(fileBytes(folder("P005") + "etName.bin"), file);
        QCOMPARE(sent, QList<QByteArray>{rqPkuConfig(5, 1)});
        QCOMPARE(names.count(), 1);

        // The saved table comes back at the next start.
        journal.reset();
        // The first journal must be closed before this, as both use the same folder. Names and
        // stamp have to come back together, or the table would be fetched anew at every start.
        auto again = open();
        QCOMPARE(again->tableName(), (QMap<quint16, QString>{{1, "А"}, {2, "Б"}}));
        QCOMPARE(again->tableNameStamp(), qint64(301));
    }

    void damagedTableFileIsFetchedAgain()
    {
        {
            auto journal = open();
            journal->tableReceived(500, {{1, "А"}});
        }
        // Header intact, payload not a table.
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << qint8(11);
        // The file carries stamp 500, the same the server reports below. The stamp may therefore
        // count only once the table has been read; otherwise the journal would stay without names
        // and not ask.
        QVERIFY(bindata::saveBinFile(folder("P005") + "etName.bin", 0x89, payload, 500) > 0);
        auto journal = open();
        QCOMPARE(journal->tableNameStamp(), qint64(0));
        QVERIFY(journal->tableName().isEmpty());
        journal->identityReceived(journal->getTimeStamp(), 500);
        QCOMPARE(sent, QList<QByteArray>{rqPkuConfig(5, 1)});
    }

    void holdsBackRequestsWhileOneIsOutstanding()
    {
        auto journal = seeded(0, 0);
        // So long that the time-out plays no part in this test.
        journal->setRequestTimeout(60000);
        journal->countReceived(10);
        QCOMPARE(sent, QList<QByteArray>{rqEvents(5, 0, 0)});
        // Counts 11 to 110 arrive while the first request is open. Each would justify a request of
        // its own, and all of them would bring the same records.
        for (int i = 1; i <= 100; ++i)
            journal->countReceived(10 + i);
        QCOMPARE(sent.size(), 1);
        QVERIFY(journal->requestOutstanding());

        // The block that reaches the count completes the request: one follow-up for the newest.
        journal->blockReceived(0, sampleEvents(0, 10), 10);
        // The block brings position 10, the count the first request was made for. As 110 is known
        // by now, one request for the rest follows, from index 10 and position 10, and it is
        // outstanding in turn.
        QCOMPARE(sent, (QList<QByteArray>{rqEvents(5, 0, 0), rqEvents(5, 10, 10)}));
        QVERIFY(journal->requestOutstanding());
    }

    void timeOutReleasesTheRequest()
    {
        auto journal = seeded(0, 0);
        // Short enough to run out within the test. The second count is held back and only raises
        // the number the journal wants to reach.
        journal->setRequestTimeout(20);
        journal->countReceived(10);
        journal->countReceived(12);
        QCOMPARE(sent.size(), 1);
        // No answer: after the time-out the request goes out once more, and no sooner.
        QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 2, 5000);
        journal->setRequestTimeout(60000);
        // No record has come in, so the repeated request again starts at 0, 0.
        QCOMPARE(sent.at(1), rqEvents(5, 0, 0));
        // The answer to the repeated request completes it: nothing more goes out.
        journal->blockReceived(0, sampleEvents(0, 12), 12);
        // The block reaches 12, the newest count, so there is no follow-up. The wait of three
        // short time-outs would show a timer left running.
        const qsizetype now = sent.size();
        QTest::qWait(60);
        QCOMPARE(sent.size(), now);
        QVERIFY(!journal->requestOutstanding());
    }

    // The answer to an open request cannot come any more once the link is gone. The mark must be
    // cleared without a new request, so that the same count asks again after the next login.
    void linkDropReleasesTheRequest()
    {
        auto journal = seeded(0, 0);
        journal->setRequestTimeout(60000);
        journal->countReceived(10);
        journal->linkDropped();
        QVERIFY(!journal->requestOutstanding());
        QCOMPARE(sent.size(), 1); // nothing goes out on a dead link
        journal->countReceived(10);
        QCOMPARE(sent, (QList<QByteArray>{rqEvents(5, 0, 0), rqEvents(5, 0, 0)}));
    }

    void crashBeforeInfoIsCutBackAtStart()
    {
        {
            auto journal = seeded(0, 0);
            journal->blockReceived(0, sampleEvents(0, 3), 3);
            // A block flushed, then the program ended before "eInfo.bin" was written.
            journal->writeBlock(3, sampleEvent(3));
            journal->writeBlock(4, sampleEvent(4));
            journal->flush();
            QCOMPARE(journal->getCount(), 5u);
        }
        auto journal = open();
        // Opening cuts all columns back to the state of the info file, the user column included.
        // Keeping records 3 and 4 would not fit the position 3, from which the server sends them
        // once more.
        QCOMPARE(journal->getCount(), 3u);
        QCOMPARE(journal->fPaswd.count(), 3);
        journal->countReceived(5);
        QCOMPARE(sent, QList<QByteArray>{rqEvents(5, 3, 3)});
        journal->blockReceived(3, sampleEvents(3, 2), 5);
        QCOMPARE(journal->getCount(), 5u);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(journal->readBlock(i), sampleEvent(i));
        // One byte per record in this column: five bytes, so the cut was made in the file itself
        // and the records were not appended behind the old ones.
        QCOMPARE(fileBytes(folder("P005") + "eEvent.bin").size(), 5);
    }

    // Two ways to make opening fail: the journal folder cannot be created, or it can but the info
    // file cannot be opened because a folder has its name.
    void unwritableCacheLeavesJournalClosed_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("cache folder is a file") << "Cache/Events";
        QTest::newRow("info file is a folder") << "Cache/Events/P005/eInfo.bin";
    }

    void unwritableCacheLeavesJournalClosed()
    {
        QFETCH(QString, blocker);
        // Creates only the path above the blocker. The blocker itself becomes a folder if its name
        // ends in ".bin" and a file otherwise.
        QDir().mkpath(QFileInfo(dir->path() + "/" + blocker).path());
        if (blocker.endsWith(".bin")) {
            QVERIFY(QDir().mkpath(dir->path() + "/" + blocker));
        } else {
            QFile f(dir->path() + "/" + blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        CriticalCounter criticals;
        // Must come after the counter, which has to catch the one critical line of the failed
        // opening.
        auto journal = open();
        QCOMPARE(CriticalCounter::count(), 1);
        QVERIFY(!journal->isJournalOpen());
        // A journal that is not open ignores all messages without sending or storing anything, and
        // its getters return 0. The final count shows that these calls add no further critical
        // line.
        journal->identityReceived(77, 88);
        journal->countReceived(10);
        journal->blockReceived(0, sampleEvents(0, 2), 2);
        QVERIFY(sent.isEmpty());
        QCOMPARE(journal->getCount(), 0u);
        QCOMPARE(journal->getEvent(0), quint8(0));
        QCOMPARE(CriticalCounter::count(), 1);
    }
};

// No GUI is needed, but the core application is: the request time-out runs on the event loop.
QTEST_GUILESS_MAIN(TestZuvivEvents)
#include "tst_zuvivevents.moc"
