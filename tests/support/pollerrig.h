#pragma once

// Helpers for tests and benchmarks that run a real poller against the console emulator:
// console objects with a link configuration, free loopback ports and a capture of the
// program's log lines. Header-only, so benchmarks can use it without the test library.

#include "server/model/zuvivpku.h"
#include "server/service/morvconstants.h"
#include "tests/support/emulator/emulatormodel.h"
#include "tests/support/eventwait.h"
#include "tests/support/freeport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace pollerrig {

// Runs the event loop for `ms`, serving an emulator in this thread as soon as bytes arrive,
// so the poller runs at the pace of the line; and runs it until a predicate holds.
using eventwait::runFor;
using eventwait::waitUntil;

// A console of the server as start-up would build it from its configuration file.
inline std::unique_ptr<ZuvivPKU> makeConsole(quint16 number, quint8 address, quint8 portType,
                                             const QString &ip = QStringLiteral("127.0.0.1"),
                                             quint16 port = 0)
{
    auto pku = std::make_unique<ZuvivPKU>();
    pku->numPKU = number;
    pku->config.pkuAddress = address;
    pku->config.portType = portType;
    pku->config.ipAddress = ip;
    pku->config.ipPort = port;
    pku->openBase(number);
    pku->resetState();
    pku->commandQueue.clear();
    return pku;
}

// The emulated console that answers for it.
inline EmuConsole emuConsole(quint8 address)
{
    EmuConsole c;
    c.address = address;
    return c;
}

// Log lines of the program ("C: ..." critical, "I: ..." info), from any thread.
class LogCapture
{
public:
    static LogCapture &instance()
    {
        static LogCapture capture;
        return capture;
    }

    void install() { previous = qInstallMessageHandler(&LogCapture::handler); }
    void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    // Lines of the given kind ('C' or 'I') that contain `part`.
    QStringList matching(char kind, const QString &part)
    {
        QMutexLocker lock(&mutex);
        QStringList out;
        const QString prefix = QStringLiteral("%1: ").arg(QLatin1Char(kind));
        for (const QString &line : std::as_const(lines)) {
            if (line.startsWith(prefix) && line.contains(part))
                out << line.mid(prefix.size());
        }
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture &self = instance();
        if (type == QtCriticalMsg || type == QtInfoMsg) {
            QMutexLocker lock(&self.mutex);
            self.lines << (type == QtCriticalMsg ? QStringLiteral("C: ") : QStringLiteral("I: ")) +
                              text;
        }
        if (self.previous)
            self.previous(type, context, text);
    }

    QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

} // namespace pollerrig

// QTRY_VERIFY_WITH_TIMEOUT for tests whose peer lives in the test's own thread.
#define RIG_TRY_VERIFY(expr, timeoutMs)                                                            \
    QVERIFY2(pollerrig::waitUntil([&] { return bool(expr); }, timeoutMs), #expr)
