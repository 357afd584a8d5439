// Creating inject nodes: check the record once, start the repeater once the node is subscribed.
#include <memory>

#include "nodes/trigger/inject.h"

namespace kv::nodes::trigger {

runtime::Outcome<> InjectNode::Validate(const InjectConfig& config) {
  if (!config.OptOnce && config.OptRepeat <= 0)
    return runtime::Failed("Core.Triggers.Inject.ErrRepeat", "invalid repeat period");
  return {};
}

runtime::Outcome<> InjectNode::Started(const std::shared_ptr<InjectNode>& node,
                                       const std::shared_ptr<runtime::NodeHandler>&,
                                       const runtime::Context&) {
  node->StartRepeater();
  return {};
}

}  // namespace kv::nodes::trigger
