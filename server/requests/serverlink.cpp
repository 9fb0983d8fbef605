/*
 * Defines construction and destruction only; a given parent deletes the object.
 */
#include "server/requests/serverlink.h"

ServerLink::ServerLink(QObject *parent) : QObject(parent) {}

ServerLink::~ServerLink() = default;
