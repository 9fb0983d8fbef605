/*
 * Turns a slot call into a call of the service's start.
 */
#include "server/service/qtservicestarter.h"

#include "server/service/qtservicebase.h"

QtServiceStarter::QtServiceStarter(QtServiceBase *service) : service(service) {}

void QtServiceStarter::slotStart()
{
    service->start();
}
