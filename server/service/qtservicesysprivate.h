#pragma once

#include "server/service/qtunixserversocket.h"

#include <QHash>

class QLocalSocket;

// The control-socket server of a run as a service: one connection per command, each line
// "<command>\r\n" answered "true" or "false" with no terminator.
class QtServiceSysPrivate : public QtUnixServerSocket
{
    Q_OBJECT
public:
    explicit QtServiceSysPrivate(int serviceFlags, QObject *parent = nullptr);

    // The text before the first "\r\n" of buffer, removed from it with the "\r\n"; empty (and
    // the buffer unchanged) when there is no complete line.
    static QString takeCommandLine(QString &buffer);

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private slots:
    void slotReady();
    void slotClosed();

private:
    QString answer(const QString &line);

    int serviceFlags;
    QHash<QLocalSocket *, QString> buffers;
};
