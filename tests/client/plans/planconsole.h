#pragma once

// A console as the plan tests see it: server 1, console 2 (key 0x0102), read from a fixture
// configuration and linked to a recording server link.
//
//   device 3, type 2, in partition 1: zones 3/1 "Дверь" (fire, partition 1), 3/2 "Окно"
//     (partition 1), 3/3 "Коридор" (partition 2); exit and relay 3/5 "Сирена" (partition 1),
//     relay 3/6 on plans but not configured (no text, no partition, not in the relay list);
//     zone 3/4 is on plans but not configured;
//   device 4, type 4: reader 4/1 "Вход"; device 5, type 2: reader 5/1; device 6, type 16:
//     reader 6/1 "Склад";
//   partitions 1 "Склад" (a fire zone), 2 "Офис" (none).

#include "client/link/zuvivpku.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/support/fixturewriter.h"

#include <memory>

inline constexpr quint16 planConsoleKey = 0x0102;

inline ConsoleFixture planConsoleFixture()
{
    ConsoleFixture f(2);
    f.version(205).description("Пульт склада");
    f.device(3, 2, 210, "Сигнал-20П склада", 1)
        .zone(3, 1, "Дверь", 1)
        .zone(3, 2, "Окно", 1)
        .zone(3, 3, "Коридор", 2)
        .exit(3, 5, 1)
        .relay(3, 5, "Сирена");
    f.device(4, 4, 300, "С2000-4").reader(4, 1, "Вход");
    f.device(5, 2, 210).reader(5, 1, "Не считыватель");
    f.device(6, 16, 200).reader(6, 1, "Склад");
    f.partition(1, "Склад").partition(2, "Офис");
    f.config.deviceTypeNames = {{2, "Сигнал-20П"}, {4, "С2000-4"}, {16, "С2000-2"}};
    f.config.shFireTest = {{0x0301, 2}, {0x0302, 1}, {0x0303, 1}};
    return f;
}

inline std::unique_ptr<ZuvivPKU> makePlanConsole(RecordingClientA *link,
                                                 quint16 key = planConsoleKey)
{
    auto pku = std::make_unique<ZuvivPKU>();
    if (!pku->readConfigPayload(planConsoleFixture().configPayload()))
        return nullptr;
    pku->numPKU = key;
    pku->client = link;
    return pku;
}
