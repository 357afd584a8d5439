// The begin and end nodes of a subflow.
#include "nodes/flow/begin_end.h"

#include <memory>

#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/log.h"

namespace kv::nodes::flow {

namespace {

// The node's record with its own scope as the scope of the node.
template <class Config>
Config InOwnScope(Config config) {
  config.Common.Scope = config.Scope;
  return config;
}

}  // namespace

runtime::Outcome<std::shared_ptr<BeginNode>> BeginNode::Create(BeginConfig config) {
  return std::make_shared<BeginNode>(InOwnScope(std::move(config)));
}

runtime::Outcome<std::shared_ptr<EndNode>> EndNode::Create(EndConfig config) {
  return std::make_shared<EndNode>(InOwnScope(std::move(config)));
}

std::optional<nlohmann::json> BeginNode::Decode(std::string_view raw) {
  WaitBefore();
  return runtime::DecodeMessage(raw);
}

std::optional<nlohmann::json> EndNode::Decode(std::string_view raw) {
  WaitBefore();
  return runtime::DecodeMessage(raw);
}

runtime::Outcome<runtime::Reply> BeginNode::Work(const runtime::Context&, std::string_view, nlohmann::json&) {
  if (!config_.Scope.empty()) (void)runtime::EmitFlowEvent(config_.Scope, "receive");
  return runtime::Reply::Encode();
}

runtime::Outcome<runtime::Reply> EndNode::Work(const runtime::Context&, std::string_view raw,
                                               nlohmann::json&) {
  const std::string& name = config_.Common.Name;
  // These two are failures of the engine's own steps, not of the flow's data; they are reported as
  // internal errors.
  auto packed = runtime::Compress(raw);
  if (!packed) {
    runtime::LogError(name + " compress payload error: " + packed.error().text);
    return runtime::Failed("Core.ErrInternal", packed.error().text);
  }
  if (auto r = runtime::EmitOutput(config_.Scope, std::move(*packed), 0); !r) {
    runtime::LogError(name + " send message failed: " + r.error().text);
    return runtime::Failed("Core.ErrInternal", r.error().text);
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::flow
