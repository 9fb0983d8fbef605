#include "server/scripts/mailqueue.h"
#include "server/scripts/smtp.h"
#include "tests/support/smtppeer.h"
#include "tests/support/testcertificates.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

// The mail sender: default address, collections per recipient, one dialogue per message.
class TestSmtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sendsBodiesOfOneRunAsOneMessageWithDelayZero();
    void collectsForTheDelayWithoutPostponing();
    void collectsSeparatelyPerRecipient();
    void sendsCompleteMessageAndPassesStatusOn();
    void sendToBeforeSetAddressReportsFailedConnection();
    void sixArgumentSendUsesPort465();
    void callsWithoutAddressDoNothing();
    // Qt Test calls the slot with the _data suffix to fill a table, then runs the slot of the same
    // name once per row, with init before each row.
    void runsAFewDialoguesAtOnceAndQueuesTheRest_data();
    void runsAFewDialoguesAtOnceAndQueuesTheRest();
    void dropsBodiesBeyondACollectionsBound();
    void queuedMailGoesWithItsSender();

private:
    QString bodyOf(const QByteArray &message) const;

    QTemporaryDir dir;
    TestCertificates certificates;
    // Replaced by init before each test. That assignment also destroys the previous peer, as there
    // is no cleanup slot.
    std::unique_ptr<SmtpPeer> peer;
};

void TestSmtp::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(certificates.make(dir.path(), "mail"), qPrintable(certificates.error));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The overload returning a bool takes a path and reports whether a certificate was loaded from
    // it, so an unreadable file stops the run here and not later as a failed handshake.
    QVERIFY(configuration.addCaCertificates(certificates.caCertificate));
    // The configuration edited above is a copy; connections made later see the added authority
    // only once it is set as the default.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestSmtp::init()
{
    // Two tests shrink these limits for the thread, so they are put back before each test.
    MailQueue::forThisThread().setLimits(MailQueue::defaultRunning, MailQueue::defaultQueued,
                                         MailQueue::defaultQueuedBytes);
    peer = std::make_unique<SmtpPeer>();
    QVERIFY(peer->start(certificates.serverCertificate, certificates.serverKey));
}

// Takes what follows the first blank line, which ends the headers. Without a blank line indexOf
// gives -1 and the text from offset 3 is returned, so a malformed message ends in a failed
// comparison, not a crash.
QString TestSmtp::bodyOf(const QByteArray &message) const
{
    return QString::fromUtf8(message.mid(message.indexOf("\r\n\r\n") + 4));
}

// The three calls run without a return to the event loop, so a delay of zero still gathers them:
// one connection, one status, and the bodies joined by CRLF in call order.
void TestSmtp::sendsBodiesOfOneRunAsOneMessageWithDelayZero()
{
    Smtp smtp;
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.setAddress("duty@site.test", "alarm@site.test", "p", "Тревога", "127.0.0.1",
                    peer->serverPort());
    QCOMPARE(smtp.getDelay(), uchar(0));
    smtp.sendDelay("первое");
    smtp.sendDelay("второе");
    smtp.sendDelay("третье");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Отправлено: duty@site.test"));
    QCOMPARE(peer->connectionCount(), 1);
    QCOMPARE(bodyOf(peer->messages().value(0)), QStringLiteral("первое\r\nвторое\r\nтретье"));
}

void TestSmtp::collectsForTheDelayWithoutPostponing()
{
    Smtp smtp;
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.setAddress("duty@site.test", "alarm@site.test", "p", "s", "127.0.0.1", peer->serverPort());
    smtp.setDelay(1);
    QCOMPARE(smtp.getDelay(), uchar(1));

    QElapsedTimer clock;
    // Stays -1 if no message comes, which fails the lower bound below.
    qint64 arrivedAt = -1;
    connect(peer.get(), &SmtpPeer::messageReceived, this, [&] { arrivedAt = clock.elapsed(); });
    // Started just before the first body, because the delay is measured from that one.
    clock.start();
    smtp.sendDelay("at zero");
    QTimer::singleShot(400, &smtp, [&] { smtp.sendDelay("at 0.4 s"); });
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    // A coarse Qt timer of 1000 ms may fire up to 5 % early, at 950 ms, which the lower bound
    // still accepts.
    QVERIFY2(arrivedAt >= 950 && arrivedAt < 2000, qPrintable(QString::number(arrivedAt)));
    QCOMPARE(peer->messages().size(), 1);
    QCOMPARE(bodyOf(peer->messages().at(0)), QStringLiteral("at zero\r\nat 0.4 s"));
}

// Bodies for a and b are interleaved, yet a1 and a2 share one message. The two dialogues may
// finish in either order, so the statuses are sorted and the bodies are looked up by recipient.
void TestSmtp::collectsSeparatelyPerRecipient()
{
    Smtp smtp;
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.setAddress("duty@site.test", "alarm@site.test", "p", "s", "127.0.0.1", peer->serverPort());
    smtp.sendDelayTo("a1", "a@site.test");
    smtp.sendDelayTo("b1", "b@site.test");
    smtp.sendDelayTo("a2", "a@site.test");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 2, 5000);
    QCOMPARE(peer->connectionCount(), 2);
    QStringList statuses{status.at(0).at(0).toString(), status.at(1).at(0).toString()};
    statuses.sort();
    QCOMPARE(statuses, QStringList({"Отправлено: a@site.test", "Отправлено: b@site.test"}));
    // The key is the first line of each message, which has to be its To header for the lookups
    // below to succeed.
    QMap<QString, QString> bodyByRecipient;
    for (const QByteArray &message : peer->messages())
        bodyByRecipient.insert(QString::fromUtf8(message.left(message.indexOf("\r\n"))),
                               bodyOf(message));
    QCOMPARE(bodyByRecipient.value("To: a@site.test"), QStringLiteral("a1\r\na2"));
    QCOMPARE(bodyByRecipient.value("To: b@site.test"), QStringLiteral("b1"));
}

void TestSmtp::sendsCompleteMessageAndPassesStatusOn()
{
    Smtp smtp;
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.send("one@site.test", "alarm@site.test", "p", "s", "тело", "127.0.0.1",
              peer->serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Отправлено: one@site.test"));
    QCOMPARE(bodyOf(peer->messages().value(0)), QStringLiteral("тело"));
    // The dialogue is gone once it finished.
    QTRY_COMPARE_WITH_TIMEOUT(smtp.findChildren<QObject *>().size(), 0, 2000);
}

void TestSmtp::sendToBeforeSetAddressReportsFailedConnection()
{
    Smtp smtp;
    // Both time-outs lie below the 5000 ms wait, so even a dialogue that hung would report in
    // time.
    smtp.setTimeouts(2000, 2000);
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.sendTo("body", "duty@site.test");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    const QString text = status.at(0).at(0).toString();
    // With no address set, host and port appear as an empty string and 0. The suffix is 5
    // characters long, so a longer text proves that a reason stands before it.
    QVERIFY2(text.endsWith(" (:0)") && text.size() > 5, qPrintable(text));
}

void TestSmtp::sixArgumentSendUsesPort465()
{
    Smtp smtp;
    smtp.setTimeouts(2000, 2000);
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.send("duty@site.test", "alarm@site.test", "p", "s", "b", "127.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    const QString text = status.at(0).at(0).toString();
    QVERIFY2(text.endsWith(" (127.0.0.1:465)"), qPrintable(text));

    // The five-argument address record means port 465 as well.
    smtp.setAddress("duty@site.test", "alarm@site.test", "p", "s", "127.0.0.1");
    smtp.send("b");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 2, 5000);
    QVERIFY(status.at(1).at(0).toString().endsWith(" (127.0.0.1:465)"));
}

void TestSmtp::callsWithoutAddressDoNothing()
{
    Smtp smtp;
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.send("body");         // no default recipient
    smtp.sendTo("body", "");   // no recipient
    smtp.sendDelay("kept");    // collected, then dropped: no default recipient
    smtp.sendDelayTo("x", ""); // empty recipient: dropped when its timer fires
    // The delay is zero here, so 200 ms is enough for the collecting timers to fire and for a
    // wrongly started dialogue to connect.
    QTest::qWait(200);
    QCOMPARE(status.size(), 0);
    QCOMPARE(peer->connectionCount(), 0);
    QCOMPARE(smtp.findChildren<QObject *>().size(), 0);
}

void TestSmtp::runsAFewDialoguesAtOnceAndQueuesTheRest_data()
{
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("queued");
    QTest::addColumn<qint64>("queuedBytes");
    QTest::addColumn<int>("mails");
    QTest::addColumn<int>("sent"); // dialogues that ran

    // Qt Test checks that a streamed value has exactly the column's type, hence this qint64 and
    // the qint64(1) below.
    const qint64 bytes = MailQueue::defaultQueuedBytes;
    QTest::newRow("within the places") << 3 << 5 << bytes << 3 << 3;
    QTest::newRow("some wait") << 3 << 5 << bytes << 8 << 8;
    // 3 dialogues run and 5 mails wait, so 8 of the 12 go out and 4 are dropped.
    QTest::newRow("the queue overflows") << 3 << 5 << bytes << 12 << 8;
    // There are 100 places but room for a single byte, so no mail can wait: the 2 running ones go
    // out and 4 are dropped.
    QTest::newRow("the queue's bytes overflow") << 2 << 100 << qint64(1) << 6 << 2;
}

void TestSmtp::runsAFewDialoguesAtOnceAndQueuesTheRest()
{
    QFETCH(int, running);
    QFETCH(int, queued);
    QFETCH(qint64, queuedBytes);
    QFETCH(int, mails);
    QFETCH(int, sent);
    const int dropped = mails - sent;
    MailQueue::forThisThread().setLimits(running, queued, queuedBytes);
    MutePeer mute;
    QVERIFY(mute.start());
    // The number in the text is the limit on mails, even when the bytes ran out: the last row
    // reads 100.
    const QString full =
        QStringLiteral("Очередь писем переполнена (%1 писем): новые письма не отправляются")
            .arg(queued);
    // Both messages must be announced before they are logged; Qt Test also fails the test if an
    // announced one never comes.
    if (dropped > 0) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("[Smtp] " + full));
        QTest::ignoreMessage(
            QtInfoMsg,
            qPrintable(QStringLiteral("[Smtp] Очередь писем освободилась; не отправлено писем: %1")
                           .arg(dropped)));
    }

    Smtp smtp;
    const int timeoutMs = 300;
    // The second value is the one that ends a dialogue whose peer accepts and then stays silent.
    smtp.setTimeouts(5000, timeoutMs);
    QStringList texts;
    connect(&smtp, &Smtp::status, this, [&](const QString &text) { texts.append(text); });
    for (int i = 0; i < mails; ++i)
        smtp.send(QStringLiteral("duty%1@site.test").arg(i), "alarm@site.test", "p", "s", "b",
                  "127.0.0.1", mute.serverPort());
    // send returned at once for every mail; what overflowed was told at once, once.
    QCOMPARE(texts, dropped > 0 ? QStringList{full + '.'} : QStringList());

    QElapsedTimer clock;
    clock.start();
    const auto timedOut = [&] {
        return int(texts.filter(QStringLiteral("Истекло время ожидания. ")).size());
    };
    QTRY_COMPARE_WITH_TIMEOUT(timedOut(), sent, 20000);
    // Every dialogue ran to its own time-out, a few at a time, in the order sent.
    QCOMPARE(mute.acceptedCount(), sent);
    QCOMPARE(mute.peakOpen(), qMin(running, sent));
    // Rounded up: 8 mails over 3 places make (8 + 3 - 1) / 3 = 3 waves. One wave is left out of
    // the bound because the clock started after the mails were handed over; here at least 600 ms
    // must pass.
    const int waves = (sent + running - 1) / running;
    QVERIFY2(clock.elapsed() >= (waves - 1) * timeoutMs,
             qPrintable(QString::number(clock.elapsed())));
    QStringList order = texts.filter(QStringLiteral("Истекло время ожидания. "));
    for (int i = 0; i < sent; ++i)
        order[i].remove(QStringLiteral("Истекло время ожидания. "));
    QStringList expected;
    for (int i = 0; i < sent; ++i)
        expected.append(QStringLiteral("duty%1@site.test").arg(i));
    QCOMPARE(order.size(), expected.size());
    // Dialogues started together may end in any order among themselves.
    for (int i = 0; i < sent; i += running) {
        // Compares wave by wave: with 8 mails and 3 places the groups are 0-2, 3-5 and 6-7, mid
        // cutting the last one short.
        QStringList a = order.mid(i, running), b = expected.mid(i, running);
        a.sort();
        b.sort();
        QCOMPARE(a, b);
    }
    // The episode ended, with its count, once the queue had run empty.
    if (dropped > 0) {
        QCOMPARE(texts.count(QStringLiteral("Очередь писем освободилась; не отправлено писем: %1.")
                                 .arg(dropped)),
                 1);
    }
    // One text per dialogue, plus the start and the end of the overflow if mails were dropped: 8 +
    // 2 in the third row.
    QCOMPARE(texts.size(), sent + (dropped > 0 ? 2 : 0));
    QCOMPARE(MailQueue::forThisThread().waiting(), 0);
    // A place may be given back a little after the status was emitted, so this is polled.
    QTRY_COMPARE_WITH_TIMEOUT(MailQueue::forThisThread().running(), 0, 2000);
}

void TestSmtp::dropsBodiesBeyondACollectionsBound()
{
    Smtp smtp;
    QStringList texts;
    connect(&smtp, &Smtp::status, this, [&](const QString &text) { texts.append(text); });
    smtp.setAddress("duty@site.test", "alarm@site.test", "p", "s", "127.0.0.1", peer->serverPort());
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^\\[Smtp\\] Очередь писем переполнена"));
    QTest::ignoreMessage(QtInfoMsg, "[Smtp] Очередь писем освободилась; не отправлено писем: 2");
    // One such body fits into a collection and two do not. The short one sent later still fits, so
    // a refused body does not close the collection.
    const QString big(600 * 1024, QLatin1Char('x'));
    smtp.sendDelay(big);
    smtp.sendDelay(big); // over the bound: dropped
    smtp.sendDelay(big); // and again, told no more
    smtp.sendDelay("short");
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts.at(0).startsWith(QStringLiteral("Очередь писем переполнена")));
    QTRY_VERIFY_WITH_TIMEOUT(texts.contains(QStringLiteral("Отправлено: duty@site.test")), 10000);
    QCOMPARE(peer->messages().size(), 1);
    QCOMPARE(bodyOf(peer->messages().at(0)), big + QStringLiteral("\r\nshort"));
    QTRY_VERIFY_WITH_TIMEOUT(
        texts.contains(QStringLiteral("Очередь писем освободилась; не отправлено писем: 2.")),
        2000);
}

void TestSmtp::queuedMailGoesWithItsSender()
{
    // With a single place, the mail sent at the end can go out only if the destroyed sender gave
    // its place back.
    MailQueue::forThisThread().setLimits(1, 10, MailQueue::defaultQueuedBytes);
    MutePeer mute;
    QVERIFY(mute.start());
    {
        Smtp smtp;
        for (int i = 0; i < 5; ++i)
            smtp.send("duty@site.test", "alarm@site.test", "p", "s", "b", "127.0.0.1",
                      mute.serverPort());
        QCOMPARE(MailQueue::forThisThread().running(), 1);
        QCOMPARE(MailQueue::forThisThread().waiting(), 4);
    }
    // Checked without running the event loop, so the sender's destructor itself must remove its
    // four waiting mails and end the running one.
    QCOMPARE(MailQueue::forThisThread().waiting(), 0);
    QCOMPARE(MailQueue::forThisThread().running(), 0);
    // A sender that comes after gets the place at once.
    Smtp next;
    QSignalSpy status(&next, &Smtp::status);
    next.send("one@site.test", "alarm@site.test", "p", "s", "b", "127.0.0.1", peer->serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Отправлено: one@site.test"));
}

// Creates a QCoreApplication, so no display is needed. The moc include below is required because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSmtp)
#include "tst_smtp.moc"
