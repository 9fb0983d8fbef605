#pragma once

#include <QLocalServer>

// Listens on a Unix-domain socket that the host bound itself (so it can check and set up the
// path exactly), and remembers the path so the socket file can be removed at the end.
class QtUnixServerSocket : public QLocalServer
{
    Q_OBJECT
public:
    explicit QtUnixServerSocket(QObject *parent = nullptr);
    ~QtUnixServerSocket() override;

    // Binds and listens on path; false leaves nothing behind. Refuses to replace a file there
    // that is not a socket of this user.
    bool listenOnPath(const QString &path);
    QString socketPath() const { return path; }
    // Stops listening and removes the socket file.
    void closeSocket();

private:
    QString path;
};
