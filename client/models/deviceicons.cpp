/*
 * Draws the device pictures once into a shared array of square icons and hands them out by device
 * type or console version. The lookups merely read that array, so they give pictures after
 * initDeviceIcons has run.
 */
#include "client/models/deviceicons.h"

#include "client/app/clientconstants.h"

#include <QCoreApplication>
#include <QPainter>

namespace {

void clearDeviceIcons()
{
    for (QIcon &icon : deviceIcons)
        icon = QIcon();
}

} // namespace

void initDeviceIcons()
{
    static const char *const files[deviceIconCount] = {
        ":/devices/C2000.svg",     ":/devices/C2000M.svg",   ":/devices/Signal20.svg",
        ":/devices/Signal20P.svg", ":/devices/C2000.svg",    ":/devices/C2000-BI.svg",
        ":/devices/C2000-KC.svg",  ":/devices/ASPT.svg",     ":/devices/Signal20M.svg",
        ":/devices/RIP.svg",       ":/devices/Signal10.svg",
    };
    // One filled slot stands for the whole array: a repeated call neither redraws the pictures nor
    // registers the clean-up twice.
    if (!deviceIcons[iconSignal10].isNull())
        return;
    // The drawings are taller than wide; the trees want square pictures.
    for (int i = 0; i < deviceIconCount; ++i) {
        const QIcon drawing(QString::fromLatin1(files[i]));
        QIcon square;
        for (int size : {16, 24, 32, 48})
            square.addPixmap(squarePixmap(drawing, size));
        deviceIcons[i] = square;
    }
    qAddPostRoutine(clearDeviceIcons);
}

QPixmap squarePixmap(const QIcon &icon, int size)
{
    QPixmap square(size, size);
    // A new pixmap has undefined contents, so the margins beside the drawing must be cleared
    // first.
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize available = icon.actualSize(QSize(size, size));
    // An icon that reports no size gets the full square, which keeps an empty size out of the
    // scaling.
    QSize drawn = available.isEmpty() ? QSize(size, size) : available;
    // Scales up as well as down: 12 x 24 available for size 48 becomes 24 x 48, placed at x = 12,
    // y = 0.
    drawn.scale(size, size, Qt::KeepAspectRatio);
    const QRect target(QPoint((size - drawn.width()) / 2, (size - drawn.height()) / 2), drawn);
    icon.paint(&painter, target, Qt::AlignCenter);
    return square;
}

QIcon deviceTypeIcon(quint8 type)
{
    switch (type) {
    case 1:
    case 11:
        return deviceIcons[iconSignal20];
    case 2:
        return deviceIcons[iconSignal20P];
    case 7:
        return deviceIcons[iconC2000];
    case 10:
    case 22:
    case 28:
    case 44:
    case 45:
        return deviceIcons[iconC2000BI];
    case 13:
        return deviceIcons[iconC2000KC];
    case 14:
    case 20:
    case 25:
    case 30:
    case 46:
        return deviceIcons[iconASPT];
    case 26:
        return deviceIcons[iconSignal20M];
    case 33:
    case 38:
    case 39:
    case 54:
    case 55:
        return deviceIcons[iconRIP];
    default:
        return deviceIcons[iconSignal10];
    }
}

QIcon consoleIcon(quint16 version)
{
    return deviceIcons[version < 200 ? iconConsoleOld : iconConsoleNew];
}
