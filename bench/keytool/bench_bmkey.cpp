// The key holders' table at the sizes of a large site: keys.csv of 50,000 holders saved and
// loaded again, and the rows rebuilt for 127 controllers holding 2,000 keys each.
#include "keytool/app/bmkey.h"
#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolconstants.h"
#include "server/polling/keysetblock.h"
#include "server/service/morvconstants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times the holder table's file round trip and its row rebuild on generated data. Keys are
// 16-digit hexadecimal texts made from a running number with a fixed last byte, so 1 becomes
// 0000000000000111 and different numbers never collide in the ranges used here. The file benchmark
// fills the model's maps directly, then saves and loads through the same model. The rebuild
// benchmark gives the model a set of DataKeys per controller and repeats only the rebuild.
QByteArray text(quint64 n)
{
    return QByteArray::number(n << 8 | 0x11, 16).rightJustified(16, '0');
}

void keysFileLoadSave(benchmark::State &state)
{
    QTemporaryDir dir;
    setProgramFolder(dir.path());
    QDir().mkpath(dir.path() + QLatin1Char('/') + keytool::pathBase);
    QMap<quint8, QString> descriptions;
    QMap<quint8, DataKeys *> keySets;
    BmKEY model;
    // The model is given the addresses of both maps, so they are declared before it and outlive
    // it.
    model.setup(&descriptions, &keySets);
    for (int i = 0; i < 50000; ++i) {
        const QByteArray key = text(quint64(i));
        // The quotes in the name and the comma in the department are characters with a meaning in
        // CSV, so the fields are not the simplest case.
        model.nameByKey.insert(key, QStringLiteral("Сотрудник номер %1 \"Отдел %2\"").arg(i).arg(i % 40));
        model.departmentByKey.insert(key, QStringLiteral("Отдел %1, корпус 2").arg(i % 40));
        model.positionByKey.insert(key, QStringLiteral("Должность %1").arg(i % 100));
        if (i % 3)
            model.noteByKey.insert(key, QStringLiteral("Заметка"));
        model.numberByKey.insert(key, QString::number(100000 + i));
        if (i % 2)
            model.groupByKey.insert(key, QStringLiteral("Группа %1").arg(i % 20));
    }
    double saveMs = 0;
    double loadMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!model.saveKeys())
            state.SkipWithError("save failed");
        saveMs += double(timer.nsecsElapsed()) / 1e6;
        // Restarting here keeps the two phases apart; the benchmark's own time covers both
        // together.
        timer.restart();
        model.loadKeys();
        loadMs += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["save ms"] = saveMs / double(state.iterations());
    state.counters["load ms"] = loadMs / double(state.iterations());
    // Only odd numbers got a group, hence 25,000 of them against 50,000 names.
    if (model.nameByKey.size() != 50000 || model.groupByKey.size() != 25000)
        state.SkipWithError("records lost");
}

void rebuildRows(benchmark::State &state)
{
    QMap<quint8, QString> descriptions;
    QMap<quint8, DataKeys *> keySets;
    for (int c = 1; c <= 127; ++c) {
        KeySetBlock block;
        // Neighbouring controllers share half of their keys.
        for (int i = 0; i < 2000; ++i) {
            // Controller 1 gets numbers 1000 to 2999 and controller 2 gets 2000 to 3999, so they
            // have 1,000 in common.
            block.codes.append(keyTextToCode(text(quint64(c * 1000 + i))));
            block.types.append(0);
            block.levels.append(1);
            block.validFrom.append(QDate());
            block.validTo.append(QDate());
        }
        auto *dk = new DataKeys(quint8(c));
        dk->loadDevBlock(block.toBytes());
        // The keys set here start 500 further on: 1500 to 3499 for controller 1, of which 1500 to
        // 2999 are also in its loaded block.
        for (int i = 0; i < 2000; ++i)
            dk->setKey(text(quint64(c * 1000 + 500 + i)), 1, 0, false, false, {}, {});
        keySets.insert(quint8(c), dk);
        descriptions.insert(quint8(c), QString::number(c));
    }
    BmKEY model;
    model.setup(&descriptions, &keySets);
    for (auto _ : state)
        model.rebuildRows();
    state.counters["rows"] = double(model.rowCount());
    // The map holds plain pointers, so the sets are deleted by hand once the last rebuild and the
    // row count are done.
    qDeleteAll(keySets);
}

} // namespace

BENCHMARK(keysFileLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(rebuildRows)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
