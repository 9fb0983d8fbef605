#pragma once

#include "server/requests/canalcontrol.h"
#include "server/requests/canalframe.h"
#include "tests/support/pollerrig.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QMap>

// A program of this machine on the canal link: a local socket, its canal set and the frames it
// received.
class CanalTestClient
{
public:
    bool connectTo(const QString &name)
    {
        socket.connectToServer(name);
        return socket.waitForConnected(5000);
    }
    void subscribe(const QSet<quint8> &canals)
    {
        CanalControl control;
        control.canals = canals;
        socket.write(CanalFrame::encode(0, control.toBytes()));
        socket.flush();
    }
    // Frames of one canal received so far.
    QList<QByteArray> payloads(quint8 canal)
    {
        buffer += socket.readAll();
        CanalFrame frame;
        while (CanalFrame::takeFrame(buffer, &frame) == CanalFrame::Take::Complete)
            received << frame;
        QList<QByteArray> out;
        for (const CanalFrame &f : std::as_const(received)) {
            if (f.canal == canal)
                out << f.payload;
        }
        return out;
    }
    bool waitFor(quint8 canal, int count, int timeoutMs = 5000)
    {
        return pollerrig::waitUntil([&] { return payloads(canal).size() >= count; }, timeoutMs);
    }

    QLocalSocket socket;
    QByteArray buffer;
    QList<CanalFrame> received;
};

// One canal-1 notice of the request hub, decoded.
struct HubNotice
{
    qint8 type = 0;
    QMap<qint64, QString> addresses;
    QMap<qint64, QString> ids;
    QString text;

    static HubNotice decode(const QByteArray &payload)
    {
        HubNotice n;
        QDataStream in(payload);
        in >> n.type;
        if (n.type == 1 || n.type == 2)
            in >> n.addresses >> n.ids;
        else
            in >> n.text;
        return n;
    }
};
