/*
 * Hashes a program folder into a fixed-length socket name and resolves such a name to its file
 * path.
 */
#include "server/requests/canalname.h"

#include <QCryptographicHash>
#include <QDir>

QString canalServerName(const QString &programFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(programFolder.toUtf8(), QCryptographicHash::Sha3_256);
    // 32 digest bytes give 64 digits, so the name has 68 characters.
    return QStringLiteral("db") + QString::fromLatin1(digest.toHex()) + QStringLiteral("db");
}

QString canalSocketPath(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return serverName;
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + serverName;
}
