/*
 * Loads one console's configuration record and answers lookups from it. loadConfig takes the
 * payload out of its container file; readConfigPayload checks the format number, fills the record
 * and then derives the reverse index that getSetPartSh depends on. The static version tests use
 * the tables at the top instead of the record.
 */
#include "server/model/zuvivdata.h"

#include "server/model/bindata.h"
#include "server/model/checkedstream.h"

#include <QDataStream>

const QMap<quint8, quint16> firmwareLimitTable = {{14, 400}, {20, 300}};
const QMap<quint8, quint16> firmwareNewTable = {{2, 203},  {9, 130},  {26, 102}, {34, 100},
                                                {41, 100}, {61, 100}, {81, 100}};
const QSet<quint8> powerSupplyTypes = {33, 38, 39, 48, 49, 53, 54, 55, 79, 80};
const QMap<quint8, quint8> powerInputZones = {{3, 1}, {4, 5}, {34, 11}, {2, 21}, {26, 21}};

bool ZuvivData::loadConfig(const QString &fileName)
{
    QByteArray payload;
    configSize = bindata::loadBinFile(fileName, bindata::TypePkuConfig, payload, configStamp);
    if (configSize <= 0)
        return false;
    return readConfigPayload(payload);
}

bool ZuvivData::readConfigPayload(const QByteArray &payload)
{
    QDataStream in(payload);
    if (!checkedstream::readFormat12(in))
        return false;
    // Cleared only once the format number is accepted, so a refused payload leaves the record as
    // it was.
    PkuConfig::clear(config);
    // A body that ends early (or whose counts do not fit) leaves the later fields empty.
    PkuConfig::read(in, config);
    PkuConfig::buildIndex(config);
    return true;
}

int ZuvivData::getDeviceType(quint8 device) const
{
    const auto it = config.deviceTypes.constFind(device);
    // -1 keeps an unconfigured device apart from a configured type 0.
    return it == config.deviceTypes.constEnd() ? -1 : int(*it);
}

QString ZuvivData::getDeviceTypeStr(quint8 device) const
{
    const quint8 type = config.deviceTypes.value(device, 255);
    const auto it = config.deviceTypeNames.constFind(type);
    return it == config.deviceTypeNames.constEnd() ? QStringLiteral("Неизвестный") : *it;
}

QString ZuvivData::deviceDescription(quint8 device, quint16 consoleNumber) const
{
    // Console number 263 (0x0107) reads "ПКУ 1/7".
    if (device == 0)
        return QStringLiteral("ПКУ %1/%2").arg(consoleNumber >> 8).arg(consoleNumber & 0xFF);
    return config.deviceDescriptions.value(device);
}

QString ZuvivData::getPartDescription(quint16 part) const
{
    auto it = config.partDescriptions.constFind(part);
    if (it != config.partDescriptions.constEnd())
        return *it;
    return config.partDescriptionsExtra.value(part);
}

QSet<quint16> ZuvivData::getSetPartSh(quint16 number) const
{
    QSet<quint16> zones;
    // A group wins over a partition with the same number. The set keeps a zone once even when
    // several partitions of the group hold it.
    const auto group = config.gpartParts.constFind(number);
    if (group != config.gpartParts.constEnd()) {
        for (quint16 part : *group) {
            for (quint16 fsh : config.partShs.value(part))
                zones.insert(fsh);
        }
        return zones;
    }
    for (quint16 fsh : config.partShs.value(number))
        zones.insert(fsh);
    return zones;
}

QString ZuvivData::pkuTypeText() const
{
    return config.pkuVersion >= 200 ? QStringLiteral("С2000М") : QStringLiteral("С2000");
}

bool ZuvivData::isVersionLow(quint8 type, quint16 version)
{
    // Type 14 is low at 399 but not at 400; a type without an entry is never low.
    const auto it = firmwareLimitTable.constFind(type);
    return it != firmwareLimitTable.constEnd() && version < *it;
}

bool ZuvivData::isVersionNew(quint8 type, quint16 version)
{
    const auto it = firmwareNewTable.constFind(type);
    if (it != firmwareNewTable.constEnd())
        return version >= *it;
    // Types without an entry count as new only at version 65535.
    return version == 65535;
}
