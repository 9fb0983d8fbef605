#pragma once

#include <QString>

// Throw-away TLS material made with the openssl command in a test's temporary folder: a CA and
// a server certificate for 127.0.0.1 and localhost signed by it (EC keys, valid two days).
struct TestCertificates
{
    QString caCertificate;
    QString serverCertificate;
    QString serverKey;

    // Files are named "<name>-ca.crt", "<name>-server.crt", "<name>-server.key". False when the
    // openssl command failed; error() says why.
    bool make(const QString &folder, const QString &name);
    QString error;
};
