/*
 * Serves the control socket inside the service process. Bytes gather in one buffer per connection
 * until a full line is there; the line is then acted on and its answer goes back on the same
 * connection. A command runs inside the slot that read it, so further input waits until it is
 * done.
 */
#include "server/service/qtservicesysprivate.h"

#include "server/service/qtservicebase.h"

#include <QCoreApplication>
#include <QLocalSocket>

QtServiceSysPrivate::QtServiceSysPrivate(int serviceFlags, QObject *parent)
    : QtUnixServerSocket(parent), serviceFlags(serviceFlags)
{
}

QString QtServiceSysPrivate::takeCommandLine(QString &buffer)
{
    // With "pause\r\nali" in the buffer this returns "pause" and leaves "ali" for the next
    // arrival. A bare "\r\n" also returns empty text, but is removed.
    const qsizetype end = buffer.indexOf(QLatin1String("\r\n"));
    if (end < 0)
        return QString();
    const QString line = buffer.left(end);
    buffer.remove(0, end + 2);
    return line;
}

void QtServiceSysPrivate::incomingConnection(quintptr socketDescriptor)
{
    // Taking the descriptor here keeps the connection out of the server's pending queue. The
    // parent deletes sockets that are still open when the server goes.
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        delete socket;
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, &QtServiceSysPrivate::slotReady);
    connect(socket, &QLocalSocket::disconnected, this, &QtServiceSysPrivate::slotClosed);
}

void QtServiceSysPrivate::slotReady()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    QString &buffer = buffers[socket];
    buffer.append(QString::fromUtf8(socket->readAll()));
    // An empty line ends the processing of what has arrived so far.
    for (QString line = takeCommandLine(buffer); !line.isEmpty(); line = takeCommandLine(buffer)) {
        socket->write(answer(line).toLatin1());
        // Pushes the answer out at once, because after "terminate" the event loop is about to end.
        socket->flush();
    }
}

void QtServiceSysPrivate::slotClosed()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    buffers.remove(socket);
    // The socket is the sender of the running signal, so it must not be deleted before control is
    // back in the event loop.
    socket->deleteLater();
}

QString QtServiceSysPrivate::answer(const QString &line)
{
    static const QString yes = QStringLiteral("true");
    static const QString no = QStringLiteral("false");
    QtServiceBase *service = QtServiceBase::instance();
    if (line == QLatin1String("terminate")) {
        if (serviceFlags & QtServiceBase::CannotBeStopped)
            return no;
        if (service)
            service->stop();
        // Only asks the loop to end; control returns, and slotReady can still write the answer.
        QCoreApplication::quit();
        return yes;
    }
    if (line == QLatin1String("pause") || line == QLatin1String("resume")) {
        if (!(serviceFlags & QtServiceBase::CanBeSuspended))
            return no;
        if (service) {
            if (line == QLatin1String("pause"))
                service->pause();
            else
                service->resume();
        }
        return yes;
    }
    if (line == QLatin1String("alive"))
        return yes;
    // "num:" alone is too short and gets "false". "num:7" passes 7, while "num:x" passes 0 and is
    // still answered "true".
    if (line.size() >= 5 && line.startsWith(QLatin1String("num:"))) {
        bool ok = false;
        const int code = line.mid(4).toInt(&ok, 10);
        if (service)
            service->handleCommand(ok ? code : 0);
        return yes;
    }
    return no;
}
