// The robot's reconnecting command loop.
#include "websocket/loop.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "logging/logging.h"
#include "websocket/client.h"
#include "websocket/state.h"

namespace kv::websocket {
namespace {

struct LoopSettings {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::function<std::string()> proxy_url;
  std::chrono::milliseconds wait_time{1000};
  std::function<void(std::chrono::milliseconds)> wait_hook;
};

// Allocated on first use and never deleted, so a thread still in the loop while the process exits
// finds the mutex and condition variable alive.
LoopSettings& Settings() {
  static LoopSettings* s = new LoopSettings;
  return *s;
}

bool Stopping() {
  auto& s = Settings();
  std::lock_guard lock(s.mu);
  return s.stopping;
}

std::string ProxyURL() {
  auto& s = Settings();
  std::function<std::string()> f;
  {
    std::lock_guard lock(s.mu);
    // Copied so that the source runs without the lock; it may take its time or call the setters
    // here without a deadlock. With no source set the endpoint is empty.
    f = s.proxy_url;
  }
  return f ? f() : std::string();
}

// Waits `units` wait units, or less when Stop is called.
void Wait(int units) {
  auto& s = Settings();
  std::unique_lock lock(s.mu);
  // With the default unit of 1000 ms, 30 units make 30 seconds.
  auto d = s.wait_time * units;
  if (auto hook = s.wait_hook) {
    // The hook runs unlocked, on a copy, and Stop does not cut it short.
    lock.unlock();
    hook(d);
    return;
  }
  // The predicate also ends the wait at once when Stop came before it began.
  s.cv.wait_for(lock, d, [&] { return s.stopping; });
}

}  // namespace

void RunLoop(std::string_view workspace, std::string_view robot, std::string_view token, SignalQueue& sc,
             robot::RobotService& svc) {
  // A mark left by an earlier run would end the loop before its first dial.
  state::disconnected = false;
  const std::string ws(workspace);
  while (!state::disconnected && !Stopping()) {
    std::string addr = ProxyURL() + "/robot";
    logging::Info("connecting", "Connecting to " + ws);
    auto client = ConnectToProxy(addr, robot, token, svc);
    // Stop may have come during the dial, so the flag is read again before serving. A client that
    // got through all the same is closed here instead of being run.
    if (Stopping()) {
      if (client) (*client)->Close();
      return;
    }
    if (!client) {
      logging::Error("failed", "Failed connecting, retrying in 30 seconds...");
      Wait(30);
      continue;
    }
    logging::Info("connected", "Connected to " + ws);
    (*client)->Run();
    logging::Info("disconnected", "Connection Closed");
    // Passed after a "disconnect" command too, as the mark is read only at the head of the loop.
    Wait(1);
  }
  // Stop wins when both ends come together: no signal is put.
  if (Stopping()) return;
  sc.Put(InterruptSignal());
}

void Stop() {
  auto& s = Settings();
  {
    std::lock_guard lock(s.mu);
    // Set before the dial and the client are ended, so that the loop, once released from either,
    // finds the flag and does not dial again.
    s.stopping = true;
    s.cv.notify_all();
  }
  if (auto dialing = state::Dialing()) dialing->Shutdown();
  if (auto c = state::Current()) c->Close();
}

void SetProxyURLSource(std::function<std::string()> source) {
  auto& s = Settings();
  std::lock_guard lock(s.mu);
  s.proxy_url = std::move(source);
}

void SetWaitTime(std::chrono::milliseconds unit) {
  auto& s = Settings();
  std::lock_guard lock(s.mu);
  s.wait_time = unit;
}

void SetWaitHook(std::function<void(std::chrono::milliseconds)> hook) {
  auto& s = Settings();
  std::lock_guard lock(s.mu);
  s.wait_hook = std::move(hook);
}

void ResetForTesting() {
  auto& s = Settings();
  {
    std::lock_guard lock(s.mu);
    s.stopping = false;
  }
  state::disconnected = false;
  state::SetCurrent(nullptr);
  state::SetDialing(nullptr);
}

}  // namespace kv::websocket
