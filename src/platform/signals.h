// Termination signals (SIGINT, SIGTERM, SIGQUIT): blocked in every thread from start-up and taken by one
// watcher thread, so no handler ever runs on an arbitrary thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace kv::platform {

// Blocks the termination signals in the calling thread and ignores SIGPIPE. Call before any thread starts so
// that every thread inherits the mask.
void BlockTerminationSignals();

// Starts the watcher thread. Until CatchTerminationSignals is called, a termination signal ends the process
// at once with the signal's default action, as if it had never been blocked.
void StartSignalWatcher();

// From now on each termination signal calls on_signal(signo) on the watcher thread.
void CatchTerminationSignals(std::function<void(int)> on_signal);

// Waits for one of the blocked signals in the calling thread (for programs without a watcher, and tests).
std::optional<int> WaitTerminationSignal(std::chrono::milliseconds timeout);

}  // namespace kv::platform
