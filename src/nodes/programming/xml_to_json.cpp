// The XML to JSON node's behaviour.
#include "nodes/programming/xml_to_json.h"

#include <string>
#include <utility>

#include "lib/xml2json/convert.h"
#include "nodes/programming/xml_to_json_query.h"
#include "runtime/value.h"

namespace kv::nodes::programming {
namespace {

using nlohmann::json;

// Takes one message through reading the XML text, narrowing it to the query's selection,
// converting it to JSON text and storing the parsed value. Each step returns early on failure, so
// msg is changed only by the last one. A selection replaces the XML text in place, so the
// converter handles both cases alike and only the wrapper has to be removed afterwards.
constexpr char kMarshal[] = "Core.Programming.XmlToJson.ErrOutputMarshal";

// The result is a view into s and lives no longer than it. Once a first non-blank is found a last
// one exists too, so the length cannot underflow: " x " gives b = 1 and length 1.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

runtime::Outcome<runtime::Reply> XmlToJsonNode::Work(const runtime::Context&, std::string_view raw,
                                                     json& msg) {
  auto xml = runtime::GetStringValue(raw, config_.InXml);
  if (!xml) return std::unexpected(std::move(xml).error());
  std::string query;
  if (config_.OptQuery) {
    auto q = runtime::GetStringValue(raw, config_.OptQuery);
    if (!q) return std::unexpected(std::move(q).error());
    query = std::move(*q);
  }

  bool matched = false;
  if (!query.empty()) {
    auto selected = SelectXml(*xml, query);
    // This check must come before the next one, since Unparsed would let ContinueOnError drop a
    // bad query.
    if (!selected && selected.error().bad_query) return runtime::Faulted(selected.error().text);
    if (!selected) return Unparsed(selected.error().text);
    matched = selected->matched;
    *xml = std::move(selected->xml);
  }

  auto converted = lib::xml2json::Convert(*xml);
  if (!converted) return Unparsed("XML parse error: " + converted.error().text);
  // text points into converted, which must stay unchanged until the parse below.
  std::string_view text = TrimSpace(*converted);
  if (text == "\"\"") text = "{}";

  // Parsing without exceptions turns bad or empty text into a discarded value, which is caught
  // below.
  json value = json::parse(text, nullptr, false);
  // Only a selection that matched has the wrapper: {"query":{"b":"u"}} is stored as {"b":"u"}.
  if (matched) {
    // The wrapper element is gone when the selection did not read back (markup the converter refuses).
    value = value.is_object() && value.contains("query") ? value["query"] : json(json::value_t::discarded);
  }
  if (value.is_discarded()) return runtime::Failed(kMarshal, "unexpected end of JSON input");
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutJson, std::move(value)); !r) {
    return std::unexpected(std::move(r).error());
  }
  return runtime::Reply::Encode();
}

// ContinueOnError can drop a Failed outcome but not a Faulted one, so the setting decides which of
// the two is returned.
runtime::Outcome<runtime::Reply> XmlToJsonNode::Unparsed(std::string text) const {
  if (common().ContinueOnError) return runtime::Failed("Core.ErrInternal", std::move(text));
  return runtime::Faulted(std::move(text));
}

}  // namespace kv::nodes::programming
