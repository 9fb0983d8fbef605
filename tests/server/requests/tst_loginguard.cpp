#include "server/requests/loginguard.h"

#include <QtTest>

namespace {
constexpr qint64 minute = 60 * 1000;
const QString peer = QStringLiteral("10.0.0.5");
} // namespace

class TestLoginGuard : public QObject
{
    Q_OBJECT

private slots:
    void threeFailuresInOneSecondBlockUntilTheHourlyStep();
    void failuresSpreadOverSecondsDoNotTripTheBurstRule();
    void tenFailuresWithinTenMinutesBlockForFifteen();
    void failuresOlderThanTheWindowDoNotCount();
    void otherAddressesAreNotBlocked();
    void proofsWaitFromTheFifthFailure();
};

void TestLoginGuard::threeFailuresInOneSecondBlockUntilTheHourlyStep()
{
    LoginGuard g;
    g.recordFailure(peer, 0);
    g.recordFailure(peer, 100);
    QVERIFY(!g.isBlocked(peer, 200));
    g.recordFailure(peer, 200);
    QVERIFY(g.isBlocked(peer, 300));
    g.secondStep();
    QVERIFY(g.isBlocked(peer, 50 * minute));
    g.hourStep();
    QVERIFY(!g.isBlocked(peer, 50 * minute));
}

void TestLoginGuard::failuresSpreadOverSecondsDoNotTripTheBurstRule()
{
    LoginGuard g;
    for (int i = 0; i < 6; ++i) {
        g.recordFailure(peer, i * 500);
        if (i % 2)
            g.secondStep();
    }
    QVERIFY(!g.isBlocked(peer, 3000));
}

void TestLoginGuard::tenFailuresWithinTenMinutesBlockForFifteen()
{
    LoginGuard g;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!g.isBlocked(peer, i * minute));
        g.recordFailure(peer, i * minute);
        g.secondStep();
    }
    const qint64 tenth = 9 * minute;
    QVERIFY(g.isBlocked(peer, tenth + 1));
    QVERIFY(g.isBlocked(peer, tenth + 14 * minute));
    QVERIFY(!g.isBlocked(peer, tenth + 15 * minute));
}

void TestLoginGuard::failuresOlderThanTheWindowDoNotCount()
{
    LoginGuard g;
    for (int i = 0; i < 9; ++i) {
        g.recordFailure(peer, i * 1000);
        g.secondStep();
    }
    g.recordFailure(peer, 11 * minute);
    QVERIFY(!g.isBlocked(peer, 11 * minute + 1));
}

void TestLoginGuard::otherAddressesAreNotBlocked()
{
    LoginGuard g;
    for (int i = 0; i < 3; ++i)
        g.recordFailure(peer, i);
    QVERIFY(g.isBlocked(peer, 10));
    QVERIFY(!g.isBlocked(QStringLiteral("10.0.0.6"), 10));
}

void TestLoginGuard::proofsWaitFromTheFifthFailure()
{
    ProofThrottle t;
    for (int i = 0; i < 4; ++i)
        t.recordFailure(7, i * 1000);
    QVERIFY(!t.mustWait(7, 5000));
    t.recordFailure(7, 5000);
    QVERIFY(t.mustWait(7, 6000));
    QVERIFY(!t.mustWait(8, 6000));
    QVERIFY(!t.mustWait(7, 10 * minute + 1000)); // the first ones left the window
    t.forget(7);
    QVERIFY(!t.mustWait(7, 6000));
}

QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_loginguard.moc"
