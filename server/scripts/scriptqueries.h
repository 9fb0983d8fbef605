#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

class ZuvivState;
struct PkuConfig;

// The consoles that a script host reads, as its program's console registry holds them: the
// server's console map, the operator program's registry of all servers' consoles.
class ScriptConsoles
{
public:
    struct Console
    {
        ZuvivState *state = nullptr;
        // Held while the live tables are read; null where one thread owns them.
        QMutex *liveLock = nullptr;
    };

    virtual ~ScriptConsoles() = default;
    // Every console number that scripts may name, ascending.
    virtual QList<int> consoleNumbers() const = 0;
    // The console of a number; an empty one when the registry holds none.
    virtual Console console(quint16 number) const = 0;
};

// The armMorv queries that read a console's configuration and live tables, alike in both
// programs' script hosts, which keep their own slots (and console number widths) and answer
// through this. A console the registry does not hold gives 0, an empty text or an empty list;
// an element the console does not have gives its table's default.
class ScriptQueries
{
public:
    explicit ScriptQueries(const ScriptConsoles &registry) : consoles(registry) {}

    // Lists.
    QList<int> getListPKU() const { return consoles.consoleNumbers(); }
    QList<int> getListDevices(quint16 numPKU) const;
    QList<int> getListParts(quint16 numPKU) const;
    QList<int> getListGParts(quint16 numPKU) const;
    QList<int> getListPartSh(quint16 numPKU, quint16 part) const;
    QList<int> getListPartExit(quint16 numPKU, quint16 part) const;
    QList<int> getListPartDev(quint16 numPKU, quint16 part) const;
    QList<int> getListGPartParts(quint16 numPKU, quint16 gpart) const;
    QList<int> getListSh(quint16 numPKU, quint8 dev) const;
    QList<int> getListExit(quint16 numPKU, quint8 dev) const;
    QList<int> getListRelay(quint16 numPKU, quint8 dev) const;
    QList<int> getListReader(quint16 numPKU, quint8 dev) const;

    // Console and devices. The server's scripts get the configured console version, the
    // operator program's the one the server reported, while it has reported one.
    int getPKUVersion(quint16 numPKU) const;
    int getReportedPKUVersion(quint16 numPKU) const;
    QString getPKUTypeStr(quint16 numPKU) const;
    QString getPKUDescription(quint16 numPKU) const;
    QString getDeviceDescription(quint16 numPKU, quint8 dev) const;
    // The type name of a device that is not configured: "Неизвестный" for the server's
    // scripts, the name of type 255 (when the table has one) for the operator program's.
    enum class UnconfiguredType { Unknown, NameOf255 };
    QString getDeviceTypeStr(quint16 numPKU, quint8 dev, UnconfiguredType unconfigured) const;
    int getDeviceType(quint16 numPKU, quint8 dev) const;
    int getDeviceVersion(quint16 numPKU, quint8 dev) const;
    int getDevicePart(quint16 numPKU, quint8 dev) const;
    int getDeviceTamperState(quint16 numPKU, quint8 dev) const;
    int getDevicePowerState(quint16 numPKU, quint8 dev) const;

    // Elements by full number.
    int getShState(quint16 numPKU, quint16 fsh) const;
    int getShPart(quint16 numPKU, quint16 fsh) const;
    QString getShDescription(quint16 numPKU, quint16 fsh) const;
    int getRelayState(quint16 numPKU, quint16 frl) const;
    int getExitState(quint16 numPKU, quint16 frl) const;
    int getExitPart(quint16 numPKU, quint16 frl) const;
    QString getRelayDescription(quint16 numPKU, quint16 frl) const;
    int getReaderState(quint16 numPKU, quint16 frd) const;
    QString getReaderDescription(quint16 numPKU, quint16 frd) const;
    int getPartState(quint16 numPKU, quint16 part) const;
    QString getPartDescription(quint16 numPKU, quint16 part) const;

    // The text of an analog reading, for the type and version the zone's device reported (type
    // 0 when the registry does not hold the console).
    QString adcText(quint16 numPKU, quint16 fsh, quint8 adc) const;

private:
    // An entry of a configuration table, and the keys of one; the table's default, or nothing,
    // for a console the registry does not hold.
    template <typename Table, typename Key>
    typename Table::mapped_type configured(quint16 numPKU, Table PkuConfig::*table, Key key) const;
    template <typename Table>
    QList<int> configuredKeys(quint16 numPKU, Table PkuConfig::*table) const;
    // An entry of a live table, copied under the console's live lock.
    template <typename Table, typename Key>
    int live(quint16 numPKU, Table ZuvivState::*table, Key key) const;

    const ScriptConsoles &consoles;
};

// Re-emits a counter (7), interval (8) or dust (10) reading as the host's signal of that kind;
// nothing for other kinds or a value that does not convert.
template <typename Host>
void emitAnalogReading(Host *host, ushort numPKU, ushort fsh, const QVariant &adc, uchar type)
{
    bool ok = false;
    switch (type) {
    case 7: {
        const qulonglong v = adc.toULongLong(&ok);
        if (ok)
            emit host->signalUpdateCount(numPKU, fsh, v);
        break;
    }
    case 8: {
        const uint v = adc.toUInt(&ok);
        if (ok)
            emit host->signalUpdateInterval(numPKU, fsh, v);
        break;
    }
    case 10: {
        const uint v = adc.toUInt(&ok);
        if (ok)
            emit host->signalUpdateDust(numPKU, fsh, uchar(v));
        break;
    }
    default:
        break;
    }
}
