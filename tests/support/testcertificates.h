#pragma once

#include <QString>

// Throw-away TLS material made with the openssl command in a test's temporary folder: a CA and
// a server certificate for 127.0.0.1 and localhost signed by it (valid two days). EC keys by
// default; RSA for peers that take nothing else (the web server refuses other keys).
struct TestCertificates
{
    enum class Key { Ec, Rsa };

    QString folder;
    QString name;
    QString caCertificate;
    QString caKey;
    QString serverCertificate;
    QString serverKey;
    QString error;

    // Files are named "<name>-ca.crt", "<name>-server.crt", "<name>-server.key"; both keys are
    // of the given type. False when the openssl command failed; error says why.
    bool make(const QString &folder, const QString &name, Key key = Key::Ec);

    // One more certificate signed by the same CA, "<name>-<leaf>.crt" and ".key", with the
    // given extension lines (subjectAltName, extendedKeyUsage ...) and a key of the given type.
    bool issue(const QString &leaf, const QString &extensions, Key key, QString *certificatePath,
               QString *keyPath);

    // Copies the server certificate and key into `target` under the given file names, for
    // peers that read fixed names from a folder.
    bool placeServerPair(const QString &target, const QString &certificateName,
                         const QString &keyName);
};
