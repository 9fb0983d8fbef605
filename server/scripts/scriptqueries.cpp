#include "server/scripts/scriptqueries.h"

#include "server/journal/adcvaluetext.h"
#include "server/model/zuvivstate.h"

#include <QMutexLocker>

namespace {

template <typename List>
QList<int> toIntList(const List &list)
{
    QList<int> out;
    out.reserve(list.size());
    for (auto v : list)
        out.append(int(v));
    return out;
}

// One entry of a live table, copied under the console's live lock.
template <typename Table, typename Key>
int liveValue(const ScriptConsoles::Console &console, Table ZuvivState::*table, Key key)
{
    QMutexLocker lock(console.liveLock);
    return int((console.state->*table).value(key));
}

} // namespace

// ---- lists

QList<int> ScriptQueries::getListDevices(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(ZuvivData::getListDevices(pku->config.deviceTypes)) : QList<int>();
}

QList<int> ScriptQueries::getListParts(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->config.partDescriptions.keys()) : QList<int>();
}

QList<int> ScriptQueries::getListGParts(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->config.gpartParts.keys()) : QList<int>();
}

QList<int> ScriptQueries::getListPartSh(quint16 numPKU, quint16 part) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->config.partShs.value(part)) : QList<int>();
}

QList<int> ScriptQueries::getListPartExit(quint16 numPKU, quint16 part) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->config.partExits.value(part)) : QList<int>();
}

QList<int> ScriptQueries::getListPartDev(quint16 numPKU, quint16 part) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    if (!pku)
        return {};
    QList<int> out;
    for (char dev : pku->config.partDevices.value(part))
        out.append(int(quint8(dev)));
    return out;
}

QList<int> ScriptQueries::getListGPartParts(quint16 numPKU, quint16 gpart) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->config.gpartParts.value(gpart)) : QList<int>();
}

QList<int> ScriptQueries::getListSh(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->getListSh(dev)) : QList<int>();
}

QList<int> ScriptQueries::getListExit(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->getListExit(dev)) : QList<int>();
}

QList<int> ScriptQueries::getListRelay(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->getListRelay(dev)) : QList<int>();
}

QList<int> ScriptQueries::getListReader(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? toIntList(pku->getListReader(dev)) : QList<int>();
}

// ---- console and devices

int ScriptQueries::getPKUVersion(quint16 numPKU) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.pkuVersion) : 0;
}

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

int ScriptQueries::getDeviceType(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    if (!pku)
        return 0;
    const int type = pku->ZuvivData::getDeviceType(dev);
    return type < 0 ? 255 : type;
}

int ScriptQueries::getDeviceVersion(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.deviceVersions.value(dev)) : 0;
}

int ScriptQueries::getDevicePart(quint16 numPKU, quint8 dev) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.devicePart.value(dev)) : 0;
}

int ScriptQueries::getDeviceTamperState(quint16 numPKU, quint8 dev) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::deviceSupply, dev) >> 8 : 0;
}

int ScriptQueries::getDevicePowerState(quint16 numPKU, quint8 dev) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::deviceSupply, dev) & 0xFF : 0;
}

// ---- elements

int ScriptQueries::getShState(quint16 numPKU, quint16 fsh) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::zoneStates, fsh) : 0;
}

int ScriptQueries::getShPart(quint16 numPKU, quint16 fsh) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.shPart.value(fsh)) : 0;
}

QString ScriptQueries::getShDescription(quint16 numPKU, quint16 fsh) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->getShDescription(fsh) : QString();
}

int ScriptQueries::getRelayState(quint16 numPKU, quint16 frl) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::relayStates, frl) : 0;
}

int ScriptQueries::getExitState(quint16 numPKU, quint16 frl) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::exitStates, frl) : 0;
}

int ScriptQueries::getExitPart(quint16 numPKU, quint16 frl) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? int(pku->config.exitPart.value(frl)) : 0;
}

QString ScriptQueries::getRelayDescription(quint16 numPKU, quint16 frl) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->getRelayDescription(frl) : QString();
}

int ScriptQueries::getReaderState(quint16 numPKU, quint16 frd) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::readerStates, frd) : 0;
}

QString ScriptQueries::getReaderDescription(quint16 numPKU, quint16 frd) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->getReaderDescription(frd) : QString();
}

int ScriptQueries::getPartState(quint16 numPKU, quint16 part) const
{
    const ScriptConsoles::Console console = consoles.console(numPKU);
    return console.state ? liveValue(console, &ZuvivState::partStates, part) : 0;
}

QString ScriptQueries::getPartDescription(quint16 numPKU, quint16 part) const
{
    const ZuvivState *pku = consoles.console(numPKU).state;
    return pku ? pku->getPartDescription(part) : QString();
}

// ---- analog values

QString ScriptQueries::adcText(quint16 numPKU, quint16 fsh, quint8 adc) const
{
    const quint8 dev = quint8(fsh >> 8);
    quint8 type = 0;
    quint16 version = 0;
    const ScriptConsoles::Console console = consoles.console(numPKU);
    if (console.state) {
        QMutexLocker lock(console.liveLock);
        type = console.state->liveDeviceTypes.value(dev, 255);
        version = console.state->liveDeviceVersions.value(dev, 0);
    }
    return adcValueText(type, quint8(fsh & 0xFF), adc, version);
}
