#pragma once

#include "server/model/zuvivdata.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

Q_DECLARE_INTERFACE(ZuvivData, "ZuvivData")

// Live state of one console as it reports it: device, zone, exit, relay, reader and
// partition tables, the signals that announce their changes and the control operations
// that the concrete console object implements. The server's and the operator program's
// console objects share it, tables and update rules alike.
//
// The update operations below do not emit their signals: they note them, and the console
// object sends them with emitDeferredSignals(). In the server the tables are written by the
// poller's thread under the console's command-queue mutex (ZuvivPKU::queueMutex), which the
// update operations expect held, and read by other threads under the same mutex;
// ZuvivPKU::unlockQueue() (or ZuvivPKU::QueueLocker) sends the noted signals once the
// console's locks are released, so no receiver ever runs under a console lock. The operator
// program's console object lives on one thread without a lock and sends them right after
// each update.
class ZuvivState : public QObject, public virtual ZuvivData
{
    Q_OBJECT
    Q_INTERFACES(ZuvivData)

public:
    ZuvivState();
    ~ZuvivState() override;

    // Control operations (the command words are listed with ZuvivPKU).
    virtual void controlRelay(quint16 frl, quint8 program, quint8 mask, quint16 delay,
                              quint16 time) = 0;
    virtual void controlReader(quint16 frd, quint8 program) = 0;
    virtual void controlSh(const QSet<quint16> &zones, quint8 action) = 0;
    virtual void controlPart(const QSet<quint16> &parts, quint8 action) = 0;
    virtual void sendDeviceBeep(quint8 device, quint8 program) = 0;
    virtual void sendDeviceText(quint8 device, const QString &text) = 0;

    // State updates; in the server the caller holds the command-queue mutex.
    void updateDeviceState(quint8 device, quint16 pair);
    void updateDeviceState2(quint8 device); // type 14: low code from zones 7 and 8
    void updateDeviceState3(quint8 device); // power supplies: low code from all zones
    void updateShState(quint16 fsh, quint8 state);
    void updateExState(quint16 fex, quint8 state);
    void updatePartStates(quint16 part);
    void updateDeviceAgreg(quint8 device);

    // Device predicates on the reported device tables (caller holds the command-queue mutex).
    // The type is the reported one, else the configured one.
    bool isDeviceRip(quint8 device) const;
    bool isDeviceType14(quint8 device) const;
    // Reported version below the reported type's firmwareLimitTable entry.
    bool isDeviceVersionLow(quint8 device) const;
    // Reported version at least the reported type's firmwareNewTable entry (65535 without one).
    bool isDeviceVersionNew(quint8 device) const;
    // High code (which == 1) or low code (which == 0) of the device's state pair; 0 without one.
    quint8 getDeviceByte(quint8 device, quint8 which) const;

    static bool isRipType(quint8 type);

    // Kinds of the signals noted under the lock and sent after it.
    enum class StateSignal : quint8 {
        PollFinished,
        DeviceList,
        DeviceState,
        DeviceAgreg,
        Rd,
        Rl,
        Ex,
        Sh,
        Part,
        GPart,
        Key,
        Zone,
        Info,
    };
    // Notes a signal to be sent by emitDeferredSignals(); callable with any console lock held.
    void deferSignal(StateSignal kind, quint16 element = 0);
    void deferKey(quint16 frd, const QByteArray &key, const QString &name);
    void deferZone(quint16 frd, quint16 zone, const QString &name);
    // Notes any other emission (the analog store's signals) to be made at the same time.
    void deferCall(std::function<void()> emitter);
    // Sends the noted signals in the order they were noted. Call with no console lock held.
    void emitDeferredSignals();
    bool hasDeferredSignals() const;
    void discardDeferredSignals();

    // Console number in the server; every signal carries it.
    quint16 numPKU = 0;
    // Console type byte and firmware version from its version answer; 0 until then
    // (a version of 0 means the console is not identified yet, above 199 a new console).
    quint8 liveType = 0;
    quint16 liveVersion = 0;
    // Emptied by the reset; nothing else fills it.
    QByteArray infoBytes;
    // Device address -> reported type code; a device is present exactly when it is here.
    QMap<quint8, quint8> liveDeviceTypes;
    QMap<quint8, quint16> liveDeviceVersions;
    // Device address -> summary state of the device with its zones and exits (kept by the reset).
    QMap<quint8, quint8> deviceAgreg;
    // Device address -> the device's own state, chosen from its low and high codes.
    QMap<quint8, quint8> deviceStates;
    // Device address -> low code in the low byte, high code in the high byte.
    QMap<quint8, quint16> deviceSupply;
    QMap<quint16, quint8> readerStates;
    // Relay states: 1 on, 2 off, 3 blinking.
    QMap<quint16, quint8> relayStates;
    QMap<quint16, quint8> exitStates;
    QMap<quint16, quint8> zoneStates;
    // Partitions and partition groups in one table, keyed by number.
    QMap<quint16, quint8> partStates;
    // Key holder's name -> reader and zone of the last reported passage (kept by the reset).
    QMap<QString, quint16> holderReaders;
    QMap<QString, quint16> holderZones;
    // Information text (type 1); emptied by the reset.
    QString infoText;
    // Low 16 bits: answers received; high 16 bits: requests sent.
    quint32 exchangeCounter = 0;

signals:
    void signalPollFinished(ushort numPKU);
    void signalUpdateDeviceList(ushort numPKU);
    void signalUpdateDeviceState(ushort numPKU, uchar device);
    void signalUpdateDeviceAgreg(ushort numPKU, uchar device);
    void signalUpdateRd(ushort numPKU, ushort frd);
    void signalUpdateRl(ushort numPKU, ushort frl);
    void signalUpdateEx(ushort numPKU, ushort fex);
    void signalUpdateSh(ushort numPKU, ushort fsh);
    void signalUpdatePart(ushort numPKU, ushort part);
    void signalUpdateGPart(ushort numPKU, ushort gpart);
    void signalKey(ushort numPKU, ushort frd, QByteArray key, QString name);
    void signalZone(ushort numPKU, ushort frd, ushort zone, QString name);
    void signalUpdateInfo(ushort numPKU, uchar typeInfo);

protected:
    // The type that decides for a device: reported, else configured, else -1.
    int effectiveDeviceType(quint8 device) const;

private:
    // Leaf lock: held only to append to or take the list, never while taking another lock.
    mutable QMutex deferredMutex;
    QList<std::function<void()>> deferred;
};
