// The function node's factory: decode the configuration, build the node, register it.
#include <utility>

#include "nodes/programming/function.h"

namespace kv::nodes::programming {

runtime::Outcome<> FunctionNodeFactory::OnCreate(const runtime::Context&, std::string_view config) {
  auto rec = runtime::DecodeConfig<FunctionConfig>(config, std::string(kFunctionCreateCode));
  if (!rec) return std::unexpected(std::move(rec).error());
  std::string scope = rec->Scope, guid = rec->Common.Guid, name = rec->Common.Name;
  auto node = FunctionNode::Create(std::move(*rec));
  if (!node) return std::unexpected(std::move(node).error());
  runtime::CreateNode(scope, guid, name, std::move(*node));
  return {};
}

}  // namespace kv::nodes::programming
