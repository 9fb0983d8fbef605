/*
 * Drives a real GsmSMS channel over a pseudo-terminal and judges it by the bytes the emulated
 * modem received and by the signals and log lines that came out. Each test gets a fresh folder,
 * modem and channel from init(), and most then call startReady() to get past start-up. From there
 * a test scripts the modem's answers, acts on the channel, and waits for command counts to grow,
 * since a later poll shows that the channel has moved on. Channel, modem and log capture are
 * shared through the fixture, so cleanup order and clearing of records matter.
 */
#include "server/scripts/gsmsms.h"
#include "server/scripts/smspdu.h"
#include "tests/support/gsmmodememulator.h"
#include "tests/support/pollerrig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using pollerrig::LogCapture;
using Sms = GsmModemEmulator::StoredSms;

namespace {

// The leading ESC makes a modem that still waits for message text drop it, so the AT after it is
// read as a command.
const QByteArray probe = QByteArrayLiteral("\x1b\r\nAT\r\n");
// The order matters: AT+COPS=3,1 selects the name format before AT+COPS? asks for the name, and
// AT+CMGF=0 sets PDU mode before the first listing. AT+CMGF=0 is last, so tests take its arrival
// as the end of start-up.
const QList<QByteArray> startup = {"ATE0",     "ATV1",        "AT+CMEE=2", "ATI",      "AT+CSQ",
                                   "AT+CREG?", "AT+COPS=3,1", "AT+COPS?",  "AT+CMGF=0"};
// One round of polling. AT+CMGL=4 closes the round, so tests count it to measure completed rounds;
// in PDU mode the 4 asks for all stored messages, read or not.
const QList<QByteArray> poll = {"AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CMGL=4"};
// Milliseconds, for tests that only watch polls or the state of the line and gain from quick
// rounds.
constexpr int shortTick = 100;
// Sending tests check that nothing comes between "AT+CMGS=" and the PDU: no tick may give
// the command up while the prompt is on its way, even on a loaded machine.
constexpr int sendTick = 500;

// 7-bit SMS-DELIVER from +12345 with the given text, as a modem lists it.
QByteArray deliverHex(const QByteArray &text, quint8 scheme = 0x00)
{
    // The length field counts septets, not packed bytes, so it is taken before packing. "Second@"
    // has 7 septets, or 49 bits in 7 bytes; the 7 spare zero bits would read as one more "@" if
    // the length were ignored.
    const QByteArray septets = smspdu::toGsm7(QString::fromLatin1(text));
    // Digits are swapped within each byte: 12345 becomes 2143f5 with f as filler, and
    // 42305101035421 reads as 24-03-15 10:30:45 with zone 12. The zone counts quarter hours, so 12
    // means UTC+3.
    return "00"
           "04"
           "0591"
           "2143f5"
           "00" +
           QByteArray::number(scheme, 16).rightJustified(2, '0') + "42305101035421" +
           QByteArray::number(septets.size(), 16).rightJustified(2, '0') +
           smspdu::packSeptets(septets).toHex();
}

// Gives -1 when the item is absent, as QList does. The cast narrows Qt's size type to the int used
// in the comparisons.
int indexOf(const QList<QByteArray> &list, const QByteArray &item, int from = 0)
{
    return int(list.indexOf(item, from));
}

} // namespace

// The modem channel against an emulated modem on a pty: probing, start-up and polls, the
// reports of level, registration, operator and identity, sending and receiving, USSD, and
// losing and regaining the line.
class TestGsmSms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void probesUntilModemAnswersThenStartsUp_data();
    void probesUntilModemAnswersThenStartsUp();
    void reportsSignalLevelOnlyOnChange();
    void reportsRegistrationState();
    void numericOperatorIsQueriedAgain();
    void reportsIdentity_data();
    void reportsIdentity();
    void sendsMessageThroughPrompt();
    void refusedPduReportsFailureAndError();
    void errorBeforePromptIsRetried();
    void invalidPhoneFailsAloneAndAtOnce_data();
    void invalidPhoneFailsAloneAndAtOnce();
    void receivesAndDeletesListedMessages();
    void undecodableMessageIsDeletedAndLogged();
    void reportsUssdAnswers_data();
    void reportsUssdAnswers();
    void unsolicitedLineEndsWait();
    void unpluggedModemIsReportedAndReopened();
    void stopAndStartKeepQueuedMessages();
    void strayPromptIsAnsweredWithEscape();
    void changePortWithSameNameDoesNothing_data();
    void changePortWithSameNameDoesNothing();
    void changePortAfterStartWithoutPortOpens();
    void endlessLineIsDropped();
    void queueHoldsABoundOfMessagesAndTellsTheRestOnce_data();
    void queueHoldsABoundOfMessagesAndTellsTheRestOnce();

private:
    // A started channel whose modem has answered the start-up sequence.
    void startReady(int tick = shortTick);
    // True once the modem has seen the command at least that many times since its records were
    // last cleared. Callers that want fresh rounds pass the present count plus the number of
    // rounds.
    bool waitForCount(const QByteArray &command, int count, int timeoutMs = 5000);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<GsmModemEmulator> modem;
    std::unique_ptr<GsmSMS> sms;
    QString link;
};

void TestGsmSms::initTestCase()
{
    // Installed once for the whole run; init() empties it before each test so that exact counts of
    // log lines hold.
    LogCapture::instance().install();
}

void TestGsmSms::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The modem is reached through a link in a private folder, so it can vanish and come back
    // under the same name although the pty behind it may differ.
    link = dir->filePath("ttyModem");
    modem = std::make_unique<GsmModemEmulator>();
    QVERIFY(modem->plug(link));
    sms = std::make_unique<GsmSMS>();
    sms->setTickInterval(shortTick);
    LogCapture::instance().clear();
}

void TestGsmSms::cleanup()
{
    // The channel goes first, while its line still exists; otherwise it would see the modem vanish
    // and report a lost line. The folder goes last because the link lies in it.
    sms.reset();
    modem.reset();
    dir.reset();
}

void TestGsmSms::startReady(int tick)
{
    // Tick and port are set before start(), so the first probe already goes to the right line at
    // the right pace.
    sms->setTickInterval(tick);
    sms->changePort(link);
    sms->start();
    // This returns when the last start-up command has reached the modem; its answer may still be
    // on the way. The level query comes earlier in the sequence, so its answer has been dealt with
    // by then.
    QTRY_VERIFY_WITH_TIMEOUT(modem->count("AT+CMGF=0") >= 1, 5000);
}

bool TestGsmSms::waitForCount(const QByteArray &command, int count, int timeoutMs)
{
    return pollerrig::waitUntil([&] { return modem->count(command) >= count; }, timeoutMs);
}

void TestGsmSms::probesUntilModemAnswersThenStartsUp_data()
{
    QTest::addColumn<int>("pieceBytes");
    QTest::newRow("whole replies") << 0;
    // Three-byte pieces cut through words and line ends: "\r\nOK\r\n" arrives as "\r\nO" and
    // "K\r\n", so the channel must join reads before it looks for lines.
    QTest::newRow("replies in 3-byte pieces") << 3;
}

void TestGsmSms::probesUntilModemAnswersThenStartsUp()
{
    QFETCH(int, pieceBytes);
    modem->setSilent(true);
    modem->setSplit(pieceBytes, 2);
    // A tick well above the reply times, so no command is given up for slowness.
    sms->setTickInterval(400);
    sms->changePort(link);
    sms->start();
    // One probe at once, then one per tick, and nothing else while the modem is silent.
    QTRY_VERIFY_WITH_TIMEOUT(modem->count("AT") >= 3, 3000);
    // Comparing raw bytes, not parsed commands, also catches a stray byte between probes.
    QCOMPARE(modem->received(), probe.repeated(modem->count("AT")));

    QSignalSpy model(sms.get(), &GsmSMS::signalModel);
    // The delay opens a gap between command and reply, in which a command sent too early would
    // show up in overlaps().
    modem->setReplyDelay(20);
    modem->setSilent(false);
    QVERIFY(waitForCount("AT+CMGL=4", 1));
    const QList<QByteArray> lines = modem->commands();
    const int first = indexOf(lines, "ATE0");
    // At least one probe must come before ATE0, since the modem was silent at first.
    QVERIFY(first > 0);
    QCOMPARE(lines.mid(first, startup.size()), startup);
    QCOMPARE(lines.mid(first + startup.size(), poll.size()), poll);
    for (const QByteArray &line : lines.mid(0, first))
        QCOMPARE(line, QByteArray("AT"));
    // Each command waits for the answer to the one before (probes go out once per tick).
    QCOMPARE(modem->overlaps(), 0);
    QCOMPARE(model.count(), 1);
    QCOMPARE(model[0][1].toByteArray(), QByteArray("TM-900"));
}

void TestGsmSms::reportsSignalLevelOnlyOnChange()
{
    QSignalSpy levels(sms.get(), &GsmSMS::signalLevel);
    startReady();
    QTRY_COMPARE_WITH_TIMEOUT(levels.count(), 1, 3000);
    QCOMPARE(levels[0][0].value<uchar>(), uchar(50)); // rssi 15

    struct Step
    {
        QByteArray value;
        int level;
    };
    // The levels fit (rssi + 1) * 100 / 32 rounded down: 15 gives 50, 20 gives 65 and 0 gives 3.
    // 99 means unknown and gives 0, as does an empty value. The first step repeats the start-up
    // value, so it must add no signal.
    const QList<Step> steps = {{"15,99", 50}, {"31,99", 100}, {"0,0", 3}, {"99,99", 0},
                               {"20,0", 65},  {"", 0},        {"x,0", 3}, {"31,0", 100}};
    for (const Step &step : steps) {
        modem->setReply("AT+CSQ", GsmModemEmulator::withOk("+CSQ: " + step.value));
        const int seen = modem->count("AT+CSQ");
        // The first new query already gets the new answer; waiting for two more gives the channel
        // time to read it before the last level is checked.
        QVERIFY(waitForCount("AT+CSQ", seen + 3));
        QTRY_VERIFY(levels.count() >= 1);
        QCOMPARE(levels.last()[0].value<uchar>(), uchar(step.level));
    }
    // Emitted on changes only: 50, 100, 3, 0, 65, 0, 3 (no number reads as rssi 0), 100.
    QCOMPARE(levels.count(), 8);
}

void TestGsmSms::reportsRegistrationState()
{
    // The first number is the reporting mode and the second the state, so the channel must take 1
    // here, not 2, and ignore the area and cell codes after it.
    modem->setReply("AT+CREG?", GsmModemEmulator::withOk("+CREG: 2,1,\"00C3\",\"0010\""));
    QSignalSpy operators(sms.get(), &GsmSMS::signalOperator);
    startReady();
    // State and name come from different answers, AT+CREG? and AT+COPS?, so the operator signal
    // fires more than once before both are right.
    QTRY_VERIFY_WITH_TIMEOUT(operators.count() >= 2, 3000);
    QCOMPARE(operators.last()[0].value<uchar>(), uchar(1));
    QCOMPARE(operators.last()[1].toString(), QStringLiteral("TestNet"));

    // State 7 is reported as 0, while 5 below passes through unchanged. The count taken in between
    // shows that repeated equal answers add no signal.
    modem->setReply("AT+CREG?", GsmModemEmulator::withOk("+CREG: 0,7"));
    QTRY_COMPARE_WITH_TIMEOUT(operators.last()[0].value<uchar>(), uchar(0), 3000);
    const int count = int(operators.count());
    modem->setReply("AT+CREG?", GsmModemEmulator::withOk("+CREG: 0,5"));
    QTRY_COMPARE_WITH_TIMEOUT(operators.last()[0].value<uchar>(), uchar(5), 3000);
    QCOMPARE(operators.count(), count + 1);
}

void TestGsmSms::numericOperatorIsQueriedAgain()
{
    // A modem that answers the numeric format whatever it was asked.
    modem->setReply("AT+COPS?", GsmModemEmulator::withOk("+COPS: 0,2,\"25001\""));
    QSignalSpy operators(sms.get(), &GsmSMS::signalOperator);
    startReady();
    QTRY_VERIFY_WITH_TIMEOUT(!operators.isEmpty() && operators.last()[1].toString() == "25001",
                             3000);
    // The second query marks the end of the four commands compared below, so the slice is
    // complete.
    QVERIFY(waitForCount("AT+COPS?", 2));
    // The answer after "AT+CMGF=0" in the start-up queues a new query at the end.
    const QList<QByteArray> lines = modem->commands();
    const int startupCops = indexOf(lines, "AT+COPS?");
    QCOMPARE(lines.mid(startupCops, 4),
             (QList<QByteArray>{"AT+COPS?", "AT+CMGF=0", "AT+COPS=3,1", "AT+COPS?"}));
    // It still polls everything else: one query more per numeric answer, not forever.
    QVERIFY(waitForCount("AT+CMGL=4", 3));

    modem->setReply("AT+COPS?", GsmModemEmulator::withOk("+COPS: 0,1,\"TestNet\""));
    QTRY_COMPARE_WITH_TIMEOUT(operators.last()[1].toString(), QStringLiteral("TestNet"), 3000);
}

void TestGsmSms::reportsIdentity_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("reported");
    // The doubled space must come out as one, and the blank line before OK must not end the answer
    // early.
    QTest::newRow("all three keys")
        << QByteArray("\r\nManufacturer: Telemodem  Works\r\nModel: TM-900\r\nIMEI: 351234567890123"
                      "\r\n\r\nOK\r\n")
        << true;
    // Identity is reported only as a whole: with one key missing there is no signal at all, not a
    // partial one.
    QTest::newRow("IMEI missing")
        << QByteArray("\r\nManufacturer: Telemodem Works\r\nModel: TM-900\r\n\r\nOK\r\n") << false;
}

void TestGsmSms::reportsIdentity()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, reported);
    modem->setReply("ATI", answer);
    QSignalSpy model(sms.get(), &GsmSMS::signalModel);
    QSignalSpy levels(sms.get(), &GsmSMS::signalLevel);
    startReady();
    // The answer after the identity one is read as an ordinary answer either way.
    QTRY_VERIFY_WITH_TIMEOUT(!levels.isEmpty(), 3000);
    QVERIFY(waitForCount("AT+CMGL=4", 2));
    QCOMPARE(model.count(), reported ? 1 : 0);
    if (reported) {
        QCOMPARE(model[0][0].toByteArray(), QByteArray("Telemodem Works"));
        QCOMPARE(model[0][1].toByteArray(), QByteArray("TM-900"));
        QCOMPARE(model[0][2].toByteArray(), QByteArray("351234567890123"));
    }
}

void TestGsmSms::sendsMessageThroughPrompt()
{
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    modem->clearRecords();
    sms->sendMsg("+12345", "Hi");
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 3000);
    QCOMPARE(sent[0][0].toByteArray(), QByteArray("+12345"));
    QCOMPARE(sent[0][1].toBool(), true);
    // The PDU has 15 bytes, but AT+CMGS leaves out the leading service centre byte, hence 14. "Hi"
    // goes as UCS-2: scheme 08, length 04 in bytes, then 0048 0069. Ctrl+Z (1a) ends the text.
    const QByteArray expected = "AT+CMGS=14\r00010005912143F500080400480069\x1a";
    QVERIFY2(modem->received().contains(expected), modem->received().toHex().constData());
    QCOMPARE(modem->pdus(), QList<QByteArray>{"00010005912143F500080400480069"});
    // An empty text sends nothing.
    sms->sendMsg("+12345", QString());
    // Two further rounds give a wrongly queued message time to reach the modem before the counts
    // are checked.
    QVERIFY(waitForCount("AT+CMGL=4", modem->count("AT+CMGL=4") + 2));
    QCOMPARE(modem->pdus().size(), 1);
    QCOMPARE(sent.count(), 1);
}

void TestGsmSms::refusedPduReportsFailureAndError()
{
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    QSignalSpy errors(sms.get(), &GsmSMS::signalError);
    // This replaces the result of one submitted PDU. A refusal at this point is final for the
    // message, unlike an error before the prompt, which leaves it queued.
    modem->pushSubmitResult("\r\n+CMS ERROR: Unknown  error\r\n");
    sms->sendMsg("79161234567", "Тревога");
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 3000);
    QCOMPARE(sent[0][0].toByteArray(), QByteArray("79161234567"));
    QCOMPARE(sent[0][1].toBool(), false);
    QCOMPARE(errors.first()[0].toString(), QStringLiteral("Unknown error"));
    // The next answer without an error clears it; the message is not sent again.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, 3000);
    QCOMPARE(errors.last()[0].toString(), QString());
    QVERIFY(waitForCount("AT+CMGL=4", modem->count("AT+CMGL=4") + 2));
    QCOMPARE(modem->pdus().size(), 1);
    QCOMPARE(sent.count(), 1);
}

void TestGsmSms::errorBeforePromptIsRetried()
{
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    // The two refusals are used up in turn and the third attempt gets the normal prompt, hence
    // three commands but one PDU. Both error families, CMS and CME, must be taken as a refusal.
    modem->pushReply("AT+CMGS=14", "\r\n+CMS ERROR: SIM busy\r\n");
    modem->pushReply("AT+CMGS=14", "\r\n+CME ERROR: SIM busy\r\n");
    sms->sendMsg("+12345", "Hi");
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 5000);
    QCOMPARE(sent[0][1].toBool(), true);
    QCOMPARE(modem->count("AT+CMGS=14"), 3);
    QCOMPARE(modem->pdus().size(), 1);
    // Between refusals the modem is polled, not asked again at once.
    const QList<QByteArray> lines = modem->commands();
    const int firstTry = indexOf(lines, "AT+CMGS=14");
    const int secondTry = indexOf(lines, "AT+CMGS=14", firstTry + 1);
    QVERIFY(indexOf(lines, "AT+CSQ", firstTry) < secondTry);
}

void TestGsmSms::invalidPhoneFailsAloneAndAtOnce_data()
{
    QTest::addColumn<QByteArray>("phone");
    // One digit over the limit: the 16-digit number sent after it in the test is accepted.
    QTest::newRow("17 digits") << QByteArray("+12345678901234567");
    QTest::newRow("spaces") << QByteArray("+7 916 1234567");
    QTest::newRow("letters") << QByteArray("police");
}

void TestGsmSms::invalidPhoneFailsAloneAndAtOnce()
{
    QFETCH(QByteArray, phone);
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    sms->sendMsg(phone, "Alarm");
    // A good message right behind the bad one shows that the failure does not hold up the queue.
    sms->sendMsg("+1234567890123456", "Alarm");
    QCOMPARE(sent.count(), 0); // from the event loop, not from within the call
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 3000);
    QCOMPARE(sent[0][0].toByteArray(), phone);
    QCOMPARE(sent[0][1].toBool(), false);
    QCOMPARE(sent[1][0].toByteArray(), QByteArray("+1234567890123456"));
    QCOMPARE(sent[1][1].toBool(), true);
    QCOMPARE(modem->pdus().size(), 1);
    QCOMPARE(LogCapture::instance().matching('C', "GsmSMS").size(), 1);
}

void TestGsmSms::receivesAndDeletesListedMessages()
{
    // Scheme 0x11 is still the 7-bit alphabet, with message class 1 added, so the class bits must
    // not stop decoding.
    modem->setMessages({{"3", deliverHex("First")}, {"7", deliverHex("Second@", 0x11)}});
    QSignalSpy received(sms.get(), &GsmSMS::signalSMSreceived);
    startReady();
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 3000);
    QCOMPARE(received[0][0].toByteArray(), QByteArray("+12345"));
    QCOMPARE(received[0][2].toString(), QStringLiteral("First"));
    QCOMPARE(received[1][2].toString(), QStringLiteral("Second@"));
    // The offset is 3 hours because the zone byte holds 12 quarter hours. QDateTime compares
    // moments in time, so a result held in another zone would match too.
    QCOMPARE(received[0][1].toDateTime(),
             QDateTime(QDate(2024, 3, 15), QTime(10, 30, 45), Qt::OffsetFromUTC, 3 * 3600));
    QTRY_VERIFY_WITH_TIMEOUT(modem->messages().isEmpty(), 3000);
    // Deleted before any other command, the last listed first.
    const QList<QByteArray> lines = modem->commands();
    const int list = indexOf(lines, "AT+CMGL=4");
    QCOMPARE(lines.mid(list + 1, 2), (QList<QByteArray>{"AT+CMGD=7,0", "AT+CMGD=3,0"}));
    // Later rounds list an empty store, so the count must stay at 2.
    QVERIFY(waitForCount("AT+CMGL=4", 3));
    QCOMPARE(received.count(), 2);

    // An entry whose index is no number is reported on every listing and never deleted.
    modem->setMessages({{"x1", deliverHex("Again")}});
    // Two more than before means that the same entry was reported on two listings.
    QTRY_VERIFY_WITH_TIMEOUT(received.count() >= 4, 3000);
    QCOMPARE(received.last()[2].toString(), QStringLiteral("Again"));
    QCOMPARE(modem->messages().size(), 1);
    for (const QByteArray &line : modem->commands())
        QVERIFY(!line.startsWith("AT+CMGD=x"));
}

void TestGsmSms::undecodableMessageIsDeletedAndLogged()
{
    // Scheme 0x04 means 8-bit data, which has no text to report. The message must still be
    // deleted, or it would come back on every listing, and the readable one after it must still
    // arrive.
    modem->setMessages({{"4", deliverHex("data", 0x04)}, {"5", deliverHex("Text")}});
    QSignalSpy received(sms.get(), &GsmSMS::signalSMSreceived);
    startReady();
    QTRY_VERIFY_WITH_TIMEOUT(modem->messages().isEmpty(), 3000);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received[0][2].toString(), QStringLiteral("Text"));
    const QStringList lines = LogCapture::instance().matching('C', "[GsmSMS]");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("+12345") && lines[0].contains("0x04"), qPrintable(lines[0]));
}

void TestGsmSms::reportsUssdAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    // Coding 15 is the packed 7-bit alphabet: the 14 characters need 98 bits, hence 13 bytes.
    // Coding 72 is UCS-2, with two bytes per letter.
    QTest::newRow("coding 15") << QByteArray("+CUSD: 0,\"c2303bec1e9775a0180c061200\",15")
                               << "Balance: 100 $";
    QTest::newRow("coding 72") << QByteArray("+CUSD: 0,\"04110430043b0430043d0441\",72")
                               << "Баланс";
    // Coding 68 is 8-bit data; the empty text column stands for no signal at all.
    QTest::newRow("coding 68") << QByteArray("+CUSD: 0,\"0411043004\",68") << QString();
}

void TestGsmSms::reportsUssdAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    startReady();
    QSignalSpy ussd(sms.get(), &GsmSMS::signalUSSDreceived);
    modem->setUssdAnswer(answer);
    sms->sendUSSD("*100#");
    // The code is packed too: five characters take 35 bits, so five bytes. The first is 0x2a for
    // "*" with the low bit of "1" on top, which gives aa.
    QVERIFY(waitForCount("AT+CUSD=1,\"aa180c3602\",15", 1));
    QVERIFY(waitForCount("AT+CMGL=4", modem->count("AT+CMGL=4") + 2));
    QCOMPARE(ussd.count(), text.isEmpty() ? 0 : 1);
    if (!text.isEmpty())
        QCOMPARE(ussd[0][0].toString(), text);
    // An empty code must send nothing, so the command count below stays at 1.
    sms->sendUSSD(QByteArray());
    QVERIFY(waitForCount("AT+CMGL=4", modem->count("AT+CMGL=4") + 1));
    QCOMPARE(modem->count("AT+CUSD=1,\"aa180c3602\",15"), 1);
}

void TestGsmSms::unsolicitedLineEndsWait()
{
    // A long tick: only an answer can move the channel on.
    modem->setReply("AT+CSQ", QByteArray());
    sms->setTickInterval(3000);
    sms->changePort(link);
    sms->start();
    QVERIFY(waitForCount("AT+CSQ", 1));
    pollerrig::runFor(300);
    QCOMPARE(modem->count("AT+CREG?"), 0);
    modem->send("\r\n+CMTI: \"SM\",1\r\n");
    // The limit of 1 second, after 300 ms of waiting, ends well before the 3-second tick, so only
    // the unsolicited line can have released the next command.
    QVERIFY(waitForCount("AT+CREG?", 1, 1000));
}

void TestGsmSms::unpluggedModemIsReportedAndReopened()
{
    QSignalSpy levels(sms.get(), &GsmSMS::signalLevel);
    QSignalSpy models(sms.get(), &GsmSMS::signalModel);
    QSignalSpy operators(sms.get(), &GsmSMS::signalOperator);
    QSignalSpy errors(sms.get(), &GsmSMS::signalError);
    startReady();
    QTRY_VERIFY_WITH_TIMEOUT(!levels.isEmpty() && !models.isEmpty() && !operators.isEmpty(), 3000);
    // Cleared so that the counts below cover only what losing the line emits: one reset each of
    // level, identity and operator.
    levels.clear();
    models.clear();
    operators.clear();

    modem->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 3000);
    QVERIFY(!errors[0][0].toString().isEmpty());
    QCOMPARE(levels.count(), 1);
    QCOMPARE(levels[0][0].value<uchar>(), uchar(0));
    QCOMPARE(models.count(), 1);
    QVERIFY(models[0][0].toByteArray().isEmpty() && models[0][1].toByteArray().isEmpty() &&
            models[0][2].toByteArray().isEmpty());
    QCOMPARE(operators.count(), 1);
    QCOMPARE(operators[0][0].value<uchar>(), uchar(0));
    QVERIFY(operators[0][1].toString().isEmpty());
    // Nothing more while the modem is away: a missing port is tried quietly.
    pollerrig::runFor(5 * shortTick);
    QCOMPARE(errors.count(), 1);

    // With the records cleared, the first command seen must come from the reopened line. It has to
    // be a probe, as the channel may not assume that the modem kept its settings.
    modem->clearRecords();
    QVERIFY(modem->plug(link));
    QVERIFY(waitForCount("AT+CMGF=0", 1));
    QCOMPARE(modem->commands().first(), QByteArray("AT"));
    QTRY_VERIFY_WITH_TIMEOUT(levels.count() == 2 && models.count() == 2, 3000);
    // The second error signal carries an empty text, which withdraws the first.
    QCOMPARE(errors.count(), 2);
    QVERIFY(errors[1][0].toString().isEmpty());
}

void TestGsmSms::stopAndStartKeepQueuedMessages()
{
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    modem->setReply("AT+CMGS=14", QByteArray()); // no prompt this time
    sms->sendMsg("+12345", "Hi");
    // Stopping only after the command has arrived catches the message half sent: announced, but
    // with no PDU yet, so it must stay in the queue.
    QVERIFY(waitForCount("AT+CMGS=14", 1));
    sms->stop();
    sms->sendMsg("+54321", "Ok");
    pollerrig::runFor(3 * shortTick);
    QCOMPARE(sent.count(), 0);

    // This brings the prompt back for both messages: "Ok" to +54321 makes a PDU of the same
    // length, so it uses the same AT+CMGS=14.
    modem->clearReply("AT+CMGS=14");
    modem->clearRecords();
    sms->start();
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 5000);
    QCOMPARE(sent[0][0].toByteArray(), QByteArray("+12345"));
    QCOMPARE(sent[1][0].toByteArray(), QByteArray("+54321"));
    QVERIFY(sent[0][1].toBool() && sent[1][1].toBool());
    QCOMPARE(modem->pdus().size(), 2);
    QCOMPARE(modem->commands().first(), QByteArray("AT"));
}

void TestGsmSms::strayPromptIsAnsweredWithEscape()
{
    startReady(sendTick);
    // Escapes other than the one that starts each probe.
    const auto escapes = [this] {
        const QByteArray bytes = modem->received();
        // Each probe holds exactly one ESC, so subtracting the probes leaves the escapes sent for
        // other reasons.
        return bytes.count('\x1b') - bytes.count(probe);
    };
    QCOMPARE(escapes(), 0);
    // A modem at its prompt takes whatever follows as message text, so without the ESC the next
    // poll command would be swallowed.
    modem->send("\r\n> ");
    QTRY_COMPARE_WITH_TIMEOUT(escapes(), 1, 3000);
    QVERIFY(modem->pdus().isEmpty());
}

void TestGsmSms::changePortWithSameNameDoesNothing_data()
{
    QTest::addColumn<bool>("devicePath");
    QTest::newRow("link in a folder") << false;
    QTest::newRow("pty under /dev, named with and without /dev/") << true;
}

void TestGsmSms::changePortWithSameNameDoesNothing()
{
    QFETCH(bool, devicePath);
    // Must be set before startReady(), which opens whatever link names. Cutting 5 characters
    // further down removes "/dev/", and both spellings must count as the same port.
    if (devicePath)
        link = modem->slavePath();
    startReady();
    QSignalSpy levels(sms.get(), &GsmSMS::signalLevel);
    sms->changePort(link);
    if (devicePath)
        sms->changePort(link.mid(5));
    sms->start();
    QVERIFY(waitForCount("AT+CMGL=4", modem->count("AT+CMGL=4") + 3));
    // A reopened line would run the start-up again and send a second ATE0; closing it would also
    // have reported level 0, which the next check rules out.
    QCOMPARE(modem->count("ATE0"), 1);
    QCOMPARE(levels.count(), 0);

    // Another name closes this line and opens the other.
    GsmModemEmulator second;
    const QString otherLink = dir->filePath("ttyOther");
    QVERIFY(second.plug(otherLink));
    sms->changePort(otherLink);
    QTRY_VERIFY_WITH_TIMEOUT(second.count("AT+CMGF=0") == 1, 3000);
    const int polls = modem->count("AT+CMGL=4");
    pollerrig::runFor(4 * shortTick);
    // The first modem is still plugged in, so a count that stands still shows that the channel has
    // let go of its line.
    QCOMPARE(modem->count("AT+CMGL=4"), polls);
}

void TestGsmSms::changePortAfterStartWithoutPortOpens()
{
    // Starting without a port must leave the channel waiting, so that changePort() alone is enough
    // to open the line later.
    sms->start();
    pollerrig::runFor(3 * shortTick);
    QVERIFY(modem->received().isEmpty());
    sms->changePort(link);
    QVERIFY(waitForCount("AT+CMGF=0", 1));
    QCOMPARE(modem->commands().first(), QByteArray("AT"));
}

void TestGsmSms::endlessLineIsDropped()
{
    startReady();
    QSignalSpy levels(sms.get(), &GsmSMS::signalLevel);
    modem->setSplit(4096, 1);
    // 71680 bytes without a line end, sent in 18 pieces of up to 4096. The channel must give up on
    // the line and log it, not collect it without limit.
    modem->send(QByteArray(70 * 1024, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(!LogCapture::instance().matching('C', "[GsmSMS]").isEmpty(), 5000);
    modem->setSplit(0, 0);
    // A level of 100 differs from the start-up value of 50, so its signal proves that lines are
    // being read properly again after the drop.
    modem->setReply("AT+CSQ", GsmModemEmulator::withOk("+CSQ: 31,99"));
    QTRY_VERIFY_WITH_TIMEOUT(!levels.isEmpty() && levels.last()[0].value<uchar>() == 100, 3000);
}

void TestGsmSms::queueHoldsABoundOfMessagesAndTellsTheRestOnce_data()
{
    QTest::addColumn<bool>("ussd");
    QTest::newRow("SMS") << false;
    QTest::newRow("USSD") << true;
}

void TestGsmSms::queueHoldsABoundOfMessagesAndTellsTheRestOnce()
{
    QFETCH(bool, ussd);
    startReady(sendTick);
    QSignalSpy sent(sms.get(), &GsmSMS::signalSMSsent);
    QSignalSpy errors(sms.get(), &GsmSMS::signalError);
    const int bound = 1000;
    // Nine over the bound, so several calls are refused and yet only one error may be emitted.
    const int total = bound + 9;
    const QByteArray ussdCode = "*100#";
    // One script run: the modem has taken at most the first yet.
    for (int i = 0; i < total; ++i) {
        // The USSD row repeats one code, so equal requests must each keep their own place in the
        // queue; the SMS texts all differ.
        if (ussd)
            sms->sendUSSD(ussdCode);
        else
            sms->sendMsg("+12345", QStringLiteral("n%1").arg(i));
    }
    const QString full = QStringLiteral(
        "Очередь модема переполнена (1000 сообщений): новые SMS и USSD не отправляются");
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), full);
    QCOMPARE(LogCapture::instance().matching('C', full).size(), 1);
    // Every one the queue took goes, and the end of the episode is told with the count of the
    // others.
    const QString freed = QStringLiteral("Очередь модема освободилась; не отправлено сообщений: ");
    QTRY_COMPARE_WITH_TIMEOUT(LogCapture::instance().matching('I', freed).size(), 1, 60000);
    const auto taken = [&] {
        // USSD requests are counted at the modem, whose command list has no line ends, hence
        // trimmed(). Messages are counted by their result signals.
        return ussd ? modem->count(smspdu::ussdCommand(ussdCode).trimmed()) : int(sent.count());
    };
    // The queue may be reported as free before it has run empty, so the rest is waited for
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(taken() >= bound, 60000);
    // One more than the bound may get through if the first had already left the queue. The pause
    // lets it arrive, so the sum works out either way: 1009 - 1000 gives 9 and 1009 - 1001 gives
    // 8.
    QTest::qWait(100);
    QCOMPARE(LogCapture::instance().matching('I', freed).first(),
             "[GsmSMS] " + freed + QString::number(total - taken()));
}

// The channel needs an event loop but no display, so a core application is enough. The moc output
// is included below because the test class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGsmSms)
#include "tst_gsmsms.moc"
