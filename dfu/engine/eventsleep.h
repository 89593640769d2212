// The engine's sleep: a pause that keeps the calling thread's events running,
// which is where a queued abort request reaches a worker during a run.
#pragma once

namespace dfu {

// Waits ms milliseconds (0 or less: one pass of the event loop) in a local
// event loop on the calling thread.
void sleep(int ms);

} // namespace dfu
