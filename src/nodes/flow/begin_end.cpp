// The begin and end nodes of a subflow.
#include "nodes/flow/begin_end.h"

#include <memory>

#include "nodes/flow/pass.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/log.h"

namespace kv::nodes::flow {

runtime::Outcome<runtime::Output> BeginNode::OnMessage(const runtime::Context&, std::string_view msg) {
  return PassThrough(config_.Common, "Core.Flow.Begin.ErrOnMessage", msg,
                     [&](std::string_view, const nlohmann::json&) -> runtime::Outcome<> {
                       if (!config_.Scope.empty()) (void)runtime::EmitFlowEvent(config_.Scope, "receive");
                       return {};
                     });
}

runtime::Outcome<runtime::Output> EndNode::OnMessage(const runtime::Context&, std::string_view msg) {
  return PassThrough(config_.Common, "Core.Flow.End.ErrOnMessage", msg,
                     [&](std::string_view raw, const nlohmann::json&) -> runtime::Outcome<> {
                       const std::string& name = config_.Common.Name;
                       // These two are failures of the engine's own steps, not of the flow's data; they are
                       // reported as internal errors.
                       auto packed = runtime::Compress(raw);
                       if (!packed) {
                         runtime::LogError(name + " compress payload error: " + packed.error().text);
                         return runtime::Failed("Core.ErrInternal", packed.error().text);
                       }
                       if (auto r = runtime::EmitOutput(config_.Scope, std::move(*packed), 0); !r) {
                         runtime::LogError(name + " send message failed: " + r.error().text);
                         return runtime::Failed("Core.ErrInternal", r.error().text);
                       }
                       return {};
                     });
}

runtime::Outcome<> BeginNodeFactory::OnCreate(const runtime::Context&, std::string_view config) {
  auto rec = runtime::DecodeConfig<BeginConfig>(config, "Core.Flow.Begin.ErrOnCreate");
  if (!rec) return std::unexpected(std::move(rec).error());
  std::string scope = rec->Scope, guid = rec->Common.Guid, name = rec->Common.Name;
  runtime::CreateNode(scope, guid, name, std::make_shared<BeginNode>(std::move(*rec)));
  return {};
}

runtime::Outcome<> EndNodeFactory::OnCreate(const runtime::Context&, std::string_view config) {
  auto rec = runtime::DecodeConfig<EndConfig>(config, "Core.Flow.End.ErrOnCreate");
  if (!rec) return std::unexpected(std::move(rec).error());
  std::string scope = rec->Scope, guid = rec->Common.Guid, name = rec->Common.Name;
  runtime::CreateNode(scope, guid, name, std::make_shared<EndNode>(std::move(*rec)));
  return {};
}

}  // namespace kv::nodes::flow
