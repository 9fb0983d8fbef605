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
    void proofsAreCheckedOneAtATimeFromTheFifthFailure();
    void aGoneConnectionsProofsGoWithIt();
    void tablesForgetAddressesWhoseWindowAndBlockHavePassed();
};

void TestLoginGuard::threeFailuresInOneSecondBlockUntilTheHourlyStep()
{
    LoginGuard g;
    g.recordFailure(peer, 0);
    g.recordFailure(peer, 100);
    QVERIFY(!g.isBlocked(peer, 200));
    g.recordFailure(peer, 200);
    QVERIFY(g.isBlocked(peer, 300));
    g.secondStep(1000);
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
            g.secondStep(i * 500);
    }
    QVERIFY(!g.isBlocked(peer, 3000));
}

void TestLoginGuard::tenFailuresWithinTenMinutesBlockForFifteen()
{
    LoginGuard g;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!g.isBlocked(peer, i * minute));
        g.recordFailure(peer, i * minute);
        g.secondStep(i * minute);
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
        g.secondStep(i * 1000);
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

namespace {

ProofThrottle::Proof proofOf(qintptr socket, const QString &address = peer)
{
    ProofThrottle::Proof p;
    p.socket = socket;
    p.address = address;
    p.data = QByteArray::number(qint64(socket));
    return p;
}

} // namespace

void TestLoginGuard::proofsAreCheckedOneAtATimeFromTheFifthFailure()
{
    using A = ProofThrottle::Admission;
    ProofThrottle t;
    t.intervalMs = 2000;
    qint64 now = 0;
    // Four failures are free, and so is the fifth proof.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(t.admit(proofOf(7), now), A::CheckNow);
        t.recordFailure(7, peer, now);
        now += 10;
    }
    // From then on: eight wait, the rest are refused unchecked, whatever the number sent.
    for (int i = 0; i < ProofThrottle::maxWaitingPerConnection; ++i)
        QCOMPARE(t.admit(proofOf(7), now), A::Waiting);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(t.admit(proofOf(7), now), A::Refused);
    QCOMPARE(t.waiting(), ProofThrottle::maxWaitingPerConnection);
    // Another connection of the same address waits behind them; another address does not.
    QCOMPARE(t.admit(proofOf(8), now), A::Waiting);
    QCOMPARE(t.admit(proofOf(9, QStringLiteral("10.0.0.9")), now), A::CheckNow);

    // One proof per interval is let through, oldest first.
    const qint64 lastCheck = now - 10;
    QCOMPARE(t.nextDue(), lastCheck + 2000);
    QVERIFY(t.takeDue(lastCheck + 1999).isEmpty());
    qint64 at = lastCheck + 2000;
    for (int i = 0; i < ProofThrottle::maxWaitingPerConnection; ++i) {
        const QList<ProofThrottle::Proof> due = t.takeDue(at + 1500); // late timer: still one
        QCOMPARE(due.size(), 1);
        QCOMPARE(due.first().socket, qintptr(7));
        QVERIFY(t.takeDue(at + 1500).isEmpty());
        t.recordFailure(7, peer, at + 1500);
        at += 1500 + 2000;
        QCOMPARE(t.nextDue(), at); // the check and the interval
    }
    const QList<ProofThrottle::Proof> last = t.takeDue(at);
    QCOMPARE(last.size(), 1);
    QCOMPARE(last.first().socket, qintptr(8));
    QCOMPARE(t.waiting(), 0);
    QCOMPARE(t.nextDue(), qint64(-1));
    // Rested for a whole interval, a proof of the address is checked at once, then the next
    // one waits again.
    QCOMPARE(t.admit(proofOf(7), at + 2000), A::CheckNow);
    QCOMPARE(t.admit(proofOf(7), at + 2001), A::Waiting);
}

void TestLoginGuard::aGoneConnectionsProofsGoWithIt()
{
    using A = ProofThrottle::Admission;
    ProofThrottle t;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(t.admit(proofOf(7), i), A::CheckNow);
        t.recordFailure(7, peer, i);
    }
    QCOMPARE(t.admit(proofOf(7), 10), A::Waiting);
    QCOMPARE(t.admit(proofOf(8), 10), A::Waiting);
    t.forget(7);
    QCOMPARE(t.waiting(), 1);
    const QList<ProofThrottle::Proof> due = t.takeDue(10000);
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.first().socket, qintptr(8));
}

void TestLoginGuard::tablesForgetAddressesWhoseWindowAndBlockHavePassed()
{
    LoginGuard g;
    // A hundred addresses that failed once, and one blocked by the sliding rule.
    for (int i = 0; i < 100; ++i)
        g.recordFailure(QStringLiteral("10.1.0.%1").arg(i), 0);
    for (int i = 0; i < LoginGuard::windowLimit; ++i)
        g.recordFailure(peer, i);
    QVERIFY(g.trackedAddresses() > 100);
    g.secondStep(LoginGuard::windowMs - 1);
    QCOMPARE(g.trackedAddresses(), qsizetype(100 + 1));
    g.secondStep(LoginGuard::windowMs);
    QCOMPARE(g.trackedAddresses(), qsizetype(1)); // the block still runs
    QVERIFY(g.isBlocked(peer, LoginGuard::windowMs));
    g.secondStep(9 + LoginGuard::blockMs);
    QCOMPARE(g.trackedAddresses(), qsizetype(0));
    g.hourStep();
    QVERIFY(!g.isBlocked(peer, 9 + LoginGuard::blockMs));

    ProofThrottle t;
    for (int i = 0; i < 100; ++i) {
        const QString address = QStringLiteral("10.2.0.%1").arg(i);
        QCOMPARE(t.admit(proofOf(i, address), 0), ProofThrottle::Admission::CheckNow);
        t.recordFailure(i, address, 0);
    }
    t.prune(ProofThrottle::windowMs - 1);
    QCOMPARE(t.trackedAddresses(), qsizetype(100));
    t.prune(ProofThrottle::windowMs);
    QCOMPARE(t.trackedAddresses(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_loginguard.moc"
