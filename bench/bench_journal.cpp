// Journal record store against SQLite on the same disk, in one run:
//   append 100,000 events with the disk sync (the server's form) and without it (the operator
//   program's cached copy), and read them back one by one as packed records;
//   SQLite: one row per transaction in WAL mode, synchronous=FULL for the synced append and
//   OFF for the other, and a select of the same rows (one by rowid, and one scan).
// Then the transfer's reads: a block of 699 records read at once (readBlocks) against SQLite's
// select of the same 699 rows by a rowid range, and a scan of 1,000,000 records in such blocks
// against SQLite's select of all of them.
// The ratios (store time / SQLite time) are printed after the benchmark table.
// The durable appends (the store's synced form, the same appends with one fdatasync per record
// file as the store once made them, and SQLite with synchronous=FULL) take syncedCount records
// each, as durable events per second, since a slow disk would take hours for 100,000; then
// eight journals appended at once by eight threads, against eight SQLite databases.
//
//   bench_journal [--synced=N] [benchmark options]
#include "server/journal/zuvivevent.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Size of the unsynced appends and of the one-by-one and whole-table reads. Both sides of a ratio
// use the same count, so their wall times can be divided directly.
constexpr int recordCount = 100000;
// Not a multiple of blockRecords: 1430 full blocks cover 999,570 records and 430 remain, which is
// why journalScan shortens its last block.
constexpr int scanCount = 1000000;
constexpr int blockRecords = 699; // one transfer block of events
// Not constexpr because main may replace it from the command line. That has to happen before the
// benchmarks run, as they read it for their loop counts and main reads it again for the rates.
int syncedCount = 3000;

int appendCount(bool synced)
{
    return synced ? syncedCount : recordCount;
}

// The key strings are the only link between a benchmark and the summary main prints: a key spelled
// differently on the two sides drops its line without an error. Each iteration assigns anew, so
// the value of the last one stays. The worker threads of parallelAppend do not touch the map, so
// it needs no lock.
std::map<std::string, double> seconds; // wall time of each measurement

// The record depends on i alone, so the store and SQLite get identical rows without keeping them
// in memory. For i = 130 it gives date 0x60000082, flags 2, event 25, device 4, unit 11, other1
// 130 and other2 10.
JournalRecord sample(int i)
{
    JournalRecord r;
    r.date = 0x60000000u + quint32(i);
    r.flags = quint8(i & 0x03);
    r.event = quint8(24 + (i % 3));
    r.device = quint8(1 + i % 127);
    r.unit = quint8(1 + i % 20);
    r.other1 = quint16(i % 9000);
    r.other2 = quint16(i % 40);
    return r;
}

// A folder on the build's disk, not a memory file system, so the syncs reach the device.
std::unique_ptr<QTemporaryDir> benchFolder()
{
    // The folder is deleted with the returned object, so the caller must hold it for as long as
    // its journal or database is open. Callers declare it before the journal, which makes the
    // journal go first on destruction.
    auto dir = std::make_unique<QTemporaryDir>(QDir::currentPath() + "/bench_journal-XXXXXX");
    // openJournal is given no path, so the program folder is set here and callers open their
    // journal only after this call.
    setProgramFolder(dir->path());
    return dir;
}

// Accepts the three codes that mean success for the calls made here: OK from open, exec and
// prepare, ROW or DONE from a step. Anything else ends the program, so a failed statement cannot
// end up as a fast time in the table.
void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

sqlite3 *openDatabase(const QString &file, bool synced)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open(file.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
    // In WAL mode FULL syncs the log at each commit, and OFF leaves the writing to the operating
    // system. The setting belongs to the connection, not to the file, so it is made at each open.
    check(sqlite3_exec(db, synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", nullptr,
                       nullptr, nullptr),
          db, "synchronous");
    // An INTEGER PRIMARY KEY is the rowid itself. The inserts leave it out, so a new table numbers
    // its rows 1, 2, 3 and sample(i) gets id i + 1; the selects by id and by range rely on that.
    check(sqlite3_exec(db,
                       "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, cdate INTEGER, "
                       "date INTEGER, flags INTEGER, event INTEGER, device INTEGER, unit INTEGER, "
                       "other1 INTEGER, other2 INTEGER)",
                       nullptr, nullptr, nullptr),
          db, "create");
    return db;
}

// One row per transaction (autocommit), as the store adds one event per call.
void sqliteAppend(sqlite3 *db, int count)
{
    sqlite3_stmt *insert = nullptr;
    // Prepared once and reused for all rows, so parsing the SQL is not part of the cost per row.
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO events(cdate, date, flags, event, device, unit, other1, "
                             "other2) VALUES(?,?,?,?,?,?,?,?)",
                             -1, &insert, nullptr),
          db, "prepare");
    for (int i = 0; i < count; ++i) {
        const JournalRecord r = sample(i);
        // The same value as r.date, and the one perFileAppend writes to its fCDate file, so the
        // rows match there too.
        sqlite3_bind_int64(insert, 1, 0x60000000 + i);
        sqlite3_bind_int64(insert, 2, r.date);
        sqlite3_bind_int(insert, 3, r.flags);
        sqlite3_bind_int(insert, 4, r.event);
        sqlite3_bind_int(insert, 5, r.device);
        sqlite3_bind_int(insert, 6, r.unit);
        sqlite3_bind_int(insert, 7, r.other1);
        sqlite3_bind_int(insert, 8, r.other2);
        // With no transaction open, this step also commits, so the sync of a FULL database is paid
        // here. When the caller has issued BEGIN, as the read benchmarks do for their setup, the
        // rows share that transaction instead.
        check(sqlite3_step(insert), db, "insert");
        // SQLite refuses to bind values to a statement that was stepped and not reset, so without
        // this the next row's values would not get in.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

void journalAppend(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = benchFolder();
        auto journal = std::make_unique<ZuvivEvent>();
        journal->setSyncOnAdd(synced);
        journal->openJournal(nullptr, false, 5);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < appendCount(synced); ++i)
            journal->addEvent(sample(i));
        // Read before the journal and its folder are destroyed at the end of the iteration, so
        // this figure holds the appends alone, while the benchmark's own timer also runs through
        // that destruction.
        seconds[synced ? "store append synced" : "store append unsynced"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(journal->getCount());
    }
    state.SetItemsProcessed(state.iterations() * appendCount(synced));
}

// The same durable appends as the store once made them: each record file written and
// fdatasync'ed in turn, the event file last (eight syncs per record).
void perFileAppend(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = benchFolder();
        auto journal = std::make_unique<ZuvivEvent>();
        // addEvent is not used below, so the syncs come only from the explicit sync calls after
        // each write.
        journal->setSyncOnAdd(false);
        journal->openJournal(nullptr, false, 5);
        ZuvivEvent &j = *journal;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < syncedCount; ++i) {
            const JournalRecord r = sample(i);
            // The event file's count serves as the number of complete records: it is written last,
            // so it passes n only when the other seven files hold record n. The same n goes to all
            // eight files to keep their fields in step.
            const qint32 n = j.fEvent.count();
            j.fCDate.writeRecord(n, 0x60000000u + quint32(i));
            j.fCDate.sync();
            j.fDate.writeRecord(n, r.date);
            j.fDate.sync();
            j.fFlags.writeRecord(n, r.flags);
            j.fFlags.sync();
            j.fDevice.writeRecord(n, r.device);
            j.fDevice.sync();
            j.fUnit.writeRecord(n, r.unit);
            j.fUnit.sync();
            j.fOther1.writeRecord(n, r.other1);
            j.fOther1.sync();
            j.fOther2.writeRecord(n, r.other2);
            j.fOther2.sync();
            j.fEvent.writeRecord(n, r.event);
            j.fEvent.sync();
        }
        seconds["per-file append synced"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(j.getCount());
    }
    state.SetItemsProcessed(state.iterations() * syncedCount);
}

// Eight journals (eight consoles on eight pollers) appended at once, each by a thread of its
// own, syncedCount records in all; SQLite the same with eight databases.
constexpr int parallelJournals = 8;

void parallelAppend(benchmark::State &state)
{
    const bool sqlite = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = benchFolder();
        std::vector<std::unique_ptr<ZuvivEvent>> journals;
        std::vector<sqlite3 *> dbs;
        // Each thread gets a store of its own: databases events0.db to events7.db, or journals
        // opened with 10 to 17. setSyncOnAdd is not called here, so the journals run with the
        // class's own setting.
        for (int j = 0; j < parallelJournals; ++j) {
            if (sqlite) {
                dbs.push_back(openDatabase(dir->path() + QStringLiteral("/events%1.db").arg(j), true));
            } else {
                journals.push_back(std::make_unique<ZuvivEvent>());
                journals.back()->openJournal(nullptr, false, quint16(10 + j));
            }
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int j = 0; j < parallelJournals; ++j) {
            // j is copied because the loop goes on changing it while the thread runs. The rest is
            // taken by reference, which holds only because all threads are joined before those
            // locals go away.
            threads.emplace_back([&, j] {
                // Rounded down: 3000 gives 375 for each thread, and 3001 gives 375 as well.
                // SetItemsProcessed below multiplies this rounded share back, so it counts what
                // was really appended.
                const int count = syncedCount / parallelJournals;
                if (sqlite) {
                    sqliteAppend(dbs[size_t(j)], count);
                } else {
                    for (int i = 0; i < count; ++i)
                        journals[size_t(j)]->addEvent(sample(i));
                }
            });
        }
        // Joined before the clock is read, so the time runs until the slowest thread is done, and
        // before the databases are closed under the threads.
        for (std::thread &t : threads)
            t.join();
        seconds[sqlite ? "sqlite append 8 at once" : "store append 8 at once"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (sqlite3 *db : dbs)
            sqlite3_close(db);
        // Closes the journals while the timer is paused and before the folder is removed at the
        // end of the iteration.
        journals.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (syncedCount / parallelJournals) *
                            parallelJournals);
}

void sqliteAppendBench(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = benchFolder();
        sqlite3 *db = openDatabase(dir->path() + "/events.db", synced);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        sqliteAppend(db, appendCount(synced));
        seconds[synced ? "sqlite append synced" : "sqlite append unsynced"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Closing the last connection to a WAL database also moves the log into the main file, so
        // it is kept out of both timings.
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * appendCount(synced));
}

void journalReadBlock(benchmark::State &state)
{
    auto dir = benchFolder();
    ZuvivEvent journal;
    journal.setSyncOnAdd(false);
    journal.openJournal(nullptr, false, 5);
    for (int i = 0; i < recordCount; ++i)
        journal.addEvent(sample(i));
    // Runs after the last append and before the first timed read, so its cost stays out of the
    // measurement.
    journal.flush();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qint64 sum = 0;
        // A packed record is 16 bytes with the event code at byte 10, as journalScan also reads
        // it. Summing one byte of each record keeps the result of every read in use.
        for (int i = 0; i < recordCount; ++i)
            sum += journal.readBlock(i).at(10);
        benchmark::DoNotOptimize(sum);
        seconds["store readBlock"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void sqliteSelect(benchmark::State &state)
{
    const bool byRow = state.range(0) != 0;
    auto dir = benchFolder();
    sqlite3 *db = openDatabase(dir->path() + "/events.db", false);
    // One transaction around the whole fill, as this is setup: 100,000 separate commits would only
    // lengthen the run.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqliteAppend(db, recordCount);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_stmt *select = nullptr;
    check(sqlite3_prepare_v2(db,
                             byRow ? "SELECT cdate, date, flags, event, device, unit, other1, "
                                     "other2 FROM events WHERE id = ?"
                                   : "SELECT cdate, date, flags, event, device, unit, other1, "
                                     "other2 FROM events ORDER BY id",
                             -1, &select, nullptr),
          db, "prepare");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qint64 sum = 0;
        if (byRow) {
            // Rowids start at 1 while journal records start at 0, hence the shifted bounds for the
            // same number of rows.
            for (int i = 1; i <= recordCount; ++i) {
                sqlite3_bind_int(select, 1, i);
                check(sqlite3_step(select), db, "select");
                sum += sqlite3_column_int(select, 4);
                sqlite3_reset(select);
            }
        } else {
            while (sqlite3_step(select) == SQLITE_ROW)
                sum += sqlite3_column_int(select, 4);
            // Puts the statement back before the first row, so the next iteration scans the whole
            // table again.
            sqlite3_reset(select);
        }
        benchmark::DoNotOptimize(sum);
        seconds[byRow ? "sqlite select by id" : "sqlite select scan"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// A journal of count records and an SQLite table of the same rows, built once for the reads.
struct ReadFixture
{
    // Declared first so that it is destroyed last: the destructor closes the database, then the
    // journal goes, and only then is the folder deleted.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivEvent> journal;
    sqlite3 *db = nullptr;

    explicit ReadFixture(int count)
    {
        dir = benchFolder();
        journal = std::make_unique<ZuvivEvent>();
        journal->setSyncOnAdd(false);
        journal->openJournal(nullptr, false, 6);
        for (int i = 0; i < count; ++i)
            journal->addEvent(sample(i));
        journal->flush();
        db = openDatabase(dir->path() + "/events.db", false);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        sqliteAppend(db, count);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    }
    ~ReadFixture() { sqlite3_close(db); }
};

// Built on the first call and kept until the program exits, so the million records are written
// once for all four benchmarks that use it. They call it before starting their clocks, and must
// only read, since they count on exactly scanCount records.
ReadFixture &scanFixture()
{
    static ReadFixture fixture(scanCount);
    return fixture;
}

// 699 records from spread-out places, a fresh range each call: store readBlocks.
void journalReadBlocks(benchmark::State &state)
{
    ZuvivEvent &journal = *scanFixture().journal;
    const int ranges = scanCount / blockRecords;
    int k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // 337 shares no factor with the 1430 ranges, so the steps reach each range once before any
        // comes again; with 2000 iterations the second round starts at k = 1430. For k = 1 the
        // read starts at record 337 * 699 = 235,563. Only full ranges are used, so no read passes
        // the end.
        const QByteArray block = journal.readBlocks((k * 337 % ranges) * blockRecords, blockRecords);
        benchmark::DoNotOptimize(block.constData()[10]);
        ++k;
    }
    // Divided by the number of calls, so the map holds the mean time of one block, unlike the
    // entries that hold a whole run.
    seconds["store readBlocks 699"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / k;
    state.SetItemsProcessed(state.iterations() * blockRecords);
}

void sqliteSelectRange(benchmark::State &state)
{
    sqlite3 *db = scanFixture().db;
    sqlite3_stmt *select = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT cdate, date, flags, event, device, unit, other1, other2 "
                             "FROM events WHERE id BETWEEN ? AND ? ORDER BY id",
                             -1, &select, nullptr),
          db, "prepare");
    const int ranges = scanCount / blockRecords;
    int k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The same ranges in the same order as journalReadBlocks, shifted by one for the rowids.
        // BETWEEN includes both ends, so k = 1 selects ids 235,564 to 236,262, which is 699 rows.
        const int first = (k * 337 % ranges) * blockRecords + 1;
        sqlite3_bind_int(select, 1, first);
        sqlite3_bind_int(select, 2, first + blockRecords - 1);
        qint64 sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            sum += sqlite3_column_int(select, 4);
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        ++k;
    }
    seconds["sqlite select 699"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / k;
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * blockRecords);
}

// The whole journal in transfer blocks, each record's event code looked at, as SQLite's scan.
void journalScan(benchmark::State &state)
{
    ZuvivEvent &journal = *scanFixture().journal;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qint64 sum = 0;
        for (int first = 0; first < scanCount; first += blockRecords) {
            // Cuts the last block to the 430 records left after 1430 full ones.
            const int count = qMin(blockRecords, scanCount - first);
            const QByteArray block = journal.readBlocks(first, count);
            for (int i = 0; i < count; ++i)
                sum += quint8(block.constData()[i * 16 + 10]);
        }
        benchmark::DoNotOptimize(sum);
        seconds["store scan 1M"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * scanCount);
}

void sqliteScan(benchmark::State &state)
{
    sqlite3 *db = scanFixture().db;
    sqlite3_stmt *select = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT cdate, date, flags, event, device, unit, other1, other2 "
                             "FROM events ORDER BY id",
                             -1, &select, nullptr),
          db, "prepare");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        qint64 sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            sum += sqlite3_column_int(select, 4);
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        seconds["sqlite scan 1M"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * scanCount);
}

} // namespace

// Real time is reported because waiting for the disk uses hardly any processor time; in
// parallelAppend the work is also done on threads other than the one being measured.
BENCHMARK(journalAppend)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sync")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(perFileAppend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parallelAppend)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sqlite")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sqliteAppendBench)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sync")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(journalReadBlock)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sqliteSelect)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("byId")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(journalReadBlocks)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sqliteSelectRange)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(journalScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sqliteScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // Taken out of argv before the library sees the arguments, since
        // ReportUnrecognizedArguments would otherwise reject it and end the program. Only the
        // first such option is handled.
        if (std::strncmp(argv[i], "--synced=", 9) == 0) {
            // The number starts after the 9 characters of the option's name. atoi gives 0 for text
            // that is not a number, and qMax raises that, like 0 or a negative value, to 1.
            syncedCount = qMax(1, std::atoi(argv[i] + 9));
            // Closes the gap by moving the later arguments down one place, so that argc can drop
            // by one and the library's own options keep their order.
            for (int j = i; j < argc - 1; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A benchmark filter may have left out either side, so both keys are looked up with count
    // first; operator[] alone would insert a zero and print a meaningless ratio. Below 1 the first
    // side was faster: 0.5 s against 2 s prints 0.250.
    auto ratio = [](const char *store, const char *sqlite) {
        if (!seconds.count(store) || !seconds.count(sqlite))
            return;
        std::printf("%-24s %11.6f s   %-24s %11.6f s   ratio %.3f\n", store, seconds[store], sqlite,
                    seconds[sqlite], seconds[store] / seconds[sqlite]);
    };
    // For the durable appends only, as it divides syncedCount by the time: 3000 records in 1.5 s
    // print as 2000 events per second.
    auto rate = [](const char *name) {
        if (seconds.count(name))
            std::printf("%-24s %9.0f durable events/s\n", name, syncedCount / seconds[name]);
    };
    std::printf("\n%d durable records\n", syncedCount);
    rate("store append synced");
    rate("per-file append synced");
    rate("sqlite append synced");
    rate("store append 8 at once");
    rate("sqlite append 8 at once");
    ratio("store append synced", "sqlite append synced");
    ratio("per-file append synced", "sqlite append synced");
    // Here both sides are the store, so the ratio shows what its own synced form costs against one
    // sync per record file.
    ratio("store append synced", "per-file append synced");
    ratio("store append 8 at once", "sqlite append 8 at once");
    std::printf("\n%d records\n", recordCount);
    ratio("store append unsynced", "sqlite append unsynced");
    // The one-by-one reads are set against both SQLite forms: the lookup by id, which also fetches
    // single rows, and the scan, which walks the table in one statement.
    ratio("store readBlock", "sqlite select by id");
    ratio("store readBlock", "sqlite select scan");
    std::printf("\n%d records in blocks of %d\n", scanCount, blockRecords);
    ratio("store readBlocks 699", "sqlite select 699");
    ratio("store scan 1M", "sqlite scan 1M");
    return 0;
}
