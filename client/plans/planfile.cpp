/*
 * Builds plan file names and turns plan files into symbol and geometry maps. loadPlanFile() has
 * the container unpacked and passes its body to readPlanBody(), which checks the marker and fills
 * the maps kind by kind.
 */
#include "client/plans/planfile.h"

#include "client/link/pkucache.h"
#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QFile>
#include <QTextStream>

QString planFileName(const QString &planFolder, quint8 server, quint8 console)
{
    // Console 17 gives sPKU017.bin here and, on server 2, sPKU002-017.bin below.
    if (server == 0)
        return QStringLiteral("%1/sPKU%2.bin").arg(planFolder).arg(console, 3, 10, QLatin1Char('0'));
    return QStringLiteral("%1/sPKU%2-%3.bin")
        .arg(planFolder)
        .arg(server, 3, 10, QLatin1Char('0'))
        .arg(console, 3, 10, QLatin1Char('0'));
}

QString fileNamePlanPKU(const QString &uid, quint8 server, quint8 console)
{
    return planFileName(siteFolderPath(uid), server, console);
}

bool readPlanBody(const QByteArray &body, PlanMaps &maps)
{
    for (PlanKindMaps &kind : maps) {
        kind.symbols.clear();
        kind.polygons.clear();
    }
    QDataStream in(body);
    if (!checkedstream::readFormat12(in))
        return false;
    // After a failure every later read leaves its map empty.
    for (PlanKindMaps &kind : maps) {
        checkedstream::read(in, kind.symbols);
        checkedstream::read(in, kind.polygons);
    }
    // True means only that the marker matched; maps may still have been cut short.
    return true;
}

int loadPlanFile(const QString &path, PlanMaps &maps)
{
    // readPlanBody() is skipped when loading fails, so the old contents have to go here.
    for (PlanKindMaps &kind : maps) {
        kind.symbols.clear();
        kind.polygons.clear();
    }
    QByteArray body;
    qint64 stamp = 0;
    const int size = bindata::loadBinFile(path, bindata::TypePlan, body, stamp);
    if (size > 0)
        readPlanBody(body, maps);
    return size;
}

bool readPlanTitle(const QString &path, QString &title)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    // An empty file still succeeds, with an empty title; a file that does not open leaves title
    // untouched.
    title = in.readLine(64);
    return true;
}
