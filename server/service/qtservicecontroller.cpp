/*
 * Keeps a service's registration in an INI file and drives the running process through its control
 * socket. The object holds nothing but the name: each lookup opens the settings or a socket
 * afresh, so a change made by another process shows at the next call. What install writes under
 * the service's group is what the lookups read and uninstall removes. start joins both sides,
 * since it needs a registration and a control socket that nobody answers on. Commands go out
 * through sendControlLine, and their result is the service's own answer.
 */
#include "server/service/qtservicecontroller.h"

#include "server/service/qtunixsocket.h"
#include "server/service/servicecontrol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <cstdio>

namespace {

// INI settings of user scope: main points their folder at the program folder, so the
// registration stays beside the program it names.
const QString organisation = QStringLiteral("QtSoftware");
// Parent of one child group per service. The lookups, install and uninstall must all use it, or a
// registration would be written where no lookup finds it.
const QString servicesGroup = QStringLiteral("services");
// How long stop waits for the process to let go of its control socket after answering.
constexpr qint64 stopWaitMs = 10000;

} // namespace

QtServiceController::QtServiceController(const QString &name) : name(name) {}

QtServiceController::~QtServiceController() = default;

QString QtServiceController::serviceName() const
{
    return name;
}

bool QtServiceController::checkInstalled() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    // A group exists only while it holds a key, so the values written by install are what make a
    // service count as installed. Case matters: "morv" does not match a registration for "Morv".
    return settings.childGroups().contains(name, Qt::CaseSensitive);
}

bool QtServiceController::checkRunning() const
{
    QtUnixSocket socket;
    // Running means that something accepts a connection here; no command is sent. A socket file
    // left by a killed process refuses the connection and so counts as not running.
    const bool connected = socket.connectTo(controlSocketPath(name));
    socket.close();
    return connected;
}

QString QtServiceController::registeredPath() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    settings.beginGroup(name);
    // A missing key gives an empty string, so no registration and an empty path look alike to the
    // caller.
    return settings.value(QStringLiteral("path")).toString();
}

QString QtServiceController::registeredDescription() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    settings.beginGroup(name);
    return settings.value(QStringLiteral("description")).toString();
}

int QtServiceController::registeredValue(const QString &key, int fallback) const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    settings.beginGroup(name);
    // toInt alone gives 0 for absent or non-numeric text, the same as for a stored 0. With
    // fallback 1, a stored "0" returns 0 and a missing key returns 1.
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}

bool QtServiceController::start() const
{
    if (!checkInstalled() || checkRunning())
        return false;
    // True says only that the process was launched. Its control socket may not be up yet, so
    // checkRunning can still be false right afterwards.
    return QProcess::startDetached(registeredPath(), QStringList());
}

bool QtServiceController::stop() const
{
    // False covers both a service that cannot be reached and one that refuses to be stopped.
    if (!sendControlLine(name, QStringLiteral("terminate")))
        return false;
    // The answer comes once the server is taken down, but the process still closes its control
    // socket after that; a caller that starts it again at once must find it gone.
    QElapsedTimer waited;
    waited.start();
    while (checkRunning()) {
        // Each round is a fresh connection attempt, 20 ms apart. False here means the service
        // accepted the command but was still reachable after 10000 ms.
        if (waited.hasExpired(stopWaitMs))
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool QtServiceController::pause() const
{
    return sendControlLine(name, QStringLiteral("pause"));
}

bool QtServiceController::resume() const
{
    return sendControlLine(name, QStringLiteral("resume"));
}

bool QtServiceController::sendCommand(int code) const
{
    // Code 7 travels as "num:7"; the service reads the number from the fifth character on.
    return sendControlLine(name, QStringLiteral("num:") + QString::number(code));
}

bool QtServiceController::uninstall() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    // Drops path, description and start-up type together. Removing an unregistered name changes
    // nothing and still ends in true when the file can be written. A running process is not
    // stopped.
    settings.remove(name);
    settings.endGroup();
    // Writes the change out now; before this, status could not tell whether the file accepts it.
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status == QSettings::AccessError) {
        std::fprintf(stderr, "Cannot uninstall \"%s\". Cannot write to: %s. Check permissions.\n",
                     name.toLatin1().constData(), settings.fileName().toLatin1().constData());
    }
    return status == QSettings::NoError;
}

int QtServiceController::install(const QString &name, const QString &programPath,
                                 const QString &description, int startupType)
{
    const QByteArray service = name.toLatin1();
    // An existing registration is kept as it is and reported as success, so a new path or
    // description takes effect only after uninstall.
    if (QtServiceController(name).checkInstalled()) {
        std::fprintf(stderr, "The service %s is already installed\n", service.constData());
        return 0;
    }
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organisation);
    settings.beginGroup(servicesGroup);
    settings.beginGroup(name);
    settings.setValue(QStringLiteral("path"), programPath);
    settings.setValue(QStringLiteral("description"), description);
    settings.setValue(QStringLiteral("automaticStartup"), startupType);
    settings.endGroup();
    settings.endGroup();
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status == QSettings::AccessError) {
        std::fprintf(stderr, "Cannot install \"%s\". Cannot write to: %s. Check permissions.\n",
                     service.constData(), settings.fileName().toLatin1().constData());
    }
    if (status != QSettings::NoError) {
        std::fprintf(stderr, "The service %s could not be installed\n", service.constData());
        return -1;
    }
    std::fprintf(stdout, "The service %s has been installed under: %s\n", service.constData(),
                 programPath.toLatin1().constData());
    std::fflush(stdout);
    return 0;
}
