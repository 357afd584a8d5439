// XPath selection on pugixml.
#include "nodes/programming/xml_to_json_query.h"

#include <pugixml.hpp>
#include <sstream>

namespace kv::nodes::programming {
namespace {

// Selects in three stages: compile the query, parse the text, then write the selected nodes into
// one stream between the wrapper tags. The query is compiled first, so a bad one is reported even
// when the text is bad too. Nothing selected is a success with an empty Selection, not a failure.
std::string Offset(std::ptrdiff_t offset) { return " at offset " + std::to_string(offset); }

// Sets bad_query; the parse failure in SelectXml leaves it at its default, false.
std::unexpected<SelectFailure> BadQuery(std::string text) {
  return std::unexpected(SelectFailure{std::move(text), true});
}

// pugixml reports a query that does not compile by an exception, which ends here.
std::expected<pugi::xpath_query, SelectFailure> Compile(std::string_view query) {
  // pugixml needs a terminated string, which a string_view does not promise.
  std::string text(query);
  try {
    pugi::xpath_query q(text.c_str());
    if (!q)
      return BadQuery("XPath error: " + std::string(q.result().description()) + Offset(q.result().offset));
    // count(//b) compiles but gives a number, and evaluating it as a node set would throw outside
    // this try block.
    if (q.return_type() != pugi::xpath_type_node_set)
      return BadQuery("XPath error: Expression does not evaluate to node set" + Offset(0));
    return q;
  } catch (const pugi::xpath_exception& e) {
    return BadQuery("XPath error: " + std::string(e.result().description()) + Offset(e.result().offset));
  }
}

}  // namespace

std::expected<Selection, SelectFailure> SelectXml(std::string_view xml, std::string_view query) {
  auto q = Compile(query);
  if (!q) return std::unexpected(std::move(q).error());
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return std::unexpected(
        SelectFailure{"XML parse error: " + std::string(parsed.description()) + Offset(parsed.offset)});
  }

  // The nodes point into doc, which must outlive the loop below.
  pugi::xpath_node_set nodes = q->evaluate_node_set(doc);
  Selection out;
  if (nodes.empty()) return out;
  out.matched = true;
  std::ostringstream s;
  s << "<query>";
  for (const pugi::xpath_node& n : nodes) {
    // An attribute has no element markup to print, so x="1" is rebuilt as <x>1</x> in a scratch
    // document, which also escapes the value.
    if (n.attribute()) {
      pugi::xml_document holder;
      holder.append_child(n.attribute().name()).text().set(n.attribute().value());
      holder.print(s, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
      continue;
    }
    // Raw format adds no indentation or line breaks, which would otherwise turn into text in the
    // converted value.
    n.node().print(s, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  }
  s << "</query>";
  out.xml = std::move(s).str();
  return out;
}

}  // namespace kv::nodes::programming
