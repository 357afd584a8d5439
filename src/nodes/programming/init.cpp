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
#include "runtime/worker.h"

namespace kv::nodes::programming {

void Init() {
  runtime::RegisterNode("debug", runtime::MakeFactory<DebugNode>());
  runtime::RegisterNode("sleep", runtime::MakeFactory<SleepNode>());
  runtime::RegisterNode("function", runtime::MakeFactory<FunctionNode>());
  runtime::RegisterNode("switch", runtime::MakeFactory<SwitchNode>());
  runtime::RegisterNode("loop", runtime::MakeFactory<ForEachNode>());
  runtime::RegisterNode("Core.Programming.XmlToJson", runtime::MakeFactory<XmlToJsonNode>());
}

}  // namespace kv::nodes::programming
