#include "server/requests/loginguard.h"

namespace {

void dropOld(QList<qint64> &times, qint64 nowMs, qint64 windowMs)
{
    while (!times.isEmpty() && nowMs - times.first() >= windowMs)
        times.removeFirst();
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

void ProofThrottle::recordFailure(qintptr socket, qint64 nowMs)
{
    QList<qint64> &times = failures[socket];
    dropOld(times, nowMs, windowMs);
    times.append(nowMs);
}

bool ProofThrottle::mustWait(qintptr socket, qint64 nowMs)
{
    const auto it = failures.find(socket);
    if (it == failures.end())
        return false;
    dropOld(it.value(), nowMs, windowMs);
    return it.value().size() >= freeFailures;
}
