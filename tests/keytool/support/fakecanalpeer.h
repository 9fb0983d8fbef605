#pragma once

#include "tests/support/emulator/emulatormodel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QIODevice;
class QLocalServer;
class QTcpServer;

// A canal link peer for the key tool's tests: listens on a local socket under a name the test
// gives and on TCP at 127.0.0.1 on a free port, announces its canal set to every new
// connection (over TCP followed by `period`), and serves the access-key service on canal 3 from
// emulated С2000-2 controllers: search, key reading and key writing applied record by record
// as the service applies a KeyWriteBlock. Scripts: a password, forced refusals, errors, a
// connection dropped mid-job, a bad marker, silence and pings. Every frame received is kept.
class FakeCanalPeer : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        bool tcp = false;
        int connection = 0; // number of the connection, from 1 in order of arrival
        quint8 canal = 0;
        QByteArray payload;
    };

    // A scripted answer to the next request of type `request`.
    struct ScriptedError
    {
        quint8 request = 0;
        QString text;
        bool stop = true;
    };

    explicit FakeCanalPeer(QObject *parent = nullptr);
    ~FakeCanalPeer() override;

    bool listenLocal(const QString &name);
    bool listenTcp();
    quint16 tcpPort() const;
    void closeListeners();

    // What is announced to each new connection.
    QSet<quint8> canals{3};
    qint32 period = 15000; // appended over TCP; 0 leaves it out
    bool announceOnConnect = true;

    // The service.
    QByteArray password;
    QMap<quint8, EmuDevice> devices;
    int forcedRefusal = 0; // 1..3: every request is refused with this reason
    QList<ScriptedError> errors;
    quint8 dropOnRequest = 0; // this request type: one progress answer, then the connection drops
    quint8 badMarkerOnRequest = 0; // this request type: answered with a damaged frame
    bool silent = false;           // requests get no answer
    int progressAnswers = 2;       // skdProgress answers before each read or write result

    void announce(const QSet<quint8> &set, qint32 periodMs = -1); // to every connection
    void sendFrame(quint8 canal, const QByteArray &payload);      // to every connection
    void sendRaw(const QByteArray &bytes);                        // to every connection
    void sendPing();                                              // to every connection
    void dropConnections();

    int connectionCount() const;
    int connectionsMade() const { return made; }
    // Frames received, in order, from every connection.
    QList<Frame> frames;
    QList<Frame> framesOn(quint8 canal) const;
    // Every byte received, connection after connection.
    QByteArray rawReceived;

    static EmuDevice controller(quint8 address, const QList<EmuKey> &keys = {},
                                quint16 version = 102);

signals:
    void frameReceived(const FakeCanalPeer::Frame &frame);
    void connectionMade();
    void connectionLost();

private:
    struct Connection;
    void adopt(QIODevice *device, bool tcp);
    void readFrom(Connection *connection);
    void writeTo(Connection *connection, quint8 canal, const QByteArray &payload);
    void serve(Connection *connection, const QByteArray &payload);
    void handle(Connection *connection, quint8 type, QDataStream &in);
    void answerAuth(Connection *connection, bool ok, quint8 reason);
    void answerError(Connection *connection, const QString &text, bool stop);
    void answer(Connection *connection, const QByteArray &payload);
    bool scripted(Connection *connection, quint8 type);

    QLocalServer *localServer = nullptr;
    QTcpServer *tcpServer = nullptr;
    QList<Connection *> connections;
    Connection *requester = nullptr;
    int made = 0;
};
