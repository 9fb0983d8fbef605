#include "server/service/clientlog.h"

#include "server/service/messagehandler.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

constexpr qint64 hourMs = 3600 * 1000;

// %1 the source as named in the log's lines ("IP: 10.0.0.5").
const QString textAddressDropped =
    QStringLiteral("%1: не записано строк: %2 (больше %3 байт за минуту)");
const QString textAllDropped = QStringLiteral(
    "Все клиенты: не записано строк: %1 (источников: %2, больше всего — %3; больше %4 байт в "
    "час от всех клиентов вместе)");

// Tests of the whole program shorten the budgets' minute, so that they need not wait real
// minutes for the summaries; a site never sets it.
qint64 windowMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("MORV_LOG_WINDOW_MS", &ok);
    return ok && ms >= 1000 ? ms : LogBudget::defaultWindowMs;
}

} // namespace

ClientLog::ClientLog(qint64 logLimit, Sink sink, const QString &sourceLabel)
    : addressShare(logLimit / 8), overallBurst(logLimit / 8), overallPerHour(logLimit / 2),
      sourceLabel(sourceLabel), sink(std::move(sink)), perAddress(logLimit / 8, windowMs())
{
    bucket = overallBurst * hourMs;
}

qint64 ClientLog::loggedBytes(const QString &line)
{
    return line.toUtf8().size() + 22;
}

QString ClientLog::sourceOf(const QString &address)
{
    QHostAddress host(address);
    if (host.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    bool mapped = false;
    host.toIPv4Address(&mapped);
    if (mapped)
        return address;
    Q_IPV6ADDR bytes = host.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

void ClientLog::setClock(Clock c)
{
    QMutexLocker lock(&mutex);
    clock = std::move(c);
    // Times of another clock mean nothing on this one.
    perAddress.clear();
    bucket = overallBurst * hourMs;
    refilledAt = -1;
    checkedAt = -1;
    overallSince = -1;
    refusedOverall = 0;
    refusedBySource.clear();
}

qint64 ClientLog::now() const
{
    if (clock)
        return clock();
    static const QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

void ClientLog::refill(qint64 nowMs)
{
    if (refilledAt >= 0 && nowMs > refilledAt)
        bucket = qMin(overallBurst * hourMs, bucket + (nowMs - refilledAt) * overallPerHour);
    if (refilledAt < 0 || nowMs > refilledAt)
        refilledAt = nowMs;
}

bool ClientLog::overallAdmit(const QString &source, qint64 bytes, qint64 nowMs)
{
    refill(nowMs);
    if (bucket >= bytes * hourMs) {
        bucket -= bytes * hourMs;
        return true;
    }
    if (refusedOverall == 0)
        overallSince = nowMs;
    ++refusedOverall;
    ++refusedBySource[source];
    return false;
}

void ClientLog::summariesDue(qint64 nowMs, QStringList *out)
{
    // An address's minute is told once it has passed; looked at once a second at most, so
    // that a flood of lines does not go through every address for each of them.
    if (checkedAt >= 0 && nowMs >= checkedAt && nowMs - checkedAt < 1000)
        return;
    checkedAt = nowMs;
    for (const LogBudget::Dropped &d : perAddress.takeDropped(nowMs)) {
        const QString line =
            textAddressDropped.arg(sourceLabel + d.source).arg(d.lines).arg(addressShare);
        // Many addresses would write many summaries: they share the overall budget, and what
        // does not fit is told by the overall line.
        if (overallAdmit(d.source, loggedBytes(line), nowMs)) {
            out->append(line);
        } else {
            refusedOverall += d.lines - 1; // the summary itself was counted
            refusedBySource[d.source] += d.lines - 1;
        }
    }
    if (refusedOverall == 0 || nowMs - overallSince < perAddress.windowMs)
        return;
    QString top;
    qint64 most = -1;
    for (auto it = refusedBySource.cbegin(); it != refusedBySource.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            top = it.key();
        }
    }
    out->append(textAllDropped.arg(refusedOverall)
                    .arg(refusedBySource.size())
                    .arg(sourceLabel + top)
                    .arg(overallPerHour));
    refusedOverall = 0;
    refusedBySource.clear();
    overallSince = -1;
}

void ClientLog::write(const QString &address, const QString &line)
{
    const QString source = sourceOf(address);
    const qint64 bytes = loggedBytes(line);
    QStringList out;
    {
        QMutexLocker lock(&mutex);
        const qint64 t = now();
        summariesDue(t, &out);
        if (perAddress.admit(source, bytes, t) && overallAdmit(source, bytes, t))
            out.append(line);
    }
    for (const QString &l : std::as_const(out))
        sink(l);
}

void ClientLog::flush()
{
    QStringList out;
    {
        QMutexLocker lock(&mutex);
        summariesDue(now(), &out);
    }
    for (const QString &l : std::as_const(out))
        sink(l);
}

namespace clientlog {

ClientLog &critical()
{
    static ClientLog log(messageLogLimit,
                         [](const QString &line) { qCritical("%s", qUtf8Printable(line)); });
    return log;
}

ClientLog &info()
{
    static ClientLog log(messageLogLimit,
                         [](const QString &line) { qInfo("%s", qUtf8Printable(line)); });
    return log;
}

} // namespace clientlog
