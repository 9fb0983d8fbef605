/*
 * Builds a small certificate chain by running openssl: make() creates a CA and then has issue()
 * sign a server certificate with it. Further certificates can be issued from the same CA
 * afterwards, because its paths stay in the members. placeServerPair() copies the finished server
 * files elsewhere. Each step returns false on failure and leaves the reason in error.
 */
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Both output channels are merged, so the error text holds whatever openssl printed, after the
// arguments it was given.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        *error =
            QStringLiteral("openssl %1: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

// With -nodes the keys are written without a pass phrase, so no command stops to ask for one.
const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
const QStringList rsaKey{"-newkey", "rsa:2048", "-nodes"};

const QStringList &keyArguments(TestCertificates::Key key)
{
    return key == TestCertificates::Key::Rsa ? rsaKey : ecKey;
}

} // namespace

// The folder must exist and be an absolute path: openssl runs inside it and also gets file paths
// built from it.
bool TestCertificates::make(const QString &folder, const QString &name, Key key)
{
    this->folder = folder;
    this->name = name;
    const QDir dir(folder);
    caKey = dir.filePath(name + "-ca.key");
    caCertificate = dir.filePath(name + "-ca.crt");
    if (!runOpenssl(folder,
                    QStringList{"req", "-x509"} + keyArguments(key) +
                        QStringList{"-keyout", caKey, "-out", caCertificate, "-days", "2", "-subj",
                                    "/CN=" + name + " test CA", "-addext",
                                    "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign"},
                    &error)) {
        return false;
    }
    return issue("server",
                 "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n", key,
                 &serverCertificate, &serverKey);
}

// Needs a successful make() before it, for the CA files. It first creates a key and a signing
// request, then lets the CA sign the request.
bool TestCertificates::issue(const QString &leaf, const QString &extensions, Key key,
                             QString *certificatePath, QString *keyPath)
{
    const QDir dir(folder);
    // With name "web" and leaf "server" the files start with "web-server". Both output paths are
    // set before openssl runs, so they are filled even on failure.
    const QString base = dir.filePath(name + "-" + leaf);
    *certificatePath = base + ".crt";
    *keyPath = base + ".key";

    // By default, signing a request does not take over extensions from it, so they are handed over
    // in a file of their own.
    QFile ext(base + ".ext");
    if (!ext.open(QIODevice::WriteOnly)) {
        error = ext.errorString();
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n");
    ext.write(extensions.toUtf8());
    ext.close();

    return runOpenssl(
               folder,
               QStringList{"req"} + keyArguments(key) +
                   QStringList{"-keyout", *keyPath, "-out", base + ".csr", "-subj", "/CN=" + leaf},
               &error) &&
           runOpenssl(folder,
                      {"x509", "-req", "-in", base + ".csr", "-CA", caCertificate, "-CAkey", caKey,
                       "-CAcreateserial", "-out", *certificatePath, "-days", "2", "-extfile",
                       base + ".ext"},
                      &error);
}

bool TestCertificates::placeServerPair(const QString &target, const QString &certificateName,
                                       const QString &keyName)
{
    const QDir dir(target);
    // QFile::copy() does not overwrite, so a file already present under either name makes this
    // fail.
    if (!dir.mkpath(QStringLiteral(".")) ||
        !QFile::copy(serverCertificate, dir.filePath(certificateName)) ||
        !QFile::copy(serverKey, dir.filePath(keyName))) {
        error = QStringLiteral("cannot copy the server certificate and key to %1").arg(target);
        return false;
    }
    return true;
}
