// A plan of 5,000 symbols over 4 consoles on a 1920 x 1080 picture: rendering it whole,
// recolouring after a burst of 500 state pushes through the console registry with the next
// repaint, and one blink tick over 500 blinking symbols.
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/plans/bmscene.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"

#include "server/model/bindata.h"
#include "server/service/morvconstants.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimerEvent>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

const QString planUid = QStringLiteral("S0000000BE0C");
constexpr int consoleCount = 4;
// The sum of what consoleBody places: 1,000 + 100 + 50 + 50 + 50. It also offsets the position
// index, so it must change together with those loops.
constexpr int symbolsPerConsole = 1250;

// Members are destroyed from the last to the first: the view before its scene, the scene before
// the registry it points to, and the registry before the two journals it was given.
struct Bench
{
    QTemporaryDir dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    std::unique_ptr<bmScene> scene;
    std::unique_ptr<QGraphicsView> view;
};

// Filled by prepare and deleted at the end of main rather than held as a static object, because
// the view and scene must go while the QApplication still exists.
Bench *bench = nullptr;

// Per console: 1,000 zone symbols of the placed shapes (20 of them value indicators), 100 relays,
// 50 readers, 50 partition areas and 50 devices, spread over the picture.
QByteArray consoleBody(int console)
{
    // Both arrays are indexed by kind: 0 zones, 1 relays, 2 readers, 3 partitions, 4 devices. For
    // one unit, the n-th symbol byte belongs to the n-th polygon, so place always appends to both.
    std::array<QMap<quint16, QList<qint8>>, 5> symbols;
    std::array<QMap<quint16, QList<QPolygonF>>, 5> polygons;
    // Detectors of every placed shape; one in fifty is a value indicator.
    const quint8 shapes[] = {0x10, 0x11, 0x13, 0x20, 0x22, 0x23, 0x40, 0x50, 0x51,
                             0x60, 0x62, 0x65, 0x70, 0x72, 0x14, 0x21, 0x24, 0x61, 0x66,
                             0x12, 0x25, 0x15, 0x26, 0x16, 0x17};
    int placed = 0;
    auto place = [&](int kind, quint16 unit, quint8 symbolByte) {
        const int i = placed++ + console * symbolsPerConsole;
        // Steps of 37 across a width of 1,880 wrap into rows 23 apart, keeping x within 20 to 1899
        // and y within 20 to 1059. Console 1 starts at i = 1250: 46,250 is 24 full rows and 1,130
        // over, so the point is (1150, 572).
        const QPointF at(20 + (i * 37) % 1880, 20 + ((i * 37) / 1880) * 23 % 1040);
        symbols[kind][unit].append(qint8(symbolByte));
        // Bytes below 16 come only from the partition loop, where p % 3 gives 0 to 2. Their second
        // point is (60, 40); for the rest it holds 1.0 and one of 0, 90, 180 or 270.
        if (symbolByte < 16)
            polygons[kind][unit].append(QPolygonF(QList<QPointF>{at, QPointF(60, 40)}));
        else
            polygons[kind][unit].append(QPolygonF(QList<QPointF>{at, QPointF(1.0, (i % 4) * 90.0)}));
    };
    for (int z = 0; z < 1000; ++z) {
        // Every fiftieth zone takes one of the five bytes 0x30 to 0x34 in turn, which makes 20 per
        // console; z = 50 gives 0x31. The others cycle through the 25 shapes.
        const quint8 symbolByte = z % 50 == 0 ? quint8(0x30 + (z / 50) % 5) : shapes[z % 25];
        // The unit number has z / 20 + 1 in its high byte and z % 20 + 1 in its low byte, so it is
        // unique per zone: z = 0 gives 0x0101 and z = 999 gives 0x3214.
        place(0, quint16(((z / 20 + 1) << 8) | (z % 20 + 1)), symbolByte);
    }
    for (int r = 0; r < 100; ++r)
        place(1, quint16(((r / 4 + 1) << 8) | (r % 4 + 1)), 0x61);
    for (int r = 0; r < 50; ++r)
        place(2, quint16(((r / 2 + 60) << 8) | (r % 2 + 1)), 0x50);
    for (int p = 0; p < 50; ++p)
        place(3, quint16(p + 1), quint8(p % 3));
    for (int d = 0; d < 50; ++d)
        place(4, quint16(d + 1), 0x70);

    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // The version is set before the first write because it governs how the maps below are encoded.
    out.setVersion(12);
    out << qint8(12);
    for (int kind = 0; kind < 5; ++kind)
        out << symbols[kind] << polygons[kind];
    return body;
}

// Builds everything the three benchmarks share and returns false at the first failed step, on
// which main exits with 1. The tables, picture and plan files have to be on disk before the
// registry and scene are created and load from them.
bool prepare()
{
    bench = new Bench;
    if (!bench->dir.isValid())
        return false;
    const QString data = bench->dir.path() + "/Data";
    QDir().mkpath(data);
    for (const char *name : {"/Events.bin", "/Rele.bin"})
        if (!QFile::copy(QStringLiteral(MORV_DATA_DIR) + name, data + name))
            return false;
    setProgramFolder(bench->dir.path());
    bindata::initTypeVersions();
    if (!loadDataTables())
        return false;

    const QString folder = bench->dir.path() + "/Cache/Base/" + planUid;
    QDir().mkpath(folder);
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(QColor(245, 240, 225));
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // picture is saved.
        QPainter painter(&picture);
        painter.setPen(QPen(Qt::darkGray, 4));
        for (int x = 0; x < 1920; x += 240)
            painter.drawLine(x, 0, x, 1080);
        for (int y = 0; y < 1080; y += 270)
            painter.drawLine(0, y, 1920, y);
    }
    if (!picture.save(folder + "/image.png"))
        return false;
    for (int c = 1; c <= consoleCount; ++c) {
        if (bindata::saveBinFile(fileNamePlanPKU(planUid, 1, quint8(c)), bindata::TypePlan,
                                 consoleBody(c), 0) <= 0)
            return false;
    }
    bench->events = std::make_unique<ZuvivCEvents>();
    bench->alarms = std::make_unique<ZuvivCAlarms>();
    bench->registry = std::make_unique<ZuvivCPKU>(bench->events.get(), bench->alarms.get());
    // Keys run from 0x0101 to 0x0104: the high byte is the 1 and the low byte the c used in the
    // plan file names above.
    for (int c = 1; c <= consoleCount; ++c)
        bench->registry->addPKU(quint16(0x0100 | c));
    bench->scene = std::make_unique<bmScene>();
    bench->scene->uid = planUid;
    bench->scene->registry = bench->registry.get();
    QObject::connect(bench->registry.get(), &ZuvivCPKU::signalUpdateSh, bench->scene.get(),
                     &bmScene::slotUpdateSh);
    // An hour between ticks keeps the scene's own timer out of the measurements; BM_BlinkTick500
    // delivers its ticks by hand.
    bench->scene->setBlinkInterval(3600 * 1000);
    for (int c = 1; c <= consoleCount; ++c)
        bench->scene->loadPKU(quint16(0x0100 | c));
    bench->view = std::make_unique<QGraphicsView>(bench->scene.get());
    bench->view->resize(1920, 1080);
    bench->view->show();
    return true;
}

void BM_RenderPlan(benchmark::State &state)
{
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const QRectF source(0, 0, 1920, 1080);
    int symbols = 0;
    for (const quint16 key : bench->scene->consoleKeys())
        symbols += bench->scene->console(key)->symbolCount();
    for (auto _ : state) {
        QPainter painter(&image);
        bench->scene->render(&painter, QRectF(image.rect()), source);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["symbols"] = symbols;
}

// 500 zones change state (a code that does not blink); their symbols take the colours and the
// plan is repainted.
void BM_Recolour500(benchmark::State &state)
{
    bmScene &scene = *bench->scene;
    // The limit of 500 covers all consoles together. Each plan file holds 1,000 distinct zones, so
    // the first console alone can fill the list.
    QList<std::pair<quint16, quint16>> units;
    for (const quint16 key : scene.consoleKeys()) {
        const auto &zones = scene.console(key)->zones;
        for (auto it = zones.cbegin(); it != zones.cend() && units.size() < 500; ++it)
            units.append({key, it.key()});
    }
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    quint8 code = 0;
    for (auto _ : state) {
        // Starting from 0, the first pass sets 24, the second 109, and so on, so no pass repeats
        // the code of the one before.
        code = code == 24 ? 109 : 24; // disarmed, armed
        for (const auto &[key, zone] : units) {
            ZuvivPKU *pku = bench->registry->mapPKU.value(key);
            // The signal carries only the console and the zone, so the new code has to be stored
            // before it is emitted.
            pku->zoneStates[zone] = code;
            emit bench->registry->signalUpdateSh(key, zone);
        }
        QPainter painter(&image);
        scene.render(&painter, QRectF(image.rect()), QRectF(0, 0, 1920, 1080));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pushes"] = double(units.size());
}

void BM_BlinkTick500(benchmark::State &state)
{
    bmScene &scene = *bench->scene;
    int blinking = 0;
    for (const quint16 key : scene.consoleKeys()) {
        const auto &zones = scene.console(key)->zones;
        for (auto it = zones.cbegin(); it != zones.cend() && blinking < 500; ++it, ++blinking)
            scene.setBlink(key, it.key(), unitZone, 0x41, true);
        if (blinking >= 500)
            break;
    }
    for (auto _ : state) {
        // sendEvent runs the scene's timer handler before returning, so an iteration times one
        // tick. No event loop runs in between, and repaints queued for the view wait until
        // processEvents below.
        QTimerEvent tick(scene.blinkTimer());
        QCoreApplication::sendEvent(&scene, &tick);
    }
    state.counters["blinking"] = scene.blinkingCount();
    // Blinking is switched off for every zone, not just the chosen 500, so the shared scene is
    // left still for whatever runs next.
    for (const quint16 key : scene.consoleKeys()) {
        const auto &zones = scene.console(key)->zones;
        for (auto it = zones.cbegin(); it != zones.cend(); ++it)
            scene.setBlink(key, it.key(), unitZone, 0, false);
    }
    QCoreApplication::processEvents();
}

} // namespace

BENCHMARK(BM_RenderPlan)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Recolour500)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BlinkTick500)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so the default must be in the
    // environment before that; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!prepare())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete bench;
    return 0;
}
