// The factory of the acting region nodes: decodes the record, builds the node (which orders its targets)
// and, for the types that need one, refuses a configuration without a target.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/node.h"

namespace kv::nodes::image {

// N is built as N(Config) and has regions(); Config has its CommonProperties in `Common`.
template <class N, class Config>
class RegionNodeFactory : public runtime::NodeFactory {
 public:
  // create_code: a record that does not decode ("Config parse error"). no_target_code: a configuration
  // whose regions hold no target ("No target selected"); empty when the type accepts one.
  RegionNodeFactory(std::string create_code, std::string no_target_code)
      : create_code_(std::move(create_code)), no_target_code_(std::move(no_target_code)) {}

  runtime::Outcome<> OnCreate(const runtime::Context&, std::string_view config) override {
    auto rec = runtime::DecodeConfig<Config>(config, create_code_);
    if (!rec) return std::unexpected(std::move(rec).error());
    runtime::CommonProperties common = rec->Common;
    auto node = std::make_shared<N>(std::move(*rec));
    if (!no_target_code_.empty() && node->regions().empty()) {
      return runtime::Failed(no_target_code_, "No target selected");
    }
    runtime::CreateNode(common.Scope, common.Guid, common.Name, std::move(node));
    return {};
  }

 private:
  std::string create_code_;
  std::string no_target_code_;
};

}  // namespace kv::nodes::image
