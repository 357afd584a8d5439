// Reads XML into a Node tree. Element and attribute names lose their namespace prefix; attributes go under
// the label "$"; repeated child labels collect in document order; an element keeps only its last text
// piece, trimmed (a text piece ends at a tag, a comment, a processing instruction or a CDATA boundary).
//
// Reading stops silently at the first error and what was built so far stays: an element that was not
// closed by then is lost with everything inside it. For safety reading also stops at a document that
// declares entities (so no entity expansion can blow up memory) and at a character set the reader does
// not know (it knows UTF-8, UTF-16, ISO-8859-1, ISO-8859-15, windows-1252 and US-ASCII). External entities
// and DTDs are never loaded. Two inputs fail instead, since the tokenizer cannot read on where a more
// lenient one would: nesting deeper than kMaxDepth and text before the root element.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/xml2json/node.h"
#include "lib/xml2json/plugin.h"
#include "platform/result.h"

namespace kv::lib::xml2json {

class Decoder {
 public:
  static constexpr std::size_t kMaxDepth = 1000;

  // input must stay alive until Decode returns. Each plugin may change the decoder, in order.
  explicit Decoder(std::string_view input, std::span<Plugin* const> plugins = {});

  void SetAttributePrefix(std::string prefix) { attribute_prefix_ = std::move(prefix); }
  void SetContentPrefix(std::string prefix) { content_prefix_ = std::move(prefix); }
  // Adds names (local names) to the attributes that are dropped.
  void ExcludeAttributes(std::span<const std::string> names);
  // Replaces the formatters applied after decoding.
  void AddFormatters(std::vector<NodeFormatter> formatters) { formatters_ = std::move(formatters); }

  // Fills root from the input, then applies the formatters in order. A reading error only ends the
  // reading (see StopReason), except for "nesting too deep" and "text before the root element", which
  // fail with the stop reason as text (root then holds what was read, and no formatter runs).
  Result<> Decode(Node& root);
  Result<> DecodeWithCustomPrefixes(Node& root, std::string content_prefix, std::string attribute_prefix);

  // Why the last Decode stopped before the end of the input, as "<reason> at line L, column C" (expat's
  // reason text, or "entity declarations are refused", "nesting too deep", "text before the root
  // element"); empty when it read all.
  const std::string& StopReason() const { return stop_reason_; }

  const std::string& attribute_prefix() const { return attribute_prefix_; }
  const std::string& content_prefix() const { return content_prefix_; }

 private:
  std::string_view input_;
  std::string attribute_prefix_ = "-";
  std::string content_prefix_ = "-";
  std::set<std::string, std::less<>> exclude_attrs_;
  std::vector<NodeFormatter> formatters_;
  std::string stop_reason_;
};

}  // namespace kv::lib::xml2json
