#pragma once

#include "keytool/device/canalclientsocket.h"

#include <QLocalSocket>
#include <QString>

// The canal link over a local socket, to the server running from the same folder. Each log
// line it writes is also emitted as a state text.
class CanalLocalSocket : public CanalClientSocket
{
    Q_OBJECT

public:
    explicit CanalLocalSocket(QObject *parent = nullptr);
    ~CanalLocalSocket() override;

    QString serverName;
    QLocalSocket *socket;

signals:
    void signalStrState(QString state);

public slots:
    void error(QLocalSocket::LocalSocketError);

protected:
    bool transportConnected() const override;
    void startConnecting() override;
    void abortTransport() override;
    void disconnectTransport() override;
    void watchTransport(bool on) override;
    QString attemptLine() const override;
    void note(const QString &line) override;
};
