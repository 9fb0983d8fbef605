/*
 * Talks to the modem one command at a time. Commands wait in commandQueue and encoded messages in
 * pduQueue; sendNextCommand writes one of them, and readyRead gathers the reply until it ends in
 * CR LF or in the ">" prompt. handleAnswer then reads the reply, clears waitAnswer and sends the
 * next command, so each answer drives the next write. The timer is restarted on every answer or
 * prompt, so a tick means silence: it queues a new poll, gives up on a lost answer or reopens a
 * closed line. openPort runs closePort first, so a new session starts with an empty commandQueue
 * and cleared wait flags.
 */
#include "gsmsms.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTimerEvent>

#include <sys/stat.h>

namespace {

// The escape leaves a message prompt an earlier session may have left open; without it the modem
// would take the AT as message text.
const QByteArray probe = QByteArrayLiteral("\x1b\r\nAT\r\n");
const QByteArray identityCommand = QByteArrayLiteral("ATI\r\n");
// Echo goes off first so that answers start with CR LF, which handleKeyLine and readMessageList
// search for. The ATI entry must stay equal to identityCommand byte for byte, because
// sendNextCommand compares the two.
const QList<QByteArray> startupCommands = {
    "ATE0\r\n",     "ATV1\r\n",        "AT+CMEE=2\r\n", "ATI\r\n",       "AT+CSQ\r\n",
    "AT+CREG?\r\n", "AT+COPS=3,1\r\n", "AT+COPS?\r\n",  "AT+CMGF=0\r\n",
};
// Incoming SMS are found by the AT+CMGL=4 in this poll, which lists the messages stored in the
// modem.
const QList<QByteArray> pollCommands = {"AT+CSQ\r\n", "AT+CREG?\r\n", "AT+COPS?\r\n",
                                        "AT+CMGL=4\r\n"};
const QByteArray ctrlZ(1, '\x1a');
const QByteArray escape(1, '\x1b');
const QByteArray lineEnd = QByteArrayLiteral("\r\n");
const QByteArray listTag = QByteArrayLiteral("\r\n+CMGL:");
// A modem that never ends a line must not grow the buffer without bound.
constexpr qsizetype rxLimit = 64 * 1024;

// The text after `key` up to the next CR LF, white space simplified; empty when not found.
QByteArray takeField(const QByteArray &answer, const QByteArray &key)
{
    const qsizetype at = answer.indexOf(key);
    if (at < 0)
        return {};
    // With key "Model:" the answer "\r\nModel: X1\r\n" gives "X1"; a last line without CR LF is
    // taken to the end of the buffer.
    const qsizetype from = at + key.size();
    const qsizetype end = answer.indexOf(lineEnd, from);
    return answer.mid(from, end < 0 ? -1 : end - from).simplified();
}

// "/dev/ttyUSB0" and "ttyUSB0" name one port.
QString shortPortName(const QString &name)
{
    return name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name;
}

} // namespace

GsmSMS::GsmSMS(QObject *parent, PortOrder portOrder)
    : QObject(parent), serialPort(this), order(portOrder)
{
    connect(&serialPort, &QSerialPort::readyRead, this, &GsmSMS::readyRead);
    connect(&serialPort, &QSerialPort::errorOccurred, this, &GsmSMS::errorOccurred);
}

GsmSMS::~GsmSMS()
{
    if (enabled)
        closePort();
}

void GsmSMS::changePort(const QString &portName)
{
    // While disabled only the name is stored, and start opens the line later.
    if (!enabled) {
        serialPort.setPortName(portName);
        return;
    }
    // Naming the current port again, in either spelling, must not interrupt a working line.
    if (shortPortName(portName) == shortPortName(serialPort.portName()))
        return;
    enabled = false;
    closePort();
    serialPort.setPortName(portName);
    enabled = true;
    openPort();
}

void GsmSMS::start()
{
    if (enabled)
        return;
    enabled = true;
    // A failed open keeps enabled set and leaves the tick to retry. With no port name yet nothing
    // is opened and no tick runs, until changePort supplies one.
    openPort();
}

void GsmSMS::stop()
{
    if (!enabled)
        return;
    enabled = false;
    closePort();
}

void GsmSMS::sendMsg(const QByteArray &phone, const QString &msg)
{
    if (msg.isEmpty())
        return;
    const QByteArray pdu = smspdu::buildSubmitPdu(phone, msg);
    if (pdu.isEmpty()) {
        // Spaces or signs would be written as broken semi-octets: refuse the message alone.
        qCritical("[GsmSMS] Неверный номер телефона \"%s\": SMS не отправлено.", phone.constData());
        // Queued, so the caller gets the failure after sendMsg has returned, as it does for
        // results that come from the modem.
        QMetaObject::invokeMethod(
            this, [this, phone] { emit signalSMSsent(phone, false); }, Qt::QueuedConnection);
        return;
    }
    // A message refused here gets no signalSMSsent; the overflow is told through signalError.
    if (queueFull(pduQueue.size()))
        return;
    // Both lists grow and shrink together, so the first phone belongs to the first PDU.
    phoneQueue.append(phone);
    pduQueue.append(pdu);
    sendNextCommand();
}

bool GsmSMS::queueFull(qsizetype waiting)
{
    // The caller passes the size of the queue it is about to fill: with 999 waiting one more is
    // accepted, with 1000 it is refused.
    if (waiting < maxWaitingMessages)
        return false;
    if (overflow.drop()) {
        const QString text =
            QStringLiteral("Очередь модема переполнена (%1 сообщений): новые SMS и USSD не "
                           "отправляются")
                .arg(maxWaitingMessages);
        qCritical("[GsmSMS] %s", qUtf8Printable(text));
        // Like a modem's error: the next answer without one clears it.
        lastError = text;
        emit signalError(text);
    }
    return true;
}

void GsmSMS::queueTaken()
{
    // SMS and USSD share one overflow episode, so it ends only when both queues are empty. Call
    // this after an entry has been taken, not before.
    if (!overflow.running() || pduQueue.size() + commandQueue.size() > 0)
        return;
    qInfo("[GsmSMS] Очередь модема освободилась; не отправлено сообщений: %lld", overflow.end());
}

void GsmSMS::sendUSSD(const QByteArray &msg)
{
    if (msg.isEmpty())
        return;
    if (queueFull(commandQueue.size()))
        return;
    // USSD requests share the queue with the polls, so they go out ahead of waiting SMS.
    commandQueue.append(smspdu::ussdCommand(msg));
    sendNextCommand();
}

void GsmSMS::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != pollTimerId || pollTimerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    if (!serialPort.isOpen()) {
        openPort();
        return;
    }
    // A new tick allows a refused AT+CMGS to be tried again.
    holdSubmit = false;
    // The limit keeps a slow modem from piling up polls: at most 3 waiting commands plus these 4
    // make 7.
    if (modemReady && commandQueue.size() < 4)
        commandQueue += pollCommands;
    // No complete answer came for a whole tick, so the pending one is given up; otherwise one lost
    // answer would block the queues for good.
    waitAnswer = false;
    sendNextCommand();
}

void GsmSMS::openPort()
{
    if (serialPort.portName().isEmpty())
        return;
    closePort();
    if (portExists() && openAndConfigure()) {
        if (!lastError.isEmpty()) {
            lastError.clear();
            emit signalError(QString());
        }
        // These wait behind the probe: modemReady is still false, so sendNextCommand writes the
        // probe and the first answer releases the queue.
        commandQueue += startupCommands;
        sendNextCommand();
    }
    // Needed after a failure too, since the tick is what tries the port again.
    startTimerIfNone();
}

bool GsmSMS::openAndConfigure()
{
    static constexpr LineSetting settings[] = {LineSetting::BaudRate, LineSetting::DataBits,
                                               LineSetting::Parity, LineSetting::StopBits,
                                               LineSetting::FlowControl};
    if (order == PortOrder::ConfigureThenOpen) {
        // QSerialPort remembers settings made while it is closed and applies them in open.
        for (LineSetting setting : settings)
            applySetting(serialPort, setting);
        return serialPort.open(QIODevice::ReadWrite);
    }
    if (!serialPort.open(QIODevice::ReadWrite))
        return false;
    // A refused setting leaves the line open and silent until the port reports an error or the
    // tick probes it.
    for (LineSetting setting : settings) {
        if (!applySetting(serialPort, setting))
            return false;
    }
    return true;
}

bool GsmSMS::applySetting(QSerialPort &port, LineSetting setting)
{
    switch (setting) {
    case LineSetting::BaudRate:
        return port.setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
    case LineSetting::DataBits:
        return port.setDataBits(QSerialPort::Data8);
    case LineSetting::Parity:
        return port.setParity(QSerialPort::NoParity);
    case LineSetting::StopBits:
        return port.setStopBits(QSerialPort::OneStop);
    case LineSetting::FlowControl:
        return port.setFlowControl(QSerialPort::NoFlowControl);
    }
    return false;
}

void GsmSMS::closePort()
{
    // The tick ends here, and callers that want a retry start it again; stop does not.
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
    modemReady = false;
    waitIdentity = false;
    waitPrompt = false;
    waitAnswer = false;
    holdSubmit = false;
    // Commands belong to the lost session and are dropped, but pduQueue and phoneQueue stay, so
    // waiting SMS go out after a reopen.
    commandQueue.clear();
    if (serialPort.isOpen()) {
        // Without the flag, an error raised by close would enter errorOccurred and call closePort
        // again from inside itself.
        closing = true;
        serialPort.close();
        closing = false;
    }
    // Signals are sent only for values that change, so repeated attempts to reopen do not repeat
    // them.
    if (level != 0) {
        level = 0;
        emit signalLevel(0);
    }
    // One check covers all three fields, as handleAnswer sets them together and only when none is
    // empty.
    if (!manufacturer.isEmpty()) {
        manufacturer.clear();
        model.clear();
        imei.clear();
        emit signalModel({}, {}, {});
    }
    if (regState != 0 || !operatorName.isEmpty()) {
        regState = 0;
        operatorName.clear();
        emit signalOperator(0, QString());
    }
}

bool GsmSMS::portExists() const
{
    const QString name = serialPort.portName();
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.portName() == name)
            return true;
    }
    // Ports the system does not list (pseudo-terminals, some adapters) are opened as well,
    // as long as the name is a character device.
    const QString location =
        name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    struct stat info = {};
    // stat follows links, so a symbolic link to a device passes as well; a missing path gives
    // false.
    return ::stat(QFile::encodeName(location).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

void GsmSMS::write(const QByteArray &bytes)
{
    if (serialPort.isOpen())
        serialPort.write(bytes);
}

void GsmSMS::sendNextCommand()
{
    if (!serialPort.isOpen())
        return;
    // The probe does not set waitAnswer, so it is repeated on every call until the modem answers.
    if (!modemReady) {
        write(probe);
        return;
    }
    if (waitAnswer)
        return;
    // Commands go before messages: an SMS is started only when no command waits.
    if (!commandQueue.isEmpty()) {
        const QByteArray command = commandQueue.takeFirst();
        queueTaken();
        // The ATI answer is read by its field names rather than by a "+" key, so the flag tells
        // handleAnswer how to read it.
        if (command == identityCommand)
            waitIdentity = true;
        write(command);
        waitAnswer = true;
        return;
    }
    if (!pduQueue.isEmpty() && !holdSubmit) {
        // The PDU stays in the queue until the prompt arrives, so a refusal here does not lose the
        // message.
        write("AT+CMGS=" + QByteArray::number(smspdu::submitLength(pduQueue.first())) + '\r');
        waitPrompt = true;
        waitAnswer = true;
    }
}

void GsmSMS::startTimerIfNone()
{
    if (pollTimerId == 0)
        pollTimerId = startTimer(tickMs, Qt::CoarseTimer);
}

void GsmSMS::readyRead()
{
    if (!serialPort.isOpen())
        return;
    rxBuffer += serialPort.readAll();
    // The prompt usually arrives as "> ", so trailing spaces are removed from a copy; rxBuffer
    // keeps every byte in case more of the line follows.
    QByteArray trimmed = rxBuffer;
    while (trimmed.endsWith(' '))
        trimmed.chop(1);
    if (trimmed.endsWith('>')) {
        if (pollTimerId != 0) {
            killTimer(pollTimerId);
            pollTimerId = 0;
        }
        if (waitPrompt && !pduQueue.isEmpty()) {
            // The phone moves to sentPhones, where it waits for the modem's verdict in sending
            // order.
            if (!phoneQueue.isEmpty())
                sentPhones.append(phoneQueue.takeFirst());
            // Ctrl+Z ends the message text. waitAnswer stays true, so nothing else is written
            // until the modem reports the result or a tick passes.
            write(pduQueue.takeFirst() + ctrlZ);
            queueTaken();
            ++pendingSent;
        } else {
            // A prompt nobody waits for is cancelled, or the modem would swallow the next command
            // as message text.
            write(escape);
        }
        waitPrompt = false;
        rxBuffer.clear();
        startTimerIfNone();
        return;
    }
    // Serial data comes in pieces, so an unfinished line stays in the buffer for the next call.
    if (!trimmed.endsWith(lineEnd)) {
        if (rxBuffer.size() > rxLimit) {
            qCritical("[GsmSMS] Ответ модема длиннее %d байт без конца строки отброшен.",
                      int(rxLimit));
            rxBuffer.clear();
        }
        return;
    }
    handleAnswer();
}

void GsmSMS::handleAnswer()
{
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
    // Any complete line proves that a modem is there, including the answer to the probe.
    modemReady = true;
    waitAnswer = false;

    // Matches both "+CME ERROR:" and "+CMS ERROR:"; "+CME ERROR: SIM failure" gives "SIM failure".
    const QByteArray errorText = takeField(rxBuffer, "ERROR:");
    if (!errorText.isEmpty()) {
        const QString text = QString::fromLatin1(errorText);
        // A fault that returns on every poll is signalled once, until its text changes or an
        // answer without an error clears it.
        if (text != lastError) {
            lastError = text;
            emit signalError(text);
        }
        // A PDU has already been written, so this error is its result, and the oldest phone in
        // sentPhones gets it.
        if (pendingSent != 0 && rxBuffer.contains("+CMS ERROR:")) {
            --pendingSent;
            emit signalSMSsent(sentPhones.isEmpty() ? QByteArray() : sentPhones.takeFirst(), false);
        } else if (waitPrompt) {
            // The modem refused AT+CMGS before giving a prompt. The message is still first in
            // pduQueue and is tried again after the next tick.
            holdSubmit = true;
        }
        waitPrompt = false;
    } else {
        if (!lastError.isEmpty()) {
            lastError.clear();
            emit signalError(QString());
        }
        if (waitIdentity) {
            const QByteArray newManufacturer = takeField(rxBuffer, "Manufacturer:");
            const QByteArray newModel = takeField(rxBuffer, "Model:");
            const QByteArray newImei = takeField(rxBuffer, "IMEI:");
            if (!newManufacturer.isEmpty() && !newModel.isEmpty() && !newImei.isEmpty() &&
                (newManufacturer != manufacturer || newModel != model || newImei != imei)) {
                manufacturer = newManufacturer;
                model = newModel;
                imei = newImei;
                emit signalModel(manufacturer, model, imei);
            }
            waitIdentity = false;
        } else {
            handleKeyLine();
        }
    }

    // Cleared only after the handlers, which read the answer straight from rxBuffer.
    rxBuffer.clear();
    // A slot of a script may have stopped the channel meanwhile.
    if (!serialPort.isOpen())
        return;
    sendNextCommand();
    startTimerIfNone();
}

void GsmSMS::handleKeyLine()
{
    // Only the first "+" line is read. In "\r\n+CSQ: 17,0\r\n\r\nOK\r\n" keyStart is 2, the colon
    // is at 6 and the line ends at 12, giving key "+CSQ:" and value "17,0".
    const qsizetype line = rxBuffer.indexOf("\r\n+");
    if (line < 0)
        return;
    const qsizetype keyStart = line + 2;
    const qsizetype lineEndAt = rxBuffer.indexOf(lineEnd, keyStart);
    const qsizetype colon = rxBuffer.indexOf(':', keyStart);
    // A colon beyond the end of this line belongs to another line, so this one has no key.
    if (colon < 0 || (lineEndAt >= 0 && colon > lineEndAt))
        return;
    const QByteArray key = rxBuffer.mid(keyStart, colon + 1 - keyStart);
    const QByteArray value =
        rxBuffer.mid(colon + 1, lineEndAt < 0 ? -1 : lineEndAt - colon - 1).simplified();
    const QList<QByteArray> fields = value.split(',');

    if (key == "+CSQ:") {
        quint8 newLevel = 0;
        if (!value.isEmpty()) {
            const quint64 rssi = fields.first().toUInt(); // no number reads as 0
            // Scales 0..31 to percent: 0 gives 3, 17 gives 18 * 100 / 32 = 56, 31 gives 100.
            // Values from 32 to 98 are capped at 100, and 99 or more counts as no signal.
            newLevel = rssi >= 99 ? 0 : quint8(std::min<quint64>(100, (rssi + 1) * 100 / 32));
        }
        if (newLevel != level) {
            level = newLevel;
            emit signalLevel(level);
        }
    } else if (key == "+CREG:") {
        // The state is the second field, as in "+CREG: 0,1"; an answer with a single field is
        // passed over.
        if (value.isEmpty() || fields.size() < 2)
            return;
        bool ok = false;
        uint state = fields[1].toUInt(&ok);
        if (!ok)
            return;
        if (state > 5)
            state = 0;
        if (state != regState) {
            regState = quint8(state);
            emit signalOperator(regState, operatorName);
        }
    } else if (key == "+COPS:") {
        if (value.isEmpty())
            return;
        // Format 2 means the operator came as a number, so the name format is set again and the
        // question repeated. If that answer is numeric too, the flag flips back and no further
        // requery is queued for it.
        if (fields.size() > 1 && fields[1] == "2") {
            if (!copsRequeried) {
                commandQueue.append("AT+COPS=3,1\r\n");
                commandQueue.append("AT+COPS?\r\n");
            }
            copsRequeried = !copsRequeried;
        } else {
            copsRequeried = false;
        }
        // An answer without a third field, such as "+COPS: 0", gives an empty name, which is
        // signalled as the loss of the operator.
        const QString name =
            fields.size() > 2 ? QString::fromLatin1(fields[2]).remove(QLatin1Char('"')) : QString();
        if (name != operatorName) {
            operatorName = name;
            emit signalOperator(regState, operatorName);
        }
    } else if (key == "+CMGS:") {
        // A confirmation with no message outstanding is ignored; it would also wrap the unsigned
        // counter below zero.
        if (pendingSent == 0)
            return;
        --pendingSent;
        emit signalSMSsent(sentPhones.isEmpty() ? QByteArray() : sentPhones.takeFirst(), true);
    } else if (key == "+CMGL:") {
        readMessageList();
    } else if (key == "+CUSD:") {
        if (fields.size() < 3)
            return;
        if (const auto text = smspdu::decodeUssd(fields[1], fields[2]))
            emit signalUSSDreceived(*text);
    }
}

void GsmSMS::readMessageList()
{
    // Copied: a slot of a script may send something while the list is walked.
    const QByteArray list = rxBuffer;
    qsizetype start = list.indexOf(listTag);
    while (start >= 0) {
        const qsizetype next = list.indexOf(listTag, start + 1);
        // An entry ends where the next begins, and the last one at the blank line before OK. An
        // entry with no end is neither read nor deleted, so a later poll can list it again.
        const qsizetype end = next >= 0 ? next : list.indexOf("\r\n\r\nOK", start + 1);
        if (end < 0)
            break;
        const QByteArray entry = list.mid(start, end - start);
        // The search starts at 10 to pass the CR LF that opens the entry; the tag itself is 8
        // bytes long, which is why the header is cut from 8.
        const qsizetype headerEnd = entry.indexOf(lineEnd, 10);
        if (headerEnd >= 0) {
            const QList<QByteArray> header = entry.mid(8, headerEnd - 8).simplified().split(',');
            bool ok = false;
            const uint index = header.first().toUInt(&ok);
            const bool deleted = ok && index <= 65535;
            // Put at the front so that the deletion goes out before the next AT+CMGL, which would
            // list and signal the same SMS again. It is queued before decoding, so an unreadable
            // message is removed too.
            if (deleted)
                commandQueue.prepend("AT+CMGD=" + QByteArray::number(index) + ",0\r\n");
            takeListedPdu(entry.mid(headerEnd + 2), header.first(), deleted);
        }
        start = next;
    }
}

void GsmSMS::takeListedPdu(const QByteArray &pduHex, const QByteArray &index, bool deleted)
{
    // The status decides first: text that could not be decoded is logged and never reaches
    // signalSMSreceived.
    const smspdu::DeliverPdu pdu = smspdu::decodeDeliverPdu(smspdu::fromHexText(pduHex));
    const char *fate = deleted ? "удалено" : "не удалено";
    switch (pdu.status) {
    case smspdu::DeliverPdu::Unreadable:
        qCritical("[GsmSMS] SMS %s в памяти модема не разобрано, %s.", index.constData(), fate);
        return;
    case smspdu::DeliverPdu::UnknownCoding:
        qCritical("[GsmSMS] SMS %s от %s в кодировке 0x%02x не может быть прочитано, %s.",
                  index.constData(), pdu.sender.constData(), unsigned(pdu.codingScheme), fate);
        return;
    case smspdu::DeliverPdu::Decoded:
        break;
    }
    if (!pdu.concat.found) {
        emit signalSMSreceived(pdu.sender, pdu.timeStamp, pdu.text);
        return;
    }
    std::optional<quint16> dropped;
    // Parts may come in different polls, so partsByRef outlives the call and is not cleared by
    // closePort. Nothing is signalled until the text is whole; the sender and time are then those
    // of the part that completed it.
    const std::optional<QString> whole =
        smspdu::gatherPart(partsByRef, pdu.concat, pdu.text, &dropped);
    if (dropped)
        qCritical("[GsmSMS] Части составного SMS (ссылка %u) не дождались последней и отброшены.",
                  unsigned(*dropped));
    if (whole)
        emit signalSMSreceived(pdu.sender, pdu.timeStamp, *whole);
}

void GsmSMS::errorOccurred(QSerialPort::SerialPortError error)
{
    // A resource error is how a modem pulled out shows (the line reads end of file, writes
    // fail): it closes the line like any other, or the channel would write into it forever.
    if (closing || error == QSerialPort::NoError)
        return;
    // Read before closePort, because closing the device resets its error string.
    const QString text = serialPort.errorString();
    if (text != lastError) {
        lastError = text;
        emit signalError(text);
    }
    // When open itself fails the port is not open here, and openPort starts the tick. For a line
    // lost in use closePort has stopped the tick, so it is started again and the next one reopens
    // the port.
    if (serialPort.isOpen()) {
        closePort();
        startTimerIfNone();
    }
}
