#pragma once

// Consoles for the analog-value window and its models: cached configurations loaded by a real
// console registry, zone histories written into each console's analog cache by its own history
// step, measurements raised by the console's analog store and relayed by the registry, and
// requests caught by a recording server link.

#include "client/link/pkucache.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/journal/dictionaries.h"
#include "server/model/bindata.h"
#include "server/model/packeddatetime.h"
#include "server/service/morvconstants.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/support/fixturewriter.h"

#include <QDateTime>
#include <QPair>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace adcfixture {

constexpr ushort keyA = 0x0101; // server 1, console 1
constexpr ushort keyB = 0x0203; // server 2, console 3

// Console 1/1: a С2000-4 at 2 (zones 1 "Вход", 2 "Окно", 3 without a text), a Сигнал-20П at 5
// (zones 1 "Склад", 3 "Касса"), partitions 2, 10 and 11 (listed out of text order).
inline ConsoleFixture consoleA()
{
    ConsoleFixture f(1);
    f.description(QStringLiteral("Склад"));
    f.device(2, 4, 210, QStringLiteral("Прибор 2"))
        .zone(2, 1, QStringLiteral("Вход"), 10)
        .zone(2, 2, QStringLiteral("Окно"), 11)
        .zone(2, 3, QString(), 2);
    f.device(5, 2, 120, QStringLiteral("Прибор 5"))
        .zone(5, 1, QStringLiteral("Склад"), 10)
        .zone(5, 3, QStringLiteral("Касса"), 2);
    f.partition(10, QStringLiteral("Склад"))
        .partition(11, QStringLiteral("Офис"))
        .partition(2, QStringLiteral("Коридор"));
    return f;
}

// Console 2/3: a С2000-2 at 3 with zones 1 "Дверь" and 4 "Тамбур" in partition 7.
inline ConsoleFixture consoleB()
{
    ConsoleFixture f(3);
    f.description(QStringLiteral("Офис"));
    f.device(3, 16, 120, QStringLiteral("С2000-2"))
        .zone(3, 1, QStringLiteral("Дверь"), 7)
        .zone(3, 4, QStringLiteral("Тамбур"), 7);
    f.partition(7, QStringLiteral("Вход"));
    return f;
}

inline quint32 packed(int day, int hour, int minute, int second)
{
    return dateTimeToPacked(QDateTime(QDate(2026, 3, day), QTime(hour, minute, second)));
}

// One record of the server's history reply: value, then the packed time least significant first.
inline QByteArray historyRecord(quint8 value, quint32 time)
{
    QByteArray b(5, '\0');
    b[0] = char(value);
    qToLittleEndian<quint32>(time, b.data() + 1);
    return b;
}

class Rig
{
public:
    Rig()
    {
        if (!dir.isValid())
            return;
        setProgramFolder(dir.path());
        bindata::initTypeVersions();
        // As the dictionaries load them: the voltage inputs of the analog texts.
        analogKindByType = {{2, 21}, {3, 1}, {4, 5}, {26, 21}, {34, 11}};
        registry = std::make_unique<ZuvivCPKU>(nullptr, nullptr);
    }

    ~Rig() { registry.reset(); }

    // The console's configuration cached as the link writes it, then loaded; its link records.
    ZuvivPKU *load(ushort key, const ConsoleFixture &fixture)
    {
        if (!savePkuCache(fixture.config, pkuCachePath(quint8(key >> 8), quint8(key & 0xFF)),
                          1700000000000))
            return nullptr;
        registry->loadPKU(key);
        ZuvivPKU *console = pku(key);
        if (console)
            console->client = &link;
        return console;
    }

    bool loadBoth() { return load(keyA, consoleA()) && load(keyB, consoleB()); }

    ZuvivPKU *pku(ushort key) const
    {
        return registry->getPKU(quint8(key >> 8), quint8(key & 0xFF));
    }

    // Samples appended to the zone's cached history through the history step; the store
    // announces the change once.
    void appendHistory(ushort key, ushort zone, const QList<QPair<quint8, quint32>> &samples)
    {
        ZuvivPKU *console = pku(key);
        if (!console)
            return;
        QList<QByteArray> records;
        for (const auto &sample : samples)
            records << historyRecord(sample.first, sample.second);
        console->adc.historyBlockReceived(zone, console->adc.historyCount(zone), records);
    }

    // The server holds fewer records than the copy: the copy is emptied (and announced).
    void serverLostHistory(ushort key, ushort zone)
    {
        if (ZuvivPKU *console = pku(key))
            console->adc.historyCountReceived(zone, 0, 0, 0);
    }

    // A measurement pushed by the server, as the console's analog store raises it.
    void measure(ushort key, ushort zone, uchar value)
    {
        if (ZuvivPKU *console = pku(key))
            emit console->adc.signalUpdateADC(key, zone, value);
    }

    QTemporaryDir dir;
    std::unique_ptr<ZuvivCPKU> registry;
    RecordingClientA link;
};

} // namespace adcfixture
