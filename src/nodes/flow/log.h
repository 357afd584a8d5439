// "flow-log": writes a value as a log line for the flow's user, to the cloud (as a log record with the
// node's level) and to the file log.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::flow {

struct LogConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;  // the value to log, of any kind
  std::string OptLevel;                // "info", "debug", "trace", "warn", "error" or another word
};
KV_JSON_RECORD(LogConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(OptLevel))

// The value's default text form goes to the cloud with OptLevel as its level, and to the file log at INFO
// for "info", "debug" and "trace", WARNING for "warn" and ERROR for "error"; another level writes no file
// line. An empty level or "_" fails with "Core.Flow.Log.ErrLevel". No output: the input passes on.
class LogNode : public runtime::Worker<LogNode, LogConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Flow.Log", "Core.Flow.Log.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::flow
