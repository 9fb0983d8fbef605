// Receiver throughput on the worst answers a console sends: 255-byte data parts made only of
// 0xFE and 0xFF, so that every byte is stuffed, fed as a serial line (1 byte per read) and as a
// network link (64 bytes per read) deliver them.
#include "server/polling/orionproframe.h"

#include <QList>

#include <benchmark/benchmark.h>

namespace {

QByteArray stuffedAnswer()
{
    QByteArray data(255, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 2 ? 0xFE : 0xFF);
    return frameEscape(QByteArray("\x01\x05\x04", 3), data);
}

void readAnswer(benchmark::State &state)
{
    const QByteArray line = stuffedAnswer();
    const qsizetype chunk = state.range(0);
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < line.size(); i += chunk)
        chunks.append(line.mid(i, chunk));

    qint64 frames = 0;
    OrionProReceiver rx([&frames] { ++frames; });
    for (auto _ : state) {
        rx.clear(); // as every request does
        for (const QByteArray &c : std::as_const(chunks))
            rx.feed(c);
    }
    if (frames != qint64(state.iterations()))
        state.SkipWithError("a frame was not found");
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["line bytes"] = double(line.size());
    state.SetBytesProcessed(qint64(state.iterations()) * line.size());
}

} // namespace

BENCHMARK(readAnswer)->Arg(1)->Arg(64);

BENCHMARK_MAIN();
