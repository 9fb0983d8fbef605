#pragma once

#include "server/service/qtservicebase.h"

#include <QCoreApplication>

class ZuvivMain;

// The server as a service: creates the object graph when the host starts it and deletes it
// when the host stops it.
class MorvService : public QtService<QCoreApplication>
{
public:
    MorvService(int argc, char **argv);
    ~MorvService() override;

protected:
    void start() override;
    void stop() override;
    int runApplication() override;

private:
    ZuvivMain *zuvivMain = nullptr;
};
