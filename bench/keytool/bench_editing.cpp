// Editing from the key tool's window over 127 controllers and 2,000 key holders (offscreen):
// setting keys on 2,000 selected controller cells, and a group change that reaches 2,000 keys on
// all 127 controllers.
#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int holders = 2000;
constexpr int controllers = 127;

// Puts i above a constant low byte, so the codes stay distinct: i = 1 gives 0x111 and
// "0000000000000111", i = 1999 gives "000000000007cf11". The groups of groupChangeReachingKeys use
// the same text as the file, so both must come from here.
QByteArray codeOf(int i)
{
    return QByteArray::number(quint64(i) << 8 | 0x11, 16).rightJustified(16, '0');
}

bool writeFolder(const QString &folder)
{
    // QFile::open does not create folders, so the whole path must exist before the key file is
    // opened.
    QDir().mkpath(folder + QStringLiteral("/Base/KEYS/PROG"));
    QFile file(folder + QLatin1Char('/') + keytool::pathKeysFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (int i = 0; i < holders; ++i)
        text += codeOf(i) + ",\"" + QStringLiteral("Сотрудник %1").arg(i).toUtf8() + "\"\n";
    // A short write counts as a failure too, so a cut list is not taken for a full one.
    if (file.write(text) != text.size())
        return false;
    file.close();
    QMap<quint8, quint8> types;
    QMap<quint8, QString> descriptions;
    for (int a = 1; a <= controllers; ++a) {
        types.insert(quint8(a), 16);
        descriptions.insert(quint8(a), QStringLiteral("Дверь %1").arg(a));
    }
    QByteArray list;
    QDataStream out(&list, QIODevice::WriteOnly);
    // QDataStream stores neither names nor types of the two maps, so they must be read back in
    // this order, types before descriptions.
    out << types << descriptions;
    return keytoolfiles::saveCompressed(MainWindow::deviceListPath(), list);
}

// Sets the program folder first, since the device list path takes no folder from the caller and
// the window is built without arguments. Returns null with the state already marked as skipped, so
// callers just return. The caller owns dir and must declare it before the window, so that the
// folder outlives it.
std::unique_ptr<MainWindow> makeWindow(benchmark::State &state, QTemporaryDir &dir)
{
    setProgramFolder(dir.path());
    if (!writeFolder(dir.path())) {
        state.SkipWithError("folder not written");
        return nullptr;
    }
    auto window = std::make_unique<MainWindow>();
    // Checks that the window took in both written lists; otherwise the benchmarks would time edits
    // of an empty table.
    if (window->keyModel.keys.size() != holders || window->dataKeys.size() != controllers) {
        state.SkipWithError("window not filled");
        return nullptr;
    }
    return window;
}

void changeKeyOnSelectedCells(benchmark::State &state)
{
    QTemporaryDir dir;
    auto window = makeWindow(state, dir);
    if (!window)
        return;
    MainWindow &w = *window;
    QItemSelection selection;
    QModelIndex last;
    for (int i = 0; i < holders; ++i) {
        // Gives each holder one controller, running diagonally: row 0 takes column 5, row 126
        // column 131, and row 127 column 5 again. The cell is mapped to the proxy, because a
        // selection model accepts only indexes of its own model.
        last = w.keyProxy.mapFromSource(w.keyModel.index(i, 5 + i % controllers));
        selection.select(last, last);
    }
    // An invalid index adds nothing to a selection, so the last cell stands as the sample; 5 + 127
    // = 132 columns are expected.
    if (!last.isValid() || w.keyModel.columnCount() != 5 + controllers) {
        state.SkipWithError("no controller columns");
        return;
    }
    w.form->tViewKey->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell and leaves the 2,000 selected cells as they are.
    w.form->tViewKey->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
    int level = 1;
    for (auto _ : state) {
        // Level 1 gives the text "2", the next pass "3", and the result stays within 1 to 90. Each
        // of the five passes thus sets a level different from the one before.
        w.form->cBoxLevel->setEditText(QString::number(level++ % 90 + 1));
        QElapsedTimer timer;
        timer.start();
        w.on_btnChangeKey_clicked();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    // Every pass sets the same 2,000 pairs of key and controller, so the sum over the controllers
    // does not grow with the number of passes.
    qsizetype set = 0;
    for (const DataKeys *keys : std::as_const(w.dataKeys))
        set += keys->levelByKey.size();
    if (set != holders)
        state.SkipWithError("keys not set");
}
BENCHMARK(changeKeyOnSelectedCells)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void groupChangeReachingKeys(benchmark::State &state)
{
    QTemporaryDir dir;
    auto window = makeWindow(state, dir);
    if (!window)
        return;
    MainWindow &w = *window;
    const QString group = QStringLiteral("Все");
    for (int i = 0; i < holders; ++i)
        w.keyModel.groupByKey.insert(codeOf(i), group);
    w.groupModel.groups.append(group);
    // The group was appended straight to the model's list, so update() runs before a row is looked
    // up and indexed.
    w.groupModel.update();
    const int row = int(w.groupModel.groups.indexOf(group));
    QItemSelection selection;
    // Columns 1 to 127 are the controllers here, against an offset of 5 in the key table; column 0
    // is left out.
    for (int c = 1; c <= controllers; ++c) {
        const QModelIndex cell = w.groupProxy.mapFromSource(w.groupModel.index(row, c));
        selection.select(cell, cell);
    }
    w.form->tViewGroup->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    int level = 1;
    for (auto _ : state) {
        w.form->cBoxGLevel->setEditText(QString::number(level++ % 90 + 1));
        QElapsedTimer timer;
        timer.start();
        w.on_btnChangeGroup_clicked();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    qsizetype set = 0;
    for (const DataKeys *keys : std::as_const(w.dataKeys))
        set += keys->levelByKey.size();
    // Each holder must have a level on each controller: 2,000 * 127 = 254,000.
    if (set != qsizetype(holders) * controllers)
        state.SkipWithError("group did not reach every key");
}
BENCHMARK(groupChangeReachingKeys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this must come before it. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
