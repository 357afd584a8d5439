// The programming package's registration list; a new type of the package is one line here, in its place.
#include "nodes/programming/init.h"

#include <memory>

#include "nodes/programming/debug.h"
#include "nodes/programming/function.h"
#include "nodes/programming/loop.h"
#include "nodes/programming/sleep.h"
#include "nodes/programming/switch.h"
#include "nodes/programming/xml_to_json.h"
#include "runtime/node.h"

namespace kv::nodes::programming {

void Init() {
  runtime::RegisterNode("debug", std::make_shared<DebugNodeFactory>());
  runtime::RegisterNode("sleep", std::make_shared<SleepNodeFactory>());
  runtime::RegisterNode("function", std::make_shared<FunctionNodeFactory>());
  runtime::RegisterNode("switch", std::make_shared<SwitchNodeFactory>());
  runtime::RegisterNode("loop", std::make_shared<ForEachNodeFactory>());
  runtime::RegisterNode("Core.Programming.XmlToJson", std::make_shared<XmlToJsonNodeFactory>());
}

}  // namespace kv::nodes::programming
