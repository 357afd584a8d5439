// Creating inject nodes: decode, check once, register, start the repeater.
#include <memory>

#include "nodes/trigger/inject.h"

namespace kv::nodes::trigger {

runtime::Outcome<> InjectNodeFactory::OnCreate(const runtime::Context&, std::string_view config) {
  auto rec = runtime::DecodeConfig<InjectConfig>(config, "Core.Triggers.Inject.ErrOnCreate");
  if (!rec) return std::unexpected(std::move(rec).error());
  if (!rec->OptOnce && rec->OptRepeat <= 0)
    return runtime::Failed("Core.Triggers.Inject.ErrRepeat", "invalid repeat period");
  runtime::CommonProperties common = rec->Common;
  auto node = std::make_shared<InjectNode>(std::move(*rec));
  runtime::CreateNode(common.Scope, common.Guid, common.Name, node);
  node->StartRepeater();
  return {};
}

}  // namespace kv::nodes::trigger
