#pragma once

// Consoles shared by the fuzz targets and the seed writer, so that the recorded seed sessions
// replay against the same configuration.

#include "server/journal/dictionaries.h"
#include "server/model/checkedstream.h"
#include "server/model/zuvivdata.h"
#include "server/model/zuvivpku.h"
#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/fixturewriter.h"

#include <QDataStream>
#include <QSet>

#include <algorithm>
#include <memory>

namespace fuzzfixtures {

constexpr quint8 mainAddress = 3;
constexpr quint8 otherAddress = 4;
constexpr quint8 keyAddress = 1;

inline QDateTime hostNow()
{
    return QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0));
}

// A console with a device of every type that the dictionaries or the model treat apart, each
// with zones, an exit, a relay and a reader, in partitions. Needs the dictionaries loaded.
inline const ConsoleFixture &mainConsole()
{
    static const ConsoleFixture f = [] {
        ConsoleFixture c(5);
        c.udp(40001).address(mainAddress).description(QStringLiteral("Пульт"));
        QSet<quint8> types{2, 4, 9, 14, 16, 20, 26, 34};
        for (quint8 t : shRequest2Versions.keys())
            types.insert(t);
        for (quint8 t : batchRequestVersions.keys())
            types.insert(t);
        for (quint8 t : analogKindByType.keys())
            types.insert(t);
        for (quint8 t : powerSupplyTypes)
            types.insert(t);
        QList<quint8> sorted = types.values();
        std::sort(sorted.begin(), sorted.end());
        quint8 address = 1;
        for (quint8 type : sorted) {
            if (address > 120)
                break;
            const quint16 version = shRequest2Versions.value(type, 300);
            c.device(address, type, version, QStringLiteral("Прибор %1").arg(address),
                     quint16(1 + address % 3));
            for (quint8 z = 1; z <= 4; ++z)
                c.zone(address, z, QStringLiteral("Зона %1").arg(z),
                       quint16(1 + (address + z) % 3));
            c.exit(address, 1, 1).relay(address, 1, QStringLiteral("Реле")).reader(address, 1);
            ++address;
        }
        c.partition(1, QStringLiteral("Склад"))
            .partition(2, QStringLiteral("Офис"))
            .partition(3, QStringLiteral("Цех"))
            .partitionGroup(10, {1, 2})
            .customEvent(1, 0, 3, QStringLiteral("Своё"), 8)
            .user(7, QStringLiteral("Иванов"), QByteArray::fromHex("0102030405060708"));
        c.config.deviceLinkedRelays.insert(1, {1});
        return c;
    }();
    return f;
}

// A second console on the same line.
inline const ConsoleFixture &otherConsole()
{
    static const ConsoleFixture f = [] {
        ConsoleFixture c(6);
        c.udp(40001).address(otherAddress).device(1, 2, 203).zone(1, 1);
        return c;
    }();
    return f;
}

// The key-service console: two С2000-2 controllers (new and old key count) and a device that
// is not one.
inline const ConsoleFixture &keyConsole()
{
    static const ConsoleFixture f = [] {
        ConsoleFixture c(1);
        c.udp(40001).address(keyAddress).device(2, 16, 125).device(3, 16, 102).device(4, 4, 210);
        return c;
    }();
    return f;
}

// A console object as start-up builds it (journals unsynced: the runs write thousands).
inline std::unique_ptr<ZuvivPKU> makeConsole(const ConsoleFixture &fixture)
{
    auto pku = std::make_unique<ZuvivPKU>();
    pku->readConfigPayload(fixture.configPayload());
    QDataStream in(fixture.paswdPayload());
    if (checkedstream::readFormat12(in))
        pku->readTables(in);
    pku->setClock([] { return hostNow(); });
    pku->events.setSyncOnAdd(false);
    pku->alarms.setSyncOnAdd(false);
    pku->openBase(fixture.number);
    pku->linkUp = 1; // controls reach the queue, as on a console that has answered
    return pku;
}

// One operator action on a console, as the answers target reads it from its input: the kind,
// an element, a value and what the kind needs besides.
inline void controlOperation(ZuvivPKU &pku, fuzzsupport::Input &input)
{
    const quint8 op = input.u8();
    const quint8 device = input.u8() % 24;
    const quint8 unit = input.u8() % 6;
    const quint16 element = quint16(device * 256 + unit);
    const quint8 value = input.u8();
    switch (op % 12) {
    case 0:
        pku.controlSh({element}, value % 3 == 0 ? 0 : (value % 3 == 1 ? 2 : 9));
        break;
    case 1:
        pku.controlRelay(element, value, input.u8(), input.u16(), input.u16());
        break;
    case 2:
        pku.controlRelayProg(element, value);
        break;
    case 3:
        pku.controlReader(element, value);
        break;
    case 4:
        pku.controlPart({quint16(value % 12)}, value & 2);
        break;
    case 5:
        pku.sendDeviceBeep(device, value);
        break;
    case 6:
        pku.sendDeviceText(device, QString::fromUtf8(input.piece()));
        break;
    case 7:
        pku.requestShValue(element);
        break;
    case 8:
        pku.requestADC(element, QList<quint8>{0, 7, 8, 10}.at(value % 4));
        break;
    case 9:
        pku.setActionOperator({element}, input.u16());
        break;
    case 10: {
        ZuvivPKU::QueueLocker lock(&pku);
        pku.queueStartRequests();
        break;
    }
    default: {
        // The request server's once-a-second tick allows the read step.
        ZuvivPKU::QueueLocker lock(&pku);
        pku.secondTick = 1;
        break;
    }
    }
}

} // namespace fuzzfixtures
