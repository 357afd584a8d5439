// The "application-get-processes" node type: lists the processes whose executable path matches a pattern.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::application {

struct GetProcsConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InNameFilter;  // an RE2 expression searched anywhere in the path
  std::optional<runtime::Var> OutPids;       // only its Name is used
  std::optional<runtime::Var> OutExecs;      // only its Name is used
};
KV_JSON_RECORD(GetProcsConfig, KV_EMBED(Common), KV_FIELD(InNameFilter), KV_FIELD(OutPids),
               KV_FIELD(OutExecs))

// Output: the message with two top-level members, whatever the references' scopes: at OutPids the ids,
// then at OutExecs the paths (in ascending id order, one entry per process taken), both null when none was
// taken. An empty pattern takes every process (an unreadable path is then ""); an invalid one takes none.
// When both names are equal the paths win.
class GetProcsNode : public runtime::Worker<GetProcsNode, GetProcsConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return {.create = "Core.Applications.GetProcs.ErrOnCreate",
            .pipeline = {.parse_code = "Core.Application.GetProcess.ErrOnMessage",
                         .encode_code = "Core.Application.GetProcess.ErrOutputMarshal"}};
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::application
