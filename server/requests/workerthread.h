#pragma once

class QThread;

// Stops a listener's thread: asks its event loop to quit and waits up to waitMs; only a thread
// still running after that is terminated, with a critical line naming it. True when it ended
// by itself.
bool finishWorkerThread(QThread *thread, const char *name, unsigned long waitMs);
