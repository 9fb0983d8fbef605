#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

} // namespace

bool TestCertificates::make(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    const QString caKey = dir.filePath(name + "-ca.key");
    const QString csr = dir.filePath(name + "-server.csr");
    const QString extensions = dir.filePath(name + "-server.ext");
    caCertificate = dir.filePath(name + "-ca.crt");
    serverCertificate = dir.filePath(name + "-server.crt");
    serverKey = dir.filePath(name + "-server.key");

    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) {
        error = ext.errorString();
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();

    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return runOpenssl(folder,
                      QStringList{"req", "-x509"} + ecKey
                          + QStringList{"-keyout", caKey, "-out", caCertificate, "-days", "2",
                                        "-subj", "/CN=" + name + " test CA", "-addext",
                                        "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign,cRLSign"},
                      &error)
        && runOpenssl(folder,
                      QStringList{"req"} + ecKey
                          + QStringList{"-keyout", serverKey, "-out", csr, "-subj", "/CN=127.0.0.1"},
                      &error)
        && runOpenssl(folder,
                      {"x509", "-req", "-in", csr, "-CA", caCertificate, "-CAkey", caKey,
                       "-CAcreateserial", "-out", serverCertificate, "-days", "2", "-extfile",
                       extensions},
                      &error);
}
