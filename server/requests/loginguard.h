#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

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

    // The hub's one-second step forgets the burst counts and the addresses whose window and
    // block have passed; its hourly step the burst blocks.
    void secondStep(qint64 nowMs);
    void hourStep() { blockedAddresses.clear(); }
    // Addresses the sliding rule still keeps an entry for.
    qsizetype trackedAddresses() const { return failures.size() + blockedUntil.size(); }

    QHash<QString, int> failedLogins;
    QSet<QString> blockedAddresses;

private:
    QHash<QString, QList<qint64>> failures;
    QHash<QString, qint64> blockedUntil;
};

// Slows down operator-password guessing, one throttle per address for both interfaces (the
// client link and the web). Once a connection or its address has failed five times within ten
// minutes, its proofs wait and are checked one at a time, at least the interval apart per
// address, whatever the interface or the number sent. Of an address's waiting proofs, the
// next is that of the connection with the fewest failed proofs, checked or refused unchecked
// (of equals, the connections in turn), so an operator's first proof on a new connection goes
// before the guessers' whatever their number; only a few wait at once, the rest are refused
// unchecked, but a connection with none waiting always gets a place (the newest proof of the
// connection holding most is refused instead).
// Operator proofs never block an address: a mistyping operator only waits. Times are
// milliseconds of a steady clock.
class ProofThrottle
{
public:
    static constexpr int freeFailures = 5;
    static constexpr qint64 windowMs = 10 * 60 * 1000;
    static constexpr int maxWaitingPerConnection = 8;
    static constexpr int maxWaitingPerAddress = 32;

    struct Proof
    {
        qintptr socket = 0;
        // The connection numbers of the two interfaces overlap: a proof is of one of them.
        bool web = false;
        QString address;
        quint8 workstation = 0;
        QByteArray data;
        QString funct;
    };
    enum class Admission { CheckNow, Waiting, Refused };

    qint64 intervalMs = 2000;

    // Whether a proof that arrived now is checked at once, waits, or is refused. A proof that
    // had waited and gives its place to this one is appended to displaced: it counts as
    // refused unchecked.
    Admission admit(const Proof &proof, qint64 nowMs, QList<Proof> *displaced = nullptr);
    void recordFailure(qintptr socket, bool web, const QString &address, qint64 nowMs);
    // The waiting proofs whose turn has come, one per address, its connections in turn; they
    // count as checked now.
    QList<Proof> takeDue(qint64 nowMs);
    // When the next waiting proof is due; -1 when none waits.
    qint64 nextDue() const;
    // The connection has gone: its waiting proofs and its own count go with it.
    void forget(qintptr socket, bool web);
    // Drops the addresses whose failures have left the window and that have nothing waiting.
    void prune(qint64 nowMs);
    qsizetype trackedAddresses() const { return addressFailures.size() + lastCheck.size(); }
    int waiting() const { return waitingCount; }

private:
    using Connection = std::pair<qintptr, bool>;
    struct Waiting
    {
        Proof proof;
        quint64 arrival = 0;
    };
    // One address's waiting proofs: the connections in the order of their turns, each with
    // its own proofs, oldest first.
    struct AddressQueue
    {
        QList<Connection> turns;
        QHash<Connection, QList<Waiting>> proofs;
        int count = 0;
    };

    bool throttled(const Connection &connection, const QString &address, qint64 nowMs);
    // Index in the queue's turns of the connection whose proof is checked next.
    qsizetype nextTurn(const AddressQueue &queue, qint64 nowMs);
    Proof displaceNewest(AddressQueue &queue);

    QHash<Connection, QList<qint64>> socketFailures;
    // Proofs of a connection refused unchecked, for the order of its turns alone.
    QHash<Connection, qint64> refused;
    QHash<QString, QList<qint64>> addressFailures;
    QHash<QString, qint64> lastCheck;
    QHash<QString, AddressQueue> queues;
    QHash<Connection, QString> waitingAddress;
    quint64 arrivals = 0;
    int waitingCount = 0;
};
