/*
 * Keeps the times of failed logins and proofs, and decides from them who may try again. LoginGuard
 * blocks an address outright, while ProofThrottle only delays or refuses single proofs. In the
 * throttle, recordFailure fills the lists that throttled and nextTurn read; admit passes a proof
 * or queues it under its address, and takeDue later hands the queued ones out, with nextDue
 * telling when to call it. A queue's turns, proofs and count, together with waitingAddress and
 * waitingCount, describe the same waiting proofs and have to change together.
 */
#include "server/requests/loginguard.h"

namespace {

// Times are appended in order, so the scan can stop at the first one still inside the window. With
// a window of 600000, a failure at 0 counts at 599999 and is gone at 600000.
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
    // A missing address starts at 0, so the third failure since the last secondStep blocks it.
    if (++failedLogins[address] >= burstLimit)
        blockedAddresses.insert(address);
    QList<qint64> &times = failures[address];
    dropOld(times, nowMs, windowMs);
    times.append(nowMs);
    // A tenth failure at 100000 blocks until 1000000. Clearing the list means that a further block
    // takes ten new failures.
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
    // The end itself is no longer blocked. An expired entry has no effect here, so removing it in
    // secondStep is only housekeeping.
    return it != blockedUntil.cend() && nowMs < it.value();
}

void LoginGuard::secondStep(qint64 nowMs)
{
    // The burst is counted between two steps, not over a sliding second: two failures before a
    // step and one after it do not block.
    failedLogins.clear();
    for (auto it = failures.begin(); it != failures.end();) {
        dropOld(it.value(), nowMs, windowMs);
        // erase returns the next entry, so the iterator must not be advanced as well.
        it = it.value().isEmpty() ? failures.erase(it) : std::next(it);
    }
    for (auto it = blockedUntil.begin(); it != blockedUntil.end();)
        it = nowMs >= it.value() ? blockedUntil.erase(it) : std::next(it);
}

bool ProofThrottle::throttled(const Connection &connection, const QString &address,
                              qint64 nowMs)
{
    // find, unlike operator[], leaves no empty list behind for a connection that never failed.
    // Either count reaching the limit is enough, so a new connection from a failing address is
    // throttled too.
    const auto bySocket = socketFailures.find(connection);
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

// Needs a queue with at least one waiting proof. Each connection in turns must have a non-empty
// list in proofs, since both are read here without a check.
ProofThrottle::Proof ProofThrottle::displaceNewest(AddressQueue &queue)
{
    // The connection holding most; of equals, the one whose last proof came latest.
    Connection chosen;
    qsizetype most = 0;
    quint64 latest = 0;
    for (const Connection &c : std::as_const(queue.turns)) {
        const QList<Waiting> &list = queue.proofs.constFind(c).value();
        // With two connections holding 8 each, whose last arrivals are 40 and 45, the second loses
        // its proof 45. Arrival numbers are unique, so no tie remains.
        if (list.size() > most || (list.size() == most && list.last().arrival > latest)) {
            chosen = c;
            most = list.size();
            latest = list.last().arrival;
        }
    }
    QList<Waiting> &list = queue.proofs[chosen];
    Proof proof = list.takeLast().proof;
    --queue.count;
    --waitingCount;
    // Happens when every connection holds just one proof; the emptied one then leaves all three
    // records.
    if (list.isEmpty()) {
        queue.proofs.remove(chosen);
        queue.turns.removeOne(chosen);
        waitingAddress.remove(chosen);
    }
    return proof;
}

ProofThrottle::Admission ProofThrottle::admit(const Proof &proof, qint64 nowMs,
                                              QList<Proof> *displaced)
{
    const Connection connection(proof.socket, proof.web);
    const auto here = queues.find(proof.address);
    const bool othersWait = here != queues.end() && here->count > 0;
    // While others wait, a newcomer has to queue as well, or it would overtake them.
    if (!othersWait) {
        const auto last = lastCheck.constFind(proof.address);
        // Even a throttled proof is checked at once if the address has rested: after a check at
        // 10000 with an interval of 2000, one at 12000 passes and one at 11999 waits.
        const bool rested = last == lastCheck.cend() || nowMs - last.value() >= intervalMs;
        if (rested || !throttled(connection, proof.address, nowMs)) {
            lastCheck.insert(proof.address, nowMs);
            return Admission::CheckNow;
        }
    }
    // Guessing: a short queue, and nothing beyond it.
    AddressQueue &queue = queues[proof.address];
    const qsizetype mine = queue.proofs.value(connection).size();
    if (mine >= maxWaitingPerConnection) {
        if (queue.count == 0)
            queues.remove(proof.address);
        ++refused[connection];
        return Admission::Refused;
    }
    if (queue.count >= maxWaitingPerAddress) {
        // Only a connection with nothing waiting may push another's proof out.
        if (mine > 0) {
            ++refused[connection];
            return Admission::Refused;
        }
        const Proof out = displaceNewest(queue);
        ++refused[Connection(out.socket, out.web)];
        if (displaced)
            displaced->append(out);
    }
    // Fetched only now, because displaceNewest may remove a hash entry, which would invalidate an
    // earlier reference.
    QList<Waiting> &list = queue.proofs[connection];
    // The first waiting proof enters the connection in turns; later ones do not, so it stands
    // there once.
    if (list.isEmpty()) {
        queue.turns.append(connection);
        waitingAddress.insert(connection, proof.address);
    }
    list.append(Waiting{proof, ++arrivals});
    ++queue.count;
    ++waitingCount;
    return Admission::Waiting;
}

void ProofThrottle::recordFailure(qintptr socket, bool web, const QString &address, qint64 nowMs)
{
    QList<qint64> &bySocket = socketFailures[Connection(socket, web)];
    dropOld(bySocket, nowMs, windowMs);
    bySocket.append(nowMs);
    // The failure is kept under the address too, so it still counts after forget has dropped the
    // connection.
    QList<qint64> &byAddress = addressFailures[address];
    dropOld(byAddress, nowMs, windowMs);
    byAddress.append(nowMs);
}

qsizetype ProofThrottle::nextTurn(const AddressQueue &queue, qint64 nowMs)
{
    // A proof refused unchecked is a failed one to its client. Each check or refusal adds to a
    // guessing connection's count, so among equals this is still their turn order, while an
    // operator who just came (none failed) is next whatever the number of guessers beside him.
    qsizetype chosen = 0;
    qint64 fewest = -1;
    for (qsizetype i = 0; i < queue.turns.size(); ++i) {
        const Connection &connection = queue.turns.at(i);
        qint64 failed = refused.value(connection, 0);
        const auto it = socketFailures.find(connection);
        if (it != socketFailures.end()) {
            dropOld(it.value(), nowMs, windowMs);
            failed += it.value().size();
        }
        // The strict comparison keeps the earliest turn among equals: totals of 7, 6 and 6 choose
        // index 1. A fewest of -1 means none seen yet.
        if (fewest < 0 || failed < fewest) {
            chosen = i;
            fewest = failed;
            if (failed == 0)
                break;
        }
    }
    return chosen;
}

QList<ProofThrottle::Proof> ProofThrottle::takeDue(qint64 nowMs)
{
    QList<Proof> due;
    for (auto it = queues.begin(); it != queues.end();) {
        AddressQueue &queue = it.value();
        // An address without a recorded check counts as due at once.
        const qint64 last = lastCheck.value(it.key(), nowMs - intervalMs);
        if (nowMs - last >= intervalMs && queue.count > 0) {
            // The connection leaves turns here and must be put back below if it still has proofs.
            const Connection turn = queue.turns.takeAt(nextTurn(queue, nowMs));
            QList<Waiting> &list = queue.proofs[turn];
            due.append(list.takeFirst().proof);
            --queue.count;
            --waitingCount;
            if (list.isEmpty()) {
                queue.proofs.remove(turn);
                waitingAddress.remove(turn);
            } else {
                queue.turns.append(turn); // its next proof waits for the others' turns
            }
            // Starts the next interval, so an immediate second call returns nothing for this
            // address.
            lastCheck.insert(it.key(), nowMs);
        }
        // Emptied queues must go, since nextDue takes each queue it finds as having a proof
        // waiting.
        it = queue.count == 0 ? queues.erase(it) : std::next(it);
    }
    return due;
}

qint64 ProofThrottle::nextDue() const
{
    qint64 next = -1;
    for (auto it = queues.cbegin(); it != queues.cend(); ++it) {
        const auto last = lastCheck.constFind(it.key());
        // 0 stands for due already; the result may also lie in the past.
        const qint64 due = last == lastCheck.cend() ? 0 : last.value() + intervalMs;
        if (next < 0 || due < next)
            next = due;
    }
    return next;
}

void ProofThrottle::forget(qintptr socket, bool web)
{
    const Connection connection(socket, web);
    socketFailures.remove(connection);
    refused.remove(connection);
    const auto at = waitingAddress.constFind(connection);
    if (at == waitingAddress.cend())
        return;
    // Copied before the erase, which ends the life of the stored string.
    const QString address = at.value();
    waitingAddress.erase(at);
    const auto here = queues.find(address);
    if (here == queues.end())
        return;
    const int gone = int(here->proofs.take(connection).size());
    here->turns.removeOne(connection);
    here->count -= gone;
    waitingCount -= gone;
    if (here->count == 0)
        queues.erase(here);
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
        // admit treats a missing entry as rested, so dropping one whose interval has passed
        // changes no decision.
        const bool idle = nowMs - it.value() >= intervalMs && !queues.contains(it.key());
        it = idle ? lastCheck.erase(it) : std::next(it);
    }
}
