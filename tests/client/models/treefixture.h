#pragma once

// Consoles for the device, zone, partition and duty models: fixture configurations written to
// the configuration cache of a temporary program folder and loaded by a real registry, with
// the dictionary tables the models read set to known values.

#include "client/app/clientconstants.h"
#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/models/deviceicons.h"
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "tests/support/fixturewriter.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace treefixture {

// State codes with their texts and colour pairs (high nibble text, low nibble background).
enum State : quint8 {
    Armed = 24,
    Disarmed = 109,
    Alarm = 3,
    Tamper = 45,
    PowerOk = 10,
    NoState = 152,
    EventOnly = 77, // named only in the event dictionary
};

inline void setDictionaries()
{
    stateDescriptions = {{Armed, "Взят"},     {Disarmed, "Снят"},           {Alarm, "Тревога"},
                         {Tamper, "Взлом"},   {PowerOk, "Питание в норме"}, {NoState, "Нет связи"},
                         {0, "Не определено"}};
    eventNames = {{EventOnly, "Только событие"}, {Armed, "Взятие"}};
    // Armed: black on green; disarmed: black on white; alarm: white on red; tamper: black on
    // yellow; power: white on blue; no state: white on gray.
    deviceTypeClasses = {{Armed, 0xA4},  {Disarmed, 0xAB}, {Alarm, 0xB1},
                         {Tamper, 0xA3}, {PowerOk, 0xB6},  {NoState, 0xB9}};
    relayProgramNames = {{1, "Включено"}, {2, "Выключено"}, {3, "Мигает"}};
    displayColors = {
        {1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
        {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
        {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
        {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)},
    };
}

class Consoles
{
public:
    Consoles()
    {
        if (!dir.isValid())
            return;
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        setDictionaries();
        initDeviceIcons();
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    }

    ~Consoles()
    {
        registry.reset();
        alarms.reset();
        events.reset();
    }

    // Writes the fixture as the server link would cache it and loads it; null on failure.
    ZuvivPKU *load(quint16 key, const ConsoleFixture &fixture)
    {
        if (!savePkuCache(fixture.config, pkuCachePath(quint8(key >> 8), quint8(key & 0xFF)),
                          1700000000000))
            return nullptr;
        registry->loadPKU(key);
        return registry->getPKU(quint8(key >> 8), quint8(key & 0xFF));
    }

    // A new registry over the same cache, the old one deleted first (a restart of the links).
    void rebuildRegistry()
    {
        registry.reset();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
    }

    QTemporaryDir dir;
    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
};

inline QColor brushColor(const QVariant &value)
{
    return value.value<QBrush>().color();
}

// The colour of most pixels of a picture region, ignoring the anti-aliased rest.
inline QColor dominantColor(const QImage &image, const QRect &area)
{
    QMap<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// Colours equal but for the blending some styles put over an unselected current cell.
inline bool nearColor(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 48;
}

} // namespace treefixture
