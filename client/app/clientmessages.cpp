#include "client/app/clientmessages.h"

#include "client/app/cachedisk.h"
#include "client/app/clientdialogs.h"
#include "server/service/messagehandler.h"

#include <QApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace client {

namespace {

QMutex &outputMutex()
{
    static QMutex mutex;
    return mutex;
}

std::atomic<bool> boxPending{false};
std::atomic<void (*)()> fatalCleanup{nullptr};

} // namespace

bool messageBoxPending()
{
    return boxPending;
}

void setFatalCleanup(void (*cleanup)())
{
    fatalCleanup = cleanup;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    const char *prefix = nullptr;
    MessageLog *log = nullptr;
    if (!messageLogOf(type, &prefix, &log))
        return;

    {
        QMutexLocker lock(&outputMutex());
        std::fprintf(stderr, "%s: %s\n", prefix, text.toLocal8Bit().constData());
        std::fflush(stderr);
        writeMessageLog(*log, text);
    }
    if (type == QtInfoMsg)
        return;

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const QString application = QCoreApplication::applicationName();
    if (type == QtFatalMsg) {
        // The process ends when the handler returns: the box is shown now, where it can be.
        if (app && QThread::currentThread() == app->thread())
            clientdialogs::showBox(QMessageBox::Critical, QApplication::activeWindow(),
                                   QStringLiteral("Фатальная ошибка в %1").arg(application), text);
        if (void (*cleanup)() = fatalCleanup.exchange(nullptr))
            cleanup();
        QCoreApplication::exit(-1);
        return;
    }
    // A cache file the disk refused is no matter for a box per console and file: the window
    // shows one lasting warning, and the copy fetches it again.
    if (type == QtCriticalMsg && CacheDisk::isWriteFailure(text)) {
        CacheDisk::shared().refused(text);
        return;
    }
    if (!app || boxPending.exchange(true))
        return;
    const QString title = QStringLiteral("Ошибка в %1").arg(application);
    QMetaObject::invokeMethod(
        app,
        [title, text] {
            clientdialogs::showBox(QMessageBox::Critical, QApplication::activeWindow(), title,
                                   text);
            boxPending = false;
        },
        Qt::QueuedConnection);
}

} // namespace client
