/*
 * Turns each completed frame into console state, deferred signals and follow-up commands.
 * handleAnswer matches the frame to a console by address, keeps the link and poll counters under
 * the console's queue lock, and passes valid data down by its first byte to the event, console or
 * device methods. Answers of type 0x02 instead run readStep, which moves units from the read lists
 * into the command queue. The acknowledge prepared on the way waits in pendingAck for the next
 * request, and processAnswer withdraws it once the lock is gone if the journals refused the event.
 */
#include "server/polling/grouppku.h"

#include "server/journal/dictionaries.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"

#include <QList>
#include <QMutexLocker>
#include <QSet>

namespace {

constexpr quint32 pollFinishedCount = 20;
constexpr int readStepLimit = 5;
constexpr int analogBatchSize = 8;

// Answers are read with every byte past the end of the data part counting as 0.
quint8 at(const QByteArray &d, qsizetype i)
{
    return (i >= 0 && i < d.size()) ? quint8(d[i]) : 0;
}

// A state missing from the table gets 0xFF, which lowestRank cannot choose, so an unlisted byte
// does not become a state.
quint8 rankOf(quint8 state)
{
    return eventPriorities.value(state, 0xFF);
}

// The state of lowest rank among count bytes from first; a rank of 0xFF never wins, the first
// of equal ranks does. found tells whether any state won.
quint8 lowestRank(const QByteArray &d, qsizetype first, qsizetype count, bool *found)
{
    quint8 best = 0;
    quint8 bestRank = 0xFF;
    *found = false;
    // Positions past the data are ranked as state 0, and a count of zero or less leaves found
    // false and returns 0.
    for (qsizetype i = first; i < first + count; ++i) {
        const quint8 s = at(d, i);
        const quint8 r = rankOf(s);
        if (r < bestRank) {
            best = s;
            bestRank = r;
            *found = true;
        }
    }
    return best;
}

// Little-endian: bytes 0x05 0x01 give 261. When the data ends after the low byte, that byte is the
// whole version, and with neither byte it is 0.
quint16 versionFrom(const QByteArray &d, qsizetype low)
{
    if (d.size() > low + 1)
        return quint16(at(d, low) + 256 * at(d, low + 1));
    if (d.size() > low)
        return at(d, low);
    return 0;
}

// Up to width trailing value bytes as an unsigned little-endian number.
quint64 trailingValue(const QByteArray &d, qsizetype first, qsizetype length, int width)
{
    // With first 10, length 6 and width 4, take is 4 and the loop reads bytes 15, 14, 13 and 12,
    // so the two leading bytes are left out.
    const qsizetype take = qMin<qsizetype>(length, width);
    quint64 value = 0;
    for (qsizetype i = take - 1; i >= 0; --i)
        value = (value << 8) | at(d, first + length - take + i);
    return value;
}

} // namespace

void GroupPKU::processAnswer()
{
    // The journals are written as the console's lock is let go, at the end of handleAnswer.
    // An event they refused is not acknowledged: the console keeps it and sends it again.
    ZuvivPKU *pku = handleAnswer();
    if (pku && pku->takeJournalRefused())
        pendingAck.clear();
}

ZuvivPKU *GroupPKU::handleAnswer()
{
    const QByteArray frame = receiver.frameBuffer;
    const quint8 address = at(frame, 0);
    const quint8 sequence = at(frame, 1);
    const quint8 type = at(frame, 2);

    ZuvivPKU *pku = nullptr;
    for (ZuvivPKU *candidate : std::as_const(consoleRing)) {
        if (candidate->config.pkuAddress == address) {
            pku = candidate;
            break;
        }
    }
    if (!pku)
        return nullptr;

    QByteArray data;
    if (receiver.dataValid) {
        data = receiver.data();
        // Emitted before the queue lock below is taken, so directly connected slots do not run
        // under it.
        if (pku->keyFlag && skd) {
            QList<quint8> h{address, sequence, type};
            QList<quint8> part;
            part.reserve(data.size());
            for (char c : std::as_const(data))
                part.append(quint8(c));
            emit result(h, part);
        }
        // Made before the type is checked, so valid data is acknowledged whatever the type.
        pendingAck = OrionProFrame::ack(address, sequence);
    }

    // Held until return, so all state changes below are made under it. Its release writes the
    // journals, which is why processAnswer asks about a refusal only afterwards.
    ZuvivPKU::QueueLocker lock(pku);
    switch (type) {
    case 0x02:
    case 0x82:
    case 0x04:
    case 0x84:
    case 0x08:
    case 0x88:
    case 0x8A:
        break;
    default:
        return pku; // not an answer: the next request still counts a miss
    }

    // The top bit of the type reports a busy console: 0x84 gives 1, 0x04 gives 0.
    pku->busy = (type & 0x80) ? 1 : 0;
    // The flag is cleared here, so a restored link adds one event and not one per answer.
    if (pku->linkLost) {
        pku->linkLost = 0;
        pku->addLinkEvent(false);
    }
    pku->noteLinkUp();
    // The counter stops at the limit, so PollFinished is not raised again by later answers. Below
    // the limit any other type, 0x82 included, starts the count afresh.
    if (pku->emptyAnswerCount < pollFinishedCount) {
        if (type == 0x02) {
            if (++pku->emptyAnswerCount == pollFinishedCount)
                pku->deferSignal(ZuvivState::StateSignal::PollFinished);
        } else {
            pku->emptyAnswerCount = 0;
        }
    }

    switch (type) {
    case 0x08:
    case 0x88:
    case 0x8A:
        // A reply with another sequence belongs to a different request and must not free the
        // command still waiting.
        if (sequence == pku->requestSequence)
            pku->currentCommand.command = 0;
        break;
    case 0x02:
        // 0x82 does not come here, so a busy console gets no further read commands from this step.
        readStep(pku);
        break;
    case 0x04:
    case 0x84:
        if (receiver.dataValid)
            processDataAnswer(pku, data);
        break;
    default:
        break;
    }

    pku->exchangeCounter += 1;
    pku->answered = 1;
    // Comes after the data is handled: processEvent tests missedAnswers for event 253 and would
    // find 0 if it were cleared earlier.
    pku->missedAnswers = 0;
    return pku;
}

void GroupPKU::processDataAnswer(ZuvivPKU *pku, const QByteArray &d)
{
    switch (at(d, 0)) {
    case 2:
    case 4:
        processEvent(pku, d);
        break;
    case 8:
        processConsoleAnswer(pku, d);
        break;
    case 10:
        processDeviceAnswer(pku, d);
        break;
    default:
        break;
    }
}

void GroupPKU::processConsoleAnswer(ZuvivPKU *pku, const QByteArray &d)
{
    if (d.size() < 3)
        return;
    switch (at(d, 2)) {
    case 3:
        pku->liveType = at(d, 3);
        pku->liveVersion = versionFrom(d, 4);
        pku->deferSignal(ZuvivState::StateSignal::DeviceList);
        break;
    case 5:
        processClockAnswer(pku, d);
        break;
    case 6:
        processDeviceList(pku, d);
        break;
    case 7:
        pku->updateStates(at(d, 3), at(d, 4), versionFrom(d, 5));
        break;
    default:
        break;
    }
}

// With a host year after 2013 the console's clock is measured against the host's; otherwise the
// console's time is recorded and may set the host clock.
void GroupPKU::processClockAnswer(ZuvivPKU *pku, const QByteArray &d)
{
    const quint32 packed = packedDateTimeFromBytes(d);
    const QDateTime now = pku->currentDateTime();
    if (now.date().year() > 2013) {
        const QDateTime console = packedToDateTime(packed);
        const qint64 h = quint32(now.toSecsSinceEpoch());
        const qint64 k = console.isValid() ? quint32(console.toSecsSinceEpoch()) : 0;
        if (pku->clockCheck) {
            // Two seconds either way pass: with k at 1000, h from 998 to 1002 queues nothing and
            // 1003 queues the command.
            if (h < k - 2 || h > k + 2) {
                pku->appendCommand(PkuCommand(0x0704));
                pku->clockCheck = 0;
            }
        } else {
            // A console running ahead gives 0; processEvent uses the lag to shift events with a
            // marked date.
            pku->clockLag = h > k ? quint32(h - k) : 0;
        }
        return;
    }

    // The host clock is not trusted before 2014: the console's clock stands in for it.
    pku->clockSetTime = packed;
    // The top six bits hold the years since 2000, so 20 is 2020, the earliest year that may set
    // the host clock. clockSetTime has been stored either way.
    if ((packed >> 26) + 2000 <= 2019)
        return;
    const QString stamp = hostClockArgument(packedToDateTime(packed));
    if (stamp.isEmpty())
        return;
    qInfo("[GroupPKU] Время компьютера устанавливается по прибору %u: date -u %s",
          unsigned(pku->numPKU), qPrintable(stamp));
    if (hostClockSetter)
        hostClockSetter(stamp);
    else
        setHostClock(stamp);
}

// Two bitmaps of 16 bytes, at 3 and 19, are joined by OR. Address 10 is mask 0x04 in bytes 4 and
// 20.
void GroupPKU::processDeviceList(ZuvivPKU *pku, const QByteArray &d)
{
    // The first bitmap must be whole; a missing second one reads as zeros.
    if (d.size() < 19)
        return;
    for (int address = 0; address < 128; ++address) {
        const quint8 mask = quint8(1u << (address % 8));
        const bool present = ((at(d, 3 + address / 8) | at(d, 19 + address / 8)) & mask) != 0;
        const bool known = pku->liveDeviceTypes.contains(quint8(address));
        if (present && !known) {
            const quint16 element = quint16(address * 256);
            pku->appendCommand(PkuCommand(0x0707, element));
            pku->appendCommand(PkuCommand(0x0919, element));
        } else if (!present && known) {
            removeDevice(pku, quint8(address));
        }
    }
}

// Clears the element tables first, then the device's own entries, and updates the affected parts
// last, when none of the old states can be read any more.
void GroupPKU::removeDevice(ZuvivPKU *pku, quint8 address)
{
    using Sig = ZuvivState::StateSignal;
    QList<quint16> parts;
    auto note = [&parts](quint16 part) {
        if (!parts.contains(part))
            parts.append(part);
    };
    auto elementsOf = [address](const QMap<quint16, quint8> &table) {
        // Keys are address * 256 + unit, so a device's elements lie side by side. They are copied
        // to a list because the callers remove from the same map while looping.
        QList<quint16> list;
        for (auto it = table.lowerBound(quint16(address * 256));
             it != table.end() && (it.key() >> 8) == address; ++it)
            list.append(it.key());
        return list;
    };

    for (quint16 e : elementsOf(pku->readerStates)) {
        pku->actionOperatorsRd.remove(e);
        pku->readerStates.remove(e);
        pku->deferSignal(Sig::Rd, e);
    }
    for (quint16 e : elementsOf(pku->relayStates)) {
        pku->actionOperatorsRl.remove(e);
        pku->relayStates.remove(e);
        pku->deferSignal(Sig::Rl, e);
    }
    for (quint16 e : elementsOf(pku->exitStates)) {
        pku->exitStates.remove(e);
        pku->deferSignal(Sig::Ex, e);
        if (pku->config.exitPart.contains(e))
            note(pku->config.exitPart.value(e));
    }
    for (quint16 e : elementsOf(pku->zoneStates)) {
        pku->actionOperatorsSh.remove(e);
        pku->zoneStates.remove(e);
        pku->deferSignal(Sig::Sh, e);
        if (pku->config.shPart.contains(e))
            note(pku->config.shPart.value(e));
    }
    if (pku->isDeviceRip(address))
        pku->updateDeviceState3(address);
    else if (pku->isDeviceType14(address))
        pku->updateDeviceState2(address);
    if (pku->config.devicePart.contains(address))
        note(pku->config.devicePart.value(address));

    pku->liveDeviceTypes.remove(address);
    pku->liveDeviceVersions.remove(address);
    pku->deviceStates.remove(address);
    pku->deviceSupply.remove(address);
    pku->deviceEventMarks.remove(address);
    pku->rememberedHigh.remove(address);
    pku->rememberedLow.remove(address);
    pku->deferSaveState();

    for (quint16 part : std::as_const(parts))
        pku->updatePartStates(part);
    pku->deferSignal(Sig::DeviceList);
    pku->deferSignal(Sig::DeviceState, address);
}

void GroupPKU::processDeviceAnswer(ZuvivPKU *pku, const QByteArray &d)
{
    if (d.size() < 4) {
        pku->updateStates(at(d, 2), 0, 0);
        return;
    }
    const quint8 device = at(d, 2);
    switch (at(d, 3)) {
    case 0x0E:
    case 0x00:
        pku->updateStates(device, at(d, 4), versionFrom(d, 5));
        break;
    case 0x1A:
        processDeviceRead(pku, device, d);
        break;
    case 0x1C:
        pku->updateADC(quint16(device * 256 + at(d, 4)), at(d, 5));
        break;
    case 0x3A: {
        const quint8 counter = at(d, 1);
        if (!pku->counterUnits.contains(counter))
            break;
        // The answer does not name its unit, so the counter byte leads back to it. Taking the
        // entry out means a repeated answer finds nothing and is ignored.
        const quint8 unit = pku->counterUnits.take(counter);
        if (d.size() > 4 && at(d, 4) == 7)
            pku->updateExState(quint16(device * 256 + unit), at(d, 5));
        break;
    }
    case 0x48: {
        const quint16 element = quint16(device * 256 + at(d, 4));
        const quint8 state = at(d, 5);
        auto it = pku->readerStates.constFind(element);
        if (it != pku->readerStates.constEnd() && it.value() == state)
            break;
        pku->readerStates.insert(element, state);
        pku->deferSignal(ZuvivState::StateSignal::Rd, element);
        break;
    }
    case 0x58:
        if (d.size() >= 5)
            processBatch(pku, device, d);
        break;
    default:
        break;
    }
}

void GroupPKU::processDeviceRead(ZuvivPKU *pku, quint8 device, const QByteArray &d)
{
    const quint8 unit = at(d, 4);
    if (unit != 0) {
        const quint16 element = quint16(device * 256 + unit);
        bool found = false;
        const quint8 state = lowestRank(d, 5, d.size() - 5, &found);
        if (found) {
            pku->rememberState(element, state);
            pku->updateShState(element, state);
        }
        return;
    }

    // These are event codes 149 or 152 for the high half and 198 or 199 for the low; the last of
    // each kind wins.
    quint8 high = 0;
    quint8 low = 0;
    for (qsizetype i = 5; i < d.size(); ++i) {
        const quint8 b = at(d, i);
        if (b == 0x95 || b == 0x98)
            high = b;
        else if (b == 0xC6 || b == 0xC7)
            low = b;
    }
    // For these devices the low half is kept from the current supply value. Elsewhere a low half
    // found sets mark 0x02, and a high half sets 0x01 further down; processEvent then no longer
    // takes that half from events.
    if (pku->isDeviceRip(device) || pku->isDeviceType14(device))
        low = quint8(pku->deviceSupply.value(device, 0) & 0xFF);
    else if (low != 0)
        pku->deviceEventMarks[device] |= 0x02;

    bool stored = false;
    // A half absent from the answer is filled from the remembered one, so 0x95 with a remembered
    // 0xC7 gives the pair 0x95C7.
    if (low != 0) {
        if (low != pku->rememberedLow.value(device, 0)) {
            pku->rememberedLow.insert(device, low);
            stored = true;
        }
    } else {
        low = pku->rememberedLow.value(device, 0);
    }
    if (high != 0) {
        pku->deviceEventMarks[device] |= 0x01;
        if (high != pku->rememberedHigh.value(device, 0)) {
            pku->rememberedHigh.insert(device, high);
            stored = true;
        }
    } else {
        high = pku->rememberedHigh.value(device, 0);
    }
    if (stored)
        pku->deferSaveState();
    const quint16 pair = quint16(high * 256 + low);
    if (pair != 0)
        pku->updateDeviceState(device, pair);
}

void GroupPKU::processBatch(ZuvivPKU *pku, quint8 device, const QByteArray &d)
{
    // Records follow from byte 5: unit, status, length and that many value bytes.
    const quint8 kind = at(d, 4);
    qsizetype pos = 5;
    while (pos + 3 < d.size()) {
        const quint8 unit = at(d, pos);
        const quint8 status = at(d, pos + 1);
        const quint8 length = at(d, pos + 2);
        const qsizetype values = pos + 3;
        const bool complete = values + length <= d.size();
        // Statuses under which kinds 2, 6 and 12 accept a state; kinds 7, 8 and 10 insist on 1,
        // and kind 4 does not look at it.
        const bool stateStatus = status <= 1 || status == 4;
        const quint16 element = quint16(device * 256 + unit);

        switch (kind) {
        case 2: {
            bool found = false;
            const quint8 state = lowestRank(d, values, length, &found);
            if (stateStatus && found) {
                pku->rememberState(element, state);
                pku->updateShState(element, state);
            }
            break;
        }
        case 4:
            if (length >= 1 && complete)
                pku->updateADC(element, at(d, values + length - 1));
            break;
        case 6:
            if (stateStatus) {
                bool found = false;
                const quint8 state = lowestRank(d, values, length, &found);
                // Unlike kind 2, which leaves the zone alone, no ranked state here sets the exit
                // to 0.
                pku->updateExState(element, found ? state : 0);
            }
            break;
        case 7:
        case 8:
        case 10:
            if (status == 1 && length >= 1 && complete) {
                const int width = kind == 7 ? 6 : (kind == 8 ? 4 : 1);
                const quint64 value = trailingValue(d, values, length, width);
                pku->updateADCV(element, QString::number(value), kind);
            }
            break;
        case 12:
            if (stateStatus) {
                const quint8 state = length > 0 ? at(d, values + length - 1) : 0;
                auto it = pku->relayStates.constFind(element);
                if (it == pku->relayStates.constEnd() || it.value() != state) {
                    pku->relayStates.insert(element, state);
                    pku->deferSignal(ZuvivState::StateSignal::Rl, element);
                }
            }
            break;
        default:
            break;
        }
        // The step follows the record's length even when the record was skipped, which keeps the
        // walk aligned, and is at least 3, so the loop ends.
        pos = values + length;
    }
}

void GroupPKU::readStep(ZuvivPKU *pku)
{
    // Runs at most once per secondTick, whatever the number of 0x02 answers.
    if (!pku->secondTick)
        return;
    pku->secondTick = 0;

    // Taken with the queue lock already held; code needing both must keep this order.
    QMutexLocker listLock(&pku->readListMutex);
    int counted = 0;

    // Moves the cursor one address on, then on to the next device of the list, looking at
    // most 127 addresses ahead; true when it stands on one.
    auto seek = [](QMap<quint8, QByteArray> &list, quint8 &cursor) {
        ++cursor;
        for (int i = 0; i < 127 && !list.contains(cursor); ++i)
            ++cursor;
        return list.contains(cursor);
    };
    auto takeUnits = [](QByteArray &units, int most) {
        QByteArray taken;
        while (!units.isEmpty() && taken.size() < most) {
            const char u = units.front();
            units.remove(0, 1);
            if (u != 0)
                taken.append(u);
        }
        return taken;
    };
    auto batchedList = [&](QMap<quint8, QByteArray> &list, quint8 &cursor, quint8 kind, int most) {
        if (!seek(list, cursor))
            return;
        const quint8 device = cursor;
        // One batch per device and step; leftover units wait until the cursor comes round again.
        // Units taken for a device without the new version are dropped with no command.
        QByteArray &units = list[device];
        const QByteArray taken = takeUnits(units, most);
        if (!taken.isEmpty() && pku->isDeviceVersionNew(device)) {
            pku->appendCommand(PkuCommand(0x0957, quint16(device * 256 + kind), 0, taken));
            ++counted;
        }
        if (units.isEmpty())
            list.remove(device);
    };

    // These three queue at most three commands, leaving at least two of the five for the analog
    // list.
    batchedList(pku->counterReadList, pku->counterCursor, 7, 5);
    batchedList(pku->intervalReadList, pku->intervalCursor, 8, 7);
    batchedList(pku->dustReadList, pku->dustCursor, 10, 1);

    // Analog list: the cursor walks the addresses 1 to 127. Entries for other addresses are
    // never reached, so the walk stops after a full pass that found nothing.
    QMap<quint8, QByteArray> &analog = pku->adcReadList;
    quint8 &cursor = pku->adcCursor;
    int idleSteps = 0;
    while (!analog.isEmpty() && counted < readStepLimit && idleSteps <= 127) {
        auto it = analog.find(cursor);
        if (it != analog.end()) {
            idleSteps = 0;
            const quint8 device = cursor;
            QByteArray &units = it.value();
            QByteArray batch;
            const bool batched = pku->isDeviceVersionNew(device);
            while (!units.isEmpty() && counted < readStepLimit) {
                const quint8 u = quint8(units.front());
                units.remove(0, 1);
                const quint16 element = quint16(device * 256 + u);
                if (u != 0 && batched) {
                    pku->adcBatchRequests.insert(element);
                    batch.append(char(u));
                    if (batch.size() == analogBatchSize) {
                        pku->appendCommand(PkuCommand(0x0957, quint16(device * 256 + 4), 0, batch));
                        ++counted;
                        batch.clear();
                    }
                } else if (u == 0 && pku->isDeviceVersionLow(device)) {
                    // The device cannot report its own value.
                } else {
                    pku->adcBatchRequests.insert(element);
                    pku->appendCommand(PkuCommand(0x091B, element));
                    ++counted;
                }
            }
            // A last incomplete batch is sent too, which can bring the count to one over the
            // limit.
            if (!batch.isEmpty()) {
                pku->appendCommand(PkuCommand(0x0957, quint16(device * 256 + 4), 0, batch));
                ++counted;
            }
            if (units.isEmpty())
                analog.erase(it);
        } else {
            ++idleSteps;
        }
        // Moves on even when units are left, so one device cannot hold up the others; after 127
        // comes 1.
        cursor = cursor >= 127 ? 1 : quint8(cursor + 1);
    }
}
