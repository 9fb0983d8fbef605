#pragma once

// Makes SIGINT and SIGTERM leave the application's event loop with exit code 0. The handler
// only writes one byte into a pipe; the quit happens in the main thread's event loop.
// Call with an application object; calling again for the same object changes nothing.
void quitOnTerminationSignals();
