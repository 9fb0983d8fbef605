#pragma once

// The sites the operator program's benchmarks run on: one console fed zone pushes, and 255
// consoles a previous run left in the cache with their journals. Header-only.

#include "client/link/pkucache.h"
#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/link/zuvivpku.h"
#include "server/model/bindata.h"
#include "server/model/pkuconfig.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QList>
#include <QtEndian>

namespace benchsite {

// One console fed zone pushes: 32 devices with 16 zones each, one partition per device.
inline PkuConfig pushConfig()
{
    PkuConfig config;
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = QStringLiteral("Пульт");
    for (quint8 d = 1; d <= 32; ++d) {
        config.deviceTypes.insert(d, 2);
        config.deviceVersions.insert(d, 210);
        config.partDescriptions.insert(d, QStringLiteral("Раздел %1").arg(d));
        for (quint8 z = 1; z <= 16; ++z) {
            config.deviceShs[d].append(z);
            config.shPart.insert(quint16(d * 256 + z), d);
        }
    }
    return config;
}

// The server's push of a zone's new state.
inline QByteArray zonePush(quint8 console, quint16 zone, quint8 state)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(12);
    s << qint8(28) << qint8(console) << qint16(zone) << qint8(state);
    return out;
}

// `count` pushes going round the console's zones, armed and disarmed in turn.
inline QList<QByteArray> zonePushes(const PkuConfig &config, quint8 console, int count)
{
    QList<quint16> zones;
    for (auto it = config.shPart.cbegin(); it != config.shPart.cend(); ++it)
        zones << it.key();
    QList<QByteArray> messages;
    for (int i = 0; i < count; ++i)
        messages << zonePush(console, zones.at(i % zones.size()),
                             (i / zones.size()) % 2 ? 24 : 109);
    return messages;
}

// A console of a modest site: 16 devices with 8 zones each, 16 partitions.
inline PkuConfig modestConfig(const QString &description)
{
    PkuConfig config;
    config.pkuAddress = 1;
    config.pkuVersion = 205;
    config.pkuDescription = description;
    for (quint8 d = 1; d <= 16; ++d) {
        config.deviceTypes.insert(d, 2);
        config.deviceVersions.insert(d, 210);
        config.deviceDescriptions.insert(d, QStringLiteral("Прибор %1").arg(d));
        config.partDescriptions.insert(d, QStringLiteral("Раздел %1").arg(d));
        for (quint8 z = 1; z <= 8; ++z) {
            config.deviceShs[d].append(z);
            config.shPart.insert(quint16(d * 256 + z), d);
            config.shDescriptions.insert(quint16(d * 256 + z), QStringLiteral("Зона %1").arg(z));
        }
    }
    return config;
}

// The cached site: 255 modest consoles of server 1, 1,000 events and 100 alarms each.
constexpr int consoleCount = 255;
constexpr int eventsPerConsole = 1000;
constexpr int alarmsPerConsole = 100;

inline ushort keyOf(int c)
{
    return ushort(0x0100 + c + 1); // server 1, consoles 1 to 255
}

inline QByteArray eventRecord(quint32 cdate, int i, int size)
{
    QByteArray b(size, '\0');
    qToLittleEndian<quint32>(cdate, b.data());
    qToLittleEndian<quint32>(0x20000000u + quint32(i), b.data() + 4);
    b[9] = char(1 + i % 200);
    b[10] = char(i % 127 + 1);
    b[11] = char(i % 63);
    qToLittleEndian<quint16>(quint16(i), b.data() + 12);
    return b;
}

// Writes the cached site into the current program folder as a previous run leaves it: the
// configuration copies, the journals, the merged indexes and their counts. Events and alarms
// per console may be more than the site's default; they go in blocks as the server sends them.
inline void writeCachedConsoles(int events = eventsPerConsole, int alarmsEach = alarmsPerConsole)
{
    constexpr int blockRecords = 10000;
    bindata::initTypeVersions();
    for (int c = 0; c < consoleCount; ++c)
        savePkuCache(modestConfig(QStringLiteral("Пульт %1").arg(c + 1)),
                     pkuCachePath(1, uint(c + 1)), 1700000000000 + c);
    ZuvivCEvents merged;
    ZuvivCAlarms alarms;
    {
        ZuvivCPKU registry(&merged, &alarms);
        for (int c = 0; c < consoleCount; ++c) {
            registry.loadPKU(keyOf(c));
            ZuvivPKU *pku = registry.mapPKU.value(keyOf(c));
            for (int first = 0; first < events; first += blockRecords) {
                QList<QByteArray> block;
                const int last = qMin(events, first + blockRecords);
                for (int i = first; i < last; ++i)
                    block << eventRecord(quint32(1000 + i * consoleCount + c), i, 18);
                pku->events.blockReceived(first, block, last);
            }
            for (int first = 0; first < alarmsEach; first += blockRecords) {
                QList<QByteArray> block;
                const int last = qMin(alarmsEach, first + blockRecords);
                for (int i = first; i < last; ++i)
                    block << eventRecord(quint32(1000 + i * consoleCount + c), i, 34);
                pku->alarms.recordsReceived(first, block);
            }
        }
        merged.reorder();
        alarms.reorder();
    }
}

inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

inline double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace benchsite
