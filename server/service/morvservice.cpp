#include "server/service/morvservice.h"

#include "server/model/zuvivpku.h"
#include "server/service/morvconstants.h"
#include "server/service/zuvivmain.h"

MorvService::MorvService(int argc, char **argv)
    : QtService<QCoreApplication>(argc, argv, ::serviceName)
{
    setServiceDescription(::serviceDescription);
}

MorvService::~MorvService() = default;

void MorvService::start()
{
    if (zuvivMain)
        return;
    zuvivMain = new ZuvivMain(application());
    if (const int code = zuvivMain->startFailure()) {
        // The start-up said why; nothing runs that would need a stop.
        stop();
        QCoreApplication::exit(code);
    }
}

void MorvService::stop()
{
    if (!zuvivMain)
        return;
    const QList<ZuvivPKU *> consoles = zuvivMain->consoleMap().values();
    delete zuvivMain;
    zuvivMain = nullptr;
    // The console objects outlive the whole graph, so nothing that is taken down can reach a
    // deleted one; freed last, they close their journals and leave no leak behind.
    qDeleteAll(consoles);
}

int MorvService::runApplication()
{
    const int result = QtService<QCoreApplication>::runApplication();
    // Left by SIGINT or SIGTERM: take the server down while the application is still whole,
    // not from inside the application's destruction.
    stop();
    return result;
}
