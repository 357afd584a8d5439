// The "Core.Net.HttpTemplate" node type: renders a Mustache template from its configuration against the
// message and writes the text into the message.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::net {

struct HttpTemplateConfig {
  runtime::CommonProperties Common;
  std::string Function;  // the template, configuration key "func"
  std::optional<runtime::Var> OutRendered;
};
KV_JSON_RECORD(HttpTemplateConfig, KV_EMBED(Common), KV_NAMED(Function, "func"), KV_FIELD(OutRendered))

// The message's members are the names; a dotted name walks into objects; a missing name renders empty.
// Numbers print in their shortest form, with an exponent from 1e+06 up and below 1e-04. A partial reads the
// first existing file among <name>, <name>.mustache, <name>.stache in the folder $CWD names (the working
// folder when unset), then in the folder " " under the working folder; none renders empty. A template that
// does not parse fails with the renderer's text.
std::optional<std::string> RenderTemplate(const std::string& tmpl, const nlohmann::json& context,
                                          std::string* error);

class HttpTemplateNode : public runtime::Worker<HttpTemplateNode, HttpTemplateConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Net.HttpTemplate", "Core.Net.HttpTemplate.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::net
