#pragma once

#include "client/plans/unittype.h"

#include <QList>
#include <QMap>
#include <QPolygonF>
#include <QString>

#include <array>

// A plan file holds, per console on a plan, the symbols of its units: a storage container of
// type 140 whose body is the marker 12 followed, for the unit kinds 0..4 in turn, by a symbol map
// (unit -> symbol bytes) and a geometry map (unit -> one polygon per symbol byte), at data stream
// version 12. The configuration program writes them; the server serves their bytes and the
// client reads them: outside input.

struct PlanKindMaps
{
    QMap<quint16, QList<qint8>> symbols;
    QMap<quint16, QList<QPolygonF>> polygons;
};

// Index = unitType.
using PlanMaps = std::array<PlanKindMaps, 5>;

// "<plan folder>/sPKU%1-%2.bin" with server and console as three zero-filled digits;
// "<plan folder>/sPKU%1.bin" with the console alone when the server number is 0 (the server's
// own folders).
QString planFileName(const QString &planFolder, quint8 server, quint8 console);

// The plan file of a console in the client cache's plan folder uid.
QString fileNamePlanPKU(const QString &uid, quint8 server, quint8 console);

// Reads a plan file body into maps (emptied first). False when the marker is not 12: the file
// is then ignored. A map cut short, or one whose count the bytes left cannot hold, reads empty
// and so does every later map; kinds read before keep theirs. Nothing is allocated beyond what
// the body's bytes can describe.
bool readPlanBody(const QByteArray &body, PlanMaps &maps);

// Loads and reads a plan file. Returns the container's size, 0 when it did not load (the
// container reader logs why); maps hold what readPlanBody() read, all empty when the body was
// not a plan body.
int loadPlanFile(const QString &path, PlanMaps &maps);

// The first line of a plan's title file, at most 64 characters; false when the file does not
// open.
bool readPlanTitle(const QString &path, QString &title);
