#include "client/link/mergedjournal.h"
#include "client/link/zuvivsevents.h"

#include "mergedtesthelpers.h"

#include "server/journal/filebase.h"

#include <QList>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace mergedtest;

namespace {

// A console journal held in memory: only the reception time and the event code are read by
// the merge; every other read answers empty.
class MemoryJournal : public EmptyEventJournal
{
public:
    explicit MemoryJournal(const RefConsole &held) : held(held) {}

    quint32 getCDate(int n) override { return held.times.at(n); }
    quint8 getEvent(int n) override { return held.events.at(n); }
    quint32 getCount() override { return quint32(held.times.size()); }

private:
    const RefConsole held;
};

// Journals of one random site: the shape a row of the table asks for.
struct Shape
{
    int consoles = 1;
    int maxRecords = 10;
    int zeroPercent = 0;   // share of records with event code 0
    int zeroRunMax = 1;    // a code-0 record starts a run of up to this many
    bool fewTimes = false; // times from a pool of four: ties everywhere
    bool merged = false;   // part of every journal counts as merged already
};

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestMergedOrder : public QObject
{
    Q_OBJECT

private slots:
    void heapMergeKeepsThePassOrder_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("skipZero");
        const auto row = [](const char *name, Shape shape, bool skipZero) {
            QTest::newRow(name) << shape << skipZero;
        };
        row("one console, code-0 runs", {1, 40, 40, 6, false, false}, true);
        row("two consoles, ties", {2, 30, 30, 3, true, false}, true);
        row("few consoles, long code-0 runs", {4, 60, 50, 20, false, false}, true);
        row("few consoles, all ties, code-0 runs", {5, 40, 40, 8, true, true}, true);
        row("many consoles, some code 0", {64, 25, 20, 2, false, true}, true);
        row("many consoles, ties, code-0 runs", {120, 15, 35, 5, true, false}, true);
        row("a full site, mostly code 0", {255, 8, 80, 4, true, true}, true);
        row("events: many consoles, ties", {64, 25, 0, 1, true, true}, false);
        row("events: code 0 is a record like any", {8, 30, 40, 4, true, false}, false);
    }

    // The merge against the pass-by-pass scan of the rule, over many random sites: the same
    // entries, the same counts, and each pending record read once.
    void heapMergeKeepsThePassOrder()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, skipZero);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (quint32 seed = 1; seed <= 60; ++seed) {
            QRandomGenerator rng(seed * 7919u + quint32(shape.consoles));
            QMap<quint16, RefConsole> site;
            RefIndex expected;
            qint64 pendingRecords = 0;
            for (int c = 0; c < shape.consoles; ++c) {
                const auto key = quint16(0x0101 + c * 3);
                RefConsole &console = site[key];
                const int n = rng.bounded(shape.maxRecords + 1);
                while (console.times.size() < n) {
                    const bool zero = rng.bounded(100) < shape.zeroPercent;
                    const int run = zero ? 1 + rng.bounded(shape.zeroRunMax) : 1;
                    for (int k = 0; k < run && console.times.size() < n; ++k) {
                        console.times << (shape.fewTimes ? quint32(rng.bounded(4)) * 0x60000000u
                                                         : randomTime(rng));
                        console.events << quint8(zero ? 0 : 1 + rng.bounded(200));
                    }
                }
                const quint32 done = shape.merged ? quint32(rng.bounded(n + 1)) : 0;
                if (done > 0 || rng.bounded(2) == 0)
                    expected.counts.insert(key, done);
                pendingRecords += n - qint64(done);
            }

            std::vector<std::unique_ptr<MemoryJournal>> journals;
            QList<mergedjournal::Pending> pending;
            mergedjournal::Counts counts = expected.counts;
            for (auto it = site.cbegin(); it != site.cend(); ++it) {
                journals.push_back(std::make_unique<MemoryJournal>(*it));
                const quint32 done = counts.value(it.key());
                const qint64 left = qint64(it->times.size()) - done;
                if (left > 0)
                    pending.append({it.key(), journals.back().get(), done, left});
            }
            const QString prefix = dir.filePath(QString::number(seed));
            FileBase<quint16> keys;
            FileBase<quint32> records;
            QVERIFY(keys.openFile(prefix + "k.bin", false));
            QVERIFY(records.openFile(prefix + "r.bin", false));
            quint64 read = 0;
            QVERIFY(mergedjournal::appendPending(pending, counts, keys, records, skipZero, read));
            QVERIFY(expected.merge(site, skipZero));

            QCOMPARE(journaltest::fileBytes(prefix + "k.bin"), expected.keyBytes());
            QCOMPARE(journaltest::fileBytes(prefix + "r.bin"), expected.recordBytes());
            QCOMPARE(counts, expected.counts);
            QCOMPARE(qint64(read), pendingRecords);
        }
    }
};

QTEST_GUILESS_MAIN(TestMergedOrder)
#include "tst_mergedorder.moc"
