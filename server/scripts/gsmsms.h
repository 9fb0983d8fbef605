#pragma once

#include "server/scripts/overflowepisode.h"
#include "server/scripts/smspdu.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

// SMS and USSD through a GSM modem on a serial line (AT commands, PDU mode). Scripts see it
// as `sms`: they name the port with changePort, then start. Everything runs in the thread
// of the object; a tick (2000 ms) polls the modem and reopens a lost line.
class GsmSMS : public QObject
{
    Q_OBJECT
public:
    // How the start-up step treats the line. The server sets the line up unchecked and then
    // opens it; the operator program opens it first and stops at the first setting refused.
    enum class PortOrder { ConfigureThenOpen, OpenThenConfigure };
    enum class LineSetting { BaudRate, DataBits, Parity, StopBits, FlowControl };

    explicit GsmSMS(QObject *parent = nullptr, PortOrder order = PortOrder::ConfigureThenOpen);
    ~GsmSMS() override;

    PortOrder portOrder() const { return order; }
    // What the modem is about to be asked, and whether the tick runs.
    QList<QByteArray> queuedCommands() const { return commandQueue; }
    bool isPolling() const { return pollTimerId != 0; }
    bool isPortOpen() const { return serialPort.isOpen(); }

    // The poll and reopen tick; takes effect when the timer next starts.
    void setTickInterval(int ms) { tickMs = ms > 0 ? ms : 2000; }
    int tickInterval() const { return tickMs; }

public slots:
    void changePort(const QString &portName);
    void start();
    void stop();
    void sendMsg(const QByteArray &phone, const QString &msg);
    void sendUSSD(const QByteArray &msg);
    void readyRead();
    void errorOccurred(QSerialPort::SerialPortError error);

signals:
    void signalSMSsent(const QByteArray &phone, bool ok);
    void signalSMSreceived(const QByteArray &phone, const QDateTime &dateTime, const QString &msg);
    void signalUSSDreceived(const QString &msg);
    void signalLevel(uchar level);
    void signalError(const QString &err);
    void signalOperator(uchar state, const QString &name);
    void signalModel(const QByteArray &manufacturer, const QByteArray &model,
                     const QByteArray &imei);

protected:
    void timerEvent(QTimerEvent *event) override;
    // Applies one line setting (9600 baud, 8 data bits, no parity, one stop bit, no flow
    // control); false when the port refuses it. Tests stand in for ports that refuse one.
    virtual bool applySetting(QSerialPort &port, LineSetting setting);

private:
    void openPort();
    bool openAndConfigure();
    void closePort();
    void sendNextCommand();
    void handleAnswer();
    void handleKeyLine();
    void readMessageList();
    void takeListedPdu(const QByteArray &pduHex, const QByteArray &index, bool deleted);
    void startTimerIfNone();
    bool portExists() const;
    void write(const QByteArray &bytes);

    quint8 level = 0;
    quint8 regState = 0;
    QString operatorName;
    QString lastError;
    QByteArray manufacturer;
    QByteArray model;
    QByteArray imei;
    QSerialPort serialPort;
    bool enabled = false;
    bool modemReady = false;
    bool waitIdentity = false;
    bool waitPrompt = false;
    bool waitAnswer = false;
    quint8 pendingSent = 0;
    // SMS and USSD requests wait at most this many each: a modem sends one in seconds, so a
    // script storm would otherwise queue without end. What the bound refuses is dropped,
    // counted and told once per episode, which ends when the queue has run empty.
    static constexpr int maxWaitingMessages = 1000;
    bool queueFull(qsizetype waiting);
    void queueTaken();
    OverflowEpisode overflow;

    QList<QByteArray> commandQueue;
    QList<QByteArray> pduQueue;
    QList<QByteArray> phoneQueue;
    QList<QByteArray> sentPhones;
    QByteArray rxBuffer;
    int pollTimerId = 0;
    smspdu::PartsByRef partsByRef;

    int tickMs = 2000;
    PortOrder order = PortOrder::ConfigureThenOpen;
    // A refused "AT+CMGS=" waits for the next tick, so a modem that keeps refusing it is
    // still polled instead of being asked again at line speed.
    bool holdSubmit = false;
    // One requery per numeric operator answer: a modem that always answers numerically
    // would otherwise be asked forever and nothing else would be sent.
    bool copsRequeried = false;
    // Errors the line raises while it is being closed are not new failures.
    bool closing = false;
};
