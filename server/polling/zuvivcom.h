#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

#include "server/polling/grouppku.h"

class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class ZuvivPKU;
class ZuvivSKD;

// One poller per port through which consoles are reached: a serial line, a local UDP port, a
// TCP connection to a serial device server or a listening TCP port. Its thread opens the
// transport, polls the consoles with Orion Pro frames until the transport fails or the poller
// is stopped, and reopens the transport one second after a failure.
//
// Stopping is cooperative: every wait of the loop is short (at most 100 ms), so the loop sees
// `running` cleared and returns; the destructor terminates the thread only if it hangs.
class ZuvivCOM : public QThread
{
    Q_OBJECT

public:
    // Port types of the console configuration.
    enum LinkType : quint8 {
        LinkSerial = 0,
        LinkUdpConverter = 1, // С2000-Ethernet: EthernetHead in front of every frame
        LinkUdpBare = 2,      // serial device server over UDP: bare frames
        LinkTcpClient = 3,
        LinkTcpServerPerPeer = 4, // one connection per configured peer address
        LinkTcpServerAnyPeer = 5, // one connection from any address, the newest kept
    };

    // The pause is held in 16 bits; below this rate it would not fit (and 0 would divide by
    // zero), so such a configured rate is refused.
    static constexpr qint32 minimumBaudRate = 1200;
    static constexpr int answerTimeoutMs = 400;
    static constexpr int reopenDelayMs = 1000;

    ZuvivCOM();
    ~ZuvivCOM() override;

    // Port types 0, 3 and 5: the consoles (ascending number) become the ring of `group`.
    void setPKU(const QList<ZuvivPKU *> &list, quint16 portNumber);
    // Port types 1, 2 and 4: one group per peer address.
    void addPKU(const QHash<QHostAddress, QList<ZuvivPKU *>> &hash, quint16 portNumber);

    // Pause after each received chunk on a serial line: 19,200,000 / baud µs (about two
    // characters); 0 for a rate below minimumBaudRate.
    static quint16 pauseMicroseconds(qint32 baud);

    qint32 lastSerialError = 0;
    qint32 lastSocketError = 0;
    QString lastServerError;
    quint8 linkType = LinkSerial;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    bool linkFailed = false;
    ZuvivSKD *keyService = nullptr;
    QSerialPort *serialPort = nullptr;
    QUdpSocket *udpSocket = nullptr;
    QTcpSocket *tcpSocket = nullptr;
    QTcpServer *tcpServer = nullptr;
    QHash<QHostAddress, QTcpSocket *> peerSockets;
    QString portName;
    qint32 baudRate = 0;
    quint16 port = 0;
    GroupPKU group;
    QHash<QHostAddress, GroupPKU *> peerGroups;

public slots:
    void Stop();

protected:
    void run() override;

private:
    bool openTransport();
    void closeTransport();
    void pollLoop();
    void pollOneGroup();
    void pollPeers();
    void pollUdp();
    void acceptPKU();
    void acceptPending(int waitMs);
    bool checkSerialError(int step);
    void logUdpError();
    void logTcpError();
    void logServerError();
    void attachConsoles(GroupPKU *target, const QList<ZuvivPKU *> &list);
    static bool isDue(GroupPKU *target);
    static void beginCycleOf(GroupPKU *target);
    static void endCycleOf(GroupPKU *target);
    bool sleepWhileRunning(int ms);

    bool baudRefusedLogged = false;
    // EthernetHead sequence per converter address; emptied whenever the loop starts.
    QHash<QHostAddress, quint16> headSequences;
};
