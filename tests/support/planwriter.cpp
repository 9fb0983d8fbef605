/*
 * Builds plan folders on disk: a title, a picture and one binary file per console. A fixture
 * gathers symbol bytes and polygons per kind and unit, body() serialises them, and
 * writeContainer() puts a 12-byte header before the compressed result. Client and server files
 * share these bytes and differ only in path. Most kinds of damage are applied to the body before
 * compression, so such a file still uncompresses and fails only when its maps are read.
 */
#include "tests/support/planwriter.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QtEndian>

namespace {

constexpr quint8 planType = 0x8C;

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

} // namespace

PlanConsoleFixture::PlanConsoleFixture(quint8 serverNumber, quint8 consoleNumber)
    : server(serverNumber), console(consoleNumber)
{
}

PlanConsoleFixture &PlanConsoleFixture::symbol(int kind, quint16 unit, quint8 symbolByte,
                                               const QPolygonF &points)
{
    QList<qint8> &bytes = symbolMaps[kind][unit];
    QList<QPolygonF> &list = polygonMaps[kind][unit];
    // Units filled through symbolBytes() may have fewer polygons than bytes. Empty polygons close
    // the gap, so with three bytes and no polygons the new pair lands at index 3 in both lists.
    while (list.size() < bytes.size())
        list.append(QPolygonF());
    bytes.append(qint8(symbolByte));
    list.append(points);
    return *this;
}

PlanConsoleFixture &PlanConsoleFixture::symbolBytes(int kind, quint16 unit,
                                                    const QList<quint8> &bytes)
{
    // Replaces the unit's bytes and leaves its polygons alone, so a unit set only here has no
    // entry in the polygon map.
    QList<qint8> &list = symbolMaps[kind][unit];
    list.clear();
    for (const quint8 b : bytes)
        list.append(qint8(b));
    return *this;
}

PlanConsoleFixture &PlanConsoleFixture::polygons(int kind, quint16 unit,
                                                 const QList<QPolygonF> &list)
{
    polygonMaps[kind][unit] = list;
    return *this;
}

int PlanConsoleFixture::symbolCount() const
{
    int count = 0;
    for (const auto &map : symbolMaps) {
        for (const QList<qint8> &bytes : map) {
            for (const qint8 b : bytes)
                count += quint8(b) < 128 ? 1 : 0;
        }
    }
    return count;
}

QByteArray PlanConsoleFixture::body(qint8 marker) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps the layout the same whichever Qt runs the tests.
    out.setVersion(12);
    out << marker;
    // Symbol map first, then polygon map, so map index 2 * kind is symbols and 2 * kind + 1
    // polygons. mapOffsets() must follow the same order.
    for (int kind = 0; kind < 5; ++kind)
        out << symbolMaps[kind] << polygonMaps[kind];
    return bytes;
}

QList<int> PlanConsoleFixture::mapOffsets() const
{
    QList<int> offsets;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(12);
    out << qint8(12);
    for (int kind = 0; kind < 5; ++kind) {
        // Each offset is taken before its map is written. With an empty fixture every map is just
        // a four-byte count, giving 1, 5, 9 and so on up to the end at 41.
        offsets.append(int(bytes.size()));
        out << symbolMaps[kind];
        offsets.append(int(bytes.size()));
        out << polygonMaps[kind];
    }
    offsets.append(int(bytes.size()));
    return offsets;
}

PlanWriter::PlanWriter(const QString &programFolder, const QString &planUid)
    : program(programFolder), uid(planUid)
{
}

QString PlanWriter::folder() const
{
    return QStringLiteral("%1/Cache/Base/%2").arg(program, uid);
}

QString PlanWriter::serverFolder() const
{
    return QStringLiteral("%1/Base/%2").arg(program, uid);
}

QString PlanWriter::consolePath(quint8 server, quint8 console) const
{
    return QStringLiteral("%1/sPKU%2-%3.bin")
        .arg(folder())
        .arg(server, 3, 10, QLatin1Char('0'))
        .arg(console, 3, 10, QLatin1Char('0'));
}

QString PlanWriter::serverConsolePath(quint8 console) const
{
    // The server number is not in this name, so consoles with equal numbers on different servers
    // overwrite each other.
    return QStringLiteral("%1/sPKU%2.bin").arg(serverFolder()).arg(console, 3, 10, QLatin1Char('0'));
}

bool PlanWriter::writeTitle(const QString &title) const
{
    // The extra line exposes a reader that takes the whole file as the title instead of its first
    // line.
    return writeBytes(folder() + QStringLiteral("/name.txt"), title.toUtf8() + "\nвторая строка\n");
}

bool PlanWriter::writeImage(QSize size, const QColor &corner) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 248, 240));
    {
        // The inner block ends the painter before the image is changed directly and saved.
        QPainter painter(&image);
        painter.setPen(QPen(QColor(90, 90, 90), 4));
        painter.setBrush(QColor(225, 232, 240));
        const int w = size.width();
        const int h = size.height();
        painter.drawRect(20, 20, w - 40, h - 40);
        painter.setBrush(QColor(235, 225, 210));
        painter.drawRect(20, 20, w / 2 - 20, h / 2 - 20);
        painter.drawRect(w / 2, 20, w / 2 - 20, h / 2 - 20);
        painter.setPen(QPen(QColor(150, 150, 150), 2, Qt::DashLine));
        painter.drawLine(20, h * 3 / 4, w - 20, h * 3 / 4);
    }
    // Set last so that the fill cannot cover it; PNG is lossless, so a test can compare this pixel
    // exactly.
    image.setPixelColor(0, 0, corner);
    const QString path = folder() + QStringLiteral("/image.png");
    return QDir().mkpath(folder()) && image.save(path, "PNG");
}

bool PlanWriter::writeBrokenImage() const
{
    // A valid PNG signature followed by junk: the format is recognised, but decoding fails.
    return writeBytes(folder() + QStringLiteral("/image.png"),
                      QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x7f'));
}

bool PlanWriter::writeContainer(const QString &path, quint8 type, quint8 version,
                                const QByteArray &body)
{
    QByteArray bytes("\xA8\xD5", 2);
    bytes.append(char(type));
    bytes.append(char(version));
    char stamp[8];
    // The time is little-endian, unlike the big-endian numbers QDataStream writes in the body.
    qToLittleEndian<qint64>(QDateTime::currentMSecsSinceEpoch(), stamp);
    bytes.append(stamp, 8);
    bytes.append(qCompress(body));
    return writeBytes(path, bytes);
}

bool PlanWriter::writeConsole(const PlanConsoleFixture &console) const
{
    return writeContainer(consolePath(console.server, console.console), planType, 1,
                          console.body());
}

bool PlanWriter::writeServerConsole(const PlanConsoleFixture &console) const
{
    return writeContainer(serverConsolePath(console.console), planType, 1, console.body());
}

bool PlanWriter::writeDamaged(const PlanConsoleFixture &console, Damage damage,
                              int mapIndex) const
{
    const QString path = consolePath(console.server, console.console);
    QByteArray body = console.body();
    const QList<int> offsets = console.mapOffsets();
    const int start = offsets.value(mapIndex);
    switch (damage) {
    case Damage::OtherMarker:
        return writeContainer(path, planType, 1, console.body(11));
    case Damage::CutInMap: {
        // Inside the map: past its count when it has entries, else inside the count.
        const int end = offsets.value(mapIndex + 1);
        // A map holding one unit with one symbol byte spans 1 to 12, so the cut is 1 + 4 + 7 / 2 =
        // 8, inside the entry. An empty map at 1 is cut at 3, halfway through its count.
        const int cut = end - start > 4 ? start + 4 + (end - start - 4) / 2 : start + 2;
        return writeContainer(path, planType, 1, body.left(cut));
    }
    case Damage::CountBeyondBytes:
        // Overwrites the count in place, in the stream's byte order; the entries and the body's
        // length stay as they were.
        qToBigEndian<quint32>(0xFFFFFFF0u, body.data() + start);
        return writeContainer(path, planType, 1, body);
    case Damage::WrongType:
        return writeContainer(path, planType + 1, 1, body);
    case Damage::WrongVersion:
        return writeContainer(path, planType, 2, body);
    case Damage::NotCompressed: {
        QByteArray bytes("\xA8\xD5\x8C\x01", 4);
        bytes.append(QByteArray(8, '\0'));
        // The first four bytes pose as the length qCompress() puts in front, 4096 here, so only
        // the zlib data is bad. The explicit size is needed because of the zero bytes.
        bytes.append(QByteArray("\x00\x00\x10\x00garbage-not-zlib", 20));
        return writeBytes(path, bytes);
    }
    }
    return false;
}
