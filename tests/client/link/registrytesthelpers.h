#pragma once

#include "client/link/pkucache.h"
#include "tests/support/fixturewriter.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

// Shared by the registry and selector tests: cached consoles written as the server link would
// write them, and the critical lines a step leaves.
namespace registrytest {

// Console `console` of server `server`: device 3 (type 16, two readers, partition 10), zone 3/1
// in partition 10, partitions 10 and 11.
inline ConsoleFixture consoleFixture(quint8 server, quint8 console)
{
    ConsoleFixture f(console);
    f.description(QStringLiteral("Пульт %1/%2").arg(server).arg(console));
    f.device(3, 16, 120, QStringLiteral("С2000-2"), 10)
        .zone(3, 1, QStringLiteral("Вход"), 10)
        .reader(3, 1, QStringLiteral("Дверь 1"))
        .reader(3, 2);
    f.partition(10, QStringLiteral("Склад")).partition(11, QStringLiteral("Офис"));
    return f;
}

inline bool writeCache(quint8 server, quint8 console, qint64 stamp = 1700000000000)
{
    return savePkuCache(consoleFixture(server, console).config, pkuCachePath(server, console),
                        stamp);
}

// Collects critical lines while it lives; other messages pass on.
class CriticalLines
{
public:
    CriticalLines()
    {
        active() = this;
        previous = qInstallMessageHandler(&CriticalLines::handle);
    }
    ~CriticalLines()
    {
        qInstallMessageHandler(previous);
        active() = nullptr;
    }
    bool contains(const QString &part) const
    {
        for (const QString &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }

    QList<QString> lines;

private:
    static CriticalLines *&active()
    {
        static CriticalLines *current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        CriticalLines *self = active();
        if (self && type == QtCriticalMsg) {
            self->lines << text;
            return;
        }
        if (self && self->previous)
            self->previous(type, context, text);
    }

    QtMessageHandler previous = nullptr;
};

} // namespace registrytest
