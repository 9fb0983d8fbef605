/*
 * Fills a two-column table of parameters and values for the server, console or device last picked
 * through selectDevice(), which also fixes the display mode (0 server, 1 console, 2 device, 3 and
 * 4 power supplies) and the row count. Labels, values, state colours and reading requests all
 * depend on that mode, so they must agree on what a row number means. Exchange rates and readings
 * are pushed in through setRS() and setADC(), which drop whatever is not addressed to the
 * selection; link and console values are read when a view asks for the cell.
 */
#include "client/models/bmdevinfo.h"

#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "server/journal/adcvaluetext.h"
#include "server/model/zuvivdata.h"

#include <QBrush>
#include <QSet>

namespace {

// The label tables are indexed by row with no bound check of their own, so their lengths must
// match the row counts set in selectDevice(): 5 here, 13 and 15 for the supplies, 8 for other
// devices.
const char *const serverRows[] = {"Номер сервера", "Адрес", "Порт", "Принято", "Передано"};
const char *const supplyRows[] = {"Номер сервера",  "Номер пульта",    "Номер прибора",
                                  "Состояние Uвых", "Состояние Iвых",  "Состояние Uбат",
                                  "Состояние Uзу",  "Состояние Uвх",   "U выхода",
                                  "I выхода",       "U батареи",       "U зарядн. устр.",
                                  "U входа"};
const char *const twinSupplyRows[] = {
    "Номер сервера",   "Номер пульта",    "Номер прибора",  "Состояние Uвых", "Состояние Iвых",
    "Состояние Uбат1", "Состояние Uбат2", "Состояние Uзу",  "Состояние Uвх",  "U выхода",
    "I выхода",        "U батареи №1",    "U батареи №2",   "U зарядн. устр.", "U входа"};
const char *const deviceRows[] = {"Номер сервера", "Номер пульта",  "Номер прибора",
                                  "Состояние Uп1", "Состояние Uп2", "Uп ",
                                  "Uп1",           "Uп2"};

// Types with two batteries. They get the 15-row layout only if powerSupplyTypes lists them too,
// since selectDevice() tests that first.
bool isTwinSupply(quint8 type)
{
    return type == 48 || type == 54;
}

} // namespace

// Keeps the caller's map by pointer, so the map has to outlive its use here. The current selection
// is not looked up again in the new registry.
void bmDevInfo::setClients(const ClientMap *newClients, ZuvivCPKU *newRegistry)
{
    clients = newClients;
    registry = newRegistry;
}

QString bmDevInfo::byteText(quint32 count)
{
    // 1023 gives "1023 байт" and 1536 gives "1,512 Кбайт": what follows the comma is the number of
    // left-over bytes, not a decimal fraction.
    if (count <= 1023)
        return QStringLiteral("%1 байт").arg(count);
    return QStringLiteral("%1,%2 Кбайт").arg(count / 1024).arg(count % 1024);
}

QString bmDevInfo::portTypeName(quint8 kind)
{
    switch (kind) {
    case 0: return QStringLiteral("RS-232");
    case 1: return QStringLiteral("C2000-Ethernet (UDP)");
    case 2: return QStringLiteral("Moxa UDP");
    case 3: return QStringLiteral("Moxa TCP Client");
    case 4: return QStringLiteral("Moxa TCP Server");
    case 5: return QStringLiteral("Moxa TCP Server noIP");
    case 6: return QStringLiteral("VirtPKU");
    case 7: return QStringLiteral("VirtPKU server");
    default: return QStringLiteral("Неизвестно");
    }
}

// The reset encloses the whole change because the mode and the row count can both differ
// afterwards. Picking the same three numbers again still resets the views but keeps the rates and
// readings collected so far.
void bmDevInfo::selectDevice(quint8 server, quint8 pku, quint8 device)
{
    beginResetModel();
    if (server != serverNum || pku != pkuNum || device != deviceNum) {
        serverNum = server;
        pkuNum = pku;
        deviceNum = device;
        ZuvivPKU *found = registry ? registry->getPKU(server, pku) : nullptr;
        if (pku == 0) {
            displayMode = 0;
            rows = 5;
        } else if (device == 0) {
            console = found;
            displayMode = 1;
            rows = 8;
            speed1 = speed60 = 0;
        } else if (found) {
            console = found;
            const int type = found->getDeviceTypeFound(device);
            // A negative answer does not fit the unsigned field and is held as 255.
            deviceType = type < 0 ? 255 : quint8(type);
            deviceVersion = found->liveDeviceVersions.value(device, 0);
            // Readings are keyed by channel alone, so those of the previous device would show up
            // under this one if they stayed.
            powerValues.clear();
            firstPowerZone = 0;
            if (powerSupplyTypes.contains(deviceType)) {
                displayMode = isTwinSupply(deviceType) ? 4 : 3;
                rows = isTwinSupply(deviceType) ? 15 : 13;
            } else {
                displayMode = 2;
                rows = 8;
                // Stays 0 for a type without an entry in powerInputZones: its two state rows and
                // last two reading rows are then empty, and only channel 0 is requested.
                firstPowerZone = powerInputZones.value(deviceType, 0);
            }
        } else {
            console = nullptr;
        }
    }
    endResetModel();
}

// The address has the server in the high byte and the console in the low one: 0x0203 is console 3
// of server 2. Rates count only while the console itself is selected, hence the test for device 0.
void bmDevInfo::setRS(quint16 pkuAddr, quint32 newSpeed1, quint32 newSpeed60)
{
    if (pkuAddr >> 8 != serverNum || (pkuAddr & 0xFF) != pkuNum || deviceNum != 0)
        return;
    emit layoutAboutToBeChanged();
    speed1 = newSpeed1;
    speed60 = newSpeed60;
    emit layoutChanged();
}

// The zone has the device in its high byte and the channel in its low one: with device 5 selected,
// 0x0502 stores channel 2 and 0x0602 is dropped.
void bmDevInfo::setADC(quint16 pkuAddr, quint16 zone, quint8 value)
{
    if (pkuAddr >> 8 != serverNum || (pkuAddr & 0xFF) != pkuNum || zone >> 8 != deviceNum)
        return;
    emit layoutAboutToBeChanged();
    powerValues[quint8(zone & 0xFF)] = value;
    emit layoutChanged();
}

// Asks for the channels behind the reading rows of the mode: device 5 in mode 3 gives zones 0x0501
// to 0x0505. Modes 0 and 1 have no such rows and send nothing, and neither does a selection whose
// console is gone.
void bmDevInfo::requestADC()
{
    if (!console)
        return;
    const quint16 base = quint16(deviceNum) << 8;
    QSet<quint16> zones;
    switch (displayMode) {
    case 2:
        zones.insert(base);
        if (firstPowerZone != 0) {
            zones.insert(base + firstPowerZone);
            zones.insert(base + quint8(firstPowerZone + 1));
        }
        break;
    case 3:
        zones = {quint16(base + 1), quint16(base + 2), quint16(base + 3), quint16(base + 4),
                 quint16(base + 5)};
        break;
    case 4:
        // The second battery takes channel 4; channel 5 is not asked for.
        zones = {quint16(base + 1), quint16(base + 2), quint16(base + 3), quint16(base + 4),
                 quint16(base + 6)};
        break;
    default:
        return;
    }
    console->requestADC(zones, 0);
}

int bmDevInfo::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmDevInfo::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant bmDevInfo::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("Параметр") : QStringLiteral("Значение");
}

// A channel without a stored reading is formatted as value 0; a caller that wants an empty cell
// must test first, as valueText() does for channel 0.
QString bmDevInfo::readingText(quint8 channel) const
{
    return adcValueText(deviceType, channel, powerValues.value(channel, 0), deviceVersion);
}

QString bmDevInfo::zoneStateText(quint8 zone) const
{
    return console ? console->getShStateText(quint16((deviceNum << 8) + zone)) : QString();
}

// State rows start at 3, after the server, console and device numbers. Mode 2 has two of them:
// with firstPowerZone 7, rows 3 and 4 give zones 7 and 8. Supplies count from zone 1 at row 3, up
// to zone 5 in mode 3 and zone 6 in mode 4.
quint8 bmDevInfo::stateRowZone(int row) const
{
    switch (displayMode) {
    case 2: return (row == 3 || row == 4) && firstPowerZone != 0
                       ? quint8(firstPowerZone + row - 3) : 0;
    case 3: return row >= 3 && row <= 7 ? quint8(row - 2) : 0;
    case 4: return row >= 3 && row <= 8 ? quint8(row - 2) : 0;
    default: return 0;
    }
}

QString bmDevInfo::parameterText(int row) const
{
    switch (displayMode) {
    case 0:
        return QString::fromUtf8(serverRows[row]);
    case 1:
        switch (row) {
        case 0: return QStringLiteral("Номер сервера");
        case 1: return QStringLiteral("Номер пульта");
        case 2: return QStringLiteral("Адрес RS-232");
        case 3: return QStringLiteral("Тип порта");
        case 4:
            // Rows 4 and 5 are named after the port type: 0 is a serial port with a name and a
            // speed, anything else an IP address and port. valueText() makes the same split and
            // has to stay in step.
            if (!console)
                return {};
            return console->config.portType == 0 ? QStringLiteral("COM порт")
                                                  : QStringLiteral("IP адрес");
        case 5:
            if (!console)
                return {};
            return console->config.portType == 0 ? QStringLiteral("Скорость COM")
                                                  : QStringLiteral("IP порт");
        case 6: return QStringLiteral("Обменов в сек.");
        default: return QStringLiteral("Обменов в мин.");
        }
    case 2: return QString::fromUtf8(deviceRows[row]);
    case 3: return QString::fromUtf8(supplyRows[row]);
    default: return QString::fromUtf8(twinSupplyRows[row]);
    }
}

// Server and console rows return inside the first switch; the device modes fall through to the
// code below, where state rows are tried before readings.
QString bmDevInfo::valueText(int row) const
{
    if (row == 0)
        return QString::number(serverNum);
    switch (displayMode) {
    case 0: {
        ZuvivClient *link = clients ? clients->value(serverNum, nullptr) : nullptr;
        if (!link)
            return {};
        switch (row) {
        case 1: return link->link.address.toString();
        case 2: return QString::number(link->link.port);
        case 3: return byteText(link->link.bytesReceived);
        default: return byteText(link->link.bytesSent);
        }
    }
    case 1: {
        switch (row) {
        case 1: return QString::number(pkuNum);
        // Two 16-bit counts share one word: 0x00050004 reads "5/4".
        case 6: return QStringLiteral("%1/%2").arg(speed1 >> 16).arg(speed1 & 0xFFFF);
        case 7: return QStringLiteral("%1/%2").arg(speed60 >> 16).arg(speed60 & 0xFFFF);
        default: break;
        }
        // The rows below read the console's configuration. Its number and the rates above are held
        // in the model and stay readable after the console is gone.
        if (!console)
            return {};
        const quint8 kind = console->config.portType;
        switch (row) {
        case 2: return QString::number(console->config.pkuAddress);
        case 3: return portTypeName(kind);
        case 4:
            if (kind == 0)
                return console->config.comPort;
            return kind == 7 ? console->infoText : console->config.ipAddress;
        default:
            return QString::number(kind == 0 ? console->config.comSpeed : console->config.ipPort);
        }
    }
    default:
        break;
    }
    if (row == 1)
        return QString::number(pkuNum);
    if (row == 2)
        return QString::number(deviceNum);
    if (const quint8 zone = stateRowZone(row))
        return zoneStateText(zone);
    if (displayMode == 2) {
        // Channel 0 shows nothing while its value is 0, which is also the case before its first
        // reading arrives.
        if (row == 5)
            return powerValues.value(0, 0) != 0 ? readingText(0) : QString();
        if (firstPowerZone == 0 || row < 6)
            return {};
        // Rows 6 and 7 pair with state rows 3 and 4: with firstPowerZone 7 they read channels 7
        // and 8.
        return readingText(quint8(firstPowerZone + row - 6));
    }
    // Readings of channels 1.. follow the state rows.
    const int firstReading = displayMode == 3 ? 8 : 9;
    // In mode 3 rows 8 to 12 give channels 1 to 5, in mode 4 rows 9 to 14 give channels 1 to 6.
    return readingText(quint8(row - firstReading + 1));
}

QVariant bmDevInfo::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows || index.column() >= columns)
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    case Qt::DisplayRole:
        return index.column() == 0 ? parameterText(row) : valueText(row);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (displayMode == 1) {
            // In console mode only the background of row 4 is coloured, and only for port type 7,
            // where that cell shows infoText: red while the text is empty, green otherwise.
            if (role != Qt::BackgroundRole || row != 4 || !console
                || console->config.portType != 7)
                return {};
            return QBrush(console->infoText.isEmpty() ? Qt::red : Qt::green);
        }
        const quint8 zone = stateRowZone(row);
        if (zone == 0 || !console)
            return {};
        const quint8 d = console->getShState(quint16((deviceNum << 8) + zone));
        // High nibble background, low nibble text.
        if (role == Qt::BackgroundRole)
            return QBrush(stateColor(quint8(d >> 4), Qt::white));
        return QBrush(stateColor(quint8(d & 0x0F), Qt::black));
    }
    default:
        return {};
    }
}
