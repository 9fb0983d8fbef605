#pragma once

#include "testcertificates.h"

#include <QProcess>
#include <QString>

// A real mosquitto broker for tests, started on free loopback ports from a configuration the
// test writes in its own folder:
//   plainPort     anonymous clients;
//   passwordPort  only users added with addUser (password file made by mosquitto_passwd);
//   tlsPort       TLS with a certificate from trustedCertificates();
//   untrustedPort TLS with a certificate from a CA no client trusts;
//   wrongNamePort TLS with a certificate of the trusted CA made out to "other.test" only;
//   clientCertificatePort  TLS that demands clientCertificate/clientKey (RSA, trusted CA).
// Trust the first CA with SSL_CERT_FILE=trustedCertificates().caCertificate.
class MosquittoBroker
{
public:
    explicit MosquittoBroker(const QString &folder);
    ~MosquittoBroker();

    bool addUser(const QString &name, const QString &password);
    // Writes the configuration on the first start; later starts reuse it (same ports).
    bool start();
    void kill();   // SIGKILL, as a crash
    void pause();  // SIGSTOP
    void resume(); // SIGCONT
    bool isRunning() const;

    QString log() const;
    QString error() const { return lastError; }
    const TestCertificates &trustedCertificates() const { return trusted; }

    quint16 plainPort = 0;
    quint16 passwordPort = 0;
    quint16 tlsPort = 0;
    quint16 untrustedPort = 0;
    quint16 wrongNamePort = 0;
    quint16 clientCertificatePort = 0;
    QString clientCertificate;
    QString clientKey;

private:
    bool writeConfiguration();
    bool waitForPorts();

    QString folder;
    QString configPath;
    QString passwordPath;
    QString logPath;
    TestCertificates trusted;
    TestCertificates untrusted;
    QString wrongNameCertificate;
    QString wrongNameKey;
    QProcess process;
    QString lastError;
};
