/*
 * Plays a line of devices: bytes are cut into frames by length and CRC, each good frame is logged
 * and signalled, and the addressed device's answer goes to the sink. The script sits between
 * request and answer: its current step loads a counter or a deadline, and handling frames uses the
 * counter up. Faults are applied on top, by number of answer or record write. The script is
 * advanced both before and after a frame is answered, so a step takes hold and ends on exact
 * frames.
 */
#include "tests/support/emulator/controllerline.h"

#include "tests/support/emulator/controllercommands.h"

#include "server/polling/orionproframe.h"

#include <QTimer>

namespace {

constexpr quint8 controllerType = 16;

quint8 at(const QByteArray &data, qsizetype i)
{
    return i < data.size() ? quint8(data[i]) : 0;
}

// [address][L][body][CRC]: L counts the bytes before the CRC.
QByteArray deviceFrame(quint8 address, const QByteArray &body, bool corrupt)
{
    // A four-byte body gives L = 6 and a frame of seven bytes, the CRC being the one L leaves out.
    // Flipping bits with a non-zero mask guarantees that a corrupt CRC differs from the right one.
    QByteArray frame;
    frame.append(char(address));
    frame.append(char(quint8(body.size() + 2)));
    frame += body;
    quint8 crc = crc8(frame);
    if (corrupt)
        crc ^= 0x5A;
    frame.append(char(crc));
    return frame;
}

} // namespace

// Line state, script position and the counters that steps load. A counter above 0 is what keeps
// its step current.
struct ControllerLine::Private
{
    ControllerLine *q = nullptr;
    QMap<quint8, EmuDevice> devices;
    QList<EmuStep> steps;
    qsizetype position = 0;
    // True once the current step has loaded its counter or deadline; without it every call of
    // advanceScript() would load them afresh and the step would never end.
    bool stepArmed = false;
    qint64 waitUntilNs = 0;
    QByteArray input;
    QElapsedTimer clock;
    QList<EmuFrame> frames;
    int badFrames = 0;
    int answers = 0;
    // Head damages already owed for answers built, as against badHead, which counts those the
    // script still has to hand out.
    int headDamage = 0;
    // Modifiers set by script steps.
    int pass = 0;
    int silent = 0;
    int corrupt = 0;
    int reply = 0;
    quint8 replyType = 0;
    QByteArray replyData;
    int refuseWrite = 0;
    int foreign = 0;
    quint8 foreignAddress = 0;
    int badHead = 0;
    int lagMs = 0;
    QByteArray garbage;
    Faults faults;
    // Counts answers since setFaults(), lost ones included; the every-n-th faults are taken from
    // it.
    int answerNumber = 0;
    int recordWrites = 0;
    int lost = 0;
    int corrupted = 0;

    void advanceScript();
    void handleFrame(const QByteArray &frame, const Sink &sink);
    QByteArray answerBody(EmuDevice &device, const QByteArray &command);
};

ControllerLine::ControllerLine(QObject *parent) : EmulatorSite(parent), d(new Private)
{
    d->q = this;
    d->clock.start();
}

ControllerLine::~ControllerLine()
{
    delete d;
}

void ControllerLine::addDevice(const EmuDevice &device)
{
    // A device already at this address is replaced.
    d->devices.insert(device.address, device);
}

void ControllerLine::removeDevice(quint8 address)
{
    d->devices.remove(address);
}

EmuDevice *ControllerLine::device(quint8 address)
{
    auto it = d->devices.find(address);
    // Points at the stored entry, so it must not be used after that device is removed.
    return it == d->devices.end() ? nullptr : &it.value();
}

void ControllerLine::setScript(const QList<EmuStep> &steps)
{
    d->steps = steps;
    d->position = 0;
    d->stepArmed = false;
    d->advanceScript();
}

void ControllerLine::addStep(const EmuStep &step)
{
    d->steps.append(step);
    d->advanceScript();
}

bool ControllerLine::scriptDone() const
{
    return d->position >= d->steps.size();
}

void ControllerLine::Private::advanceScript()
{
    // Runs through steps that finish at once and stops at the first that does not. Lag 50 followed
    // by Silent 2 sets the lag, loads silent with 2 and stays there until two frames have used it
    // up.
    while (position < steps.size()) {
        const EmuStep &step = steps[position];
        bool done = true;
        int *counter = nullptr;
        switch (step.kind) {
        case EmuStep::Wait:
            if (!stepArmed) {
                stepArmed = true;
                // The deadline is checked again when a frame for an answering device arrives, not
                // only when the timer fires. The timer has q as its context, so it cannot call
                // into a destroyed line.
                waitUntilNs = clock.nsecsElapsed() + qint64(step.ms) * 1000000;
                if (step.ms > 0)
                    QTimer::singleShot(step.ms, q, [this] { advanceScript(); });
            }
            done = clock.nsecsElapsed() >= waitUntilNs;
            break;
        case EmuStep::Lag:
            // Stays in force for later steps until another Lag step; 0 turns it off.
            lagMs = qMax(0, step.ms);
            break;
        case EmuStep::Garbage:
            garbage += step.data;
            break;
        case EmuStep::Pass:
            counter = &pass;
            break;
        case EmuStep::Silent:
            counter = &silent;
            break;
        case EmuStep::Corrupt:
            counter = &corrupt;
            break;
        case EmuStep::Reply:
            counter = &reply;
            replyType = step.type;
            replyData = step.data;
            break;
        case EmuStep::RefuseWrite:
            counter = &refuseWrite;
            break;
        case EmuStep::Foreign:
            counter = &foreign;
            foreignAddress = step.type;
            break;
        case EmuStep::BadHead:
            counter = &badHead;
            break;
        default: // console steps: nothing on a bare line
            break;
        }
        if (counter) {
            if (!stepArmed) {
                // A count of 0 or less makes the step finish at once.
                stepArmed = true;
                *counter = qMax(0, step.count);
            }
            done = *counter <= 0;
        }
        if (!done)
            return;
        stepArmed = false;
        ++position;
    }
}

QByteArray ControllerLine::receive(const QByteArray &bytes)
{
    QByteArray out;
    receive(bytes, [&out](const QByteArray &answer) { out += answer; });
    return out;
}

void ControllerLine::receive(const QByteArray &chunk, const Sink &sink)
{
    d->input += chunk;
    while (d->input.size() >= 3) {
        const int length = quint8(d->input[1]);
        // The shortest frame has address, L, one more byte and the CRC, so L is at least 3. Only
        // one byte is dropped, as a real frame may start at the next; each dropped byte counts as
        // a bad frame.
        if (length < 3) {
            ++d->badFrames;
            d->input.remove(0, 1);
            continue;
        }
        // L leaves out the CRC, so L = 6 needs seven bytes in the buffer.
        if (d->input.size() <= length)
            return; // wait for the rest
        const QByteArray frame = d->input.left(length + 1);
        // Running this CRC over a frame with its own CRC at the end gives 0 when the frame is
        // intact.
        if (crc8(frame) != 0) {
            // Bytes that start no frame: look for one a byte further on.
            ++d->badFrames;
            d->input.remove(0, 1);
            continue;
        }
        // The frame leaves the buffer before it is handled, so a slot or sink that calls receive()
        // again does not meet it twice.
        d->input.remove(0, length + 1);
        d->handleFrame(frame, sink);
    }
}

void ControllerLine::Private::handleFrame(const QByteArray &frame, const Sink &sink)
{
    const quint8 address = at(frame, 0);
    // Skips address, L and the third byte and leaves off the CRC: with L = 6 the command is the
    // three bytes at 3 to 5.
    const QByteArray command = frame.mid(3, at(frame, 1) - 3);
    EmuFrame record{address, 0, at(frame, 3), frame, clock.nsecsElapsed()};
    frames.append(record);
    // Logged and signalled before the lookup, so frames for absent devices are recorded too, and a
    // slot that changes the devices affects this very frame.
    emit q->frameReceived(record);

    auto it = devices.find(address);
    if (it == devices.end() || !it->answers)
        return;
    // With a limit of 3 the third write is still carried out and answered; the next frame is the
    // first to get nothing. The script does not move on such frames.
    if (faults.silentAfterWrites >= 0 && recordWrites >= faults.silentAfterWrites)
        return;
    // Lets a Wait whose time has passed give way, so that the step after it already applies to
    // this frame.
    advanceScript();

    QByteArray body;
    // Pass, Silent and Reply count requests. Under Silent and Reply the command never reaches the
    // device, so its state stays as it was.
    if (pass > 0) {
        --pass;
        body = answerBody(it.value(), command);
    } else if (silent > 0) {
        --silent;
    } else if (reply > 0) {
        --reply;
        body = QByteArray(1, char(replyType)) + replyData;
    } else {
        body = answerBody(it.value(), command);
    }
    QByteArray answer;
    bool faultLost = false;
    bool faultBroken = false;
    if (!body.isEmpty()) {
        ++answerNumber;
        // With loseEvery 3 and corruptEvery 2, answers 2 and 4 are broken, 3 is lost, and 6 counts
        // as lost only.
        faultLost = faults.loseEvery > 0 && answerNumber % faults.loseEvery == 0;
        faultBroken =
            !faultLost && faults.corruptEvery > 0 && answerNumber % faults.corruptEvery == 0;
        lost += faultLost ? 1 : 0;
        corrupted += faultBroken ? 1 : 0;
    }
    // Corrupt, BadHead, Foreign and garbage are used up only by an answer that goes out; a silent
    // device or a lost answer leaves them for the next one.
    if (!body.isEmpty() && !faultLost) {
        bool broken = faultBroken;
        if (corrupt > 0) {
            --corrupt;
            broken = true;
        }
        if (badHead > 0) {
            --badHead;
            ++headDamage;
        }
        answer = garbage;
        garbage.clear();
        if (foreign > 0) {
            --foreign;
            // Address 0 in the step selects the next address up. The foreign frame carries the
            // same body with a good CRC even when the real answer is broken, so only its address
            // tells it apart.
            const quint8 other = foreignAddress ? foreignAddress : quint8(address + 1);
            answer += deviceFrame(other, body, false);
        }
        answer += deviceFrame(address, body, broken);
        ++answers;
    }
    // Ends a step whose last count was just used, so scriptDone() is right as soon as the frame is
    // handled and a following Wait starts from here.
    advanceScript();
    if (answer.isEmpty())
        return;
    if (lagMs > 0)
        QTimer::singleShot(lagMs, q, [sink, answer] { sink(answer); });
    else
        sink(answer);
}

QByteArray ControllerLine::Private::answerBody(EmuDevice &device, const QByteArray &command)
{
    const quint8 code = at(command, 0);
    if (code == 0x0D)
        return deviceInfoAnswer(device);
    if (device.type != controllerType)
        return {};
    // Counted before the write is judged, so refused writes also bring silentAfterWrites nearer.
    if (code == 0x25)
        ++recordWrites;
    // The year byte counts from 2000, so 24 means 2024. The time is kept in the device, and the
    // answer is the bare code.
    if (code == 0x29) {
        // hh mm ss DD MM YY as plain numbers
        device.clockSet = QDateTime(QDate(2000 + at(command, 6), at(command, 5), at(command, 4)),
                                    QTime(at(command, 1), at(command, 2), at(command, 3)));
        return QByteArray(1, char(0x2A));
    }
    // The refusal counter is passed by pointer because the write itself counts it down, which is
    // what ends a RefuseWrite step.
    return controllerKeyAnswer(device, command, &refuseWrite);
}

void ControllerLine::setFaults(const Faults &faults)
{
    // Clearing the counts also brings a line silenced by its write limit back to life, unless the
    // new limit is 0.
    d->faults = faults;
    d->answerNumber = 0;
    d->recordWrites = 0;
    d->lost = 0;
    d->corrupted = 0;
}

int ControllerLine::recordWrites() const
{
    return d->recordWrites;
}

int ControllerLine::lostAnswers() const
{
    return d->lost;
}

int ControllerLine::corruptAnswers() const
{
    return d->corrupted;
}

bool ControllerLine::takeHeadDamage()
{
    // Each call takes one damage, so the transport has to ask once for each datagram it sends.
    if (d->headDamage <= 0)
        return false;
    --d->headDamage;
    return true;
}

QList<QByteArray> ControllerLine::requests() const
{
    QList<QByteArray> out;
    out.reserve(d->frames.size());
    for (const EmuFrame &frame : std::as_const(d->frames))
        out.append(frame.data);
    return out;
}

QList<EmuFrame> ControllerLine::frames() const
{
    return d->frames;
}

int ControllerLine::badFrames() const
{
    return d->badFrames;
}

int ControllerLine::answers() const
{
    return d->answers;
}

void ControllerLine::clearLog()
{
    // Empties the frame log alone; the bad frame, answer and fault counts run on.
    d->frames.clear();
}
