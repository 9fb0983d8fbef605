#pragma once

#include <QMap>
#include <QPolygon>
#include <QString>
#include <QtGlobal>

class QPainter;

// The middle pass of a placed symbol: draws the glyph of shape and variant in the symbol's own
// units with the painter's pen and brush. rawValue, text and typedTexts choose what some glyphs
// show.
void drawSensorGlyph(QPainter *painter, quint8 shape, quint8 variant, qint16 rawValue,
                     const QString &text, const QMap<quint8, QString> &typedTexts);

// True when a raw state has a bit other than bit 1 set: the active look of shape 6.
constexpr bool isSensorActive(qint16 rawValue)
{
    return (quint16(rawValue) & 0xFFFD) != 0;
}

// The arrows of shape 6, variants 5..8: right, down, up, left (index 0..3).
QPolygon sensorArrow(int index);
