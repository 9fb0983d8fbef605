#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// The e-mail channel of scripts (the global object "smtp"): one SMTP dialogue per message,
// bodies optionally collected for a few seconds and sent as one message per recipient.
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
