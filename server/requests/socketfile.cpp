/*
 * Inspects what lies at a path and puts into words why it must stay.
 */
#include "server/requests/socketfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString foreignSocketFileReason(const QString &path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a link to a socket is no socket here.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("it is not a socket");
    if (info.st_uid != getuid())
        return QStringLiteral("it belongs to another user");
    return QString();
}
