#include "client/link/zuvivstatic.h"

QMap<quint8, quint8> eventGroupColors;
QMap<quint8, QColor> displayColors;

bool loadDataTables()
{
    if (!eventNames.isEmpty())
        return true;
    // Also fills analogKindByType, the voltage sensor types of the analog-value texts.
    if (!loadDictionaries())
        return false;

    eventGroupColors = {
        {1, 0xA2}, // fires: black on magenta
        {2, 0xA1}, // alarms: black on red
        {3, 0x3A}, // faults: yellow on black
        {4, 0xA4}, // partition arming: black on green
        {5, 0x54}, // zone arming: dark green on green
        {6, 0xAB}, // service: black on white
        {7, 0xA3}, // technological: black on yellow
        {8, 0xA9}, // access: black on gray
        {9, 0xB6}, // relays: white on blue
    };
    displayColors = {
        {1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
        {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
        {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
        {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)},
    };
    return true;
}

QColor stateColor(quint8 index, Qt::GlobalColor fallback)
{
    const auto it = displayColors.constFind(index);
    return it != displayColors.constEnd() ? *it : QColor(fallback);
}

quint8 deviceTypeClass(quint8 stateCode)
{
    return deviceTypeClasses.value(stateCode, 0);
}

QString versionText(quint16 version)
{
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}
