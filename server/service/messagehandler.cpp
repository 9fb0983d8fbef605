#include "server/service/messagehandler.h"

#include "server/service/morvconstants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

QString logPath()
{
    return QStringLiteral("%1/log/%2").arg(programFolder(), QCoreApplication::applicationName());
}

void makeFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
}

QString logExcerpt(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // Never split a surrogate pair: half a character is no UTF-8.
    qsizetype keep = limit;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…[+%1]").arg(text.size() - keep);
}

void MessageLog::open(const QString &path)
{
    if (!path.isEmpty())
        filePath = path.toUtf8();
    if (file == nullptr && !filePath.isEmpty())
        file = std::fopen(filePath.constData(), "a");
}

void MessageLog::close()
{
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    filePath.clear();
}

namespace {

// The logs outlive every message: static objects are destroyed after main returns, and a
// message raised during that teardown still finds them (closed logs write nothing).
MessageLog logs[3];

QMutex &handlerMutex()
{
    static QMutex mutex;
    return mutex;
}

// A message raised while the handler itself runs on the same thread (from inside Qt) must not
// take the mutex again. Initialised to a non-zero value on purpose: a zero-initialised
// thread-local lands in .tbss, and mold 1.10 can then start the read-only-after-relocation
// range on an unmapped page, so that some programs fail to load.
thread_local bool outsideHandler = true;

} // namespace

MessageLog &infoLog()
{
    return logs[0];
}

MessageLog &criticalLog()
{
    return logs[1];
}

MessageLog &fatalLog()
{
    return logs[2];
}

void openMessageLogs()
{
    const QString folder = logPath();
    QMutexLocker lock(&handlerMutex());
    infoLog().open(folder + QStringLiteral("/Info.log"));
    criticalLog().open(folder + QStringLiteral("/Critical.log"));
    fatalLog().open(folder + QStringLiteral("/Fatal.log"));
}

void closeMessageLogs()
{
    QMutexLocker lock(&handlerMutex());
    infoLog().close();
    criticalLog().close();
    fatalLog().close();
}

void writeMessageLog(MessageLog &log, const QString &text)
{
    if (log.file == nullptr)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    std::fprintf(log.file, "[%.2d.%.2d.%.2d, %.2d:%.2d:%.2d] %s\n", d.day(), d.month(),
                 d.year() - 2000, t.hour(), t.minute(), t.second(), text.toUtf8().constData());
    std::fflush(log.file);
    if (std::ftell(log.file) > messageLogLimit) {
        const QByteArray path = log.filePath;
        // rename() replaces an existing backup; a failed move is tried again after the next line.
        std::rename(path.constData(), (path + ".bak").constData());
        std::fclose(log.file);
        log.file = nullptr;
        log.open();
    }
}

bool messageLogOf(QtMsgType type, const char **prefix, MessageLog **log)
{
    switch (type) {
    case QtInfoMsg:
        *prefix = "Info";
        *log = &infoLog();
        return true;
    case QtCriticalMsg:
        *prefix = "Critical";
        *log = &criticalLog();
        return true;
    case QtFatalMsg:
        *prefix = "Fatal";
        *log = &fatalLog();
        return true;
    default:
        return false;
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    const char *prefix = nullptr;
    MessageLog *log = nullptr;
    if (!messageLogOf(type, &prefix, &log))
        return;

    const QString line = logExcerpt(text, logLineLimit);
    const QByteArray local = line.toLocal8Bit();
    if (!outsideHandler) {
        std::fprintf(stderr, "%s: %s\n", prefix, local.constData());
        return;
    }
    outsideHandler = false;
    {
        QMutexLocker lock(&handlerMutex());
        std::fprintf(stderr, "%s: %s\n", prefix, local.constData());
        std::fflush(stderr);
        writeMessageLog(*log, line);
    }
    outsideHandler = true;

    // Qt aborts the process once the handler returns from a fatal message.
    if (type == QtFatalMsg)
        QCoreApplication::exit(-1);
}
