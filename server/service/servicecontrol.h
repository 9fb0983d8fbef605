#pragma once

#include <QString>
#include <QStringList>

// Helpers of the service host shared by the service side and the controller side.

// "/var/tmp/" + the service name lower-cased and reduced to a-z and 0-9 + "." + the login name
// of the real user. MORV_CONTROL_SOCKET_DIR replaces "/var/tmp" so that concurrent test runs
// of one user do not meet on one socket.
QString controlSocketPath(const QString &serviceName);

// Sends one command line to the running service; true when it answered exactly "true".
bool sendControlLine(const QString &serviceName, const QString &command);

// Absolute path of the running program file, from argument 0 as it was invoked.
QString findProgramInPath(const QStringList &arguments);

// Why the control socket path cannot be used by this user: empty when nothing is there or the
// file there is a socket owned by the real user. Anything else (a plain file, a link, another
// user's socket) is left alone: removing it could hit a file that is not ours, and a service
// that cannot bind its socket would run uncontrollable.
QString foreignControlSocketReason(const QString &path);
