/*
 * Plays the modem end of a serial line: bytes read from the pty master are gathered into a command
 * line or, after a send command, into a PDU, and the answer found for it goes back through one
 * output path that can cut it into pieces. Everything runs in the object's event loop, through a
 * socket notifier and single-shot timers. A timer captures the generation it was started in and
 * gives up once unplug has moved on. unplug resets the state of the line, while the script, the
 * stored messages and the records carry over to the next plug.
 */
#include "gsmmodememulator.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Last resort of the lookup in answer, matched on the exact command text; what is missing here
// gets ERROR.
const QHash<QByteArray, QByteArray> &standardReplies()
{
    static const QHash<QByteArray, QByteArray> table = {
        {"AT", GsmModemEmulator::ok()},
        {"ATE0", GsmModemEmulator::ok()},
        {"ATV1", GsmModemEmulator::ok()},
        {"AT+CMEE=2", GsmModemEmulator::ok()},
        {"ATI", "\r\nManufacturer: Telemodem Works\r\nModel: TM-900\r\nRevision: 1.02\r\n"
                "IMEI: 351234567890123\r\n\r\nOK\r\n"},
        {"AT+CSQ", GsmModemEmulator::withOk("+CSQ: 15,99")},
        {"AT+CREG?", GsmModemEmulator::withOk("+CREG: 0,1")},
        {"AT+COPS=3,1", GsmModemEmulator::ok()},
        {"AT+COPS?", GsmModemEmulator::withOk("+COPS: 0,1,\"TestNet\"")},
        {"AT+CMGF=0", GsmModemEmulator::ok()},
    };
    return table;
}

// Replies are short; the pty takes them whole unless the channel stopped reading long ago.
void writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // The master is non-blocking, so a full pty ends here too: the rest of the data is dropped
        // instead of stalling the event loop.
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

GsmModemEmulator::GsmModemEmulator(QObject *parent) : QObject(parent) {}

GsmModemEmulator::~GsmModemEmulator()
{
    unplug();
}

bool GsmModemEmulator::plug(const QString &linkPath)
{
    // A second plug replaces the pair, so the old descriptors, link and timers must go first.
    unplug();
    int master = -1;
    int slaveSide = -1;
    char name[256] = {};
    if (::openpty(&master, &slaveSide, name, nullptr, nullptr) != 0)
        return false;
    // Raw, so the line discipline neither echoes nor edits what either side writes. The
    // slave stays open here, so the master sees no hang-up while the channel reopens.
    termios tio = {};
    ::tcgetattr(slaveSide, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    ::tcsetattr(slaveSide, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    masterFd = master;
    slaveFd = slaveSide;
    slave = QString::fromLocal8Bit(name);
    notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &GsmModemEmulator::readMaster);
    link = linkPath;
    if (!link.isEmpty()) {
        // QFile::link does not overwrite, so a link left by an earlier run would make it fail.
        QFile::remove(link);
        if (!QFile::link(slave, link))
            return false;
    }
    return true;
}

void GsmModemEmulator::unplug()
{
    ++generation;
    // Before the close: the system may give the descriptor's number to another file, which the
    // notifier would then watch.
    delete notifier;
    notifier = nullptr;
    if (masterFd >= 0)
        ::close(masterFd);
    if (slaveFd >= 0)
        ::close(slaveFd);
    masterFd = -1;
    slaveFd = -1;
    if (!link.isEmpty())
        QFile::remove(link);
    link.clear();
    slave.clear();
    line.clear();
    pdu.clear();
    promptMode = false;
    outgoing.clear();
    pieceTimerRunning = false;
    // Replies dropped by the new generation return before they count down, so the count is reset
    // here.
    pendingReplies = 0;
}

void GsmModemEmulator::clearRecords()
{
    bytes.clear();
    lines.clear();
    submitted.clear();
    overlapCount = 0;
}

void GsmModemEmulator::setSplit(int bytesPerPiece, int pause)
{
    pieceBytes = bytesPerPiece;
    pauseMs = pause;
}

void GsmModemEmulator::setReply(const QByteArray &command, const QByteArray &reply)
{
    replies.insert(command, reply);
}

void GsmModemEmulator::pushReply(const QByteArray &command, const QByteArray &reply)
{
    onceReplies[command].append(reply);
}

void GsmModemEmulator::send(const QByteArray &data)
{
    // Passes by the silence and the reply delay, but a split still applies.
    writeNow(data);
}

void GsmModemEmulator::readMaster()
{
    char buffer[4096];
    // Reads until the non-blocking master has nothing left; on a blocking one the last read would
    // hang the test.
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        // A slot on commandReceived may unplug in the middle of the buffer; the remaining bytes
        // are then dropped.
        for (ssize_t i = 0; i < n && masterFd >= 0; ++i)
            takeByte(buffer[i]);
        if (masterFd < 0)
            return;
    }
}

void GsmModemEmulator::takeByte(char c)
{
    bytes.append(c);
    if (promptMode) {
        if (c == '\x1a') {
            promptMode = false;
            submitted.append(pdu);
            lines.append("PDU:" + pdu);
            pdu.clear();
            emit commandReceived(lines.last());
            if (silent)
                return;
            // A reference number is used up only when no result was pushed: with an error pushed
            // for the first PDU, the second one gets +CMGS: 1. Silence returns above and uses up
            // neither.
            reply(submitResults.isEmpty() ? withOk("+CMGS: " + QByteArray::number(nextReference++))
                                          : submitResults.takeFirst());
        } else if (c == '\x1b') {
            // A cancelled PDU is not added to submitted, emits nothing and leaves a pushed result
            // for the next one.
            promptMode = false;
            pdu.clear();
            lines.append("<ESC>");
            if (!silent)
                reply(ok());
        } else {
            pdu.append(c);
        }
        return;
    }
    if (c == '\x1b') {
        line.clear();
    } else if (c == '\r') {
        // LF is skipped and empty lines are ignored, so CR LF ends a command once.
        if (!line.isEmpty())
            answer(line);
        line.clear();
    } else if (c != '\n') {
        line.append(c);
    }
}

void GsmModemEmulator::answer(const QByteArray &command)
{
    lines.append(command);
    // Only delayed replies are ever pending, so without a delay nothing is counted. Commands met
    // with silence count too.
    if (pendingReplies > 0 && command != "AT")
        ++overlapCount;
    emit commandReceived(command);
    if (silent)
        return;
    QByteArray out;
    auto once = onceReplies.find(command);
    // A used-up queue stays in the hash as an empty list, hence the second test. Scripted replies
    // come before the built-in commands: one set for an AT+CMGS= line also keeps promptMode off,
    // so what follows is read as command lines.
    if (once != onceReplies.end() && !once->isEmpty()) {
        out = once->takeFirst();
    } else if (replies.contains(command)) {
        out = replies.value(command);
    } else if (command == "AT+CMGL=4") {
        out = messageList();
    } else if (command.startsWith("AT+CMGD=")) {
        // The prefix is 8 characters long: in AT+CMGD=12,0 the comma is at 10, so two characters
        // from 8 on give 12. An index that is not stored is answered with OK as well.
        const QByteArray index = command.mid(8, command.indexOf(',') - 8);
        for (qsizetype i = 0; i < stored.size(); ++i) {
            if (stored[i].index == index) {
                stored.removeAt(i);
                break;
            }
        }
        out = ok();
    } else if (command.startsWith("AT+CMGS=")) {
        promptMode = true;
        out = "\r\n> ";
    } else if (command.startsWith("AT+CUSD=")) {
        out = ok();
        if (!ussdAnswer.isEmpty()) {
            const quint64 at = generation;
            const QByteArray unsolicited = "\r\n" + ussdAnswer + "\r\n";
            // Timed from the request: with a delay of 200 the OK is due at 200 and this line at
            // 230. It is not a pending reply, so a command arriving in between is no overlap.
            QTimer::singleShot(replyDelayMs + 30, this, [this, at, unsolicited] {
                if (at == generation)
                    writeNow(unsolicited);
            });
        }
    } else {
        out = standardReplies().value(command, QByteArrayLiteral("\r\nERROR\r\n"));
    }
    if (!out.isEmpty())
        reply(out);
}

void GsmModemEmulator::reply(const QByteArray &data)
{
    if (replyDelayMs <= 0) {
        writeNow(data);
        return;
    }
    ++pendingReplies;
    const quint64 at = generation;
    QTimer::singleShot(replyDelayMs, this, [this, at, data] {
        if (at != generation)
            return;
        --pendingReplies;
        writeNow(data);
    });
}

void GsmModemEmulator::writeNow(const QByteArray &data)
{
    if (masterFd < 0)
        return;
    if (pieceBytes <= 0) {
        writeAll(masterFd, data);
        return;
    }
    // Joins the queue, so a reply made while another is still going out in pieces follows it
    // instead of landing inside it.
    outgoing += data;
    if (!pieceTimerRunning)
        writeNextPiece();
}

void GsmModemEmulator::writeNextPiece()
{
    pieceTimerRunning = false;
    if (masterFd < 0 || outgoing.isEmpty())
        return;
    // A split switched off while pieces wait lets the rest go at once.
    qsizetype size = pieceBytes > 0 ? pieceBytes : outgoing.size();
    // With 2 bytes per piece, OK in its CR LF pairs leaves as CR LF O, then K CR, then the last
    // LF: the first piece grows by one, and the final LF goes alone because it ends the queue.
    while (size < outgoing.size() && outgoing[size - 1] == '\n')
        ++size;
    const QByteArray piece = outgoing.left(size);
    outgoing.remove(0, piece.size());
    writeAll(masterFd, piece);
    if (outgoing.isEmpty())
        return;
    pieceTimerRunning = true;
    const quint64 at = generation;
    QTimer::singleShot(pauseMs, this, [this, at] {
        if (at == generation)
            writeNextPiece();
    });
}

QByteArray GsmModemEmulator::messageList() const
{
    if (stored.isEmpty())
        return ok();
    QByteArray out;
    // The length is in bytes, two hex digits each, so 40 digits are listed as 20. The CR LF that
    // opens an entry also ends the PDU before it; the one after the loop ends the last.
    for (const StoredSms &sms : stored)
        out += "\r\n+CMGL: " + sms.index + ",0,," + QByteArray::number(sms.pduHex.size() / 2) +
               "\r\n" + sms.pduHex;
    return out + "\r\n" + ok();
}
