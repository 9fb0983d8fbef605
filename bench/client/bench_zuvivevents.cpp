// 100,000 event records reaching the operator program's journal copy as the server sends them:
// blocks of 699 records, each written record by record, then one flush and the "eInfo.bin" write.
#include "client/link/zuvivevents.h"

#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

namespace {

// Records are built once by record() and grouped in memory, so the timed part covers only the
// calls to blockReceived(). Each pass gives a fresh ZuvivEvents its own temporary program folder,
// opens it and hands it an identity before the first block. The blocks then follow in index order,
// and the count is checked with the clock stopped.
constexpr int totalRecords = 100000;
constexpr int recordsPerBlock = 699;

QByteArray record(int i)
{
    QByteArray b(18, '\0');
    qToLittleEndian<quint32>(quint32(i), b.data());
    qToLittleEndian<quint32>(quint32(i) * 3, b.data() + 4);
    b[8] = char(i & 0x18);
    b[9] = char(1 + i % 200);
    b[10] = char(i % 127);
    b[11] = char(i % 63);
    // The cast keeps the low 16 bits, so record 65536 carries 0 here again, while the 32-bit field
    // at offset 0 stays unique.
    qToLittleEndian<quint16>(quint16(i), b.data() + 12);
    qToLittleEndian<quint16>(quint16(i >> 3), b.data() + 14);
    qToLittleEndian<quint16>(quint16(i % 500), b.data() + 16);
    return b;
}

void BM_SynchroniseHundredThousandEvents(benchmark::State &state)
{
    QList<QList<QByteArray>> blocks;
    for (int first = 0; first < totalRecords; first += recordsPerBlock) {
        QList<QByteArray> block;
        // 143 full blocks cover 99,957 records, so qMin cuts the last block to 43.
        for (int i = first; i < qMin(first + recordsPerBlock, totalRecords); ++i)
            block << record(i);
        blocks << block;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        setProgramFolder(dir.path());
        {
            ZuvivEvents journal;
            journal.openJournal(nullptr, false, 0x0105);
            journal.identityReceived(journal.getTimeStamp(), 0);
            state.ResumeTiming();
            qint32 first = 0;
            for (const QList<QByteArray> &block : blocks) {
                // The third argument is the index just past the block: 0 and 699 for the first
                // call, 99,957 and 100,000 for the last.
                journal.blockReceived(first, block, first + qint32(block.size()));
                first += qint32(block.size());
            }
            state.PauseTiming();
            if (journal.getCount() != quint32(totalRecords))
                state.SkipWithError("records missing");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * totalRecords);
}
BENCHMARK(BM_SynchroniseHundredThousandEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
