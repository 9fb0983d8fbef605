/*
 * Keeps one console's command queue and last known state, and turns operator actions and device
 * reports into commands. Code that runs between lockQueue and unlockQueue only notes journal
 * records, the state to store and signals; unlockQueue carries them out after the mutex is free.
 * Controls are accepted only while the link is up. resetState drops what was learned over the
 * link, and updateStates fills it again device by device, queueing reads that suit the reported
 * type and version.
 */
#include "server/model/zuvivpku.h"

#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"

#include <QDataStream>
#include <QIODevice>
#include <QMutexLocker>
#include <QTextCodec>

#include <algorithm>
#include <utility>

namespace {

constexpr int batchLimit = 8; // units per batched read 0x0957

// A QSet has no fixed order; sorting makes the split into batches the same for the same units.
QList<quint8> sortedUnits(const QSet<quint8> &units)
{
    QList<quint8> list(units.cbegin(), units.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QSet<quint8> unitSet(const QList<quint8> &units)
{
    return QSet<quint8>(units.cbegin(), units.cend());
}

} // namespace

ZuvivPKU::ZuvivPKU()
{
    events.setPaswd(this);
    requestTimer.start();
    missedAnswers = missLimit; // a console silent from the start never gets event 250
    resetState();
    // Nobody can be connected yet: the reset's "everything changed" would only go stale.
    discardDeferredSignals();
}

ZuvivPKU::~ZuvivPKU() = default;

// Pair it with unlockQueue, not with a bare mutex unlock: what was noted in between waits until
// unlockQueue runs.
void ZuvivPKU::lockQueue()
{
    queueMutex.lock();
}

// Works in a fixed order after the release: journal records, then the state file, then the
// signals, so a receiver that reads the journal finds the records that were accepted.
void ZuvivPKU::unlockQueue()
{
    // Taken while the lock is held: only the thread that noted them makes them.
    const QList<JournalWrite> writes = std::exchange(journalWrites, {});
    // The payload is copied while the maps are still protected; the slow file write follows
    // without the lock. Clearing the flag here turns several deferSaveState calls into one write.
    QByteArray state;
    if (stateUnsaved) {
        stateUnsaved = false;
        state = statePayload();
    }
    queueMutex.unlock();
    QList<JournalWrite> refused;
    for (const JournalWrite &w : writes) {
        // After a refusal the rest of that event waits with it; the alarm journal's copy, when
        // already taken, is not made twice.
        if (!refused.isEmpty() && w.answer == refused.constFirst().answer) {
            refused.append(w);
            continue;
        }
        bool ok = true;
        if (w.alarm) {
            ok = alarms.addEvent(w.record) != ZuvivEvent::notAdded;
        } else {
            QString name = w.name;
            ok = events.addConsoleEvent(w.record, w.keyCode, name);
        }
        // The server's own events have no one to send them again: the journal's line tells.
        if (!ok && !w.answer.isEmpty())
            refused.append(w);
    }
    if (!refused.isEmpty()) {
        // The mutex was released for the journal writes and has to be taken again, because
        // retryRefusedEvent and takeJournalRefused use the same fields.
        QMutexLocker lock(&queueMutex);
        refusedAnswer = refused.constFirst().answer;
        refusedWrites = refused;
        journalRefused = true;
    }
    if (!state.isEmpty())
        writeStateFile(state);
    emitDeferredSignals();
}

// Only notes the record; the write happens in unlockQueue, so the caller must hold the queue lock.
// An empty answer marks an event of the server itself, which is not kept for a retry.
void ZuvivPKU::journalAlarm(const JournalRecord &record, const QByteArray &answer)
{
    journalWrites.append({true, record, {}, {}, answer});
}

void ZuvivPKU::journalEvent(const JournalRecord &record, const QByteArray &keyCode,
                            const QString &name, const QByteArray &answer)
{
    journalWrites.append({false, record, keyCode, name, answer});
}

// Recognises a repeated answer by comparing its bytes with the one whose records were refused. A
// match puts the kept records back for the next unlockQueue and returns true. A different answer
// drops the kept records and returns false. Call it with the queue lock held, as it changes the
// noted writes.
bool ZuvivPKU::retryRefusedEvent(const QByteArray &answer)
{
    if (refusedWrites.isEmpty())
        return false;
    if (answer != refusedAnswer) {
        refusedWrites.clear();
        refusedAnswer.clear();
        return false;
    }
    journalWrites.append(std::exchange(refusedWrites, {}));
    refusedAnswer.clear();
    return true;
}

// Reading clears the flag, so a refusal is reported to one caller only.
bool ZuvivPKU::takeJournalRefused()
{
    QMutexLocker lock(&queueMutex);
    return std::exchange(journalRefused, false);
}

void ZuvivPKU::deferSaveState()
{
    stateUnsaved = true;
}

void ZuvivPKU::setClock(Clock c)
{
    clock = std::move(c);
}

QDateTime ZuvivPKU::currentDateTime() const
{
    return clock ? clock() : QDateTime::currentDateTime();
}

bool ZuvivPKU::isPolled() const
{
    // Port types above 5 are virtual, so appendCommand queues nothing for them.
    return config.portType <= 5;
}

QString ZuvivPKU::getDeviceDescription(quint8 device) const
{
    return deviceDescription(device, numPKU);
}

// Takes no lock itself: the caller must hold queueMutex.
void ZuvivPKU::appendCommand(const PkuCommand &command)
{
    if (isPolled())
        commandQueue.append(command);
}

// Has to list the commands that the control methods queue; one left out would be missing from the
// count of dropped controls that resetState logs.
bool ZuvivPKU::isControlCommand(quint32 command)
{
    return command == 0x0913 || command == 0x0915 || command == 0x0923 || command == 0x092B;
}

// Accepts or refuses the whole group of controls. While the link is down, the first refusal is
// logged and later ones are only added up: three zones and then one relay give one line naming 3,
// and noteLinkUp later reports 4. An empty group is refused without a line.
bool ZuvivPKU::acceptControls(qsizetype count)
{
    if (count <= 0 || !isPolled())
        return false;
    if (linkUp)
        return true;
    if (refusedControls == 0) {
        qCritical("[ZuvivPKU] Нет связи с ПКУ %u: команды управления отклонены (%lld)",
                  unsigned(numPKU), static_cast<long long>(count));
    }
    refusedControls += quint32(count);
    return false;
}

void ZuvivPKU::noteLinkUp()
{
    // Only the first call after a loss does anything. resetState leaves refusedControls alone, so
    // the total covers the whole outage even if the reset runs more than once.
    if (linkUp)
        return;
    linkUp = 1;
    if (refusedControls > 0) {
        qInfo("[ZuvivPKU] Связь с ПКУ %u восстановлена, отклонено команд управления: %u",
              unsigned(numPKU), unsigned(refusedControls));
    }
    refusedControls = 0;
}

void ZuvivPKU::controlRelay(quint16 frl, quint8 program, quint8 mask, quint16 delay, quint16 time)
{
    QByteArray timing;
    QDataStream out(&timing, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // Five bytes with the high byte first: mask 1, delay 20, time 300 become 01 00 14 01 2C. The
    // signed casts keep the bits, so times above 32767 pass unchanged.
    out << qint8(mask) << qint16(delay) << qint16(time);
    QMutexLocker lock(&queueMutex);
    if (acceptControls(1))
        appendCommand(PkuCommand(0x0915, frl, program, timing));
}

void ZuvivPKU::controlReader(quint16 frd, quint8 program)
{
    QMutexLocker lock(&queueMutex);
    if (acceptControls(1))
        appendCommand(PkuCommand(0x0923, frd, program));
}

void ZuvivPKU::controlSh(const QSet<quint16> &zones, quint8 action)
{
    QMutexLocker lock(&queueMutex);
    appendZoneControls(zones, action);
}

void ZuvivPKU::controlPart(const QSet<quint16> &parts, quint8 action)
{
    QMutexLocker lock(&queueMutex);
    // Each number, partition or group, is expanded and accepted on its own.
    for (quint16 part : parts)
        appendZoneControls(getSetPartSh(part), action);
}

void ZuvivPKU::sendDeviceBeep(quint8 device, quint8 program)
{
    QMutexLocker lock(&queueMutex);
    // The low byte of the element is not a unit number here: 11 marks a beep and 12 a text, so a
    // beep on device 5 goes to 1291.
    if (acceptControls(1))
        appendCommand(PkuCommand(0x092B, quint16(device * 256 + 11), program));
}

void ZuvivPKU::sendDeviceText(quint8 device, const QString &text)
{
    // The whole text is queued; the request builder sends its first 16 bytes.
    static QTextCodec *const codec = QTextCodec::codecForName("IBM 866");
    // Qt may be built without this codec; the Latin-1 fallback keeps the command going but loses
    // Cyrillic letters.
    const QByteArray encoded = codec ? codec->fromUnicode(text) : text.toLatin1();
    QMutexLocker lock(&queueMutex);
    if (acceptControls(1))
        appendCommand(PkuCommand(0x092B, quint16(device * 256 + 12), 0, encoded));
}

// The same command as in controlRelay, but without the timing bytes.
void ZuvivPKU::controlRelayProg(quint16 frl, quint8 program)
{
    QMutexLocker lock(&queueMutex);
    if (acceptControls(1))
        appendCommand(PkuCommand(0x0915, frl, program));
}

void ZuvivPKU::controlShOne(quint16 fsh, quint8 action)
{
    QMutexLocker lock(&queueMutex);
    if (acceptControls(1))
        appendCommand(PkuCommand(0x0913, fsh, action));
}

void ZuvivPKU::controlPartZones(quint16 part, quint8 action)
{
    QMutexLocker lock(&queueMutex);
    appendZoneControls(getSetPartSh(part), action);
}

void ZuvivPKU::appendZoneControls(const QSet<quint16> &zones, quint8 action)
{
    if (!acceptControls(zones.size()))
        return;
    for (quint16 zone : zones)
        appendCommand(PkuCommand(0x0913, zone, action));
}

void ZuvivPKU::requestShValue(quint16 fsh)
{
    QMutexLocker lock(&queueMutex);
    if (!isPolled())
        return;
    const quint8 device = quint8(fsh >> 8);
    if ((fsh & 0xFF) == 0 && isDeviceVersionLow(device))
        return;
    // This mark makes updateADC store the answer. It is a set entry: two requests before the first
    // answer queue two commands but leave one mark, so through it only the first value is stored.
    adcRequests.insert(fsh);
    appendCommand(PkuCommand(0x091B, fsh));
}

void ZuvivPKU::requestADC(quint16 fsh, quint8 kind)
{
    // The read lists have a mutex of their own, so asking for values does not wait for the command
    // queue.
    QMutexLocker lock(&readListMutex);
    if (!isPolled())
        return;
    const quint8 device = quint8(fsh >> 8);
    if (qint8(device) < 1) // the console itself and addresses above 127 have no values
        return;
    QMap<quint8, QByteArray> *list = readList(kind);
    if (!list)
        return;
    const char unit = char(fsh & 0xFF);
    // The reference points into the map, creating the device's entry when missing, so the append
    // changes the list in place. Units keep the order of their requests, without repeats.
    QByteArray &units = (*list)[device];
    if (!units.contains(unit))
        units.append(unit);
}

// The pointer leads to shared data: use it under readListMutex. An unknown kind gives null, which
// callers must test.
QMap<quint8, QByteArray> *ZuvivPKU::readList(quint8 kind)
{
    switch (kind) {
    case 0:
        return &adcReadList;
    case 7:
        return &counterReadList;
    case 8:
        return &intervalReadList;
    case 10:
        return &dustReadList;
    default:
        return nullptr;
    }
}

// Accepts the same kinds as readList; a kind added to one switch has to be added to the other.
quint8 *ZuvivPKU::readCursor(quint8 kind)
{
    switch (kind) {
    case 0:
        return &adcCursor;
    case 7:
        return &counterCursor;
    case 8:
        return &intervalCursor;
    case 10:
        return &dustCursor;
    default:
        return nullptr;
    }
}

void ZuvivPKU::setActionOperator(const QSet<quint16> &zones, quint16 code)
{
    QMutexLocker lock(&queueMutex);
    for (quint16 zone : zones)
        actionOperatorsSh.insert(zone, code);
}

// Unpacks the code: the low byte is the operator, bits 8 to 14 the workstation, and bit 15 picks
// the second pair of name tables. 0x8305 means operator 5 at workstation 3 in the second tables.
// Code 0, or no entry, gives an empty text.
QString ZuvivPKU::actionText(const QMap<quint16, quint16> &codes, quint16 element) const
{
    const quint16 code = codes.value(element, 0);
    if (code == 0)
        return QString();
    const quint8 op = quint8(code);
    const quint8 workstation = quint8((code >> 8) & 0x7F);
    const bool second = code & 0x8000;
    const QString opName = (second ? secondOperatorNames : operatorNames).value(op);
    const QString wsName = (second ? secondWorkstationNames : workstationNames).value(workstation);
    // One-pass arg(): a name holding "%2" must not be filled again.
    return QStringLiteral("%1, [АРМ]: %2").arg(opName, wsName);
}

QString ZuvivPKU::makeActionText(quint16 fsh) const
{
    return actionText(actionOperatorsSh, fsh);
}

QString ZuvivPKU::makeActionText2(quint16 frd) const
{
    return actionText(actionOperatorsRd, frd);
}

QString ZuvivPKU::makeActionText3(quint16 frl) const
{
    return actionText(actionOperatorsRl, frl);
}

void ZuvivPKU::queueStartRequests()
{
    appendCommand(PkuCommand(0x0705));
    // A host clock before 2014 is not trusted: the console's clock sets it instead.
    if (currentDateTime().date().year() > 2013)
        appendCommand(PkuCommand(0x0704));
    appendCommand(PkuCommand(0x0703));
    appendCommand(PkuCommand(0x0701));
    appendCommand(PkuCommand(0x0706));
}

void ZuvivPKU::resetState()
{
    // Controls queued for the lost link go with it: an arm or a relay must not fire when the
    // console answers again, long after the operator gave up.
    qsizetype dropped = isControlCommand(currentCommand.command) ? 1 : 0;
    for (const PkuCommand &command : std::as_const(commandQueue)) {
        if (isControlCommand(command.command))
            ++dropped;
    }
    if (dropped > 0) {
        qCritical("[ZuvivPKU] Нет связи с ПКУ %u: удалено команд управления из очереди: %lld",
                  unsigned(numPKU), static_cast<long long>(dropped));
    }
    linkUp = 0;

    answered = 0;
    busy = 0;
    linkLost = 1;
    emptyAnswerCount = 0;
    requestSequence = 0xFF;
    commandCounter = 0xFF;
    currentCommand = PkuCommand();
    lastEventTime = 0;
    clockSetTime = 0;
    lateEvents = 0;
    clockCheck = 0;
    clockLag = 0;

    commandQueue.clear();

    liveType = 0;
    liveVersion = 0;
    infoBytes.clear();
    infoText.clear();
    deviceEventMarks.clear();

    // The remembered maps (rememberedHigh, rememberedLow, rememberedExits) are not cleared here:
    // updateStates restores states from them when the devices report again.
    liveDeviceTypes.clear();
    liveDeviceVersions.clear();
    deviceStates.clear();
    deviceSupply.clear();
    readerStates.clear();
    relayStates.clear();
    exitStates.clear();
    zoneStates.clear();
    partStates.clear();
    actionOperatorsSh.clear();
    actionOperatorsRd.clear();
    actionOperatorsRl.clear();

    {
        // Taken while the caller already holds queueMutex. Code that holds readListMutex must
        // therefore not ask for queueMutex, or two threads could block each other.
        QMutexLocker lock(&readListMutex);
        adcReadList.clear();
        counterReadList.clear();
        intervalReadList.clear();
        dustReadList.clear();
    }

    // Deferred so that receivers run after the unlock and find the tables already emptied. Element
    // 0 says that everything of that kind changed.
    deferSignal(StateSignal::DeviceList);
    deferSignal(StateSignal::DeviceState, 0);
    deferSignal(StateSignal::Rd, 0);
    deferSignal(StateSignal::Rl, 0);
    deferSignal(StateSignal::Sh, 0);
    deferSignal(StateSignal::Ex, 0);
    deferSignal(StateSignal::Part, 0);
    deferSignal(StateSignal::GPart, 0);
}

void ZuvivPKU::addLinkEvent(bool lost)
{
    JournalRecord record;
    record.date = dateTimeToPacked(currentDateTime());
    record.flags = 192;
    record.event = lost ? 250 : 251;
    // A loss (250) goes to both journals, a restored link (251) only to the event journal.
    if (lost)
        journalAlarm(record);
    journalEvent(record, QByteArray(), QString());
}

void ZuvivPKU::queueShRequests(quint8 type, quint8 device, quint16 version,
                               const QSet<quint8> &zones)
{
    const QList<quint8> list = sortedUnits(zones);
    // Older firmware, or fewer than five zones, gets one read per zone. Otherwise the zones go in
    // batches: ten zones make two commands, of eight and two units.
    if (!ZuvivData::isVersionNew(type, version) || list.size() < 5) {
        for (quint8 zone : list)
            appendCommand(PkuCommand(0x0919, quint16(device * 256 + zone)));
        return;
    }
    for (qsizetype i = 0; i < list.size(); i += batchLimit) {
        QByteArray units;
        for (qsizetype j = i; j < list.size() && j < i + batchLimit; ++j)
            units.append(char(list.at(j)));
        appendCommand(PkuCommand(0x0957, quint16(device * 256 + 2), 0, units));
    }
}

void ZuvivPKU::queueShRequests2(quint8 type, quint8 device, quint16 version,
                                const QSet<quint8> &exits)
{
    const QList<quint8> list = sortedUnits(exits);
    // A type without an entry gets the limit 65535, which keeps it out of batches at any lower
    // version. Such a device falls to the single reads below if its type and version allow them;
    // otherwise nothing is asked about its exits.
    if (version >= shRequest2Versions.value(type, 65535)) {
        for (qsizetype i = 0; i < list.size(); i += batchLimit) {
            QByteArray units;
            for (qsizetype j = i; j < list.size() && j < i + batchLimit; ++j)
                units.append(char(list.at(j)));
            appendCommand(PkuCommand(0x0957, quint16(device * 256 + 6), 0, units));
        }
    } else if (shRequest2SingleVersions.contains(type) &&
               version >= shRequest2SingleVersions.value(type)) {
        for (quint8 exit : list)
            appendCommand(PkuCommand(0x0939, quint16(device * 256 + exit), 7));
    }
}

void ZuvivPKU::queueRelayRequests(quint8 type, quint8 device, quint16 version,
                                  const QSet<quint8> &relays)
{
    if (version < batchRequestVersions.value(type, 65535))
        return;
    const QList<quint8> list = sortedUnits(relays);
    const quint16 element = quint16(device * 256 + 12);
    // liveVersion is 0 after a reset, so until the console reports its version the one-relay form
    // is used.
    if (liveVersion > 199) {
        for (qsizetype i = 0; i < list.size(); i += batchLimit) {
            QByteArray units;
            for (qsizetype j = i; j < list.size() && j < i + batchLimit; ++j)
                units.append(char(list.at(j)));
            appendCommand(PkuCommand(0x0957, element, 0, units));
        }
        return;
    }
    // Older consoles take one range "r to r" per read.
    for (quint8 relay : list)
        appendCommand(PkuCommand(0x0957, element, 0, QByteArray(2, char(relay))));
}

namespace {

// Guards the single-unit checks: unit numbers come from the configuration and mean nothing if a
// device of another type answers at that address. A device missing from the configuration compares
// as type 0.
bool reportedAsConfigured(const ZuvivPKU &pku, quint8 device)
{
    return pku.liveDeviceTypes.contains(device) && pku.liveDeviceVersions.contains(device) &&
           pku.liveDeviceTypes.value(device) == pku.config.deviceTypes.value(device, 0);
}

} // namespace

void ZuvivPKU::checkShRequests(quint8 device, quint8 zone)
{
    // Zone 0 skips the membership test, since it is not looked for in the device's zone list.
    if (zone != 0 && !config.deviceShs.value(device).contains(zone))
        return;
    if (!reportedAsConfigured(*this, device))
        return;
    queueShRequests(liveDeviceTypes.value(device), device, liveDeviceVersions.value(device),
                    {zone});
}

void ZuvivPKU::checkShRequests2(quint8 device, quint8 exit)
{
    if (!config.deviceExits.value(device).contains(exit))
        return;
    if (!reportedAsConfigured(*this, device))
        return;
    queueShRequests2(liveDeviceTypes.value(device), device, liveDeviceVersions.value(device),
                     {exit});
}

void ZuvivPKU::checkShRequests3(quint8 device, quint8 relay)
{
    // The number may be listed as a relay or as an exit; both are read with the same command.
    if (!config.deviceRelays.value(device).contains(relay) &&
        !config.deviceExits.value(device).contains(relay))
        return;
    if (!reportedAsConfigured(*this, device))
        return;
    queueRelayRequests(liveDeviceTypes.value(device), device, liveDeviceVersions.value(device),
                       {relay});
}

// Handles a device's reported type and version: records them, restores the remembered state, then
// queues reads for its configured units. The live tables are filled first. It queues commands, so
// the caller must hold the queue lock.
void ZuvivPKU::updateStates(quint8 device, quint8 type, quint16 version)
{
    liveDeviceTypes.insert(device, type);
    liveDeviceVersions.insert(device, version);
    deferSignal(StateSignal::DeviceList);

    const bool rip = isRipType(type);
    if (!rip && type != 14 && (rememberedHigh.contains(device) || rememberedLow.contains(device))) {
        // Joins the two remembered bytes: high 2 and low 5 give 517. A missing half counts as 0.
        updateDeviceState(device, quint16(rememberedHigh.value(device, 0) * 256 +
                                          rememberedLow.value(device, 0)));
    }

    if (type != config.deviceTypes.value(device, 0)) {
        // A power supply reports its voltages and currents in zones of its own.
        if (rip) {
            const quint8 last = (type == 48 || type == 54) ? 6 : 5;
            QSet<quint8> zones;
            for (quint8 zone = 1; zone <= last; ++zone)
                zones.insert(zone);
            queueShRequests(type, device, version, zones);
        }
        // With another type than configured, the configured zones, readers, exits and relays do
        // not apply, so nothing more is asked.
        return;
    }

    const quint8 analogUnit = analogKindByType.value(type, 0);
    // 0 means the type has no such units. Otherwise two neighbouring units are read: a table value
    // of 20 would ask for 20 and 21.
    if (analogUnit != 0) {
        appendCommand(PkuCommand(0x0919, quint16(device * 256 + analogUnit)));
        appendCommand(PkuCommand(0x0919, quint16(device * 256 + analogUnit + 1)));
    }

    QSet<quint8> zones;
    // With onlyShInPart set, zones outside partitions are skipped, except on power supplies and
    // type 14.
    const bool partOnly = onlyShInPart && !rip && type != 14;
    for (quint8 zone : config.deviceShs.value(device)) {
        if (!partOnly || config.shPart.contains(quint16(device * 256 + zone)))
            zones.insert(zone);
    }
    queueShRequests(type, device, version, zones);

    const bool readableReaders = type == 16 || type == 4;
    for (quint8 reader : config.deviceReaders.value(device)) {
        const quint16 frd = quint16(device * 256 + reader);
        if (readableReaders)
            appendCommand(PkuCommand(0x0947, frd));
        else
            deferSignal(StateSignal::Rd, frd);
    }

    queueShRequests2(type, device, version, unitSet(config.deviceExits.value(device)));

    QSet<quint8> relays = unitSet(config.deviceRelays.value(device));
    // Linked relays are taken out because their state is not tracked.
    relays.subtract(unitSet(config.deviceLinkedRelays.value(device)));
    queueRelayRequests(type, device, version, relays);

    if (readableReaders) {
        for (quint8 exit : {quint8(1), quint8(2)}) {
            const quint16 fex = quint16(device * 256 + exit);
            if (rememberedExits.contains(fex))
                updateExState(fex, rememberedExits.value(fex));
        }
    }
}

// Despite its name it stores no state: it removes the zone's entry in zoneControlWatch when the
// state differs from the known one. Call it before zoneStates is updated, or the two would compare
// equal. State 23 leaves the watch in place, and a zone with no known state counts as changed.
void ZuvivPKU::rememberState(quint16 fsh, quint8 state)
{
    const auto found = zoneStates.constFind(fsh);
    if ((found != zoneStates.cend() && found.value() == state) || state == 23)
        return;
    zoneControlWatch.remove(fsh);
}

void ZuvivPKU::updateADC(quint16 fsh, quint8 value)
{
    // The signals wait for the console's unlock; they are noted in the order of the events,
    // so the raw value of a batched read always comes before its stored record.
    const ushort number = numPKU;
    const auto stored = [this, number, fsh] { emit adc.signalUpdateADC(number, fsh); };
    // The mark goes first, so it is used up even when the store refuses the value. A single
    // request is stored without the hysteresis test.
    if (adcRequests.remove(fsh) && adc.storeValue(fsh, value))
        deferCall(stored);
    if (!adcBatchRequests.remove(fsh))
        return;
    // Sent for each batched value, including those the hysteresis keeps out of the history.
    deferCall([this, number, fsh, value] { emit adc.signalUpdateADC(number, fsh, value); });

    quint8 last = 0;
    if (adc.lastValue(fsh, last)) {
        // With hysteresis 3 and a last value of 100, 102 is dropped and 103 is stored. If the
        // single request above has just stored this value, the difference is 0 and a second copy
        // is kept out unless the hysteresis is 0.
        const int difference = last > value ? last - value : value - last;
        if (hysteresisADC > difference)
            return;
    }
    if (adc.storeValue(fsh, value))
        deferCall(stored);
}

void ZuvivPKU::updateADCV(quint16 fsh, const QVariant &value, quint8 type)
{
    const ushort number = numPKU;
    // The lambda copies its arguments, since it runs after this call has returned. Nothing is
    // written to the history here.
    deferCall(
        [this, number, fsh, value, type] { emit adc.signalUpdateADCV(number, fsh, value, type); });
}
