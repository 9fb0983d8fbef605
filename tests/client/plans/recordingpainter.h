/*
 * A QPainter opened on RecordingDevice draws into the device's one RecordingEngine, which turns
 * each shape into a DrawCall instead of pixels. The painter reports pen and brush changes through
 * updateState, the engine remembers them, and add() copies them into the next entry. Tests then
 * read the list, in drawing order, through calls(). Nothing here empties that list when a painter
 * begins or ends, so entries from successive painters on one device add up.
 */
#pragma once

// A paint device that keeps every drawing call with the pen and brush it was made with, so that
// tests can ask what a symbol drew without comparing pixels. Coordinates are the painter's own
// (no transform is set by the tests that use it).

#include <QBrush>
#include <QLineF>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTextItem>

// Only the geometry field that belongs to kind is filled, plus rect for a path; the others keep
// their empty defaults. Pen and brush are copies, so later painter changes do not alter an entry.
struct DrawCall
{
    enum Kind { Rect, Ellipse, Line, Polygon, Polyline, Path, Text };
    Kind kind;
    QPen pen;
    QBrush brush;
    QRectF rect;       // Rect, Ellipse; the path's bounds for Path
    QLineF line;       // Line
    QPolygonF polygon; // Polygon, Polyline
    QPainterPath path; // Path
    QString text;      // Text
};

class RecordingEngine : public QPaintEngine
{
public:
    // Claiming all features makes QPainter pass pens, brushes and shapes on as they are instead of
    // emulating what an engine lacks.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QList<DrawCall> calls;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        // Only the parts flagged dirty are taken. A pen set once therefore stays in force for all
        // following shapes until the painter reports another.
        if (state.state() & QPaintEngine::DirtyPen)
            pen = state.pen();
        if (state.state() & QPaintEngine::DirtyBrush)
            brush = state.brush();
    }

    void drawRects(const QRectF *rects, int count) override
    {
        // An array becomes one entry per element, so three rectangles drawn in one call count as
        // three.
        for (int i = 0; i < count; ++i)
            add(DrawCall::Rect).rect = rects[i];
    }
    void drawRects(const QRect *rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(DrawCall::Rect).rect = QRectF(rects[i]);
    }
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(DrawCall::Line).line = lines[i];
    }
    void drawLines(const QLine *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(DrawCall::Line).line = QLineF(lines[i]);
    }
    void drawEllipse(const QRectF &r) override { add(DrawCall::Ellipse).rect = r; }
    void drawEllipse(const QRect &r) override { add(DrawCall::Ellipse).rect = QRectF(r); }
    void drawPath(const QPainterPath &path) override
    {
        DrawCall &call = add(DrawCall::Path);
        call.path = path;
        call.rect = path.boundingRect();
    }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        // Only PolylineMode means an open line. The other modes differ in fill rule and are all
        // stored as Polygon, without that rule.
        DrawCall &call = add(mode == PolylineMode ? DrawCall::Polyline : DrawCall::Polygon);
        for (int i = 0; i < count; ++i)
            call.polygon.append(points[i]);
    }
    void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override
    {
        DrawCall &call = add(mode == PolylineMode ? DrawCall::Polyline : DrawCall::Polygon);
        for (int i = 0; i < count; ++i)
            call.polygon.append(QPointF(points[i]));
    }
    void drawTextItem(const QPointF &, const QTextItem &item) override
    {
        // Just the string is kept; the position is dropped.
        add(DrawCall::Text).text = item.text();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}

private:
    DrawCall &add(DrawCall::Kind kind)
    {
        // The initialiser follows the field order of DrawCall: kind, pen, brush, then five empty
        // values. The returned reference holds only until the next append, so callers fill it at
        // once.
        calls.append(DrawCall{kind, pen, brush, {}, {}, {}, {}, {}});
        return calls.last();
    }

    QPen pen;
    QBrush brush;
};

class RecordingDevice : public QPaintDevice
{
public:
    QPaintEngine *paintEngine() const override { return &engine; }
    QList<DrawCall> &calls() { return engine.calls; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            // The sizes agree with each other: 400 pixels at 96 dpi are 400 / 96 * 25.4, about 106
            // mm.
            return 400;
        case PdmWidthMM:
        case PdmHeightMM:
            return 106;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    // Mutable because paintEngine() is const but has to hand out a pointer through which the
    // painter changes the engine.
    mutable RecordingEngine engine;
};
