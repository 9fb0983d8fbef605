#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A GSM modem on a pseudo-terminal pair, for tests of the modem channel. The channel opens
// the slave side (or a symbolic link to it); the emulator reads the master side in the
// calling thread's event loop, records every byte, and answers AT command lines from a
// script of replies. It can stay silent, delay or split its replies, send unsolicited lines
// and close the pty as if the modem were unplugged.
class GsmModemEmulator : public QObject
{
    Q_OBJECT
public:
    struct StoredSms
    {
        QByteArray index; // as listed; a non-number is listed as it is
        QByteArray pduHex;
    };

    explicit GsmModemEmulator(QObject *parent = nullptr);
    ~GsmModemEmulator() override;

    // A new pty pair; a non-empty `linkPath` becomes a symbolic link to its slave.
    bool plug(const QString &linkPath = {});
    // Closes both sides and removes the link, as a modem pulled out.
    void unplug();
    bool isPlugged() const { return masterFd >= 0; }
    QString slavePath() const { return slave; }

    // Every byte the channel wrote, in order.
    QByteArray received() const { return bytes; }
    // Command lines (without CR), and "PDU:<hex>" for each PDU ended with Ctrl-Z.
    QList<QByteArray> commands() const { return lines; }
    int count(const QByteArray &command) const { return int(lines.count(command)); }
    QList<QByteArray> pdus() const { return submitted; }
    void clearRecords();
    // Commands other than the probe "AT" that arrived while a reply was still due.
    int overlaps() const { return overlapCount; }

    void setSilent(bool on) { silent = on; }
    void setReplyDelay(int ms) { replyDelayMs = ms; }
    // Replies are written `pieceBytes` at a time with `pauseMs` between pieces (0: whole). A
    // piece that would end with a line end takes one byte more, so only whole replies end
    // lines: the pieces test reassembly, not replies that the modem itself ends early.
    void setSplit(int pieceBytes, int pauseMs);
    // The reply to one command line (exact text, without CR); an empty reply is silence.
    void setReply(const QByteArray &command, const QByteArray &reply);
    void clearReply(const QByteArray &command) { replies.remove(command); }
    // A reply used once before the standing one.
    void pushReply(const QByteArray &command, const QByteArray &reply);
    // What "AT+CMGL=4" lists; "AT+CMGD=<index>,0" removes an entry.
    void setMessages(const QList<StoredSms> &list) { stored = list; }
    QList<StoredSms> messages() const { return stored; }
    // The answer to the next PDU; "+CMGS: <n>" with OK when none is pushed.
    void pushSubmitResult(const QByteArray &reply) { submitResults.append(reply); }
    // The "+CUSD:" line sent after the OK of a USSD request; none when empty.
    void setUssdAnswer(const QByteArray &line) { ussdAnswer = line; }
    // Writes bytes on the line unasked.
    void send(const QByteArray &data);

    static QByteArray ok() { return QByteArrayLiteral("\r\nOK\r\n"); }
    static QByteArray withOk(const QByteArray &line) { return "\r\n" + line + "\r\n" + ok(); }

signals:
    void commandReceived(const QByteArray &command);

private:
    void readMaster();
    void takeByte(char c);
    void answer(const QByteArray &line);
    void reply(const QByteArray &data);
    void writeNow(const QByteArray &data);
    void writeNextPiece();
    QByteArray messageList() const;

    int masterFd = -1;
    int slaveFd = -1;
    QString slave;
    QString link;
    QSocketNotifier *notifier = nullptr;

    QByteArray bytes;
    QList<QByteArray> lines;
    QList<QByteArray> submitted;
    QByteArray line;
    QByteArray pdu;
    bool promptMode = false;

    bool silent = false;
    int replyDelayMs = 0;
    int pieceBytes = 0;
    int pauseMs = 0;
    QHash<QByteArray, QByteArray> replies;
    QHash<QByteArray, QList<QByteArray>> onceReplies;
    QList<StoredSms> stored;
    QList<QByteArray> submitResults;
    QByteArray ussdAnswer;
    int nextReference = 1;
    int pendingReplies = 0;
    int overlapCount = 0;
    QByteArray outgoing;
    bool pieceTimerRunning = false;
    quint64 generation = 0; // bumped by unplug, so late timers of an old pty do nothing
};
