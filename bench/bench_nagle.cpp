// Round trips of request 27 on a fixed schedule while the hub pushes device states to the
// same client, with the accepted socket as the listener leaves it (TCP_NODELAY) and with the
// option taken away from outside, as the listener had it before. Prints the percentiles.
//
//   bench_nagle [REQUESTS] [SCHEDULE_MS] [PUSH_MS]   (default 1000, 20, 5)

#include "tests/support/hubrig.h"
#include "tests/support/pushlatency.h"
#include "tests/support/socketoptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? qMax(10, atoi(argv[1])) : 1000;
    const int scheduleMs = argc > 2 ? qMax(1, atoi(argv[2])) : 20;
    const int pushMs = argc > 3 ? qMax(1, atoi(argv[3])) : 5;

    hubrig::Rig rig;
    if (!pushlatency::startOneZone(rig)) {
        std::fprintf(stderr, "the rig did not start\n");
        return 1;
    }
    for (int on : {1, 0}) {
        auto client = rig.client(QStringLiteral("arm-1"), QStringLiteral("secret"));
        if (!client) {
            std::fprintf(stderr, "no client\n");
            return 1;
        }
        socketoptions::setNoDelay(rig.port(), socketoptions::Side::Local, on);
        const QList<int> options = socketoptions::noDelayOf(rig.port(), socketoptions::Side::Local);
        const pushlatency::Figures f =
            pushlatency::measure(rig.hub, *client, requests, scheduleMs, pushMs);
        std::printf("TCP_NODELAY %s: request 27 every %d ms, a push every %d ms: %d requests%s, "
                    "%d pushes, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    options.contains(0) ? "off" : "on", scheduleMs, pushMs, f.requests,
                    f.ok ? "" : " (one unanswered)", f.pushes, f.p50, f.p99, f.max);
        client->close();
        pollerrig::runFor(200);
    }
    return 0;
}
