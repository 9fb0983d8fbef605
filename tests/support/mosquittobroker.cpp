/*
 * Runs a mosquitto broker as a child process with six loopback listeners: plain, password, TLS, a
 * certificate from a second authority, a certificate for another name, and one that demands a
 * client certificate. The first start() makes the certificates, picks the ports and writes the
 * configuration; later starts reuse them, so clients find the broker at the same ports after
 * kill(). start() returns true only once each port accepts connections. Failures leave their
 * reason in lastError.
 */
#include "mosquittobroker.h"

#include "tests/support/freeport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const char brokerProgram[] = "/usr/sbin/mosquitto";

} // namespace

MosquittoBroker::MosquittoBroker(const QString &folder)
    : folder(folder), configPath(QDir(folder).filePath("mosquitto.conf")),
      passwordPath(QDir(folder).filePath("passwd")), logPath(QDir(folder).filePath("mosquitto.log"))
{
    // Everything worth reading goes to the log file.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

MosquittoBroker::~MosquittoBroker()
{
    if (process.state() != QProcess::NotRunning) {
        resume();
        process.kill();
        // Waits for the process to end before the QProcess member is destroyed.
        process.waitForFinished(5000);
    }
}

bool MosquittoBroker::addUser(const QString &name, const QString &password)
{
    QStringList arguments{"-b"};
    // -c creates the file and would overwrite an existing one, losing the users added before.
    if (!QFile::exists(passwordPath))
        arguments << "-c";
    arguments << passwordPath << name << password;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("mosquitto_passwd", arguments);
    // waitForFinished() is also false when the tool could not be started.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        lastError = "mosquitto_passwd: " + QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    return true;
}

bool MosquittoBroker::writeConfiguration()
{
    // The wrong-name certificate comes from the trusted authority, so a client that accepts this
    // authority can object only to the name, not to the issuer.
    if (!trusted.make(folder, "broker") || !untrusted.make(folder, "stranger") ||
        !trusted.issue("wrongname", "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.test\n",
                       TestCertificates::Key::Ec, &wrongNameCertificate, &wrongNameKey) ||
        !trusted.issue("client", "extendedKeyUsage=clientAuth\n", TestCertificates::Key::Rsa,
                       &clientCertificate, &clientKey)) {
        lastError = trusted.error + untrusted.error;
        return false;
    }
    // The password listener refers to this file, so it has to exist even when no user was added.
    if (!QFile::exists(passwordPath) && !addUser("nobody-uses-this", "x"))
        return false;
    QList<quint16> ports; // distinct: a chosen port is not handed out again for a while
    for (int i = 0; i < 6; ++i)
        ports.append(testports::freeTcpPort());
    // A nonzero plainPort tells start() that the ports are already chosen.
    plainPort = ports[0];
    passwordPort = ports[1];
    tlsPort = ports[2];
    untrustedPort = ports[3];
    wrongNamePort = ports[4];
    clientCertificatePort = ports[5];

    QByteArray text;
    // Lets each listener have its own anonymous access and password file; otherwise these settings
    // would be shared by all of them. With persistence off, retained messages and sessions do not
    // survive a restart.
    text += "per_listener_settings true\npersistence false\n";
    text += "log_dest file " + logPath.toUtf8() + "\nlog_type all\nconnection_messages true\n";
    // Run as root the broker would switch to its own user, who cannot read the test folder.
    if (geteuid() == 0) {
        // Naming the current account keeps the broker from switching; if the lookup finds no
        // entry, no user line is written.
        if (const passwd *user = getpwuid(geteuid()))
            text += QByteArray("user ") + user->pw_name + "\n";
    }
    text += "\nlistener " + QByteArray::number(plainPort) + " 127.0.0.1\nallow_anonymous true\n";
    text += "\nlistener " + QByteArray::number(passwordPort) +
            " 127.0.0.1\nallow_anonymous false\npassword_file " + passwordPath.toUtf8() + "\n";
    // A certificate and key turn TLS on; without require_certificate the client need not show one
    // of its own.
    text += "\nlistener " + QByteArray::number(tlsPort) + " 127.0.0.1\nallow_anonymous true\n" +
            "certfile " + trusted.serverCertificate.toUtf8() + "\nkeyfile " +
            trusted.serverKey.toUtf8() + "\n";
    text += "\nlistener " + QByteArray::number(untrustedPort) +
            " 127.0.0.1\nallow_anonymous true\ncertfile " + untrusted.serverCertificate.toUtf8() +
            "\nkeyfile " + untrusted.serverKey.toUtf8() + "\n";
    text += "\nlistener " + QByteArray::number(wrongNamePort) +
            " 127.0.0.1\nallow_anonymous true\ncertfile " + wrongNameCertificate.toUtf8() +
            "\nkeyfile " + wrongNameKey.toUtf8() + "\n";
    // Same server certificate as the TLS listener, but the handshake succeeds only for a client
    // whose certificate was signed by the trusted authority, as clientCertificate is.
    text += "\nlistener " + QByteArray::number(clientCertificatePort) +
            " 127.0.0.1\nallow_anonymous true\ncertfile " + trusted.serverCertificate.toUtf8() +
            "\nkeyfile " + trusted.serverKey.toUtf8() + "\ncafile " +
            trusted.caCertificate.toUtf8() + "\nrequire_certificate true\n";

    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
        lastError = config.errorString();
        return false;
    }
    return true;
}

bool MosquittoBroker::start()
{
    if (plainPort == 0 && !writeConfiguration())
        return false;
    process.start(brokerProgram, {"-c", configPath});
    // This says only that the program was launched; its ports open later, hence waitForPorts().
    if (!process.waitForStarted(5000)) {
        lastError = process.errorString();
        return false;
    }
    return waitForPorts();
}

// Tries the ports in turn under one shared deadline: if the first opens after 29 s, about one
// second is left for the other five. A bare TCP connection is enough, for the TLS listeners too.
bool MosquittoBroker::waitForPorts()
{
    // A broker started again on a loaded machine has taken over 10 s to open its six ports.
    QDeadlineTimer deadline(30000);
    for (quint16 port :
         {plainPort, passwordPort, tlsPort, untrustedPort, wrongNamePort, clientCertificatePort}) {
        for (;;) {
            // Checked before every probe, so a broker that exits, for example over a bad
            // configuration, is reported at once and not after 30 s.
            if (process.state() == QProcess::NotRunning) {
                lastError = "mosquitto ended: " + log();
                return false;
            }
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                break;
            if (deadline.hasExpired()) {
                // The log's end: what the broker said last, after any earlier start's lines.
                lastError = QString("port %1 not open: %2").arg(port).arg(log().right(800));
                return false;
            }
            QThread::msleep(20);
        }
    }
    return true;
}

// Ends the broker abruptly, with no chance to say goodbye to its clients. Configuration and ports
// stay, so start() can bring it back.
void MosquittoBroker::kill()
{
    resume();
    process.kill();
    process.waitForFinished(5000);
}

// Freezes the broker: its connections stay open and the system may still accept new ones, but
// nothing is answered until resume(). isRunning() stays true meanwhile.
void MosquittoBroker::pause()
{
    // processId() is 0 when nothing runs, and a signal to process 0 would hit the test's own
    // process group.
    if (process.state() == QProcess::Running)
        ::kill(pid_t(process.processId()), SIGSTOP);
}

// Harmless when the broker is not paused, so kill() and the destructor call it without asking.
void MosquittoBroker::resume()
{
    if (process.state() == QProcess::Running)
        ::kill(pid_t(process.processId()), SIGCONT);
}

bool MosquittoBroker::isRunning() const
{
    return process.state() == QProcess::Running;
}

// Returns the whole log, including lines of earlier starts, or an empty text if the file cannot be
// opened.
QString MosquittoBroker::log() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
