// The net package's registration list.
#include "nodes/net/init.h"

#include <memory>

#include "nodes/net/http_in.h"
#include "nodes/net/request.h"
#include "nodes/net/template.h"
#include "runtime/node.h"

namespace kv::nodes::net {

void Init() {
  runtime::RegisterNode("http-request", std::make_shared<HttpRequestNodeFactory>());
  runtime::RegisterNode("http-in", std::make_shared<HttpInNodeFactory>());
  runtime::RegisterNode("http-out", std::make_shared<HttpOutNodeFactory>());
  runtime::RegisterNode("Core.Net.HttpTemplate", std::make_shared<HttpTemplateNodeFactory>());
}

}  // namespace kv::nodes::net
