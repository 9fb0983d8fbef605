// A client reading an 8 MB plan picture at 200 KB/s beside 260 logged-in clients that ask for a
// 20 KB photo 200 times each and never read, at the listener's own budgets: whether the reader
// gets its whole file and stays, how many of the others go, and the peak growth of the resident
// size (the clients' threads share the process). The flow test runs it at a smaller size.
//
//   bench_readerbeside [BYTES [ATTACKERS [RATE]]]   (default 8000000 260 200000)

#include "tests/support/readerbeside.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    readerbeside::Scenario s;
    s.size = argc > 1 ? qMax(1, atoi(argv[1])) : 8000000;
    s.attackers = argc > 2 ? qMax(1, atoi(argv[2])) : 260;
    s.rate = argc > 3 ? qMax(1, atoi(argv[3])) : 200000;
    hubrig::Rig rig;
    QByteArray picture;
    if (!readerbeside::start(rig, s, &picture)) {
        std::fprintf(stderr, "the rig did not start\n");
        return 1;
    }
    const readerbeside::Outcome o = readerbeside::run(rig, s);
    std::printf("reader of %d bytes at %d bytes/s beside %d of %d attackers (%lld KiB unsent "
                "before it came): %lld bytes in %lld ms, %s, %s; peak resident growth %lld KiB\n",
                s.size, s.rate, o.loggedIn, s.attackers, o.heldBefore / 1024, o.gotBytes,
                o.readerMs, o.got == picture ? "byte-equal" : "differs",
                o.readerDropped ? "dropped" : "stayed", o.peakGrowth / 1024);
    return o.readerDropped || o.got != picture ? 1 : 0;
}
