// The menu script tree over a temporary program folder, shown in a tree view as the duty page
// shows it and driven with mouse events.
#include "client/scripts/bmtreescript.h"
#include "client/scripts/zuvivscript.h"
#include "server/service/morvconstants.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

// Makes the missing folders on the way, and succeeds only when every byte was accepted.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Makes no folders, unlike writeText, so a script has to be written to the same folder first.
bool writePicture(const QString &path, const QColor &colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

// The colour in the middle of an item's decoration, invalid when it has none.
QColor decorationColour(const QModelIndex &index)
{
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull())
        return {};
    // Asked for at the size writePicture uses, so a test picture's plain colour comes back
    // unscaled in the middle.
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

} // namespace

// Every test gets a new folder, script host, model and view from init, so no selection or script
// engine carries over from one test to the next.
class TestBmTreeScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsScriptsWithoutExtensionAndTheirPictures();
    void listsOnlyScriptFilesAndEveryFolder();
    void doubleClickRunsScriptNotFolder();
    void selectionRunsScriptsInSelectionOrder();

private:
    QModelIndex find(const QString &name, const QModelIndex &parent = {}) const;
    QPoint centre(const QModelIndex &index) const
    {
        return view->visualRect(index).center();
    }
    // A double click as the window system delivers it: press, release, double click, release.
    void doubleClick(const QModelIndex &index)
    {
        // On failure this returns from the helper alone; the calling test goes on, already marked
        // as failed.
        QVERIFY(index.isValid());
        const QPoint at = centre(index);
        // Gives the first press and release; the event built below stands for the second press.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QMouseEvent event(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        // Outlasts the double click interval, so that the next click cannot be taken as part of
        // this one.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
    }
    // The window's handlers, as the duty page wires them.
    void runDoubleClicked(const QModelIndex &index);
    void runSelection();

    // Declared in the order of dependence: members are destroyed in reverse, so the view goes
    // first and the folder last even if cleanup did not run.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ZuvivScript> host;
    std::unique_ptr<BmTreeScript> model;
    std::unique_ptr<QTreeView> view;
    QString root;
};

void TestBmTreeScript::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Has to come before the model is made, whose root folder is expected below this one.
    setProgramFolder(dir->path());
    root = dir->filePath("Scripts/ScriptsClientMenu");
    const QByteArray text = "armMorv.signalPlayWav(scriptFileName);\n";
    // One case of each kind: x has a picture of its own and y has none, while x.js.txt and
    // notes.txt must stay hidden. A folder takes its picture from image.png inside it, and a
    // folder without scripts must still be listed.
    QVERIFY(writeText(root + "/x.js", text));
    QVERIFY(writePicture(root + "/x.png", Qt::red));
    QVERIFY(writeText(root + "/y.js", text));
    QVERIFY(writeText(root + "/x.js.txt", text));
    QVERIFY(writeText(root + "/notes.txt", "-"));
    QVERIFY(writeText(root + "/Двери/open.js", text));
    QVERIFY(writePicture(root + "/Двери/image.png", Qt::blue));
    QVERIFY(QDir().mkpath(root + "/empty"));

    host = std::make_unique<ZuvivScript>();
    model = std::make_unique<BmTreeScript>();
    QCOMPARE(model->rootFolder, root);
    view = std::make_unique<QTreeView>();
    view->setModel(model.get());
    view->setRootIndex(model->index(model->rootFolder));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setHeaderHidden(true);
    view->resize(300, 300);
    view->show();
    // The mouse events need item positions from a view that is laid out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Waits because the rows may arrive only after the event loop turns. The four are the folders
    // empty and Двери and the scripts x and y.
    QTRY_COMPARE(model->rowCount(view->rootIndex()), 4);
    connect(view.get(), &QTreeView::doubleClicked, this, &TestBmTreeScript::runDoubleClicked);
}

void TestBmTreeScript::cleanup()
{
    // The view goes before the model it shows, and the folder last, once nothing uses its files.
    view.reset();
    model.reset();
    host.reset();
    dir.reset();
}

void TestBmTreeScript::runDoubleClicked(const QModelIndex &index)
{
    // A folder gives an empty path, so a double click on it runs nothing.
    const QString path = model->scriptPath(index);
    if (!path.isEmpty())
        host->runScript(path);
}

void TestBmTreeScript::runSelection()
{
    // Paths are run in the order scriptPaths returns them, with no sorting here, so the order test
    // checks the model's own result.
    for (const QString &path : model->scriptPaths(view->selectionModel()->selectedIndexes()))
        host->runScript(path);
}

QModelIndex TestBmTreeScript::find(const QString &name, const QModelIndex &parent) const
{
    // An invalid parent stands for the view's root, not the model's. A nested find whose folder is
    // missing therefore searches the top level.
    const QModelIndex in = parent.isValid() ? parent : view->rootIndex();
    for (int row = 0; row < model->rowCount(in); ++row) {
        const QModelIndex index = model->index(row, 0, in);
        // Compares the shown name, so a script is found as "x", not "x.js".
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

void TestBmTreeScript::showsScriptsWithoutExtensionAndTheirPictures()
{
    // Checks the model's consistency for as long as it is in scope, and reports a breach as a
    // failure of this test.
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->columnCount(view->rootIndex()), 1);
    const QModelIndex x = find("x");
    QVERIFY(x.isValid());
    // The extension is missing only from the shown name; the path keeps it.
    QCOMPARE(model->filePath(x), root + "/x.js");
    QCOMPARE(decorationColour(x), QColor(Qt::red));
    const QModelIndex folder = find("Двери");
    QVERIFY(folder.isValid());
    QCOMPARE(decorationColour(folder), QColor(Qt::blue));
    // Without a picture of their own: the file system's icons.
    const QModelIndex y = find("y");
    QVERIFY(y.isValid());
    // Only shows that x's picture is not used for y as well; the system's own icon differs between
    // machines.
    QVERIFY(decorationColour(y) != QColor(Qt::red));
    QVERIFY(find("empty").isValid());
    QVERIFY(!morvtest::saveScreenshot(view.get(), "scripts", "bmtreescript").isEmpty());
}

void TestBmTreeScript::listsOnlyScriptFilesAndEveryFolder()
{
    QStringList names;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names << model->index(row, 0, view->rootIndex()).data().toString();
    // QString orders by character code, so the Cyrillic name comes after the Latin ones.
    names.sort();
    QCOMPARE(names, (QStringList{"empty", "x", "y", "Двери"}));
    view->expand(find("Двери"));
    // The folder's contents may be read only once it is expanded, hence the wait for its single
    // script; image.png must not count as a row.
    QTRY_COMPARE(model->rowCount(find("Двери")), 1);
    QCOMPARE(find("open", find("Двери")).data().toString(), QStringLiteral("open"));
}

void TestBmTreeScript::doubleClickRunsScriptNotFolder()
{
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    doubleClick(find("Двери"));
    QCOMPARE(played.size(), 0);
    // Not even an engine may be made for a folder.
    QVERIFY(host->enginePaths().isEmpty());
    doubleClick(find("y"));
    QCOMPARE(played.size(), 1);
    // The script passes on its own scriptFileName, which shows that the host sets it to the file
    // name without the folder.
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("y.js"));
    QCOMPARE(host->enginePaths(), QStringList{root + "/y.js"});
}

void TestBmTreeScript::selectionRunsScriptsInSelectionOrder()
{
    QSignalSpy played(host.get(), &ZuvivScript::signalPlayWav);
    // Clicked as y, folder, x, which is neither the order of names nor its reverse, so a model
    // that returned rows sorted by name would fail below.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(find("y")));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(find("Двери")));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(find("x")));
    QCOMPARE(view->selectionModel()->selectedRows().size(), 3);
    runSelection();
    // Three rows are selected but two scripts run: the folder between them is passed over without
    // breaking the order.
    QCOMPARE(played.size(), 2);
    QCOMPARE(played.at(0).at(0).toString(), QStringLiteral("y.js"));
    QCOMPARE(played.at(1).at(0).toString(), QStringLiteral("x.js"));
}

QTEST_MAIN(TestBmTreeScript)
#include "tst_bmtreescript.moc"
