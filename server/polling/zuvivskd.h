#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

#include "server/requests/serverlink.h"

class QTimerEvent;

// Access-key service: finds С2000-2 controllers behind the key-service console and reads and
// writes their keys for the key tool, which talks to it on canal 3 of the canal link.
//
// Lives in the main thread and never touches the line. The request builder of the key-service
// console's group (poller thread) takes the queued kinds one at a time and records the command
// counter it used; the console's answers come back through GroupPKU::result to result().
//
// Everything from timeoutTimer to nextIndex is the job state. It is shared with the request
// builder and guarded by jobMutex: the builder holds it from its first look at `kinds` to the
// end of the kind it carries out, and may call resetJob, sendError, sendKeys and
// sendKeysProgrammed meanwhile (the mutex is recursive, so they lock it again themselves).
class ZuvivSKD : public QObject
{
    Q_OBJECT

public:
    // Canal-3 message codes (the first signed 8-bit item of every payload).
    enum Message : qint8 {
        MsgError = 1,
        MsgAuth = 2,
        MsgAuthResult = 3,
        MsgStop = 4,
        MsgFindDev = 5,
        MsgFoundDev = 6,
        MsgProgress = 7,
        MsgReadKeys = 8,
        MsgKeys = 9,
        MsgWriteKeys = 10,
        MsgKeysProgrammed = 11,
    };

    // Reasons carried by the authorisation result.
    enum AuthReason : qint8 {
        AuthAccepted = 0,
        AuthWrongPassword = 1,
        AuthNeeded = 2,
        AuthBusy = 3,
    };

    static constexpr int answerTimeoutMs = 1000;
    static constexpr quint16 defaultKeyCapacity = 4096;

    ZuvivSKD();
    ~ZuvivSKD() override;

    // Error texts for the key tool.
    static QString textTimeout();
    static QString textNoAnswer(quint8 address, quint8 code);
    static QString textNotS2000_2(quint8 address);
    static QString textCountMismatch(quint8 address);
    static QString textTooManyKeys(quint8 address, quint16 capacity, quint16 count);
    static QString textKeyNotWritten();
    static QString textKeyMissing();

    // Ends the job without an answer. Safe from the poller's thread: the time-out timer is
    // then stopped by a queued call into the service's thread.
    void resetJob();
    // Answer 1 (stop = true, text), then resetJob.
    void sendError(const QString &text);
    // End of a read job: answer 9 with the keys read, or the gap error.
    void sendKeys();
    // End of a write job: answer 11 with jobAddress.
    void sendKeysProgrammed();

    // The job mutex (see above); take it with QMutexLocker. A standard mutex, so that the
    // thread checker sees every hand-over between the poller's thread and the main thread.
    // The service itself takes no other lock while it holds this one.
    std::recursive_mutex jobMutex;

    int timeoutTimer = 0;
    QList<qint32> kinds;
    QList<quint8> foundAddresses;
    QMap<quint8, qint32> pendingKinds;
    QMap<quint8, quint16> pendingValues;
    qint16 pendingCounter = -1;
    quint8 jobAddress = 0;
    quint8 deviceType = 0;
    quint16 deviceVersion = 0;
    quint16 keyCapacity = 0;
    quint16 deviceKeyCount = 0;
    quint16 newKeyCount = 0;
    quint16 knownKeyCount = 0;
    quint16 total = 0;
    quint16 done = 0;

    // Write job, consumed from the front by the request builder. `types` is the byte that goes
    // to record offset 8 and `levels` the one at offset 9 of the controller's key record.
    QList<quint16> positions;
    QList<QByteArray> codes;
    QList<qint8> levels;
    QList<qint8> types;
    QList<QDate> validFrom;
    QList<QDate> validTo;

    // Read job: key index (from 1) -> fields of the record read.
    QMap<quint16, QByteArray> readCodes;
    QMap<quint16, quint8> readLevels;
    QMap<quint16, quint8> readTypes;
    QMap<quint16, QDate> readFrom;
    QMap<quint16, QDate> readTo;

    ServerLink localLink;
    ServerLink tcpLink;
    QByteArray password;
    bool requesterIsLocal = false;
    qintptr requester = 0;

    quint8 readBurst = 0;
    quint8 writeBurst = 0;
    quint16 nextIndex = 1;

public slots:
    void result(QList<quint8> data1, QList<quint8> data2);
    void delLocalConnection(qintptr socketDescriptor);
    void readyReadLocal(qintptr socketDescriptor, QByteArray data);
    void delTcpConnection(qintptr socketDescriptor);
    void readyReadTcp(qintptr socketDescriptor, QByteArray data);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void handleRequest(bool local, qintptr descriptor, const QByteArray &data);
    void dispatch(qint8 code, const QByteArray &data);
    void startTimeout();
    void stopTimeout();
    void sendAuthResult(bool local, qintptr descriptor, bool authorised, qint8 reason);
    void sendToRequester(const QByteArray &payload);
    void sendProgress();
    void sendStop();
    void forgetRequest(quint8 counter);
    qint8 percent() const;
    void countCheck(quint16 limit);
    void handleConsoleAnswer(quint8 counter, qint32 kind, const QList<quint8> &d);
    void handleControllerAnswer(quint8 counter, qint32 kind, const QList<quint8> &d);
};
