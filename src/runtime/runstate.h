// The run state of the flow: whether a flow runs, the run lock that serialises Start and Stop, and the
// interruptible waits that every node uses, so that a delay or sleep ends promptly when the flow stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace kv::runtime {

// Sends "start", marks the flow as running and writes "Started running flow" (status "started"); does
// nothing while a flow runs.
void Start();
// Ends the current flow (see CurrentFlow; what its nodes still push is dropped, and pushes of it that are
// waiting their turn give it up), sends "stop2", sends the close notice to every node and empties the
// node tables, clears the flag, runs the stop hooks (the vault item cache), ends every current wait and
// writes "Stopped running flow" (status "stopped"); does nothing while no flow runs. Does not wait for
// the nodes to close; messages still queued for them are dropped as they come up.
void Stop();
// Safe from any thread.
bool IsRunning();

// The flows of the process are counted: each Stop of a running flow ends the current one, and the nodes
// made after it belong to the next. A node belongs to the flow current when it was made.
std::uint64_t CurrentFlow();

// While alive, the calling thread works for a node of `flow` (the node handler opens one per message).
// Once that flow has stopped, what the thread would push to the cloud is dropped (ForStoppedFlow), so
// that after "stop2" nothing of a stopped flow reaches the cloud.
class FlowScope {
 public:
  explicit FlowScope(std::uint64_t flow);
  ~FlowScope();
  FlowScope(const FlowScope&) = delete;
  FlowScope& operator=(const FlowScope&) = delete;
  // For the work of the engine itself on such a thread (Stop's own events): no flow.
  static FlowScope None();

 private:
  FlowScope(std::uint64_t flow, bool has);
  bool had_;
  std::uint64_t outer_;
};

// Whether the calling thread works for a node of a flow that has stopped since. Lock-free.
bool ForStoppedFlow();

// Waits until a flow runs, or until stop is requested (true when the flow runs). Start wakes it.
bool WaitUntilRunning(std::stop_token stop);

// Registers a function that Stop runs after clearing the flag (the vault item cache is emptied there).
void AddStopHook(std::function<void()> hook);

// Waits d, or less when Stop or InterruptWaits is called meanwhile. True when the whole time passed.
// Zero and negative durations return true at once.
bool SleepFor(std::chrono::milliseconds d);
// SleepFor for durations finer than a millisecond: the whole milliseconds interruptibly, the rest plainly.
// False when the wait was cut short.
bool SleepForPrecise(std::chrono::nanoseconds d);
// Ends every wait in progress (program shut-down); later waits are not affected.
void InterruptWaits();

// The stop of work that cannot wait on a signal (a running script asks it between instructions): the
// check answers true once Stop or InterruptWaits came after this call, or on a thread inside a WaitScope
// after the scope began, so a script started for a message ends when its flow stops. Cheap, lock-free and
// safe to call from any thread.
std::function<bool()> StopCheck();

// While alive, waits on this thread also end at once when Stop or InterruptWaits came after the scope
// began (the node handler opens one per message, so a stop just before a node's delay is not missed).
class WaitScope {
 public:
  WaitScope();
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  bool outer_;
};

// The whole milliseconds of a node delay in seconds: s * 1000 in 32-bit floating point, fraction dropped
// (0.0015 -> 1, 2.5 -> 2500); zero, negative and NaN -> 0.
std::chrono::milliseconds DelayMillis(float seconds);
// SleepFor(DelayMillis(seconds)).
bool Delay(float seconds);

}  // namespace kv::runtime
