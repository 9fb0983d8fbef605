#pragma once

#include <QLocalSocket>

// Client side of a control socket: connects to a Unix-domain socket path.
class QtUnixSocket : public QLocalSocket
{
    Q_OBJECT
public:
    explicit QtUnixSocket(QObject *parent = nullptr);

    bool connectTo(const QString &path);
};
