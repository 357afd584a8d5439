// The conversation trigger's node and factory.
#include "nodes/assistant/chat_in.h"

#include <memory>

#include "nodes/assistant/conversations.h"
#include "runtime/runstate.h"

namespace kv::nodes::assistant {

runtime::Outcome<runtime::Output> ChatInNode::OnMessage(const runtime::Context&, std::string_view) {
  runtime::Delay(config_.Common.DelayBefore);
  runtime::Delay(config_.Common.DelayAfter);
  return runtime::Output::None();
}

runtime::Outcome<> ChatInNode::OnClose(const runtime::Context&) {
  CloseResponseChannels();
  return {};
}

runtime::Outcome<> ChatInNodeFactory::OnCreate(const runtime::Context&, std::string_view config) {
  auto rec = runtime::DecodeConfig<ChatInNodeConfig>(config, "Core.Assistant.ChatIn.ErrOnCreate");
  if (!rec) return std::unexpected(std::move(rec).error());
  runtime::CommonProperties common = rec->Common;
  runtime::CreateNode(common.Scope, common.Guid, common.Name, std::make_shared<ChatInNode>(std::move(*rec)));
  return {};
}

}  // namespace kv::nodes::assistant
