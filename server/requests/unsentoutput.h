#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QtGlobal>

#include <chrono>

#include <linux/sockios.h>
#include <sys/ioctl.h>

// What a listener's connections hold, shared by the client link and the web listener: each
// connection's unsent output against its own cap, and the unsent output and the waiting input
// of all of them against a budget each. A connection carries queued, toWrite, input, overflow,
// progressAt and peer.
//
// Past a budget the connection dropped is the one making least progress: the one whose client
// has acknowledged none of its output for longest, so a client that reads, however slowly, is
// never the one to go while another does not read. The listeners look every progressMs.
namespace unsentoutput {

struct Drop
{
    qintptr id = 0;
    QHostAddress peer;
    bool input = false; // past the input budget, not the output's
};
using Drops = QList<Drop>;

// Milliseconds of the steady clock.
inline qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes written to the socket that the system still holds (unsent or not acknowledged by the
// client); 0 when it cannot tell.
inline qint64 systemHolds(int fd)
{
    int unacked = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unacked) != 0)
        return 0;
    return unacked;
}

constexpr int progressMs = 100;

struct Totals
{
    qint64 unsent = 0;
    qint64 input = 0;      // of the connections not dropped
    qint64 gone = 0;       // of the dropped ones, until the receiver has taken it
    qint64 goneOutput = 0; // queued for dropped ones, until the listener has discarded it
};

struct Limits
{
    qint64 maxUnsent = 0;    // per connection
    qint64 outputBudget = 0; // over all; 0: none
    qint64 inputBudget = 0;  // over all; 0: none
    // Past the input budget a connection is dropped only when it holds this much: one that
    // asks no more than it is answered keeps a few small frames waiting, and a new one its
    // login.
    qint64 inputShare() const { return inputBudget / 256; }
};

template <typename Connection>
bool waiting(const Connection &c)
{
    return c.queued + c.toWrite > 0;
}

enum class Drain { Drained, Waiting, Gone };

// Whether the connection has at most threshold bytes unsent; when not, it is marked to be
// told (drainBelow) once it has. A connection carries socket and drainBelow too.
template <typename Connection>
Drain whenBelow(Connection &c, qint64 threshold)
{
    if (!c.socket || c.overflow)
        return Drain::Gone;
    if (c.queued + c.toWrite <= threshold)
        return Drain::Drained;
    c.drainBelow = c.drainBelow < 0 ? threshold : qMin(c.drainBelow, threshold);
    return Drain::Waiting;
}

template <typename Connection>
void account(Totals &totals, Connection &c, qint64 queued, qint64 toWrite)
{
    totals.unsent += queued + toWrite - c.queued - c.toWrite;
    c.queued = queued;
    c.toWrite = toWrite;
}

// The input the connection holds in the listener and on its way to the receiver; counted
// until the receiver has taken it, whether the connection is dropped meanwhile or not.
template <typename Connection>
void holdInput(Totals &totals, Connection &c, qint64 input)
{
    (c.overflow ? totals.gone : totals.input) += input - c.input;
    c.input = input;
}

// Looks at what the connection's client has acknowledged (written, the bytes the system took,
// less what it still holds): it makes progress while it acknowledges more than at the last
// look, or has acknowledged all the system was given (what is still queued waits for the
// listener, not for the client). The system taking output into a buffer that grows as it
// likes says less. A connection carries fd (-1: the system is not asked, what it took
// counts), written and takenSample.
template <typename Connection>
void sample(Connection &c, qint64 now)
{
    if (c.toWrite == 0 && c.written == c.takenSample) {
        c.progressAt = now;
        return;
    }
    const qint64 holds = systemHolds(c.fd);
    const qint64 taken = c.written - holds;
    if (taken > c.takenSample || (c.toWrite == 0 && holds == 0))
        c.progressAt = now;
    c.takenSample = taken;
}

template <typename Connections>
void sampleAll(Connections &connections)
{
    const qint64 now = steadyMs();
    for (auto c = connections.begin(); c != connections.end(); ++c) {
        if (!c->overflow)
            sample(*c, now);
    }
}

// The connection is to be dropped: its output goes with it at once; its input is counted
// until the receiver has it.
template <typename Connection>
void markGone(Totals &totals, Connection &c)
{
    c.overflow = true;
    totals.unsent -= c.queued + c.toWrite;
    totals.goneOutput += c.queued;
    c.toWrite = 0;
    totals.input -= c.input;
    totals.gone += c.input;
}

// A frame queued for the connection has reached the listener's thread (size bytes).
template <typename Connection>
void dequeued(Totals &totals, Connection &c, qint64 size)
{
    if (c.overflow) {
        c.queued -= size;
        totals.goneOutput -= size;
        return;
    }
    account(totals, c, c.queued - size, c.toWrite);
}

// Frames handed to the receiver by connections gone since, by connection: what each costs,
// in the order handed on. They hold their memory until the receiver has taken them.
using Orphans = QHash<qintptr, QList<qint64>>;

// The connection is gone: its output with it, its frames still with the receiver (costs).
template <typename Connection>
void forget(Totals &totals, Orphans &orphans, qintptr id, Connection &c, const QList<qint64> &costs)
{
    if (c.overflow) {
        totals.goneOutput -= c.queued;
        c.queued = 0;
    } else {
        account(totals, c, 0, 0);
    }
    (c.overflow ? totals.gone : totals.input) -= c.input;
    c.input = 0;
    if (costs.isEmpty())
        return;
    for (qint64 cost : costs)
        totals.gone += cost;
    orphans.insert(id, costs);
}

// The receiver has taken a frame of a connection gone since; false when it has none.
inline bool orphanTaken(Totals &totals, Orphans &orphans, qintptr id)
{
    const auto it = orphans.find(id);
    if (it == orphans.end())
        return false;
    totals.gone -= it->takeFirst();
    if (it->isEmpty())
        orphans.erase(it);
    return true;
}

// Marks for dropping the connection id when it is past its cap, then, while all together are
// past a budget, the one making least progress among those holding what is over (the others
// keep theirs). The last connection holding output is left to its own cap: no reply a single
// client may get is refused for its size. Each is looked at first, for progress not seen yet;
// of two as stalled, the one holding more goes. Past the input budget only a connection
// holding a share worth dropping goes.
template <typename Connections>
void checkCaps(Connections &connections, Totals &totals, const Limits &limits, qintptr id,
               Drops *drop)
{
    const auto mark = [&](auto &c, qintptr which, bool input) {
        markGone(totals, c);
        drop->append({which, c.peer, input});
    };
    const auto it = connections.find(id);
    if (it != connections.end() && !it->overflow && it->queued + it->toWrite > limits.maxUnsent)
        mark(*it, id, false);
    bool sampled = false;
    for (;;) {
        const bool overOutput =
            limits.outputBudget > 0 && totals.unsent + totals.goneOutput > limits.outputBudget;
        const bool overInput =
            limits.inputBudget > 0 && totals.input + totals.gone > limits.inputBudget;
        if (!overOutput && !overInput)
            return;
        if (!sampled) {
            sampleAll(connections);
            sampled = true;
        }
        const qint64 now = steadyMs();
        auto least = connections.end();
        qint64 leastStall = 0;
        qint64 leastHeld = -1;
        int holders = 0;
        for (auto c = connections.begin(); c != connections.end(); ++c) {
            if (c->overflow)
                continue;
            const qint64 unsent = c->queued + c->toWrite;
            const qint64 held = overOutput ? unsent : c->input;
            if (held <= 0 || (!overOutput && held < limits.inputShare()))
                continue;
            if (unsent > 0)
                ++holders;
            const qint64 stall = now - c->progressAt;
            if (least == connections.end() || stall > leastStall ||
                (stall == leastStall && held > leastHeld)) {
                least = c;
                leastStall = stall;
                leastHeld = held;
            }
        }
        if (least == connections.end())
            return;
        if (overOutput && !overInput && holders <= 1)
            return;
        mark(*least, least.key(), !overOutput);
    }
}

} // namespace unsentoutput
