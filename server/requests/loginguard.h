#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Lock-out of addresses that guess passwords. Two rules: three failures within one second of
// the hub's timer block the address until the hub's next hourly step; besides, ten failures
// within a sliding window of ten minutes block it for fifteen minutes from the tenth, so that a
// guesser who keeps below three a second is stopped as well. Times are milliseconds of the
// caller's clock; the hub's thread only.
class LoginGuard
{
public:
    static constexpr int burstLimit = 3;
    static constexpr int windowLimit = 10;
    static constexpr qint64 windowMs = 10 * 60 * 1000;
    static constexpr qint64 blockMs = 15 * 60 * 1000;

    void recordFailure(const QString &address, qint64 nowMs);
    bool isBlocked(const QString &address, qint64 nowMs) const;

    // The hub's one-second step forgets the burst counts, its hourly step the burst blocks.
    void secondStep() { failedLogins.clear(); }
    void hourStep() { blockedAddresses.clear(); }

    QHash<QString, int> failedLogins;
    QSet<QString> blockedAddresses;

private:
    QHash<QString, QList<qint64>> failures;
    QHash<QString, qint64> blockedUntil;
};

// Slows down operator-password guessing on one connection: from the fifth failed proof within
// ten minutes on, every further proof waits the pause before it is checked.
class ProofThrottle
{
public:
    static constexpr int freeFailures = 5;
    static constexpr qint64 windowMs = 10 * 60 * 1000;

    void recordFailure(qintptr socket, qint64 nowMs);
    bool mustWait(qintptr socket, qint64 nowMs);
    void forget(qintptr socket) { failures.remove(socket); }

private:
    QHash<qintptr, QList<qint64>> failures;
};
