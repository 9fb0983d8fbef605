#include "keytool/app/keytoolmessages.h"

#include "server/service/messagehandler.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

std::atomic<bool> messageBoxesEnabled{true};

namespace {

MessageBoxHook &boxHook()
{
    static MessageBoxHook hook;
    return hook;
}

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

// A message raised by Qt while the handler writes on the same thread must not lock again.
thread_local bool insideHandler = false;

bool platformShowsNothing()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

void setMessageBoxHook(MessageBoxHook hook)
{
    boxHook() = std::move(hook);
}

void showMessageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                    const QString &text)
{
    if (boxHook()) {
        boxHook()(icon, parent, title, text);
        return;
    }
    if (platformShowsNothing()) {
        std::fprintf(stderr, "[box] %s: %s\n", title.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void keyToolMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    const char *prefix = nullptr;
    MessageLog *log = nullptr;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString title;
    const QString application = QCoreApplication::applicationName();
    switch (type) {
    case QtInfoMsg:
        prefix = "Info";
        log = &infoLog();
        icon = QMessageBox::Information;
        title = QStringLiteral("Информация %1").arg(application);
        break;
    case QtCriticalMsg:
        prefix = "Critical";
        log = &criticalLog();
        title = QStringLiteral("Ошибка в %1").arg(application);
        break;
    case QtFatalMsg:
        prefix = "Fatal";
        log = &fatalLog();
        title = QStringLiteral("Фатальная ошибка в %1").arg(application);
        break;
    default:
        return;
    }

    const QByteArray local = text.toLocal8Bit();
    if (insideHandler) {
        std::fprintf(stderr, "%s: %s\n", prefix, local.constData());
        return;
    }
    insideHandler = true;
    {
        QMutexLocker lock(&logMutex());
        std::fprintf(stderr, "%s: %s\n", prefix, local.constData());
        std::fflush(stderr);
        writeMessageLog(*log, text);
    }
    insideHandler = false;
    // A box belongs to the GUI thread; a message from another thread is only written. The
    // box's own event loop may bring further messages, which are handled in full.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (messageBoxesEnabled && app && QThread::currentThread() == app->thread())
        showMessageBox(icon, QApplication::activeWindow(), title, text);

    if (type == QtFatalMsg)
        QCoreApplication::exit(-1);
}
