/*
 * Turns one event record into a journal record, changes of console state and follow-up requests.
 * processEvent runs under the queue lock taken by handleAnswer. It reads the fields by record
 * length, takes the noted operator, settles the flags and repairs a marked date, and only then
 * hands over the journal writes, because they need the finished record. State changes and requests
 * come after that; events older than the last clock setting or from devices not known as live stop
 * partway. Operators, event marks and the clock lag are shared with the answer handlers.
 */
#include "server/polling/grouppku.h"

#include "server/journal/dictionaries.h"
#include "server/journal/zuvivevents.h"
#include "server/journal/zuvivievent.h"
#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"

namespace {

// Four leading bytes and six of date and time; the fields between them make up the rest of each
// length.
constexpr qsizetype shortestRecord = 10;
constexpr quint32 lagTrustedAboveSecs = 31536000; // a year

// Fields of the packed date-time.
constexpr quint32 packedDateMask = 0xFFFE0000u;
constexpr quint32 packedTimeMask = 0x0001FFFFu;

quint8 at(const QByteArray &d, qsizetype i)
{
    return (i >= 0 && i < d.size()) ? quint8(d[i]) : 0;
}

quint16 word(const QByteArray &d, qsizetype low)
{
    return quint16(at(d, low) + 256 * at(d, low + 1));
}

// For a 12-byte record only these codes look up a zone operator.
bool isZoneOperatorEvent(quint8 code)
{
    switch (code) {
    case 17:
    case 20:
    case 21:
    case 23:
    case 24:
    case 109:
        return true;
    default:
        return false;
    }
}

} // namespace

void GroupPKU::processEvent(ZuvivPKU *pku, const QByteArray &d)
{
    const qsizetype n = d.size();
    if (n < shortestRecord)
        return;
    // The repeat of an event the disk refused: its journal writes, worked out the first time,
    // are made again; its effects on the state have been applied already.
    if (pku->retryRefusedEvent(d))
        return;

    // The marks are set in a copy; the journal calls and retryRefusedEvent get the bytes as they
    // came.
    QByteArray r = d;
    const qsizetype hourAt = n - 6;
    // The top two bits of the hour byte are marks that go on into rec.flags. An hour of 0x0A
    // becomes 0x8A when the last byte is 0, and 0xCA when the byte after the hour is 0 as well.
    if (at(r, 0) == 4) {
        if (at(r, n - 1) == 0) {
            r[hourAt] = char(at(r, hourAt) | 0x80);
            if (at(r, n - 5) == 0)
                r[hourAt] = char(at(r, hourAt) | 0x40);
        }
        if (at(r, hourAt) > 0x3F)
            pku->lateEvents = 1;
    }

    const quint32 consoleTime = packedDateTimeFromBytes(r);
    JournalRecord rec;
    rec.date = consoleTime;
    rec.flags = at(r, hourAt) & 0xC0;
    rec.event = at(r, 2);
    rec.device = at(r, 1);
    rec.unit = at(r, 3);
    const quint16 element = quint16(rec.device * 256 + rec.unit);

    enum class Operator { None, Zone, Relay, Reader } check = Operator::None;
    QByteArray key;
    // The length alone decides the layout: 20 bytes are 4 leading, 8 of key, 2 of other1 and 6 of
    // date and time. Other lengths keep these fields at their defaults.
    switch (n) {
    case 11:
        rec.other2 = at(r, 4);
        check = Operator::Relay;
        break;
    case 12:
        rec.other1 = word(r, 4);
        if (isZoneOperatorEvent(rec.event))
            check = Operator::Zone;
        break;
    case 13:
        rec.other2 = at(r, 4);
        rec.other1 = word(r, 5);
        check = Operator::Relay;
        break;
    case 14:
        rec.other2 = word(r, 4);
        rec.other1 = word(r, 6);
        check = Operator::Reader;
        break;
    case 20:
        rec.other1 = word(r, 12);
        key = r.mid(4, 8);
        break;
    case 21:
        rec.other2 = at(r, 4);
        rec.other1 = word(r, 13);
        key = r.mid(5, 8);
        break;
    default:
        break;
    }

    QString operatorText;
    auto takeOperator = [&](QMap<quint16, quint16> &codes, QString (ZuvivPKU::*text)(quint16) const,
                            bool keep) {
        if (!codes.contains(element))
            return;
        // The text is made before the code is removed, as the text method is given nothing but the
        // element.
        rec.flags |= JournalFlag::OperatorFound;
        operatorText = (pku->*text)(element);
        if (!keep)
            codes.remove(element);
    };
    switch (check) {
    case Operator::Zone:
        // Event 23 keeps the code for the zone's next event.
        takeOperator(pku->actionOperatorsSh, &ZuvivPKU::makeActionText, rec.event == 23);
        break;
    case Operator::Relay:
        takeOperator(pku->actionOperatorsRl, &ZuvivPKU::makeActionText3, false);
        break;
    case Operator::Reader:
        takeOperator(pku->actionOperatorsRd, &ZuvivPKU::makeActionText2, false);
        break;
    case Operator::None:
        break;
    }

    const bool hasKey = !key.isEmpty();
    // The CRC over all eight bytes is 0 when the last byte is the check of the first seven.
    if (hasKey && crc8(key) == 0)
        rec.flags |= JournalFlag::KeyCode;
    if (n == 12 && rec.event > 253)
        rec.flags |= JournalFlag::WholeDevice;

    pku->lastEventTime = consoleTime;

    // An event missing from the table has class 0, so none of the class rules below apply to it.
    const quint8 cls = EventClass.value(rec.event, 0);
    if ((cls & EventClassBit::MayHavePart) && rec.other1 >= 1 && rec.other1 <= 9999 &&
        rec.flags != JournalFlag::WholeDevice)
        rec.flags |= JournalFlag::Part;
    // A unit of a zone event is taken as a relay only if the configuration lists it as a relay and
    // not as a zone.
    if ((cls & EventClassBit::UnitIsZone) &&
        !pku->config.deviceShs.value(rec.device).contains(rec.unit) &&
        pku->config.deviceRelays.value(rec.device).contains(rec.unit))
        rec.flags |= JournalFlag::UnitIsRelay;

    if (rec.flags & (JournalFlag::DateMarked | JournalFlag::TimeMarked)) {
        const QDateTime now = pku->currentDateTime();
        bool moved = false;
        // A large lag moves the event's own time forward, provided the result lies before now and
        // after 2000; otherwise the marked halves come from the host.
        if (!pku->lateEvents && pku->clockLag > lagTrustedAboveSecs) {
            const QDateTime t2 = packedToDateTime(rec.date).addSecs(pku->clockLag);
            if (t2.isValid() && t2 < now && t2.date().year() > 2000) {
                rec.date = dateTimeToPacked(t2);
                moved = true;
            }
        }
        if (!moved) {
            // Field by field, so that a record with an impossible time or date still takes
            // the host's date or time where it is marked missing.
            const quint32 host = dateTimeToPacked(now);
            if (rec.flags & JournalFlag::DateMarked)
                rec.date = (rec.date & ~packedDateMask) | (host & packedDateMask);
            if (rec.flags & JournalFlag::TimeMarked)
                rec.date = (rec.date & ~packedTimeMask) | (host & packedTimeMask);
        }
        // Cleared so that it does not carry over to later events.
        pku->lateEvents = 0;
    }

    // The journals are written once the console's lock is let go (ZuvivPKU::unlockQueue), in
    // this order, and before the acknowledge of this answer goes out with the next request;
    // an answer whose writes the disk refused is not acknowledged.
    if (cls & EventClassBit::Alarm)
        pku->journalAlarm(rec, d);

    QString text = operatorText;
    QString holder;    // N
    QString keyText;   // K
    QByteArray keyHex; // the key code as the key table writes it
    if (hasKey) {
        // The table is keyed by the hex of the reversed code. A known key gives its holder's name
        // as keyText; an unknown one uses its hex.
        keyHex = reverseKeyCode(key).toHex();
        const QString hex = QString::fromLatin1(keyHex);
        auto it = pku->keyHolderNames.constFind(keyHex);
        if (operatorText.isEmpty() && it != pku->keyHolderNames.constEnd()) {
            holder = it.value();
            text = QStringLiteral("%1 (%2)").arg(holder, hex);
            keyText = holder;
        } else {
            keyText = hex;
        }
    }
    pku->journalEvent(rec, hasKey ? key : QByteArray(), text, d);

    const quint8 device = rec.device;
    const bool deviceKnown = pku->liveDeviceTypes.contains(device);
    const quint8 marks = pku->deviceEventMarks.value(device, 0);
    const quint16 pair = pku->deviceSupply.value(device, 0);
    switch (rec.event) {
    case 15:
    case 27:
    case 31:
    case 33: {
        // Kept for devices not known as live too; only the live state needs a known device.
        auto it = pku->rememberedExits.constFind(element);
        if (it == pku->rememberedExits.constEnd() || it.value() != rec.event) {
            pku->rememberedExits.insert(element, rec.event);
            pku->deferSaveState();
        }
        if (deviceKnown)
            pku->updateExState(element, rec.event);
        break;
    }
    case 26:
    case 28:
        if (hasKey)
            pku->deferKey(element, keyHex, holder);
        break;
    case 32:
        if (!keyText.isEmpty()) {
            pku->holderReaders.insert(keyText, element);
            pku->holderZones.insert(keyText, rec.other1);
            pku->deferZone(element, rec.other1, keyText);
        }
        break;
    case 149:
    case 152:
        // Once a device answer has set mark 0x01, such answers are the source of this half. Event
        // 149 with a low byte of 0xC6 gives 0x95C6.
        if (rec.unit == 0 && !pku->isDeviceRip(device) && !(marks & 0x01)) {
            auto it = pku->rememberedHigh.constFind(device);
            if (it == pku->rememberedHigh.constEnd() || it.value() != rec.event) {
                pku->rememberedHigh.insert(device, rec.event);
                pku->deferSaveState();
            }
            if (deviceKnown)
                pku->updateDeviceState(device, quint16(rec.event * 256 + (pair & 0xFF)));
        }
        break;
    case 198:
    case 199:
        if (rec.unit == 0 && !pku->isDeviceRip(device) && !pku->isDeviceType14(device) &&
            !(marks & 0x02)) {
            auto it = pku->rememberedLow.constFind(device);
            if (it == pku->rememberedLow.constEnd() || it.value() != rec.event) {
                pku->rememberedLow.insert(device, rec.event);
                pku->deferSaveState();
            }
            if (deviceKnown)
                pku->updateDeviceState(device, quint16((pair & 0xFF00) + rec.event));
        }
        break;
    case 251:
        // Takes back the low half that 198 or 199 stored and leaves the high half as it was.
        if (rec.unit == 0 && !pku->isDeviceRip(device) && !pku->isDeviceType14(device) &&
            !(marks & 0x02) && pku->rememberedLow.contains(device)) {
            pku->rememberedLow.remove(device);
            pku->deferSaveState();
            if (deviceKnown)
                pku->updateDeviceState(device, quint16(pair & 0xFF00));
        }
        break;
    case 253:
        // The misses counted before this answer are still there, since handleAnswer clears them
        // last.
        if (pku->missedAnswers > 0 && pku->missedAnswers < pku->missLimit) {
            pku->addLinkEvent(true);
            pku->resetState();
            pku->queueStartRequests();
        }
        break;
    case 254:
    case 255:
        // Makes processClockAnswer compare the clocks instead of recording the lag.
        pku->clockCheck = 1;
        pku->appendCommand(PkuCommand(0x0705));
        break;
    default:
        break;
    }

    // An event from before the console's clock was last set changes no state.
    if (rec.date < pku->clockSetTime)
        return;
    // Queued before the live check, so an event of an unknown device asks for it too.
    switch (rec.event) {
    case 217:
    case 218:
    case 250:
    case 251:
    case 252:
        pku->appendCommand(PkuCommand(0x0706));
        break;
    default:
        break;
    }
    if (!pku->liveDeviceTypes.contains(device))
        return;
    // Returns here, so a zone-class event whose unit is a relay gets no zone handling.
    if ((rec.flags & JournalFlag::UnitIsRelay) || (cls & EventClassBit::UnitIsRelay)) {
        pku->checkShRequests2(device, rec.unit);
        if (!pku->config.deviceLinkedRelays.value(device).contains(rec.unit))
            pku->checkShRequests3(device, rec.unit);
        pku->relayControlWatch.remove(element);
        return;
    }
    if (cls & EventClassBit::UnitIsZone) {
        pku->checkShRequests(device, rec.unit);
        // Event 23 leaves the watch in place, just as it leaves the operator code.
        if (rec.event != 23)
            pku->zoneControlWatch.remove(element);
    }
    if (cls & EventClassBit::UnitIsReader) {
        const quint8 type = pku->liveDeviceTypes.value(device);
        if (type == 16 || type == 4)
            pku->appendCommand(PkuCommand(0x0947, element));
        pku->readerControlWatch.remove(element);
    }
}
