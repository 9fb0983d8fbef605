/*
 * Runs one openssl command that creates a key and a self-signed certificate in a folder, and turns
 * its outcome into an error text.
 */
#include "tests/support/testcertificate.h"

#include <QDir>
#include <QProcess>

QString makeTestCertificate(const QString &folder, int bits)
{
    QDir().mkpath(folder);
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    // The file names are relative, so they land in the working directory set above. Passing -subj
    // keeps openssl from asking for a name.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:%1").arg(bits), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("server-key.pem"),
                   QStringLiteral("-out"), QStringLiteral("server-crt.pem"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Also reached when openssl could not be started.
    if (!openssl.waitForFinished(60000))
        return QStringLiteral("openssl did not finish: %1").arg(openssl.errorString());
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QString::fromLocal8Bit(openssl.readAllStandardError());
    return QString();
}
