// SimpleSmtp's reply reading and state machine on any server replies, cut into arbitrary
// pieces as TLS records deliver them: a scripted server on a loopback port writes the input's
// pieces one after another over TLS and then closes. The dialogue must end, once, within its
// own time-out.

#include "server/scripts/simplesmtp.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/pollerrig.h"
#include "tests/support/testcertificates.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

MORV_FUZZ_INIT

namespace {

QSslServer *server()
{
    static QSslServer *s = [] {
        static TestCertificates certs;
        const QString folder = fuzzsupport::programDir().path() + QStringLiteral("/tls");
        QDir().mkpath(folder);
        if (!certs.make(folder, QStringLiteral("smtp"))) {
            std::fprintf(stderr, "certificates: %s\n", qPrintable(certs.error));
            std::abort();
        }
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        client.addCaCertificates(certs.caCertificate);
        QSslConfiguration::setDefaultConfiguration(client);

        QFile keyFile(certs.serverKey);
        if (!keyFile.open(QIODevice::ReadOnly))
            std::abort();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(QSslCertificate::fromPath(certs.serverCertificate));
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *server = new QSslServer;
        server->setSslConfiguration(config);
        if (!server->listen(QHostAddress::LocalHost, 0))
            std::abort();
        return server;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input input(data, size);
    QList<QByteArray> pieces;
    // A length byte and that many bytes each; 0 makes the next piece one whole line.
    while (!input.empty() && pieces.size() < 64) {
        const quint8 length = input.u8();
        pieces.append(length ? input.bytes(length) : input.piece() + "\r\n");
    }
    QSslServer *peer = server();
    SimpleSmtp smtp;
    int finishedCount = 0;
    QObject::connect(&smtp, &SimpleSmtp::finished, [&] { ++finishedCount; });
    // A short dialogue: a server that closes early leaves the client to its time-out.
    smtp.setTimeouts(2000, 150);
    smtp.send(QStringLiteral("duty@example.test"), QStringLiteral("server@example.test"),
              QStringLiteral("pass"), QStringLiteral("Тревога"), QStringLiteral("Зона 3\r\n.\r\n"),
              QStringLiteral("127.0.0.1"), peer->serverPort());
    QPointer<QSslSocket> socket;
    if (!pollerrig::waitUntil(
            [&] {
                if (peer->hasPendingConnections())
                    socket = qobject_cast<QSslSocket *>(peer->nextPendingConnection());
                return socket || finishedCount > 0;
            },
            3000))
        std::abort();
    for (const QByteArray &piece : std::as_const(pieces)) {
        if (!socket || finishedCount > 0)
            break;
        socket->write(piece);
        socket->flush();
        pollerrig::runFor(0);
        QCoreApplication::processEvents();
    }
    if (socket) {
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    // Once the server is gone the dialogue ends at its time-out at the latest.
    if (!pollerrig::waitUntil([&] { return finishedCount > 0; }, 3000))
        std::abort();
    // Nothing after the end reports a second outcome.
    pollerrig::runFor(0);
    if (finishedCount != 1)
        std::abort();
    return 0;
}
