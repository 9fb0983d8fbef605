/*
 * Plays the console end of a polled serial line for tests: raw bytes go in through receive, which
 * cuts them into checked frames, and handleFrame logs each one, picks the addressed console and
 * produces its answer. Commands change the console's model of devices at once, while their results
 * and any events wait in queues and leave one per poll, each held until acknowledged. A script of
 * steps queues events and sets countdown modifiers that spoil answers; it moves on whenever a
 * frame for a known console arrives or a wait runs out. Scripts, frames and queries share the
 * state in Private.
 */
#include "tests/support/emulator/consolesite.h"

#include "tests/support/emulator/controllercommands.h"

#include "server/polling/orionproframe.h"

#include <QTimer>

namespace {

// The console side of the frame layer: requests in, answers out. The checksums and the
// stuffing are the shared codec's; the console also needs to break a checksum on purpose.
constexpr quint8 startByte = orionpro::startByte;
constexpr quint8 escapeByte = orionpro::escapeByte;

quint8 crc8Of(const QByteArray &bytes, qsizetype from, qsizetype count)
{
    return crc8(bytes.constData() + from, count);
}

quint16 crc16Of(const QByteArray &bytes, qsizetype from, qsizetype count)
{
    return crc16(bytes.constData() + from, count);
}

QByteArray buildFrame(quint8 address, quint8 sequence, quint8 type, const QByteArray &data,
                      bool corrupt)
{
    const QByteArray header = OrionProFrame::header(address, sequence, type);
    // The length field is one byte, so longer data is cut.
    const QByteArray part = data.left(255);
    if (!corrupt)
        return frameEscape(header, part);
    // Same frame with its last checksum byte changed, stuffed again.
    QByteArray body = frameUnescape(frameEscape(header, part).mid(1));
    // XOR with a non-zero value always changes the byte, so the checksum cannot match. The result
    // may itself be a start or escape byte, which is why the stuffing is done again below.
    body[body.size() - 1] = char(quint8(body[body.size() - 1]) ^ 0x5A);
    QByteArray out(1, char(startByte));
    // A bare start byte may stand only at the front of a frame. Inside, it becomes escape 01, and
    // the escape byte itself becomes escape 02.
    for (char c : std::as_const(body)) {
        if (quint8(c) == escapeByte)
            out.append(char(escapeByte)).append(char(0x02));
        else if (quint8(c) == startByte)
            out.append(char(escapeByte)).append(char(0x01));
        else
            out.append(c);
    }
    return out;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Reads past the end give 0, so short commands decode as if padded with zeros and callers need no
// length checks.
quint8 at(const QByteArray &data, qsizetype i)
{
    return i < data.size() ? quint8(data[i]) : 0;
}

// Low byte first: 0x0102 with width 4 gives 02 01 00 00.
void appendLe(QByteArray &out, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// 5 March 2024, 10:20:30 gives 10 20 30 5 3 24, the field order in which the set-clock command is
// read too.
QByteArray clockBytes(const QDateTime &t)
{
    return bytes({t.time().hour(), t.time().minute(), t.time().second(), t.date().day(),
                  t.date().month(), (t.date().year() - 2000) & 0xFF});
}

// These codes serve both as the event's code and as the zone's new state after an arm or disarm
// command.
constexpr quint8 eventArmed = 24;
constexpr quint8 eventDisarmed = 109;
constexpr quint8 controllerType = 16;

// Keeps the last `limit` entries; trims in batches so that a long run stays cheap.
template <typename T>
void trimLog(QList<T> &log, int limit)
{
    // With a limit of 10000 the list grows to 20000 entries, and the next one cuts it back to the
    // newest 10000.
    if (log.size() > 2 * qsizetype(limit))
        log.remove(0, log.size() - limit);
}

struct Outgoing
{
    QByteArray data;
    // Marks the records that are logged and signalled once acknowledged; command results are not.
    bool event = false;
};

// One console's model together with its link state and script modifiers. The counters below are
// set by a step and lowered as requests use them up; the step is finished when its counter reaches
// zero.
struct ConsoleRun
{
    EmuConsole config;
    EmuCounters counters;
    QList<Outgoing> results; // command results, sent before events
    QList<Outgoing> events;
    bool outstanding = false; // a data frame was sent and waits for its acknowledge
    // Kept after sending so that an unacknowledged frame can be repeated unchanged.
    Outgoing sent;
    quint8 sentSequence = 0;
    quint8 dataSequence = 0;
    QList<EmuCommand> commands;
    QList<QByteArray> acknowledged;
    // Modifiers set by script steps.
    int silent = 0;
    int busy = 0;
    int corrupt = 0;
    int reply = 0;
    quint8 replyType = 0;
    QByteArray replyData;
    int noResult = 0;
    int refuseWrite = 0;
    // Changes nothing in the answers; it holds the script back for a number of requests.
    int pass = 0;
    int badHead = 0;
    // Not a countdown: it stays in force until another Lag step changes it.
    int lagMs = 0;
    QByteArray garbage;
};

} // namespace

struct ConsoleSite::Private
{
    QMap<quint8, ConsoleRun> consoles;
    QList<EmuStep> steps;
    // Index of the step being run or waited for; equal to the number of steps when the script is
    // done.
    qsizetype position = 0;
    // Set once the current step has started its wait or loaded its counter, so that later passes
    // do not start it over.
    bool stepArmed = false;
    qint64 waitUntilNs = 0;
    bool finishedSignalled = false;
    // Raw bytes kept between calls, since a frame may arrive in pieces.
    QByteArray input;
    QElapsedTimer clock;
    QList<EmuFrame> frames;
    int frameLimit = 10000;
    int framesForOthers = 0;
    int badFrames = 0;
    // Answers whose head is still to be damaged, shared by the consoles of the site and used up
    // through takeHeadDamage.
    int headDamage = 0;
    ConsoleSite *q = nullptr;

    void advanceScript();
    // A played event about a zone of a device here is that zone's new state, as a real
    // console would report it on the next read.
    static void applyEvent(ConsoleRun *run, const EmuEvent &event);
    void handleFrame(quint8 address, quint8 sequence, quint8 type, const QByteArray &data,
                     const Sink &sink);
    void execute(quint8 address, const QByteArray &data);
    static QByteArray batchAnswer(const EmuConsole &console, const EmuDevice &dev,
                                  const QByteArray &data);

    ConsoleRun *run(quint8 address)
    {
        // Address 0 stands for the first console, which is the one with the lowest address because
        // the map is sorted.
        if (address == 0)
            return consoles.isEmpty() ? nullptr : &consoles.first();
        auto it = consoles.find(address);
        return it == consoles.end() ? nullptr : &it.value();
    }
};

ConsoleSite::ConsoleSite(QObject *parent) : EmulatorSite(parent), d(new Private)
{
    d->q = this;
    d->clock.start();
}

ConsoleSite::~ConsoleSite()
{
    delete d;
}

void ConsoleSite::addConsole(const EmuConsole &console)
{
    // Adding an address again replaces that console completely, with its queues, counters and
    // modifiers.
    ConsoleRun run;
    run.config = console;
    d->consoles.insert(console.address, run);
}

EmuConsole *ConsoleSite::console(quint8 address)
{
    // Gives the live model, so a change shows in the next answer. Address 0 is looked up as it
    // stands here and does not mean the first console.
    auto it = d->consoles.find(address);
    return it == d->consoles.end() ? nullptr : &it->config;
}

QList<quint8> ConsoleSite::consoleAddresses() const
{
    return d->consoles.keys();
}

void ConsoleSite::setScript(const QList<EmuStep> &steps)
{
    d->steps = steps;
    d->position = 0;
    d->stepArmed = false;
    d->finishedSignalled = false;
    // Steps that need no waiting take effect before this returns.
    d->advanceScript();
}

void ConsoleSite::addStep(const EmuStep &step)
{
    d->steps.append(step);
    // Lets scriptFinished be emitted again after the added step.
    d->finishedSignalled = false;
    d->advanceScript();
}

bool ConsoleSite::scriptDone() const
{
    return d->position >= d->steps.size();
}

void ConsoleSite::queueEvent(quint8 console, const EmuEvent &event)
{
    ConsoleRun *run = d->run(console);
    if (!run)
        return;
    // Events carry the console's own time, which a set-clock command may have moved away from this
    // machine's.
    const QDateTime now = QDateTime::currentDateTime().addSecs(run->config.clockOffset);
    Private::applyEvent(run, event);
    run->events.append({makeEventRecord(event, now), true});
}

void ConsoleSite::Private::applyEvent(ConsoleRun *run, const EmuEvent &event)
{
    // Unit 0 names no zone. Zones the device does not have are ignored rather than added.
    if (event.unit == 0)
        return;
    auto device = run->config.devices.find(event.device);
    if (device == run->config.devices.end() || !device->zones.contains(event.unit))
        return;
    device->zones[event.unit] = QByteArray(1, char(event.code));
}

// Runs the steps that can run now; stops at a wait that has not passed or at a modifier that
// still has frames to use up.
void ConsoleSite::Private::advanceScript()
{
    while (position < steps.size()) {
        const EmuStep &step = steps[position];
        ConsoleRun *run = this->run(step.console);
        // A step for an absent console is skipped; waiting on it would stall the script.
        if (!run) {
            ++position;
            continue;
        }
        bool done = true;
        switch (step.kind) {
        case EmuStep::Event: {
            const QDateTime now = QDateTime::currentDateTime().addSecs(run->config.clockOffset);
            // A raw record is not decoded, so it leaves the zone states alone.
            if (step.data.isEmpty())
                applyEvent(run, step.event);
            // A count of 0 still queues one event, and repeated events share one time.
            for (int i = 0; i < qMax(1, step.count); ++i) {
                run->events.append(
                    {step.data.isEmpty() ? makeEventRecord(step.event, now) : step.data, true});
            }
            break;
        }
        case EmuStep::Wait:
            if (!stepArmed) {
                stepArmed = true;
                // The deadline is in nanoseconds. The timer just wakes the script; whether the
                // wait is over is decided by the clock, since frames arriving earlier also call
                // this method.
                waitUntilNs = clock.nsecsElapsed() + qint64(step.ms) * 1000000;
                if (step.ms > 0)
                    QTimer::singleShot(step.ms, q, [this] { advanceScript(); });
            }
            done = clock.nsecsElapsed() >= waitUntilNs;
            break;
        case EmuStep::Lag:
            run->lagMs = qMax(0, step.ms);
            break;
        case EmuStep::Garbage:
            // Several Garbage steps add up until the next answer carries them off.
            run->garbage += step.data;
            break;
        default: {
            // Stays null for a kind not listed below, and such a step passes at once.
            int *counter = nullptr;
            switch (step.kind) {
            case EmuStep::Silent:
                counter = &run->silent;
                break;
            case EmuStep::Busy:
                counter = &run->busy;
                break;
            case EmuStep::Corrupt:
                counter = &run->corrupt;
                break;
            case EmuStep::Reply:
                counter = &run->reply;
                run->replyType = step.type;
                run->replyData = step.data;
                break;
            case EmuStep::BadHead:
                counter = &run->badHead;
                break;
            case EmuStep::NoResult:
                counter = &run->noResult;
                break;
            case EmuStep::RefuseWrite:
                counter = &run->refuseWrite;
                break;
            case EmuStep::Pass:
                counter = &run->pass;
                break;
            default:
                break;
            }
            // The counter is loaded on the first visit only. Silent with count 2 loads 2, then
            // blocks until handleFrame has lowered it twice; a count of 0 passes straight away.
            if (counter && !stepArmed) {
                stepArmed = true;
                *counter = qMax(0, step.count);
            }
            done = !counter || *counter <= 0;
            break;
        }
        }
        // Leaves stepArmed set, so the next pass resumes this step.
        if (!done)
            return;
        stepArmed = false;
        ++position;
    }
    if (!finishedSignalled) {
        // Set before the signal because a slot may call setScript or addStep, which clear the flag
        // for the new steps. An empty script counts as finished.
        finishedSignalled = true;
        emit q->scriptFinished();
    }
}

// Hands out one pending damage per call. The answer bytes are not altered here; the caller that
// gets true has to do that.
bool ConsoleSite::takeHeadDamage()
{
    if (d->headDamage <= 0)
        return false;
    --d->headDamage;
    return true;
}

QByteArray ConsoleSite::receive(const QByteArray &bytes)
{
    QByteArray out;
    receive(bytes, [&out](const QByteArray &answer) { out += answer; });
    return out;
}

// Each pass of the loop takes one frame or drops one unusable stretch, and the loop ends when the
// rest of the input holds no whole frame.
void ConsoleSite::receive(const QByteArray &chunk, const Sink &sink)
{
    d->input += chunk;
    for (;;) {
        const qsizetype start = d->input.indexOf(char(startByte));
        if (start < 0) {
            d->input.clear();
            return;
        }
        d->input.remove(0, start);
        // Unstuff after the start byte up to the next start byte, remembering where each
        // unstuffed byte ends in the raw input.
        QByteArray body;
        // Stuffing makes the raw input longer than the body, so lengths in the body cannot be used
        // to cut the input. Raw FF 05 FE 01 gives the body 05 FF with ends 2 and 4.
        QList<qsizetype> ends;
        bool escaped = false;
        // Position of a following start byte, or -1. Once one is seen, the current frame can grow
        // no further.
        qsizetype next = -1;
        for (qsizetype i = 1; i < d->input.size(); ++i) {
            const quint8 c = quint8(d->input[i]);
            if (c == startByte) {
                next = i;
                break;
            }
            if (c == escapeByte) {
                escaped = true;
                continue;
            }
            body.append(escaped ? char(c == 0x01 ? 0xFF : 0xFE) : char(c));
            escaped = false;
            ends.append(i + 1);
        }
        // Resumes at the next start byte. Without one, just the current start byte goes, and the
        // next pass clears the remainder.
        auto dropTo = [this, next] {
            if (next > 0)
                d->input.remove(0, next);
            else
                d->input.remove(0, 1);
        };
        // The head is address, sequence, type and a CRC-8 over those three.
        if (body.size() < 4) {
            if (next < 0)
                return; // wait for the rest
            dropTo();
            continue;
        }
        if (crc8Of(body, 0, 3) != quint8(body[3])) {
            ++d->badFrames;
            dropTo();
            continue;
        }
        const quint8 type = quint8(body[2]);
        // Only these two kinds carry a length, data and a second checksum. The mask removes the
        // busy bit.
        const bool hasData = (type & 0x7F) == 7 || (type & 0x7F) == 4;
        QByteArray data;
        qsizetype frameEnd = ends[3];
        if (hasData) {
            // Head 4, length 1, data n and checksum 2 make n + 7: three data bytes need 10. Until
            // the length byte is there, 7 is the least possible.
            const qsizetype need = body.size() >= 5 ? quint8(body[4]) + 7 : 7;
            if (body.size() < need) {
                if (next < 0)
                    return;
                // Another frame has started, so the missing bytes will not come.
                ++d->badFrames;
                dropTo();
                continue;
            }
            const int n = quint8(body[4]);
            // The CRC-16 comes low byte first and covers the length byte as well as the data. A
            // length of zero is rejected as a bad frame.
            const quint16 crc = quint16(quint8(body[5 + n]) | (quint8(body[6 + n]) << 8));
            if (n == 0 || crc16Of(body, 4, n + 1) != crc) {
                ++d->badFrames;
                dropTo();
                continue;
            }
            data = body.mid(5, n);
            frameEnd = ends[need - 1];
        }
        // Taken out before handling, so code called from the signals finds the input already past
        // this frame.
        d->input.remove(0, frameEnd);
        d->handleFrame(quint8(body[0]), quint8(body[1]), type, data, sink);
    }
}

// Handles one valid frame: logs it, settles an acknowledge, or chooses the answer to a poll or
// command. The order of choice is silence, scripted reply, command, repeat of the unacknowledged
// frame, new data, then plain "nothing to report".
void ConsoleSite::Private::handleFrame(quint8 address, quint8 sequence, quint8 type,
                                       const QByteArray &data, const Sink &sink)
{
    EmuFrame frame{address, sequence, type, data, clock.nsecsElapsed()};
    // Logged before the address is looked up, so frames for other consoles appear too.
    frames.append(frame);
    trimLog(frames, frameLimit);
    emit q->frameReceived(frame);

    auto it = consoles.find(address);
    if (it == consoles.end()) {
        ++framesForOthers;
        return;
    }
    ConsoleRun &run = it.value();
    ++run.counters.frames;
    // Steps that are due take effect on this very request.
    advanceScript();

    const quint8 kind = type & 0x7F;
    if (kind == 5) {
        // An acknowledge with another sequence, or one that comes twice, is ignored. Acknowledges
        // get no answer.
        if (run.outstanding && sequence == run.sentSequence) {
            run.outstanding = false;
            ++run.counters.acks;
            if (run.sent.event) {
                run.acknowledged.append(run.sent.data);
                emit q->eventAcknowledged(address, run.sent.data);
            }
            advanceScript();
        }
        return;
    }
    // Besides acknowledges, just polls (1) and commands (7) are acted on.
    if (kind != 1 && kind != 7)
        return;

    if (kind == 1)
        ++run.counters.polls;
    EmuCommand command;
    if (kind == 7) {
        ++run.counters.commands;
        command.console = address;
        command.sequence = sequence;
        command.counter = at(data, 1);
        // Group 9 has the device address before the code, other groups do not. Bytes 9, c, 5, 0x13
        // give device 5 and word 0x0913.
        command.device = at(data, 0) == 9 ? at(data, 2) : 0;
        command.word = quint16(at(data, 0) << 8 | (at(data, 0) == 9 ? at(data, 3) : at(data, 2)));
        command.data = data;
        run.commands.append(command);
        trimLog(run.commands, frameLimit);
    }

    QByteArray answer;
    if (run.pass > 0)
        --run.pass;
    if (run.silent > 0) {
        // The request is logged and counted, but a command is not carried out.
        --run.silent;
    } else {
        quint8 answerType;
        quint8 answerSequence = sequence;
        QByteArray answerData;
        if (run.reply > 0) {
            // A scripted reply takes the place of normal handling, so a command answered this way
            // has no effect either.
            --run.reply;
            answerType = run.replyType;
            answerData = run.replyData;
        } else if (kind == 7) {
            // Type 8 merely confirms the command; its result waits in the queue for a later poll.
            execute(address, data);
            answerType = 8;
        } else if (run.outstanding) {
            // The same data goes out under the same sequence until it is acknowledged, and nothing
            // newer is sent meanwhile.
            ++run.counters.repeats;
            answerType = 4;
            answerSequence = run.sentSequence;
            answerData = run.sent.data;
        } else if (!run.results.isEmpty() || !run.events.isEmpty()) {
            run.sent = !run.results.isEmpty() ? run.results.takeFirst() : run.events.takeFirst();
            run.outstanding = true;
            // Sequences run from 1 to 255 and skip 0: after 255 the sum wraps to 0 and becomes 1.
            run.dataSequence = quint8(run.dataSequence + 1);
            if (run.dataSequence == 0)
                run.dataSequence = 1;
            run.sentSequence = run.dataSequence;
            answerType = 4;
            answerSequence = run.sentSequence;
            answerData = run.sent.data;
        } else {
            answerType = 2;
        }
        if (run.busy > 0) {
            --run.busy;
            // The busy bit is added to whatever answer was chosen; the rest of the answer stays as
            // it is.
            answerType |= 0x80;
        }
        bool corrupt = false;
        if (run.corrupt > 0) {
            --run.corrupt;
            corrupt = true;
        }
        if (run.badHead > 0) {
            --run.badHead;
            // Just noted here; the bytes leave this method undamaged.
            ++headDamage;
        }
        if ((answerType & 0x7F) == 4)
            ++run.counters.dataFrames;
        ++run.counters.answers;
        answer = run.garbage + buildFrame(address, answerSequence, answerType, answerData, corrupt);
        run.garbage.clear();
    }
    // Emitted after the command was carried out, so a slot sees the changed devices, and before
    // the answer is delivered.
    if (kind == 7)
        emit q->commandReceived(command);
    // If this request used up a modifier, the following steps run now rather than at the next
    // request.
    advanceScript();
    if (answer.isEmpty())
        return;
    if (run.lagMs > 0)
        QTimer::singleShot(run.lagMs, q, [sink, answer] { sink(answer); });
    else
        sink(answer);
}

// Carries out one command of a console and queues its result (if it has one).
void ConsoleSite::Private::execute(quint8 address, const QByteArray &data)
{
    // handleFrame has already found this address, so the lookup adds no new console.
    ConsoleRun &run = consoles[address];
    EmuConsole &console = run.config;
    const quint8 group = at(data, 0);
    const quint8 counter = at(data, 1);
    QByteArray result;

    // Group 7 is for the console itself. Results start with 8, then the command's counter, which
    // ties a result to its command, then the code.
    if (group == 7) {
        const quint8 code = at(data, 2);
        const QDateTime now = QDateTime::currentDateTime().addSecs(console.clockOffset);
        switch (code) {
        case 0x03:
            result = bytes(
                {8, counter, 3, console.typeByte, console.version & 0xFF, console.version >> 8});
            break;
        case 0x04: {
            // The machine's clock is not touched: the difference in seconds is kept and added to
            // each later time. An invalid date leaves the offset as it was but is still confirmed.
            const QDateTime set(QDate(2000 + at(data, 8), at(data, 7), at(data, 6)),
                                QTime(at(data, 3), at(data, 4), at(data, 5)));
            if (set.isValid())
                console.clockOffset = QDateTime::currentDateTime().secsTo(set);
            result = bytes({8, counter, 4});
            break;
        }
        case 0x05:
            result = bytes({8, counter, 5}) + clockBytes(now);
            break;
        case 0x06: {
            // One bit per address below 128: device 10 sets bit 2 of byte 1.
            QByteArray map(16, '\0');
            for (quint8 a : console.devices.keys()) {
                if (a < 128)
                    map[a / 8] = char(quint8(map[a / 8]) | (1 << (a % 8)));
            }
            result = bytes({8, counter, 6}) + map;
            break;
        }
        case 0x07: {
            const quint8 a = at(data, 3);
            const auto dev = console.devices.constFind(a);
            // An unknown device is reported with type and version 0 instead of no result.
            if (dev == console.devices.cend())
                result = bytes({8, counter, 7, a, 0, 0, 0});
            else
                result =
                    bytes({8, counter, 7, a, dev->type, dev->version & 0xFF, dev->version >> 8});
            break;
        }
        default:
            break;
        }
    } else if (group == 9) {
        // Group 9 is passed on to a device: address in byte 2, code in byte 3, arguments from byte
        // 4.
        const quint8 a = at(data, 2);
        const quint8 code = at(data, 3);
        auto devIt = console.devices.find(a);
        if (devIt == console.devices.end() || !devIt->answers) {
            // A missing or mute device yields this short result, which does not repeat the code.
            result = bytes({12, counter, a});
        } else {
            EmuDevice &dev = devIt.value();
            const QByteArray head = bytes({10, counter, a});
            const quint8 u = at(data, 4);
            switch (code) {
            case 0x0D:
                result = head + deviceInfoAnswer(dev);
                break;
            case 0x13: {
                const quint8 action = at(data, 5);
                // Action 2 arms and 0 disarms. There is no direct result: the change shows in the
                // event and in the next read of the zone.
                if (!dev.zones.contains(u) || (action != 0 && action != 2))
                    break;
                const quint8 state = action == 2 ? eventArmed : eventDisarmed;
                dev.zones[u] = QByteArray(1, char(state));
                if (console.commandEvents) {
                    EmuEvent e;
                    e.length = 12;
                    e.device = a;
                    e.code = state;
                    e.unit = u;
                    // Partitions list elements as device in the high byte and zone in the low one:
                    // device 3, zone 5 is 0x0305. The first partition holding the element is named
                    // in the event.
                    const quint16 element = quint16(a << 8 | u);
                    for (auto p = console.partitions.cbegin(); p != console.partitions.cend();
                         ++p) {
                        if (p->contains(element)) {
                            e.other1 = p.key();
                            break;
                        }
                    }
                    run.events.append({makeEventRecord(e, QDateTime::currentDateTime().addSecs(
                                                              console.clockOffset)),
                                       true});
                }
                break;
            }
            case 0x15:
                if (dev.relays.contains(u))
                    dev.relays[u] = at(data, 5);
                break;
            case 0x19:
                // Unit 0 reads the state of the device itself.
                result = head + bytes({0x1A, u}) + (u ? dev.zones.value(u) : dev.state);
                break;
            case 0x1B:
                result = head + bytes({0x1C, u, dev.analog.value(u)});
                break;
            case 0x23:
                // The reader number is in byte 5 and the value in byte 4, the reverse of the relay
                // write above.
                if (dev.readers.contains(at(data, 5)))
                    dev.readers[at(data, 5)] = at(data, 4);
                break;
            case 0x39:
                result = head + bytes({0x3A, at(data, 5), dev.exits.value(u)});
                break;
            case 0x47:
                result = head + bytes({0x48, u, dev.readers.value(u)});
                break;
            case 0x57:
                result = head + batchAnswer(console, dev, data);
                break;
            default:
                if (dev.type == controllerType) {
                    // Passes the command from its code byte on. An empty answer means that no
                    // result is queued.
                    const QByteArray answer =
                        controllerKeyAnswer(dev, data.mid(3), &run.refuseWrite);
                    if (!answer.isEmpty())
                        result = head + answer;
                }
                break;
            }
            // A data frame can carry no more than 255 bytes.
            if (!result.isEmpty() && result.size() > 255)
                result.truncate(255);
        }
    }
    if (result.isEmpty())
        return;
    // The command has already had its effect; only its result is lost. Commands without a result
    // do not use up the counter.
    if (run.noResult > 0) {
        --run.noResult;
        return;
    }
    run.results.append({result, false});
}

// Answer to a batched read 0x0957: [code 0x58][kind] then [unit][status][L][values] per unit.
QByteArray ConsoleSite::Private::batchAnswer(const EmuConsole &console, const EmuDevice &dev,
                                             const QByteArray &data)
{
    // The request holds the kind in byte 4, the number of units in byte 6 and the units from byte
    // 7.
    const quint8 kind = at(data, 4);
    const int n = at(data, 6);
    QList<quint8> units;
    for (int i = 0; i < n; ++i)
        units.append(at(data, 7 + i));
    // Consoles below version 200 take relay reads as ranges (from, to).
    if (kind == 12 && console.version <= 199) {
        QList<quint8> expanded;
        // Units 1, 4, 7, 7 become 1, 2, 3, 4, 7. An odd last unit is dropped, and the int loop
        // variable lets a range end at 255.
        for (int i = 0; i + 1 < units.size(); i += 2) {
            for (int u = units[i]; u <= units[i + 1]; ++u)
                expanded.append(quint8(u));
        }
        units = expanded;
    }
    QByteArray out = bytes({0x58, kind});
    for (quint8 u : std::as_const(units)) {
        QByteArray value;
        bool known = true;
        switch (kind) {
        case 2:
            known = dev.zones.contains(u);
            value = dev.zones.value(u);
            break;
        case 4:
            known = dev.analog.contains(u);
            value = QByteArray(1, char(dev.analog.value(u)));
            break;
        case 6:
            known = dev.exits.contains(u);
            value = QByteArray(1, char(dev.exits.value(u)));
            break;
        case 7:
            known = dev.counters.contains(u);
            // Counters take six bytes and intervals four, low byte first.
            appendLe(value, dev.counters.value(u), 6);
            break;
        case 8:
            known = dev.intervals.contains(u);
            appendLe(value, dev.intervals.value(u), 4);
            break;
        case 10:
            known = dev.dust.contains(u);
            value = QByteArray(1, char(dev.dust.value(u)));
            break;
        case 12:
            known = dev.relays.contains(u);
            value = QByteArray(1, char(dev.relays.value(u)));
            break;
        default:
            known = false;
            break;
        }
        if (!known)
            value.clear();
        // Status 1 means known and 2 unknown: a missing unit 3 gives 3, 2, 0. An unknown kind
        // marks its units this way too.
        const QByteArray record = bytes({u, known ? 1 : 2, int(value.size())}) + value;
        // With the three bytes that execute puts in front, the result stays within 253 bytes, so
        // its 255-byte cut never splits a record. Units that do not fit are left out.
        if (out.size() + record.size() > 250)
            break;
        out += record;
    }
    return out;
}

EmuCounters ConsoleSite::counters(quint8 console) const
{
    ConsoleRun *run = d->run(console);
    return run ? run->counters : EmuCounters{};
}

QList<EmuCommand> ConsoleSite::commands(quint8 console) const
{
    // Here 0 means the commands of all consoles, not those of the first. They come grouped by
    // console address, not by time.
    if (console != 0) {
        ConsoleRun *run = d->run(console);
        return run ? run->commands : QList<EmuCommand>{};
    }
    QList<EmuCommand> all;
    for (const ConsoleRun &run : std::as_const(d->consoles))
        all += run.commands;
    return all;
}

QList<QByteArray> ConsoleSite::acknowledged(quint8 console) const
{
    ConsoleRun *run = d->run(console);
    return run ? run->acknowledged : QList<QByteArray>{};
}

int ConsoleSite::pendingData(quint8 console) const
{
    ConsoleRun *run = d->run(console);
    if (!run)
        return 0;
    // The frame awaiting its acknowledge has left the queues, so it is added; 0 means that
    // everything queued was acknowledged.
    return int(run->results.size() + run->events.size()) + (run->outstanding ? 1 : 0);
}

QList<EmuFrame> ConsoleSite::frames() const
{
    return d->frames;
}

int ConsoleSite::framesForOthers() const
{
    return d->framesForOthers;
}

int ConsoleSite::badFrames() const
{
    return d->badFrames;
}

void ConsoleSite::setFrameLogLimit(int limit)
{
    // Also bounds the command log. A new limit takes effect when the next entry is logged.
    d->frameLimit = qMax(1, limit);
}

void ConsoleSite::clearLog()
{
    // Empties the logs but keeps the counters, the bad-frame totals and the data still queued.
    d->frames.clear();
    for (ConsoleRun &run : d->consoles) {
        run.commands.clear();
        run.acknowledged.clear();
    }
}
