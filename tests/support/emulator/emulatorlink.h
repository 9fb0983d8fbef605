#pragma once

#include <QHostAddress>
#include <QObject>

class EmulatorSite;

// Carries a site's frames (a ConsoleSite, or a ControllerLine of bare device frames) over a
// transport, in the calling thread's event loop:
// - pty: a new pseudo-terminal pair; the server opens slavePath() as its serial port;
// - device: an existing tty (e.g. one end of a socat pair), raw, at the given speed;
// - UDP: the datagrams sent to an IPv4 address and port (a server's port-type 1/2 peer, or the
//   key tool's converter: 127.0.0.2 and the program's own port; port 0 picks a free one), bare
//   frames or behind the С2000-Ethernet head; answers go to the sender from that address and
//   port, or only a given peer is served. A raw socket (root) takes them, so no UDP socket
//   holds the port and the program under test binds it without sharing;
// - TCP client: connects to a server's listening port (types 4, 5), optionally from a given
//   local address, and connects again one second after a loss;
// - TCP server: a serial device server that a server connects to (type 3).
class EmulatorLink : public QObject
{
    Q_OBJECT
public:
    explicit EmulatorLink(EmulatorSite *site, QObject *parent = nullptr);
    ~EmulatorLink() override;

    bool openPty();
    bool openDevice(const QString &path, int baud = 9600);
    bool openUdp(const QHostAddress &address, quint16 port, bool withHead,
                 const QHostAddress &peer = {}, quint16 peerPort = 0);
    bool connectTcp(const QString &host, quint16 port, const QHostAddress &localAddress = {});
    bool listenTcp(const QHostAddress &address, quint16 port);
    void close();

    QString slavePath() const; // pty
    quint16 localPort() const; // UDP or TCP server: the bound port
    bool isConnected() const;  // TCP: a connection exists; others: open
    QString errorString() const;
    // Converter-head sequences of the datagrams received, in order (UDP with head).
    QList<quint16> headSequences() const;
    // Datagrams whose head was damaged and were dropped.
    int badHeads() const;

signals:
    void connected();
    void disconnected();
    // UDP: every datagram taken for the link's address and port, whole (head included).
    void datagramReceived(const QByteArray &datagram, const QHostAddress &sender,
                          quint16 senderPort);

private:
    struct Private;
    Private *d;
};
