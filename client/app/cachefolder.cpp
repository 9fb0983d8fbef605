/*
 * Creates folders of the cache one level at a time below the program folder, each with access for
 * the owner alone. The relative path is checked in full before the disk is touched, so a refused
 * path leaves no folders behind. Failures are logged here, and callers learn of them through an
 * empty path or false.
 */
#include "client/app/cachefolder.h"

#include "server/service/morvconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Empty parts come from a leading, trailing or doubled slash, so "Cache//x" is refused. A null
// character would cut the path short in the system call.
bool acceptablePart(const QString &part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
           !part.contains(QLatin1Char('\\')) && !part.contains(QChar(0));
}

} // namespace

QString makeCacheFolder(const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    bool accepted = parts.first() == QLatin1String("Cache");
    for (const QString &part : parts)
        accepted = accepted && acceptablePart(part);
    if (!accepted) {
        qCritical("[makeCacheFolder] Недопустимый путь: %s", qUtf8Printable(relative));
        return {};
    }

    QString path = programFolder();
    if (path.isEmpty()) {
        qCritical("[makeCacheFolder] Папка программы не задана: %s", qUtf8Printable(relative));
        return {};
    }
    // Going down part by part gives every new folder the closed mode and catches a plain file
    // standing in the way.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(path);
        if (!info.exists()) {
            // Another process may make it at the same moment; a folder is all that counts.
            if (!QDir().mkdir(path, ownerOnly) && !QFileInfo(path).isDir()) {
                qCritical("[makeCacheFolder] Не удалось создать папку: %s", qUtf8Printable(path));
                return {};
            }
        } else if (!info.isDir()) {
            qCritical("[makeCacheFolder] Не папка: %s", qUtf8Printable(path));
            // Only the top folder is tightened: once others cannot enter it, the folders below are
            // out of their reach too. If that fails, the message is logged and the work goes on.
            return {};
        } else if (i == 0 && (info.permissions() & others)) {
            // A cache made by an earlier version or by hand: close it before anything is added.
            if (!QFile::setPermissions(path, ownerOnly))
                qCritical("[makeCacheFolder] Не удалось закрыть доступ к папке: %s",
                          qUtf8Printable(path));
        }
    }
    return path;
}

bool makeDataDirs(const QString &noteFolder, const QString &baseFolder)
{
    // A failure here does not stop the base folder from being made; makeCacheFolder has already
    // logged it.
    makeCacheFolder(noteFolder);
    return !makeCacheFolder(baseFolder).isEmpty();
}
