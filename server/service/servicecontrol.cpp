/*
 * Gives both ends of the control connection one way to find each other and exchange a command.
 * Controller and service each compute the socket path from the service name, the user and the
 * environment, so a different override folder on one side keeps them apart. sendControlLine uses
 * one connection per command and blocks until the answer comes or the connection ends.
 */
#include "server/service/servicecontrol.h"

#include "server/requests/socketfile.h"

#include "server/service/qtunixsocket.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString loginName()
{
    // The lookup can fail for a user id without an entry; the socket path then ends in the dot.
    const passwd *pw = getpwuid(getuid());
    return pw ? QString::fromLatin1(pw->pw_name) : QString();
}

} // namespace

QString controlSocketPath(const QString &serviceName)
{
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz1234567890");
    QString filtered;
    // "My Service-2" becomes "myservice2". Names that differ only in case or dropped characters
    // share one socket path.
    for (const QChar c : serviceName.toLower()) {
        if (allowed.contains(c))
            filtered.append(c);
    }
    QString folder = QStringLiteral("/var/tmp");
    // A variable set to empty text counts as not set.
    const QString override = qEnvironmentVariable("MORV_CONTROL_SOCKET_DIR");
    if (!override.isEmpty())
        folder = override;
    return folder + QLatin1Char('/') + filtered + QLatin1Char('.') + loginName();
}

bool sendControlLine(const QString &serviceName, const QString &command)
{
    QtUnixSocket socket;
    if (!socket.connectTo(controlSocketPath(serviceName)))
        return false;
    socket.write(command.toLatin1() + "\r\n");
    socket.flush();
    QByteArray answer;
    // The service answers once it has acted on the command, which for "terminate" means after
    // the whole server has been taken down; so no time limit here.
    if (socket.waitForReadyRead(-1))
        answer = socket.readAll();
    socket.close();
    // When the connection ends before any byte arrives, the answer is empty and the command counts
    // as failed.
    return QString::fromLatin1(answer) == QLatin1String("true");
}

QString findProgramInPath(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return QString();
    const QString program = arguments.first();
    QString folder;
    if (program.startsWith(QLatin1Char('/'))) {
        folder = QFileInfo(program).absolutePath();
    } else if (!program.contains(QLatin1Char('/'))) {
        if (qEnvironmentVariableIsSet("PATH")) {
            // Empty parts are kept because an empty entry in PATH stands for the current folder.
            // The first folder that has the file wins.
            const QStringList folders =
                qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::KeepEmptyParts);
            for (const QString &candidate : folders) {
                if (QFileInfo::exists(QDir(candidate).filePath(program))) {
                    folder = QDir(candidate).absolutePath();
                    break;
                }
            }
        }
    } else {
        // "bin/server" gives the folder "bin" under the current one, and the file name is added
        // again below.
        folder = QDir::current().absoluteFilePath(program.left(program.lastIndexOf('/')));
    }
    const QString name = QFileInfo(program).fileName();
    // A program that was not found in PATH is taken to lie in the current folder, so the result is
    // still an absolute path.
    return QDir(folder.isEmpty() ? QDir::currentPath() : folder).absoluteFilePath(name);
}

QString foreignControlSocketReason(const QString &path)
{
    return foreignSocketFileReason(path);
}
