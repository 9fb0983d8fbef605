#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QPolygonF>
#include <QSize>
#include <QString>

#include <array>

// Writes plan folders as the configuration program would, for tests and benchmarks:
//
//   PlanConsoleFixture pku(1, 2);                      // server 1, console 2
//   pku.symbol(0, 0x0301, 0x10, {{100, 80}})           // kind, unit, symbol byte, points
//      .symbol(3, 1, 0x00, {{10, 10}, {200, 120}});    // a partition rectangle
//   PlanWriter plan(dir.path(), "S0000000000A");
//   QVERIFY(plan.writeTitle("Этаж 1") && plan.writeImage() && plan.writeConsole(pku));
//
// The client form lives in "<program>/Cache/Base/<uid>/sPKU001-002.bin", the server form in
// "<program>/Base/<uid>/sPKU002.bin". Kinds are the unit kinds 0..4 (zone, relay, reader,
// partition, device).
struct PlanConsoleFixture
{
    PlanConsoleFixture(quint8 server, quint8 console);

    // Appends one symbol byte to the unit and its polygon at the same index.
    PlanConsoleFixture &symbol(int kind, quint16 unit, quint8 symbolByte,
                               const QPolygonF &points = {});
    // Symbol bytes and polygons set apart, for units whose two lists differ in length.
    PlanConsoleFixture &symbolBytes(int kind, quint16 unit, const QList<quint8> &bytes);
    PlanConsoleFixture &polygons(int kind, quint16 unit, const QList<QPolygonF> &list);

    quint16 key() const { return quint16(server << 8 | console); }
    int symbolCount() const;

    // The body: the marker (12 unless told otherwise), then the ten maps at version 12.
    QByteArray body(qint8 marker = 12) const;
    // Where each of the ten maps starts in body() and the body's end (11 offsets).
    QList<int> mapOffsets() const;

    quint8 server;
    quint8 console;
    std::array<QMap<quint16, QList<qint8>>, 5> symbolMaps;
    std::array<QMap<quint16, QList<QPolygonF>>, 5> polygonMaps;
};

class PlanWriter
{
public:
    enum class Damage {
        OtherMarker,      // marker 11
        CutInMap,         // the body ends inside map mapIndex
        CountBeyondBytes, // map mapIndex's count is 0xFFFFFFF0
        WrongType,        // container type 141
        WrongVersion,     // container version 2
        NotCompressed,    // a body that does not uncompress
    };

    PlanWriter(const QString &programFolder, const QString &uid);

    QString folder() const;       // client form
    QString serverFolder() const; // server form
    QString consolePath(quint8 server, quint8 console) const;
    QString serverConsolePath(quint8 console) const;

    bool writeTitle(const QString &title = QStringLiteral("План первого этажа")) const;
    // A picture of rooms and corridors; pixel (0, 0) has the colour corner.
    bool writeImage(QSize size = QSize(800, 600),
                    const QColor &corner = QColor(240, 236, 220)) const;
    bool writeBrokenImage() const;
    bool writeConsole(const PlanConsoleFixture &console) const;
    bool writeServerConsole(const PlanConsoleFixture &console) const;
    // A damaged plan file of the console in the client form; mapIndex 0..9 names the map.
    bool writeDamaged(const PlanConsoleFixture &console, Damage damage, int mapIndex = 0) const;

    // A storage container with the type and version given, the body compressed.
    static bool writeContainer(const QString &path, quint8 type, quint8 version,
                               const QByteArray &body);

private:
    QString program;
    QString uid;
};
