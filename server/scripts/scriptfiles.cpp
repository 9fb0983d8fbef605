#include "server/scripts/scriptfiles.h"

#include "server/service/logfile.h"
#include "server/service/messagehandler.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace scriptfiles {

bool insideLogFolder(const QString &fileName)
{
    // The system ends a name at a NUL: what would be opened is not what is checked here.
    if (fileName.isEmpty() || fileName.contains(QChar(0)) || QDir::isAbsolutePath(fileName))
        return false;
    const QStringList parts = QDir::fromNativeSeparators(fileName).split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return false;
    QDir().mkpath(logPath());
    const QString root = QFileInfo(logPath()).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The nearest part of the path that is there decides: a link anywhere on the way that
    // points out of the folder, or a dangling one, would carry the write outside.
    QString path = QDir::cleanPath(logPath() + QLatin1Char('/') + fileName);
    while (path.size() > logPath().size()) {
        const QFileInfo info(path);
        if (info.isSymLink() && !info.exists())
            return false;
        if (info.exists()) {
            const QString real = info.canonicalFilePath();
            return real == root || real.startsWith(root + QLatin1Char('/'));
        }
        path = info.absolutePath();
    }
    return true;
}

bool append(const QString &fileName, const QString &text, qint32 limit)
{
    if (!insideLogFolder(fileName))
        return false;
    LogFile file(limit);
    file.open(fileName);
    file.write(text, false);
    file.close();
    return true;
}

bool exists(const QString &fileName)
{
    return insideLogFolder(fileName) &&
           QFileInfo::exists(QStringLiteral("%1/%2").arg(logPath(), fileName));
}

} // namespace scriptfiles
