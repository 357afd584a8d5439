// The get-processes node's behaviour.
#include "nodes/application/get_processes.h"

#include <re2/re2.h>

#include "platform/process.h"
#include "runtime/value.h"

namespace kv::nodes::application {

// Settles everything that can fail, the pattern input and both output names, before asking the
// platform for processes. It then walks the list once and moves the two results into the message.
runtime::Outcome<runtime::Reply> GetProcsNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  auto filter = runtime::GetStringValue(raw, config_.InNameFilter);
  if (!filter) return std::unexpected(std::move(filter).error());
  if (!config_.OutExecs || config_.OutExecs->Name.empty()) {
    return runtime::Failed("Core.Application.GetProcess.ErrOutExecs",
                           "Output executable field name can not be empty");
  }
  if (!config_.OutPids || config_.OutPids->Name.empty()) {
    return runtime::Failed("Core.Application.GetProcess.ErrOutPids",
                           "Output process ids field name can not be empty");
  }
  // Both stay null until the first push_back turns them into arrays. Each round pushes to both or
  // to neither, so entry i of one belongs to entry i of the other.
  nlohmann::json pids = nullptr, execs = nullptr;
  RE2 pattern(*filter, RE2::Quiet);
  if (pattern.ok()) {
    for (std::int32_t pid : platform::ListProcesses().value_or(std::vector<std::int32_t>{})) {
      // A path that can't be read becomes "", which ".*" accepts but "bin" does not.
      std::string path = platform::ExecutablePath(pid).value_or("");
      if (!RE2::PartialMatch(path, pattern)) continue;
      pids.push_back(pid);
      execs.push_back(std::move(path));
    }
  }
  msg[config_.OutPids->Name] = std::move(pids);
  msg[config_.OutExecs->Name] = std::move(execs);
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::application
