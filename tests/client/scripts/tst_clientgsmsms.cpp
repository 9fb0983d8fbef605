// The operator program's modem channel: the start-up step that opens the line first and then
// tests each setting, against the pty modem emulator; and the channel as client scripts see it.
#include "client/app/clientconstants.h"
#include "client/scripts/zuvivscript.h"
#include "server/scripts/gsmsms.h"
#include "tests/support/gsmmodememulator.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Milliseconds between the modem's ticks, kept short so that a test can wait through several of
// them.
constexpr int tick = 60;
// The escape character makes a modem leave a message prompt it may still be holding; the line
// break then ends any half-typed command before AT.
const QByteArray wakeUp = QByteArrayLiteral("\x1b\r\nAT\r\n");
// The whole start-up queue, in order. AT+CMGF=0 is last, so tests take its arrival as the sign
// that start-up got through.
const QList<QByteArray> nineCommands = {
    "ATE0\r\n",     "ATV1\r\n",        "AT+CMEE=2\r\n", "ATI\r\n",       "AT+CSQ\r\n",
    "AT+CREG?\r\n", "AT+COPS=3,1\r\n", "AT+COPS?\r\n",  "AT+CMGF=0\r\n",
};
// Leaves out AT+CSQ, which the tick's polling sends even when start-up queued nothing, and the two
// network queries.
const QList<QByteArray> initialOnly = {"ATE0", "ATV1", "AT+CMEE=2", "ATI", "AT+COPS=3,1",
                                       "AT+CMGF=0"};

// A port that opens but refuses one line setting, as some adapters refuse 9600 baud (a pty
// takes every setting).
class RefusingModem : public GsmSMS
{
public:
    RefusingModem(PortOrder order, LineSetting refused) : GsmSMS(nullptr, order), refused(refused) {}

    int refusals = 0;

protected:
    bool applySetting(QSerialPort &port, LineSetting setting) override
    {
        // The refused setting never reaches the real port; the others are applied as usual, so
        // start-up fails at exactly the chosen step.
        if (setting == refused) {
            ++refusals;
            return false;
        }
        return GsmSMS::applySetting(port, setting);
    }

private:
    LineSetting refused;
};

// Watches the channel's signals from construction on, so it has to be made before start to miss
// none. A total of zero then proves that the channel stayed silent.
struct Spies
{
    explicit Spies(GsmSMS *sms)
        : sent(sms, &GsmSMS::signalSMSsent),
          received(sms, &GsmSMS::signalSMSreceived),
          ussd(sms, &GsmSMS::signalUSSDreceived),
          level(sms, &GsmSMS::signalLevel),
          error(sms, &GsmSMS::signalError),
          op(sms, &GsmSMS::signalOperator),
          model(sms, &GsmSMS::signalModel)
    {
    }
    int total() const
    {
        return int(sent.size() + received.size() + ussd.size() + level.size() + error.size()
                   + op.size() + model.size());
    }
    QSignalSpy sent, received, ussd, level, error, op, model;
};

} // namespace

class TestClientGsmSms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startWithoutPortNameOpensNothing();
    void unlistedNameStopsModemAndRetriesEachTick();
    void successAfterErrorClearsItOnceBeforeTheCommands();
    void successWithoutStoredErrorSaysNothing();
    void refusedSettingWritesNoInitialCommand_data();
    void refusedSettingWritesNoInitialCommand();
    void clientScriptSendsMessageThroughModem();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<GsmModemEmulator> modem;
    QString link;
};

void TestClientGsmSms::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    link = dir->filePath("ttyModem");
    // The emulator appears as a device under the link path, which tests give as the port name.
    modem = std::make_unique<GsmModemEmulator>();
    QVERIFY(modem->plug(link));
}

void TestClientGsmSms::cleanup()
{
    // Unplugged before the folder that holds its link is removed.
    modem.reset();
    dir.reset();
}

void TestClientGsmSms::startWithoutPortNameOpensNothing()
{
    GsmSMS sms(nullptr, GsmSMS::PortOrder::OpenThenConfigure);
    sms.setTickInterval(tick);
    Spies spies(&sms);
    sms.start();
    QVERIFY(!sms.isPolling());
    // Three ticks' time would show a late open or a timer started after all.
    QTest::qWait(3 * tick);
    QVERIFY(!sms.isPortOpen());
    QVERIFY(!sms.isPolling());
    QCOMPARE(spies.total(), 0);
    QCOMPARE(modem->received(), QByteArray());

    // A name given later starts the running modem.
    sms.changePort(link);
    // No second start call is needed: the earlier one is remembered while there is no name.
    QTRY_VERIFY(modem->received().startsWith(wakeUp));
}

void TestClientGsmSms::unlistedNameStopsModemAndRetriesEachTick()
{
    GsmSMS sms(nullptr, GsmSMS::PortOrder::OpenThenConfigure);
    sms.setTickInterval(tick);
    sms.changePort(link);
    sms.start();
    // Start-up must be over before the spies below are made, so that they count only what the
    // change of name causes.
    QTRY_VERIFY_WITH_TIMEOUT(modem->count("AT+CMGF=0") == 1, 5000);
    QSignalSpy level(&sms, &GsmSMS::signalLevel);
    QSignalSpy error(&sms, &GsmSMS::signalError);

    const QString later = dir->filePath("ttyLater");
    sms.changePort(later);
    // These hold as soon as changePort returns: the old line is closed and its queue dropped,
    // while polling goes on.
    QVERIFY(!sms.isPortOpen());
    QVERIFY(sms.isPolling());
    QVERIFY(sms.queuedCommands().isEmpty());
    QTest::qWait(4 * tick);
    // No open was tried: an open of a missing device would have been reported.
    QCOMPARE(error.size(), 0);
    QVERIFY(!sms.isPortOpen());

    // Each tick runs the start-up step again: a modem that appears there is taken up.
    GsmModemEmulator second;
    QVERIFY(second.plug(later));
    QTRY_VERIFY_WITH_TIMEOUT(second.count("AT+CMGF=0") == 1, 5000);
    QVERIFY(sms.isPortOpen());
}

void TestClientGsmSms::successAfterErrorClearsItOnceBeforeTheCommands()
{
    GsmSMS sms(nullptr, GsmSMS::PortOrder::OpenThenConfigure);
    sms.setTickInterval(tick);
    // A modem that never answers keeps the queue from moving on, so all nine commands can still be
    // compared later.
    modem->setSilent(true);
    QStringList errors;
    QList<QList<QByteArray>> queueAtSignal;
    // Takes a copy of the queue at the moment of each signal, which is how the order of clearing
    // the error and queuing the commands is proved.
    connect(&sms, &GsmSMS::signalError, this, [&](const QString &text) {
        errors << text;
        queueAtSignal << sms.queuedCommands();
    });
    // A character device that is no serial line: the open fails and is reported.
    sms.changePort(QStringLiteral("/dev/null"));
    sms.start();
    QTRY_VERIFY(!errors.isEmpty());
    QVERIFY(!errors.first().isEmpty());
    QVERIFY(sms.isPolling());
    // Ticks may have repeated the failure, so the number is taken rather than assumed. No event
    // loop runs between here and the checks after changePort, so no further tick can add to it.
    const int failures = int(errors.size());

    sms.changePort(link);
    QCOMPARE(errors.size(), failures + 1);
    // An empty text is the sign that the error is over.
    QCOMPARE(errors.last(), QString());
    // The clearing came while nothing was queued; the next check finds the nine commands there.
    QVERIFY(queueAtSignal.last().isEmpty());
    QCOMPARE(sms.queuedCommands(), nineCommands);
    QTRY_VERIFY(!modem->received().isEmpty());
    QVERIFY(modem->received().startsWith(wakeUp));
    // Later ticks on a good line must not send the clearing again.
    QTest::qWait(2 * tick);
    QCOMPARE(errors.size(), failures + 1);
}

void TestClientGsmSms::successWithoutStoredErrorSaysNothing()
{
    GsmSMS sms(nullptr, GsmSMS::PortOrder::OpenThenConfigure);
    sms.setTickInterval(tick);
    modem->setSilent(true);
    QSignalSpy error(&sms, &GsmSMS::signalError);
    sms.changePort(link);
    sms.start();
    // Checked before the event loop turns, so start itself must have filled the queue.
    QCOMPARE(sms.queuedCommands(), nineCommands);
    // With no answer to the wake-up, none of the queued commands may follow it.
    QTRY_COMPARE(modem->received(), wakeUp);
    QCOMPARE(error.size(), 0);
}

void TestClientGsmSms::refusedSettingWritesNoInitialCommand_data()
{
    QTest::addColumn<int>("refused");
    // Stored as int, so the test data needs no registered enum type.
    QTest::newRow("baud rate") << int(GsmSMS::LineSetting::BaudRate);
    QTest::newRow("flow control") << int(GsmSMS::LineSetting::FlowControl);
}

void TestClientGsmSms::refusedSettingWritesNoInitialCommand()
{
    QFETCH(int, refused);
    const auto setting = GsmSMS::LineSetting(refused);
    {
        // Lives in a block of its own, so that its port is closed before the second object opens
        // the same link.
        RefusingModem sms(GsmSMS::PortOrder::OpenThenConfigure, setting);
        sms.setTickInterval(tick);
        sms.changePort(link);
        sms.start();
        // One refusal within start: the step gives up there and does not try again at once.
        QCOMPARE(sms.refusals, 1);
        // The line stays open, nothing is queued, the tick keeps probing and polling.
        QVERIFY(sms.isPortOpen());
        QVERIFY(sms.queuedCommands().isEmpty());
        QVERIFY(sms.isPolling());
        // Two signal queries show that ticks went by, which gives the absence of the start-up
        // commands below its meaning.
        QTRY_VERIFY_WITH_TIMEOUT(modem->count("AT+CSQ") >= 2, 5000);
        for (const QByteArray &command : initialOnly)
            QVERIFY2(modem->count(command) == 0, command.constData());
    }
    // The server's order sets the line unchecked and starts up all the same.
    modem->clearRecords();
    RefusingModem server(GsmSMS::PortOrder::ConfigureThenOpen, setting);
    server.setTickInterval(tick);
    server.changePort(link);
    server.start();
    QTRY_VERIFY_WITH_TIMEOUT(modem->count("AT+CMGF=0") == 1, 5000);
}

void TestClientGsmSms::clientScriptSendsMessageThroughModem()
{
    // Set before menuFolder is asked for, so that the script lands in the temporary folder.
    setProgramFolder(dir->path());
    const QString path = ZuvivScript::menuFolder() + QStringLiteral("/sms.js");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The message is sent straight after start, while start-up is still under way, so it has to
    // wait its turn and yet arrive.
    file.write(QStringLiteral("sms.changePort('%1');\nsms.start();\n"
                              "sms.sendMsg('+79001234567', 'Пожар в зоне 5');\n")
                   .arg(link)
                   .toUtf8());
    file.close();

    ZuvivScript host;
    host.runScript(path);
    // The engine must outlast the script's run: the modem's work goes on from the event loop
    // afterwards.
    QVERIFY(host.engine(path));
    QTRY_VERIFY_WITH_TIMEOUT(modem->pdus().size() == 1, 5000);
    // The number in swapped semi-octets, UCS-2 text.
    const QByteArray pdu = modem->pdus().first();
    // 0B is the count of 11 digits and 91 marks an international number. 79001234567 is padded
    // with F to 79 00 12 34 56 7F, and swapping each pair gives 97 00 21 43 65 F7.
    QVERIFY2(pdu.toUpper().contains("0B919700214365F7"), pdu.constData());
    // The first three letters of the text, П, о and ж, as 041F, 043E and 0436.
    QVERIFY2(pdu.toUpper().contains("041F043E0436"), pdu.constData());
}

QTEST_MAIN(TestClientGsmSms)
#include "tst_clientgsmsms.moc"
