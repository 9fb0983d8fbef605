/*
 * Keeps a byte count for each source and window, refusing and counting what goes over, and hands
 * out the refused counts once their windows have passed.
 */
#include "server/service/logbudget.h"

bool LogBudget::admit(const QString &source, qint64 bytes, qint64 nowMs)
{
    Window &w = windows[source];
    if (w.bytes == 0 && w.dropped == 0) {
        w.start = nowMs;
    } else if (nowMs - w.start >= windowMs) {
        if (w.dropped > 0)
            pending[source] += w.dropped;
        w = Window{nowMs, 0, 0};
    }
    // A refused line uses no bytes, so a shorter one may still pass: with 100 allowed and 60 used,
    // 50 is refused and then 40 is admitted.
    if (w.bytes + bytes > bytesPerWindow) {
        ++w.dropped;
        return false;
    }
    w.bytes += bytes;
    return true;
}

QList<LogBudget::Dropped> LogBudget::takeDropped(qint64 nowMs)
{
    for (auto it = windows.begin(); it != windows.end();) {
        if (nowMs - it->start < windowMs) {
            ++it;
            continue;
        }
        if (it->dropped > 0)
            pending[it.key()] += it->dropped;
        it = windows.erase(it);
    }
    QList<Dropped> out;
    out.reserve(pending.size());
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        out.append(Dropped{it.key(), it.value()});
    pending.clear();
    return out;
}
