#pragma once

#include <QString>

// Throw-away TLS material made with the openssl command in a test's temporary folder: a CA and
// a server certificate for 127.0.0.1 and localhost signed by it (EC keys, valid two days).
struct TestCertificates
{
    QString folder;
    QString name;
    QString caCertificate;
    QString caKey;
    QString serverCertificate;
    QString serverKey;
    QString error;

    // Files are named "<name>-ca.crt", "<name>-server.crt", "<name>-server.key". False when the
    // openssl command failed; error says why.
    bool make(const QString &folder, const QString &name);

    // One more certificate signed by the same CA, "<name>-<leaf>.crt" and ".key", with the
    // given extension lines (subjectAltName, extendedKeyUsage ...) and an RSA or EC key.
    bool issue(const QString &leaf, const QString &extensions, bool rsaKey,
               QString *certificatePath, QString *keyPath);
};
