#pragma once

#include "keytool/device/zuvivdevice.h"

#include <functional>

// Waits for tests that drive the key tool against an emulated controller line in their own
// thread.
namespace devicewait {

// Runs the event loop until `done` holds. Unlike QTest::qWaitFor it does not sleep between
// rounds, so the emulator in this thread answers at once.
bool waitUntil(const std::function<bool()> &done, int ms = 30000);

// Short waits: the emulator answers at once on loopback.
ZuvivDevice::Timing fastTiming();

} // namespace devicewait
