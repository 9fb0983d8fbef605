#include "server/scripts/simplesmtp.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testcertificates.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// addColumn and QFETCH need a type known to QMetaType; once the element is declared,
// QList<SmtpPeer::Reply> works as a column too.
Q_DECLARE_METATYPE(SmtpPeer::Reply)

// One SMTP dialogue against a scripted TLS server on loopback.
class TestSimpleSmtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsMessageByteForByte();
    void endsOnServerReply_data();
    void endsOnServerReply();
    void acceptsMultiLineReplies_data();
    void acceptsMultiLineReplies();
    void reportsServerThatIsNotThere();
    void reportsUntrustedCertificateThenTimesOut();
    void timesOutOnSilentServer();
    void ignoresReplyAfterSuccess();
    void endsOnReplyThatNeverEnds_data();
    void endsOnReplyThatNeverEnds();
    void refusesInjectedLineBreaksAndBrackets_data();
    void refusesInjectedLineBreaksAndBrackets();

private:
    // finished is a count, not a flag, so that a doubled signal shows as 2 instead of passing
    // unnoticed.
    struct Outcome
    {
        QStringList statuses;
        int finished = 0;
    };
    // Runs one dialogue to its end (or until waitMs) and collects what it reported.
    Outcome run(SimpleSmtp &smtp, const QString &to, const QString &host, quint16 port,
                int waitMs = 5000);

    // Deleted together with the test object, so the certificate paths stay valid through all
    // tests.
    QTemporaryDir dir;
    TestCertificates trusted;
    // Its authority is never added to the default configuration, so the client must refuse a peer
    // that presents this certificate.
    TestCertificates stranger;
};

namespace {

const QString from = QStringLiteral("alarm@site.test");
const QString to = QStringLiteral("duty@site.test");
const QString subject = QStringLiteral("Тревога: зона 5");

// Gives all that the client sends in a successful dialogue. The message must come without a final
// line break, because the closing CR LF, dot, CR LF is added here.
QByteArray commandsBefore(const QByteArray &message)
{
    // The AUTH PLAIN data is NUL, user, NUL, password. The length is passed explicitly because a
    // QByteArray made from the pointer alone would stop at the leading NUL and be empty: 1 + 15
    // for the address + 1 + 12 for six Cyrillic letters of two UTF-8 bytes each = 29.
    return "EHLO localhost\r\n"
           "AUTH PLAIN " +
           QByteArray("\0alarm@site.test\0секрет", 1 + 15 + 1 + 12).toBase64() +
           "\r\n"
           "MAIL FROM:<alarm@site.test>\r\n"
           "RCPT TO:<duty@site.test>\r\n"
           "DATA\r\n" +
           message + "\r\n.\r\n";
}

} // namespace

// Qt Test calls this before the other slots and skips them if a check here fails.
void TestSimpleSmtp::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(trusted.make(dir.path(), "trusted"), qPrintable(trusted.error));
    QVERIFY2(stranger.make(dir.path(), "stranger"), qPrintable(stranger.error));
    // The client checks certificates as usual; the test CA is trusted by the process.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This overload takes a path and returns false when it loads no certificate, so a bad file
    // stops the run here and not as puzzling handshake errors later.
    QVERIFY(configuration.addCaCertificates(trusted.caCertificate));
    // Applies only to connections set up afterwards, hence its place before the first client.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Returns what it saw instead of checking it, because QCOMPARE and QVERIFY leave with a plain
// return and do not compile in a function that returns a value. If the wait runs out, finished is
// still 0 and the caller's comparison fails.
TestSimpleSmtp::Outcome TestSimpleSmtp::run(SimpleSmtp &smtp, const QString &recipient,
                                            const QString &host, quint16 port, int waitMs)
{
    Outcome outcome;
    // Connected before send(), since a refused address is reported while send() is still running.
    connect(&smtp, &SimpleSmtp::status, this,
            [&](const QString &text) { outcome.statuses << text; });
    connect(&smtp, &SimpleSmtp::finished, this, [&] { ++outcome.finished; });
    // The body mixes LF, CR and CR LF and has two lines that open with a dot. On the wire every
    // break must be CR LF and these dots doubled: "\n.\n.x\r" becomes "\r\n..\r\n..x\r\n".
    smtp.send(recipient, from, QStringLiteral("секрет"), subject,
              QStringLiteral("Сработал датчик\n.\n.x\rконец\r\nподпись"), host, port);
    (void)QTest::qWaitFor([&] { return outcome.finished > 0; }, waitMs);
    // The lambdas refer to the local outcome, while smtp belongs to the caller and lives on;
    // without this a late signal would write to a dead object. Signals after this point are
    // therefore not counted.
    smtp.disconnect(this);
    return outcome;
}

void TestSimpleSmtp::sendsMessageByteForByte()
{
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    SimpleSmtp smtp;
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());

    QCOMPARE(outcome.statuses, QStringList{QStringLiteral("Отправлено: duty@site.test")});
    QCOMPARE(outcome.finished, 1);
    // Written out with dots already doubled and breaks already CR LF. The subject is not ASCII, so
    // it travels as one base64 encoded word.
    const QByteArray message =
        "To: duty@site.test\r\n"
        "From: alarm@site.test\r\n"
        "Subject: =?utf-8?B?" +
        subject.toUtf8().toBase64() +
        "?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n" +
        QStringLiteral("Сработал датчик\r\n..\r\n..x\r\nконец\r\nподпись").toUtf8();
    QTest::qWait(100); // nothing follows the data: no QUIT
    // value(0) yields an empty array when no session was recorded, so the test fails on the
    // comparison and not on an index out of range.
    QCOMPARE(peer.sessions().value(0), commandsBefore(message));
    QCOMPARE(peer.messages(), QList<QByteArray>{message});
}

// The column "sent" is all the peer may have received: the dialogue stops at the refused step and
// nothing follows, not even QUIT.
void TestSimpleSmtp::endsOnServerReply_data()
{
    QTest::addColumn<SmtpPeer::Reply>("greeting");
    QTest::addColumn<QList<SmtpPeer::Reply>>("replies");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray ehlo = "EHLO localhost\r\n";
    const QByteArray auth =
        "AUTH PLAIN " + QByteArray("\0alarm@site.test\0секрет", 29).toBase64() + "\r\n";
    // Replies go by command: index 0 answers EHLO, 1 AUTH, 2 MAIL FROM, 3 RCPT TO. A row keeps the
    // accepting ones up to the step that it makes fail.
    QList<SmtpPeer::Reply> accepting = SmtpPeer::accepting();

    // Runs of blanks and tabs are folded to one blank and the ends trimmed before the reply
    // becomes the status.
    QTest::newRow("554 greeting: no EHLO") << SmtpPeer::Reply{"554 5.3.2   no\t service \r\n"}
                                           << accepting << "554 5.3.2 no service" << QByteArray();
    // Both lines reach the status with their codes; only the break between them turns into a
    // blank.
    QTest::newRow("535 after AUTH")
        << SmtpPeer::Reply{"220 ready\r\n"}
        << QList<SmtpPeer::Reply>{accepting[0],
                                  {"535-5.7.8 Username and\r\n535 5.7.8 Password not accepted\r\n"}}
        << "535-5.7.8 Username and 535 5.7.8 Password not accepted" << ehlo + auth;
    // A line without a code counts as a refusal; the client does not skip it and wait for a better
    // one.
    QTest::newRow("reply that is no number")
        << SmtpPeer::Reply{"220 ready\r\n"} << QList<SmtpPeer::Reply>{{"hello there\r\n"}}
        << "hello there" << ehlo;
    QTest::newRow("recipient refused")
        << SmtpPeer::Reply{"220 ready\r\n"}
        << QList<SmtpPeer::Reply>{accepting[0],
                                  accepting[1],
                                  accepting[2],
                                  {"550 5.1.1 No such user\r\n"}}
        << "550 5.1.1 No such user"
        << ehlo + auth + "MAIL FROM:<alarm@site.test>\r\nRCPT TO:<duty@site.test>\r\n";
}

void TestSimpleSmtp::endsOnServerReply()
{
    QFETCH(SmtpPeer::Reply, greeting);
    QFETCH(QList<SmtpPeer::Reply>, replies);
    QFETCH(QString, status);
    QFETCH(QByteArray, sent);

    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    // The script must be in place before run(), because the client connects only there and the
    // greeting is the first thing it reads.
    peer.setGreeting(greeting);
    peer.setReplies(replies);
    SimpleSmtp smtp;
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());
    QCOMPARE(outcome.statuses, QStringList{status});
    QCOMPARE(outcome.finished, 1);
    // Leaves time for a command wrongly sent after the end to arrive before the transcript is
    // compared.
    QTest::qWait(50);
    QCOMPARE(peer.sessions().value(0), sent);
}

// A reply ends at the line whose code has no hyphen behind it, wherever the stream is cut.
void TestSimpleSmtp::acceptsMultiLineReplies_data()
{
    QTest::addColumn<SmtpPeer::Reply>("ehloReply");

    QTest::newRow("in one piece") << SmtpPeer::Reply{
        "250-peer\r\n250-AUTH PLAIN\r\n250 SIZE 1000\r\n"};
    QTest::newRow("line by line") << SmtpPeer::Reply{"250-peer\r\n", "250-AUTH PLAIN\r\n",
                                                     "250 SIZE 1000\r\n"};
    // The second cut falls between 250 and its hyphen; a client that judged the line before its CR
    // LF came would take it for the final one.
    QTest::newRow("split inside lines")
        << SmtpPeer::Reply{"250-pe", "er\r\n250", "-AUTH PLAIN\r\n250 SIZE", " 1000\r\n"};
    QTest::newRow("final line without text") << SmtpPeer::Reply{"250-peer\r\n", "250\r\n"};
}

void TestSimpleSmtp::acceptsMultiLineReplies()
{
    QFETCH(SmtpPeer::Reply, ehloReply);
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    QList<SmtpPeer::Reply> replies = SmtpPeer::accepting();
    replies[0] = ehloReply;
    peer.setReplies(replies);
    // The greeting has to follow the same rule: the client may send EHLO only after the second
    // line.
    peer.setGreeting({"220-first\r\n", "220 second\r\n"});
    SimpleSmtp smtp;
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());
    QCOMPARE(outcome.statuses, QStringList{QStringLiteral("Отправлено: duty@site.test")});
    QCOMPARE(peer.messages().size(), 1);
}

void TestSimpleSmtp::reportsServerThatIsNotThere()
{
    quint16 port;
    {
        // Takes a port that the system picks and frees it at the end of the block, so the number
        // is real but nobody listens when the client connects.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    SimpleSmtp smtp;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(smtp, to, "127.0.0.1", port);
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.statuses.size(), 1);
    QCOMPARE(outcome.statuses.at(0), QStringLiteral("Connection refused (127.0.0.1:%1)").arg(port));
    // A refusal must be reported when it happens, not when a time-out expires.
    QVERIFY(clock.elapsed() < 2000);
}

void TestSimpleSmtp::reportsUntrustedCertificateThenTimesOut()
{
    SmtpPeer peer;
    QVERIFY(peer.start(stranger.serverCertificate, stranger.serverKey));
    SimpleSmtp smtp;
    // Together the limits stay below the 5000 ms that run() waits, so the time-out is reported
    // before run() gives up.
    smtp.setTimeouts(2000, 400);
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.statuses.size(), 2);
    // Only the error number and the frame of the sentence are fixed; the wording between them
    // comes from the TLS layer and may vary.
    QVERIFY2(QRegularExpression(QStringLiteral("^Ошибка \\(%1\\): .+\\.$")
                                    .arg(int(QAbstractSocket::SslHandshakeFailedError)))
                 .match(outcome.statuses.at(0))
                 .hasMatch(),
             qPrintable(outcome.statuses.at(0)));
    QCOMPARE(outcome.statuses.at(1), QStringLiteral("Истекло время ожидания. duty@site.test"));
    // No session may be recorded: the password must not leave the client before the certificate is
    // accepted.
    QCOMPARE(peer.sessions(), QList<QByteArray>{});
}

void TestSimpleSmtp::timesOutOnSilentServer()
{
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    // A reply with no pieces keeps the peer silent after the handshake, so only the time-out can
    // end the dialogue.
    peer.setGreeting({});
    SimpleSmtp smtp;
    smtp.setTimeouts(2000, 300);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());
    QCOMPARE(outcome.statuses,
             QStringList{QStringLiteral("Истекло время ожидания. duty@site.test")});
    QCOMPARE(outcome.finished, 1);
    // Set 50 ms below the limit of 300 ms, so that a timer firing slightly early does not fail the
    // test.
    QVERIFY(clock.elapsed() >= 250);
    // A greeting after the time-out changes nothing.
    QTest::qWait(100);
    QCOMPARE(outcome.finished, 1);
}

// Keeps its own connections, because run() disconnects at the first finished() and would miss a
// second one.
void TestSimpleSmtp::ignoresReplyAfterSuccess()
{
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    QList<SmtpPeer::Reply> replies = SmtpPeer::accepting();
    // The first piece accepts the message and ends the dialogue; neither the repeated 250 nor the
    // 554 after it may add a status or a finished().
    replies.last() = {"250 Ok\r\n", "250 once more\r\n", "554 too late\r\n"};
    peer.setReplies(replies);
    SimpleSmtp smtp;
    QStringList statuses;
    int finished = 0;
    connect(&smtp, &SimpleSmtp::status, this, [&](const QString &text) { statuses << text; });
    connect(&smtp, &SimpleSmtp::finished, this, [&] { ++finished; });
    smtp.send(to, from, "p", "s", "b", "127.0.0.1", peer.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
    QTest::qWait(300);
    QCOMPARE(finished, 1);
    QCOMPARE(statuses, QStringList{QStringLiteral("Отправлено: duty@site.test")});
}

void TestSimpleSmtp::endsOnReplyThatNeverEnds_data()
{
    QTest::addColumn<QByteArray>("greeting");
    // Neither row holds a final line: 70000 bytes without a break, and 8000 lines of 10 bytes,
    // 80000 in all, each with the hyphen that promises another.
    QTest::newRow("one line without end") << QByteArray(70000, 'x');
    QTest::newRow("continuation lines only") << QByteArray("220-more\r\n").repeated(8000);
}

// A server must not fill the memory for the whole time-out with one reply.
void TestSimpleSmtp::endsOnReplyThatNeverEnds()
{
    QFETCH(QByteArray, greeting);
    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    peer.setGreeting({greeting});
    SimpleSmtp smtp;
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = run(smtp, to, "127.0.0.1", peer.serverPort());
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.statuses.size(), 1);
    // The status must be a shortened text, not the tens of thousands of bytes received.
    QVERIFY(outcome.statuses.at(0).size() <= 512);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(peer.sessions().value(0), QByteArray());
}

void TestSimpleSmtp::refusesInjectedLineBreaksAndBrackets_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("status");

    const QString badTo = QStringLiteral("Недопустимый символ в адресе получателя.");
    const QString badFrom = QStringLiteral("Недопустимый символ в адресе отправителя.");
    QTest::newRow("CR LF in recipient")
        << "duty@site.test\r\nRCPT TO:<x@evil.test>" << from << "127.0.0.1" << badTo;
    QTest::newRow("LF in recipient")
        << "duty@site.test\nBcc: x@evil.test" << from << "127.0.0.1" << badTo;
    QTest::newRow("bracket in recipient")
        << "duty@site.test> <x@evil.test" << from << "127.0.0.1" << badTo;
    // The NUL is appended as a QChar because a QString made from a char pointer ends before the
    // first NUL.
    QTest::newRow("NUL in recipient")
        << QStringLiteral("duty@site.test") + QChar(0) << from << "127.0.0.1" << badTo;
    QTest::newRow("CR in sender") << to << "alarm@site.test\rDATA"
                                  << "127.0.0.1" << badFrom;
    QTest::newRow("bracket in sender") << to << "<alarm@site.test"
                                       << "127.0.0.1" << badFrom;
    QTest::newRow("LF in host") << to << from << "127.0.0.1\nx"
                                << QStringLiteral("Недопустимый символ в имени сервера.");
}

void TestSimpleSmtp::refusesInjectedLineBreaksAndBrackets()
{
    QFETCH(QString, recipient);
    QFETCH(QString, sender);
    QFETCH(QString, host);
    QFETCH(QString, status);

    SmtpPeer peer;
    QVERIFY(peer.start(trusted.serverCertificate, trusted.serverKey));
    SimpleSmtp smtp;
    QStringList statuses;
    int finished = 0;
    connect(&smtp, &SimpleSmtp::status, this, [&](const QString &text) { statuses << text; });
    connect(&smtp, &SimpleSmtp::finished, this, [&] { ++finished; });
    smtp.send(recipient, sender, "p", "s", "b", host, peer.serverPort());
    // Checked with no event loop in between: status() and finished() must both be emitted before
    // send() returns.
    QCOMPARE(statuses, QStringList{status});
    QCOMPARE(finished, 1);
    QTest::qWait(100);
    // The refusal has to come before any connection, so the peer must not even see one opened.
    QCOMPARE(peer.connectionCount(), 0);
}

QTEST_GUILESS_MAIN(TestSimpleSmtp)
#include "tst_simplesmtp.moc"
