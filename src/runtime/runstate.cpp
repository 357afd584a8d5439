// Run flag, run lock and the stop signal of interruptible waits.
#include "runtime/runstate.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/run.h"

namespace kv::runtime {
namespace {

std::mutex g_run_mutex;  // the run lock
std::atomic<bool> g_running{false};

std::mutex g_hooks_mu;
std::vector<std::function<void()>> g_hooks;

// Waits end when the generation changes.
std::mutex g_wait_mu;
std::condition_variable g_wait_cv;
std::condition_variable_any g_start_cv;      // notified (under g_wait_mu) when a flow starts
std::atomic<std::uint64_t> g_generation{0};  // changed under g_wait_mu; read without it by StopCheck

std::atomic<std::uint64_t> g_flow{0};  // the current flow; changed only under the run lock

thread_local bool t_in_flow = false;
thread_local std::uint64_t t_flow = 0;

thread_local bool t_pinned = false;
thread_local std::uint64_t t_pinned_generation = 0;

void WakeWaiters() {
  {
    std::lock_guard lock(g_wait_mu);
    ++g_generation;
  }
  g_wait_cv.notify_all();
}

}  // namespace

void Start() {
  std::lock_guard lock(g_run_mutex);
  if (g_running.load()) return;
  (void)EmitFlowEvent("", "start");
  {
    std::lock_guard wl(g_wait_mu);
    g_running.store(true);
  }
  g_start_cv.notify_all();
  LogInfo("Started running flow", "started");
}

void Stop() {
  std::lock_guard lock(g_run_mutex);
  if (!g_running.load()) return;
  // First the flow ends, so that its pushes still waiting for their turn leave before "stop2" is pushed.
  g_flow.fetch_add(1);
  DiscardStoppedPushes();
  FlowScope engine = FlowScope::None();  // a flow-stop node stops its own flow: these are the engine's
  (void)EmitFlowEvent("", "stop2");
  (void)CurrentRun().CloseAll();
  g_running.store(false);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard hl(g_hooks_mu);
    hooks = g_hooks;
  }
  for (auto& h : hooks) h();
  WakeWaiters();
  LogInfo("Stopped running flow", "stopped");
}

bool IsRunning() { return g_running.load(); }

std::uint64_t CurrentFlow() { return g_flow.load(); }

FlowScope::FlowScope(std::uint64_t flow) : FlowScope(flow, true) {}

FlowScope::FlowScope(std::uint64_t flow, bool has) : had_(t_in_flow), outer_(t_flow) {
  t_in_flow = has;
  t_flow = flow;
}

FlowScope::~FlowScope() {
  t_in_flow = had_;
  t_flow = outer_;
}

FlowScope FlowScope::None() { return FlowScope(0, false); }

bool ForStoppedFlow() { return t_in_flow && t_flow != g_flow.load(std::memory_order_acquire); }

bool WaitUntilRunning(std::stop_token stop) {
  std::unique_lock lock(g_wait_mu);
  return g_start_cv.wait(lock, stop, [] { return g_running.load(); });
}

void AddStopHook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mu);
  g_hooks.push_back(std::move(hook));
}

bool SleepFor(std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) return true;
  auto deadline = std::chrono::steady_clock::now() + d;
  std::unique_lock lock(g_wait_mu);
  std::uint64_t gen = t_pinned ? t_pinned_generation : g_generation.load();
  return !g_wait_cv.wait_until(lock, deadline, [&] { return g_generation != gen; });
}

void InterruptWaits() { WakeWaiters(); }

std::function<bool()> StopCheck() {
  std::uint64_t gen = t_pinned ? t_pinned_generation : g_generation.load();
  return [gen] { return g_generation.load(std::memory_order_relaxed) != gen; };
}

WaitScope::WaitScope() : outer_(!t_pinned) {
  if (!outer_) return;
  // Runs for every message on every thread: a lock here would be one that all of them share. A stop
  // that is counting up meanwhile is seen either way, by this load or by the wait's own check.
  t_pinned = true;
  t_pinned_generation = g_generation.load();
}

WaitScope::~WaitScope() {
  if (outer_) t_pinned = false;
}

std::chrono::milliseconds DelayMillis(float seconds) {
  float ms = seconds * 1000.0f;
  if (!(ms > 0)) return std::chrono::milliseconds::zero();
  if (ms >= 1e12f) return std::chrono::milliseconds(1'000'000'000'000);  // ~31 years: beyond any real wait
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

bool Delay(float seconds) { return SleepFor(DelayMillis(seconds)); }

bool SleepForPrecise(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(d);
  if (!SleepFor(ms)) return false;
  if (d > ms) std::this_thread::sleep_for(d - ms);
  return true;
}

}  // namespace kv::runtime
