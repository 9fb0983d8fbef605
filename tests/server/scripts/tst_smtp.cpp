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

private:
    QString bodyOf(const QByteArray &message) const;

    QTemporaryDir dir;
    TestCertificates certificates;
    std::unique_ptr<SmtpPeer> peer;
};

void TestSmtp::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(certificates.make(dir.path(), "mail"), qPrintable(certificates.error));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QVERIFY(configuration.addCaCertificates(certificates.caCertificate));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestSmtp::init()
{
    peer = std::make_unique<SmtpPeer>();
    QVERIFY(peer->start(certificates.serverCertificate, certificates.serverKey));
}

QString TestSmtp::bodyOf(const QByteArray &message) const
{
    return QString::fromUtf8(message.mid(message.indexOf("\r\n\r\n") + 4));
}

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
    qint64 arrivedAt = -1;
    connect(peer.get(), &SmtpPeer::messageReceived, this, [&] { arrivedAt = clock.elapsed(); });
    clock.start();
    smtp.sendDelay("at zero");
    QTimer::singleShot(400, &smtp, [&] { smtp.sendDelay("at 0.4 s"); });
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    QVERIFY2(arrivedAt >= 950 && arrivedAt < 2000, qPrintable(QString::number(arrivedAt)));
    QCOMPARE(peer->messages().size(), 1);
    QCOMPARE(bodyOf(peer->messages().at(0)), QStringLiteral("at zero\r\nat 0.4 s"));
}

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
    smtp.setTimeouts(2000, 2000);
    QSignalSpy status(&smtp, &Smtp::status);
    smtp.sendTo("body", "duty@site.test");
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 5000);
    const QString text = status.at(0).at(0).toString();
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
    QTest::qWait(200);
    QCOMPARE(status.size(), 0);
    QCOMPARE(peer->connectionCount(), 0);
    QCOMPARE(smtp.findChildren<QObject *>().size(), 0);
}

QTEST_GUILESS_MAIN(TestSmtp)
#include "tst_smtp.moc"
