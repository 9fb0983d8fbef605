/*
 * Presents servers, their consoles and the consoles' devices as a three-level tree with live state
 * colours. The shape of the tree comes from copies (servers, consoleLists, deviceLists) taken in
 * slotlUpdateCPKU(), while texts and colours are read from the live objects through guarded
 * pointers. An index carries its whole path as row numbers packed into its id, so parent() and
 * rowOf() need no node objects. Signals from the registry rebuild the tree, and those from
 * consoles and clients update single rows or one console's device list. The copies may change only
 * between the matching begin and end calls, since rowCount() answers from them.
 */
#include "client/models/bmdevice.h"

#include "client/link/zuvivclient.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "client/link/zuvivstatic.h"
#include "client/models/deviceicons.h"

#include <QApplication>
#include <QBrush>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int treeColumns = 6;
constexpr int iconSize = 24;
constexpr quint8 absentType = 255;

// Bits 0-1 of an id hold the level and bits 2-9 the row, so a level has room for 256 rows. Servers
// are level 0, which leaves the low bits zero: row 2 gives 8.
quint32 serverId(int row)
{
    return quint32(row & 0xFF) * 4;
}

// The parent's whole id sits above the low ten bits. Under server row 2 (id 8), console row 3 gets
// 3*4 + (8 << 10) + 1 = 8205, and device row 5 below it gets 5*4 + (8205 << 10) + 2 = 8401942.
// Three levels take 30 bits, so quint32 is enough.
quint32 childId(int row, quint32 parentId, quint32 level)
{
    return (quint32(row & 0xFF) * 4) | (parentId << 10) | level;
}

// The byte at a position, 0 beyond the array.
quint8 byteAt(const QByteArray &bytes, int position)
{
    return position >= 0 && position < bytes.size() ? quint8(bytes.at(position)) : 0;
}

QVariant centred()
{
    return QVariant(int(Qt::AlignCenter));
}

QVariant stateBackground(quint8 code)
{
    return QBrush(stateColor(backgroundIndex(deviceTypeClass(code)), Qt::transparent));
}

QVariant stateForeground(quint8 code)
{
    return QBrush(stateColor(foregroundIndex(deviceTypeClass(code)), Qt::black));
}

} // namespace

bmDevice::bmDevice() = default;

bmDevice::~bmDevice() = default;

void bmDevice::setClients(const QMap<quint8, ZuvivClient *> *clients, ZuvivCPKU *cpku)
{
    // Binding happens once: with a registry set, later calls change nothing. A call with a null
    // registry lists just the servers and leaves the way open for a later one.
    if (registry)
        return;
    clientMap = clients;
    registry = cpku;
    consoles.clear();
    slotlUpdateCPKU();
    if (!cpku)
        return;
    connect(cpku, &ZuvivCPKU::signalUpdateCPKU, this, &bmDevice::slotlUpdateCPKU,
            Qt::UniqueConnection);
    connect(cpku, &QObject::destroyed, this, &bmDevice::unbind, Qt::UniqueConnection);
}

void bmDevice::disconnectConsoles()
{
    // Drops every connection from these consoles to this model, the lambda on destroyed included.
    // UniqueConnection cannot be used with lambdas, so without this each rebuild would add another
    // set.
    for (const QPointer<ZuvivPKU> &pku : std::as_const(consoles)) {
        if (pku)
            pku->disconnect(this);
    }
}

void bmDevice::slotlUpdateCPKU()
{
    // Has to come before the copies are cleared, as it walks the old consoles.
    disconnectConsoles();
    beginResetModel();
    consoles.clear();
    consoleLists.clear();
    deviceLists.clear();
    servers.clear();
    links.clear();
    if (registry) {
        for (auto it = registry->mapPKU.cbegin(); it != registry->mapPKU.cend(); ++it)
            consoles.insert(it.key(), it.value());
        consoleLists = registry->mapServerPKU;
    }
    if (clientMap) {
        for (auto it = clientMap->cbegin(); it != clientMap->cend(); ++it) {
            servers.append(char(it.key()));
            links.insert(it.key(), it.value());
        }
    }
    // The device lists are taken inside the reset too, so that views find row counts that fit the
    // new consoles.
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        if (*it)
            deviceLists.insert(it.key(), (*it)->getListDevices(true));
    }
    endResetModel();

    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        ZuvivPKU *pku = *it;
        if (!pku)
            continue;
        connect(pku, &ZuvivState::signalUpdateDeviceList, this, &bmDevice::slotUpdateDeviceList);
        connect(pku, &ZuvivState::signalUpdateDeviceState, this, &bmDevice::slotUpdateDeviceState);
        // The key is captured because at destroyed only the QObject part of the console is left,
        // and its address can no longer be asked for.
        const ushort key = it.key();
        connect(pku, &QObject::destroyed, this, [this, key] { consoleGone(key); });
    }
    // Clients are not disconnected before a rebuild as consoles are; UniqueConnection keeps one
    // link per client however often this runs.
    for (const QPointer<ZuvivClient> &client : std::as_const(links)) {
        if (client)
            connect(client, &ZuvivClient::signalChangedConnection, this,
                    &bmDevice::slotChangedConnection, Qt::UniqueConnection);
    }
}

void bmDevice::unbind()
{
    // The registry is gone, and with it every console: nothing of theirs is read again.
    beginResetModel();
    // With the server list emptied as well, a later connection change finds no row and is dropped.
    clientMap = nullptr;
    consoles.clear();
    consoleLists.clear();
    deviceLists.clear();
    servers.clear();
    links.clear();
    endResetModel();
}

void bmDevice::consoleGone(ushort key)
{
    // Runs while the registry may itself be going: only the copies are touched.
    beginResetModel();
    // Taking a console out shifts the rows of those after it, and their ids and their devices' ids
    // carry those rows. The full reset discards all such indexes.
    consoles.remove(key);
    deviceLists.remove(key);
    QByteArray &list = consoleLists[uchar(key >> 8)];
    const int at = list.indexOf(char(key & 0xFF));
    if (at >= 0)
        list.remove(at, 1);
    endResetModel();
}

ZuvivPKU *bmDevice::console(quint8 server, quint8 number) const
{
    // The key is the server in the high byte and the console in the low one: server 2, console 5
    // is 517. An unknown or deleted console gives null.
    return consoles.value(ushort(server * 256 + number));
}

ZuvivClient *bmDevice::link(quint8 server) const
{
    return links.value(server);
}

int bmDevice::serverRow(quint8 server) const
{
    return int(servers.indexOf(char(server)));
}

int bmDevice::consoleRow(quint8 server, quint8 number) const
{
    return int(consoleLists.value(server).indexOf(char(number)));
}

QModelIndex bmDevice::consoleIndex(quint8 server, quint8 number) const
{
    const int sRow = serverRow(server);
    const int cRow = consoleRow(server, number);
    if (sRow < 0 || cRow < 0)
        return {};
    // Same id as index() would build for this row, so the two compare equal. Either row being -1
    // has already returned an invalid index.
    return createIndex(cRow, 0, quintptr(childId(cRow, serverId(sRow), 1)));
}

QModelIndex bmDevice::index(int row, int column, const QModelIndex &parent) const
{
    // Checks row and column against rowCount() and columnCount(), so the ids below are built only
    // for rows that exist.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(serverId(row)));
    const quint32 id = idOf(parent);
    const quint32 level = id & 3;
    if (level >= 2)
        return {};
    return createIndex(row, column, quintptr(childId(row, id, level + 1)));
}

QModelIndex bmDevice::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const quint32 id = idOf(child);
    if ((id & 3) == 0)
        return {};
    // Shifting out ten bits leaves the parent's own id, whose bits 2-9 are its row: 8401942 gives
    // 8205, and that gives row 3. Parents are always in column 0.
    const quint32 parentId = id >> 10;
    return createIndex(int((parentId >> 2) & 0xFF), 0, quintptr(parentId));
}

bmDevice::Row bmDevice::rowOf(const QModelIndex &index) const
{
    Row r;
    if (!index.isValid() || index.model() != this)
        return r;
    const quint32 id = idOf(index);
    r.level = int(id & 3);
    if (r.level == 0) {
        r.server = byteAt(servers, index.row());
        return r;
    }
    if (r.level == 1) {
        // In a console's id the server row lies in bits 12-19: 8205 >> 12 is 2. A device's id must
        // first be shifted down to its console's id, as done below.
        r.server = byteAt(servers, int((id >> 12) & 0xFF));
        r.console = byteAt(consoleLists.value(r.server), index.row());
        return r;
    }
    const quint32 consoleId = id >> 10;
    r.server = byteAt(servers, int((consoleId >> 12) & 0xFF));
    r.console = byteAt(consoleLists.value(r.server), int((consoleId >> 2) & 0xFF));
    // A row beyond the list yields device 0, the number that elsewhere means the console itself.
    r.device = deviceLists.value(ushort(r.server * 256 + r.console)).value(index.row());
    return r;
}

int bmDevice::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, in keeping with parent().
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(servers.size());
    const quint32 id = idOf(parent);
    switch (id & 3) {
    case 0:
        return int(consoleLists.value(byteAt(servers, parent.row())).size());
    case 1: {
        const quint8 server = byteAt(servers, int((id >> 12) & 0xFF));
        const quint8 number = byteAt(consoleLists.value(server), parent.row());
        // A console whose object is gone shows no devices, even if a list is still held for it.
        if (!console(server, number))
            return 0;
        return int(deviceLists.value(ushort(server * 256 + number)).size());
    }
    default:
        return 0;
    }
}

int bmDevice::columnCount(const QModelIndex &) const
{
    return treeColumns;
}

QVariant bmDevice::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int column = index.column();
    // Answered before the row is looked up, since alignment depends on the column alone.
    if (role == Qt::TextAlignmentRole)
        return column >= 4 ? centred() : QVariant();
    const Row row = rowOf(index);

    if (row.level == 0) {
        ZuvivClient *client = link(row.server);
        const bool connected = client && client->isConnected();
        switch (role) {
        case Qt::DisplayRole:
            if (column == 0)
                return QStringLiteral("ПК %1").arg(row.server);
            if (column == 1)
                return client ? client->serverName : QString();
            if (column == 2 && client && client->serverVersion != 0) {
                // The high byte is the major number and the low byte the minor: 0x0103 reads as
                // 1.3. A version of 0 leaves the cell empty.
                const quint16 version = quint16(client->serverVersion);
                return QStringLiteral("Версия %1.%2").arg(version >> 8).arg(version & 0xFF);
            }
            return QString();
        case Qt::DecorationRole:
            if (column == 0)
                return squarePixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon),
                                    iconSize);
            return {};
        case Qt::BackgroundRole:
            return QBrush((column < 4 && !connected) ? Qt::black : Qt::transparent);
        case Qt::ForegroundRole:
            return QBrush(connected ? Qt::black : Qt::gray);
        default:
            return {};
        }
    }

    ZuvivPKU *pku = console(row.server, row.console);
    if (!pku)
        return {};
    // Device 0 stands for the console itself, so console rows and device rows share the two state
    // columns.
    const quint8 device = row.level == 1 ? 0 : row.device;
    if (column >= 4) {
        // The two getters number the states differently: column 4 is 1 for both, but column 5 is 0
        // for the byte and 2 for the text. Change them together, or the colour will belong to
        // another state than the text.
        const quint8 code = pku->getDeviceStateByte(device, column == 4 ? 1 : 0);
        switch (role) {
        case Qt::DisplayRole:
            return pku->getDeviceStateText(device, column == 4 ? 1 : 2);
        case Qt::BackgroundRole:
            return stateBackground(code);
        case Qt::ForegroundRole:
            return stateForeground(code);
        default:
            return {};
        }
    }

    if (row.level == 1) {
        // A found version of 0 counts as not found: grey on black. Otherwise a match with the
        // configured version gives black on green and a difference red on yellow.
        const quint16 found = pku->liveVersion;
        const quint16 configured = pku->config.pkuVersion;
        switch (role) {
        case Qt::DisplayRole:
            switch (column) {
            case 0:
                return QStringLiteral("ПКУ %1").arg(row.console);
            case 1:
                return pku->getPKUTypeStr(true);
            case 2:
                return pku->getPKUTypeStr(false);
            default:
                return pku->getPKUDescription();
            }
        case Qt::DecorationRole:
            if (column == 0)
                return consoleIcon(found != 0 ? found : configured).pixmap(iconSize, iconSize);
            return {};
        case Qt::BackgroundRole:
            if (found == 0)
                return QBrush(Qt::black);
            return QBrush(found == configured ? Qt::green : Qt::yellow);
        case Qt::ForegroundRole:
            if (found == 0)
                return QBrush(Qt::gray);
            return QBrush(found != configured ? Qt::red : Qt::black);
        default:
            return {};
        }
    }

    // Negative when the device has no configured type; it is then drawn with the icon of type 0
    // and treated as absent in the colours.
    const int configuredType = pku->getDeviceType(device);
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return QStringLiteral("%1").arg(device);
        case 1:
            return pku->getDeviceTypeStr(device);
        case 2:
            return pku->getFoundDeviceTypeStr(device);
        default:
            return QStringLiteral("%1").arg(pku->getDeviceDescription(device));
        }
    case Qt::DecorationRole:
        if (column == 0)
            return deviceTypeIcon(configuredType < 0 ? 0 : quint8(configuredType));
        return {};
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        const quint8 t = configuredType < 0 ? absentType : quint8(configuredType);
        const quint8 u = pku->liveDeviceTypes.value(device, absentType);
        Qt::GlobalColor background = Qt::darkGreen;
        Qt::GlobalColor text = Qt::green;
        // The first case that fits wins, so the order matters: not configured, not found, another
        // type, same type with another version. Configured 7 and found 7 with option 2 against
        // version 3 passes the first three and ends yellow. A device absent on both sides is shown
        // as not configured.
        if (t == absentType) {
            background = Qt::darkGray;
            text = Qt::black;
        } else if (u == absentType) {
            background = Qt::black;
            text = Qt::gray;
        } else if (t != u) {
            background = Qt::red;
            text = Qt::yellow;
        } else if (pku->getDeviceOption(device) != pku->liveDeviceVersions.value(device, 0)) {
            background = Qt::yellow;
            text = Qt::red;
        }
        return QBrush(role == Qt::BackgroundRole ? background : text);
    }
    default:
        return {};
    }
}

QVariant bmDevice::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return (section == 4 || section == 5) ? centred() : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("ПК/ПКУ/ПКП");
    case 1:
        return QStringLiteral("Приборы в базе");
    case 2:
        return QStringLiteral("Найдены приборы");
    case 3:
        return QStringLiteral("Описание");
    case 4:
        return QStringLiteral("Контроль взлома");
    case 5:
        return QStringLiteral("Состояние Uп");
    default:
        return QString();
    }
}

void bmDevice::slotChangedConnection(uchar serverNum)
{
    const int row = serverRow(serverNum);
    if (row < 0)
        return;
    // Only the server's own row is redrawn, because data() reads the connection for no other
    // level.
    emit dataChanged(index(row, 0), index(row, treeColumns - 1));
}

void bmDevice::relayout()
{
    // Makes views read everything again while rows and kept indexes stay where they are; unlike a
    // reset, it does not discard the indexes.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void bmDevice::slotUpdateDeviceList(ushort pkuAddr)
{
    const QModelIndex consoleRowIndex = consoleIndex(quint8(pkuAddr >> 8), quint8(pkuAddr & 0xFF));
    ZuvivPKU *pku = consoles.value(pkuAddr);
    if (!consoleRowIndex.isValid() || !pku)
        return;
    // The rows are brought up to date first, so that the count and the ranges announced below fit
    // the new list. The console's own index stays good, as only rows beneath it move.
    applyDeviceList(pkuAddr, pku->getListDevices(true));
    // Found types, versions and the console's own version came with the list.
    emit dataChanged(consoleRowIndex, consoleRowIndex.siblingAtColumn(treeColumns - 1));
    const int rows = rowCount(consoleRowIndex);
    if (rows > 0)
        emit dataChanged(index(0, 0, consoleRowIndex),
                         index(rows - 1, treeColumns - 1, consoleRowIndex));
}

// Turns the shown list into the target by the fewest runs of removed and inserted rows, so kept
// indexes of staying devices survive. Both lists must ascend. From 1,2,3,5 to 1,4,5,6: rows 1-2
// go, leaving 1,5; then 4 goes in at row 1 and 6 at row 3.
void bmDevice::applyDeviceList(ushort key, const QList<quint8> &target)
{
    const QModelIndex parentIndex = consoleIndex(quint8(key >> 8), quint8(key & 0xFF));
    const quint32 parentId = idOf(parentIndex);
    // A reference to the very list rowCount() reads, so each edit must stay between its begin and
    // end calls.
    QList<quint8> &current = deviceLists[key];
    const auto inTarget = [&target](quint8 device) {
        return std::binary_search(target.cbegin(), target.cend(), device);
    };
    bool changed = false;
    // Going from the end keeps the positions still to be visited unchanged by a removal.
    // Neighbouring rows are gathered into one run.
    for (int i = int(current.size()) - 1; i >= 0; --i) {
        if (inTarget(current.at(i)))
            continue;
        const int last = i;
        while (i > 0 && !inTarget(current.at(i - 1)))
            --i;
        beginRemoveRows(parentIndex, i, last);
        current.remove(i, last - i + 1);
        endRemoveRows();
        changed = true;
    }
    // What is left is in target's order; the rest goes in where it belongs.
    int i = 0;
    while (i < target.size()) {
        if (i < current.size() && current.at(i) == target.at(i)) {
            ++i;
            continue;
        }
        // The run to insert ends before the target entry that is already at row i, or at the
        // target's end when no shown rows remain.
        int j = i;
        while (j < target.size() && (i >= current.size() || target.at(j) != current.at(i)))
            ++j;
        beginInsertRows(parentIndex, i, j - 1);
        for (int k = i; k < j; ++k)
            current.insert(k, target.at(k));
        endInsertRows();
        changed = true;
        i = j;
    }
    if (!changed)
        return;
    // The moved rows' ids carry their rows: give every kept index of this console its own.
    const QModelIndexList kept = persistentIndexList();
    QModelIndexList from;
    QModelIndexList to;
    // Qt moves the row of a kept index but not its id. A device moved from row 5 to row 3 under
    // console 8205 still has 8401942, where index() now builds 8401934; unless replaced, the two
    // would not compare equal.
    for (const QModelIndex &old : kept) {
        const quint32 id = idOf(old);
        if ((id & 3) != 2 || (id >> 10) != parentId)
            continue;
        const quint32 fresh = childId(old.row(), parentId, 2);
        if (fresh == id)
            continue;
        from.append(old);
        to.append(createIndex(old.row(), old.column(), quintptr(fresh)));
    }
    if (!from.isEmpty())
        changePersistentIndexList(from, to);
}

void bmDevice::slotUpdateDeviceState(ushort pkuAddr, uchar device)
{
    const quint8 server = quint8(pkuAddr >> 8);
    const quint8 number = quint8(pkuAddr & 0xFF);
    const QModelIndex consoleRowIndex = consoleIndex(server, number);
    // An update for a console the tree does not know cannot be tied to a row, so everything is
    // read again.
    if (!consoleRowIndex.isValid() || !registry || !registry->mapPKU.contains(pkuAddr)) {
        relayout();
        return;
    }
    // Device 0 is the console's own state. Only columns 4 and 5 show states, so nothing else is
    // redrawn.
    if (device == 0) {
        emit dataChanged(consoleRowIndex.siblingAtColumn(4), consoleRowIndex.siblingAtColumn(5));
        return;
    }
    const int row = int(deviceLists.value(pkuAddr).indexOf(device));
    // A device not in the shown list is passed over; it gets a row when slotUpdateDeviceList()
    // brings a list that holds it.
    if (row < 0)
        return;
    emit dataChanged(index(row, 4, consoleRowIndex), index(row, 5, consoleRowIndex));
}
