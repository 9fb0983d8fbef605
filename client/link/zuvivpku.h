#pragma once

#include "client/link/zuvivbd.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

class ZuvivClientA;

// One console of one server in the operator program: a proxy that holds the configuration as
// last cached, the live state that its server link keeps current, the console's journals,
// analog store and notes. It never talks to a console: its control operations become requests
// on the link (ZuvivClientA), and without a link they send nothing.
//
// numPKU is the console key, server number * 256 + console number; the console number passed
// to the link is its low byte. The link (not owned) is set by whoever creates the object before
// the object is used. Lookups never fail: an absent entry gives 0, -1, an empty text or list.
class ZuvivPKU : public ZuvivBD
{
    Q_OBJECT

public:
    ZuvivPKU();
    ~ZuvivPKU() override;

    // Control operations, passed to the link with the console number.
    void controlRelay(quint16 frl, quint8 program, quint8 mask, quint16 delay,
                      quint16 time) override;
    void controlReader(quint16 frd, quint8 command) override;
    void controlSh(const QSet<quint16> &zones, quint8 command) override;
    // The partitions' configured zones, through this object's controlSh; an empty set too.
    void controlPart(const QSet<quint16> &parts, quint8 command) override;
    void sendDeviceBeep(quint8 device, quint8 program) override;
    void sendDeviceText(quint8 device, const QString &text) override;
    // One zone straight to the link; one partition through controlPart.
    void controlShOne(quint16 fsh, quint8 command);
    void controlPartOne(quint16 part, quint8 command);
    void requestADCHistory(quint16 fsh);
    void requestADC(const QSet<quint16> &zones, quint8 kind);

    // Replies of the server, as the link decodes them.
    // 22: the console's version and the devices it found (both maps replaced whole).
    void setDeviceList(quint16 version, const QMap<quint8, quint8> &types,
                       const QMap<quint8, quint16> &versions);
    // 26: every device's state word; a device left out falls to 0, its entry kept.
    void setDeviceStates(const QMap<quint8, quint16> &states);
    // 30 and 38: every zone's, every exit's state (replaced whole).
    void setShStates(const QMap<quint16, quint8> &states);
    void setExStates(const QMap<quint16, quint8> &states);
    // 59: the notes, kept and written to the notes cache file.
    void saveNotes(const QMap<quint16, QString> &newNotes);
    // The link dropped (and construction): empties the live tables and, for a keyed console,
    // announces every table as changed. Configuration, notes and key holders' tables stay.
    void resetState();

    // "%1/Cache/Base/Note/Note%2-%3.bin" with the server and console numbers in three digits.
    QString notePath() const;

    // Configuration lookups.
    QString getPKUDescription() const { return config.pkuDescription; }
    QString getDeviceDescription(quint8 device) const { return deviceDescription(device, numPKU); }
    // The partition's zones in ascending order.
    QList<quint16> getListPartSh(quint16 part) const { return config.partShs.value(part); }
    // Relays and exits share their numbering and the partition table of the exits.
    quint16 getRelayPart(quint16 frl) const { return config.exitPart.value(frl, 0); }
    quint16 getDeviceOption(quint8 device) const { return config.deviceVersions.value(device, 0); }
    // Zone types 2, 6, 7 and 10 are fire zones.
    bool isFireZone(quint16 fsh) const;
    // "C2000" below version 200, "C2000М" from it (Latin C, Cyrillic М), with the version;
    // empty for version 0. fromConfiguration: the configured version, else the reported one.
    QString getPKUTypeStr(bool fromConfiguration) const;
    // "name (вер. x.yy)" of the configured type and version; empty for an unconfigured device
    // or type 255.
    QString getDeviceTypeStr(quint8 device) const;
    // The same from the devices the console found (names still from the configuration).
    QString getFoundDeviceTypeStr(quint8 device) const;
    // Found type, else configured type, else -1.
    int getDeviceTypeFound(quint8 device) const;
    // With rebuild: the configured and found addresses, ascending, once each, kept; without:
    // the list as last built.
    QList<quint8> getListDevices(bool rebuild);

    // Live state lookups; display bytes come from the dictionary's colour table.
    quint8 getDeviceStateByte(quint8 device, quint8 which) const
    {
        return getDeviceByte(device, which);
    }
    QString getDeviceStateText(quint8 device, quint8 which) const;
    quint8 getDeviceState(quint8 device) const;
    quint8 getShState(quint16 fsh) const;
    QString getShStateText(quint16 fsh) const;
    quint8 getPartState(quint16 part) const;
    QString getPartStateText(quint16 part) const;
    quint8 getExitState(quint16 fex) const;
    QString getExitStateText(quint16 fex) const;
    QString getRelayStateText(quint16 frl) const;
    QVariant getInfoText() const { return QVariant(infoText); }

    // Access tests of the operator on the link.
    bool isAccessRelay(quint16 frl) const;
    bool isAccessPartArm(quint16 part) const;
    bool isAccessPartDisArm(quint16 part) const;

    // Name of a state code: the state text, else the event text, else empty.
    static QString stateText(quint8 code);

    ZuvivClientA *client = nullptr;
    // Partition -> note.
    QMap<quint16, QString> notes;
    // The device list as getListDevices(true) last built it.
    QList<quint8> listDevices;

private:
    quint8 consoleNumber() const { return quint8(numPKU & 0xFF); }
    QString typeText(const QMap<quint8, quint8> &types, const QMap<quint8, quint16> &versions,
                     quint8 device) const;
};
