#pragma once

#include "server/service/logbudget.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The one way into a log for a line that a client's bytes or behaviour cause (a bad frame, a
// refused login, a connection, a flood): whatever the number of clients and addresses, such
// lines never push the log's earlier lines out of the log and its ".bak".
//
// Two budgets, both in the bytes the lines take in the log:
// - per address (an IPv6 address counts by its /64 network), a share of an eighth of the log
//   per minute, so that no address alone fills the log;
// - over all clients together, a bucket of an eighth of the log that fills again at half of the
//   log per hour, so that all clients together write at most five eighths of the log in any
//   hour: the last hour's lines always stay in the log or its ".bak", and so do the start-up
//   lines through at least the first hour of any flood.
// Lines beyond either are counted: once its minute has passed, an address with lines refused by
// its share gets one summary line (within the overall budget), and at most once a minute one
// overall line counts what the overall budget refused. Callable from any thread; the sink is
// called without the lock held.
class ClientLog
{
public:
    using Sink = std::function<void(const QString &line)>;
    using Clock = std::function<qint64()>;

    // sourceLabel names a source in the summaries, before its text ("IP: 10.0.0.5").
    ClientLog(qint64 logLimit, Sink sink, const QString &sourceLabel = QStringLiteral("IP: "));

    // The line as the client caused it; address is the client's address text (empty when the
    // cause cannot be told apart, as a TLS error of the socket layer).
    void write(const QString &address, const QString &line);
    void write(const QHostAddress &address, const QString &line)
    {
        write(address.toString(), line);
    }
    // Writes the summaries of the minute that has passed, if one has; write does the same.
    void flush();
    // Milliseconds of a steady clock; empty: the process's own.
    void setClock(Clock clock);

    // What a line takes in its log: its text, the time stamp and the line feed.
    static qint64 loggedBytes(const QString &line);
    // The budgets' key of an address: its text, an IPv6 address its /64 network.
    static QString sourceOf(const QString &address);

    const qint64 addressShare;   // bytes per address per minute
    const qint64 overallBurst;   // the overall bucket's size, bytes
    const qint64 overallPerHour; // the overall bucket's refill, bytes per hour
    const QString sourceLabel;

private:
    qint64 now() const;
    bool overallAdmit(const QString &source, qint64 bytes, qint64 nowMs);
    void refill(qint64 nowMs);
    void summariesDue(qint64 nowMs, QStringList *out);

    QMutex mutex;
    const Sink sink;
    Clock clock;
    LogBudget perAddress;
    // The overall bucket in byte-milliseconds per hour, so that a refill of one millisecond
    // is not lost to rounding.
    qint64 bucket = 0;
    qint64 refilledAt = -1;
    qint64 checkedAt = -1;    // when the addresses' minutes were last looked at
    qint64 overallSince = -1; // the first line refused by the overall budget, not yet told
    qint64 refusedOverall = 0;
    QHash<QString, qint64> refusedBySource;
};

namespace clientlog {

// The process's Critical.log and Info.log for lines that clients cause.
ClientLog &critical();
ClientLog &info();

inline void critical(const QString &address, const QString &line)
{
    critical().write(address, line);
}
inline void critical(const QHostAddress &address, const QString &line)
{
    critical().write(address, line);
}
inline void info(const QHostAddress &address, const QString &line)
{
    info().write(address, line);
}

} // namespace clientlog
