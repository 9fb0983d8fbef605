/*
 * Routes the tool's messages and questions to the user, to standard error and to the logs. The
 * handler picks a log and title by message type, writes under a lock, then shows a box or queues
 * one through showMessageBox. Boxes and questions try their hook first, then the text fallback for
 * platforms without a display, and only then open a real dialog.
 */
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

// A static inside a function is built on first use, so a hook can be set at any moment of
// start-up; the same holds for the question hook and the mutex.
MessageBoxHook &boxHook()
{
    static MessageBoxHook hook;
    return hook;
}

QuestionHook &questionHook()
{
    static QuestionHook hook;
    return hook;
}

// Qt calls the handler in whichever thread raised the message, so the lines of two threads must be
// kept apart.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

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

void setQuestionHook(QuestionHook hook)
{
    questionHook() = std::move(hook);
}

QMessageBox::StandardButton askQuestion(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    if (questionHook())
        return questionHook()(parent, title, text, buttons, defaultButton);
    if (platformShowsNothing()) {
        std::fprintf(stderr, "[question] %s: %s\n", title.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        std::fflush(stderr);
        // Returned even if the buttons offered did not include Cancel, so a caller has to be ready
        // for it.
        return QMessageBox::Cancel;
    }
    return QMessageBox::warning(parent, title, text, buttons, defaultButton);
}

void keyToolMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    const char *prefix = nullptr;
    MessageLog *log = nullptr;
    // Kept for critical and fatal messages; only info changes it.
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
    // Debug and warning messages end here, before anything is written.
    default:
        return;
    }

    {
        // The lock covers the writing only and is gone before any box: a fatal box waits for an
        // answer, and other threads' messages would wait with it.
        QMutexLocker lock(&logMutex());
        std::fprintf(stderr, "%s: %s\n", prefix, text.toLocal8Bit().constData());
        std::fflush(stderr);
        writeMessageLog(*log, text);
    }

    // Null before the QApplication exists and after it is gone; messages are then still written,
    // but no box is shown.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The flag is read when the message arrives, so clearing it later does not stop a box already
    // queued.
    const bool boxes = messageBoxesEnabled && app;
    if (type == QtFatalMsg) {
        // The process ends when the handler returns: the box is shown now, where it can be.
        if (boxes && QThread::currentThread() == app->thread())
            showMessageBox(icon, QApplication::activeWindow(), title, text);
        QCoreApplication::exit(-1);
        return;
    }
    if (!boxes)
        return;
    // The box opens from the event loop, in the GUI thread: messages raised while it is open
    // then reach this handler and the logs like any other (Qt does not let a handler nest).
    QMetaObject::invokeMethod(
        app,
        [icon, title, text] { showMessageBox(icon, QApplication::activeWindow(), title, text); },
        Qt::QueuedConnection);
}
