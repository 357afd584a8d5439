// The "application-start-process" node type: starts a program and reports its process id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::application {

struct StartProcessConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InFilePath;   // the program: a path, or a bare name looked up in PATH
  std::optional<runtime::Var> InArguments;  // the arguments as one text, split at every single space
  std::vector<std::string>
      InCustomArgs;  // the arguments already split; when not empty, InArguments is unused
  std::optional<runtime::Var> OutPid;
};
KV_JSON_RECORD(StartProcessConfig, KV_EMBED(Common), KV_FIELD(InFilePath), KV_FIELD(InArguments),
               KV_FIELD(InCustomArgs), KV_FIELD(OutPid))

// Never through a shell; returns as soon as the program runs, which then lives on by itself (past the
// flow and the robot). Output: the message with the new process id at OutPid.
class StartProcessNode : public runtime::Worker<StartProcessNode, StartProcessConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return {.create = "Core.Application.StartProcess.ErrOnCreate",
            .pipeline = {.parse_code = "Core.Applications.StartProcess.OnErrMessage",
                         .encode_code = "Core.Application.StartProcess.OutputMarshal"}};
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The argument text split at every single space: "" gives no arguments, "a  b" gives "a", "", "b".
std::vector<std::string> SplitArguments(const std::string& text);

}  // namespace kv::nodes::application
