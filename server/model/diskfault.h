#pragma once

#include <functional>

// Test seam of the disk steps of stored files: the journals' record files and the container
// files ask it before each write and each sync, so one hook refuses them all. Empty in service.
// The record files' form is filebase::setFaultHook, with the same step numbers.
namespace diskfault {

enum Step : int { Write = 0, SyncRange = 1, DataSync = 2, Resize = 3 };

// A result other than 0 is taken as the errno with which the system refused the step.
void setHook(std::function<int(int step, int fd)> hook);
// The errno the hook gives for a step on a descriptor, 0 when none (the usual case costs one
// atomic load).
int injected(int step, int fd);

} // namespace diskfault
