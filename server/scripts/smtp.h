#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class SimpleSmtp;

// The e-mail channel of scripts (the global object "smtp"): one SMTP dialogue per message,
// bodies optionally collected for a few seconds and sent as one message per recipient. The
// dialogues go through the thread's MailQueue: send returns at once, the dialogue runs when the
// queue has a place for it.
class Smtp : public QObject
{
    Q_OBJECT

public:
    explicit Smtp(QObject *parent = nullptr);
    ~Smtp() override;

    // Passed to every dialogue started from now on (30 s each unless set).
    void setTimeouts(int connectMs, int dialogueMs);

signals:
    void status(QString msg);

public slots:
    void send(QString to, QString from, QString pass, QString subject, QString body, QString host,
              ushort port);
    void send(QString to, QString from, QString pass, QString subject, QString body, QString host);
    void setAddress(QString to, QString from, QString pass, QString subject, QString host,
                    ushort port);
    void setAddress(QString to, QString from, QString pass, QString subject, QString host);
    void send(QString body);
    void sendTo(QString body, QString to);
    void setDelay(uchar delay);
    uchar getDelay();
    void sendDelay(QString body);
    void sendDelayTo(QString body, QString to);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class MailQueue;

    // A collection holds at most this much text and there are at most this many: bodies beyond
    // are dropped and counted like mail the queue refused.
    static constexpr qsizetype maxCollectedChars = 1024 * 1024;
    static constexpr qsizetype maxCollections = 1000;

    // A dialogue of this sender, its status passed on, deleted once it has finished.
    SimpleSmtp *makeDialogue();
    bool collectionFull(const QString &collected, const QString &body);
    void sendMail(const QString &to, const QString &from, const QString &pass,
                  const QString &subject, const QString &body, const QString &host, quint16 port);

    QString recipient;
    QString sender;
    QString password;
    QString subject;
    QString host;
    quint16 port = 0;
    QString pendingText;
    uchar delay = 0;
    int defaultTimer = 0;
    QMap<QString, QString> pendingByRecipient;
    QMap<QString, int> timersByRecipient;
    int connectTimeoutMs;
    int dialogueTimeoutMs;
};
