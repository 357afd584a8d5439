// "Core.Flow.Begin" and "Core.Flow.End": where a message enters a subflow and where it leaves it. Both carry
// their own "scope" (the id of the subflow node whose subflow holds them), which is also the scope their
// handler passes uncaught errors up to. Both carry the message on unchanged: wait DelayBefore, decode (a
// message that does not decode fails at once), their own step, encode the message again (a failure is
// "Core.ErrInternal"), wait DelayAfter; with ContinueOnError a failure after the decode is dropped.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::flow {

struct BeginConfig {
  runtime::CommonProperties Common;
  std::string Scope;  // shadows the common one, which stays empty
};
KV_JSON_RECORD(BeginConfig, KV_EMBED(Common), KV_FIELD(Scope))

struct EndConfig {
  runtime::CommonProperties Common;
  std::string Scope;
};
KV_JSON_RECORD(EndConfig, KV_EMBED(Common), KV_FIELD(Scope))

// "<prefix>.ErrOnCreate", "<prefix>.ErrOnMessage" for a message that does not decode, "Core.ErrInternal"
// for one that cannot be encoded again; DelayBefore is waited before the decode.
inline runtime::NodeCodes PassCodes(std::string_view prefix) {
  auto codes = runtime::NodeCodes::Of(prefix);
  codes.pipeline.encode_code = "Core.ErrInternal";
  codes.pipeline.wait_before = false;
  return codes;
}

// Sends "receive" for its subflow node (none when the scope is empty), then passes the message on.
class BeginNode : public runtime::Worker<BeginNode, BeginConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return PassCodes("Core.Flow.Begin"); }
  // Made in the scope the record names.
  static runtime::Outcome<std::shared_ptr<BeginNode>> Create(BeginConfig config);

 protected:
  std::optional<nlohmann::json> Decode(std::string_view raw) override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// Emits the input as output port 0 of its subflow node (whatever targets that port still has, and the
// subflow node's "send" event), then passes the message on along its own port 0, to which the subflow
// node added the targets of the port the end node feeds.
class EndNode : public runtime::Worker<EndNode, EndConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return PassCodes("Core.Flow.End"); }
  // Made in the scope the record names.
  static runtime::Outcome<std::shared_ptr<EndNode>> Create(EndConfig config);

 protected:
  std::optional<nlohmann::json> Decode(std::string_view raw) override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::flow
