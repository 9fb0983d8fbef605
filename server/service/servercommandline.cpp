/*
 * Decides from the first argument whether this process manages the service or becomes it. A
 * short-lived application object supplies the program folder, which is where the controller's
 * settings are then found. Management options act through the controller and return. "-i", "-e"
 * and a start without options end in runService, the last only when the service is registered and
 * passes the check for a running server.
 */
#include "server/service/servercommandline.h"

#include "server/service/messagehandler.h"
#include "server/service/morvconstants.h"
#include "server/service/morvservice.h"
#include "server/service/qtservicecontroller.h"
#include "server/service/serverfolderlock.h"
#include "server/service/zuvivmain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Exit code of a command line this program does not know.
constexpr int exitUsage = 1;

void abnormalExit()
{
    qCritical("Abnormal exit");
}

void printUsage(std::FILE *to)
{
    std::fputs("Service ARM Morv (ServerMorv), use:\n"
               "\t-e\t\t: Run in the foreground, as a regular application\n"
               "\t-i\t\t: Install the service (the step --install runs)\n"
               "\t--install\t: Install the service\n"
               "\t--uninstall\t: Uninstall the service\n"
               "\t--start\t\t: Start the service\n"
               "\t--stop\t\t: Stop the service\n"
               "\t--info\t\t: Information about the service\n"
               "\t--help\t\t: Print this help info\n"
               "\tNo option\t: Start the installed service in the background\n",
               to);
}

// A start in the background while a server runs from this folder: the background process
// would give up where nobody reads its standard error, so the start says it here.
bool refusedForRunningServer()
{
    const QString folder = QCoreApplication::applicationDirPath();
    qint64 holder = 0;
    if (!ServerFolderLock::isHeld(folder, &holder))
        return false;
    // Logging is set up only on this refusal path; when the folder is free, the function changes
    // nothing.
    setProgramFolder(folder);
    makeFolder(logPath());
    openMessageLogs();
    qInstallMessageHandler(messageHandler);
    qCritical("%s", qUtf8Printable(ServerFolderLock::takenText(folder, holder)));
    return true;
}

void printInfo(const QtServiceController &controller)
{
    auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
    // A registration without a numeric "automaticStartup" falls back to 1 and prints "no", as does
    // a service that is not installed.
    const bool installed = controller.checkInstalled();
    // The registration is written with "automaticStartup"; 0 there means automatic start-up.
    const bool automatic =
        installed && controller.registeredValue(QStringLiteral("automaticStartup"), 1) == 0;
    // The texts go in through a single arg call, so a "%1" inside a description or path is printed
    // as it stands.
    const QString text =
        QStringLiteral("Information about this service:\n\tInstalled: %1\n\tRunning: %2\n"
                       "\tName: %3\n\tDescription: %4\n\tFile path:%5\n\tAuto startup:%6\n")
            .arg(yesNo(installed), yesNo(controller.checkRunning()), controller.serviceName(),
                 controller.registeredDescription(), controller.registeredPath(), yesNo(automatic));
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int runService(int argc, char **argv)
{
    MorvService service(argc, argv);
    return service.exec();
}

} // namespace

int serverMorvMain(int argc, char **argv)
{
    // Set first, so that an exception escaping the code below also leaves a message; the "-i" and
    // "-e" runs have no try block of their own.
    std::set_terminate(abnormalExit);

    // Only for the program folder and the service options: the service host makes the
    // application object of the run itself, and the framework admits one at a time.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // Must come before the controller opens any settings. Without it, registrations would be
    // looked up in the user's configuration folder, not beside the program.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QCoreApplication::applicationDirPath());
    const QtServiceController controller(serviceName);

    // An empty first argument still counts as an option, because the later test is on argc, and is
    // reported as unknown.
    const QString option = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (option == QLatin1String("-i") || option == QLatin1String("-e")) {
        // The application object has to be gone before MorvService is built.
        app.reset();
        return runService(argc, argv);
    }
    if (argc > 1) {
        if (option == QLatin1String("--install")) {
            QProcess child;
            // Lets the child's messages appear on this process's own output, where the user
            // started the installation.
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QString::fromLatin1(argv[0]), {QStringLiteral("-i"), QString(), QString()});
            // Waits without a time limit, so the registration attempt is over when this process
            // returns.
            child.waitForFinished(-1);
        } else if (option == QLatin1String("--uninstall")) {
            controller.uninstall();
        } else if (option == QLatin1String("--start")) {
            // The folder lock is asked before the control socket. Another user's server can hold
            // this folder without answering on this user's socket, whose path contains the login
            // name.
            if (refusedForRunningServer())
                return ZuvivMain::exitFolderTaken;
            controller.start();
        } else if (option == QLatin1String("--stop")) {
            controller.stop();
        } else if (option == QLatin1String("--info")) {
            printInfo(controller);
        } else if (option == QLatin1String("--help")) {
            printUsage(stdout);
        } else {
            const QByteArray text = option.toLocal8Bit();
            std::fprintf(stderr, "Unknown option: %s\n", text.constData());
            printUsage(stderr);
            return exitUsage;
        }
        std::fflush(stdout);
        // A known option ends in 0 whether or not its action worked; the exceptions are a folder
        // already held at "--start" and the runs of "-i" and "-e". A script that needs the outcome
        // can read "--info".
        return 0;
    }

    if (!controller.checkInstalled()) {
        std::fputs("Service is not installed.\n", stdout);
        printUsage(stdout);
        std::fflush(stdout);
        return 0;
    }
    // Only the presence of QTSERVICE_RUN counts, not its value. It is tested first, so with it set
    // the lock file is not looked at here.
    if (!qEnvironmentVariableIsSet("QTSERVICE_RUN") && refusedForRunningServer())
        return ZuvivMain::exitFolderTaken;
    app.reset();
    int result = 0;
    try {
        result = runService(argc, argv);
    } catch (...) {
        // qFatal ends the process, so result is not returned on this path.
        qFatal("[Service.exec()] Unknown exception.");
    }
    return result;
}
