// The JSON interface's reader on the message a web panel sends most, and the writers on a
// reply as large as a whole device table.
#include "server/requests/jsonwire.h"

#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

// Times parseJson on one short request and the assembly of two replies of 512 values, one with
// numbers and one with texts. The reply inputs are filled before the timed loops, so a pass pays
// for the writers and the joining, not for building the lists. Results go through DoNotOptimize,
// which keeps the otherwise unused work from being removed.
void parseShState(benchmark::State &state)
{
    const QString message = QStringLiteral(
        R"({"funct":"getShState","pku":1,"req":[257,258,259,260,261,262,263,264,265,266]})");
    qint64 elements = 0;
    for (auto _ : state) {
        const QVariantMap map = parseJson(message);
        elements += map.value(QStringLiteral("req")).toList().size();
        benchmark::DoNotOptimize(map);
    }
    // The message lists 257 to 266, so each pass must add 10: 1000 passes give 10000. A map
    // without "req" yields an empty list and adds 0, which shows up here.
    if (elements != qint64(state.iterations()) * 10)
        state.SkipWithError("the message was not read");
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(parseShState);

void replyWith512Values(benchmark::State &state)
{
    QList<quint16> req;
    QList<quint16> ret;
    for (int i = 0; i < 512; ++i) {
        req.append(quint16(256 + i));
        ret.append(quint16(i % 200));
    }
    const QString funct = QStringLiteral("getShState");
    qsizetype bytes = 0;
    for (auto _ : state) {
        // The multi-argument arg() replaces all four places in one pass, so a percent sign inside
        // a value is not taken for a placeholder.
        const QString reply =
            QStringLiteral("{%1,%2,%3,%4}")
                .arg(jsonString(QStringLiteral("funct"), funct),
                     jsonNumber(QStringLiteral("pku"), 1), jsonArray(QStringLiteral("req"), req),
                     jsonArray(QStringLiteral("ret"), ret));
        // Every pass builds the same reply, so the last size stands for all. It counts UTF-16
        // units, not bytes.
        bytes = reply.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["replies/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["reply chars"] = double(bytes);
}
BENCHMARK(replyWith512Values);

void replyWith512Texts(benchmark::State &state)
{
    QList<quint16> req;
    QStringList ret;
    for (int i = 0; i < 512; ++i) {
        req.append(quint16(256 + i));
        // JSON requires the quotation marks to be escaped, so the writer cannot just copy these
        // texts.
        ret.append(QStringLiteral("Зона %1 \"склад\"").arg(i));
    }
    for (auto _ : state) {
        const QString reply =
            QStringLiteral("{%1,%2,%3,%4}")
                .arg(jsonString(QStringLiteral("funct"), QStringLiteral("getShDescription")),
                     jsonNumber(QStringLiteral("pku"), 1), jsonArray(QStringLiteral("req"), req),
                     jsonArray(QStringLiteral("ret"), ret));
        benchmark::DoNotOptimize(reply);
    }
    state.counters["replies/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(replyWith512Texts);

} // namespace

BENCHMARK_MAIN();
