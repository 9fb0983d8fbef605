#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QString>

// Configuration of one С2000М console as the configuration program prepares it (payload of
// "Base/PKUnnn.bin", stream version 12). The server only reads it and hands it unchanged to the
// operator programs, so the 87 fields keep their stream order; the carriedNN fields mean
// nothing to the server and only have to survive reading and writing.
//
// Element numbers: devices by their 8-bit address, zones/exits/relays/readers by
// address * 256 + local number (fsh, fex, frl, frd), partitions and groups by 16-bit numbers.
struct PkuConfig
{
    quint8 pkuAddress = 0; // 1: first byte of every frame to the console
    quint8 portType = 0; // 2: 0 serial, 1 С2000-Ethernet UDP, 2 Moxa UDP, 3-5 Moxa TCP, 6-7 virtual
    qint32 comSpeed = 0;    // 3
    QString comPort;        // 4
    QString pkuDescription; // 5
    quint16 pkuVersion = 0; // 6: 200 and above is a С2000М
    QMap<quint8, quint8> carried7;
    QMap<quint8, quint8> carried8;
    QMap<quint8, quint8> carried9;
    QMap<quint8, QString> deviceTypeNames;        // 10: type code -> name
    QMap<quint16, QString> partDescriptions;      // 11: keys are the partitions
    QMap<quint16, QString> partDescriptionsExtra; // 12
    QMap<quint16, QList<quint16>> gpartParts;     // 13: keys are the partition groups
    QMap<quint8, QString> carried14;
    QMap<quint8, QMap<quint16, quint8>> carried15;
    QMap<quint8, QMap<quint16, quint8>> carried16;
    QMap<quint8, quint8> deviceTypes;     // 17: keys are the configured devices
    QMap<quint8, quint8> deviceEventSets; // 18
    QMap<quint8, quint8> carried19;
    QMap<quint8, quint16> deviceVersions; // 20
    QMap<quint8, quint16> devicePart;     // 21
    QMap<quint8, quint16> carried22;
    QMap<quint8, QString> deviceDescriptions;  // 23
    QMap<quint8, QList<quint8>> deviceReaders; // 24
    QMap<quint16, quint8> readerEventSets;     // 25
    QMap<quint16, quint8> carried26;
    QMap<quint16, quint8> carried27;
    QMap<quint16, QString> readerDescriptions; // 28
    QMap<quint8, QList<quint8>> deviceShs;     // 29
    QMap<quint16, quint8> shFireTest;          // 30
    QMap<quint16, quint8> shEventSets;         // 31
    QMap<quint16, quint8> carried32;
    QMap<quint16, quint16> shPart; // 33
    QMap<quint16, quint16> carried34;
    QMap<quint16, QString> shDescriptions; // 35
    QMap<quint16, quint8> carried36;
    QMap<quint8, QList<quint8>> deviceExits; // 37
    QMap<quint16, quint16> exitPart;         // 38
    QMap<quint16, quint16> carried39;
    QMap<quint16, quint16> carried40;
    QMap<quint8, QList<quint8>> deviceRelays; // 41
    QMap<quint16, quint8> carried42;
    QMap<quint16, quint8> carried43;
    QMap<quint16, quint16> carried44;
    QMap<quint16, quint16> carried45;
    QMap<quint16, QString> relayDescriptions; // 46
    QMap<quint16, QList<quint16>> relayLinks; // 47
    qint16 carried48 = 0;
    qint16 carried49 = 0;
    QList<qint16> carried50;
    QList<qint16> carried51;
    QMap<quint8, quint16> carried52;
    QMap<quint8, QList<quint16>> carried53;
    QMap<quint8, QList<quint16>> carried54;
    QMap<quint8, QList<quint16>> carried55;
    QMap<quint8, QList<quint16>> carried56;
    QMap<quint8, quint16> customEventKeys;  // 57: kind -> set * 256 + event code
    QMap<quint8, QString> customEventTexts; // 58
    QMap<quint8, quint8> customEventGroups; // 59: group is value / 4 + 1
    QMap<quint8, quint16> carried60;
    QMap<quint8, QString> carried61;
    QMap<quint8, quint8> carried62;
    QMap<quint8, quint16> carried63;
    QMap<quint8, QList<quint8>> carried64;
    QMap<quint16, QString> carried65;
    QMap<quint16, quint8> carried66;
    QMap<quint16, quint8> carried67;
    QMap<quint16, quint16> carried68;
    QMap<quint16, quint16> carried69;
    QMap<quint16, QList<quint8>> carried70;
    QMap<quint16, QList<quint16>> carried71;
    QMap<quint16, QList<quint8>> carried72;
    QMap<quint16, QList<quint16>> carried73;
    QMap<quint16, quint8> carried74;
    QString ipAddress; // 75
    qint32 ipPort = 0; // 76: used as a 16-bit port
    QByteArray carried77;
    QMap<quint16, quint16> readerLinks; // 78
    QMap<quint16, quint16> carried79;
    QMap<quint16, quint8> carried80;
    QMap<quint8, QList<quint8>> deviceLinkedRelays; // 81: relays whose state is not tracked
    QMap<quint8, quint8> carried82;
    QMap<quint8, quint8> carried83;
    QMap<quint8, quint8> carried84;
    QMap<quint8, QList<quint8>> carried85;
    QMap<quint16, quint16> carried86;
    QMap<quint16, QString> carried87;

    // Derived from the fields above by buildIndex(); never stored.
    QMap<quint16, QList<quint16>> partGParts;       // partition -> groups holding it
    QMap<quint16, QList<quint16>> partShs;          // partition -> zones
    QMap<quint16, QList<quint16>> partExits;        // partition -> exits
    QMap<quint16, QList<quint16>> relayLinksIndex;  // number -> keys of relayLinks holding it
    QMap<quint16, QList<quint16>> readerLinksIndex; // value -> keys of readerLinks
    QMap<quint16, QByteArray> partDevices;          // partition -> device addresses

    bool operator==(const PkuConfig &other) const = default;

    // Reads the 87 fields. Every count is checked against the bytes left: a short or damaged
    // body stops reading there (stream status not Ok) and leaves the later fields empty.
    static void read(QDataStream &in, PkuConfig &config);
    static void write(QDataStream &out, const PkuConfig &config);
    static void clear(PkuConfig &config);
    static void buildIndex(PkuConfig &config);

    // Calls f(field) for each of the 87 fields in stream order.
    template <class Config, class F>
    static void forEachField(Config &c, F &&f);
};

QDataStream &operator<<(QDataStream &out, const PkuConfig &config);
QDataStream &operator>>(QDataStream &in, PkuConfig &config);

template <class Config, class F>
void PkuConfig::forEachField(Config &c, F &&f)
{
    f(c.pkuAddress);
    f(c.portType);
    f(c.comSpeed);
    f(c.comPort);
    f(c.pkuDescription);
    f(c.pkuVersion);
    f(c.carried7);
    f(c.carried8);
    f(c.carried9);
    f(c.deviceTypeNames);
    f(c.partDescriptions);
    f(c.partDescriptionsExtra);
    f(c.gpartParts);
    f(c.carried14);
    f(c.carried15);
    f(c.carried16);
    f(c.deviceTypes);
    f(c.deviceEventSets);
    f(c.carried19);
    f(c.deviceVersions);
    f(c.devicePart);
    f(c.carried22);
    f(c.deviceDescriptions);
    f(c.deviceReaders);
    f(c.readerEventSets);
    f(c.carried26);
    f(c.carried27);
    f(c.readerDescriptions);
    f(c.deviceShs);
    f(c.shFireTest);
    f(c.shEventSets);
    f(c.carried32);
    f(c.shPart);
    f(c.carried34);
    f(c.shDescriptions);
    f(c.carried36);
    f(c.deviceExits);
    f(c.exitPart);
    f(c.carried39);
    f(c.carried40);
    f(c.deviceRelays);
    f(c.carried42);
    f(c.carried43);
    f(c.carried44);
    f(c.carried45);
    f(c.relayDescriptions);
    f(c.relayLinks);
    f(c.carried48);
    f(c.carried49);
    f(c.carried50);
    f(c.carried51);
    f(c.carried52);
    f(c.carried53);
    f(c.carried54);
    f(c.carried55);
    f(c.carried56);
    f(c.customEventKeys);
    f(c.customEventTexts);
    f(c.customEventGroups);
    f(c.carried60);
    f(c.carried61);
    f(c.carried62);
    f(c.carried63);
    f(c.carried64);
    f(c.carried65);
    f(c.carried66);
    f(c.carried67);
    f(c.carried68);
    f(c.carried69);
    f(c.carried70);
    f(c.carried71);
    f(c.carried72);
    f(c.carried73);
    f(c.carried74);
    f(c.ipAddress);
    f(c.ipPort);
    f(c.carried77);
    f(c.readerLinks);
    f(c.carried79);
    f(c.carried80);
    f(c.deviceLinkedRelays);
    f(c.carried82);
    f(c.carried83);
    f(c.carried84);
    f(c.carried85);
    f(c.carried86);
    f(c.carried87);
}
