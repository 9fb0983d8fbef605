#pragma once

#include <QString>
#include <QtGlobal>

// Text of a raw analog value for the device that measured it (type, zone's local number as
// unit, reported firmware version); empty when there is none. Shared by the server's scripts
// and the operator program's views and plans.
QString adcValueText(quint8 deviceType, quint8 unit, quint8 value, quint16 version);
