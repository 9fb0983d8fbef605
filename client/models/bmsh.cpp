/*
 * Presents one console as a two-level tree in which a zone or relay row finds its device through
 * the internal id alone. setPKU copies the device, zone and relay lists; from then on rows are
 * counted from these copies, while texts and states are read from the console on each request.
 * Under a device the zone rows come first, so a relay's place in its list is the row minus the
 * number of zones, a rule shared by the queries, the commands and the update slots. Update signals
 * from the console lead to repaints, and its destruction empties the model.
 */
#include "client/models/bmsh.h"

#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/models/deviceicons.h"
#include "client/plans/unittype.h"

#include <QBrush>
#include <QIcon>
#include <QSet>

namespace {

constexpr int treeColumns = 2;
constexpr int iconSize = 24;

// The console-wide zone number and the relay number: the second 16-bit fields of the zone's
// and the relay's configuration records.
quint16 zoneNumber(const ZuvivPKU &pku, quint16 fsh)
{
    return pku.config.carried34.value(fsh, 0);
}

quint16 relayNumber(const ZuvivPKU &pku, quint16 frl)
{
    return pku.config.carried45.value(frl, 0);
}

} // namespace

bmSh::bmSh() = default;

bmSh::~bmSh() = default;

void bmSh::setPKU(ZuvivPKU *pku)
{
    if (!pku)
        return;
    beginResetModel();
    // Drops every connection from the old console to this model, its destroyed signal included.
    // Binding the same console twice therefore doesn't double the slot calls, and an earlier
    // console can't empty the model later.
    if (console)
        console->disconnect(this);
    console = pku;
    devices = pku->config.deviceTypes.keys();
    zones = pku->config.deviceShs;
    relays = pku->config.deviceRelays;
    endResetModel();
    connect(pku, &ZuvivState::signalUpdateDeviceAgreg, this, &bmSh::slotUpdateDeviceAgreg);
    connect(pku, &ZuvivState::signalUpdateSh, this, &bmSh::slotUpdateSh);
    // A relay row shows both the exit state and the relay state, so both signals lead to the same
    // slot.
    connect(pku, &ZuvivState::signalUpdateEx, this, &bmSh::slotUpdateRl);
    connect(pku, &ZuvivState::signalUpdateRl, this, &bmSh::slotUpdateRl);
    connect(pku, &QObject::destroyed, this, &bmSh::consoleGone);
}

void bmSh::clearPKU()
{
    beginResetModel();
    if (console)
        console->disconnect(this);
    console = nullptr;
    devices.clear();
    zones.clear();
    relays.clear();
    endResetModel();
}

void bmSh::consoleGone()
{
    // Runs on destroyed, when the QPointer is already null, so there is nothing to disconnect. The
    // copied lists go too, so that they don't outlast their console.
    beginResetModel();
    console = nullptr;
    devices.clear();
    zones.clear();
    relays.clear();
    endResetModel();
}

int bmSh::unitType(int row, quint32 id) const
{
    if (!console)
        return -1;
    if (!isUnit(id))
        return unitDevice;
    const quint8 device = deviceAt(deviceRowOf(id));
    // Each row past the zones counts as a relay here, even one beyond the relay list; unitNumber
    // gives 0 for such a row.
    return row < zones.value(device).size() ? unitZone : unitRelay;
}

quint16 bmSh::unitNumber(int row, quint32 id) const
{
    if (!console)
        return 0;
    if (!isUnit(id))
        return row >= 0 && row < devices.size() ? deviceAt(row) : 0;
    const quint8 device = deviceAt(deviceRowOf(id));
    const QList<quint8> deviceZones = zones.value(device);
    const QList<quint8> deviceRelays = relays.value(device);
    quint8 number = 0;
    if (row < deviceZones.size())
        number = deviceZones.value(row);
    else
        number = deviceRelays.value(row - int(deviceZones.size()));
    // For device 3 with two zones, row 2 is the first relay; if its number is 1, the result is 3 *
    // 256 + 1 = 769. A row past both lists reads 0 from value and stays 0 instead of becoming 768.
    return number == 0 ? 0 : quint16(device * 256 + number);
}

void bmSh::controlSh(int row, quint32 id, quint8 command)
{
    if (!console)
        return;
    // A device row collects its zones for one common call, and a zone row adds just its own. A
    // relay row returns before the call, as does a device without zones.
    QSet<quint16> set;
    if (!isUnit(id)) {
        if (row < 0 || row >= devices.size())
            return;
        const quint8 device = deviceAt(row);
        for (quint8 zone : zones.value(device))
            set.insert(quint16(device * 256 + zone));
    } else {
        if (unitType(row, id) != unitZone)
            return;
        const quint8 device = deviceAt(deviceRowOf(id));
        const quint8 zone = zones.value(device).value(row);
        if (zone == 0)
            return;
        set.insert(quint16(device * 256 + zone));
    }
    if (!set.isEmpty())
        console->controlSh(set, command);
}

void bmSh::controlRelay(int row, quint32 id, quint8 program)
{
    if (!console || !isUnit(id) || unitType(row, id) != unitRelay)
        return;
    const quint8 device = deviceAt(deviceRowOf(id));
    // value returns 0 for a position outside the list, and the check below stops such a row before
    // a command goes out.
    const quint8 relay = relays.value(device).value(row - int(zones.value(device).size()));
    if (relay == 0)
        return;
    console->controlRelay(quint16(device * 256 + relay), program, 0, 0, 0);
}

QModelIndex bmSh::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex asks rowCount and columnCount, so a position outside the copied lists gets an
    // invalid index.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(quint32(row) * 2));
    const quint32 id = quint32(parent.internalId());
    if (isUnit(id))
        return {};
    // Unit row 3 under device row 2 gives (4 << 16) | 6 | 1 = 0x40007: bit 0 marks a unit, and
    // shifting right by 17 gives back device row 2. Each field has room for 15 bits of row number,
    // so rows must stay below 32768.
    return createIndex(row, column,
                       quintptr(((quint32(parent.row()) * 2) << 16) | (quint32(row) * 2) | 1));
}

QModelIndex bmSh::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const quint32 id = quint32(child.internalId());
    if (!isUnit(id))
        return {};
    const int row = deviceRowOf(id);
    return createIndex(row, 0, quintptr(quint32(row) * 2));
}

int bmSh::rowCount(const QModelIndex &parent) const
{
    // Children hang on column 0 alone; the invalid root index has column -1 and passes.
    if (parent.column() > 0 || !console)
        return 0;
    if (!parent.isValid())
        return int(devices.size());
    if (isUnit(quint32(parent.internalId())))
        return 0;
    const quint8 device = deviceAt(parent.row());
    return int(zones.value(device).size() + relays.value(device).size());
}

int bmSh::columnCount(const QModelIndex &) const
{
    return treeColumns;
}

QVariant bmSh::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !console || index.column() >= treeColumns)
        return {};
    const ZuvivPKU &pku = *console;
    const quint32 id = quint32(index.internalId());
    const int column = index.column();
    quint8 colourByte = 0;
    QString text;
    QVariant decoration;

    if (!isUnit(id)) {
        const quint8 device = deviceAt(index.row());
        const quint8 code = pku.deviceAgreg.value(device, 0);
        // A device's state code has to be turned into the colour byte first, while zones and
        // relays use the byte from getShState and getExitState as it is.
        colourByte = deviceTypeClass(code);
        if (column == 0) {
            text = QStringLiteral("Прибор %1").arg(device);
            const int type = pku.getDeviceType(device);
            decoration = deviceTypeIcon(type < 0 ? 0 : quint8(type)).pixmap(iconSize, iconSize);
        } else {
            text = QStringLiteral("%1").arg(pku.getDeviceDescription(device));
            const QString state = ZuvivPKU::stateText(code);
            if (!state.isEmpty())
                text += QStringLiteral(" (%1)").arg(state);
        }
    } else {
        const quint8 device = deviceAt(deviceRowOf(id));
        const QList<quint8> deviceZones = zones.value(device);
        const int row = index.row();
        if (row < deviceZones.size()) {
            const quint16 fsh = quint16(device * 256 + deviceZones.at(row));
            colourByte = pku.getShState(fsh);
            if (column == 0) {
                text = QStringLiteral("ШС %1").arg(fsh & 0xFF);
                if (const quint16 number = zoneNumber(pku, fsh))
                    text += QStringLiteral(" (%1)").arg(number);
                decoration = QIcon(QStringLiteral(":/icons/Sh"));
            } else {
                text = QStringLiteral("%1").arg(pku.getShDescription(fsh));
                const QString state = pku.getShStateText(fsh);
                if (!state.isEmpty())
                    text += QStringLiteral(" (%1)").arg(state);
            }
        } else {
            const quint8 relay = relays.value(device).value(row - int(deviceZones.size()));
            const quint16 frl = quint16(device * 256 + relay);
            colourByte = pku.getExitState(frl);
            if (column == 0) {
                text = QStringLiteral("Рл %1").arg(frl & 0xFF);
                if (const quint16 number = relayNumber(pku, frl))
                    text += QStringLiteral(" (%1)").arg(number);
                decoration = QIcon(QStringLiteral(":/icons/Rl"));
            } else {
                text = QStringLiteral("%1").arg(pku.getRelayDescription(frl));
                const QString relayState = pku.getRelayStateText(frl);
                if (!relayState.isEmpty())
                    text += QStringLiteral("[%1]").arg(relayState);
                const QString exitState = pku.getExitStateText(frl);
                if (!exitState.isEmpty())
                    text += QStringLiteral("(%1)").arg(exitState);
            }
        }
    }

    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::DecorationRole:
        return decoration;
    case Qt::BackgroundRole:
        return QBrush(stateColor(backgroundIndex(colourByte), Qt::transparent));
    case Qt::ForegroundRole:
        return QBrush(stateColor(foregroundIndex(colourByte), Qt::black));
    default:
        return {};
    }
}

QVariant bmSh::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QStringLiteral("Адрес") : QStringLiteral("Описание");
}

void bmSh::relayout()
{
    // No row moves, so no persistent index needs changing; the pair of signals just makes the
    // views query their cells again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void bmSh::slotUpdateDeviceAgreg(ushort, uchar device)
{
    // Address 0 names no single row, so the whole tree is refreshed.
    if (device == 0) {
        relayout();
        return;
    }
    const int row = int(devices.indexOf(device));
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, treeColumns - 1));
}

void bmSh::slotUpdateSh(ushort, ushort sh)
{
    if (!console)
        return;
    if (sh == 0) {
        relayout();
        return;
    }
    // The high byte is the device and the low byte the zone: 773 is 0x0305, zone 5 of device 3. A
    // device or zone that isn't in the copied lists gives -1 from indexOf and is skipped.
    const quint8 device = quint8(sh >> 8);
    const int deviceRow = int(devices.indexOf(device));
    const int row = int(zones.value(device).indexOf(quint8(sh & 0xFF)));
    if (deviceRow < 0 || row < 0)
        return;
    const QModelIndex parentIndex = index(deviceRow, 0);
    emit dataChanged(index(row, 0, parentIndex), index(row, treeColumns - 1, parentIndex));
}

void bmSh::slotUpdateRl(ushort, ushort rl)
{
    relayout();
    if (!console)
        return;
    if (rl == 0) {
        relayout();
        return;
    }
    const quint8 device = quint8(rl >> 8);
    const int deviceRow = int(devices.indexOf(device));
    const int position = int(relays.value(device).indexOf(quint8(rl & 0xFF)));
    if (deviceRow < 0 || position < 0)
        return;
    // Relays follow the zones: with four zones, the second relay (position 1) is row 5.
    const int row = int(zones.value(device).size()) + position;
    const QModelIndex parentIndex = index(deviceRow, 0);
    emit dataChanged(index(row, 0, parentIndex), index(row, treeColumns - 1, parentIndex));
}
