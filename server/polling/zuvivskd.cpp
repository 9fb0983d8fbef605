/*
 * Runs one key job at a time for one client: a device search, a read of a controller's keys or a
 * write of keys to it. A request from either link goes through handleRequest, which settles who
 * the requester is, and dispatch, which drops the old job and lists the new steps in `kinds`.
 * Answers enter at result, are matched to a pending request by counter and go to the console or
 * controller handler, which reports progress, the outcome or an error. A timer ends a silent job.
 * jobMutex guards this state and is locked again in nested calls, so it has to be recursive.
 */
#include "server/polling/zuvivskd.h"

#include "server/model/checkedstream.h"
#include "server/polling/devkeyrecord.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QThread>
#include <QTimerEvent>

namespace {

// Byte i of an answer; bytes beyond its end count as 0.
quint8 at(const QList<quint8> &d, qsizetype i)
{
    // Lets the handlers read fields of a short answer without a size check before each one;
    // QList::at() beyond the end would assert or read outside the list.
    return i < d.size() ? d.at(i) : 0;
}

} // namespace

ZuvivSKD::ZuvivSKD() : QObject(nullptr)
{
    // Both links emit the same signals, and a descriptor alone does not tell which link it belongs
    // to. Separate slots add that fact as the `local` flag.
    connect(&localLink, &ServerLink::delConnection, this, &ZuvivSKD::delLocalConnection);
    connect(&localLink, &ServerLink::readyRead, this, &ZuvivSKD::readyReadLocal);
    connect(&tcpLink, &ServerLink::delConnection, this, &ZuvivSKD::delTcpConnection);
    connect(&tcpLink, &ServerLink::readyRead, this, &ZuvivSKD::readyReadTcp);
}

ZuvivSKD::~ZuvivSKD() = default;

QString ZuvivSKD::textTimeout()
{
    return QStringLiteral("Превышено время ожидания ответа от прибора.");
}

QString ZuvivSKD::textNoAnswer(quint8 address, quint8 code)
{
    return QStringLiteral("Прибор %1 не отвечает (%2).").arg(address).arg(code);
}

QString ZuvivSKD::textNotS2000_2(quint8 address)
{
    return QStringLiteral("Прибор %1 не является прибором С2000-2.").arg(address);
}

QString ZuvivSKD::textCountMismatch(quint8 address)
{
    return QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее считанное "
                          "количество ключей для этого прибора. Требуется повторное считывание "
                          "ключей из прибора.")
        .arg(address);
}

QString ZuvivSKD::textTooManyKeys(quint8 address, quint16 capacity, quint16 count)
{
    // arg() fills the lowest-numbered marker still left, so the order of the calls has to stay
    // address, capacity, count.
    return QStringLiteral("Прибор %1 поддерживает %2 ключей, а пытаемся записать %3.")
        .arg(address)
        .arg(capacity)
        .arg(count);
}

QString ZuvivSKD::textKeyNotWritten()
{
    return QStringLiteral("Один из ключей не записан.");
}

QString ZuvivSKD::textKeyMissing()
{
    return QStringLiteral("Один из ключей пропущен.");
}

void ZuvivSKD::readyReadLocal(qintptr socketDescriptor, QByteArray data)
{
    handleRequest(true, socketDescriptor, data);
}

void ZuvivSKD::readyReadTcp(qintptr socketDescriptor, QByteArray data)
{
    handleRequest(false, socketDescriptor, data);
}

void ZuvivSKD::delLocalConnection(qintptr socketDescriptor)
{
    QMutexLocker lock(&jobMutex);
    // Only the loss of the requester itself frees the place for another client. The job is not
    // reset here: its later messages are dropped by sendToRequester while there is no requester.
    if (requesterIsLocal && requester == socketDescriptor)
        requester = 0;
}

void ZuvivSKD::delTcpConnection(qintptr socketDescriptor)
{
    QMutexLocker lock(&jobMutex);
    if (!requesterIsLocal && requester == socketDescriptor)
        requester = 0;
}

void ZuvivSKD::handleRequest(bool local, qintptr descriptor, const QByteArray &data)
{
    QDataStream in(data);
    qint8 code = 0;
    in >> code;

    QMutexLocker lock(&jobMutex);
    // The link is compared as well as the descriptor, because a local and a TCP connection may
    // carry equal descriptor values. Zero stands for no requester.
    const bool fromRequester =
        requester != 0 && requester == descriptor && requesterIsLocal == local;
    if (fromRequester && code != MsgAuth) {
        dispatch(code, data);
        return;
    }
    if (fromRequester) {
        // The role is given up before the new check, so a TCP requester that now sends a wrong
        // password loses it. A local one gets it back further down.
        requester = 0; // authorising again
    } else if (requester != 0) {
        sendAuthResult(local, descriptor, false, AuthBusy);
        return;
    }
    if (!local) {
        if (code != MsgAuth) {
            sendAuthResult(local, descriptor, false, AuthNeeded);
            return;
        }
        QByteArray given;
        checkedstream::read(in, given); // a missing or damaged password reads as empty
        // An empty password is refused even when the configured one is empty too, so a TCP client
        // cannot authorise until a password is set.
        if (!given.isEmpty() && given == password) {
            requesterIsLocal = false;
            requester = descriptor;
            sendAuthResult(local, descriptor, true, AuthAccepted);
        } else {
            sendAuthResult(local, descriptor, false, AuthWrongPassword);
        }
        return;
    }
    // A local connection needs no password: its first request makes it the requester.
    requesterIsLocal = true;
    requester = descriptor;
    sendAuthResult(local, descriptor, true, AuthAccepted);
    // The first local request is carried out as well as answered, whereas a TCP client has to send
    // its request after the authorisation.
    dispatch(code, data);
}

// Called with jobMutex held. Each job starts with resetJob and then adds its steps; the other
// order would wipe the steps just listed.
void ZuvivSKD::dispatch(qint8 code, const QByteArray &data)
{
    QDataStream in(data);
    qint8 skip = 0;
    in >> skip;
    switch (code) {
    case MsgStop:
        resetJob();
        break;
    case MsgFindDev:
        resetJob();
        kinds.append(2);
        startTimeout();
        break;
    case MsgReadKeys: {
        qint8 address = 0;
        in >> address;
        resetJob();
        // The address travels as a signed byte: 200 arrives as -56 and the cast turns it back into
        // 200.
        jobAddress = quint8(address);
        // resetJob leaves the collected records alone, so they are emptied here; leftovers of an
        // earlier read would otherwise be mixed into this one.
        readCodes.clear();
        readLevels.clear();
        readTypes.clear();
        readFrom.clear();
        readTo.clear();
        kinds << 4 << 5 << 11;
        startTimeout();
        break;
    }
    case MsgWriteKeys: {
        qint8 address = 0;
        in >> address;
        QByteArray blockBytes;
        // The block comes from another program: a length or list count larger than the
        // bytes left drops the request before anything is allocated for it.
        if (!checkedstream::readShortAsEmpty(in, blockBytes))
            return;
        KeyWriteBlock block;
        QDataStream blockStream(blockBytes);
        if (block.read(blockStream) == KeyWriteBlock::Read::Refused)
            return;
        // The old job is dropped only after the block has been accepted, so a refused request
        // leaves a running job untouched.
        resetJob();
        jobAddress = quint8(address);
        knownKeyCount = quint16(block.oldCount);
        newKeyCount = quint16(block.newCount);
        positions = block.positions;
        codes = block.codes;
        types = block.types;
        levels = block.levels;
        validFrom = block.validFrom;
        validTo = block.validTo;
        kinds << 4 << 5 << 12;
        startTimeout();
        break;
    }
    default:
        break;
    }
}

void ZuvivSKD::startTimeout()
{
    if (timeoutTimer != 0)
        killTimer(timeoutTimer);
    timeoutTimer = startTimer(answerTimeoutMs, Qt::CoarseTimer);
}

void ZuvivSKD::stopTimeout()
{
    if (timeoutTimer == 0)
        return;
    // The member is zeroed before the kill, so a timer event that still arrives is recognised as
    // stale in timerEvent. A QObject timer has to be killed in the object's own thread, so from
    // another thread the kill is queued with a copy of the id.
    const int id = timeoutTimer;
    timeoutTimer = 0;
    if (QThread::currentThread() == thread())
        killTimer(id);
    else
        QMetaObject::invokeMethod(
            this, [this, id] { killTimer(id); }, Qt::QueuedConnection);
}

// Clears the steps, the pending requests and what was learned about the device. `total` and `done`
// keep their values until countCheck or the device search sets them again. deviceKeyCount has to
// start at 0, because its two halves may be OR-ed in separately.
void ZuvivSKD::resetJob()
{
    QMutexLocker lock(&jobMutex);
    stopTimeout();
    pendingKinds.clear();
    pendingValues.clear();
    kinds.clear();
    pendingCounter = -1;
    deviceType = 0;
    deviceVersion = 0;
    keyCapacity = 0;
    deviceKeyCount = 0;
    readBurst = 0;
    writeBurst = 0;
    nextIndex = 0;
}

void ZuvivSKD::timerEvent(QTimerEvent *event)
{
    QMutexLocker lock(&jobMutex);
    if (event->timerId() != timeoutTimer || timeoutTimer == 0) {
        // A timer whose job ended from the poller's thread before its kill arrived.
        killTimer(event->timerId());
        return;
    }
    // sendError also resets the job and so kills this timer, which would otherwise keep firing at
    // each interval.
    sendError(textTimeout());
}

qint8 ZuvivSKD::percent() const
{
    // Avoids a division by zero and reports a job without items as complete. Otherwise the
    // division rounds down: 3 of 7 gives 42.
    if (total == 0)
        return 100;
    return qint8(quint8(int(done) * 100 / int(total)));
}

void ZuvivSKD::sendAuthResult(bool local, qintptr descriptor, bool authorised, qint8 reason)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgAuthResult) << authorised << reason;
    // `emit` expands to nothing, so this is a plain call on the link chosen in the parentheses.
    // The descriptor is passed in because a refused client is not the requester.
    emit(local ? localLink : tcpLink).sendData(descriptor, payload);
}

void ZuvivSKD::sendToRequester(const QByteArray &payload)
{
    QMutexLocker lock(&jobMutex);
    if (requester == 0)
        return;
    emit(requesterIsLocal ? localLink : tcpLink).sendData(requester, payload);
}

void ZuvivSKD::sendProgress()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgProgress) << percent();
    sendToRequester(payload);
}

void ZuvivSKD::sendStop()
{
    resetJob();
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgStop);
    sendToRequester(payload);
}

void ZuvivSKD::sendError(const QString &text)
{
    QMutexLocker lock(&jobMutex);
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgError) << true << text;
    sendToRequester(payload);
    resetJob();
}

void ZuvivSKD::sendKeys()
{
    QMutexLocker lock(&jobMutex);
    // Every record from 1 to the controller's count must be there: a record that is missing at
    // the end would otherwise go unnoticed and the key tool would take a short list as the
    // controller's keys.
    bool complete = true;
    // Relies on the map being walked in ascending order. With records 1 and 3 the second step
    // expects 2 and stops. Records 1 and 2 of 3 pass the loop and are caught by the size check
    // below.
    quint16 expected = 1;
    for (auto it = readCodes.cbegin(); it != readCodes.cend(); ++it, ++expected) {
        if (it.key() != expected) {
            complete = false;
            break;
        }
    }
    if (complete && readCodes.size() < deviceKeyCount)
        complete = false;
    if (!complete) {
        sendError(textKeyMissing());
        return;
    }

    KeySetBlock block;
    for (auto it = readCodes.cbegin(); it != readCodes.cend(); ++it) {
        const quint16 index = it.key();
        block.codes.append(it.value());
        // All five lists get one entry per record, in the same order, so position i describes the
        // same key in each. A missing attribute becomes 0 or a default value instead of shifting
        // the lists.
        block.types.append(qint8(readTypes.value(index, 0)));
        block.levels.append(qint8(readLevels.value(index, 0)));
        block.validFrom.append(readFrom.value(index));
        block.validTo.append(readTo.value(index));
    }
    // The job is finished; a timer left running would later report a timeout after a successful
    // read.
    stopTimeout();
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgKeys) << qint8(jobAddress) << block.toBytes();
    sendToRequester(payload);
    readCodes.clear();
    readLevels.clear();
    readTypes.clear();
    readFrom.clear();
    readTo.clear();
}

void ZuvivSKD::sendKeysProgrammed()
{
    QMutexLocker lock(&jobMutex);
    stopTimeout();
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(MsgKeysProgrammed) << qint8(jobAddress);
    sendToRequester(payload);
}

void ZuvivSKD::forgetRequest(quint8 counter)
{
    // Once the counter is removed, a repeated answer with it is ignored by result, so it cannot
    // advance `done` a second time.
    pendingKinds.remove(counter);
    pendingValues.remove(counter);
    if (pendingCounter == counter)
        pendingCounter = -1;
}

void ZuvivSKD::result(QList<quint8> data1, QList<quint8> data2)
{
    // The size check also covers the handlers, which read data2.at(2) without testing the length
    // again.
    if (data1.size() < 3 || data2.size() < 3 || (data1.at(2) & 0x0F) != 4)
        return;
    QMutexLocker lock(&jobMutex);
    // An answer that passes the filter restarts the wait, so the timeout measures silence and not
    // the length of the job. A stopped timer stays stopped.
    if (timeoutTimer != 0)
        startTimeout();
    const quint8 counter = data2.at(1);
    const auto found = pendingKinds.constFind(counter);
    if (found == pendingKinds.cend())
        return;
    const qint32 kind = found.value();
    switch (data2.at(0)) {
    case 8:
        handleConsoleAnswer(counter, kind, data2);
        break;
    case 10:
        handleControllerAnswer(counter, kind, data2);
        break;
    case 12:
        sendError(textNoAnswer(jobAddress, data2.at(2)));
        break;
    default:
        break;
    }
}

void ZuvivSKD::handleConsoleAnswer(quint8 counter, qint32 kind, const QList<quint8> &d)
{
    const quint8 code = d.at(2);
    if (code == 4 && kind == 1) {
        forgetRequest(counter);
    } else if (code == 6 && kind == 2) {
        foundAddresses.clear();
        for (int n = 0; n < 16; ++n) {
            // The answer holds one or two 16-byte bitmaps, at bytes 3 to 18 and 19 to 34, which
            // are merged. Bit b of byte n stands for address 8 * n + b, so bit 3 of byte 2 is
            // address 19.
            quint8 bits = at(d, 3 + n);
            if (d.size() > n + 19)
                bits |= d.at(n + 19);
            for (int b = 0; b < 8; ++b) {
                if (bits & (1u << b))
                    foundAddresses.append(quint8(8 * n + b));
            }
        }
        if (!foundAddresses.isEmpty()) {
            total = quint16(foundAddresses.size());
            done = 0;
            // Step 3 goes to the front of the list; its answers report the found devices one by
            // one, and the search stops when `done` reaches `total`.
            kinds.prepend(3);
        } else {
            sendStop();
        }
        forgetRequest(counter);
    } else if (code == 7) {
        // The answer has to name the device that was asked; otherwise the request stays pending.
        if (at(d, 3) != pendingValues.value(counter))
            return;
        if (kind == 4) {
            deviceType = at(d, 4);
            deviceVersion = quint16(at(d, 5) + 256 * at(d, 6));
            forgetRequest(counter);
        } else if (kind == 3) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << qint8(MsgFoundDev) << percent() << qint8(at(d, 3)) << qint8(at(d, 4))
                << qint16(at(d, 5) | at(d, 6) << 8);
            sendToRequester(payload);
            forgetRequest(counter);
            ++done;
            if (done == total)
                sendStop();
        }
    }
}

void ZuvivSKD::countCheck(quint16 limit)
{
    // The step still listed tells a read from a write, so 11 or 12 must remain in `kinds` until
    // the count is known. Before a write the controller's count must equal the one the client
    // knew, and the new count must fit; an error resets the job.
    if (kinds.contains(11)) {
        total = deviceKeyCount;
        done = 0;
    } else if (kinds.contains(12)) {
        total = quint16(positions.size());
        done = 0;
        if (deviceKeyCount != knownKeyCount)
            sendError(textCountMismatch(jobAddress));
        else if (newKeyCount > limit)
            sendError(textTooManyKeys(jobAddress, keyCapacity, newKeyCount));
    }
}

void ZuvivSKD::handleControllerAnswer(quint8 counter, qint32 kind, const QList<quint8> &d)
{
    if (d.at(2) != jobAddress || d.size() <= 3)
        return;
    const quint8 code = d.at(3);
    switch (code) {
    case 0x06:
        if (kind == 5 || kind == 7) {
            // The count may arrive as two single bytes, in either order: 1 for 0x2F and 0x2C for
            // 0x2E give 300. Since half a count would mislead countCheck, the check waits for the
            // kind 7 answer.
            if (at(d, 4) == 0x2F)
                deviceKeyCount |= quint16(at(d, 5) << 8);
            else if (at(d, 4) == 0x2E)
                deviceKeyCount |= at(d, 5);
            if (kind == 7) {
                keyCapacity = defaultKeyCapacity;
                countCheck(defaultKeyCapacity);
            }
            forgetRequest(counter);
        } else if (kind == 8 || kind == 10) {
            forgetRequest(counter);
        }
        break;
    case 0x3E:
        if (kind == 5) {
            if (at(d, 4) == 0x28) {
                // Here the count and the capacity come together, low byte first: 0x2C, 0x01 is
                // 300. A capacity of 0 is replaced by the default, or any write of keys would be
                // refused as too large.
                deviceKeyCount = quint16(at(d, 5) | at(d, 6) << 8);
                keyCapacity = quint16(at(d, 7) | at(d, 8) << 8);
                if (keyCapacity == 0)
                    keyCapacity = defaultKeyCapacity;
                countCheck(keyCapacity);
            }
            forgetRequest(counter);
        } else if (kind == 8) {
            forgetRequest(counter);
        }
        break;
    case 0x1E:
        if (kind == 11) {
            DevKeyRecord record;
            if (at(d, 4) == 0x0C && d.size() >= 21) {
                QByteArray bytes;
                bytes.reserve(DevKeyRecord::size);
                for (int i = 5; i < 21; ++i)
                    bytes.append(char(d.at(i)));
                DevKeyRecord::decode(bytes, 0, &record);
                // The record's number comes from the request, so it has to be read before
                // forgetRequest drops it.
                const quint16 index = pendingValues.value(counter);
                readCodes.insert(index, record.code);
                readTypes.insert(index, record.type);
                readLevels.insert(index, record.level);
                readFrom.insert(index, record.validFrom);
                readTo.insert(index, record.validTo);
            }
            // An answer without a usable record is counted too, so the read still reaches its end;
            // sendKeys then finds the gap and reports a missing key.
            ++done;
            sendProgress();
            if (done == total)
                sendKeys();
            forgetRequest(counter);
        }
        break;
    case 0x18:
        if (kind == 13) {
            if (at(d, 4) != 0 || at(d, 5) != 0)
                return;
            forgetRequest(counter);
            sendKeysProgrammed();
        }
        break;
    case 0x26:
        // A 1 confirms the write; any other value ends the whole job with an error. Reaching
        // `total` does not finish a write: success is reported on the answer to step 13.
        if (at(d, 4) == 1) {
            ++done;
            sendProgress();
            forgetRequest(counter);
        } else {
            sendError(textKeyNotWritten());
        }
        break;
    default:
        break;
    }
}
