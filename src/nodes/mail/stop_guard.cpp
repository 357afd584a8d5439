// The process-wide list of live guards, told by one stop hook.
#include "nodes/mail/stop_guard.h"

#include <mutex>
#include <set>

#include "runtime/runstate.h"

namespace kv::nodes::mail {

struct StopRegistry {
  std::mutex mu;
  std::set<StopGuard*> guards;

  static StopRegistry& Get() {
    static StopRegistry* r = [] {
      auto* reg = new StopRegistry;
      runtime::AddStopHook([reg] {
        std::lock_guard lock(reg->mu);
        for (auto* g : reg->guards) Tell(*g);
      });
      return reg;
    }();
    return *r;
  }
  static void Tell(StopGuard& g) {
    if (g.stopped_.exchange(true)) return;
    if (g.on_stop_) g.on_stop_();
  }
};

StopGuard::StopGuard(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
  if (!runtime::IsRunning()) return;
  auto& reg = StopRegistry::Get();
  std::lock_guard lock(reg.mu);
  reg.guards.insert(this);
  registered_ = true;
  // The flag is cleared before the hooks run: a stop that has already passed is seen here.
  if (!runtime::IsRunning()) StopRegistry::Tell(*this);
}

StopGuard::~StopGuard() {
  if (!registered_) return;
  auto& reg = StopRegistry::Get();
  std::lock_guard lock(reg.mu);
  reg.guards.erase(this);
}

}  // namespace kv::nodes::mail
