/*
 * Feeds views with one console's groups, partitions, and a partition's zones, exits and devices.
 * The base class binds the console: setPKU fills the lists inside a model reset, then connects the
 * console's update signals to the derived model's slots. The group table has its rows at once,
 * while the other two stay empty until setGPart or setPart chooses what to list. State texts and
 * colours are not stored here: data asks the console on each call, so an update slot only tells
 * the views which row to read again.
 */
#include "client/models/bmmanag.h"

#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"

#include <QBrush>

namespace {

// Shown state of a found device without a state of its own.
constexpr quint8 noStateCode = 152;

} // namespace

BmManagTable::BmManagTable(const QString &firstHeader) : header(firstHeader) {}

int BmManagTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int BmManagTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant BmManagTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? header : QStringLiteral("Описание");
}

void BmManagTable::setPKU(ZuvivPKU *pku)
{
    // Unbinding first also cuts the old connections, so binding the same console twice does not
    // deliver each update twice.
    if (console)
        clearPKU();
    if (!pku)
        return;
    beginResetModel();
    console = pku;
    fillFrom(*pku);
    endResetModel();
    connectConsole(pku);
    // QObject clears the QPointers to an object before it emits destroyed, so clearPKU then finds
    // console null and only empties the table.
    connect(pku, &QObject::destroyed, this, &BmManagTable::clearPKU);
}

void BmManagTable::clearPKU()
{
    beginResetModel();
    // Cuts every connection from the console to this model, the one to destroyed included, so a
    // console no longer shown cannot reach the slots.
    if (console)
        console->disconnect(this);
    rows = 0;
    console = nullptr;
    clearLists();
    endResetModel();
}

// Makes attached views lay out again and reread their cells. The row count is not touched, so this
// suits changed states, not changed lists.
void BmManagTable::relayout()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void BmManagTable::refreshRow(int row)
{
    // Both columns are announced, since a state colours the first and is named in the second.
    if (row >= 0 && row < rows)
        emit dataChanged(index(row, 0), index(row, columns - 1));
}

void BmManagTable::refreshItem(quint16 item, qsizetype position, int offset)
{
    if (item == 0) {
        relayout();
        return;
    }
    // Test the position before adding the offset: with 3 zones, the exit at position 1 is row 4,
    // but an unlisted exit (-1) would come out as row 2, which is a zone.
    if (position >= 0)
        refreshRow(offset + int(position));
}

// Any role other than the background yields the text colour, so callers must let only the two
// colour roles through.
QVariant BmManagTable::cellColour(int role, quint8 colourByte, Qt::GlobalColor background,
                                  Qt::GlobalColor text)
{
    if (role == Qt::BackgroundRole)
        return QBrush(stateColor(backgroundIndex(colourByte), background));
    return QBrush(stateColor(foregroundIndex(colourByte), text));
}

namespace {

// Group and partition rows: "n" and "description (state)", column 0 coloured.
QVariant partCell(const ZuvivPKU &pku, quint16 number, int column, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return QStringLiteral("%1").arg(number);
        return QStringLiteral("%1 (%2)").arg(pku.getPartDescription(number),
                                             pku.getPartStateText(number));
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    case Qt::BackgroundRole:
        if (column != 0)
            return {};
        return QBrush(stateColor(backgroundIndex(pku.getPartState(number)), Qt::black));
    case Qt::ForegroundRole:
        if (column != 0)
            return {};
        return QBrush(stateColor(foregroundIndex(pku.getPartState(number)), Qt::gray));
    default:
        return {};
    }
}

} // namespace

// Groups.

BmManag_GParts::BmManag_GParts() : BmManagTable(QStringLiteral("Группа")) {}

void BmManag_GParts::fillFrom(ZuvivPKU &pku)
{
    groups = pku.config.gpartParts.keys();
    // rowCount answers from rows alone, so it has to change together with the list, inside the
    // reset that setPKU began.
    rows = int(groups.size());
}

void BmManag_GParts::connectConsole(ZuvivPKU *pku)
{
    connect(pku, &ZuvivState::signalUpdateGPart, this, &BmManag_GParts::slotUpdateGPart);
}

void BmManag_GParts::clearLists()
{
    groups.clear();
}

QVariant BmManag_GParts::data(const QModelIndex &index, int role) const
{
    // console turns null by itself when the console is destroyed, so it is tested on each call
    // before it is dereferenced.
    if (index.row() < 0 || index.column() < 0 || !console)
        return {};
    return partCell(*console, groups.value(index.row()), index.column(), role);
}

// connectConsole ties this slot to the bound console only, so the address argument is not
// compared.
void BmManag_GParts::slotUpdateGPart(ushort, ushort gpart)
{
    refreshItem(gpart, groups.indexOf(gpart));
}

// Partitions.

BmManag_Parts::BmManag_Parts() : BmManagTable(QStringLiteral("Раздел")) {}

void BmManag_Parts::connectConsole(ZuvivPKU *pku)
{
    connect(pku, &ZuvivState::signalUpdatePart, this, &BmManag_Parts::slotUpdatePart);
}

void BmManag_Parts::clearLists()
{
    selectedGroup = 0;
    partList.clear();
}

// Without a console the call changes nothing. Binding a console anew clears the selection, so the
// owner calls this again after setPKU. A group the configuration does not hold gives an empty
// list.
void BmManag_Parts::setGPart(quint16 gpart)
{
    if (!console)
        return;
    beginResetModel();
    selectedGroup = gpart;
    if (gpart == allParts)
        partList = console->config.partDescriptions.keys();
    else
        partList = console->config.gpartParts.value(gpart);
    rows = int(partList.size());
    endResetModel();
}

QVariant BmManag_Parts::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !console)
        return {};
    return partCell(*console, partList.value(index.row()), index.column(), role);
}

void BmManag_Parts::slotUpdatePart(ushort, ushort part)
{
    refreshItem(part, partList.indexOf(part));
}

// Zones, exits and devices of a partition.

BmManag_Sh::BmManag_Sh() : BmManagTable(QStringLiteral("Агрегат")) {}

void BmManag_Sh::connectConsole(ZuvivPKU *pku)
{
    connect(pku, &ZuvivState::signalUpdateSh, this, &BmManag_Sh::slotUpdateSh);
    connect(pku, &ZuvivState::signalUpdateEx, this, &BmManag_Sh::slotUpdateEx);
    // Relay updates share the exit slot, because their numbers are looked up in the same exitList.
    connect(pku, &ZuvivState::signalUpdateRl, this, &BmManag_Sh::slotUpdateEx);
    connect(pku, &ZuvivState::signalUpdateDeviceState, this, &BmManag_Sh::slotUpdateDev);
}

void BmManag_Sh::clearLists()
{
    selectedPart = 0;
    zoneList.clear();
    exitList.clear();
    deviceList.clear();
    // data tells the kind of a row by these two bounds, so they return to 0 together with the
    // lists.
    zoneCount = 0;
    zoneExitCount = 0;
}

void BmManag_Sh::setPart(quint16 part)
{
    if (!console)
        return;
    beginResetModel();
    selectedPart = part;
    zoneList = console->config.partShs.value(part);
    exitList = console->config.partExits.value(part);
    const QByteArray devices = console->config.partDevices.value(part);
    deviceList.clear();
    // Each byte of the array is one device number, read as unsigned: byte 0xC8 is device 200.
    for (char device : devices)
        deviceList.append(quint8(device));
    // The bounds are cumulative: 3 zones, 2 exits and 1 device give zoneCount 3, zoneExitCount 5
    // and rows 6, which puts the device in row 5.
    zoneCount = quint16(zoneList.size());
    zoneExitCount = quint16(zoneCount + exitList.size());
    rows = zoneExitCount + int(deviceList.size());
    endResetModel();
}

// Uses console without a test, so callers check it first, as data does. Device 0 also counts as
// found by a nonzero liveVersion, without an entry in liveDeviceTypes.
quint8 BmManag_Sh::deviceCode(quint8 device) const
{
    if (console->liveDeviceTypes.contains(device) || (device == 0 && console->liveVersion != 0))
        return console->deviceStates.value(device, noStateCode);
    return 0;
}

QVariant BmManag_Sh::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || column < 0 || !console)
        return {};
    if (role == Qt::TextAlignmentRole)
        return column == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ForegroundRole)
        return {};
    // Past this point a colour role implies column 0, so the branches below only need to tell
    // DisplayRole from the rest.
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && column != 0)
        return {};
    const ZuvivPKU &pku = *console;

    if (row < zoneCount) {
        const quint16 fsh = zoneList.value(row);
        if (role != Qt::DisplayRole)
            return cellColour(role, pku.getShState(fsh), Qt::transparent, Qt::black);
        // The high byte stands before the slash and the low byte after it: 0x0305 shows as 3/5.
        if (column == 0)
            return QStringLiteral("ШС %1/%2").arg(fsh >> 8).arg(fsh & 0xFF);
        return QStringLiteral("%1 (%2)").arg(pku.getShDescription(fsh), pku.getShStateText(fsh));
    }
    if (row < zoneExitCount) {
        // Subtracting the rows above gives the list position: with bounds 3 and 5, row 4 is the
        // exit at position 1.
        const quint16 fex = exitList.value(row - zoneCount);
        if (role != Qt::DisplayRole)
            return cellColour(role, pku.getExitState(fex), Qt::transparent, Qt::black);
        if (column == 0)
            return QStringLiteral("Рл %1/%2").arg(fex >> 8).arg(fex & 0xFF);
        return QStringLiteral("%1 (%2)").arg(pku.getRelayDescription(fex),
                                             pku.getExitStateText(fex));
    }
    const quint8 device = deviceList.value(row - zoneExitCount);
    if (role != Qt::DisplayRole)
        return cellColour(role, pku.getDeviceState(device), Qt::transparent, Qt::black);
    if (column == 0)
        return QStringLiteral("Пр %1").arg(device);
    return QStringLiteral("%1 (%2)").arg(pku.getDeviceDescription(device),
                                         ZuvivPKU::stateText(deviceCode(device)));
}

void BmManag_Sh::slotUpdateSh(ushort, ushort fsh)
{
    refreshItem(fsh, zoneList.indexOf(fsh));
}

void BmManag_Sh::slotUpdateEx(ushort, ushort fex)
{
    refreshItem(fex, exitList.indexOf(fex), zoneCount);
}

void BmManag_Sh::slotUpdateDev(ushort, uchar dev)
{
    // Number 0 takes the refresh-everything path of refreshItem, so an update for device 0 redraws
    // the whole table even when that device is listed.
    refreshItem(dev, deviceList.indexOf(dev), zoneExitCount);
}
