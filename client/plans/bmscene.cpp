#include "client/plans/bmscene.h"

#include "client/app/clientconstants.h"
#include "client/plans/baseitem.h"
#include "client/plans/partitem.h"
#include "client/plans/pkuitem.h"
#include "client/plans/planfile.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QImageReader>
#include <QTimerEvent>

#include <cmath>

namespace {

QString planFolder(const QString &uid)
{
    return QStringLiteral("%1/%2/%3").arg(programFolder(), pathCacheBase, uid);
}

quint32 blinkElement(quint16 key, quint16 unit)
{
    return (quint32(key) << 16) | unit;
}

// The ring's diameter keeps to eight bits: a symbol 250 wide gets a ring of 4.
quint8 ringDiameter(const BaseItem *item)
{
    double size = qMax(item->rect.width(), item->rect.height());
    if (item->points.size() > 1) {
        const double scale = item->points.at(1).x();
        // The scale comes from a plan file: one that is not finite, or absurdly large, counts
        // as absent, like the symbol itself takes it.
        if (std::isfinite(scale) && std::abs(scale) > 1e-9 && std::abs(scale) < 1e6)
            size *= scale;
    }
    return quint8(qRound(size) + 10);
}

} // namespace

bmScene::bmScene(QObject *parent) : QGraphicsScene(parent) {}

bmScene::~bmScene()
{
    // The sets delete their symbols and rings before the base class deletes what is left.
    const QMap<quint16, PKUItem *> sets = consoles;
    consoles.clear();
    qDeleteAll(sets);
}

void bmScene::loadName()
{
    readPlanTitle(planFolder(uid) + QStringLiteral("/name.txt"), title);
}

void bmScene::loadPKU(quint16 key)
{
    PKUItem *set = consoles.value(key);
    if (set) {
        set->clear();
    } else {
        set = new PKUItem(key, this, this);
        consoles.insert(key, set);
    }

    PlanMaps maps;
    if (loadPlanFile(fileNamePlanPKU(uid, quint8(key >> 8), quint8(key & 0xFF)), maps) > 0) {
        set->clear();
        for (int kind = unitZone; kind <= unitDevice; ++kind)
            set->createItems(maps[kind].symbols, maps[kind].polygons, unitType(kind));
    }


    if (server == 0)
        server = quint8(key >> 8);
}

void bmScene::removePKU(quint16 key)
{
    PKUItem *set = consoles.take(key);
    if (!set)
        return;
    shownConsoles.remove(key);
    delete set;
    const QString path = fileNamePlanPKU(uid, quint8(key >> 8), quint8(key & 0xFF));
    if (QFile::exists(path))
        QFile::remove(path);
}

void bmScene::showObject(quint16 key, quint16 unit, unitType type)
{
    PKUItem *set = consoles.value(key);
    if (!set || !set->hasUnit(unit, type))
        return;
    const QList<BaseItem *> symbols = set->units(type).value(unit);
    if (type == unitPartition) {
        for (BaseItem *item : symbols) {
            auto *area = dynamic_cast<PartItem *>(item);
            if (area && !set->markedAreas.contains(area))
                set->markedAreas.append(area);
        }
    } else {
        for (BaseItem *item : symbols) {
            const int diameter = ringDiameter(item);
            auto *ring = new QGraphicsEllipseItem(-(diameter >> 1), -(diameter >> 1), diameter,
                                                  diameter);
            QPen pen;
            pen.setStyle(Qt::DotLine);
            pen.setWidth(2);
            ring->setPen(pen);
            ring->setBrush(Qt::NoBrush);
            ring->setPos(item->pos());
            ring->setZValue(9);
            addItem(ring);
            set->markRings.append(ring);
        }
    }
    shownConsoles.insert(key);
    if (showTimerId == 0)
        showTimerId = startTimer(showInterval, Qt::CoarseTimer);
}

void bmScene::stopShowObject()
{
    if (showTimerId == 0)
        return;
    killTimer(showTimerId);
    showTimerId = 0;
    for (const quint16 key : std::as_const(shownConsoles)) {
        if (PKUItem *set = consoles.value(key))
            set->clearMarks();
    }
    shownConsoles.clear();
}

QSet<quint32> &bmScene::blinkSet(unitType type)
{
    if (type >= unitRelay && type <= unitDevice)
        return blinking[type];
    return blinking[unitZone];
}

void bmScene::setBlink(quint16 key, quint16 unit, unitType type, quint8 state, bool on)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    if (on) {
        set->setUnitState(unit, type, state, blinkPhase ? 1 : 0);
        blinkSet(type).insert(blinkElement(key, unit));
        if (blinkTimerId == 0)
            blinkTimerId = startTimer(blinkInterval, Qt::CoarseTimer);
        return;
    }
    set->setUnitState(unit, type, state, 0);
    blinkSet(type).remove(blinkElement(key, unit));
    if (blinkTimerId != 0 && blinkingCount() == 0) {
        killTimer(blinkTimerId);
        blinkTimerId = 0;
        blinkPhase = false;
    }
}

void bmScene::applyBlinkPhase(quint16 key, quint16 unit, unitType type, bool phase)
{
    PKUItem *set = consoles.value(key);
    if (!set) {
        blinkSet(type).remove(blinkElement(key, unit));
        return;
    }
    const QList<BaseItem *> symbols = set->units(type).value(unit);
    for (BaseItem *item : symbols)
        item->setMode(phase ? 1 : 0);
}

bool bmScene::isBlinking(quint16 key, quint16 unit, unitType type) const
{
    return const_cast<bmScene *>(this)->blinkSet(type).contains(blinkElement(key, unit));
}

int bmScene::blinkingCount() const
{
    int count = 0;
    for (const QSet<quint32> &set : blinking)
        count += int(set.size());
    return count;
}

void bmScene::setUnitRaw(quint16 key, quint16 unit, unitType type, quint8 value)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    const unitType kind = (type == unitRelay || type == unitReader) ? type : unitZone;
    const QList<BaseItem *> symbols = set->units(kind).value(unit);
    for (BaseItem *item : symbols)
        item->rawValue = value;
}

void bmScene::setUnitText(quint16 key, quint16 zone, const QString &text, quint8 kind)
{
    PKUItem *set = consoles.value(key);
    if (!set)
        return;
    const QList<BaseItem *> symbols = set->zones.value(zone);
    for (BaseItem *item : symbols) {
        if (item->shape != 3)
            continue;
        if (item->variant <= 2 && kind == 0)
            item->text = text;
        else if (item->variant == 3 && kind == 10)
            item->typedTexts[10] = text;
        else if (item->variant == 4 && (kind == 7 || kind == 8))
            item->typedTexts[kind] = text;
        else
            continue;
        item->update();
    }
}

void bmScene::dropBackground()
{
    delete background;
    background = nullptr;
    backgroundFailed = false;
}

void bmScene::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == 0)
        return;
    if (event->timerId() == showTimerId)
        showTick();
    else if (event->timerId() == blinkTimerId)
        blinkTick();
}

void bmScene::showTick()
{
    for (const quint16 key : std::as_const(shownConsoles)) {
        PKUItem *set = consoles.value(key);
        if (!set)
            continue;
        for (QGraphicsItem *ring : std::as_const(set->markRings))
            ring->setRotation(ring->rotation() + 5);
        for (PartItem *area : std::as_const(set->markedAreas)) {
            quint8 phase = quint8(area->dashPhase - 1);
            if (phase == 0)
                phase = 6;
            area->dashPhase = phase;
            area->update();
        }
    }
}

void bmScene::blinkTick()
{
    blinkPhase = !blinkPhase;
    for (int type = unitZone; type <= unitDevice; ++type) {
        // applyBlinkPhase may take elements out of the set being walked.
        const QSet<quint32> snapshot = blinking[type];
        for (const quint32 element : snapshot)
            applyBlinkPhase(quint16(element >> 16), quint16(element & 0xFFFF), unitType(type),
                            blinkPhase);
    }
}

void bmScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
    stopShowObject();
    BaseItem *item = symbolAt(event->scenePos(), event->widget());
    if (!item)
        return;
    const quint16 key = item->consoleKey;
    const quint16 unit = item->unit;
    const unitType type = item->type;
    const quint8 variant = item->variant;
    showObject(key, unit, type);
    // Whoever takes the pick may close the plan.
    const QPointer<bmScene> alive(this);
    emit signalChangeNum(key, unit, type);
    Q_UNUSED(variant);
    Q_UNUSED(alive);
}

BaseItem *bmScene::symbolAt(const QPointF &scenePos, QWidget *viewport) const
{
    QTransform deviceTransform;
    if (viewport) {
        if (auto *view = qobject_cast<QGraphicsView *>(viewport->parentWidget()))
            deviceTransform = view->viewportTransform();
    }
    return dynamic_cast<BaseItem *>(itemAt(scenePos, deviceTransform));
}

void bmScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    if (!background) {
        const QString path = planFolder(uid) + QStringLiteral("/image.png");
        const QFileInfo info(path);
        // Decoding a damaged picture at every repaint of a blinking plan would stall the GUI
        // thread; it is read again only once the file changed.
        const bool changed = !backgroundFailed || info.size() != failedSize
                             || info.lastModified() != failedTime;
        if (changed) {
            QImageReader reader(path);
            const QImage image = reader.read();
            if (!image.isNull()) {
                backgroundFailed = false;
                background = addPixmap(QPixmap::fromImage(image));
                background->setZValue(0);
                setBackgroundBrush(QBrush(image.pixelColor(0, 0)));
            } else {
                backgroundFailed = true;
                failedSize = info.size();
                failedTime = info.lastModified();
            }
        }
    }
    QGraphicsScene::drawBackground(painter, rect);
}
