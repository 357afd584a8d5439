// Ends a mail connection's waits when the flow stops: a guard made while a flow runs is told once by the
// flow stop (from the stopping thread), so a node blocked on a slow or silent server returns promptly.
#pragma once

#include <atomic>
#include <functional>

namespace kv::nodes::mail {

class StopGuard {
 public:
  // on_stop runs on the stopping thread and must be quick and thread-safe (post a close, set a flag). A
  // guard made while no flow runs is never told. A stop that came between the flow's check and the
  // guard's making counts as told at once.
  explicit StopGuard(std::function<void()> on_stop = {});
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  bool stopped() const { return stopped_.load(); }

 private:
  friend struct StopRegistry;
  std::function<void()> on_stop_;
  std::atomic<bool> stopped_{false};
  bool registered_ = false;
};

}  // namespace kv::nodes::mail
