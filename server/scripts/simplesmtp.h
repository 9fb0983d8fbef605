#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QSslSocket;

// One e-mail message to one recipient over SMTP with TLS from the first byte (port 465 style),
// AUTH PLAIN, no QUIT. The outcome arrives as status texts followed by finished().
class SimpleSmtp : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 30000;

    explicit SimpleSmtp(QObject *parent = nullptr);
    ~SimpleSmtp() override;

    // Returns at once: the connection and the dialogue run in the event loop (a mail server
    // that does not answer must not hold up the thread, the operator's window included).
    void send(const QString &to, const QString &from, const QString &pass, const QString &subject,
              const QString &body, const QString &host, quint16 port);

    // The connect wait and the whole-dialogue time-out, both 30 s unless set.
    void setTimeouts(int connectMs, int dialogueMs);

    // The prepared message: header lines, then the body with CR LF line ends and dot-stuffing.
    static QByteArray buildMessage(const QString &to, const QString &from, const QString &subject,
                                   const QString &body);

signals:
    void status(QString msg);
    void finished();

public slots:
    void readyRead();
    void socketError(QAbstractSocket::SocketError err);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void connected();
    void connectFailed(const QString &error);
    void handleReply(const QString &reply);
    void writeLine(const QByteArray &line);
    void end(const QString &text);

    QSslSocket *socket;
    QString recipientText;
    QByteArray to;
    QByteArray from;
    QByteArray password;
    QByteArray message;
    QString pendingReply; // lines of a reply whose final line has not arrived yet
    int state = 7;
    int timeoutTimer = 0;
    int connectTimer = 0;
    QString peerText; // " (host:port)" of the connection failure
    int connectTimeoutMs = defaultTimeoutMs;
    int dialogueTimeoutMs = defaultTimeoutMs;
};
