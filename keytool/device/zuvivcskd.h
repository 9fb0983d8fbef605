#pragma once

#include "keytool/device/socketlink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The key tool's client of an access-key service reached on canal 3 of the canal link: the
// same three jobs and signals as ZuvivDevice (search, read keys, write keys), one request of
// the service per step. Over TCP it authorises itself with `password` first; over the local
// socket the service takes it at once.
//
// The owner starts jobs: with `linked` and `authorised` both set and `busy` clear it sets
// `busy` and sends skdFindDev, or fills readQueue and calls readKeys, or fills the write
// queues and calls writeKeys; otherwise it calls errorNoConnection (or ignores a start while
// busy). Lives in the GUI thread with its link and the link socket.
class ZuvivCSKD : public QObject
{
    Q_OBJECT

public:
    enum Message : quint8 {
        skdError = 1,
        skdAuth = 2,
        skdAuthResult = 3,
        skdStop = 4,
        skdFindDev = 5,
        skdFoundDev = 6,
        skdProgress = 7,
        skdReadKeys = 8,
        skdKeys = 9,
        skdWriteKeys = 10,
        skdKeysProgrammed = 11,
    };
    static constexpr quint8 canal = 3;

    ZuvivCSKD();

    // Never logged nor shown: it goes to the service as it is.
    QByteArray password;
    QList<quint8> readQueue;
    QList<quint8> writeAddresses;
    QList<QByteArray> writeBlocks;
    bool isLocal = true;
    SocketLink link;
    bool linked = false;
    bool busy = false;
    bool authorised = false;

    void readKeys();
    void writeKeys();
    void stopJob();
    void errorNoConnection();
    // Sends a request without items (skdFindDev, skdStop).
    void sendRequest(quint8 type);

    static QString textNoConnection();
    static QString textBadAnswer();

signals:
    void changeConnectionState(bool state, QString info = QString());
    void signalProgtess1(signed char n);
    void signalProgtess2(signed char n);
    void signalError(QString str);
    void signalStop();
    void signalFoundDev(uchar addr, uchar type, ushort ver);
    void signalKeys(uchar address, QByteArray block);
    void signalKeysProgrammed(uchar addr);

public slots:
    void connected();
    void disconnected();
    void readyRead(QByteArray data);

private:
    void send(const QByteArray &payload);
    void endJob();
};
