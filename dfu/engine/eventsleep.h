// The engine's sleep: a pause that keeps the calling thread's events running,
// which is where a queued abort request reaches a worker during a run.
#pragma once

#include <QtGlobal>

namespace dfu {

// Waits ms milliseconds (0 or less: one pass of the event loop) in a local
// event loop on the calling thread: HIDProxy::qSleep, the one such sleep.
void sleep(int ms);

// Waits us microseconds. From 2 ms on this is sleep(); a shorter pause (fast
// mode's status polls) blocks the thread, finer than a timer can, and then
// runs the events that came meanwhile, so that an abort request is seen
// within one poll however short the polls are.
void sleepMicros(qint64 us);

} // namespace dfu
