// The wait for a path: a look every 150 ms on the handler's own thread, the time-out tested first.
#include <chrono>

#include "nodes/filesystem/nodes.h"
#include "platform/files.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::filesystem {

// Holds a message until the path's presence matches the configured condition. The options are read
// and checked before the clock starts, path first, so a bad option fails without a wait. Each
// round then sleeps to the next tick, tests the limit and looks, and ends by a flow stop, a
// time-out or a match.
runtime::Outcome<runtime::Reply> WaitFileNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json&) {
  KV_TRY_READ(path, runtime::GetStringValue(raw, config_.InPath));
  if (path->empty()) return runtime::Failed("Core.FileSystem.WaitFile.ErrPath", "Path can not be empty");
  KV_TRY_READ(timeout, runtime::GetIntValue(raw, config_.OptTimeout));
  if (*timeout == 0)
    return runtime::Failed("Core.FileSystem.WaitFile.ErrNoTimeout", "Timeout can not be empty");

  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(150);
  const auto start = Clock::now();
  // Any negative time-out becomes -1 s, which the elapsed time already exceeds at the first test.
  const auto limit = std::chrono::seconds(std::clamp<std::int64_t>(*timeout, -1, std::int64_t{1} << 40));
  auto next = start + kTick;
  for (;;) {
    if (!runtime::SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()))) {
      return runtime::Reply::PassOn();  // the flow stopped
    }
    // Advancing from the planned tick, not from now, keeps a slow look from shifting later ones.
    next += kTick;
    // With a time-out of 1, looks happen at about 150 to 900 ms; the tick at 1050 ms fails here.
    if (Clock::now() - start > limit) {
      return runtime::Failed("Core.FileSystem.WaitFile.ErrTimeout", "Wait element timed out");
    }
    bool present = platform::PathPresent(*path);
    // Any other condition text matches neither line, so the loop runs on to the time-out or a
    // stop.
    if (config_.OptCondition == "to-exist" && present) break;
    if (config_.OptCondition == "until-deleted" && !present) break;
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::filesystem
