#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "server/polling/orionproframe.h"

class ZuvivPKU;
class ZuvivSKD;

// The consoles that share one peer of a poller (one serial line, one converter, one
// connection). Lives in the poller's thread: the poller asks it for the next request,
// feeds it the bytes that come back and the group turns each answer into console state,
// journal records and key-service results.
class GroupPKU : public QObject
{
    Q_OBJECT

public:
    // Milliseconds since the last request to a console (its request timer by default).
    using ElapsedFunction = std::function<qint64(const ZuvivPKU *)>;
    // Sets the host clock from a checked "MMddhhmmyyyy.ss" text (UTC). The default runs
    // the date program without a shell; tests install a recorder instead.
    using HostClockSetter = std::function<void(const QString &utcStamp)>;

    explicit GroupPKU(QObject *parent = nullptr);
    ~GroupPKU() override;

    // The ring of consoles on this peer, in set-up order; the group does not own them.
    // The first console becomes the current one.
    void setConsoles(const QList<ZuvivPKU *> &list);
    const QList<ZuvivPKU *> &consoles() const { return consoleRing; }
    // The console the last request went to (null for an empty ring).
    ZuvivPKU *currentConsole() const;

    // Set by the poller when the group holds the key-service console; null otherwise.
    void setKeyService(ZuvivSKD *service) { skd = service; }
    ZuvivSKD *keyService() const { return skd; }

    // Pending acknowledge (possibly empty) followed by the next request frame.
    QByteArray makeRequest();
    // One chunk of bytes read from the peer (may be empty); processes each complete frame.
    void readAnswer(const QByteArray &chunk);
    // Handles the frame the receiver has just completed.
    void processAnswer();

    // Start-up commands on every console / reset of every console, each under the
    // console's command-queue mutex.
    void beginCycle();
    void endCycle();

    // Replaceable for tests. The host's date-time is each console's clock (ZuvivPKU::setClock).
    void setElapsedFunction(ElapsedFunction f);
    void setHostClockSetter(HostClockSetter f);

    // "MMddhhmmyyyy.ss" of a console date-time taken as UTC, or empty when the result
    // is not exactly twelve digits, a dot and two digits.
    static QString hostClockArgument(const QDateTime &consoleTime);
    // Runs "date -u <stamp>" with an argument list (no shell) after checking the stamp.
    static bool setHostClock(const QString &utcStamp);

signals:
    // Header (3 bytes) and data part of every data answer of the key-service console.
    void result(QList<quint8> data1, QList<quint8> data2);

private:
    ZuvivPKU *pickConsole();
    // processAnswer's work; the console the answer came from, null when none.
    ZuvivPKU *handleAnswer();
    bool keyStep(ZuvivPKU *pku, QByteArray *data);
    bool buildCommand(ZuvivPKU *pku, QByteArray *data);
    void processDataAnswer(ZuvivPKU *pku, const QByteArray &d);
    void processConsoleAnswer(ZuvivPKU *pku, const QByteArray &d);
    void processClockAnswer(ZuvivPKU *pku, const QByteArray &d);
    void processDeviceList(ZuvivPKU *pku, const QByteArray &d);
    void removeDevice(ZuvivPKU *pku, quint8 address);
    void processDeviceAnswer(ZuvivPKU *pku, const QByteArray &d);
    void processDeviceRead(ZuvivPKU *pku, quint8 device, const QByteArray &d);
    void processBatch(ZuvivPKU *pku, quint8 device, const QByteArray &d);
    void readStep(ZuvivPKU *pku);
    void processEvent(ZuvivPKU *pku, const QByteArray &d);

    QList<ZuvivPKU *> consoleRing;
    qsizetype current = 0;
    ZuvivSKD *skd = nullptr;
    QByteArray pendingAck;
    OrionProReceiver receiver;
    ElapsedFunction elapsedFunction;
    HostClockSetter hostClockSetter;
};
