/*
 * Checks a byte budget for log lines that is kept per source: lines within a source's share for
 * the minute are admitted, lines beyond it refused and counted. The time is passed in as
 * milliseconds, so minutes go by without waiting. admit() charges a source's current minute and
 * counts its refusals, and takeDropped() later hands out the counts of minutes that have ended.
 */
#include "server/service/logbudget.h"

#include <QtTest>

namespace {
constexpr qint64 minute = 60 * 1000;
const QString client = QStringLiteral("10.0.0.5");
const QString other = QStringLiteral("10.0.0.6");
} // namespace

class TestLogBudget : public QObject
{
    Q_OBJECT

private slots:
    void linesBeyondTheShareAreCountedAndHandedOutAfterTheMinute();
    void aNewMinuteKeepsTheCountOfTheLastOne();
    void sourcesThatStayedWithinTheirShareAreForgotten();
};

void TestLogBudget::linesBeyondTheShareAreCountedAndHandedOutAfterTheMinute()
{
    // Ten lines of 100 bytes fill the 1000 exactly and still pass; the refusals start with the
    // next byte.
    LogBudget b(1000);
    for (int i = 0; i < 10; ++i)
        QVERIFY(b.admit(client, 100, i));
    for (int i = 0; i < 500; ++i)
        QVERIFY(!b.admit(client, 100, 100 + i));
    // Another client has a share of its own.
    QVERIFY(b.admit(other, 1000, 700));
    QVERIFY(!b.admit(other, 1, 700));
    QVERIFY(b.takeDropped(minute - 1).isEmpty());
    // The minute of `other` began at 700 and ends exactly here, that of `client` ended at 60000,
    // so both counts are due.
    const QList<LogBudget::Dropped> dropped = b.takeDropped(minute + 700);
    QCOMPARE(dropped.size(), 2);
    qint64 fromClient = 0;
    for (const LogBudget::Dropped &d : dropped)
        if (d.source == client)
            fromClient = d.lines;
    QCOMPARE(fromClient, 500);
    QVERIFY(b.takeDropped(minute + 700).isEmpty()); // handed out once
    // The next minute has a whole share again.
    QVERIFY(b.admit(client, 1000, minute + 800));
}

void TestLogBudget::aNewMinuteKeepsTheCountOfTheLastOne()
{
    LogBudget b(100);
    QVERIFY(b.admit(client, 100, 0));
    QVERIFY(!b.admit(client, 10, 10));
    QVERIFY(!b.admit(client, 10, 20));
    // A line after the minute, before anyone asked for the counts: admitted, counts kept.
    QVERIFY(b.admit(client, 50, minute));
    // 50 + 60 = 110 exceeds 100, so this refusal counts for the minute begun at 60000, apart from
    // the two before it.
    QVERIFY(!b.admit(client, 60, minute + 1));
    const QList<LogBudget::Dropped> first = b.takeDropped(minute + 2);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().lines, 2);
    const QList<LogBudget::Dropped> second = b.takeDropped(2 * minute);
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.first().lines, 1);
}

void TestLogBudget::sourcesThatStayedWithinTheirShareAreForgotten()
{
    LogBudget b(100);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(b.admit(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), 10, i));
    QCOMPARE(b.trackedSources(), 1000);
    // The last source logged at 999, so by now every minute has ended; with nothing refused there
    // is nothing to report, and the entries go.
    QVERIFY(b.takeDropped(minute + 999).isEmpty());
    QCOMPARE(b.trackedSources(), 0);
}

QTEST_GUILESS_MAIN(TestLogBudget)
#include "tst_logbudget.moc"
