// The budgets of the lines that clients cause: per address and over all clients together,
// with their summaries, on a clock the test moves.

#include "server/service/clientlog.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

constexpr qint64 minute = 60 * 1000;
constexpr qint64 logLimit = 1048576;

struct Sink
{
    QStringList lines;
    qint64 bytes = 0;
    ClientLog::Sink sink()
    {
        return [this](const QString &line) {
            lines.append(line);
            bytes += ClientLog::loggedBytes(line);
        };
    }
};

QString lineOf(int i, int length)
{
    return QStringLiteral("[08] АРМ не идентифицирован IP: x, ID: %1 %2")
        .arg(i)
        .arg(QString(length, QLatin1Char('a')));
}

qint64 summed(const QStringList &lines, const QRegularExpression &re)
{
    qint64 sum = 0;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = re.match(l);
        if (m.hasMatch())
            sum += m.captured(1).toLongLong();
    }
    return sum;
}

const QRegularExpression addressSummary(
    QStringLiteral("^IP: [^ ]+: не записано строк: (\\d+) \\(больше 131072 байт за минуту\\)$"));
const QRegularExpression overallSummary(
    QStringLiteral("^Все клиенты: не записано строк: (\\d+) \\(источников: (\\d+), больше всего — "
                   "IP: ([^ ;]+); больше 524288 байт в час от всех клиентов вместе\\)$"));

} // namespace

class TestClientLog : public QObject
{
    Q_OBJECT

private slots:
    void everyLineIsWrittenOrCounted_data();
    void everyLineIsWrittenOrCounted();
    void anIPv6NetworkCountsAsOneAddress();
    void theBucketFillsAgainWithinItsHourlyRate();
};

void TestClientLog::everyLineIsWrittenOrCounted_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("linesPerAddress");
    QTest::addColumn<int>("length");
    // Bytes the lines themselves may take over the ten seconds: the bucket and its refill.
    QTest::addColumn<qint64>("maxWritten");
    const qint64 tenSeconds = logLimit / 8 + logLimit / 2 * 10 / 3600;

    // One address: its share of the minute.
    QTest::newRow("1 address, 150,000 short lines") << 1 << 150000 << 10 << logLimit / 8;
    // Each within its share, together past the overall bucket.
    QTest::newRow("19 addresses, long lines") << 19 << 2000 << 300 << tenSeconds;
    // So many that their summaries alone would be a flood.
    QTest::newRow("20,000 addresses, 30 lines each") << 20000 << 30 << 40 << tenSeconds;
    // A legitimate site: 100 workstations connecting, logging in and leaving.
    QTest::newRow("100 workstations, 3 lines each") << 100 << 3 << 40 << qint64(0);
}

void TestClientLog::everyLineIsWrittenOrCounted()
{
    QFETCH(int, addresses);
    QFETCH(int, linesPerAddress);
    QFETCH(int, length);
    QFETCH(qint64, maxWritten);

    qint64 now = 0;
    Sink out;
    ClientLog log(logLimit, out.sink());
    log.setClock([&now] { return now; });
    qint64 total = 0;
    for (int i = 0; i < linesPerAddress; ++i) {
        for (int a = 0; a < addresses; ++a) {
            log.write(QStringLiteral("10.%1.%2.%3").arg(a >> 16).arg((a >> 8) & 255).arg(a & 255),
                      lineOf(i, length));
            ++total;
        }
        now += 10 * 1000 / linesPerAddress; // all within the first ten seconds
    }
    const qsizetype written = out.lines.size();
    if (maxWritten == 0) {
        QCOMPARE(written, total); // nothing of a legitimate site is lost
    } else {
        QVERIFY2(out.bytes <= maxWritten, qPrintable(QString::number(out.bytes)));
        QVERIFY(written > 0);
    }
    // The minute passes: the summaries come, within the overall budget, and count every line
    // that was not written.
    now += minute;
    log.flush();
    const QStringList summaries = out.lines.mid(written);
    const qint64 counted = summed(summaries, addressSummary) + summed(summaries, overallSummary);
    QCOMPARE(qint64(written) + counted, total);
    const qsizetype overall =
        std::count_if(summaries.cbegin(), summaries.cend(),
                      [](const QString &l) { return overallSummary.match(l).hasMatch(); });
    QVERIFY(overall <= 1);
    QVERIFY(summaries.size() <= 1 + addresses);
    // Over the whole minute (the flood and its summaries) the log grew by at most its burst
    // and a minute's refill, plus the one overall line.
    QVERIFY2(out.bytes <= logLimit / 8 + logLimit / 2 * 80 / 3600 + 300,
             qPrintable(QString::number(out.bytes)));
    qInfo("%lld lines from %d addresses: %lld written (%lld bytes), %lld summary lines", total,
          addresses, qint64(written), out.bytes, qint64(summaries.size()));
    if (maxWritten > 0 && addresses > 1) {
        QCOMPARE(overall, 1);
        QVERIFY(overallSummary.match(summaries.constLast()).captured(2).toInt() > 0);
    }
    // Nothing more to tell in the next minute.
    now += minute;
    const qsizetype before = out.lines.size();
    log.flush();
    QCOMPARE(out.lines.size(), before);
}

void TestClientLog::anIPv6NetworkCountsAsOneAddress()
{
    qint64 now = 0;
    Sink out;
    ClientLog log(logLimit, out.sink());
    log.setClock([&now] { return now; });
    // One /64, a new address for every line.
    for (int i = 0; i < 20000; ++i)
        log.write(QStringLiteral("2001:db8:0:1::%1").arg(i, 0, 16), lineOf(i, 40));
    QVERIFY(out.bytes <= logLimit / 8);
    now += minute;
    log.flush();
    QVERIFY2(out.lines.last().startsWith(QStringLiteral("IP: 2001:db8:0:1::/64: не записано")),
             qPrintable(out.lines.last()));
    QCOMPARE(ClientLog::sourceOf(QStringLiteral("::ffff:10.0.0.1")),
             QStringLiteral("::ffff:10.0.0.1"));
    QCOMPARE(ClientLog::sourceOf(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
}

void TestClientLog::theBucketFillsAgainWithinItsHourlyRate()
{
    qint64 now = 0;
    Sink out;
    ClientLog log(logLimit, out.sink());
    log.setClock([&now] { return now; });
    // A new address every second for five hours, each at its share's limit in its minute:
    // the log takes at most the burst and half of the log per hour.
    int a = 0;
    for (now = 0; now < 5 * 3600 * 1000; now += 1000) {
        const QString address = QStringLiteral("10.1.%1.%2").arg((a >> 8) & 255).arg(a & 255);
        ++a;
        for (int i = 0; i < 40; ++i)
            log.write(address, lineOf(i, 3000));
    }
    const qint64 bound = logLimit / 8 + 5 * logLimit / 2 + 5 * 60 * 300;
    QVERIFY2(out.bytes <= bound, qPrintable(QString::number(out.bytes)));
    // and takes close to it: the refill is not lost to rounding.
    QVERIFY2(out.bytes >= 5 * logLimit / 2, qPrintable(QString::number(out.bytes)));
}

QTEST_GUILESS_MAIN(TestClientLog)
#include "tst_clientlog.moc"
