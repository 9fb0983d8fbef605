// The event table over a merged journal of 1,000,000 records from 64 consoles: opening it in a
// table scrolled to the last row up to the first painted frame, and one filter pass with
// progress over a date range and a kind mask that keep about a tenth of the records.
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivevents.h"
#include "client/link/zuvivstatic.h"
#include "client/models/bmevents.h"
#include "client/models/bmeventsproxy.h"

#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/service/morvconstants.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int consoleCount = 64;
constexpr int totalRecords = 1000000;
// Both divisions must come out even: 1,000,000 / 64 = 15,625 records, and 15,625 / 625 = 25
// blocks. With a remainder, records would be missing from the total or the last block would run
// past it.
constexpr int recordsPerConsole = totalRecords / consoleCount; // 15,625
constexpr int blockSize = 625;

// Record i of console c: event codes 1..200 (kind = code % 10), console dates one minute apart
// from 1 January 2024 in merged order.
QByteArray eventRecord(quint32 cdate, quint32 date, int i)
{
    // Numbers are little-endian: the console date in bytes 0 to 3, the second date in 4 to 7 and
    // the low 16 bits of i in 12 and 13, so i = 70,000 is stored as 4,464. Bytes not written stay
    // zero.
    QByteArray b(18, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(date, b.data() + 4);
    b[9] = char(1 + i % 200);
    b[10] = char(i % 127 + 1);
    b[11] = char(i % 63);
    qToLittleEndian<quint16>(quint16(i), b.data() + 12);
    return b;
}

// Minute 1,440 gives midnight of 2 January. The product is taken in 64 bits, so a large minute
// number cannot overflow an int.
quint32 minuteDate(int minute)
{
    return dateTimeToPacked(QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(qint64(minute) * 60));
}

// The merged journal holds raw pointers to the console journals. It is declared after them and so
// destroyed first.
struct Site
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<ZuvivEvents>> consoles;
    std::unique_ptr<ZuvivCEvents> merged;

    Site()
    {
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        // The filter benchmark selects by these groups: codes 2, 12, 22 and so on fall into group
        // 2.
        for (int code = 1; code <= 200; ++code)
            eventGroups.insert(quint8(code), quint8(code % 10));
        merged = std::make_unique<ZuvivCEvents>();
        // A delay of a whole day keeps a postponed merge from starting during the measurements;
        // the merge is requested once, by reorder() at the end.
        merged->setReorderDelay(24 * 3600 * 1000);
        for (int c = 0; c < consoleCount; ++c) {
            auto journal = std::make_unique<ZuvivEvents>();
            // Sixteen consoles per server: c = 0 gives 0x0101, c = 17 gives 0x0202 and c = 63
            // gives 0x0410.
            const quint16 key = quint16(0x0100 * (1 + c / 16) + 1 + c % 16);
            journal->openJournal(nullptr, false, key);
            consoles.push_back(std::move(journal));
        }
        // Interleaved: record k of every console, then record k + 1 ...
        for (int first = 0; first < recordsPerConsole; first += blockSize) {
            for (int c = 0; c < consoleCount; ++c) {
                QList<QByteArray> block;
                for (int k = first; k < first + blockSize; ++k) {
                    // The position in the merged order, from 0 to 999,999. Inside one console it
                    // grows by 64 per record, and the 64 records of one round share a minute: k =
                    // 1 covers orders 64 to 127, all at minute 1.
                    const int order = k * consoleCount + c;
                    block << eventRecord(quint32(1000 + order), minuteDate(order / 64), order);
                }
                consoles[size_t(c)]->blockReceived(first, block, first + blockSize);
            }
        }
        for (int c = 0; c < consoleCount; ++c)
            merged->addJournal(consoles[size_t(c)]->getNumPKU(), consoles[size_t(c)].get());
        merged->reorder();
    }
};

// Built on the first call, which both benchmarks make before starting a clock.
Site &site()
{
    static Site s;
    return s;
}

void BM_OpenScrolledToLastRow(benchmark::State &state)
{
    Site &s = site();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Creating the model is part of the measured opening. The view is declared after it and is
        // destroyed first.
        auto model = std::make_unique<bmEvents>(s.merged.get());
        QTableView view;
        view.resize(1200, 800);
        view.setModel(model.get());
        view.show();
        view.scrollToBottom();
        // Paints synchronously, so the frame is complete when the clock is read.
        view.viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["rows"] = double(model->rowCount());
    }
}

void BM_FilterWithProgress(benchmark::State &state)
{
    Site &s = site();
    bmEvents events(s.merged.get());
    const int rows = events.rowCount();
    int progressSignals = 0;
    int kept = 0;
    for (auto _ : state) {
        bmEventsProxy proxy;
        QObject::connect(&proxy, &bmEventsProxy::signalPercentDone, &proxy, [&](int) { ++progressSignals; });
        // Reset for each pass, so the reported counter belongs to the last pass and not to the
        // sum.
        progressSignals = 0;
        proxy.resetParameters();
        proxy.total = rows;
        proxy.showProgress = rows > 100000;
        // Half of the dates, two kinds of ten: about a tenth.
        proxy.useDates = true;
        proxy.dateFrom = minuteDate(0);
        // For 1,000,000 rows this is minute 7,812 of 15,625.
        proxy.dateTo = minuteDate(rows / 64 / 2);
        proxy.kinds = QBitArray(10);
        proxy.kinds.setBit(2);
        proxy.kinds.setBit(7);
        QElapsedTimer clock;
        clock.start();
        // The parameters are set before the source, so the pass runs once with the final filter.
        // rowCount() stays inside the clock, so filtering left until the first query is counted
        // too.
        proxy.setSourceModel(&events);
        kept = proxy.rowCount();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["rows"] = double(rows);
    state.counters["kept"] = double(kept);
    state.counters["progress_signals"] = double(progressSignals);
}

} // namespace

BENCHMARK(BM_OpenScrolledToLastRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FilterWithProgress)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char **argv)
{
    // Has to precede the application object, which picks the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
