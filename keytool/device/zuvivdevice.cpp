/*
 * Runs one search, read or write job in its own thread, over a COM port or UDP. A start method
 * fills the job's state while the thread is stopped; run() opens the port, and exchangeLoop() then
 * alternates a request from nextRequest() with its answer, which handleAnswer() uses to move the
 * state on. Address, version, key count and step are shared by both halves, so the next request
 * follows from what the last answer left. A job ends by clearing `running`, whether it finished,
 * failed or was stopped, and run() then emits signalStop.
 */
#include "keytool/device/zuvivdevice.h"

#include "server/polling/devkeyrecord.h"
#include "server/polling/ethernethead.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/polling/oriondevframe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QUdpSocket>

namespace {

constexpr quint8 controllerType = 16;
// Controllers of this version hand over the key count as two one-byte parameters; for other
// versions it is asked in one request.
constexpr quint16 twoByteCountVersion = 102;

// Answer codes.
constexpr quint8 codeInfo = 0x00;
constexpr quint8 codeInfoAlt = 0x0E;
constexpr quint8 codeParameter = 0x06;
constexpr quint8 codeRecord = 0x1E;
constexpr quint8 codeCount = 0x3E;
constexpr quint8 codeFinished = 0x18;
constexpr quint8 codeRecordWritten = 0x26;
constexpr quint8 codeClockSet = 0x2A;

constexpr quint8 countParameter = 0x28;
constexpr quint8 countLowParameter = 0x2E;
constexpr quint8 countHighParameter = 0x2F;
constexpr int recordAnswerLength = 20;
// Sent in place of a record number to add a record after the last one.
constexpr quint16 appendNumber = 0xFFFF;

// The cause first: the external database keeps only the start of an error text.
const QString writeBrokenText =
    QStringLiteral("%4 (запись ключей в прибор №%1 не завершена, записано записей %2 из %3)");

// The cast keeps bytes above 0x7F from turning negative where char is signed. The index must lie
// inside the data.
quint8 byteAt(const QByteArray &data, qsizetype i)
{
    return quint8(data.at(i));
}

// 3 of 8 gives 37; a total of 0 gives 100 instead of a division by zero.
signed char percent(int done, int total)
{
    if (total <= 0)
        return 100;
    return static_cast<signed char>(qBound(0, done * 100 / total, 100));
}

} // namespace

ZuvivDevice::ZuvivDevice(QObject *parent) : QThread(parent) {}

// A QThread must not be destroyed while its thread runs, so the job is told to stop and then
// waited for.
ZuvivDevice::~ZuvivDevice()
{
    running = false;
    {
        QMutexLocker lock(&wakeMutex);
        interrupted = true;
    }
    wakeUp.wakeAll();
    wait();
}

// The thread has finished, or has only to return from run() after signalStop.
bool ZuvivDevice::prepareStart()
{
    // `finishing` is set just before signalStop, so a start made in response to that signal waits
    // here for the short rest of run() instead of being refused.
    if (finishing)
        wait();
    return !isRunning();
}

bool ZuvivDevice::setTiming(const Timing &timing)
{
    if (!prepareStart())
        return false;
    timings = timing;
    return true;
}

// The number is raised before each datagram, so the first one carries value + 1.
bool ZuvivDevice::setSequence(quint16 value)
{
    if (!prepareStart())
        return false;
    sequence = value;
    return true;
}

void ZuvivDevice::setSerialPort(const QString &portRS)
{
    if (!prepareStart())
        return;
    serial = true;
    portName = portRS;
}

void ZuvivDevice::setEthernet(const QHostAddress &converter, ushort converterPort)
{
    if (!prepareStart())
        return;
    serial = false;
    host = converter;
    port = converterPort;
}

// Returns at once. A pause is cut short, but an exchange under way goes on to its answer or
// time-out before the flag is seen.
void ZuvivDevice::stop()
{
    running = false;
    {
        QMutexLocker lock(&wakeMutex);
        interrupted = true;
    }
    wakeUp.wakeAll();
}

bool ZuvivDevice::startSearch()
{
    if (!prepareStart())
        return false;
    mode = Search;
    // A mark for the first pass: nextRequest() asks 127 and then goes on from 1 to 126.
    address = 127;
    beginJob();
    return true;
}

bool ZuvivDevice::startRead(const QByteArray &addresses)
{
    if (addresses.isEmpty() || !prepareStart())
        return false;
    addressQueue = addresses;
    address = quint8(addressQueue.at(0));
    addressQueue.remove(0, 1);
    version = 0;
    versionKnown = false;
    keyCount = 0;
    mode = ReadKeys;
    beginJob();
    return true;
}

bool ZuvivDevice::startWrite(const QByteArray &addresses, const QList<QByteArray> &blocks)
{
    if (addresses.isEmpty() || addresses.size() != blocks.size() || !prepareStart())
        return false;
    // The write job takes one block per controller as it goes; a block that does not read
    // whole would leave it with lists of different lengths.
    for (const QByteArray &bytes : blocks) {
        KeyWriteBlock block;
        if (!KeyWriteBlock::fromBytes(bytes, &block) || !block.isConsistent())
            return false;
    }
    addressQueue = addresses;
    blockQueue = blocks;
    // The address leaves its queue here, but its block stays queued until takeBlock(). blockQueue
    // is therefore one longer than addressQueue while the controller's key count is still to be
    // checked, and handleWriteAnswer() relies on that difference.
    address = quint8(addressQueue.at(0));
    addressQueue.remove(0, 1);
    version = 0;
    versionKnown = false;
    writeStep = 0;
    mode = WriteKeys;
    // Done before the thread starts, because a port that does not open is already reported with
    // these totals.
    startWriteController();
    beginJob();
    return true;
}

// The current controller's block is the first one queued.
void ZuvivDevice::startWriteController()
{
    KeyWriteBlock block;
    if (!blockQueue.isEmpty())
        KeyWriteBlock::fromBytes(blockQueue.first(), &block); // checked at the job start
    recordsTotal = int(block.positions.size());
    recordsDone = 0;
    appendByNumber = false;
}

// start() comes last: the worker reads this state as soon as it runs.
void ZuvivDevice::beginJob()
{
    lastSerialError = 0;
    lastUdpError = noError;
    finishing = false;
    {
        QMutexLocker lock(&wakeMutex);
        interrupted = false;
    }
    running = true;
    start();
}

void ZuvivDevice::run()
{
    while (running) {
        bool opened = false;
        if (serial) {
            // The port object is created and deleted inside run(), because Qt ties it to the
            // thread that creates it.
            serialPort = new QSerialPort(portName);
            serialPort->setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
            serialPort->setDataBits(QSerialPort::Data8);
            serialPort->setParity(QSerialPort::NoParity);
            serialPort->setStopBits(QSerialPort::OneStop);
            serialPort->setFlowControl(QSerialPort::NoFlowControl);
            opened = serialPort->open(QIODevice::ReadWrite);
            if (!opened)
                checkSerialPort(6);
        } else {
            udpSocket = new QUdpSocket();
            udpSocket->setProxy(QNetworkProxy::NoProxy);
            udpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Default mode, no address reuse: a program already on this port (the server
            // polling through the same converter) keeps it, and this job is refused instead
            // of taking that program's datagrams.
            opened = udpSocket->bind(QHostAddress::Any, port);
            if (!opened)
                reportUdpError();
        }
        if (opened) {
            portFailed = false;
            exchangeLoop();
        }
        delete serialPort;
        serialPort = nullptr;
        delete udpSocket;
        udpSocket = nullptr;
        pause(timings.cyclePause);
    }
    finishing = true;
    emit signalStop();
}

// The lock covers both the test and the wait, so a stop() between them is not missed. The loop
// goes back to sleep after a wake-up without cause.
void ZuvivDevice::pause(int ms)
{
    if (ms <= 0)
        return;
    QMutexLocker lock(&wakeMutex);
    const QDeadlineTimer deadline(ms);
    while (!interrupted && !deadline.hasExpired())
        wakeUp.wait(&wakeMutex, deadline);
}

// Clears the flag but does not leave the caller, which has to return by itself.
void ZuvivDevice::fail(const QString &text)
{
    reportError(text);
    running = false;
}

void ZuvivDevice::reportError(const QString &text)
{
    if (mode != WriteKeys) {
        emit signalError(text);
        return;
    }
    // Each arg() fills the lowest marker left, so the text goes in last and a percent mark inside
    // it is not taken for a marker.
    emit signalError(writeBrokenText.arg(address).arg(recordsDone).arg(recordsTotal).arg(text));
}

void ZuvivDevice::exchangeLoop()
{
    bool answered = true;
    lastFailIndex = 0xFFFF;
    failCount = 0;
    sentAddress = 0;
    for (;;) {
        if (portFailed)
            break;
        QByteArray request;
        // `answered` starts as true, so the first pass counts no failure. A search skips this: a
        // silent address is simply passed over.
        if (mode != Search && !answered) {
            if (mode == ReadKeys) {
                // Failures are counted per record index, and moving on to another index starts the
                // count anew. With `retries` at 3, the fourth silence at one index ends the job.
                if (keyIndex == lastFailIndex) {
                    if (failCount >= retries)
                        fail(QStringLiteral("Прибор не отвечает."));
                    else
                        ++failCount;
                } else {
                    lastFailIndex = keyIndex;
                    failCount = 1;
                }
            } else if (mode == WriteKeys) {
                // A lost or damaged answer is asked again, as the read job does: the job
                // cannot tell a lost request from a lost answer, and every write request may
                // be repeated.
                if (failCount >= retries) {
                    fail(QStringLiteral("Ошибка при обмене данными с прибором №%1")
                             .arg(sentAddress));
                } else {
                    ++failCount;
                    request = repeatWriteRequest();
                }
            }
            // After a failure nothing more goes to the line: in a write job the next request
            // could be the count after a record that was not written.
            if (!running)
                break;
        }
        if (request.isEmpty()) {
            // A read job repeats itself here: an unanswered question left the state as it was, so
            // the same request is built again. A write job's steps move on while requests are
            // built, which is why it resends through repeatWriteRequest().
            request = nextRequest();
            if (request.isEmpty())
                break;
            if (mode == WriteKeys)
                failCount = 0;
        }
        answered = serial ? exchangeSerial(request) : exchangeUdp(request);
        if (portFailed)
            break;
        QCoreApplication::processEvents();
        // Tested after the exchange, so the last address of a search is still asked although
        // nextRequest() has already cleared the flag.
        if (!running)
            break;
    }
}

bool ZuvivDevice::exchangeSerial(const QByteArray &request)
{
    // A late answer to the request before (one waited for in vain) must not pass for the
    // answer to this one.
    serialPort->clear(QSerialPort::Input);
    if (serialPort->write(request) == -1) {
        if (checkSerialPort(7))
            return false;
    }
    if (!serialPort->waitForBytesWritten(timings.serialWritten)) {
        if (checkSerialPort(8))
            return false;
    }
    // In a search `address` already names the next one to ask, so the answer is matched against
    // the address in the frame sent.
    sentAddress = quint8(request.at(0));
    receiveBuffer.clear();
    const int timeout = mode == Search ? timings.searchTimeoutSerial : timings.jobTimeout;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout) {
        if (serialPort->bytesAvailable() <= 0) {
            const int wait = int(qMin<qint64>(timings.readStep, timeout - timer.elapsed()));
            // At least 1 ms: the limit may pass between two readings of the timer, and a negative
            // time would make Qt wait without a limit.
            if (!serialPort->waitForReadyRead(qMax(wait, 1))) {
                if (checkSerialPort(11))
                    return false;
                continue;
            }
        }
        if (checkSerialPort(9))
            return false;
        // An answer can arrive in pieces; they are gathered until a whole one can be taken out.
        receiveBuffer += serialPort->readAll();
        if (checkSerialPort(10))
            return false;
        QByteArray answer;
        if (extractOrionAnswer(receiveBuffer, sentAddress, &answer)) {
            handleAnswer(answer);
            pause(timings.answerPause);
            return true;
        }
    }
    return false;
}

bool ZuvivDevice::exchangeUdp(const QByteArray &request)
{
    // As on the serial line: a late answer to the request before is no answer to this one.
    while (udpSocket->hasPendingDatagrams())
        udpSocket->receiveDatagram();
    ++sequence;
    if (udpSocket->writeDatagram(EthernetHead::wrap(sequence, request), host, port) == -1) {
        reportUdpError();
        return false;
    }
    sentAddress = quint8(request.at(0));
    udpSocket->waitForBytesWritten(timings.datagramWritten);
    receiveBuffer.clear();
    const int timeout = mode == Search ? timings.searchTimeoutUdp : timings.jobTimeout;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (!udpSocket->hasPendingDatagrams()) {
            const qint64 left = timeout - timer.elapsed();
            if (left <= 0)
                return false;
            udpSocket->waitForReadyRead(int(qMin<qint64>(timings.readStep, left)));
        }
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        const QByteArray frame =
            EthernetHead::deviceAnswer(datagram.data(), datagram.senderAddress(), host);
        // An empty frame means that the datagram gave no device answer; the wait goes on within
        // the time left.
        if (!frame.isEmpty()) {
            receiveBuffer += frame;
            QByteArray answer;
            if (extractOrionAnswer(receiveBuffer, sentAddress, &answer)) {
                handleAnswer(answer);
                return true;
            }
        }
        // Datagrams that keep coming must not hold the exchange past its time-out.
        if (timer.elapsed() >= timeout)
            return false;
    }
}

// Returns true when the port has failed, which also ends the job. A time-out counts as no error,
// since silence is left to the exchange loop. An error is not reported again while it stays the
// same, and `step` in the text tells which call met it.
bool ZuvivDevice::checkSerialPort(int step)
{
    const QSerialPort::SerialPortError error = serialPort->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return false;
    if (int(error) != lastSerialError) {
        lastSerialError = int(error);
        reportError(QStringLiteral("Ошибка при работе с COM портом %1: %2 (%3)")
                        .arg(portName, serialPort->errorString())
                        .arg(step));
    }
    running = false;
    portFailed = true;
    return true;
}

void ZuvivDevice::reportUdpError()
{
    const int error = int(udpSocket->error());
    if (error != lastUdpError) {
        lastUdpError = error;
        reportError(QStringLiteral("Ошибка при работе с UDP портом %1: %2.")
                        .arg(port)
                        .arg(udpSocket->errorString()));
    }
    running = false;
    portFailed = true;
}

QByteArray ZuvivDevice::nextRequest()
{
    QByteArray request;
    switch (mode) {
    case Search: {
        // Built before `address` moves. Asking 1 moves it to 2 and shows 2 * 100 / 126 = 1
        // percent; asking 125 already shows 100, and asking 126 ends the search.
        request = makeOrionFrame(address, 0x0D, 0x00, 0x00);
        int n = 0;
        if (address <= 125) {
            ++address;
            n = address * 100 / 126;
        } else if (address == 126) {
            running = false;
            n = 100;
        } else {
            address = 1;
            n = 0;
        }
        emit signalProgtess1(static_cast<signed char>(n));
        break;
    }
    case ReadKeys:
        // The order is device info, key count, records. A key count of 0 also stands for one not
        // read yet, so handleReadAnswer() has to finish an empty controller itself, or its count
        // would be asked again.
        if (!versionKnown) {
            request = makeOrionFrame(address, 0x0D, 0x00, 0x00);
            emit signalProgtess2(0);
            lowDone = false;
        } else if (keyCount == 0) {
            request = countRequest();
        } else {
            // The index goes low byte first: record 300 is sent as 0x2C, 0x01.
            request =
                makeOrionFrame(address, 0x1D, 0x00, quint8(keyIndex & 0xFF), quint8(keyIndex >> 8));
            emit signalProgtess2(percent(keyIndex, keyCount));
        }
        break;
    case WriteKeys:
        request = nextWriteRequest();
        break;
    default:
        break;
    }
    lastRequest = request;
    return request;
}

// For version 102 the high byte is read first; its answer sets `lowDone`, and the next call asks
// for the low byte.
QByteArray ZuvivDevice::countRequest() const
{
    if (version != twoByteCountVersion)
        return makeOrionFrame(address, 0x3F, countParameter, 0x00);
    return makeOrionFrame(address, 0x05, lowDone ? countLowParameter : countHighParameter, 0x00);
}

// A count of 300 goes out in one request, or for version 102 as 0x2C and then, in a second call,
// as 0x01. Step 5 is set when the last part is built.
QByteArray ZuvivDevice::newCountRequest()
{
    if (version == twoByteCountVersion) {
        if (!lowDone) {
            lowDone = true;
            return makeOrionFrame(address, 0x09, countLowParameter, 0x00, quint8(keyCount & 0xFF));
        }
        writeStep = 5;
        return makeOrionFrame(address, 0x09, countHighParameter, 0x00, quint8(keyCount >> 8));
    }
    writeStep = 5;
    return makeOrionFrame(address, 0x3D, countParameter, quint8(keyCount & 0xFF),
                          quint8(keyCount >> 8));
}

// `number` counts from 1 and goes low byte first. The encoded record is kept in sentRecord, so a
// repeat can send the same data under another number.
QByteArray ZuvivDevice::recordRequest(quint16 number) const
{
    const char head[] = {char(0x25), char(0x0C), char(number & 0xFF), char(number >> 8)};
    return makeOrionFrame(address, QByteArray(head, sizeof head) + sentRecord);
}

QByteArray ZuvivDevice::repeatWriteRequest()
{
    // An append again would add a second record if the controller took the first one; by
    // its number it lands where the first one did, taken or not.
    if (awaiting == Awaiting::RecordWritten && sentSlot >= keyIndex) {
        // Stays set until the next controller, so the records that follow go by number too.
        appendByNumber = true;
        lastRequest = recordRequest(quint16(sentSlot + 1));
    }
    return lastRequest;
}

// Builds the next request and moves writeStep on as it does so: 0 sets the clock, 1 reads the
// count, 2 sends the records and then starts the new count, 3 sends its second byte, 5 ends the
// write and 6 goes on to the next controller. Step 1 is left in takeBlock() instead, once the
// reported count has been compared.
QByteArray ZuvivDevice::nextWriteRequest()
{
    // Cleared for each new request and set again below where the answer has to be a confirmation.
    awaiting = Awaiting::Nothing;
    if (!versionKnown) {
        writeCounter = 0;
        emit signalProgtess2(0);
        return makeOrionFrame(address, 0x0D, 0x00, 0x00);
    }
    switch (writeStep) {
    case 0: {
        const QDateTime now = QDateTime::currentDateTime();
        // Local time; the year goes as two digits, so 2031 becomes 31.
        const char command[] = {
            char(0x29),
            char(now.time().hour()),
            char(now.time().minute()),
            char(now.time().second()),
            char(now.date().day()),
            char(now.date().month()),
            char(now.date().year() % 100),
        };
        writeStep = 1;
        lowDone = false;
        return makeOrionFrame(address, QByteArray(command, sizeof command));
    }
    case 1:
        return countRequest();
    case 2: {
        QByteArray request;
        if (!positions.isEmpty()) {
            // One entry leaves each list per record, so the lists must be equally long.
            sentSlot = positions.takeFirst();
            DevKeyRecord record;
            record.code = codes.takeFirst();
            record.type = quint8(types.takeFirst());
            record.level = quint8(levels.takeFirst());
            record.validFrom = validFrom.takeFirst();
            record.validTo = validTo.takeFirst();
            sentRecord = record.encode();
            // With 10 keys in the controller, slot 4 overwrites record 5, while slot 10 is
            // appended.
            const bool byNumber = sentSlot < keyIndex || appendByNumber;
            request = recordRequest(byNumber ? quint16(sentSlot + 1) : appendNumber);
            awaiting = Awaiting::RecordWritten;
        } else {
            // Both count bytes of a version-102 controller are written, low byte first; the
            // flag still carries the count read of step 1.
            writeStep = 3;
            lowDone = false;
            request = newCountRequest();
        }
        emit signalProgtess2(percent(writeCounter, keyCount));
        ++writeCounter;
        return request;
    }
    case 3:
        return newCountRequest();
    case 5:
        writeStep = 6;
        awaiting = Awaiting::Finished;
        return makeOrionFrame(address, 0x17, 0x00, 0x00);
    case 6:
        if (!addressQueue.isEmpty()) {
            address = quint8(addressQueue.at(0));
            addressQueue.remove(0, 1);
            version = 0;
            versionKnown = false;
            writeStep = 0;
            startWriteController();
            // Goes one level deep: with the version unknown again, the call returns the device
            // info request at once.
            return nextWriteRequest();
        }
        // The empty request makes exchangeLoop() leave without another exchange.
        running = false;
        return {};
    default:
        running = false;
        return {};
    }
}

void ZuvivDevice::handleAnswer(const QByteArray &answer)
{
    // Comes before the length test below, because a record's confirmation is complete with four
    // bytes.
    if (mode == WriteKeys) {
        handleWriteAnswer(answer);
        return;
    }
    if (answer.size() < 5)
        return;
    if (mode == Search) {
        // Byte 0 of an answer is the address, 1 the length, 2 the code, and the data starts at 3.
        const quint8 code = byteAt(answer, 2);
        if (code != codeInfo && code != codeInfoAlt)
            return;
        // The version comes low byte first, and its second byte counts when the stated length is
        // above 5: 0x2C, 0x01 gives 300.
        quint16 found = byteAt(answer, 4);
        if (byteAt(answer, 1) > 5 && answer.size() > 5)
            found += quint16(256 * byteAt(answer, 5));
        emit signalFoundDev(byteAt(answer, 0), byteAt(answer, 3), found);
        return;
    }
    if (mode == ReadKeys)
        handleReadAnswer(answer);
}

// Device info in a read or write job: only a С2000-2 is worked on.
bool ZuvivDevice::takeDeviceInfo(const QByteArray &answer)
{
    if (byteAt(answer, 3) != controllerType) {
        fail(QStringLiteral("Адрес %1 не является прибором С2000-2").arg(address));
        return false;
    }
    version = byteAt(answer, 4);
    if (byteAt(answer, 1) > 5 && answer.size() > 5)
        version += quint16(256 * byteAt(answer, 5));
    versionKnown = true;
    return true;
}

void ZuvivDevice::clearKeyLists()
{
    codes.clear();
    types.clear();
    levels.clear();
    validFrom.clear();
    validTo.clear();
}

void ZuvivDevice::handleReadAnswer(const QByteArray &answer)
{
    const quint8 code = byteAt(answer, 2);
    switch (code) {
    case codeInfo:
    case codeInfoAlt:
        takeDeviceInfo(answer);
        return;
    case codeCount:
        if (byteAt(answer, 3) != countParameter || answer.size() < 6) {
            fail(QStringLiteral("Неверный формат ответа (%1)").arg(byteAt(answer, 3)));
            return;
        }
        clearKeyLists();
        // Records are asked by numbers that start at 1.
        keyIndex = 1;
        keyCount = quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8);
        // The answer goes on with the number of keys the controller holds at most; a count
        // beyond it is no key set but a fault, and reading it would take tens of minutes.
        if (answer.size() >= 8) {
            const quint16 capacity = quint16(byteAt(answer, 6) | byteAt(answer, 7) << 8);
            // A capacity of 0 sets no limit.
            if (capacity != 0 && keyCount > capacity) {
                fail(QStringLiteral("Прибор №%1 сообщает о %2 ключах, а вмещает не более %3. "
                                    "Ключи не считаны.")
                         .arg(address)
                         .arg(keyCount)
                         .arg(capacity));
                keyCount = 0;
                return;
            }
        }
        if (keyCount == 0)
            finishReadController();
        return;
    case codeParameter:
        // The high byte comes first and is kept: 1 and then 0x2C give 1 * 256 + 44 = 300.
        if (!lowDone) {
            countHigh = byteAt(answer, 4);
            lowDone = true;
            return;
        }
        clearKeyLists();
        keyIndex = 1;
        keyCount = quint16(countHigh * 256 + byteAt(answer, 4));
        if (keyCount == 0)
            finishReadController();
        return;
    case codeRecord: {
        if (byteAt(answer, 3) != 0x0C) {
            fail(QStringLiteral("Неверный формат данных ключа (%1)")
                     .arg(QChar::fromLatin1(char(byteAt(answer, 3)))));
            return;
        }
        // Both the length the device states and the bytes in hand are tested before decode() reads
        // from byte 4 on.
        if (byteAt(answer, 1) != recordAnswerLength || answer.size() < recordAnswerLength) {
            fail(QStringLiteral("Неверная длина пакета (%1)").arg(byteAt(answer, 1)));
            return;
        }
        DevKeyRecord record;
        DevKeyRecord::decode(answer, 4, &record);
        codes.append(record.code);
        types.append(qint8(record.type));
        levels.append(qint8(record.level));
        validFrom.append(record.validFrom);
        validTo.append(record.validTo);
        // Compared before the step: record 65535 is the last a 16-bit index can name.
        if (keyIndex >= keyCount)
            finishReadController();
        else
            ++keyIndex;
        return;
    }
    default:
        fail(QStringLiteral("Неверный ответ прибора (%1, %2)")
                 .arg(QString::fromLatin1(answer.toHex()),
                      QString::fromLatin1(lastRequest.toHex())));
        return;
    }
}

// Hands over the lists as one block, with empty lists for a controller without keys. The signal
// comes before `address` changes, so the keys go out under their own address; then the state is
// reset for the next controller, or the job ends.
void ZuvivDevice::finishReadController()
{
    KeySetBlock block;
    block.codes = codes;
    block.types = types;
    block.levels = levels;
    block.validFrom = validFrom;
    block.validTo = validTo;
    emit signalKeys(address, block.toBytes());
    if (!addressQueue.isEmpty()) {
        address = quint8(addressQueue.at(0));
        addressQueue.remove(0, 1);
        version = 0;
        versionKnown = false;
        keyCount = 0;
        return;
    }
    running = false;
}

// The count the controller reported, in step 1 with the controller's block still queued.
void ZuvivDevice::takeBlock(quint16 reported)
{
    KeyWriteBlock block;
    KeyWriteBlock::fromBytes(blockQueue.takeFirst(), &block); // checked at the job start
    keyIndex = quint16(block.oldCount);
    keyCount = quint16(block.newCount);
    positions = block.positions;
    codes = block.codes;
    types = block.types;
    levels = block.levels;
    validFrom = block.validFrom;
    validTo = block.validTo;
    if (reported != keyIndex) {
        fail(QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее считанное "
                            "количество ключей для этого прибора. Требуется повторное "
                            "считывание ключей из прибора.")
                 .arg(address));
        return;
    }
    writeStep = 2;
}

// `awaiting` decides how an answer is judged: a record or the end of the write needs its own
// confirmation, and other answers go by their code.
void ZuvivDevice::handleWriteAnswer(const QByteArray &answer)
{
    const bool hasCode = answer.size() >= 3;
    // A missing code reads as 0, which is also codeInfo; hasCode tells the two apart.
    const quint8 code = hasCode ? byteAt(answer, 2) : 0;
    const auto accepted = [](quint8 c) {
        return c == codeInfo || c == codeInfoAlt || c == codeParameter || c == codeCount ||
               c == codeFinished || c == codeRecordWritten || c == codeClockSet;
    };
    const auto badAnswer = [&] {
        fail(QStringLiteral("Неверный ответ прибора (%1, %2)")
                 .arg(QString::fromLatin1(answer.toHex()),
                      QString::fromLatin1(lastRequest.toHex())));
    };

    // A record and the end of the write count only when the controller confirms them.
    if (awaiting == Awaiting::RecordWritten) {
        if (code == codeRecordWritten && answer.size() >= 4 && byteAt(answer, 3) == 1) {
            ++recordsDone;
            return;
        }
        // An unknown code is reported with its raw bytes; a known one that does not confirm is
        // reported as a record not written.
        if (hasCode && !accepted(code))
            badAnswer();
        else
            fail(QStringLiteral("Один из ключей не записан."));
        return;
    }
    if (awaiting == Awaiting::Finished) {
        // The two result bytes may be absent, but must be 0 where present.
        if (hasCode && code == codeFinished && (answer.size() < 4 || byteAt(answer, 3) == 0) &&
            (answer.size() < 5 || byteAt(answer, 4) == 0)) {
            emit signalKeysProgrammed(address);
            return;
        }
        badAnswer();
        return;
    }

    if (answer.size() < 5)
        return;
    // Only while the controller's block is still queued: the count answers of the new count
    // writes come back with the same codes.
    const bool checking = writeStep == 1 && addressQueue.size() + 1 == blockQueue.size();
    switch (code) {
    case codeInfo:
    case codeInfoAlt:
        takeDeviceInfo(answer);
        return;
    case codeParameter:
        // The answers to the new count writes arrive with `lowDone` already set and the checking
        // over, so they change nothing here.
        if (!lowDone) {
            countHigh = byteAt(answer, 4);
            lowDone = true;
        } else if (checking) {
            takeBlock(quint16(countHigh * 256 + byteAt(answer, 4)));
        }
        return;
    case codeCount:
        if (byteAt(answer, 3) != countParameter || !checking)
            return;
        if (answer.size() < 6) {
            fail(QStringLiteral("Неверный формат ответа (%1)").arg(byteAt(answer, 3)));
            return;
        }
        takeBlock(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8));
        return;
    default:
        // Known codes without a case, such as the clock's confirmation, pass with no effect: the
        // step had already moved on when the request was built.
        if (!accepted(code))
            badAnswer();
        return;
    }
}
