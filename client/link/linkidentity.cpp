/*
 * Folds machine bytes into a 32-bit id, writes an id as text and checks the form of folder names.
 */
#include "client/link/linkidentity.h"

#include <QHostInfo>
#include <QSysInfo>

quint32 workstationId()
{
    return workstationIdOf(QSysInfo::machineUniqueId() + QHostInfo::localHostName().toUtf8());
}

quint32 workstationIdOf(const QByteArray &bytes)
{
    quint32 id = 0;
    // Bytes 01 02 03 04 05 give 0x04030204: the fifth meets the first again, 01 ^ 05 = 04.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        id ^= quint32(quint8(bytes[i])) << (8 * (i % 4));
    return id;
}

QString idToHex(quint32 id)
{
    QString text;
    text.reserve(8);
    // 0x04030204 becomes "04020304"; the padding keeps each byte two digits wide.
    for (int i = 0; i < 4; ++i)
        text += QStringLiteral("%1").arg((id >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0'));
    return text;
}

bool isSiteFolderName(const QString &name)
{
    // The size goes first, so an empty name never reaches at(0).
    if (name.size() != 12 || name.at(0) != QLatin1Char('S'))
        return false;
    for (qsizetype i = 1; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}
