// The "Core.Programming.XmlToJson" node type: turns an XML text into a JSON value (attributes under "$",
// text beside children or attributes under "-", repeated elements as arrays, every leaf a text) and
// stores it in the message or a variable, optionally only the parts an XPath query selects.
#pragma once

#include <optional>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

struct XmlToJsonConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InXml;     // the XML text
  std::optional<runtime::Var> OutJson;   // where the JSON value goes
  std::optional<runtime::Var> OptQuery;  // an XPath expression; absent or the empty text: no query
};
KV_JSON_RECORD(XmlToJsonConfig, KV_EMBED(Common), KV_FIELD(InXml), KV_FIELD(OutJson), KV_FIELD(OptQuery))

// Without a query, malformed XML does not fail: the value holds what was read before the fault, and an
// empty result is {}; only nesting deeper than the converter reads and text before the root element are
// XML that does not parse ("XML parse error: <reason> at line L, column C"). With a query, the value is what
// the selected nodes convert to ({} when nothing matched); XML that does not parse is then an internal fault
// (dropped with ContinueOnError), and a query that does not compile is an internal fault even with
// ContinueOnError. A selection that does not convert back fails with
// "Core.Programming.XmlToJson.ErrOutputMarshal".
class XmlToJsonNode : public runtime::Worker<XmlToJsonNode, XmlToJsonConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.Programming.XmlToJson"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // XML that does not parse: an internal fault of the node, which ContinueOnError drops.
  runtime::Outcome<runtime::Reply> Unparsed(std::string text) const;
};

}  // namespace kv::nodes::programming
