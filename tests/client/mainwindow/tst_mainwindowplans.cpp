// The plan views of the main window as the operator sees them: the window is shown, its pixels
// are taken from what the platform holds for it (not a grab of one view on its own, where the
// view's place in the window is 0), and every symbol of a cached plan must sit where its unit
// is and answer a click there. The views of the alarms and duty pages also take the room the
// form gives them whichever page the program opens on.

#include "client/mainwindow/mainwindow.h"
#include "client/mainwindow/mainwindowmedia.h"

#include "client/app/clientdialogs.h"
#include "client/link/zuvivcpku.h"
#include "client/plans/baseitem.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "client/plans/partitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/sensoritem.h"
#include "server/service/morvconstants.h"
#include "tests/support/clientfolderwriter.h"
#include "tests/support/freeport.h"
#include "tests/support/planwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QGraphicsView>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint16 consoleKey = 258; // server 1, console 2
const QString uid = QStringLiteral("S0000000000A");

QImage grabbed(QWidget *window, QWidget *part)
{
    // The scene hands its changes to the views from the event loop.
    QCoreApplication::processEvents();
    part->repaint();
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The window's pixels as the platform holds them for the screen, once two pictures in a row
// agree inside the area of part (a plan reads its picture at its first paint and paints again).
QImage shown(QWidget *window, QWidget *part, const QRect &area)
{
    QImage last = grabbed(window, part);
    QTest::qWaitFor(
        [&] {
            const QImage next = grabbed(window, part);
            const bool same = last.copy(area) == next.copy(area);
            last = next;
            return same;
        },
        5000);
    return last;
}

// The bounding box of the pixels that differ between two pictures inside an area.
QRect changedPixels(const QImage &a, const QImage &b, const QRect &area)
{
    QRect box;
    const QRect within = area & a.rect() & b.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = within.left(); x <= within.right(); ++x)
            if (lineA[x] != lineB[x])
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

QString text(const QRect &r)
{
    return QStringLiteral("(%1, %2) %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString text(const QPointF &p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

} // namespace

class TestMainWindowPlans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void symbolsSitAtTheirUnitsInTheShownWindow_data();
    void symbolsSitAtTheirUnitsInTheShownWindow();
    void planViewsTakeTheirRoomWhicheverPageOpens();
    void aPageNotShownKeepsItsStoredSplit();

private:
    void makeWindow(ClientFolderWriter &folder);
    // Every symbol of the plan in the view is drawn at its unit's place and answers a right
    // click at its drawn centre with its own menu; the picture is saved under name.
    void checkSymbols(QGraphicsView *view, const QString &name);
    // The heights of the plan views of the alarms and duty pages, each opened in turn (pictures
    // saved under name); empty when a view is missing or does not fill its tab page.
    QList<int> planViewHeights(const QString &name);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindowPlans::initTestCase()
{
    clientdialogs::setHook([](const clientdialogs::Request &) {
        return clientdialogs::Answer{QMessageBox::Ok, {}, {}};
    });
}

void TestMainWindowPlans::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    setProgramFolder(dir->path());
}

void TestMainWindowPlans::cleanup()
{
    window.reset();
    dir.reset();
    SensorItem::pictureCache = true;
}

void TestMainWindowPlans::makeWindow(ClientFolderWriter &folder)
{
    folder.server(1, QStringLiteral("Сервер1"), QStringLiteral("127.0.0.1"),
                  testports::freeTcpPort());
    ConsoleFixture fixture(2);
    fixture.description(QStringLiteral("Пульт склада"))
        .device(12, 2, 210, QStringLiteral("Сигнал-20П"))
        .zone(12, 1, QStringLiteral("Дверь"), 5)
        .zone(12, 2, QStringLiteral("Окно"), 5)
        .zone(12, 3, QStringLiteral("Коридор"), 5)
        .zone(12, 4, QStringLiteral("Склад"), 5)
        .relay(12, 5, QStringLiteral("Сирена"))
        .reader(12, 6, QStringLiteral("Вход"))
        .partition(5, QStringLiteral("Склад"));
    folder.cachedConsole(1, fixture);

    // A row of zone symbols over the partition's area, as plans are drawn, and one symbol of
    // every other kind of unit.
    PlanConsoleFixture pku(1, 2);
    pku.symbol(3, 5, 0x00, QPolygonF(QList<QPointF>{{40, 60}, {400, 100}}));
    for (int zone = 1; zone <= 4; ++zone)
        pku.symbol(0, quint16(0x0C00 + zone), 0x10,
                   QPolygonF(QList<QPointF>{{80.0 + 80 * zone, 110.0}}));
    pku.symbol(1, 0x0C05, 0x20, QPolygonF(QList<QPointF>{{120, 260}}))
        .symbol(2, 0x0C06, 0x20, QPolygonF(QList<QPointF>{{260, 300}}))
        .symbol(4, 12, 0x10, QPolygonF(QList<QPointF>{{420, 240}}));
    PlanWriter plan(dir->path(), uid);
    QVERIFY(plan.writeTitle(QStringLiteral("Этаж")) && plan.writeImage(QSize(640, 400)) &&
            plan.writeConsole(pku));
    QVERIFY(folder.writeAll());

    window = std::make_unique<MainWindow>();
    window->media->player.setOutputCheck([] { return true; });
}

void TestMainWindowPlans::checkSymbols(QGraphicsView *view, const QString &name)
{
    auto *scene = qobject_cast<bmScene *>(view->scene());
    QVERIFY(scene);
    PKUItem *set = scene->console(consoleKey);
    QVERIFY(set);
    QList<BaseItem *> items;
    for (const unitType kind : {unitZone, unitRelay, unitReader, unitPartition, unitDevice})
        for (const QList<BaseItem *> &list : set->units(kind))
            items += list;
    QCOMPARE(items.size(), 8);

    QWidget *viewport = view->viewport();
    const QRect viewArea(viewport->mapTo(window.get(), QPoint(0, 0)), viewport->size());
    QVERIFY2(!viewArea.topLeft().isNull(), "the view must lie away from the window's corner");
    const QImage all = shown(window.get(), viewport, viewArea);
    QVERIFY(!all.isNull());
    QVERIFY(morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"), name).size() > 0);
    all.save(morvtest::testArtifactsFolder() + QStringLiteral("/mainwindow/") + name +
             QStringLiteral("-screen.png"));

    QSignalSpy picked(scene, &bmScene::signalChangeNum);
    for (BaseItem *item : std::as_const(items)) {
        const QString what = QStringLiteral("kind %1 unit %2").arg(int(item->type)).arg(item->unit);
        // The item's own rectangle in the window.
        const QRectF inScene = item->mapRectToScene(item->rect);
        const QRect expected(
            viewport->mapTo(window.get(), view->mapFromScene(inScene.topLeft())),
            viewport->mapTo(window.get(), view->mapFromScene(inScene.bottomRight())));
        item->setVisible(false);
        const QImage without = grabbed(window.get(), viewport);
        item->setVisible(true);
        const QRect drawn = changedPixels(all, without, viewArea);
        QVERIFY2(!drawn.isEmpty(), qPrintable(what + QStringLiteral(": not drawn in the view")));
        const QPointF offset = QRectF(drawn).center() - QRectF(expected).center();
        QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2,
                 qPrintable(what + QStringLiteral(": drawn at ") + text(drawn) +
                            QStringLiteral(", its unit at ") + text(expected)));
        if (item->type == unitPartition) {
            // The area's pixels cover its rectangle, edges and all.
            QVERIFY2(std::abs(drawn.width() - expected.width()) <= 2 &&
                         std::abs(drawn.height() - expected.height()) <= 2,
                     qPrintable(what + QStringLiteral(": ") + text(drawn) +
                                QStringLiteral(" against ") + text(expected)));
            continue;
        }

        // A right click at the drawn centre picks this unit and opens its menu.
        picked.clear();
        const QPoint centre = viewport->mapFrom(window.get(), drawn.center());
        QTest::mousePress(viewport, Qt::RightButton, {}, centre);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, centre);
        QVERIFY2(picked.size() == 1,
                 qPrintable(what + QStringLiteral(": nothing picked at ") + text(centre)));
        QCOMPARE(picked.first().at(0).value<quint16>(), consoleKey);
        QVERIFY2(picked.first().at(1).value<quint16>() == item->unit &&
                     picked.first().at(2).value<unitType>() == item->type,
                 qPrintable(what + QStringLiteral(": picked kind %1 unit %2")
                                       .arg(int(picked.first().at(2).value<unitType>()))
                                       .arg(picked.first().at(1).value<quint16>())));
        QPointer<QMenu> menu = scene->contextMenu();
        QVERIFY(menu);
        menu->close();
        QTRY_VERIFY(!menu);
    }
}

void TestMainWindowPlans::symbolsSitAtTheirUnitsInTheShownWindow_data()
{
    QTest::addColumn<bool>("alarmsPage");
    QTest::newRow("alarms page") << true;
    QTest::newRow("duty page") << false;
}

void TestMainWindowPlans::symbolsSitAtTheirUnitsInTheShownWindow()
{
    QFETCH(bool, alarmsPage);
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    Ui::MainWindow *ui = window->form();
    QCOMPARE(window->plans->scenes().size(), 1);
    window->resize(1280, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui->tabWidget->setCurrentWidget(alarmsPage ? ui->tabAlarms : ui->tabDuty);
    QGraphicsView *view =
        alarmsPage ? window->plans->secondView(uid) : window->plans->firstView(uid);
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    // The whole plan at one to one, from its corner, whatever the symbols hidden below.
    view->resetTransform();
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setSceneRect(QRectF(0, 0, 640, 400));

    const QString page = alarmsPage ? QStringLiteral("alarms") : QStringLiteral("duty");
    const auto bothWays = [&](const QString &size) {
        for (const bool cache : {true, false}) {
            SensorItem::pictureCache = cache;
            checkSymbols(
                view,
                QStringLiteral("plan-symbols-%1-%2%3")
                    .arg(page, cache ? QStringLiteral("cached") : QStringLiteral("drawn"), size));
            if (QTest::currentTestFailed())
                return;
        }
    };
    bothWays(QString());
    if (QTest::currentTestFailed())
        return;

    // Another window size lays the view out again.
    const auto place = [this, view] {
        return QRect(view->viewport()->mapTo(window.get(), QPoint(0, 0)), view->viewport()->size());
    };
    const QRect before = place();
    window->resize(1480, 980);
    QTRY_COMPARE(window->size(), QSize(1480, 980));
    QTRY_VERIFY(place() != before);
    bothWays(QStringLiteral("-resized"));
}

QList<int> TestMainWindowPlans::planViewHeights(const QString &name)
{
    Ui::MainWindow *ui = window->form();
    QList<int> heights;
    for (QWidget *page : {ui->tabAlarms, ui->tabDuty}) {
        const bool alarms = page == ui->tabAlarms;
        // The operator brings back a page the options hid.
        (alarms ? ui->checkBoxTabAlarm : ui->checkBoxTabDuty)->setChecked(true);
        ui->tabWidget->setCurrentWidget(page);
        QGraphicsView *view =
            alarms ? window->plans->secondView(uid) : window->plans->firstView(uid);
        if (!view || !QTest::qWaitFor([view] { return view->isVisible(); }, 5000))
            return {};
        QCoreApplication::processEvents();
        morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"),
                                 name + QLatin1Char('-') + page->objectName());
        // The view fills the page of its tab widget, and the tab widget keeps the larger share
        // of its splitter that the form gives it.
        QTabWidget *tabs = alarms ? ui->tabWidgetViewAlarm : ui->tabWidgetView;
        if (view->height() != view->parentWidget()->height() || tabs->height() * 2 < page->height())
            return {};
        heights << view->height();
    }
    return heights;
}

void TestMainWindowPlans::planViewsTakeTheirRoomWhicheverPageOpens()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    window.reset();

    const QString login = QStringLiteral("Options/ShowTabLogin");
    const QString duty = QStringLiteral("Options/ShowTabDuty");
    const QString alarms = QStringLiteral("Options/ShowTabAlarms");
    const QString events = QStringLiteral("Options/ShowTabEvents");
    const struct
    {
        QString firstPage;
        QStringList hidden;
    } starts[] = {
        {QStringLiteral("tabOperator"), {}},
        {QStringLiteral("tabDuty"), {login}},
        {QStringLiteral("tabAlarms"), {login, duty}},
        {QStringLiteral("tabEvents"), {login, duty, alarms}},
        {QStringLiteral("tabDevices"), {login, duty, alarms, events}},
    };
    for (const auto &start : starts) {
        {
            QSettings options(folder.optionsPath(), QSettings::IniFormat);
            for (const QString &key : {login, duty, alarms, events})
                options.setValue(key, !start.hidden.contains(key));
        }
        // As the program starts: maximised.
        window = std::make_unique<MainWindow>();
        Ui::MainWindow *ui = window->form();
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(ui->tabWidget->currentWidget()->objectName(), start.firstPage);
        const QString name = QStringLiteral("start-page-") + start.firstPage;
        QVERIFY(morvtest::saveScreenshot(window.get(), QStringLiteral("mainwindow"), name).size() >
                0);
        const QList<int> heights = planViewHeights(name);
        QVERIFY2(heights.size() == 2, qPrintable(start.firstPage));
        window.reset();
    }
}

// A run that quits without ever showing the duty or alarms page must not store the split those
// pages had before any layout: the next start would give their plans a sliver of the page.
void TestMainWindowPlans::aPageNotShownKeepsItsStoredSplit()
{
    ClientFolderWriter folder(dir->path());
    makeWindow(folder);
    window.reset();

    // As on a first start, nothing stored.
    window = std::make_unique<MainWindow>();
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QList<int> fresh = planViewHeights(QStringLiteral("split-fresh"));
    QCOMPARE(fresh.size(), 2);
    window.reset();

    // A run on the login page alone, quitting as the program does.
    window = std::make_unique<MainWindow>();
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->form()->tabWidget->currentWidget()->objectName(),
             QStringLiteral("tabOperator"));
    window->aboutToQuit();
    window.reset();

    window = std::make_unique<MainWindow>();
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QList<int> after = planViewHeights(QStringLiteral("split-after-unshown-run"));
    QCOMPARE(after.size(), 2);
    // The first layout of a split varies by a few per cent with what was shown before it.
    for (int i = 0; i < 2; ++i)
        QVERIFY2(after[i] * 10 >= fresh[i] * 9,
                 qPrintable(QStringLiteral("view %1: %2 px, first start %3 px")
                                .arg(i)
                                .arg(after[i])
                                .arg(fresh[i])));
}

QTEST_MAIN(TestMainWindowPlans)
#include "tst_mainwindowplans.moc"
