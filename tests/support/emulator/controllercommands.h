#pragma once

#include "tests/support/emulator/emulatormodel.h"

#include <QByteArray>

// What a device on the Orion line answers to one request, shared by the console path (the
// console relays [code][bytes...] to the device and back) and the bare controller line.
// `command` is the request from its code on: [code][p1][p2]...; the result is the answer
// from its code on, [code][data...], or empty when the device stays silent.

// Device info (0x0D): [0x0E][type][version low][version high]; every device type answers it.
QByteArray deviceInfoAnswer(const EmuDevice &device);

// The key commands of a С2000-2 (type 16): key count 0x3F/0x3D parameter 0x28 (count and
// capacity), version 102's one-byte parameters 0x05/0x09 with 0x2E (count low byte) and 0x2F
// (high byte), record read 0x1D and write 0x25 (record 0xFFFF appends after the count, then
// after the last append), and the end of a write 0x17. A record write is answered
// [0x26][1] when stored and [0x26][0] when refused; a refusal is forced while *refuseWrite is
// above 0, which each record write then counts down. Other codes: empty.
QByteArray controllerKeyAnswer(EmuDevice &device, const QByteArray &command, int *refuseWrite);
