#pragma once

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
// Past a budget the connection dropped is the one making least progress: the one whose output
// has waited longest with none of it taken by the system (its client acknowledging none), so
// a client that reads, however slowly, is never the one to go while another does not read.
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

struct Totals
{
    qint64 unsent = 0;
    qint64 input = 0;
};

struct Limits
{
    qint64 maxUnsent = 0;    // per connection
    qint64 outputBudget = 0; // over all; 0: none
    qint64 inputBudget = 0;  // over all; 0: none
};

template <typename Connection>
bool waiting(const Connection &c)
{
    return c.queued + c.toWrite > 0;
}

template <typename Connection>
void account(Totals &totals, Connection &c, qint64 queued, qint64 toWrite)
{
    // Output that starts waiting starts its wait now.
    if (!waiting(c) && queued + toWrite > 0)
        c.progressAt = steadyMs();
    totals.unsent += queued + toWrite - c.queued - c.toWrite;
    c.queued = queued;
    c.toWrite = toWrite;
}

// The input the connection holds in the listener and on its way to the receiver.
template <typename Connection>
void holdInput(Totals &totals, Connection &c, qint64 input)
{
    if (c.overflow)
        return;
    totals.input += input - c.input;
    c.input = input;
}

// The system took some of the connection's output, or its client acknowledged some.
template <typename Connection>
void progressed(Connection &c)
{
    c.progressAt = steadyMs();
}

template <typename Connection>
void forget(Totals &totals, Connection &c)
{
    account(totals, c, 0, 0);
    totals.input -= c.input;
    c.input = 0;
}

// Marks for dropping the connection id when it is past its cap, then, while all together are
// past a budget, the one making least progress among those holding what is over (the others
// keep theirs). The last connection holding output is left to its own cap: no reply a single
// client may get is refused for its size. sample(connection) is asked first of each candidate
// to learn of progress the listener has not seen yet. When no candidate has output waiting,
// the input budget takes the one holding most.
template <typename Connections, typename Sample>
void checkCaps(Connections &connections, Totals &totals, const Limits &limits, qintptr id,
               Drops *drop, Sample sample)
{
    const auto mark = [&](auto &c, qintptr which, bool input) {
        c.overflow = true;
        forget(totals, c);
        drop->append({which, c.peer, input});
    };
    const auto it = connections.find(id);
    if (it != connections.end() && !it->overflow && it->queued + it->toWrite > limits.maxUnsent)
        mark(*it, id, false);
    bool sampled = false;
    for (;;) {
        const bool overOutput = limits.outputBudget > 0 && totals.unsent > limits.outputBudget;
        const bool overInput = limits.inputBudget > 0 && totals.input > limits.inputBudget;
        if (!overOutput && !overInput)
            return;
        if (!sampled) {
            for (auto c = connections.begin(); c != connections.end(); ++c) {
                if (!c->overflow && waiting(*c))
                    sample(*c);
            }
            sampled = true;
        }
        const qint64 now = steadyMs();
        auto least = connections.end();
        qint64 leastStall = -1;
        qint64 leastHeld = -1;
        int holders = 0;
        for (auto c = connections.begin(); c != connections.end(); ++c) {
            if (c->overflow)
                continue;
            const qint64 unsent = c->queued + c->toWrite;
            const qint64 held = overOutput ? unsent : c->input;
            if (held <= 0)
                continue;
            if (unsent > 0)
                ++holders;
            const qint64 stall = unsent > 0 ? now - c->progressAt : -1;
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
