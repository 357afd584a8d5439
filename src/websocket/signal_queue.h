// The connect command's signal queue: room for one pending signal number, filled by the signal watcher or
// by the command loop when the cloud disconnects the robot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kv::websocket {

class SignalQueue {
 public:
  // Stores signo unless a signal is already pending, in which case signo is dropped. Never waits.
  // Returns whether it was stored.
  bool Put(int signo);
  // Waits for the pending signal and takes it.
  int Wait();
  // As Wait, giving up after timeout.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> pending_;
};

// The interrupt signal's number, put into the queue when the command loop ends.
int InterruptSignal();

}  // namespace kv::websocket
