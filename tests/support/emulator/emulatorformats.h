#pragma once

#include "tests/support/emulator/emulatormodel.h"

#include <QString>

// Site description (JSON):
// {"consoles": [{"address": 1, "version": 205, "typeByte": 0, "clockOffset": 0,
//   "commandEvents": true, "partitions": {"1": [257, 258]},
//   "devices": [{"address": 1, "type": 2, "version": 203, "state": [0],
//     "zones": {"1": 24, "2": [109, 3]}, "relays": {"1": 0}, "readers": {}, "exits": {},
//     "analog": {"1": 120}, "counters": {}, "intervals": {}, "dust": {},
//     "keys": [{"code": "0102030405060708", "type": 0, "level": 1,
//               "from": "2025-03-07", "to": "2026-12-31"}], "keyCapacity": 4096}]}]}
// Unknown keys are ignored. Returns the consoles read (empty and an error text on failure).
QList<EmuConsole> parseSiteDescription(const QByteArray &json, QString *error = nullptr);

// Script (text, one step per line, '#' starts a comment, numbers decimal or 0x hex):
//   console A                 later steps address console A (default: the first one)
//   event key=value ...       len dev code unit other1 other2 kind(2|4) key=HEX
//                             time=yyyy-MM-ddThh:mm:ss nodate notime count=N
//   raw HEX                   an event record given as its data part
//   wait MS | lag MS
//   silent N | busy N | corrupt N | badhead N | noresult N | refusewrite N
//   pass N | foreign N
//   reply TYPE [HEX] [count=N]
//   garbage HEX
// Returns false and a text naming the line on a bad line.
bool parseScript(const QString &text, QList<EmuStep> *steps, QString *error = nullptr);
