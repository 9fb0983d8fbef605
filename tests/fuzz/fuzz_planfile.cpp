// The plan reader on any body: it never crashes, never allocates beyond what the body can
// describe, and whatever it reads becomes symbols on a scene that can be marked and cleared.

#include "client/plans/baseitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"
#include "tests/fuzz/fuzzenv.h"

#include <QApplication>
#include <QGraphicsScene>

#include <cstdlib>

namespace {

QGraphicsScene *scene = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Symbols are widgets-side graphics items; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    if (!std::getenv("MORV_FUZZ_VERBOSE"))
        qInstallMessageHandler(fuzzenv::quietHandler);
    scene = new QGraphicsScene;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                    qsizetype(size));
    PlanMaps maps;
    const bool isPlan = readPlanBody(body, maps);
    int bytes = 0;
    for (const PlanKindMaps &kind : maps) {
        for (const QList<qint8> &list : kind.symbols)
            bytes += int(list.size());
    }
    if (!isPlan && bytes != 0)
        std::abort(); // an ignored file yields nothing
    if (bytes > int(size))
        std::abort(); // every symbol byte came from the body

    PKUItem set(0x0102, scene);
    for (int kind = unitZone; kind <= unitDevice; ++kind)
        set.createItems(maps[kind].symbols, maps[kind].polygons, unitType(kind));
    if (set.symbolCount() > bytes)
        std::abort();
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        auto *symbol = dynamic_cast<BaseItem *>(item);
        if (!symbol)
            std::abort();
        symbol->scenePolygon();
        symbol->sceneBoundingRect();
    }
    set.clear();
    if (!scene->items().isEmpty())
        std::abort();
    return 0;
}
