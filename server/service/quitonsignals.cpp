/*
 * Carries a signal out of its handler into the event loop: the handler writes a byte to one end of
 * a socket pair, and a notifier on the other end does the actual quitting. The handlers are
 * installed last, when both exist.
 */
#include "server/service/quitonsignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <utility>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Global because a signal handler gets no context of its own. The pair is made once and reused for
// a later application object.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The interrupted code may be about to read errno, so the write must not change it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void quitOnTerminationSignals(bool hangUp, std::function<void()> beforeQuit)
{
    // Becomes null when the application object deletes its child, so the next application object
    // gets a new notifier.
    static QPointer<QSocketNotifier> notifier;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || (notifier && notifier->parent() == app))
        return;
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
            return;
    }
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app,
                     [beforeQuit = std::move(beforeQuit)] {
                         char buffer[16];
                         // Empties the pipe, so several signals lead to one quit; the non-blocking
                         // read ends the loop.
                         while (::read(signalPipe[0], buffer, sizeof(buffer)) > 0) {
                         }
                         if (beforeQuit)
                             beforeQuit();
                         QCoreApplication::exit(0);
                     });

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    if (hangUp)
        ::sigaction(SIGHUP, &action, nullptr);
}
