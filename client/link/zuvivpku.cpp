/*
 * Holds one console's live state in the operator program: it takes in decoded server replies,
 * passes control requests to the link and answers display lookups. Each reply is stored first and
 * announced next, and then the partition and device states that depend on it are worked out again.
 * A signal whose second argument is 0 speaks for a whole table. The lookups join this live state
 * with the cached configuration, which a link reset leaves alone. Addresses of relays and exits
 * carry the device in the high byte and the output in the low byte.
 */
#include "client/link/zuvivpku.h"

#include "client/app/cachefolder.h"
#include "client/app/clientconstants.h"
#include "client/link/zuvivclienta.h"
#include "client/link/zuvivstatic.h"
#include "server/model/notesfile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Shown state of a found device without a state word of its own.
constexpr quint8 noStateCode = 152;
// Display byte of an exit without a state on a device the console found.
constexpr quint8 exitWithoutState = 69;

// Pads on the left without ever cutting: 7 gives "007". Both callers pass one byte, so three
// digits are always enough.
QString threeDigits(int number)
{
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

} // namespace

ZuvivPKU::ZuvivPKU()
{
    resetState();
}

// Notes, analog store, journals, tables and configuration go in the reverse order of their
// declaration; the link is not owned.
ZuvivPKU::~ZuvivPKU() = default;

void ZuvivPKU::controlRelay(quint16 frl, quint8 program, quint8 mask, quint16 delay, quint16 time)
{
    if (client)
        client->controlRelay(consoleNumber(), frl, program, mask, delay, time);
}

void ZuvivPKU::controlReader(quint16 frd, quint8 command)
{
    if (client)
        client->controlReader(consoleNumber(), frd, command);
}

void ZuvivPKU::controlSh(const QSet<quint16> &zones, quint8 command)
{
    if (client)
        client->controlSh(consoleNumber(), zones, command);
}

void ZuvivPKU::controlPart(const QSet<quint16> &parts, quint8 command)
{
    // A set, so a zone shared by several partitions is requested once: partitions with zones {5,
    // 6} and {6, 7} give {5, 6, 7}. A partition absent from the configuration adds nothing.
    QSet<quint16> zones;
    for (quint16 part : parts) {
        for (quint16 fsh : config.partShs.value(part))
            zones.insert(fsh);
    }
    controlSh(zones, command);
}

void ZuvivPKU::sendDeviceBeep(quint8 device, quint8 program)
{
    if (client)
        client->sendDeviceBeep(consoleNumber(), device, program);
}

void ZuvivPKU::sendDeviceText(quint8 device, const QString &text)
{
    if (client)
        client->sendDeviceText(consoleNumber(), device, text);
}

void ZuvivPKU::controlShOne(quint16 fsh, quint8 command)
{
    if (client)
        client->controlSh(consoleNumber(), QSet<quint16>{fsh}, command);
}

void ZuvivPKU::controlPartOne(quint16 part, quint8 command)
{
    controlPart(QSet<quint16>{part}, command);
}

void ZuvivPKU::requestADCHistory(quint16 fsh)
{
    if (client)
        client->requestADCHistory(consoleNumber(), fsh);
}

void ZuvivPKU::requestADC(const QSet<quint16> &zones, quint8 kind)
{
    if (client)
        client->requestADC(consoleNumber(), zones, kind);
}

void ZuvivPKU::setDeviceList(quint16 version, const QMap<quint8, quint8> &types,
                             const QMap<quint8, quint16> &versions)
{
    // All three values are stored before the first signal, so a slot called directly by it already
    // reads the new list.
    liveVersion = version;
    liveDeviceTypes = types;
    liveDeviceVersions = versions;
    emit signalUpdateDeviceList(numPKU);
    emit signalUpdateDeviceState(numPKU, 0);

    QSet<quint16> parts;
    // Address 0 is the console itself. Its partition is looked up apart from the loop, so it is
    // refreshed even when the reply lists no device 0.
    const auto console = config.devicePart.constFind(0);
    if (console != config.devicePart.cend())
        parts.insert(*console);
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const auto part = config.devicePart.constFind(it.key());
        if (part != config.devicePart.cend())
            parts.insert(*part);
    }
    // The set leaves each partition once, however many devices share it. Its iteration order is
    // unspecified, so sorting makes the updates run in ascending partition order.
    QList<quint16> ordered(parts.cbegin(), parts.cend());
    std::sort(ordered.begin(), ordered.end());
    for (quint16 part : ordered)
        updatePartStates(part);
}

void ZuvivPKU::setDeviceStates(const QMap<quint8, quint16> &states)
{
    // Entries are never removed: a device the reply leaves out falls to 0.
    const QList<quint8> known = deviceSupply.keys();
    // With entries for devices 1 and 2, a reply for 2 and 3 and found devices 2, 3 and 4, this
    // loop sets 1 to 0, the next gives 2 and 3 their words, and the last handles 4 if it still has
    // no entry. The keys are a copy, so updates to deviceSupply cannot disturb the loop.
    for (quint8 device : known) {
        if (!states.contains(device))
            updateDeviceState(device, 0);
    }
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        updateDeviceState(it.key(), it.value());
    const QList<quint8> found = liveDeviceTypes.keys();
    for (quint8 device : found) {
        if (deviceSupply.contains(device))
            continue;
        // No state word exists to apply here, so the dependent states are refreshed directly and
        // the device is announced by its own address. A device without a configured partition
        // refreshes partition 0.
        updatePartStates(config.devicePart.value(device, 0));
        updateDeviceAgreg(device);
        emit signalUpdateDeviceState(numPKU, device);
    }
}

void ZuvivPKU::setShStates(const QMap<quint16, quint8> &states)
{
    zoneStates = states;
    emit signalUpdateSh(numPKU, 0);
    for (auto it = config.partDescriptions.cbegin(); it != config.partDescriptions.cend(); ++it)
        updatePartStates(it.key());
    for (auto it = config.deviceShs.cbegin(); it != config.deviceShs.cend(); ++it) {
        const quint8 device = it.key();
        const int type = effectiveDeviceType(device);
        // The sign test must come first: cast to quint8, a type of -1 would become 255 and be
        // tested as a real type.
        if (type >= 0 && isRipType(quint8(type)))
            updateDeviceState3(device);
        updateDeviceAgreg(device);
    }
}

void ZuvivPKU::setExStates(const QMap<quint16, quint8> &states)
{
    exitStates = states;
    emit signalUpdateEx(numPKU, 0);
    for (auto it = config.partDescriptions.cbegin(); it != config.partDescriptions.cend(); ++it)
        updatePartStates(it.key());
    // Only devices with configured exits are visited, since an exit reply changes nothing for the
    // others.
    for (auto it = config.deviceExits.cbegin(); it != config.deviceExits.cend(); ++it)
        updateDeviceAgreg(it.key());
}

QString ZuvivPKU::notePath() const
{
    // The high byte of the key is the server, the low byte the console: key 258 (0x0102) gives
    // "Note001-002.bin".
    return QStringLiteral("%1/%2/Note%3-%4.bin")
        .arg(programFolder(), pathCacheNote, threeDigits(numPKU >> 8), threeDigits(numPKU & 0xFF));
}

void ZuvivPKU::saveNotes(const QMap<quint16, QString> &newNotes)
{
    // A console without notes whose cache holds none needs no file: writing (and syncing) an
    // empty one for every console of a site would hold the window for seconds on first start.
    const bool nothingToStore =
        newNotes.isEmpty() && notes.isEmpty() && !QFileInfo::exists(notePath());
    // The test above has to run before this assignment because it reads the old notes. When the
    // last note is deleted, the old map is not empty, so the empty map is still written and the
    // deleted note does not linger in the file.
    notes = newNotes;
    if (nothingToStore) {
        emit signalUpdatePart(numPKU, 0);
        return;
    }
    // A failed write leaves the container writer's log line; the notes stay in memory.
    if (!makeCacheFolder(pathCacheNote).isEmpty())
        saveNotesFile(notes, notePath());
    emit signalUpdatePart(numPKU, 0);
}

void ZuvivPKU::resetState()
{
    // Every table is emptied before the first signal, so a slot reading several of them never
    // meets a mix of old and cleared state.
    liveType = 0;
    liveVersion = 0;
    infoBytes.clear();
    listDevices.clear();
    liveDeviceTypes.clear();
    liveDeviceVersions.clear();
    deviceAgreg.clear();
    deviceStates.clear();
    deviceSupply.clear();
    readerStates.clear();
    relayStates.clear();
    exitStates.clear();
    zoneStates.clear();
    partStates.clear();
    infoText.clear();
    discardDeferredSignals();
    // Key 0 means that no console is assigned yet, so there is nobody to announce the change for.
    if (numPKU == 0)
        return;
    emit signalUpdateDeviceList(numPKU);
    emit signalUpdateDeviceState(numPKU, 0);
    emit signalUpdateDeviceAgreg(numPKU, 0);
    emit signalUpdateSh(numPKU, 0);
    emit signalUpdateRd(numPKU, 0);
    emit signalUpdateRl(numPKU, 0);
    emit signalUpdateEx(numPKU, 0);
    emit signalUpdatePart(numPKU, 0);
    emit signalUpdateGPart(numPKU, 0);
}

bool ZuvivPKU::isFireZone(quint16 fsh) const
{
    // A zone without a configured type counts as type 0 and so is not a fire zone.
    switch (config.shFireTest.value(fsh, 0)) {
    case 2:
    case 6:
    case 7:
    case 10:
        return true;
    default:
        return false;
    }
}

QString ZuvivPKU::getPKUTypeStr(bool fromConfiguration) const
{
    const quint16 version = fromConfiguration ? config.pkuVersion : liveVersion;
    if (version == 0)
        return {};
    // Latin C in both; the last letter of the second is the Cyrillic М.
    const QString type = version < 200 ? QStringLiteral("C2000") : QStringLiteral("C2000М");
    // Version 199 gives "C2000 (вер. 1.99)", version 200 gives "C2000М (вер. 2.00)".
    return QStringLiteral("%1 (вер. %2)").arg(type, versionText(version));
}

QString ZuvivPKU::typeText(const QMap<quint8, quint8> &types, const QMap<quint8, quint16> &versions,
                           quint8 device) const
{
    const auto type = types.constFind(device);
    if (type == types.cend() || *type == 255)
        return {};
    // A type without a configured name still yields a text, and a missing version shows as 0.00.
    // Both texts go into a single arg call, so a percent sequence inside a name is not substituted
    // again.
    const QString name = config.deviceTypeNames.value(*type, QStringLiteral("Неизвестный"));
    return QStringLiteral("%1 (вер. %2)").arg(name, versionText(versions.value(device, 0)));
}

QString ZuvivPKU::getDeviceTypeStr(quint8 device) const
{
    return typeText(config.deviceTypes, config.deviceVersions, device);
}

QString ZuvivPKU::getFoundDeviceTypeStr(quint8 device) const
{
    return typeText(liveDeviceTypes, liveDeviceVersions, device);
}

int ZuvivPKU::getDeviceTypeFound(quint8 device) const
{
    const auto found = liveDeviceTypes.constFind(device);
    if (found != liveDeviceTypes.cend())
        return *found;
    return getDeviceType(device);
}

QList<quint8> ZuvivPKU::getListDevices(bool rebuild)
{
    if (rebuild) {
        QList<quint8> list = config.deviceTypes.keys();
        // Found addresses are appended only when not configured, which keeps the list free of
        // duplicates: configured 1 and 5 with found 3 and 5 give 1, 5, 3, and the sort makes it 1,
        // 3, 5.
        for (auto it = liveDeviceTypes.cbegin(); it != liveDeviceTypes.cend(); ++it) {
            if (!config.deviceTypes.contains(it.key()))
                list.append(it.key());
        }
        std::sort(list.begin(), list.end());
        listDevices = list;
    }
    return listDevices;
}

QString ZuvivPKU::stateText(quint8 code)
{
    // Presence decides, not content: a code listed with an empty text does not fall through to the
    // event names.
    const auto state = stateDescriptions.constFind(code);
    if (state != stateDescriptions.cend())
        return *state;
    return eventNames.value(code);
}

QString ZuvivPKU::getDeviceStateText(quint8 device, quint8 which) const
{
    // Without an entry there is no state to name, so the answer is empty instead of the text of
    // some default code.
    if (!deviceSupply.contains(device))
        return {};
    return stateText(getDeviceByte(device, which));
}

quint8 ZuvivPKU::getDeviceState(quint8 device) const
{
    quint8 code = 0;
    // The console counts as found once it has reported a version, other devices once they are in
    // the found list. A found device without a state takes noStateCode, while one not found keeps
    // code 0.
    if (liveDeviceTypes.contains(device) || (device == 0 && liveVersion != 0))
        code = deviceStates.value(device, noStateCode);
    return deviceTypeClass(code);
}

quint8 ZuvivPKU::getShState(quint16 fsh) const
{
    return deviceTypeClass(zoneStates.value(fsh, 0));
}

QString ZuvivPKU::getShStateText(quint16 fsh) const
{
    return stateText(zoneStates.value(fsh, 0));
}

quint8 ZuvivPKU::getPartState(quint16 part) const
{
    return deviceTypeClass(partStates.value(part, 0));
}

QString ZuvivPKU::getPartStateText(quint16 part) const
{
    return stateText(partStates.value(part, 0));
}

quint8 ZuvivPKU::getExitState(quint16 fex) const
{
    const auto state = exitStates.constFind(fex);
    if (state != exitStates.cend())
        return deviceTypeClass(*state);
    // This value is already a colour pair (69 = 4 * 16 + 5: foreground 4, background 5), so unlike
    // noStateCode it must not go through deviceTypeClass. For exit 0x0503 the device looked up is
    // 5.
    return liveDeviceTypes.contains(quint8(fex >> 8)) ? exitWithoutState : 0;
}

QString ZuvivPKU::getExitStateText(quint16 fex) const
{
    const auto state = exitStates.constFind(fex);
    return state != exitStates.cend() ? stateText(*state) : QString();
}

QString ZuvivPKU::getRelayStateText(quint16 frl) const
{
    const auto state = relayStates.constFind(frl);
    return state != relayStates.cend() ? relayProgramNames.value(*state) : QString();
}

bool ZuvivPKU::isAccessRelay(quint16 frl) const
{
    // Outputs n + 1 and n + 2 of every number n in the device's list stay out of operators' hands.
    const int output = frl & 0xFF;
    // A listed number 3 refuses outputs 4 and 5 of that device, whatever rights the operator has.
    // The sums are made in int, so 255 + 1 is 256 and does not wrap round to output 0.
    for (quint8 excluded : config.deviceLinkedRelays.value(quint8(frl >> 8))) {
        if (int(excluded) + 1 == output || int(excluded) + 2 == output)
            return false;
    }
    return client && client->isAccessRelay(consoleNumber(), frl);
}

bool ZuvivPKU::isAccessPartArm(quint16 part) const
{
    if (!client)
        return false;
    const QList<quint16> zones = config.partShs.value(part);
    // The right to arm one zone is enough for the partition, and a partition without zones gives
    // false. The null test above has to stay ahead of this, as the lambda uses the link unchecked.
    return std::any_of(zones.cbegin(), zones.cend(),
                       [this](quint16 fsh) { return client->isAccessArm(consoleNumber(), fsh); });
}

bool ZuvivPKU::isAccessPartDisArm(quint16 part) const
{
    if (!client)
        return false;
    const QList<quint16> zones = config.partShs.value(part);
    // Same rule as for arming, but asked of the separate disarming right, so the two answers for a
    // partition may differ.
    return std::any_of(zones.cbegin(), zones.cend(), [this](quint16 fsh) {
        return client->isAccessDisArm(consoleNumber(), fsh);
    });
}
