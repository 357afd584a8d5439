// The kill-process node's behaviour.
#include "nodes/application/kill_process.h"

#include <re2/re2.h>

#include "platform/process.h"
#include "runtime/value.h"

namespace kv::nodes::application {
namespace {

// Ends one process by one of two routes: a non-zero id is checked and killed directly, otherwise
// the process list is walked until a path fits the name. Both inputs are resolved first, so a
// failing name input stops the node even when an id is given. The running check and both kills
// report under this one code.
constexpr const char* kPidCode = "Core.Application.KillProcess.ErrPid";

}  // namespace

runtime::Outcome<runtime::Reply> KillProcessNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json&) {
  auto name = runtime::GetStringValue(raw, config_.InProcessName);
  if (!name) return std::unexpected(std::move(name).error());
  auto id = runtime::GetIntValue(raw, config_.InPid);
  if (!id) return std::unexpected(std::move(id).error());
  if (*id == 0 && name->empty()) {
    return runtime::Failed("Core.Application.KillProcess.ErrNamePid",
                           "Process name and pid could not be both empty");
  }
  if (*id != 0) {
    // Ids beyond 32 bits name no process; saturate so they fail the check instead of wrapping onto one.
    std::int32_t pid = *id > INT32_MAX || *id < INT32_MIN ? -1 : static_cast<std::int32_t>(*id);
    // An id of 4294967298 arrives here as -1, where a plain cast would give 2.
    if (auto running = platform::CheckRunning(pid); !running)
      return runtime::Failed(kPidCode, running.error().text);
    if (auto killed = platform::KillProcess(pid); !killed)
      return runtime::Failed(kPidCode, killed.error().text);
    return runtime::Reply::PassOn();
  }
  // A name that is no valid expression, such as "a(b", only loses the second test below.
  RE2 pattern(*name, RE2::Quiet);
  const std::int32_t self = platform::SelfPid();
  auto pids = platform::ListProcesses().value_or(std::vector<std::int32_t>{});
  for (std::int32_t pid : pids) {
    if (pid == self) continue;
    auto path = platform::ExecutablePath(pid);
    // Without this, an expression such as ".*" would pick a process whose path is unknown.
    if (!path || path->empty()) continue;
    // The plain search lets "app(1)" find itself; read as an expression it finds "app1".
    bool match =
        path->find(*name) != std::string::npos || (pattern.ok() && RE2::PartialMatch(*path, pattern));
    if (!match) continue;
    if (auto killed = platform::KillProcess(pid); !killed)
      return runtime::Failed(kPidCode, killed.error().text);
    break;
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::application
