/*
 * Shows consoles, their devices of two types and the readers of these as a three-level tree, and
 * keeps the set of readers excluded from verification. update with a map fixes the console and
 * device rows, while reader rows are asked from the console on each call. An internal id packs the
 * level and the rows of the ancestors, which parent, data and collect unpack again. setVerify
 * gathers reader keys through collect and edits the set, which toByteArray and fromByteArray turn
 * into bytes and back.
 */
#include "client/models/bmshowphotord.h"

#include "client/link/zuvivpku.h"
#include "client/models/deviceicons.h"
#include "server/model/checkedstream.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QStyle>

namespace {

// Identifier of an index, in its 64-bit internal id: bits 0-1 the level, 2-15 the reader row,
// 16-23 the device row, 24 and up the console row (more than 256 consoles keep their parents).
enum Level : quintptr { ConsoleLevel = 0, DeviceLevel = 1, ReaderLevel = 2 };

quintptr levelOf(quintptr id)
{
    return id & 3;
}
int consoleRowOf(quintptr id)
{
    return int(quint64(id) >> 24);
}
int deviceRowOf(quintptr id)
{
    return int((id >> 16) & 0xFF);
}
quintptr consoleId(int row)
{
    return quintptr(quint64(row) << 24);
}
quintptr deviceId(int consoleRow, int deviceRow)
{
    return consoleId(consoleRow) | (quintptr(deviceRow & 0xFF) << 16) | DeviceLevel;
}
quintptr readerId(int consoleRow, int deviceRow, int readerRow)
{
    // Console row 1, device row 2 and reader row 3 give (1 << 24) | (2 << 16) | 12 | 2 =
    // 0x0102000E. The factor 4 keeps the reader row clear of the level bits, and the mask leaves
    // it 14 bits, so reader rows must stay below 16384.
    return consoleId(consoleRow) | (quintptr(deviceRow & 0xFF) << 16)
           | (quintptr(readerRow * 4) & 0xFFFF) | ReaderLevel;
}

bool isAccessController(int type)
{
    // Only these two types get rows under a console; readersOf repeats the test, so other devices
    // have no readers here.
    return type == 4 || type == 16;
}

QIcon standardIcon(bool yes)
{
    return QApplication::style()->standardIcon(yes ? QStyle::SP_DialogApplyButton
                                                   : QStyle::SP_DialogCancelButton);
}

} // namespace

void BmShowPhotoRD::update(QMap<quint16, ZuvivPKU *> mPku)
{
    beginResetModel();
    // The pointers are kept as given, without a watch on their lifetime: a console has to stay
    // alive until a later update replaces the map.
    consoles = mPku;
    consoleKeys = consoles.keys();
    readerDevices.clear();
    for (int i = 0; i < consoleKeys.size(); ++i) {
        ZuvivPKU *pku = consoles.value(consoleKeys.at(i));
        // A null console keeps its row, so the rows after it don't shift, but it gets no device
        // list and data shows it empty.
        if (!pku)
            continue;
        QByteArray devices;
        for (auto it = pku->config.deviceTypes.cbegin(); it != pku->config.deviceTypes.cend(); ++it)
            if (isAccessController(it.value()))
                devices.append(char(it.key()));
        // Device lists are filed by console row, not by key. A console without such devices has no
        // entry, and value then returns an empty list.
        if (!devices.isEmpty())
            readerDevices.insert(quint16(i), devices);
    }
    endResetModel();
}

void BmShowPhotoRD::update()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

ZuvivPKU *BmShowPhotoRD::consoleAt(int row) const
{
    if (row < 0 || row >= consoleKeys.size())
        return nullptr;
    return consoles.value(consoleKeys.at(row), nullptr);
}

quint8 BmShowPhotoRD::deviceAt(int consoleRow, int deviceRow) const
{
    const QByteArray devices = readerDevices.value(quint16(consoleRow));
    return deviceRow >= 0 && deviceRow < devices.size() ? quint8(devices.at(deviceRow)) : 0;
}

QList<quint8> BmShowPhotoRD::readersOf(ZuvivPKU *pku, quint8 device) const
{
    if (!pku || !isAccessController(pku->getDeviceType(device)))
        return {};
    QList<quint8> readers = pku->getListReader(device);
    // The tree numbers reader rows in eight bits.
    if (readers.size() > 255)
        readers.resize(readers.size() % 256);
    return readers;
}

int BmShowPhotoRD::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(consoleKeys.size());
    const quintptr id = parent.internalId();
    switch (levelOf(id)) {
    // Devices are counted from the stored lists, but readers by asking the console, so the number
    // of readers can change between two updates.
    case ConsoleLevel: return int(readerDevices.value(quint16(parent.row())).size());
    case DeviceLevel: {
        const int consoleRow = consoleRowOf(id);
        return int(readersOf(consoleAt(consoleRow), deviceAt(consoleRow, parent.row())).size());
    }
    default: return 0;
    }
}

int BmShowPhotoRD::columnCount(const QModelIndex &) const
{
    return 2;
}

QModelIndex BmShowPhotoRD::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, consoleId(row));
    const quintptr id = parent.internalId();
    if (levelOf(id) == ConsoleLevel)
        return createIndex(row, column, deviceId(parent.row(), row));
    if (levelOf(id) == DeviceLevel)
        return createIndex(row, column, readerId(consoleRowOf(id), parent.row(), row));
    return {};
}

QModelIndex BmShowPhotoRD::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const quintptr id = child.internalId();
    switch (levelOf(id)) {
    case DeviceLevel: return createIndex(consoleRowOf(id), 0, consoleId(consoleRowOf(id)));
    case ReaderLevel:
        // The rebuilt id must equal the one index gave to the device row, or views would take them
        // for two different parents.
        return createIndex(deviceRowOf(id), 0, deviceId(consoleRowOf(id), deviceRowOf(id)));
    default: return {};
    }
}

QVariant BmShowPhotoRD::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return QStringLiteral("Объект");
    return section == 1 ? QStringLiteral("Описание") : QString();
}

QVariant BmShowPhotoRD::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return {};
    const quintptr id = index.internalId();
    const int consoleRow = consoleRowOf(id);
    ZuvivPKU *pku = consoleAt(consoleRow);
    if (!pku)
        return {};
    const quint16 key = consoleKeys.at(consoleRow);
    const int column = index.column();
    const bool display = role == Qt::DisplayRole;
    if (levelOf(id) == ConsoleLevel) {
        // The label goes by the configured version, with 200 and above taking the first name. The
        // icon below prefers the live version and uses the configured one while the live one is 0.
        if (display)
            return column == 0
                       ? QStringLiteral("[%1/%2] %3")
                             .arg(key >> 8)
                             .arg(key & 0xFF)
                             .arg(pku->config.pkuVersion > 199 ? QStringLiteral("С2000М")
                                                               : QStringLiteral("С2000"))
                       : pku->getPKUDescription();
        if (column != 0)
            return {};
        const quint16 version = pku->liveVersion != 0 ? pku->liveVersion : pku->config.pkuVersion;
        return squarePixmap(consoleIcon(version), 24);
    }
    const quint8 device = deviceAt(consoleRow, deviceRowOf(id));
    if (levelOf(id) == DeviceLevel) {
        if (display) {
            if (column == 1)
                return pku->getDeviceDescription(device);
            const int type = pku->getDeviceType(device);
            // A negative type is not looked up, as the cast would turn -1 into 255.
            QString name = type < 0 ? QString() : pku->config.deviceTypeNames.value(quint8(type));
            if (name.isEmpty())
                name = QStringLiteral("Неизвестный");
            return QStringLiteral("[%1] %2").arg(device).arg(name);
        }
        if (column != 0)
            return {};
        return squarePixmap(deviceTypeIcon(quint8(pku->getDeviceType(device))), 24);
    }
    const QList<quint8> readers = readersOf(pku, device);
    if (index.row() >= readers.size())
        return {};
    const quint8 reader = readers.at(index.row());
    const quint16 frd = quint16((device << 8) | reader);
    if (display)
        return column == 0 ? QStringLiteral("Сч %1").arg(reader)
                           : pku->getReaderDescription(frd);
    if (column == 0)
        return QIcon(QStringLiteral(":/icons/Rd"));
    // The set holds the excluded readers, so one that was never set shows as verified. Its key has
    // the console key in the high 16 bits: console 1/2, device 3, reader 4 is 0x01020304. collect
    // has to build the same number.
    return standardIcon(!excluded.contains((quint32(key) << 16) | frd));
}

void BmShowPhotoRD::collect(const QModelIndex &index, QSet<quint32> &keys) const
{
    if (!index.isValid())
        return;
    const quintptr id = index.internalId();
    const int consoleRow = consoleRowOf(id);
    ZuvivPKU *pku = consoleAt(consoleRow);
    if (!pku)
        return;
    const quint32 consoleBase = quint32(consoleKeys.at(consoleRow)) << 16;
    const auto addDevice = [&](quint8 device) {
        for (quint8 reader : readersOf(pku, device))
            keys.insert(consoleBase | (quint32(device) << 8) | reader);
    };
    // A console or device index stands for the readers below it, a reader index for itself.
    switch (levelOf(id)) {
    case ConsoleLevel:
        for (char device : readerDevices.value(quint16(consoleRow)))
            addDevice(quint8(device));
        break;
    case DeviceLevel: addDevice(deviceAt(consoleRow, index.row())); break;
    default: {
        const quint8 device = deviceAt(consoleRow, deviceRowOf(id));
        const QList<quint8> readers = readersOf(pku, device);
        // The reader list is fetched anew and may be shorter than when the index was made.
        if (index.row() < readers.size())
            keys.insert(consoleBase | (quint32(device) << 8) | readers.at(index.row()));
        break;
    }
    }
}

void BmShowPhotoRD::setVerify(const QModelIndexList &indexes, bool verify)
{
    // A set, because a selection can name a reader twice: by both columns, or together with its
    // device or console.
    QSet<quint32> keys;
    for (const QModelIndex &index : indexes)
        collect(index, keys);
    for (quint32 key : keys) {
        if (verify)
            excluded.remove(key);
        else
            excluded.insert(key);
    }
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QByteArray BmShowPhotoRD::toByteArray() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // QDataStream writes a set as a count followed by its elements, the same layout as a list,
    // which is why fromByteArray can read a QList. The order of the elements isn't fixed, so equal
    // sets may give different bytes.
    out << excluded;
    return data;
}

void BmShowPhotoRD::fromByteArray(const QByteArray &data)
{
    // Cleared first, so data that can't be read leaves an empty set and each reader counts as
    // verified. No signal is sent, so views on display need update() to show the new marks.
    excluded.clear();
    QDataStream in(data);
    QList<quint32> keys;
    if (!checkedstream::read(in, keys))
        return;
    excluded = QSet<quint32>(keys.cbegin(), keys.cend());
}
