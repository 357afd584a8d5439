// Termination signals: blocked in every thread from start-up, then waited for by one thread.
#pragma once

#include <chrono>
#include <optional>

namespace kv::platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Call before any thread starts so that every
// thread inherits the mask and the signals are only ever taken by WaitTerminationSignal.
void BlockTerminationSignals();

// Waits for one of the blocked signals and returns its number; with a time-out, nullopt when it ran out.
int WaitTerminationSignal();
std::optional<int> WaitTerminationSignal(std::chrono::milliseconds timeout);

}  // namespace kv::platform
