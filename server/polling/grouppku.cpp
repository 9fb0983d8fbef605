/*
 * Polls a ring of consoles, one request per turn. makeRequest picks a console and sends, in order
 * of preference, a step of a running key job, the console's current or next queued command, or a
 * plain poll. Received bytes go through readAnswer to the receiver, whose frame handler runs
 * processAnswer. Console state is changed under the console's queue mutex and the key job under
 * its own jobMutex. beginCycle queues the start requests and endCycle resets the consoles' state.
 */
#include "server/polling/grouppku.h"

#include "server/model/packeddatetime.h"
#include "server/model/zuvivpku.h"
#include "server/polling/zuvivskd.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Consoles with more misses than this are asked at most once per slowConsoleIntervalMs while
// the group has a console that answers.
constexpr quint32 slowConsoleMisses = 9;
constexpr qint64 slowConsoleIntervalMs = 1000;

constexpr quint8 controllerS2000_2 = 16;
// At this version the key count travels one byte per request, 0x2E for the low and 0x2F for the
// high byte; other versions take both bytes in one request.
constexpr quint16 oldKeyCountVersion = 102;

// Plain binary values, not BCD: 5 March 2024, 14:07:09 gives 14, 7, 9, 5, 3, 24.
QByteArray clockBytes(const QDateTime &now)
{
    const QTime t = now.time();
    const QDate d = now.date();
    QByteArray b;
    b.append(char(t.hour()));
    b.append(char(t.minute()));
    b.append(char(t.second()));
    b.append(char(d.day()));
    b.append(char(d.month()));
    b.append(char(d.year() % 100));
    return b;
}

// Eleven requests of a burst go out unawaited, the twelfth waits for its answer.
bool burstWaits(quint8 &counter)
{
    // The counter belongs to the caller and lives on between calls, so a burst spans many turns:
    // values 0 to 10 pass, 11 resets it and asks for a wait.
    if (counter <= 10) {
        ++counter;
        return false;
    }
    counter = 0;
    return true;
}

// Builds the 16-byte layout of DevKeyRecord::encode. Without a valid first day the last day is
// ignored and six 0xFF bytes are written.
QByteArray keyRecord(const QByteArray &code, qint8 type, qint8 level, const QDate &from,
                     const QDate &to)
{
    QByteArray fixed = code.left(8);
    fixed.append(QByteArray(8 - fixed.size(), '\0'));
    QByteArray r;
    for (qsizetype i = 7; i >= 0; --i)
        r.append(fixed[i]);
    r.append(char(type));
    r.append(char(level));
    if (!from.isValid()) {
        r.append(QByteArray(6, char(0xFF)));
        return r;
    }
    r.append(char(from.day()));
    r.append(char(from.month()));
    r.append(char((from.year() - 2000) & 0xFF));
    r.append(char(to.day()));
    r.append(char(to.month()));
    r.append(char((to.year() - 2000) & 0xFF));
    return r;
}

} // namespace

GroupPKU::GroupPKU(QObject *parent) : QObject(parent)
{
    // result() crosses into the key service's thread.
    qRegisterMetaType<QList<quint8>>();
    receiver.setFrameHandler([this] { processAnswer(); });
}

GroupPKU::~GroupPKU() = default;

// The pointers are kept without taking ownership, so the consoles must outlive their place in the
// ring. With several consoles pickConsole steps on before it looks, so the first one considered is
// index 1, not 0.
void GroupPKU::setConsoles(const QList<ZuvivPKU *> &list)
{
    consoleRing = list;
    current = 0;
}

// The console picked last, or the first one right after setConsoles; null when the ring is empty.
ZuvivPKU *GroupPKU::currentConsole() const
{
    if (current < 0 || current >= consoleRing.size())
        return nullptr;
    return consoleRing.at(current);
}

// Replaces requestTimer as the source of the time since a console's last request in pickConsole;
// an empty function brings the timer back.
void GroupPKU::setElapsedFunction(ElapsedFunction f)
{
    elapsedFunction = std::move(f);
}

void GroupPKU::setHostClockSetter(HostClockSetter f)
{
    hostClockSetter = std::move(f);
}

// Round robin that passes over slow consoles asked within the last second. A single console is
// returned at once, however many answers it has missed.
ZuvivPKU *GroupPKU::pickConsole()
{
    const qsizetype count = consoleRing.size();
    if (count == 0)
        return nullptr;
    if (count == 1) {
        current = 0;
        return consoleRing.first();
    }
    qsizetype tries = 0;
    for (;;) {
        current = (current + 1) % count;
        ZuvivPKU *pku = consoleRing.at(current);
        if (pku->missedAnswers <= slowConsoleMisses)
            return pku;
        const qint64 elapsed = elapsedFunction ? elapsedFunction(pku) : pku->requestTimer.elapsed();
        if (elapsed > slowConsoleIntervalMs)
            return pku;
        // Ends the search when every console is slow and was asked recently. With 3 consoles the
        // fourth look is returned, which is the one right after the console asked last, so the
        // rotation still moves on.
        if (++tries > count)
            return pku;
    }
}

QByteArray GroupPKU::makeRequest()
{
    // Whatever is left of an earlier answer is dropped here, so it can't mix with the answer to
    // this request. A pending acknowledgement goes out once, in front of the new frame.
    receiver.clear();
    QByteArray out = pendingAck;
    pendingAck.clear();

    ZuvivPKU *pku = pickConsole();
    if (!pku)
        return out + frameEscape(QByteArray());

    QByteArray data;
    // A key step takes the whole turn: the command queue, the poll and the count of missed answers
    // below are left alone.
    if (keyStep(pku, &data)) {
        pku->requestTimer.restart();
        {
            ZuvivPKU::QueueLocker lock(pku);
            // 65536 is one in the high 16 bits, the requests sent; the answer count in the low
            // half keeps its value.
            pku->exchangeCounter += 65536;
        }
        return out + OrionProFrame::command(pku->config.pkuAddress, pku->requestSequence, data);
    }

    QByteArray header;
    {
        ZuvivPKU::QueueLocker lock(pku);
        const quint8 address = pku->config.pkuAddress;
        bool send = false;
        // An unanswered or busy console gets only a poll; its commands stay where they are until a
        // later turn.
        if (!pku->answered || pku->busy) {
            send = false;
        } else if (pku->currentCommand.command != 0) {
            // A command that has not been cleared is sent again with a new requestSequence but
            // without advancing commandCounter, which moves only when a command is taken from the
            // queue.
            send = true;
        } else if (!pku->commandQueue.isEmpty()) {
            pku->currentCommand = pku->commandQueue.takeFirst();
            if (pku->currentCommand.command != 0) {
                ++pku->commandCounter;
                send = true;
            }
        }
        if (send) {
            ++pku->requestSequence;
            if (buildCommand(pku, &data)) {
                header =
                    OrionProFrame::header(address, pku->requestSequence, orionpro::TypeCommand);
            } else {
                // buildCommand may have written some bytes before it refused, so they are dropped
                // along with the command. The header stays empty for this turn, and the next turn
                // can take another command.
                pku->currentCommand.command = 0;
                data.clear();
            }
        } else {
            header = OrionProFrame::header(address, 0, orionpro::TypePoll);
        }

        if (!pku->answered) {
            ++pku->missedAnswers;
            // Equality: the loss is reported once, and a limit of 0 never reports it.
            if (pku->missedAnswers == pku->missLimit) {
                // Runs under the queue mutex: the loss is recorded, the reported state is reset,
                // and the start requests are queued to ask for it anew.
                pku->addLinkEvent(true);
                pku->resetState();
                pku->queueStartRequests();
            }
        } else {
            // The flag cleared here is looked at on this console's next turn, so a missing answer
            // is counted one turn after its request.
            pku->answered = 0;
        }
        pku->requestTimer.restart();
        pku->exchangeCounter += 65536;
    }
    return out + frameEscape(header, data);
}

// Turns currentCommand into the data part of a frame; the caller holds the queue mutex. The
// command's high byte is the group and its low byte the code, and the element splits into device
// and unit. Command 0x0915 with element 0x0503 becomes 09, counter, 05, 15, 03, parameter. False
// means nothing may be sent, though data may already hold some bytes.
bool GroupPKU::buildCommand(ZuvivPKU *pku, QByteArray *data)
{
    const PkuCommand &cmd = pku->currentCommand;
    const quint8 group = quint8(cmd.command >> 8);
    const quint8 code = quint8(cmd.command);
    const quint8 counter = pku->commandCounter;
    const quint8 d = quint8(cmd.element >> 8);
    const quint8 u = quint8(cmd.element);
    const quint8 p = cmd.parameter;

    QByteArray &out = *data;
    out.clear();
    out.append(char(group));
    out.append(char(counter));

    if (group == 7) {
        out.append(char(code));
        switch (code) {
        case 0x01:
            out.append(char(0x5F));
            return true;
        case 0x03:
        case 0x05:
        case 0x06:
            return true;
        case 0x04: {
            // Read once, so that clockSetTime and the bytes sent describe the same moment.
            const QDateTime now = pku->currentDateTime();
            pku->clockSetTime = dateTimeToPacked(now);
            out.append(clockBytes(now));
            return true;
        }
        case 0x07:
            out.append(char(d));
            return true;
        default:
            return false;
        }
    }
    if (group != 9)
        return false;

    out.append(char(d));
    out.append(char(code));
    switch (code) {
    case 0x0D:
        out.append(char(0));
        out.append(char(0));
        return true;
    case 0x13:
        out.append(char(u));
        out.append(char(p));
        if (p == 9) {
            out.append(char(0x10));
            out.append(char(0x0E));
            out.append(char(0x00));
        }
        pku->zoneControlWatch.insert(cmd.element, 0);
        return true;
    case 0x15:
        out.append(char(u));
        out.append(char(p));
        if (!cmd.extra.isEmpty()) {
            // Timing as the producer streamed it: mask, delay and time, big-endian; the
            // console wants the two 16-bit values low byte first. Short extra reads as 0.
            QDataStream in(cmd.extra);
            qint8 mask = 0;
            qint16 delay = 0;
            qint16 time = 0;
            in >> mask >> delay >> time;
            // A delay of 300 (0x012C) goes out as 0x2C, 0x01. With an empty extra the timing bytes
            // are left out altogether.
            out.append(char(mask));
            out.append(char(quint16(delay) & 0xFF));
            out.append(char(quint16(delay) >> 8));
            out.append(char(quint16(time) & 0xFF));
            out.append(char(quint16(time) >> 8));
        }
        // For element 0x0503 this looks for relay 3 among the linked relays of device 5. A device
        // without an entry yields an empty list, so its relays are watched.
        if (!pku->config.deviceLinkedRelays.value(d).contains(u))
            pku->relayControlWatch.insert(cmd.element, 0);
        return true;
    case 0x19:
    case 0x47:
        out.append(char(u));
        out.append(char(0));
        return true;
    case 0x1B:
        // Unit 0 is refused for a device whose version is below its type's limit; makeRequest then
        // drops the command instead of repeating it.
        if (u == 0 && pku->isDeviceVersionLow(d))
            return false;
        out.append(char(u));
        out.append(char(0));
        return true;
    case 0x23:
        // Here the parameter comes before the unit, the reverse of codes 0x13, 0x15 and 0x39.
        out.append(char(p));
        out.append(char(u));
        pku->readerControlWatch.insert(cmd.element, 0);
        return true;
    case 0x2B:
        // In this code u selects the operation rather than a unit; values other than 11 and 12 are
        // refused.
        if (u == 11) {
            out.append(char(0x0B));
            out.append(char(p));
            return true;
        }
        if (u == 12) {
            const QByteArray text = cmd.extra.left(16);
            out.append(char(0x0C));
            // The length is that of the cut text, at most 16, so it matches the bytes that follow.
            out.append(char(text.size()));
            out.append(text);
            return true;
        }
        return false;
    case 0x39:
        out.append(char(u));
        out.append(char(p));
        // Kept under the counter that goes out as the second data byte, which ties the unit to
        // this request.
        pku->counterUnits.insert(counter, u);
        return true;
    case 0x57: {
        // The data part holds at most 255 bytes: 7 of them precede the units.
        const QByteArray units = cmd.extra.left(255 - 7);
        // The seven are group, counter, device, code, u, p and the size byte. At most 248 units
        // remain, so their number fits its byte.
        out.append(char(u));
        out.append(char(p));
        out.append(char(units.size()));
        out.append(units);
        return true;
    }
    default:
        return false;
    }
}

// Takes one step from the key job's list and builds its data. Follow-up steps are put at the front
// of the list, so they run before the rest of the job. False means no step was sent and
// makeRequest goes on with an ordinary request.
bool GroupPKU::keyStep(ZuvivPKU *pku, QByteArray *data)
{
    if (!pku->keyFlag || !skd || pku->busy)
        return false;

    // Held to the end of the step, so sendError, sendKeys, sendKeysProgrammed and resetJob are
    // called with jobMutex locked.
    QMutexLocker jobLock(&skd->jobMutex);
    // A pendingCounter other than -1 is an awaited answer and holds back all further steps.
    if (skd->kinds.isEmpty() || skd->pendingCounter != -1)
        return false;

    ++pku->requestSequence;
    ++pku->commandCounter;
    const quint8 c = pku->commandCounter;
    // The counter is one byte and comes round after 256 values. A number still in use would
    // overwrite its entry, so this turn is given up before a step is taken from the list; the next
    // call tries the next number.
    if (skd->pendingKinds.contains(c))
        return false;

    const qint32 kind = skd->kinds.takeFirst();
    const quint8 a = skd->jobAddress;
    const quint8 t = skd->deviceType;
    const quint16 v = skd->deviceVersion;
    QByteArray &d = *data;
    d.clear();
    bool wait = false;

    // Group 7 requests carry no device address, while group 9 requests name the job's device; both
    // match the layout in buildCommand.
    auto console = [&](quint8 code) {
        d.append(char(7));
        d.append(char(c));
        d.append(char(code));
    };
    auto controller = [&](quint8 code) {
        d.append(char(9));
        d.append(char(c));
        d.append(char(a));
        d.append(char(code));
    };
    auto bytes = [&](std::initializer_list<int> list) {
        for (int b : list)
            d.append(char(b));
    };

    switch (kind) {
    case 1:
        console(0x04);
        d.append(clockBytes(pku->currentDateTime()));
        break;
    case 2:
        console(0x06);
        wait = true;
        break;
    case 3:
        // One address per step: with three addresses the step puts itself back twice and sends
        // three requests, without waiting in between. pendingValues notes which address belongs to
        // which counter.
        if (!skd->foundAddresses.isEmpty()) {
            const quint8 address = skd->foundAddresses.takeFirst();
            skd->pendingValues.insert(c, address);
            console(0x07);
            d.append(char(address));
            if (!skd->foundAddresses.isEmpty())
                skd->kinds.prepend(3);
        }
        break;
    case 4:
        console(0x07);
        d.append(char(a));
        skd->pendingValues.insert(c, a);
        wait = true;
        break;
    case 5:
        if (t != controllerS2000_2) {
            skd->sendError(ZuvivSKD::textNotS2000_2(a));
            break;
        }
        // Key numbers sent to the device start at 1, so step 11 begins reading there.
        skd->nextIndex = 1;
        if (v == oldKeyCountVersion) {
            controller(0x05);
            bytes({0x2F, 0x00});
            // Step 7 asks for the low byte, and being at the front it follows directly once this
            // answer is in.
            skd->kinds.prepend(7);
        } else {
            controller(0x3F);
            bytes({0x28, 0x00});
        }
        wait = true;
        break;
    case 6:
        if (t != controllerS2000_2) {
            skd->resetJob();
        } else if (v > 109 && v != 125) {
            controller(0x3F);
            bytes({0x2A, 0x00});
        }
        break;
    case 7:
        if (t == controllerS2000_2 && v == oldKeyCountVersion) {
            controller(0x05);
            bytes({0x2E, 0x00});
            wait = true;
        }
        break;
    case 8:
        if (t != controllerS2000_2) {
            skd->resetJob();
            break;
        }
        if (v == oldKeyCountVersion) {
            controller(0x09);
            // A count of 300 (0x012C) sends 0x2C here and leaves 0x01 to step 10; the other branch
            // sends both bytes at once.
            bytes({0x2E, 0x00, skd->newKeyCount & 0xFF});
            skd->kinds.prepend(10);
        } else {
            controller(0x3D);
            bytes({0x28, skd->newKeyCount & 0xFF, skd->newKeyCount >> 8});
        }
        wait = true;
        break;
    case 9:
        if (t != controllerS2000_2) {
            skd->resetJob();
        } else if (v > 109 && v != 125) {
            controller(0x3D);
            bytes({0x2A, 0x30});
        }
        break;
    case 10:
        if (t == controllerS2000_2 && v == oldKeyCountVersion) {
            controller(0x09);
            bytes({0x2F, 0x00, skd->newKeyCount >> 8});
            wait = true;
        }
        break;
    case 11:
        // With no keys on the device there is nothing to ask for, so the result is delivered at
        // once.
        if (skd->deviceKeyCount == 0) {
            skd->sendKeys();
            break;
        }
        if (skd->nextIndex <= skd->deviceKeyCount) {
            const quint16 i = skd->nextIndex;
            controller(0x1D);
            bytes({0x00, i & 0xFF, i >> 8});
            skd->pendingValues.insert(c, i);
            ++skd->nextIndex;
            // The step puts itself back until the last key is requested. With 30 keys and a fresh
            // burst counter, the requests for keys 12 and 24 wait for their answers.
            wait = burstWaits(skd->readBurst);
            if (skd->nextIndex <= skd->deviceKeyCount)
                skd->kinds.prepend(11);
        }
        break;
    case 12: {
        // The six lists run in parallel, one entry of each per record, so a step needs all of them
        // filled. Otherwise the job either reports success or still has the key count to write.
        if (skd->positions.isEmpty() || skd->codes.isEmpty() || skd->levels.isEmpty() ||
            skd->types.isEmpty() || skd->validFrom.isEmpty() || skd->validTo.isEmpty()) {
            if (skd->deviceKeyCount == skd->newKeyCount) {
                skd->sendKeysProgrammed();
            } else {
                // Prepending reverses the order: step 8 writes the count first, then step 13 runs.
                // Swapping the two lines would swap the steps.
                skd->kinds.prepend(13);
                skd->kinds.prepend(8);
            }
            break;
        }
        const quint16 position = skd->positions.takeFirst();
        const QByteArray code = skd->codes.takeFirst();
        const qint8 level = skd->levels.takeFirst();
        const qint8 type = skd->types.takeFirst();
        const QDate from = skd->validFrom.takeFirst();
        const QDate to = skd->validTo.takeFirst();
        // Positions count from 0, record numbers from 1. With 20 known keys position 4 becomes
        // number 5, while position 20 and above are sent as 0xFFFF.
        const quint16 n = position < skd->knownKeyCount ? quint16(position + 1) : 0xFFFF;
        controller(0x25);
        bytes({0x0C, n & 0xFF, n >> 8});
        d.append(keyRecord(code, type, level, from, to));
        wait = burstWaits(skd->writeBurst);
        // Tested after the entry was taken, so it is true for the last record. The count is
        // written before step 13 only if it changes; until then step 12 repeats.
        if (skd->positions.isEmpty()) {
            skd->kinds.prepend(13);
            if (skd->newKeyCount != skd->deviceKeyCount)
                skd->kinds.prepend(8);
        } else {
            skd->kinds.prepend(12);
        }
        break;
    }
    case 13:
        controller(0x17);
        bytes({0x00, 0x00});
        wait = true;
        break;
    default:
        break;
    }

    // A step that sent nothing is used up and leaves no pending entry, so no answer is awaited for
    // it.
    if (d.isEmpty())
        return false;
    // Notes which step the counter stands for; pendingCounter is set only for steps that must be
    // answered before the next one.
    skd->pendingKinds.insert(c, kind);
    if (wait)
        skd->pendingCounter = c;
    return true;
}

void GroupPKU::readAnswer(const QByteArray &chunk)
{
    receiver.feed(chunk);
}

// Each console is locked on its own, never two at a time.
void GroupPKU::beginCycle()
{
    for (ZuvivPKU *pku : std::as_const(consoleRing)) {
        ZuvivPKU::QueueLocker lock(pku);
        pku->queueStartRequests();
    }
}

void GroupPKU::endCycle()
{
    for (ZuvivPKU *pku : std::as_const(consoleRing)) {
        // The locker ends with each pass, so signals noted during the reset go out with that
        // console's lock released.
        ZuvivPKU::QueueLocker lock(pku);
        pku->resetState();
    }
}

// Gives the stamp in UTC as month, day, hour, minute, year and seconds: 5 March 2024, 14:07:09 UTC
// becomes 030514072024.09. An invalid time or a text of another form gives an empty string.
QString GroupPKU::hostClockArgument(const QDateTime &consoleTime)
{
    if (!consoleTime.isValid())
        return QString();
    const QString text = consoleTime.toUTC().toString(QStringLiteral("MMddhhmmyyyy.ss"));
    static const QRegularExpression form(QStringLiteral("^[0-9]{12}\\.[0-9]{2}$"));
    return form.match(text).hasMatch() ? text : QString();
}

bool GroupPKU::setHostClock(const QString &utcStamp)
{
    // Checked again because the stamp may come from elsewhere than hostClockArgument; only digits
    // and one dot reach the command line. The -u option makes date read it as UTC, and execute
    // blocks until date ends.
    static const QRegularExpression form(QStringLiteral("^[0-9]{12}\\.[0-9]{2}$"));
    if (!form.match(utcStamp).hasMatch())
        return false;
    // No shell: the program and its arguments go to the system as they are.
    QProcess::execute(QStringLiteral("date"), {QStringLiteral("-u"), utcStamp});
    return true;
}
