// The net package's registration list.
#include "nodes/net/init.h"

#include "nodes/net/http_in.h"
#include "nodes/net/request.h"
#include "nodes/net/template.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::net {

// Ties each node type name to a factory for the class that implements it, which is how the runtime
// gets from a name to a node; the strings are separate from the C++ class names.
void Init() {
  runtime::RegisterNode("http-request", runtime::MakeFactory<HttpRequestNode>());
  runtime::RegisterNode("http-in", runtime::MakeFactory<HttpInNode>());
  runtime::RegisterNode("http-out", runtime::MakeFactory<HttpOutNode>());
  runtime::RegisterNode("Core.Net.HttpTemplate", runtime::MakeFactory<HttpTemplateNode>());
}

}  // namespace kv::nodes::net
