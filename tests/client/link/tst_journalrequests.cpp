#include "client/link/journalrequests.h"
#include "client/link/zuvivevents.h"

#include "journaltesthelpers.h"

#include "server/journal/filebase.h"
#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>

using namespace journaltest;

// The link's places for event histories, over real journal copies: which console's request
// goes out when, and that every way a request ends frees its place.
class TestJournalRequests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RequestPlaces> places;
    std::vector<std::unique_ptr<ZuvivEvents>> journals;
    // Console number of each request sent, in order.
    QList<int> sent;

    // Consoles 1 .. n, empty copies in step with an empty server journal, sharing the places
    // (no records beyond the limit by default).
    void makeJournals(int n, int limit = 2, qint64 records = 0)
    {
        places = std::make_unique<RequestPlaces>(limit, records);
        for (int c = 1; c <= n; ++c) {
            auto journal = std::make_unique<ZuvivEvents>();
            journal->openJournal(nullptr, false, quint16(c));
            QVERIFY(journal->isJournalOpen());
            journal->setRequestSender([this, c](const QByteArray &r) {
                QCOMPARE(r.mid(0, 3), (QByteArray{"\x13", 1} + char(c) + char(1)));
                sent << c;
            });
            journal->setRequestTimeout(600000);
            journal->setRequestPlaces(places.get());
            journal->identityReceived(journal->getTimeStamp(), journal->tableNameStamp());
            journals.push_back(std::move(journal));
        }
    }

    ZuvivEvents &journal(int c) { return *journals.at(size_t(c - 1)); }

    // The server's answer to console c's request: every record up to count.
    void answer(int c, int count)
    {
        ZuvivEvents &j = journal(c);
        const int have = int(j.getCount());
        j.blockReceived(have, sampleEvents(have, count - have), count);
    }

    QList<int> outstanding()
    {
        QList<int> out;
        for (size_t i = 0; i < journals.size(); ++i) {
            if (journals[i]->requestOutstanding())
                out << int(i + 1);
        }
        return out;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        setProgramFolder(dir->path());
        bindata::initTypeVersions();
        sent.clear();
    }

    void cleanup()
    {
        journals.clear();
        places.reset();
        dir.reset();
    }

    void historiesGoOutAFewAtATimeInTheOrderAsked_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one place") << 1;
        QTest::newRow("two places") << 2;
        QTest::newRow("three places") << 3;
    }

    void historiesGoOutAFewAtATimeInTheOrderAsked()
    {
        QFETCH(int, limit);
        makeJournals(6, limit);
        for (int c : {4, 2, 6, 1, 5, 3})
            journal(c).countReceived(10);
        const QList<int> order{4, 2, 6, 1, 5, 3};
        QCOMPARE(sent, order.mid(0, limit));
        QCOMPARE(places->taken(), limit);
        QCOMPARE(places->queued(), 6 - limit);
        for (int c : order.mid(limit))
            QVERIFY(journal(c).requestQueued());
        // A count for a waiting console only updates what it will ask for.
        journal(3).countReceived(12);
        QCOMPARE(sent.size(), limit);

        // Each history that ends lets the next in turn go.
        for (int k = 0; k < 6; ++k) {
            const int c = order.at(k);
            answer(c, c == 3 ? 12 : 10);
            QCOMPARE(sent, order.mid(0, qMin(6, limit + k + 1)));
            QVERIFY(outstanding().size() <= limit);
        }
        QCOMPARE(places->taken(), 0);
        QCOMPARE(places->queued(), 0);
        for (int c = 1; c <= 6; ++c)
            QCOMPARE(journal(c).getCount(), quint32(c == 3 ? 12 : 10));
        // The waiting console asked for the newest count when its turn came.
        QCOMPARE(journal(3).serverPosition(), 12u);
    }

    void shortHistoriesGoMoreAtATimeWithinTheRecords()
    {
        makeJournals(6, 2, 100);
        // 40 + 30 within the two places; 20 more fit the 100 records, 40 more would not.
        journal(1).countReceived(40);
        journal(2).countReceived(30);
        journal(3).countReceived(20);
        journal(4).countReceived(40);
        journal(5).countReceived(5);
        QCOMPARE(sent, (QList<int>{1, 2, 3}));
        // The order holds: the small one behind the large one waits too.
        QVERIFY(journal(4).requestQueued());
        QVERIFY(journal(5).requestQueued());
        answer(1, 40);
        QCOMPARE(sent, (QList<int>{1, 2, 3, 4, 5}));
        // Beyond the two places a long history waits for the short ones to end.
        journal(6).countReceived(1000);
        QVERIFY(journal(6).requestQueued());
        answer(2, 30);
        answer(3, 20);
        QVERIFY(journal(6).requestQueued());
        answer(4, 40);
        QCOMPARE(sent, (QList<int>{1, 2, 3, 4, 5, 6}));
        answer(5, 5);
        answer(6, 1000);
        QCOMPARE(places->taken(), 0);
    }

    void theRecordsBeyondThePlacesFollowThePaceOfTheLink()
    {
        makeJournals(5, 2, RequestPlaces::measured);
        // Nothing measured yet: two at a time, however short.
        for (int c = 1; c <= 4; ++c)
            journal(c).countReceived(10);
        journal(5).countReceived(100);
        QCOMPARE(sent, (QList<int>{1, 2}));
        QCOMPARE(places->records(), 0);
        // Histories that end one after the other, at least 50 ms apart: at most 200 records a
        // second, so no more than 60 records beyond the places.
        answer(1, 10);
        QTest::qWait(50);
        answer(2, 10);
        QVERIFY(places->pace() > 0);
        QVERIFY2(places->pace() <= 200, qPrintable(QString::number(places->pace())));
        QCOMPARE(places->records(), places->pace() * RequestPlaces::followMs / 1000);
        QCOMPARE(sent, (QList<int>{1, 2, 3, 4}));
        // 100 records more than that link brings in the time: they wait for a place.
        QVERIFY(journal(5).requestQueued());
        answer(3, 10);
        QCOMPARE(sent, (QList<int>{1, 2, 3, 4, 5}));
    }

    void aConsoleWithMoreToFetchGoesBehindTheWaitingOnes()
    {
        makeJournals(4, 2);
        for (int c = 1; c <= 4; ++c)
            journal(c).countReceived(10);
        // Console 1 grows while its history is out: its follow-up waits behind 3 and 4.
        journal(1).countReceived(20);
        answer(1, 10);
        QCOMPARE(sent, (QList<int>{1, 2, 3}));
        QVERIFY(journal(1).requestQueued());
        answer(2, 10);
        answer(3, 10);
        QCOMPARE(sent, (QList<int>{1, 2, 3, 4, 1}));
        answer(4, 10);
        answer(1, 20);
        QCOMPARE(journal(1).getCount(), 20u);
        QCOMPARE(places->taken(), 0);
    }

    void everyEndOfARequestFreesItsPlace_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("reached") << "reached";
        QTest::newRow("time-out") << "timeout";
        QTest::newRow("link drop") << "drop";
        QTest::newRow("another server journal") << "identity";
        QTest::newRow("disk refused the block") << "refused";
        QTest::newRow("console removed") << "removed";
    }

    void everyEndOfARequestFreesItsPlace()
    {
        QFETCH(QString, end);
        makeJournals(3, 1);
        for (int c = 1; c <= 3; ++c)
            journal(c).countReceived(10);
        QCOMPARE(sent, QList<int>{1});
        if (end == "reached") {
            answer(1, 10);
        } else if (end == "timeout") {
            journal(1).setRequestTimeout(20);
            // Its own request again on the time-out: the next console's turn comes first.
            QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 5000);
            journal(1).setRequestTimeout(600000);
            QVERIFY(journal(1).requestQueued());
        } else if (end == "drop") {
            journal(1).linkDropped();
        } else if (end == "identity") {
            journal(1).identityReceived(journal(1).getTimeStamp() + 1, journal(1).tableNameStamp());
        } else if (end == "refused") {
            journal(1).setRetryDelay(600000);
            static int refusedFd = -1;
            refusedFd = journal(1).fEvent.file.handle();
            filebase::setFaultHook([](filebase::Step step, int fd) {
                return step == filebase::Step::Write && fd == refusedFd ? ENOSPC : 0;
            });
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression(QStringLiteral("ZuvivEvents::blockReceived")));
            answer(1, 10);
            filebase::setFaultHook({});
            QCOMPARE(journal(1).getCount(), 0u);
            QVERIFY(!journal(1).requestOutstanding());
        } else if (end == "removed") {
            journals.front().reset();
        }
        QCOMPARE(sent, (QList<int>{1, 2}));
        QVERIFY(journal(2).requestOutstanding());
        QVERIFY(journal(3).requestQueued());
        QCOMPARE(places->taken(), 1);
        journals.clear();
        QCOMPARE(places->taken(), 0);
        QCOMPARE(places->queued(), 0);
    }

    void heldPlacesLetNoHistoryOutUntilReleased()
    {
        makeJournals(4, 2);
        places->hold();
        for (int c : {3, 1, 4, 2})
            journal(c).countReceived(10);
        QVERIFY(sent.isEmpty());
        QCOMPARE(places->queued(), 4);
        // A console in step meanwhile gives up its turn without taking a place.
        journal(4).countReceived(0);
        places->release();
        QCOMPARE(sent, (QList<int>{3, 1}));
        QCOMPARE(places->taken(), 2);
        // A second release changes nothing; a drop ends a hold as it ends the waits.
        places->release();
        QCOMPARE(sent.size(), 2);
        places->hold();
        places->dropAll();
        QVERIFY(!places->isHeld());
        for (int c = 1; c <= 4; ++c)
            journal(c).linkDropped();
        sent.clear();
        journal(2).countReceived(10);
        QCOMPARE(sent, (QList<int>{2}));
    }

    void linkDropEmptiesTheQueue()
    {
        makeJournals(5, 2);
        for (int c = 1; c <= 5; ++c)
            journal(c).countReceived(10);
        places->dropAll();
        // What the link does next: every journal hears of the drop.
        for (int c = 1; c <= 5; ++c)
            journal(c).linkDropped();
        QCOMPARE(sent, (QList<int>{1, 2}));
        QCOMPARE(places->taken(), 0);
        QCOMPARE(places->queued(), 0);
        QVERIFY(outstanding().isEmpty());
        for (int c = 1; c <= 5; ++c)
            QVERIFY(!journal(c).requestQueued());
        // After the next login the counts start it all again, at the limit.
        sent.clear();
        for (int c : {5, 4, 3, 2, 1})
            journal(c).countReceived(10);
        QCOMPARE(sent, (QList<int>{5, 4}));
        QCOMPARE(places->queued(), 3);
    }

    void aConsoleInStepWhenItsTurnComesPassesThePlaceOn()
    {
        makeJournals(3, 1);
        for (int c = 1; c <= 3; ++c)
            journal(c).countReceived(10);
        // Console 2's records come while it waits (an answer of an earlier connection's request).
        answer(2, 10);
        QVERIFY(journal(2).requestQueued());
        answer(1, 10);
        QCOMPARE(sent, (QList<int>{1, 3}));
        QCOMPARE(places->taken(), 1);
        QVERIFY(!journal(2).requestQueued());
        QVERIFY(!journal(2).requestOutstanding());
    }

    void placesGoingFirstLeaveNoJournalWaiting()
    {
        makeJournals(3, 1);
        for (int c = 1; c <= 3; ++c)
            journal(c).countReceived(10);
        places.reset();
        QVERIFY(outstanding().isEmpty());
        for (int c = 1; c <= 3; ++c)
            QVERIFY(!journal(c).requestQueued());
        // Without places a request goes at once.
        sent.clear();
        journal(3).countReceived(10);
        QCOMPARE(sent, QList<int>{3});
    }
};

QTEST_MAIN(TestJournalRequests)
#include "tst_journalrequests.moc"
