#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QtGlobal>

// The unsent output of a listener's connections: each connection's own cap, and a budget over
// all of them, shared by the client link and the web listener. A connection carries queued,
// toWrite, overflow and peer.
namespace unsentoutput {

using Drops = QList<QPair<qintptr, QHostAddress>>;

template <typename Connection>
void account(qint64 &total, Connection &c, qint64 queued, qint64 toWrite)
{
    total += queued + toWrite - c.queued - c.toWrite;
    c.queued = queued;
    c.toWrite = toWrite;
}

// Marks for dropping the connection id when it is past its cap, then, while all together are
// past the budget (0: none), the ones holding most: the others keep their replies.
template <typename Connections>
void checkCaps(Connections &connections, qint64 &total, qint64 maxUnsent, qint64 budget,
               qintptr id, Drops *drop)
{
    const auto mark = [&](auto &c, qintptr which) {
        c.overflow = true;
        account(total, c, 0, 0);
        drop->append({which, c.peer});
    };
    const auto it = connections.find(id);
    if (it != connections.end() && !it->overflow && it->queued + it->toWrite > maxUnsent)
        mark(*it, id);
    while (budget > 0 && total > budget) {
        auto most = connections.end();
        for (auto c = connections.begin(); c != connections.end(); ++c) {
            if (!c->overflow && (most == connections.end() ||
                                 c->queued + c->toWrite > most->queued + most->toWrite))
                most = c;
        }
        if (most == connections.end())
            break;
        mark(*most, most.key());
    }
}

} // namespace unsentoutput
