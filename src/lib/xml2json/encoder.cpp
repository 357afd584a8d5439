// The JSON writer of the converter.
#include "lib/xml2json/encoder.h"

#include "json/writer.h"

namespace kv::lib::xml2json {

// Writes a node tree as JSON by appending to the caller's string, which must outlive the encoder.
// Plugins adjust the settings first, in order. Encode then checks for a stored error and lets
// Format recurse through the tree.
Encoder::Encoder(std::string& out, std::span<Plugin* const> plugins) : out_(out) {
  for (Plugin* p : plugins) {
    if (p != nullptr) p->AddToEncoder(*this);
  }
}

Result<> Encoder::Encode(const Node* root) {
  if (!error_.empty()) return Fail(error_);
  if (root == nullptr) return {};
  Format(*root);
  out_ += '\n';
  return {};
}

// A node that is not complex becomes a bare string; others become an object with their own text
// first.
void Encoder::Format(const Node& n) {
  if (!n.IsComplex()) {
    if (!tc_) {
      json::AppendQuoted(out_, n.Data);
      return;
    }
    // The converter gets the quoted, escaped form, and its result is written unchecked.
    std::string s;
    json::AppendQuoted(s, n.Data);
    out_ += tc_->Convert(s);
    return;
  }
  out_ += '{';
  if (!n.Data.empty()) {
    out_ += '"';
    out_ += content_prefix_;
    out_ += "\": ";
    json::AppendQuoted(out_, n.Data);
    out_ += ", ";
  }
  bool first = true;
  for (const auto& [label, children] : n.Children) {
    if (!first) out_ += ", ";
    first = false;
    out_ += '"';
    out_ += label;
    out_ += "\": ";
    // One child is written bare, two or more as an array, unless the node asks for arrays
    // throughout.
    if (n.ChildrenAlwaysAsArray || children.size() > 1) {
      out_ += '[';
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (i > 0) out_ += ", ";
        Format(children[i]);
      }
      out_ += ']';
      continue;
    }
    Format(children.front());
  }
  out_ += '}';
}

}  // namespace kv::lib::xml2json
