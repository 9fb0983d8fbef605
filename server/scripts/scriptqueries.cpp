/*
 * Answers script queries by looking a console up in the registry on each call and reading one
 * table of its state. Configuration tables are read through configured() and configuredKeys()
 * without a lock, while the live tables are read under the console's live lock, mostly through
 * live(). The accessors pass a member pointer to name the table, and the results are narrowed to
 * the ints, texts and int lists that scripts receive. A caller cannot tell a missing entry from
 * one that stores the default.
 */
#include "server/scripts/scriptqueries.h"

#include "server/journal/adcvaluetext.h"
#include "server/model/zuvivstate.h"

#include <QMutexLocker>

namespace {

// Widens each element with a plain int conversion, which keeps the sign: lists of raw char bytes
// need the unsigned step that getListPartDev() takes instead.
template <typename List>
QList<int> toIntList(const List &list)
{
    QList<int> out;
    out.reserve(list.size());
    for (auto v : list)
        out.append(int(v));
    return out;
}

} // namespace

// The look-up goes by value(), which returns a default-constructed entry for an unknown key and
// inserts nothing, so asking about an element never alters the configuration. The return type
// follows the table: a number, a text or a list.
template <typename Table, typename Key>
typename Table::mapped_type ScriptQueries::configured(quint16 numPKU, Table PkuConfig::*table,
                                                      Key key) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? (pku->config.*table).value(key) : typename Table::mapped_type();
}

template <typename Table>
QList<int> ScriptQueries::configuredKeys(quint16 numPKU, Table PkuConfig::*table) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList((pku->config.*table).keys()) : QList<int>();
}

// State and lock come from a single registry look-up, so the lock belongs to the console being
// read. QMutexLocker accepts a null mutex and then does nothing, which serves registries without a
// lock. The entry becomes an int before the locker is destroyed, so no reference into the table
// leaves the lock.
template <typename Table, typename Key>
int ScriptQueries::live(quint16 numPKU, Table ZuvivState::*table, Key key) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    if (!console.state)
        return 0;
    QMutexLocker lock(console.liveLock);
    return int((console.state->*table).value(key));
}

// ---- lists

QList<int> ScriptQueries::getListDevices(quint16 numPKU) const
{
    return configuredKeys(numPKU, &PkuConfig::deviceTypes);
}

QList<int> ScriptQueries::getListParts(quint16 numPKU) const
{
    return configuredKeys(numPKU, &PkuConfig::partDescriptions);
}

// The keys of the same table whose entries getListGPartParts() returns, so each number listed here
// can be passed on to it.
QList<int> ScriptQueries::getListGParts(quint16 numPKU) const
{
    return configuredKeys(numPKU, &PkuConfig::gpartParts);
}

QList<int> ScriptQueries::getListPartSh(quint16 numPKU, quint16 part) const
{
    return toIntList(configured(numPKU, &PkuConfig::partShs, part));
}

QList<int> ScriptQueries::getListPartExit(quint16 numPKU, quint16 part) const
{
    return toIntList(configured(numPKU, &PkuConfig::partExits, part));
}

QList<int> ScriptQueries::getListPartDev(quint16 numPKU, quint16 part) const
{
    // Device addresses are stored as bytes.
    QList<int> out;
    // Going through quint8 keeps addresses above 127 positive: byte 0xC8 gives 200, where a signed
    // char would give -56.
    for (char dev : configured(numPKU, &PkuConfig::partDevices, part))
        out.append(int(quint8(dev)));
    return out;
}

QList<int> ScriptQueries::getListGPartParts(quint16 numPKU, quint16 gpart) const
{
    return toIntList(configured(numPKU, &PkuConfig::gpartParts, gpart));
}

QList<int> ScriptQueries::getListSh(quint16 numPKU, quint8 dev) const
{
    return toIntList(configured(numPKU, &PkuConfig::deviceShs, dev));
}

QList<int> ScriptQueries::getListExit(quint16 numPKU, quint8 dev) const
{
    return toIntList(configured(numPKU, &PkuConfig::deviceExits, dev));
}

QList<int> ScriptQueries::getListRelay(quint16 numPKU, quint8 dev) const
{
    return toIntList(configured(numPKU, &PkuConfig::deviceRelays, dev));
}

QList<int> ScriptQueries::getListReader(quint16 numPKU, quint8 dev) const
{
    return toIntList(configured(numPKU, &PkuConfig::deviceReaders, dev));
}

// ---- console and devices

int ScriptQueries::getPKUVersion(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.pkuVersion) : 0;
}

// A live version of 0 means none was reported, and the configured one stands in: reported 0 with
// configured 5 gives 5. Both are read under the one lock.
int ScriptQueries::getReportedPKUVersion(quint16 numPKU) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    if (!console.state)
        return 0;
    QMutexLocker lock(console.liveLock);
    const quint16 reported = console.state->liveVersion;
    return reported != 0 ? int(reported) : int(console.state->config.pkuVersion);
}

QString ScriptQueries::getPKUTypeStr(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->pkuTypeText() : QString();
}

QString ScriptQueries::getPKUDescription(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->config.pkuDescription : QString();
}

QString ScriptQueries::getDeviceDescription(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->deviceDescription(dev, pku->numPKU) : QString();
}

// The configuration is checked first only for Unknown; with NameOf255 an unconfigured device goes
// straight to the state's own naming.
QString ScriptQueries::getDeviceTypeStr(quint16 numPKU, quint8 dev,
                                        UnconfiguredType unconfigured) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    if (!pku)
        return {};
    if (unconfigured == UnconfiguredType::Unknown && !pku->config.deviceTypes.contains(dev))
        return QStringLiteral("Неизвестный");
    return pku->getDeviceTypeStr(dev);
}

// Two different fallbacks: 0 when the console is not held, 255 when the state answers with a
// negative type.
int ScriptQueries::getDeviceType(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    if (!pku)
        return 0;
    const int type = pku->getDeviceType(dev);
    return type < 0 ? 255 : type;
}

int ScriptQueries::getDeviceVersion(quint16 numPKU, quint8 dev) const
{
    return int(configured(numPKU, &PkuConfig::deviceVersions, dev));
}

int ScriptQueries::getDevicePart(quint16 numPKU, quint8 dev) const
{
    return int(configured(numPKU, &PkuConfig::devicePart, dev));
}

// One deviceSupply entry packs two values: 0x0203 gives 2 here, from the bits above the low byte,
// and 3 from getDevicePowerState(). Each call takes the lock anew, so the two answers may stem
// from different moments.
int ScriptQueries::getDeviceTamperState(quint16 numPKU, quint8 dev) const
{
    return live(numPKU, &ZuvivState::deviceSupply, dev) >> 8;
}

int ScriptQueries::getDevicePowerState(quint16 numPKU, quint8 dev) const
{
    return live(numPKU, &ZuvivState::deviceSupply, dev) & 0xFF;
}

// ---- elements

int ScriptQueries::getShState(quint16 numPKU, quint16 fsh) const
{
    return live(numPKU, &ZuvivState::zoneStates, fsh);
}

int ScriptQueries::getShPart(quint16 numPKU, quint16 fsh) const
{
    return int(configured(numPKU, &PkuConfig::shPart, fsh));
}

QString ScriptQueries::getShDescription(quint16 numPKU, quint16 fsh) const
{
    return configured(numPKU, &PkuConfig::shDescriptions, fsh);
}

int ScriptQueries::getRelayState(quint16 numPKU, quint16 frl) const
{
    return live(numPKU, &ZuvivState::relayStates, frl);
}

int ScriptQueries::getExitState(quint16 numPKU, quint16 frl) const
{
    return live(numPKU, &ZuvivState::exitStates, frl);
}

int ScriptQueries::getExitPart(quint16 numPKU, quint16 frl) const
{
    return int(configured(numPKU, &PkuConfig::exitPart, frl));
}

QString ScriptQueries::getRelayDescription(quint16 numPKU, quint16 frl) const
{
    return configured(numPKU, &PkuConfig::relayDescriptions, frl);
}

int ScriptQueries::getReaderState(quint16 numPKU, quint16 frd) const
{
    return live(numPKU, &ZuvivState::readerStates, frd);
}

QString ScriptQueries::getReaderDescription(quint16 numPKU, quint16 frd) const
{
    return configured(numPKU, &PkuConfig::readerDescriptions, frd);
}

int ScriptQueries::getPartState(quint16 numPKU, quint16 part) const
{
    return live(numPKU, &ZuvivState::partStates, part);
}

QString ScriptQueries::getPartDescription(quint16 numPKU, quint16 part) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->getPartDescription(part) : QString();
}

// ---- analog values

QString ScriptQueries::adcText(quint16 numPKU, quint16 fsh, quint8 adc) const
{
    // The full number holds the device in its high byte and the element in its low byte: 0x0305 is
    // element 5 of device 3.
    const quint8 dev = quint8(fsh >> 8);
    quint8 type = 0;
    quint16 version = 0;
    const ScriptConsoles::Console console = consoles.console(numPKU);
    if (console.state) {
        QMutexLocker lock(console.liveLock);
        // A held console without a live type for the device gives 255, unlike the 0 kept for a
        // console not held. Type and version are read under one lock, so a writer holding it
        // cannot change one between the two reads.
        type = console.state->liveDeviceTypes.value(dev, 255);
        version = console.state->liveDeviceVersions.value(dev, 0);
    }
    // Works on copies, so the text is built after the lock is released.
    return adcValueText(type, quint8(fsh & 0xFF), adc, version);
}
