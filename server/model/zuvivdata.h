#pragma once

#include "server/model/pkuconfig.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// Device type code -> firmware version below which a device of that type is "low".
extern const QMap<quint8, quint16> firmwareLimitTable;
// Device type code -> first firmware version with the newer command set.
extern const QMap<quint8, quint16> firmwareNewTable;
// Device type codes of power supplies.
extern const QSet<quint8> powerSupplyTypes;
// Device type code -> first of its two power-input zones; types without one are absent.
extern const QMap<quint8, quint8> powerInputZones;

// Configuration of one console: its record, the file size and stamp, and the lookups that
// read only the record. A virtual base of ZuvivState, filled once at start-up and read
// without a lock afterwards. The lookups that also need the reported device tables
// (isDeviceRip, isDeviceVersionLow, getDeviceByte, ...) belong to the console object and use
// the static helpers below.
class ZuvivData
{
public:
    // Loads "PKUnnn.bin": container type 0x80 whose payload starts with the format number 12.
    // Sets configSize and configStamp from the container. false drops the console.
    bool loadConfig(const QString &fileName);
    // Reads a payload as loadConfig does after the container (format number, record, index).
    bool readConfigPayload(const QByteArray &payload);

    static QList<quint8> getListDevices(const QMap<quint8, quint8> &devices)
    {
        return devices.keys();
    }
    int getDeviceType(quint8 device) const;
    QString getDeviceTypeStr(quint8 device) const;
    // Address 0 is the console itself: "ПКУ high/low" of the console number.
    QString deviceDescription(quint8 device, quint16 consoleNumber) const;
    QString getPartDescription(quint16 part) const;
    QList<quint8> getListSh(quint8 device) const { return config.deviceShs.value(device); }
    QList<quint8> getListExit(quint8 device) const { return config.deviceExits.value(device); }
    QList<quint8> getListRelay(quint8 device) const { return config.deviceRelays.value(device); }
    QList<quint8> getListReader(quint8 device) const { return config.deviceReaders.value(device); }
    QString getShDescription(quint16 fsh) const { return config.shDescriptions.value(fsh); }
    QString getRelayDescription(quint16 frl) const { return config.relayDescriptions.value(frl); }
    QString getReaderDescription(quint16 frd) const { return config.readerDescriptions.value(frd); }
    // Zones of a partition group (when the number is one) or of a partition.
    QSet<quint16> getSetPartSh(quint16 number) const;
    // "С2000М" from version 200 on, else "С2000".
    QString pkuTypeText() const;

    // Helpers for the console object's reported type and version.
    static bool isPowerSupplyType(quint8 type) { return powerSupplyTypes.contains(type); }
    // Reported type (0 when absent) and version (0 when absent).
    static bool isVersionLow(quint8 type, quint16 version);
    // Only for a device with both a reported type and a reported version.
    static bool isVersionNew(quint8 type, quint16 version);

    PkuConfig config;
    qint32 configSize = 0;
    qint64 configStamp = 0;
};
