// The "application-kill-process" node type: ends one process, given by its id or by a part of its
// executable's path.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::application {

struct KillProcessConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InProcessName;  // a text to look for in executable paths
  std::optional<runtime::Var> InPid;          // a process id; 0 to choose by name
};
KV_JSON_RECORD(KillProcessConfig, KV_EMBED(Common), KV_FIELD(InProcessName), KV_FIELD(InPid))

// An id other than 0 is used alone and must name a running process. With id 0, the first process (in
// ascending id order) whose executable path contains the name, or matches it read as an RE2 expression
// anywhere, is killed; processes whose path cannot be read, and the robot itself, are never chosen by
// name; no match kills nothing and succeeds. Always SIGKILL, at most one process. Output: none.
class KillProcessNode : public runtime::Worker<KillProcessNode, KillProcessConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.Application.KillProcess"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::application
