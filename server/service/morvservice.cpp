#include "server/service/morvservice.h"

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
    if (!zuvivMain)
        zuvivMain = new ZuvivMain(application());
}

void MorvService::stop()
{
    delete zuvivMain;
    zuvivMain = nullptr;
}

int MorvService::runApplication()
{
    const int result = QtService<QCoreApplication>::runApplication();
    // Left by SIGINT or SIGTERM: take the server down while the application is still whole,
    // not from inside the application's destruction.
    stop();
    return result;
}
