#pragma once

#include <functional>

// Makes SIGINT and SIGTERM, and with hangUp SIGHUP too, leave the application's event loop with
// exit code 0, all of its loops at once (a box open then does not hold the quit). The handler
// only writes one byte into a pipe; the quit happens in the main thread's event loop, after
// beforeQuit when one is given. Call with an application object; calling again for the same
// object changes nothing.
void quitOnTerminationSignals(bool hangUp = false, std::function<void()> beforeQuit = {});
