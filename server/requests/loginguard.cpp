#include "server/requests/loginguard.h"

namespace {

void dropOld(QList<qint64> &times, qint64 nowMs, qint64 windowMs)
{
    qsizetype old = 0;
    while (old < times.size() && nowMs - times.at(old) >= windowMs)
        ++old;
    if (old)
        times.remove(0, old);
}

} // namespace

void LoginGuard::recordFailure(const QString &address, qint64 nowMs)
{
    if (++failedLogins[address] >= burstLimit)
        blockedAddresses.insert(address);
    QList<qint64> &times = failures[address];
    dropOld(times, nowMs, windowMs);
    times.append(nowMs);
    if (times.size() >= windowLimit) {
        blockedUntil.insert(address, nowMs + blockMs);
        times.clear();
    }
}

bool LoginGuard::isBlocked(const QString &address, qint64 nowMs) const
{
    if (blockedAddresses.contains(address))
        return true;
    const auto it = blockedUntil.constFind(address);
    return it != blockedUntil.cend() && nowMs < it.value();
}

void LoginGuard::secondStep(qint64 nowMs)
{
    failedLogins.clear();
    for (auto it = failures.begin(); it != failures.end();) {
        dropOld(it.value(), nowMs, windowMs);
        it = it.value().isEmpty() ? failures.erase(it) : std::next(it);
    }
    for (auto it = blockedUntil.begin(); it != blockedUntil.end();)
        it = nowMs >= it.value() ? blockedUntil.erase(it) : std::next(it);
}

bool ProofThrottle::throttled(qintptr socket, const QString &address, qint64 nowMs)
{
    const auto bySocket = socketFailures.find(socket);
    if (bySocket != socketFailures.end()) {
        dropOld(bySocket.value(), nowMs, windowMs);
        if (bySocket.value().size() >= freeFailures)
            return true;
    }
    const auto byAddress = addressFailures.find(address);
    if (byAddress != addressFailures.end()) {
        dropOld(byAddress.value(), nowMs, windowMs);
        if (byAddress.value().size() >= freeFailures)
            return true;
    }
    return false;
}

ProofThrottle::Admission ProofThrottle::admit(const Proof &proof, qint64 nowMs)
{
    const auto waitingHere = queue.constFind(proof.address);
    const bool othersWait = waitingHere != queue.cend() && !waitingHere.value().isEmpty();
    if (!othersWait) {
        const auto last = lastCheck.constFind(proof.address);
        const bool rested = last == lastCheck.cend() || nowMs - last.value() >= intervalMs;
        if (rested || !throttled(proof.socket, proof.address, nowMs)) {
            lastCheck.insert(proof.address, nowMs);
            return Admission::CheckNow;
        }
    }
    // Guessing: a short queue, and nothing beyond it.
    int &mine = waitingPerSocket[proof.socket];
    if (mine >= maxWaitingPerConnection ||
        (othersWait && waitingHere.value().size() >= maxWaitingPerAddress)) {
        if (mine == 0)
            waitingPerSocket.remove(proof.socket);
        return Admission::Refused;
    }
    ++mine;
    ++waitingCount;
    queue[proof.address].append(proof);
    return Admission::Waiting;
}

void ProofThrottle::recordFailure(qintptr socket, const QString &address, qint64 nowMs)
{
    QList<qint64> &bySocket = socketFailures[socket];
    dropOld(bySocket, nowMs, windowMs);
    bySocket.append(nowMs);
    QList<qint64> &byAddress = addressFailures[address];
    dropOld(byAddress, nowMs, windowMs);
    byAddress.append(nowMs);
}

QList<ProofThrottle::Proof> ProofThrottle::takeDue(qint64 nowMs)
{
    QList<Proof> due;
    for (auto it = queue.begin(); it != queue.end();) {
        const qint64 last = lastCheck.value(it.key(), nowMs - intervalMs);
        if (nowMs - last >= intervalMs && !it.value().isEmpty()) {
            Proof proof = it.value().takeFirst();
            lastCheck.insert(it.key(), nowMs);
            --waitingCount;
            int &mine = waitingPerSocket[proof.socket];
            if (--mine <= 0)
                waitingPerSocket.remove(proof.socket);
            due.append(std::move(proof));
        }
        it = it.value().isEmpty() ? queue.erase(it) : std::next(it);
    }
    return due;
}

qint64 ProofThrottle::nextDue() const
{
    qint64 next = -1;
    for (auto it = queue.cbegin(); it != queue.cend(); ++it) {
        const auto last = lastCheck.constFind(it.key());
        const qint64 due = last == lastCheck.cend() ? 0 : last.value() + intervalMs;
        if (next < 0 || due < next)
            next = due;
    }
    return next;
}

void ProofThrottle::forget(qintptr socket)
{
    socketFailures.remove(socket);
    if (!waitingPerSocket.remove(socket))
        return;
    for (auto it = queue.begin(); it != queue.end();) {
        const qsizetype before = it.value().size();
        it.value().removeIf([socket](const Proof &p) { return p.socket == socket; });
        waitingCount -= int(before - it.value().size());
        it = it.value().isEmpty() ? queue.erase(it) : std::next(it);
    }
}

void ProofThrottle::prune(qint64 nowMs)
{
    for (auto it = addressFailures.begin(); it != addressFailures.end();) {
        dropOld(it.value(), nowMs, windowMs);
        it = it.value().isEmpty() ? addressFailures.erase(it) : std::next(it);
    }
    for (auto it = socketFailures.begin(); it != socketFailures.end();) {
        dropOld(it.value(), nowMs, windowMs);
        it = it.value().isEmpty() ? socketFailures.erase(it) : std::next(it);
    }
    for (auto it = lastCheck.begin(); it != lastCheck.end();) {
        const bool idle = nowMs - it.value() >= intervalMs && !queue.contains(it.key());
        it = idle ? lastCheck.erase(it) : std::next(it);
    }
}
