#pragma once

#include <QByteArray>
#include <QtGlobal>

// One item of a console's command queue.
struct PkuCommand
{
    // Command group * 256 + command code: group 7 addresses the console, group 9 a device
    // on its line (0x0913 is group 9, code 0x13).
    quint32 command = 0;
    // Device address * 256 + unit. The unit is a zone, relay or reader number; for 0x092B
    // the sub-command (11 beep, 12 text); for the batched read 0x0957 the read kind.
    quint16 element = 0;
    quint8 parameter = 0;
    // Relay timing, display text or the unit list of a batched read.
    QByteArray extra;

    PkuCommand() = default;
    PkuCommand(quint32 command, quint16 element = 0, quint8 parameter = 0,
               const QByteArray &extra = QByteArray())
        : command(command), element(element), parameter(parameter), extra(extra)
    {
    }

    bool operator==(const PkuCommand &other) const = default;
};
