// The XPath step of the XML to JSON node: the parts of an XML text that a query selects, as one XML text
// "<query>...</query>" holding the markup of each selected node in the query's order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::nodes::programming {

// Why a selection failed.
struct SelectFailure {
  std::string text;
  // The query does not compile or does not give a set of nodes ("XPath error: <reason> at offset <n>");
  // otherwise the text does not parse.
  bool bad_query = false;
};

struct Selection {
  bool matched = false;  // at least one node was selected
  std::string xml;       // "<query>...</query>" when matched, otherwise empty
};

// Elements are written with their own markup, texts escaped, attributes as an element named after the
// attribute holding its value. A text that does not parse fails with "XML parse error: <reason> at offset
// <n>"; a bad query fails as bad_query, whatever the text. Entity declarations are never expanded.
std::expected<Selection, SelectFailure> SelectXml(std::string_view xml, std::string_view query);

}  // namespace kv::nodes::programming
