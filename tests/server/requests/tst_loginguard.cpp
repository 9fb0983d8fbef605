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
    void aConnectionWithNoneWaitingTakesThePlaceOfTheFullestsNewest();
    void bothInterfacesShareTheAddressesTurns();
    void operatorBesideFullSpeedGuessersIsCheckedWithinTwelveSeconds_data();
    void operatorBesideFullSpeedGuessersIsCheckedWithinTwelveSeconds();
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

ProofThrottle::Proof proofOf(qintptr socket, const QString &address = peer, bool web = false)
{
    ProofThrottle::Proof p;
    p.socket = socket;
    p.web = web;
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
        t.recordFailure(7, false, peer, now);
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

    // One proof per interval is let through, each connection's oldest first, the one with no
    // failure before the guesser.
    const qint64 lastCheck = now - 10;
    QCOMPARE(t.nextDue(), lastCheck + 2000);
    QVERIFY(t.takeDue(lastCheck + 1999).isEmpty());
    qint64 at = lastCheck + 2000;
    const QList<qintptr> order{8, 7, 7, 7, 7, 7, 7, 7};
    for (qintptr socket : order) {
        const QList<ProofThrottle::Proof> due = t.takeDue(at + 1500); // late timer: still one
        QCOMPARE(due.size(), 1);
        QCOMPARE(due.first().socket, socket);
        QVERIFY(t.takeDue(at + 1500).isEmpty());
        t.recordFailure(socket, false, peer, at + 1500);
        at += 1500 + 2000;
        QCOMPARE(t.nextDue(), at); // the check and the interval
    }
    const QList<ProofThrottle::Proof> last = t.takeDue(at);
    QCOMPARE(last.size(), 1);
    QCOMPARE(last.first().socket, qintptr(7));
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
        t.recordFailure(7, false, peer, i);
    }
    QCOMPARE(t.admit(proofOf(7), 10), A::Waiting);
    QCOMPARE(t.admit(proofOf(8), 10), A::Waiting);
    t.forget(7, false);
    QCOMPARE(t.waiting(), 1);
    const QList<ProofThrottle::Proof> due = t.takeDue(10000);
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.first().socket, qintptr(8));
}

namespace {

// Makes an address guessed at: five wrong proofs checked at once, from another connection.
void throttleAddress(ProofThrottle &t, qint64 now)
{
    for (int i = 0; i < ProofThrottle::freeFailures; ++i) {
        QCOMPARE(t.admit(proofOf(99), now), ProofThrottle::Admission::CheckNow);
        t.recordFailure(99, false, peer, now);
    }
}

} // namespace

void TestLoginGuard::aConnectionWithNoneWaitingTakesThePlaceOfTheFullestsNewest()
{
    using A = ProofThrottle::Admission;
    ProofThrottle t;
    throttleAddress(t, 0);
    // Four connections fill the address's places.
    for (qintptr s = 1; s <= 4; ++s)
        for (int i = 0; i < ProofThrottle::maxWaitingPerConnection; ++i)
            QCOMPARE(t.admit(proofOf(s), 10), A::Waiting);
    QCOMPARE(t.waiting(), ProofThrottle::maxWaitingPerAddress);
    // A fifth connection gets a place: the newest proof of the fullest (of equals, the one
    // whose proof came last) is refused for it. Its second one is refused itself.
    QList<ProofThrottle::Proof> displaced;
    QCOMPARE(t.admit(proofOf(5), 20, &displaced), A::Waiting);
    QCOMPARE(displaced.size(), 1);
    QCOMPARE(displaced.first().socket, qintptr(4));
    displaced.clear();
    QCOMPARE(t.admit(proofOf(5), 21, &displaced), A::Refused);
    QVERIFY(displaced.isEmpty());
    // A web connection with the same number is another connection.
    QCOMPARE(t.admit(proofOf(5, peer, true), 22, &displaced), A::Waiting);
    QCOMPARE(displaced.size(), 1);
    QCOMPARE(displaced.first().socket, qintptr(3));
    QCOMPARE(t.waiting(), ProofThrottle::maxWaitingPerAddress);
    // The connections in turn, but 3, 4 and 5, each with a proof refused, after those with
    // none (no check here records a failure): 1, 2, web 5, then 1 and 2 again.
    QList<std::pair<qintptr, bool>> order;
    qint64 now = 2000;
    for (int i = 0; i < 7; ++i, now += 2000) {
        const QList<ProofThrottle::Proof> due = t.takeDue(now);
        QCOMPARE(due.size(), 1);
        order.append({due.first().socket, due.first().web});
    }
    const QList<std::pair<qintptr, bool>> expected{{1, false}, {2, false}, {5, true},
                                                   {1, false}, {2, false}, {1, false},
                                                   {2, false}};
    QCOMPARE(order, expected);
    t.forget(5, true);
    QCOMPARE(t.waiting(), ProofThrottle::maxWaitingPerAddress - 7);
}

void TestLoginGuard::bothInterfacesShareTheAddressesTurns()
{
    using A = ProofThrottle::Admission;
    ProofThrottle t;
    // Failures on the web count for the client link of the same address, and the reverse.
    for (int i = 0; i < ProofThrottle::freeFailures; ++i) {
        const bool web = i % 2 == 0;
        QCOMPARE(t.admit(proofOf(1, peer, web), i), A::CheckNow);
        t.recordFailure(1, web, peer, i);
    }
    QCOMPARE(t.admit(proofOf(1, peer, false), 10), A::Waiting);
    QCOMPARE(t.admit(proofOf(1, peer, true), 10), A::Waiting);
    QCOMPARE(t.admit(proofOf(2, QStringLiteral("10.0.0.6"), true), 10), A::CheckNow);
    // One check per interval for the address, whichever interface.
    // The last of the five was checked at 4.
    QVERIFY(t.takeDue(2003).isEmpty());
    QCOMPARE(t.takeDue(2004).size(), 1);
    QVERIFY(t.takeDue(4003).isEmpty());
    QCOMPARE(t.takeDue(4004).size(), 1);
    QCOMPARE(t.waiting(), 0);
}

void TestLoginGuard::operatorBesideFullSpeedGuessersIsCheckedWithinTwelveSeconds_data()
{
    QTest::addColumn<int>("tcpGuessers");
    QTest::addColumn<int>("webGuessers");
    QTest::addColumn<qint64>("arrival");
    // The operator's proof comes at any moment between two checks.
    for (const auto &[tcp, web] : {std::pair{3, 2}, std::pair{5, 0}, std::pair{16, 3}})
        for (qint64 after : {0, 1, 700, 1999})
            QTest::addRow("%d + %d guessers, %lld ms after a check", tcp, web, after)
                << tcp << web << after;
}

void TestLoginGuard::operatorBesideFullSpeedGuessersIsCheckedWithinTwelveSeconds()
{
    QFETCH(int, tcpGuessers);
    QFETCH(int, webGuessers);
    QFETCH(qint64, arrival);
    using A = ProofThrottle::Admission;
    ProofThrottle t;
    t.intervalMs = 2000;
    // Connections of one address on the client link and on the web (numbers overlapping),
    // each sending a wrong proof every millisecond.
    QList<std::pair<qintptr, bool>> guessers;
    for (int i = 1; i <= tcpGuessers; ++i)
        guessers.append({i, false});
    for (int i = 1; i <= webGuessers; ++i)
        guessers.append({i, true});
    const qintptr operatorSocket = 999;
    QList<qint64> checks;
    qint64 lastGuessCheck = -1;
    qint64 operatorSent = -1;
    qint64 operatorChecked = -1;
    bool operatorRefused = false;
    const auto checked = [&](const ProofThrottle::Proof &p, qint64 now) {
        checks.append(now);
        if (p.socket == operatorSocket && !p.web) {
            operatorChecked = now;
            return;
        }
        lastGuessCheck = now;
        t.recordFailure(p.socket, p.web, p.address, now);
    };
    for (qint64 now = 0; now < 120000 && operatorChecked < 0; ++now) {
        for (const ProofThrottle::Proof &p : t.takeDue(now))
            checked(p, now);
        QList<ProofThrottle::Proof> displaced;
        for (const auto &[socket, web] : guessers) {
            const ProofThrottle::Proof p = proofOf(socket, peer, web);
            if (t.admit(p, now, &displaced) == A::CheckNow)
                checked(p, now);
        }
        // Well into the guessing, at the row's moment after a check.
        if (operatorSent < 0 && now >= 30000 && lastGuessCheck >= 0 &&
            now == lastGuessCheck + arrival) {
            operatorSent = now;
            const ProofThrottle::Proof p = proofOf(operatorSocket);
            const A a = t.admit(p, now, &displaced);
            QCOMPARE(a, A::Waiting);
            QCOMPARE(t.waiting(), ProofThrottle::maxWaitingPerAddress);
        }
        for (const ProofThrottle::Proof &p : displaced)
            operatorRefused = operatorRefused || (p.socket == operatorSocket && !p.web);
    }
    QVERIFY(operatorSent >= 0);
    QVERIFY(!operatorRefused);
    QVERIFY(operatorChecked >= 0);
    QVERIFY2(operatorChecked - operatorSent <= 12000,
             qPrintable(QStringLiteral("checked %1 ms after it came")
                            .arg(operatorChecked - operatorSent)));
    // From the fifth check on, whichever interface: never two within the interval.
    for (int i = ProofThrottle::freeFailures; i < checks.size(); ++i)
        QVERIFY2(checks.at(i) - checks.at(i - 1) >= 2000,
                 qPrintable(QStringLiteral("checks %1 ms apart").arg(checks.at(i) - checks.at(i - 1))));
    qInfo("operator checked %lld ms after it came", operatorChecked - operatorSent);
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
        t.recordFailure(i, false, address, 0);
    }
    t.prune(ProofThrottle::windowMs - 1);
    QCOMPARE(t.trackedAddresses(), qsizetype(100));
    t.prune(ProofThrottle::windowMs);
    QCOMPARE(t.trackedAddresses(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_loginguard.moc"
