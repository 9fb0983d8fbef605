#include "server/service/servercommandline.h"

#include "server/service/morvconstants.h"
#include "server/service/morvservice.h"
#include "server/service/qtservicecontroller.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

void abnormalExit()
{
    qCritical("Abnormal exit");
}

void printUsage()
{
    std::fputs("Service ARM Morv (ServerMorv), use:\n"
               "\t--install\t: Install the service\n"
               "\t--uninstall\t: Uninstall the service\n"
               "\t--start\t\t: Start the service\n"
               "\t--stop\t\t: Stop the service\n"
               "\t--info\t\t: Information about the service\n"
               "\t--help\t\t: Print this help info\n",
               stdout);
}

void printInfo(const QtServiceController &controller)
{
    auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
    const bool installed = controller.checkInstalled();
    // The registration is written with "automaticStartup"; 0 there means automatic start-up.
    const bool automatic =
        installed && controller.registeredValue(QStringLiteral("automaticStartup"), 1) == 0;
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
    std::set_terminate(abnormalExit);

    // Only for the program folder and the service options: the service host makes the
    // application object of the run itself, and the framework admits one at a time.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QCoreApplication::applicationDirPath());
    const QtServiceController controller(serviceName);

    const QString option = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (option == QLatin1String("-i") || option == QLatin1String("-e")) {
        app.reset();
        return runService(argc, argv);
    }
    if (argc > 1) {
        if (option == QLatin1String("--install")) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QString::fromLatin1(argv[0]), {QStringLiteral("-i"), QString(), QString()});
            child.waitForFinished(-1);
        } else if (option == QLatin1String("--uninstall")) {
            controller.uninstall();
        } else if (option == QLatin1String("--start")) {
            controller.start();
        } else if (option == QLatin1String("--stop")) {
            controller.stop();
        } else if (option == QLatin1String("--info")) {
            printInfo(controller);
        } else {
            printUsage();
        }
        std::fflush(stdout);
        return 0;
    }

    if (!controller.checkInstalled()) {
        std::fputs("Service is not installed.\n", stdout);
        printUsage();
        std::fflush(stdout);
        return 0;
    }
    app.reset();
    int result = 0;
    try {
        result = runService(argc, argv);
    } catch (...) {
        qFatal("[Service.exec()] Unknown exception.");
    }
    return result;
}
