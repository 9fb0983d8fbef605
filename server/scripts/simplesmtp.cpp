#include "simplesmtp.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QStringList>
#include <QTimerEvent>

namespace {

// A server that never ends its reply line must not fill the memory within the time-out.
constexpr qint64 maxReplyBytes = 65536;

bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

// Such a value would add header lines or SMTP commands: addresses can come from received
// SMS or MQTT texts.
QString injectionFault(const QString &to, const QString &from, const QString &host)
{
    const auto badAddress = [](const QString &address) {
        return hasLineBreakOrNul(address) || address.contains(QLatin1Char('<')) ||
               address.contains(QLatin1Char('>'));
    };
    if (badAddress(to))
        return QStringLiteral("Недопустимый символ в адресе получателя.");
    if (badAddress(from))
        return QStringLiteral("Недопустимый символ в адресе отправителя.");
    if (hasLineBreakOrNul(host))
        return QStringLiteral("Недопустимый символ в имени сервера.");
    return {};
}

} // namespace

SimpleSmtp::SimpleSmtp(QObject *parent) : QObject(parent), socket(new QSslSocket)
{
    connect(socket, &QSslSocket::readyRead, this, &SimpleSmtp::readyRead);
    connect(socket, &QSslSocket::connected, this, &SimpleSmtp::connected);
}

SimpleSmtp::~SimpleSmtp()
{
    delete socket;
}

void SimpleSmtp::setTimeouts(int connectMs, int dialogueMs)
{
    connectTimeoutMs = connectMs;
    dialogueTimeoutMs = dialogueMs;
}

QByteArray SimpleSmtp::buildMessage(const QString &to, const QString &from, const QString &subject,
                                    const QString &body)
{
    // A lone CR counts as a line end too, so no bare CR or LF reaches a lenient server that
    // might take it for the end of the data.
    QString text = body;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char('.')))
            line.prepend(QLatin1Char('.'));
    }

    QByteArray message;
    message += "To: " + to.toUtf8() + "\r\n";
    message += "From: " + from.toUtf8() + "\r\n";
    message += "Subject: =?utf-8?B?" + subject.toUtf8().toBase64() + "?=\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    message += lines.join(QLatin1String("\r\n")).toUtf8();
    return message;
}

void SimpleSmtp::send(const QString &to, const QString &from, const QString &pass,
                      const QString &subject, const QString &body, const QString &host,
                      quint16 port)
{
    recipientText = to;
    this->to = to.toUtf8();
    this->from = from.toUtf8();
    password = pass.toUtf8();

    const QString fault = injectionFault(to, from, host);
    if (!fault.isEmpty()) {
        state = 7;
        emit status(fault);
        emit finished();
        return;
    }

    message = buildMessage(to, from, subject, body);
    pendingReply.clear();
    peerText = QStringLiteral(" (%1:%2)").arg(host).arg(port);
    state = 0;
    // Until the connection stands, an error ends the attempt at once.
    connect(socket, &QSslSocket::errorOccurred, this,
            [this] { connectFailed(socket->errorString()); });
    connectTimer = startTimer(connectTimeoutMs, Qt::CoarseTimer);
    socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite,
                                   QAbstractSocket::AnyIPProtocol);
}

void SimpleSmtp::connected()
{
    if (connectTimer == 0)
        return;
    killTimer(connectTimer);
    connectTimer = 0;
    disconnect(socket, &QSslSocket::errorOccurred, this, nullptr);
    // The whole dialogue, handshake included, has this long; replies do not extend it.
    timeoutTimer = startTimer(dialogueTimeoutMs, Qt::CoarseTimer);
    connect(socket, &QSslSocket::errorOccurred, this, &SimpleSmtp::socketError,
            Qt::UniqueConnection);
}

void SimpleSmtp::connectFailed(const QString &error)
{
    if (connectTimer == 0)
        return;
    killTimer(connectTimer);
    connectTimer = 0;
    state = 7;
    socket->disconnect(this);
    socket->abort();
    emit status(error + peerText);
    emit finished();
}

void SimpleSmtp::readyRead()
{
    while (state != 7 && socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine());
        pendingReply += line;
        // Continuation lines carry a hyphen after the code; only the final line completes it.
        if (line.size() > 3 && line.at(3) == QLatin1Char('-'))
            continue;
        const QString reply = pendingReply;
        pendingReply.clear();
        handleReply(reply);
    }
    if (state == 7) {
        if (socket->isOpen())
            socket->readAll();
        return;
    }
    if (pendingReply.size() + socket->bytesAvailable() > maxReplyBytes)
        end(pendingReply.left(512).simplified());
}

void SimpleSmtp::handleReply(const QString &reply)
{
    static constexpr uint expected[] = {220, 250, 235, 250, 250, 354, 250};

    QString lastLine = reply;
    lastLine.chop(1);
    lastLine = reply.mid(lastLine.lastIndexOf(QLatin1Char('\n')) + 1);
    bool ok = false;
    uint code = lastLine.left(3).toUInt(&ok);
    if (!ok)
        code = 0;

    if (code != expected[state]) {
        end(reply.simplified());
        return;
    }
    switch (state) {
    case 0:
        writeLine("EHLO localhost");
        break;
    case 1:
        writeLine("AUTH PLAIN " + (QByteArray(1, '\0') + from + '\0' + password).toBase64());
        break;
    case 2:
        writeLine("MAIL FROM:<" + from + '>');
        break;
    case 3:
        writeLine("RCPT TO:<" + to + '>');
        break;
    case 4:
        writeLine("DATA");
        break;
    case 5:
        socket->write(message + "\r\n.\r\n");
        break;
    case 6:
        end(QStringLiteral("Отправлено: ") + recipientText);
        return;
    }
    ++state;
}

void SimpleSmtp::writeLine(const QByteArray &line)
{
    socket->write(line + "\r\n");
}

void SimpleSmtp::end(const QString &text)
{
    state = 7;
    if (timeoutTimer) {
        killTimer(timeoutTimer);
        timeoutTimer = 0;
    }
    socket->disconnect(this);
    socket->close();
    emit status(text);
    emit finished();
}

void SimpleSmtp::socketError(QAbstractSocket::SocketError err)
{
    // The dialogue stays where it is: a reply may still come, otherwise the time-out ends it.
    emit status(QStringLiteral("Ошибка (%1): %2.").arg(int(err)).arg(socket->errorString()));
}

void SimpleSmtp::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == connectTimer && connectTimer != 0) {
        // The text the socket's own wait gave when the connection did not come in time.
        connectFailed(QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
        return;
    }
    if (event->timerId() != timeoutTimer || timeoutTimer == 0)
        return;
    killTimer(timeoutTimer);
    timeoutTimer = 0;
    state = 7;
    socket->disconnect(this);
    socket->abort();
    emit status(QStringLiteral("Истекло время ожидания. ") + recipientText);
    emit finished();
}
