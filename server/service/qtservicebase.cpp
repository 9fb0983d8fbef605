/*
 * Turns the first argument into one action on a named service. exec() either has the controller
 * carry out a request and returns, or leads to run(): directly for -exec, through startService()
 * when no option matches. A normal start passes startService() twice: the first process checks
 * that no service answers, marks the environment and launches a detached copy, and that copy sees
 * the mark and calls run(true). run() has the derived class make the application, queues the
 * start-up, stays in runApplication() until it ends and then takes everything down.
 */
#include "server/service/qtservicebase.h"

#include "server/service/qtservicecontroller.h"
#include "server/service/qtservicestarter.h"
#include "server/service/qtservicesysprivate.h"
#include "server/service/servicecontrol.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

// The state behind QtServiceBase, which owns it; owner points back so that run() can call the
// virtual methods of the derived service.
class QtServiceBasePrivate
{
public:
    QtServiceBasePrivate(QtServiceBase *owner, const QString &name) : owner(owner), controller(name)
    {
    }

    bool install();
    int startService();
    int run(bool asService, const QStringList &argumentList);

    QtServiceBase *owner;
    QString serviceDescription;
    int startupType = QtServiceBase::ManualStartup;
    int serviceFlags = QtServiceBase::Default;
    QStringList args;
    QtServiceController controller;
    // Set only while run() works in service mode; null in a -exec run, which therefore has no
    // control socket.
    QtServiceSysPrivate *sysd = nullptr;
};

namespace {

QtServiceBase *serviceInstance = nullptr;

// Prepares the name for the controller: at most 255 characters, so one of 300 loses its last 45,
// and each backslash becomes a NUL character.
QString processedName(const QString &name)
{
    QString result = name.left(255);
    result.replace(QLatin1Char('\\'), QChar(0));
    return result;
}

// For console messages only: characters outside Latin-1 are lost, so lookups and socket paths are
// formed from the QString instead.
QByteArray latin1(const QString &text)
{
    return text.toLatin1();
}

void printUsage(const QString &program)
{
    std::fprintf(stdout,
                 "\n%s -[i|u|e|t|p|r|c|v|h]\n"
                 "\t-i(nstall) [account] [password]\t: Install the service, optionally using "
                 "given account and password\n"
                 "\t-u(ninstall)\t: Uninstall the service.\n"
                 "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
                 "\t-t(erminate)\t: Stop the service.\n"
                 "\t-p(ause)\t: Pause the service.\n"
                 "\t-r(esume)\t: Resume a paused service.\n"
                 "\t-c(ommand) num\t: Send command code num to the service.\n"
                 "\t-v(ersion)\t: Print version and status information.\n"
                 "\t-h(elp)   \t: Show this help\n"
                 "\tNo arguments\t: Start the service.\n",
                 latin1(program).constData());
}

} // namespace

QtServiceBase::QtServiceBase(int argc, char **argv, const QString &name)
{
    serviceInstance = this;
    d = std::make_unique<QtServiceBasePrivate>(this, processedName(name));
    // Copied, so that nothing later depends on the caller's argv; startService() passes these on
    // to the background copy.
    for (int i = 0; i < argc; ++i)
        d->args.append(QString::fromLocal8Bit(argv[i]));
}

QtServiceBase::~QtServiceBase()
{
    serviceInstance = nullptr;
}

QtServiceBase *QtServiceBase::instance()
{
    return serviceInstance;
}

QString QtServiceBase::serviceName() const
{
    return d->controller.serviceName();
}

QString QtServiceBase::serviceDescription() const
{
    return d->serviceDescription;
}

void QtServiceBase::setServiceDescription(const QString &description)
{
    d->serviceDescription = description;
}

QtServiceBase::StartupType QtServiceBase::startupType() const
{
    return StartupType(d->startupType);
}

void QtServiceBase::setStartupType(StartupType type)
{
    d->startupType = type;
}

int QtServiceBase::serviceFlags() const
{
    return d->serviceFlags;
}

void QtServiceBase::setServiceFlags(int flags)
{
    d->serviceFlags = flags;
}

QStringList QtServiceBase::arguments() const
{
    return d->args;
}

int QtServiceBase::exec()
{
    const QString option = d->args.size() > 1 ? d->args.at(1) : QString();
    const QByteArray name = latin1(serviceName());
    // Compares the whole argument, case included: "-i" and "-install" match, "--install" does not.
    auto is = [&option](const char *shortForm, const char *longForm) {
        return option == QLatin1String(shortForm) || option == QLatin1String(longForm);
    };

    if (is("-i", "-install"))
        return QtServiceController::install(serviceName(), findProgramInPath(d->args),
                                            d->serviceDescription, d->startupType);
    if (is("-u", "-uninstall")) {
        // A service that is not installed counts as done and gives 0; only a failed removal gives
        // -1.
        if (!d->controller.checkInstalled()) {
            std::fprintf(stderr, "The service %s is not installed\n", name.constData());
            return 0;
        }
        if (d->controller.uninstall()) {
            std::fprintf(stdout, "The service %s has been uninstalled.\n", name.constData());
            return 0;
        }
        std::fprintf(stderr, "The service %s could not be uninstalled\n", name.constData());
        return -1;
    }
    if (is("-v", "-version")) {
        std::fprintf(stdout, "The service\n\t%s\n\t%s\n\n", name.constData(),
                     latin1(d->args.at(0)).constData());
        std::fprintf(stdout, "is %s",
                     d->controller.checkInstalled() ? "installed" : "not installed");
        std::fprintf(stdout, " and %s\n\n",
                     d->controller.checkRunning() ? "running" : "not running");
        return 0;
    }
    if (is("-e", "-exec")) {
        // The application must not see the option: "prog -e x" runs as "prog x".
        QStringList rest = d->args;
        rest.removeAt(1);
        return d->run(false, rest);
    }
    if (is("-t", "-terminate")) {
        d->controller.stop();
        return 0;
    }
    if (is("-p", "-pause")) {
        d->controller.pause();
        return 0;
    }
    if (is("-r", "-resume")) {
        d->controller.resume();
        return 0;
    }
    if (is("-c", "-command")) {
        // "-c 12" sends 12; a missing or non-numeric code sends 0.
        bool ok = false;
        const int code = d->args.size() > 2 ? d->args.at(2).toInt(&ok, 10) : 0;
        d->controller.sendCommand(ok ? code : 0);
        return 0;
    }
    if (is("-h", "-help")) {
        printUsage(d->args.at(0));
        return 0;
    }
    // Reached without an argument and also with one that matched nothing above, so an unknown
    // option starts the service and is passed on to it.
    return d->startService();
}

int QtServiceBasePrivate::startService()
{
    const QByteArray name = latin1(controller.serviceName());
    // True in the detached copy, which inherits the variable set below. Without this branch the
    // copy would launch a further copy instead of serving.
    if (qEnvironmentVariableIsSet("QTSERVICE_RUN"))
        return run(true, args);
    // An answer means that a service of this name is already running, so a second one is refused.
    if (sendControlLine(controller.serviceName(), QStringLiteral("alive"))) {
        std::fprintf(stderr, "The service %s could not start\n", name.constData());
        return -4;
    }
    const QString socketPath = controlSocketPath(controller.serviceName());
    const QString reason = foreignControlSocketReason(socketPath);
    if (!reason.isEmpty()) {
        std::fprintf(
            stderr, "The service %s could not start: cannot use %s as its control socket: %s\n",
            name.constData(), latin1(socketPath).constData(), reason.toLocal8Bit().constData());
        return -4;
    }
    // Has to come before startDetached(), since the child takes over this process's environment as
    // it is then.
    qputenv("QTSERVICE_RUN", "1");
    // The background process keeps none of this process's standard channels: a caller that
    // reads our output to its end (a pipe, "$(...)") would otherwise wait for the service to
    // end, and the service would die of SIGPIPE at its first message once the caller is gone.
    // Its messages still reach its message logs.
    QProcess process;
    process.setProgram(findProgramInPath(args));
    // Without the program name, which QProcess adds itself; the copy thus walks through exec()
    // with the same options and arrives here again.
    process.setArguments(args.mid(1));
    // The root folder, so that a long-running service does not keep the caller's folder or its
    // file system in use.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        std::fprintf(stderr, "The service %s could not start\n", name.constData());
        return -4;
    }
    // Tells only that the copy was launched; a failure inside it later does not reach this exit
    // code.
    return 0;
}

int QtServiceBasePrivate::run(bool asService, const QStringList &argumentList)
{
    // Owns the bytes that argv points into. Both must stay unchanged and alive until the
    // application object is deleted, because QCoreApplication keeps using the argc and argv it was
    // given.
    QList<QByteArray> storage;
    for (const QString &argument : argumentList)
        storage.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // argv ends with a null pointer by convention and argc does not count it: two arguments make
    // three entries and an argc of 2.
    argv.push_back(nullptr);
    int argc = int(storage.size());

    const QByteArray name = latin1(controller.serviceName());
    const QString socketPath = controlSocketPath(controller.serviceName());
    // A reader of our output or a control client that went away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (asService) {
        // Checked before anything starts: a service that cannot own its socket could never be
        // stopped again.
        const QString reason = foreignControlSocketReason(socketPath);
        if (!reason.isEmpty()) {
            std::fprintf(
                stderr, "The service %s could not start: cannot use %s as its control socket: %s\n",
                name.constData(), latin1(socketPath).constData(), reason.toLocal8Bit().constData());
            return -4;
        }
        // Rebinding the path of a service that still answers would leave that one running
        // with no way to reach it.
        if (controller.checkRunning()) {
            std::fprintf(stderr, "The service %s could not start\n", name.constData());
            return -4;
        }
        // The mask set with it keeps new files from being written by the group or opened by
        // others: a requested 0666 becomes 0640.
        sysd = new QtServiceSysPrivate(serviceFlags);
        ::umask(027);
    }

    owner->makeApplication(argc, argv.data());
    // makeApplication() belongs to the derived class and returns nothing, so the global instance
    // shows whether it made an application.
    if (!QCoreApplication::instance()) {
        delete sysd;
        sysd = nullptr;
        return -1;
    }

    if (asService)
        sysd->listenOnPath(socketPath);

    auto *starter = new QtServiceStarter(owner);
    // The zero timer fires only inside the event loop, so an exit requested by the start-up takes
    // effect; before exec() it would be lost.
    QTimer::singleShot(0, starter, &QtServiceStarter::slotStart);
    const int result = owner->runApplication();
    // Objects go before the application they ran under, and the application before argv and its
    // storage, which are freed when this method returns.
    delete starter;
    delete QCoreApplication::instance();

    if (sysd) {
        sysd->closeSocket();
        delete sysd;
        sysd = nullptr;
    }
    return result;
}
